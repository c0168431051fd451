// The whole boot shell from its start-up to its return, on the kernel as start-up leaves it and a disc that
// xorriso makes here holding a boot file: run natively and interpreted with the same devices, both runs
// ending alike and writing the same GPU words. The words show the intro frame by frame: the zoom phase's one
// polygon in the light colour as its animation entry brings it in, the first ring one frame into the spin,
// and the return four seconds after the end phase began; at 60 frames a second with the ROM's region byte,
// and at 50 on a copy of the image holding 'E'. A refused disc keeps the intro going and is named in the log
// once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/interpreter.h"
#include "tests/rom/cd_machine.h"
#include "tests/rom/shell_discs.h"
#include "tests/support/guest_program.h"

namespace {

using namespace cd_test;
namespace fs = std::filesystem;

constexpr uint32_t kGP0 = 0x1F801810u, kGP1 = 0x1F801814u;
constexpr uint32_t kStartUp = 0x80030000u;
constexpr uint32_t kFrameCounter = 0x44DE0u, kEndCounter = 0x44DACu, kAccepted = 0x44DB0u;
constexpr int32_t kHalfEdge = 0x00C00000;

struct Gpu {
    std::vector<uint32_t> gp0, gp1;
};
Gpu g_gpu;
void (*s_write_word)(uint32_t, uint32_t);
void traced_word(uint32_t a, uint32_t v) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p == kGP0) g_gpu.gp0.push_back(v);
    if (p == kGP1) g_gpu.gp1.push_back(v);
    s_write_word(a, v);
}

int32_t fmul(int32_t a, int32_t b) { return int32_t(uint32_t(uint64_t(int64_t(a) * b) >> 24)); }
uint32_t vertex_word(int32_t x, int32_t y) {
    return (uint32_t((x >> 17) + 320) & 0xFFFFu) | uint32_t((y >> 17) + 240) << 16;
}

// One frame of the intro as its GP0 words show it: the clear, the polygons, the rings.
struct Polygon {
    uint32_t command;
    std::vector<uint32_t> vertices;
};
struct Frame {
    uint32_t clear = 0;
    std::vector<Polygon> polygons, rings;
};

std::vector<Frame> frames_of(const std::vector<uint32_t>& gp0) {
    std::vector<Frame> frames;
    for (size_t i = 0; i < gp0.size();) {
        const uint32_t op = gp0[i] >> 24;
        if (op == 0x02) {
            frames.push_back({gp0[i], {}, {}});
            i += 3;
        } else if (op == 0x28 && !frames.empty() && i + 4 < gp0.size()) {
            frames.back().polygons.push_back({gp0[i], {gp0.begin() + long(i) + 1, gp0.begin() + long(i) + 5}});
            i += 5;
        } else if (op == 0x48 && !frames.empty()) {
            Polygon ring{gp0[i], {}};
            for (++i; i < gp0.size() && gp0[i] != 0x50005000u; ++i) ring.vertices.push_back(gp0[i]);
            frames.back().rings.push_back(ring);
            ++i;
        } else {
            ++i;  // the set-up's drawing-area words
        }
    }
    return frames;
}

using shell_discs::make_image;
using shell_discs::TempDir;

struct ShellRun {
    End end;
    Gpu native;
    std::vector<Frame> frames;
};

// The shell from its start-up to its return, entered as the kernel main enters it (ra = the return).
ShellRun run_shell(const std::string& disc, uint8_t region) {
    Gpu native;
    int runs = 0;
    auto prepare = [&](CPUState* c) {
        machine_on_disc(c, disc);
        memory_get_bios_ptr()[0x7FF52] = region;
        std::memcpy(memory_get_ram_ptr() + 0x30000, rom_test::rom_bytes().data() + 0xA500, 0x13D44);
        c->gpr[31] = rom_test::kSentinel;
        s_write_word = c->write_word;
        c->write_word = traced_word;
        if (runs++ == 1) native = g_gpu;
        g_gpu = {};
    };
    ShellRun run{run_both_ways(prepare, kStartUp, rom_test::kSentinel), native, {}};
    memory_get_bios_ptr()[0x7FF52] = 'A';
    EXPECT_EQ(g_gpu.gp0, native.gp0) << "the interpreted run drew otherwise";
    EXPECT_EQ(g_gpu.gp1, native.gp1);
    run.frames = frames_of(native.gp0);
    return run;
}

uint32_t word_at(const End& e, uint32_t a) {
    uint32_t w = 0;
    std::memcpy(&w, e.machine.ram.data() + a, 4);
    return w;
}

TEST(ShellRun, TheIntroZoomsRingsAndReturnsFourSecondsAfterTheDiscIsAccepted) {
    TempDir dir("zp_shell_run_");
    make_image(dir.path, {"PSX.EXE"});
    const std::string disc = (dir.path / "made.iso").string();
    struct Case {
        uint8_t region;
        uint32_t rate, step, display_mode;
        uint32_t light_done;  // the first zoom frame drawn in the light colour's end value
    } cases[] = {{'A', 60, 1118481, 0x08000027u, 16}, {'E', 50, 1342177, 0x0800002Fu, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const ShellRun run = run_shell(disc, c.region);
        const uint32_t r = c.rate;
        EXPECT_EQ(run.end.machine.ctx.gpr[2], 0u);
        ASSERT_GE(run.native.gp1.size(), 2u);
        EXPECT_EQ(run.native.gp1[1], c.display_mode);
        EXPECT_EQ(run.native.gp1.back(), 0x03000000u) << "the display is switched on after the set-up";
        EXPECT_EQ(word_at(run.end, kAccepted), 1u);
        EXPECT_EQ(word_at(run.end, kEndCounter), 4 * r + 1);
        // Accepted within the zoom: the end phase begins at f = r + 1 and the shell returns at f = 5r + 1,
        // a frame that draws nothing.
        ASSERT_EQ(run.frames.size(), 5 * r + 1);
        EXPECT_EQ(word_at(run.end, kFrameCounter), 5 * r + 1);

        // Zoom: one polygon a frame, face 0 in the light colour as entry 1 brings it from black.
        const uint8_t light[3] = {0x9C, 0xDC, 0xDA};
        for (uint32_t f = 0; f < r; ++f) {
            SCOPED_TRACE(f);
            ASSERT_EQ(run.frames[f].polygons.size(), 1u);
            EXPECT_TRUE(run.frames[f].rings.empty());
            const uint32_t p = std::min<uint64_t>(uint64_t(f) * c.step, 0x01000000u), w = p >> 16;
            uint32_t colour = 0;
            for (int i = 0; i < 3; ++i) colour |= ((light[i] * w) >> 8 & 0xFF) << (8 * i);
            EXPECT_EQ(run.frames[f].polygons[0].command, 0x28000000u | colour);
            EXPECT_EQ(colour == 0xDADC9Cu, f >= c.light_done);
        }
        // The first frame: scale 1.58 (0x01947AE1), no turn, no perspective.
        const int32_t s = fmul(0x01000000, 0x01947AE1), lo = fmul(s, -kHalfEdge), hi = fmul(s, kHalfEdge);
        EXPECT_EQ(run.frames[0].polygons[0].vertices,
                  (std::vector<uint32_t>{vertex_word(lo, lo), vertex_word(hi, lo), vertex_word(lo, hi),
                                         vertex_word(hi, hi)}));

        // The first ring: none before f = r + 1; then the outline of frame r's projection, closed, in the
        // light colour (weight 0 at its first frame).
        for (uint32_t f = 0; f <= r; ++f) EXPECT_TRUE(run.frames[f].rings.empty()) << f;
        ASSERT_EQ(run.frames[r + 1].rings.size(), 1u);
        const Polygon& ring = run.frames[r + 1].rings[0];
        EXPECT_EQ(ring.command, 0x48DADC9Cu);
        ASSERT_GE(ring.vertices.size(), 4u);
        ASSERT_LE(ring.vertices.size(), 9u);
        EXPECT_EQ(ring.vertices.front(), ring.vertices.back());
        for (size_t k = 0; k + 1 < ring.vertices.size(); ++k) {
            bool drawn = false;
            for (const Polygon& face : run.frames[r].polygons)
                for (uint32_t v : face.vertices) drawn |= v == ring.vertices[k];
            EXPECT_TRUE(drawn) << "ring point " << k << " is not a vertex of frame r";
        }
        // The ring lasts 41 frames.
        for (uint32_t f = r + 1; f < 5 * r + 1; ++f) EXPECT_EQ(run.frames[f].rings.size(), f <= r + 41 ? 1u : 0u) << f;
    }
}

// A refused disc (no "CD001", another volume version, neither boot file) restarts the shell's CD chain for ever
// while the intro goes on; the log names the reason once. Interpreted (the whole run is held against the
// generated code above) for five seconds of frames.
TEST(ShellRun, ARefusedDiscLoopsTheIntroAndTheLogNamesItOnce) {
    TempDir dir("zp_shell_run_");
    struct Case {
        const char* file;
        size_t offset;  // a byte of the volume descriptor to spoil, or 0
        uint8_t value;
        const char* line;
    } cases[] = {{"PSX.EXE", 16 * 2048 + 5, '2', "boot shell: disc refused (no CD001)\n"},
                 {"PSX.EXE", 16 * 2048 + 6, 2, "boot shell: disc refused (version not 1)\n"},
                 {"OTHER.BIN", 0, 0, "boot shell: disc refused (no boot file)\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<uint8_t> bytes = make_image(dir.path, {c.file});
        const fs::path iso = dir.path / "made.iso";
        if (c.offset) {
            bytes[c.offset] = c.value;
            std::ofstream(iso, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        }
        kernel_start();
        CPUState ctx{};
        machine_on_disc(&ctx, iso.string());
        std::memcpy(memory_get_ram_ptr() + 0x30000, rom_test::rom_bytes().data() + 0xA500, 0x13D44);
        ctx.gpr[31] = rom_test::kSentinel;
        ctx.pc = kStartUp;
        psx_guest_tty_reset();
        uint32_t state = 0, refusals = 0;
        while (rom_test::ram_word(kFrameCounter) < 300) {
            uint64_t steps = 0;
            const int r = psx_interp_run_for_test(&ctx, rom_test::kSentinel, 2000, &steps);
            ASSERT_TRUE(r == PSX_INTERP_OK || r == PSX_INTERP_STEP_LIMIT) << r;
            ASSERT_NE(ctx.pc, rom_test::kSentinel) << "the shell returned";
            const uint32_t now = rom_test::ram_word(0x43D8C);
            refusals += now == 1 && state >= 9;
            state = now;
        }
        EXPECT_GE(refusals, 2u) << "the chain restarted";
        std::string log(1 << 16, '\0');
        log.resize(psx_guest_tty_snapshot(log.data(), uint32_t(log.size()), nullptr));
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        size_t said = 0;
        for (size_t at = log.find("disc refused"); at != std::string::npos; at = log.find("disc refused", at + 1))
            ++said;
        EXPECT_EQ(said, 1u) << log;
        EXPECT_EQ(log.find("disc accepted"), std::string::npos);
    }
}

}  // namespace
