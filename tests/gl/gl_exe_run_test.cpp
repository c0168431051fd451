// Guest scene programs run by psx-exe-run on the OpenGL renderer (a hidden window on SDL's offscreen driver with
// Mesa's software OpenGL): with the render thread off, on with one and three frames in flight, and with the
// present thread swapping, VRAM ends the same word for word, mask bits included, and for the scenes the
// software rasteriser draws exactly, the same as the software run. At scale 2 the displayed picture is the same
// with the render thread on and off, and precise geometry reaches the surfaces through the render thread.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../gpu_scenes/scene_support.h"

namespace {

using namespace scenes;

struct Config {
    const char* name;
    std::vector<std::string> args;
};

const Config kSoftware = {"software", {}};
const Config kOpenGl[] = {
    {"opengl", {"--renderer", "opengl"}},
    {"render thread, 1 frame in flight", {"--renderer", "opengl", "--render-thread", "1"}},
    {"render thread, 3 frames in flight", {"--renderer", "opengl", "--render-thread", "3"}},
    {"render thread with the present thread",
     {"--renderer", "opengl", "--render-thread", "2", "--present-thread", "3"}},
};

class GlExeRun : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    }
    void TearDown() override { unsetenv("PSX_GEOMETRY_CORRECTION"); }

    ScratchDir dir;

    // Runs the scene program to its message and answers the file the run wrote for `output`.
    std::vector<uint8_t> run(const std::string& program, const Config& c, const std::string& output,
                             std::vector<std::string> extra = {}) {
        const fs::path file = dir / "out.bin";
        std::error_code ec;
        fs::remove(file, ec);
        std::vector<std::string> args = {"--frames", "6", output, file.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(guest_exe(program));
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.exit_code, 0) << program << " / " << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(program + " drawn\n"), std::string::npos) << program << " / " << c.name << "\n" << r.out;
        const std::string bytes = read_text(file);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
};

// The first differing VRAM word, or success.
::testing::AssertionResult same_vram(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
    if (want.size() != 1024 * 512 * 2 || got.size() != want.size())
        return ::testing::AssertionFailure() << "dump sizes " << want.size() << " and " << got.size();
    for (size_t i = 0; i < want.size(); i += 2)
        if (want[i] != got[i] || want[i + 1] != got[i + 1]) {
            char text[96];
            std::snprintf(text, sizeof text, "(%zu, %zu): %04X, expected %04X", (i / 2) % 1024, (i / 2) / 1024,
                          unsigned(got[i] | got[i + 1] << 8), unsigned(want[i] | want[i + 1] << 8));
            return ::testing::AssertionFailure() << "first differing word at " << text;
        }
    return ::testing::AssertionSuccess();
}

TEST_F(GlExeRun, EveryRenderThreadSettingLeavesTheSameVram) {
    const struct {
        const char* program;
        bool precise;
        bool software_exact;  // the software rasteriser draws it as OpenGL does at scale 1
    } scenes[] = {{"scene_basic", false, true}, {"scene_rules", false, true}, {"scene_precise", true, false}};
    for (const auto& s : scenes) {
        if (s.precise) setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
        const std::vector<uint8_t> plain = run(s.program, kOpenGl[0], "--vram-raw");
        for (const Config& c : kOpenGl)
            EXPECT_TRUE(same_vram(plain, run(s.program, c, "--vram-raw"))) << s.program << " / " << c.name;
        if (s.software_exact) {
            EXPECT_TRUE(same_vram(run(s.program, kSoftware, "--vram-raw"), plain)) << s.program;
        }
        unsetenv("PSX_GEOMETRY_CORRECTION");
    }
}

TEST_F(GlExeRun, AtScaleTwoTheDisplayedPictureIsTheSameWithTheRenderThreadOnAndOff) {
    for (const char* program : {"scene_basic", "scene_precise"}) {
        setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
        const std::vector<uint8_t> plain = run(program, kOpenGl[0], "--display-png", {"--scale", "2"});
        ASSERT_FALSE(plain.empty()) << program;
        for (const Config& c : kOpenGl)
            EXPECT_TRUE(run(program, c, "--display-png", {"--scale", "2"}) == plain) << program << " / " << c.name;
    }
    // Precise positions are carried through the render thread's records: at scale 2 they move edges.
    unsetenv("PSX_GEOMETRY_CORRECTION");
    const std::vector<uint8_t> snapped = run("scene_precise", kOpenGl[2], "--display-png", {"--scale", "2"});
    setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
    EXPECT_FALSE(run("scene_precise", kOpenGl[2], "--display-png", {"--scale", "2"}) == snapped);
}

// The raw dump keeps the mask bit the picture dumps drop; a program that ends early, with the render thread
// running, ends the run cleanly, the threads stopped before the process goes.
TEST_F(GlExeRun, RawDumpKeepsMaskBitsAndAnEarlyEndStopsTheThreads) {
    const std::vector<uint8_t> raw = run("scene_rules", kOpenGl[1], "--vram-raw");
    size_t masked = 0;
    for (size_t i = 1; i < raw.size(); i += 2) masked += raw[i] >> 7;
    EXPECT_GT(masked, 0u) << "scene_rules draws with the mask bit set";

    const ToolRun r = run_tool(dir, {"--renderer", "opengl", "--render-thread", "2", "--present-thread", "2",
                                     "--frames", "6", guest_exe("pgxp_scene")});
    // The program ends with its final break before its frames: a clean end of the run, threads stopped.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("psx-exe-run: the program ended with its final break at 0x"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
}

// A picture as the 15-bit colours it shows: the two renderers widen 5-bit channels to 8 bits differently.
Picture colours15(Picture p) {
    for (uint8_t& b : p.rgb) b = uint8_t(b >> 3);
    return p;
}

// The native-wide picture of a 3D scene is OpenGL's own surface, read before the renderer stops: the same
// picture as the software renderer's, margins, backdrop and HUD included (the scene's HUD nodes named as such).
TEST_F(GlExeRun, NativeWidePictureMatchesTheSoftwareOne) {
    const fs::path toml = dir / "wide.toml";
    std::ofstream(toml) << "[game]\nname = \"Wide\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                           "entry_pc = \"0x80010000\"\ntext_size = \"0x10000\"\nstack_base = \"0x801FFF00\"\n\n"
                           "[recompiler]\nseeds = \"seeds.txt\"\n\n[widescreen]\nnative_wide = true\n"
                           "gte_game_mode = true\nnw_phase_backdrop = true\n"
                           "nw_left_hud_packet_lo = \"0x00100000\"\nnw_left_hud_packet_hi = \"0x00100100\"\n";
    auto wide = [&](const char* aspect, const std::vector<std::string>& renderer) {
        const fs::path file = dir / "wide.png";
        std::error_code ec;
        fs::remove(file, ec);
        std::vector<std::string> args = {"--frames", "5",    "--game",     toml.string(),
                                         "--aspect", aspect, "--wide-png", file.string()};
        args.insert(args.end(), renderer.begin(), renderer.end());
        args.push_back(guest_exe("ws_world"));
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return decode_png(file);
    };
    struct {
        const char* aspect;
        int margin;  // columns each side
    } const cases[] = {{"16:9", 53}, {"21:9", 120}};
    for (const auto& c : cases) {
        const Picture software = colours15(wide(c.aspect, {}));
        ASSERT_EQ(software.width, 320 + 2 * c.margin) << c.aspect;
        ASSERT_GT(distinct_colours(software), 3u) << c.aspect;
        EXPECT_TRUE(same_picture(software, colours15(wide(c.aspect, kOpenGl[0].args)))) << c.aspect << " opengl";
        EXPECT_TRUE(same_picture(software, colours15(wide(c.aspect, kOpenGl[2].args))))
            << c.aspect << " opengl with the render thread";
    }
}

}  // namespace
