// The savestate container: byte-for-byte round trips through a file and a buffer, the header check and its
// reasons, the sections a loader may skip or must have, and damaged containers that must change nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cpu/dirty_ram.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "devices/spu.h"
#include "machine_fixture.h"
#include "tests/support/guest_program.h"

namespace {

using namespace savestate_test;

constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;
constexpr size_t kVramPlusOne = (1u << 20) + 1;

std::vector<uint8_t> take(uint8_t* data, size_t len) {
    std::vector<uint8_t> v(data, data + len);
    std::free(data);
    return v;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The container as the program writes it: raw in memory (the rewind and netplay snapshots), else compressed into
// a file (the slots and the boot capture).
std::vector<uint8_t> save_bytes(CPUState* ctx, bool raw = false) {
    if (raw) {
        uint8_t* data = nullptr;
        size_t len = 0;
        EXPECT_EQ(boot_state_save_buffer_raw(ctx, kBios, kEntry, &data, &len), 1);
        return take(data, len);
    }
    TempFolder folder("save");
    const std::string path = (folder.path / "state.pst").string();
    EXPECT_EQ(boot_state_save(ctx, kBios, kEntry, path.c_str()), 1);
    return file_bytes(path);
}

int load(const std::vector<uint8_t>& b, CPUState* ctx, uint32_t bios = kBios, uint32_t entry = kEntry) {
    return boot_state_load_buffer(b.data(), b.size(), bios, entry, ctx);
}

// What the slot poll does after every successful load: the clock's device base follows the restored clock.
void resync(CPUState* ctx) {
    psx_cycles_resync_after_restore(ctx);
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    interrupts_resync_after_restore();
}

// The container with the section of that id stored raw with these bytes.
std::vector<uint8_t> with_payload(const std::vector<uint8_t>& b, uint32_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(b.begin(), b.begin() + 36);
    for (const SectionAt& x : sections_of(b)) {
        const auto* h = b.data() + x.header;
        if (x.id != id) {
            out.insert(out.end(), h, h + 16 + x.length);
            continue;
        }
        const size_t at = out.size();
        out.resize(at + 16, 0);
        wr32(out, at, id);
        wr32(out, at + 8, uint32_t(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

std::string reasons_of(const std::vector<uint8_t>& b, size_t size = 256) {
    std::vector<char> r(size, 'x');
    boot_state_check_buffer(b.data(), b.size(), kBios, kEntry, r.data(), r.size());
    return std::string(r.data());
}

// A machine that has run the test program for a few frames, with something in sound RAM, so every device
// section holds more than its power-on bytes.
class Container : public ::testing::Test {
protected:
    static inline CPUState ctx;
    void SetUp() override {
        boot_machine(&ctx);
        load_guest_program("state_resume", &ctx);
        run_frames(&ctx, 3);
        for (uint32_t i = 0; i < spu_get_ram_bytes(); i += 4096) spu_get_ram_ptr()[i] = uint8_t(i >> 12);
    }
    // The running machine becomes another one, further on in the program than the one a test saved. Every
    // save, and so the rollback copy a load takes, first brings the devices up to the current cycle; a
    // comparison starts from there.
    void run_another_machine() {
        boot_machine(&ctx);
        load_guest_program("state_resume", &ctx);
        run_frames(&ctx, 5);
        settle_devices();
    }
    // Every part of the machine that a save or a load could change.
    std::vector<uint32_t> machine_digest() {
        CoreDigestParts core{};
        netplay_core_digest_parts(&ctx, &core);
        return {core.cpu,
                core.clk,
                core.tim,
                core.ram,
                core.dirty,
                netplay_av_digest(),
                netplay_aux_digest(),
                netplay_cdrom_digest(),
                netplay_dma_digest(),
                netplay_sio_digest(),
                netplay_spad_digest(),
                netplay_mdec_digest(),
                crc32_of_context()};
    }
    uint32_t crc32_of_context() {
        // The timing fields beyond the architectural words count too; a ready cycle in the past means "ready".
        const CPUState c = ctx;
        auto ahead = [](uint64_t ready) { return ready > psx_cycle_count ? uint32_t(ready - psx_cycle_count) : 0u; };
        uint32_t h = 0;
        for (uint8_t v : c.load_counters) h = h * 31 + v;
        return h ^ ahead(c.muldiv_ready_cycle) ^ ahead(c.gte_ready_cycle) << 16 ^ c.pending_load_reg ^ c.load_latency;
    }
};

TEST_F(Container, EveryDeviceSectionIsWrittenInOrderWithItsLength) {
    const std::vector<uint8_t> b = save_bytes(&ctx, /*raw=*/true);
    EXPECT_EQ(rd32(b, 0), 0x50535842u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0x42, 0x58, 0x53, 0x50}));
    EXPECT_EQ(rd32(b, 4), 9u);
    EXPECT_EQ(rd32(b, 8), kBios);
    EXPECT_EQ(rd32(b, 12), kEntry);
    EXPECT_EQ(rd32(b, 16), 0x0BEA7895u);
    EXPECT_EQ(rd32(b, 20), 0x0002001Eu);
    EXPECT_EQ(rd32(b, 24), 18u);
    EXPECT_EQ(rd32(b, 32), boot_state_memory_layout_word());
    const std::vector<SectionAt> s = sections_of(b);
    std::vector<uint32_t> ids;
    std::map<uint32_t, uint64_t> lengths;
    for (const SectionAt& x : s) {
        ids.push_back(x.id);
        lengths[x.id] = x.length;
        EXPECT_EQ(x.encoding, 0u) << "raw snapshots compress nothing (section " << x.id << ")";
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20}));
    EXPECT_EQ(rd32(b, 28), 19u);
    const std::map<uint32_t, uint64_t> want = {{1, 524},
                                               {2, memory_get_ram_bytes()},
                                               {3, 1024},
                                               {4, 12},
                                               {5, 48},
                                               {6, 8},
                                               {7, gpu_snapshot_bytes()},
                                               {8, 1u << 20},
                                               {9, spu_snapshot_bytes()},
                                               {10, spu_get_ram_bytes()},
                                               {11, cdrom_snapshot_bytes()},
                                               {12, dma_snapshot_bytes()},
                                               {13, sio_snapshot_bytes()},
                                               {15, mdec_snapshot_bytes()},
                                               {16, 4096},
                                               {14, 4u * dirty_ram_get_bitmap_word_count()},
                                               {18, 4},
                                               {21, spu_cd_snapshot_bytes()},
                                               {20, 48}};
    EXPECT_EQ(lengths, want);
    EXPECT_EQ(s.back().header + 16 + s.back().length, b.size()) << "no trailer";
}

TEST_F(Container, AFileReloadsIntoAFreshMachineByteForByte) {
    TempFolder folder("roundtrip");
    const std::string path = (folder.path / "state.pst").string();
    ASSERT_EQ(boot_state_save(&ctx, kBios, kEntry, path.c_str()), 1);
    const std::vector<uint8_t> buffer = file_bytes(path);
    // Large sections are compressed in files, small ones are not.
    for (const SectionAt& s : sections_of(buffer)) {
        const bool raw_kind = s.id == 4 || s.id == 5 || s.id == 6 || s.id == 18 || s.id == 20;
        if (raw_kind) {
            EXPECT_EQ(s.encoding, 0u) << s.id;
        }
        if (s.id == 2 || s.id == 8 || s.id == 10) {
            EXPECT_EQ(s.encoding, 1u) << s.id;
        }
    }
    const std::vector<uint32_t> before = machine_digest();

    boot_machine(&ctx);
    ASSERT_NE(machine_digest(), before);
    ASSERT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &ctx), 1);
    EXPECT_EQ(machine_digest(), before);
    resync(&ctx);
    const std::vector<uint8_t> again = save_bytes(&ctx);
    EXPECT_EQ(again, buffer);
    if (again != buffer) {
        const std::vector<SectionAt> a = sections_of(again), b = sections_of(buffer);
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            EXPECT_TRUE(a[i].length == b[i].length &&
                        std::memcmp(again.data() + a[i].header, buffer.data() + b[i].header, 16 + a[i].length) == 0)
                << "section " << a[i].id;
    }

    boot_machine(&ctx);
    ASSERT_EQ(load(buffer, &ctx), 1);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 1u);
    resync(&ctx);
    EXPECT_EQ(save_bytes(&ctx), buffer);
}

TEST_F(Container, SectionsALoaderSkipsOrRequires) {
    const std::vector<uint8_t> b = save_bytes(&ctx);
    std::vector<uint8_t> unknown = b;
    const uint8_t extra[16 + 4] = {30, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    unknown.insert(unknown.end(), extra, extra + sizeof extra);
    wr32(unknown, 28, rd32(b, 28) + 1);
    std::vector<uint8_t> v8_without_18 = without_section(b, 18);
    wr32(v8_without_18, 4, 8);
    std::vector<uint8_t> trailing = b;
    trailing.insert(trailing.end(), 100, 0xEE);
    // The DMA section cut to n bytes, stored raw at the end.
    auto dma_of_length = [&](uint32_t n) {
        const std::vector<uint8_t> dma = section_payload(b, 12);
        std::vector<uint8_t> out = without_section(b, 12);
        const uint8_t header[16] = {12, 0, 0, 0, 0, 0, 0, 0, uint8_t(n), uint8_t(n >> 8), 0, 0, 0, 0, 0, 0};
        out.insert(out.end(), header, header + 16);
        out.insert(out.end(), dma.begin(), dma.begin() + n);
        wr32(out, 28, rd32(b, 28));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int loads;
    } cases[] = {
        {"unknown section 30 is skipped", unknown, 1},
        {"version 8 without the game-started flag", v8_without_18, 1},
        {"version 9 without the game-started flag", without_section(b, 18), 0},
        {"no instruction-cache tags", without_section(b, 16), 1},
        {"no CPU timing", without_section(b, 20), 1},
        {"no CD-audio ring", without_section(b, 21), 1},
        {"no DMA", without_section(b, 12), 0},
        {"DMA section of before the walk's drawing allowance", dma_of_length(kDmaSnapshotBytesWithoutAllowance), 1},
        {"DMA section one byte short", dma_of_length(kDmaSnapshotBytes - 1), 0},
        {"no MDEC", without_section(b, 15), 0},
        {"bytes after the last counted section", trailing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.bytes, &ctx), c.loads);
    }
}

TEST_F(Container, HeaderCheckReasons) {
    const std::vector<uint8_t> b = save_bytes(&ctx);
    auto patched = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> p = b;
        wr32(p, at, v);
        return p;
    };
    std::vector<uint8_t> magic_and_bios = patched(0, 0x11111111u);
    wr32(magic_and_bios, 8, 0x22222222u);
    // Written with 8 MiB of RAM active, checked here with 2 MiB: the check stops at the layout.
    std::vector<uint8_t> ram8 = patched(32, boot_state_memory_layout_word() ^ 0x384D4252u);
    wr32(ram8, 4, 3);
    wr32(ram8, 8, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string reasons;
    } cases[] = {
        {"good", b, ""},
        {"magic and BIOS", magic_and_bios, "magic=11111111(want 50535842),bios=22222222(want 1234ABCD)"},
        {"main RAM size", ram8, "main_ram=8MiB(want 2MiB)"},
        {"other layout", patched(32, boot_state_memory_layout_word() ^ 1u),
         "enhancement_memory_layout_or_execution_profile"},
        {"version 6", patched(4, 6), "version=6(want 7..9)"},
        {"version 10", patched(4, 10), "version=10(want 7..9)"},
        {"entry", patched(12, 0x80020000u), "entry=80020000(want 80010000)"},
        {"codegen hash", patched(16, 1), "codegen_hash=00000001(want 0BEA7895)"},
        {"abi tag", patched(20, 2), "abi_tag=2(want 131102)"},
        {"codegen version", patched(24, 17), "codegen_ver=17(want 18)"},
        {"truncated", std::vector<uint8_t>(b.begin(), b.begin() + 35), "missing_or_truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reasons_of(c.bytes), c.reasons);
        EXPECT_EQ(boot_state_check_buffer(c.bytes.data(), c.bytes.size(), kBios, kEntry, nullptr, 0),
                  c.reasons.empty());
    }
    // Reasons that do not fit are cut, and left out when not even their first character fits.
    EXPECT_EQ(reasons_of(magic_and_bios, 12), "magic=11111");
    EXPECT_EQ(reasons_of(magic_and_bios, 34), "magic=11111111(want 50535842),bio");
    EXPECT_EQ(reasons_of(magic_and_bios, 31), "magic=11111111(want 50535842)");
    EXPECT_EQ(boot_state_check_buffer(nullptr, 100, kBios, kEntry, nullptr, 0), 0);
}

// A state names the disc it was taken on while the machine has a disc identity, as plain text in a section of
// its own after the device sections; the check refuses it on another disc, naming both, and the machine is
// left as it was. A state naming no disc (an older one), or a machine with no identity, passes.
TEST_F(Container, TheDiscAStateWasTakenOnMustBeTheDiscInTheDrive) {
    struct ClearIdentity {
        ~ClearIdentity() { boot_state_set_disc_identity(nullptr); }
    } clear;
    constexpr uint32_t kDiscSection = 0x43534944u;
    boot_state_set_disc_identity("5d0c1a2b");
    const std::vector<uint8_t> named = save_bytes(&ctx);
    const std::vector<SectionAt> s = sections_of(named);
    ASSERT_EQ(rd32(named, 28), 20u);
    ASSERT_EQ(s.back().id, kDiscSection);
    EXPECT_EQ(s.back().encoding, 0u);
    EXPECT_EQ(std::string(named.begin() + long(s.back().header + 16), named.end()), "5d0c1a2b");
    boot_state_set_disc_identity(nullptr);
    const std::vector<uint8_t> unnamed = save_bytes(&ctx);
    EXPECT_EQ(rd32(unnamed, 28), 19u);
    std::vector<uint8_t> packed = named;
    wr32(packed, s.back().header + 4, 1);
    struct Case {
        const char* name;
        const char* running;
        std::vector<uint8_t> bytes;
        std::string reasons;
    } cases[] = {
        {"the same disc", "5d0c1a2b", named, ""},
        {"another disc", "SLUS-99999", named, "disc=5d0c1a2b(want SLUS-99999)"},
        {"a state naming no disc", "SLUS-99999", unnamed, ""},
        {"a machine with no identity", nullptr, named, ""},
        {"an identity stored compressed", "SLUS-99999", packed, "disc=?(want SLUS-99999)"},
        {"an identity of other characters", "SLUS-99999", with_payload(named, kDiscSection, {'a', '/', 'b'}),
         "disc=?(want SLUS-99999)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_another_machine();
        const std::vector<uint32_t> before = machine_digest();
        boot_state_set_disc_identity(c.running);
        EXPECT_EQ(reasons_of(c.bytes), c.reasons);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(c.bytes, &ctx), c.reasons.empty() ? 1 : 0);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.reasons.empty()) {
            EXPECT_NE(err.find("boot_state: reject — " + c.reasons + "\n"), std::string::npos) << err;
            EXPECT_EQ(machine_digest(), before);
        }
    }
    // Only letters, digits and '-', 1 to 31 of them, make an identity.
    for (const char* refused : {"", "SLUS 99999", "a/b", "0123456789012345678901234567890123"}) {
        boot_state_set_disc_identity("SLUS-99999");
        boot_state_set_disc_identity(refused);
        EXPECT_STREQ(boot_state_disc_identity(), "") << refused;
    }
}

TEST_F(Container, DamagedContainersChangeNothing) {
    const std::vector<uint8_t> good = save_bytes(&ctx);
    run_another_machine();
    const std::vector<uint32_t> running = machine_digest();
    const CPUState ctx_before = ctx;

    const std::vector<SectionAt> s = sections_of(good);
    auto section = [&](uint32_t id) {
        for (const SectionAt& x : s)
            if (x.id == id) return x;
        return SectionAt{};
    };
    auto patched = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> p = good;
        wr32(p, at, v);
        return p;
    };
    std::vector<uint8_t> repeated = good;
    const SectionAt flag = section(18);
    repeated.insert(repeated.end(), good.begin() + long(flag.header), good.begin() + long(flag.header + 20));
    wr32(repeated, 28, rd32(good, 28) + 1);
    // The root counters' fourth word may only be 0 or 1: the timers' check refuses the section, which comes
    // after the CPU, RAM and interrupt sections.
    const std::vector<uint8_t> refused_by_device = patched(section(5).header + 16 + 24, 7);
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), 4, 0);
    auto mdec_longer = [&](size_t extra) {
        std::vector<uint8_t> p = section_payload(good, 15);
        p.insert(p.end(), extra, 0);
        return p;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"inflated size differs from its prefix", patched(section(2).header + 16, memory_get_ram_bytes() + 1)},
        {"inflated size 0", patched(section(2).header + 16, 0)},
        {"inflated size above 64 MiB", patched(section(2).header + 16, 0x4000001u)},
        {"broken zlib stream", patched(section(8).header + 16 + 8, 0xDEADBEEFu)},
        {"unknown encoding", patched(section(6).header + 4, 2)},
        {"section length past the end", patched(section(20).header + 8, 0x1000)},
        {"section length above 64 MiB", patched(section(3).header + 12, 1)},
        {"section count 0", patched(28, 0)},
        {"section count 257", patched(28, 257)},
        {"more sections counted than present", patched(28, rd32(good, 28) + 1)},
        {"fewer sections counted than present", patched(28, rd32(good, 28) - 1)},
        {"bytes after the last section", trailing},
        {"MDEC section 1 byte longer than its contents", with_payload(good, 15, mdec_longer(1))},
        {"MDEC section 4 bytes longer than its contents", with_payload(good, 15, mdec_longer(4))},
        {"wrong CPU length", patched(section(1).header + 8, 520)},
        {"game-started flag 2", patched(section(18).header + 16, 2)},
        {"game-started flag twice", repeated},
        {"device refuses its bytes while restoring", refused_by_device},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 36)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.bytes, &ctx), 0);
        EXPECT_EQ(machine_digest(), running);
        EXPECT_EQ(std::memcmp(&ctx, &ctx_before, PSX_CPU_ARCH_WORDS * 4), 0);
    }
    // Every cut of the file is refused without a crash.
    for (size_t len = 0; len < good.size(); len += 997) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(len));
        ASSERT_EQ(load(cut, &ctx), 0) << len;
    }
    EXPECT_EQ(machine_digest(), running);
    ASSERT_EQ(load(good, &ctx), 1);
    EXPECT_NE(machine_digest(), running);
    // The MDEC section stored raw at its own length is sound: only the extra bytes were refused.
    EXPECT_EQ(load(with_payload(good, 15, mdec_longer(0)), &ctx), 1);
}

// A section the machine could not continue from is refused, and with it the whole container, before anything
// is applied: each case patches fields of one section of a good container (written raw, so every payload
// lies as it is).
TEST_F(Container, SectionsWithFieldsOutOfTheirRangesOrRelationsAreRefusedWhole) {
    const std::vector<uint8_t> good = save_bytes(&ctx, /*raw=*/true);
    run_another_machine();
    const std::vector<uint32_t> running = machine_digest();
    const CPUState ctx_before = ctx;

    struct Patch {
        uint32_t offset;  // into the section's payload
        uint32_t value;
        int width;  // bytes
    };
    struct Case {
        const char* name;
        uint32_t section;
        std::vector<Patch> patches;
    } cases[] = {
        // CPU timing: the load-overlap model indexes the context's 33 counters with these bytes.
        {"overlap index 240", 20, {{41, 240, 1}}},
        {"overlap index 32 (only register numbers below 32)", 20, {{41, 32, 1}}},
        {"retired load register 33", 20, {{42, 33, 1}}},
        {"pending load register 255", 20, {{43, 255, 1}}},
        {"load latency past a one-byte counter", 20, {{44, 256, 4}}},
        {"GTE busy for 2^32 - 1 cycles", 20, {{0, 0xFFFFFFFFu, 4}}},
        {"multiplier busy for 65,536 cycles", 20, {{4, 0x10000u, 4}}},
        // Interrupts: eleven lines, and a frame at most since the last VBlank.
        {"interrupt status bit 11", 4, {{0, 0x800, 4}}},
        {"interrupt mask bit 31", 4, {{4, 0x80000000u, 4}}},
        {"a PAL frame since VBlank", 4, {{8, 677376, 4}}},
        // Instruction-cache tags name a word of their own slot.
        {"tag of slot 0 in slot 5", 16, {{4 * 5, 0x80001000u, 4}}},
        {"odd tag", 16, {{4 * 7, 0x8000101Du, 4}}},
        // Serial port: a byte on the wire with the port's timing off would never complete, and a buffered
        // byte needs one on the wire ahead of it.
        {"shift active while timing is off", 13, {{475, 0, 4}, {479, 1, 4}}},
        {"timing on with nothing to time", 13, {{475, 1, 4}, {479, 0, 4}, {488, 0, 4}, {501, 0, 4}}},
        {"byte buffered with none on the wire", 13, {{475, 1, 4}, {479, 0, 4}, {488, 1, 4}}},
        // The clock leaves room for every deadline reckoned from it.
        {"clock near the end of 64 bits", 6, {{4, 0xFFFFFFF0u, 4}}},
        {"clock 2^62 - 1, without room to run on", 6, {{0, 0xFFFFFFFFu, 4}, {4, 0x3FFFFFFFu, 4}}},
        {"clock 2^61", 6, {{0, 0, 4}, {4, 0x20000000u, 4}}},
        // Root counters: the fourth word is a flag.
        {"counter flag 7", 5, {{24, 7, 4}}},
    };
    const std::vector<SectionAt> s = sections_of(good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        for (const SectionAt& x : s) {
            if (x.id != c.section) continue;
            for (const Patch& p : c.patches) {
                ASSERT_LE(p.offset + p.width, x.length);
                for (int i = 0; i < p.width; ++i) bad[x.header + 16 + p.offset + i] = uint8_t(p.value >> (8 * i));
            }
        }
        EXPECT_EQ(load(bad, &ctx), 0);
        EXPECT_EQ(machine_digest(), running);
        EXPECT_EQ(std::memcmp(&ctx, &ctx_before, PSX_CPU_ARCH_WORDS * 4), 0);
    }

    // The edges of those ranges load: no load pending, the last register index, a full one-byte latency.
    std::vector<uint8_t> edges = good;
    for (const SectionAt& x : s)
        if (x.id == 20) {
            const size_t p = x.header + 16;
            edges[p + 41] = 31, edges[p + 42] = 32, edges[p + 43] = 32;
            wr32(edges, p + 44, 255);
            wr32(edges, p + 0, 255);
        }
    ASSERT_EQ(load(edges, &ctx), 1);
    EXPECT_EQ(ctx.load_counter_index, 31);
    EXPECT_EQ(ctx.pending_load_reg, 32);
    EXPECT_EQ(ctx.gte_ready_cycle, psx_cycle_count + 255);
}

// The latest clock a state may hold leaves the machine that goes on from it room to run: its own next save
// loads again.
TEST_F(Container, AClockNearTheLatestLoadableOneRunsOnToAStateThatLoadsAgain) {
    std::vector<uint8_t> late = save_bytes(&ctx, /*raw=*/true);
    for (const SectionAt& x : sections_of(late))
        if (x.id == 6) {
            wr32(late, x.header + 16, 0);
            wr32(late, x.header + 20, 0x1FFFFFFFu);  // 2^61 - 2^32: two minutes of guest time below the bound
        }
    const uint64_t clock = (uint64_t(1) << 61) - (uint64_t(1) << 32);
    ASSERT_EQ(load(late, &ctx), 1);
    resync(&ctx);
    EXPECT_EQ(psx_cycle_count, clock);
    // The machine's own save from there, and the same save a minute of guest time later, load again.
    std::vector<uint8_t> next = save_bytes(&ctx, /*raw=*/true);
    EXPECT_EQ(load(next, &ctx), 1);
    for (const SectionAt& x : sections_of(next))
        if (x.id == 6) wr32(next, x.header + 16, 0x80000000u);
    EXPECT_EQ(load(next, &ctx), 1);
}

// Sections of an id this build does not know are stepped over as they lie: not even a compressed one that
// claims 64 MiB, with bytes that are no zlib stream at all, is inflated. A known section inflates to at most
// what this build writes for it, so a whole state never holds more than that bound.
TEST_F(Container, UnknownSectionsAreNotInflatedAndKnownOnesAreBounded) {
    const std::vector<uint8_t> b = save_bytes(&ctx);
    std::vector<uint8_t> unknown = b;
    for (uint32_t i = 0; i < 100; ++i) {
        const uint8_t extra[16 + 8] = {
            uint8_t(22 + i % 200), 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0xDE, 0xAD, 0xBE, 0xEF};
        unknown.insert(unknown.end(), extra, extra + sizeof extra);
    }
    wr32(unknown, 28, rd32(b, 28) + 100);
    EXPECT_EQ(load(unknown, &ctx), 1);

    // VRAM claiming one byte more than a VRAM has, in a stream that really inflates to that much.
    std::vector<uint8_t> big(kVramPlusOne, 0);
    uLongf packed_len = compressBound(uLong(big.size()));
    std::vector<uint8_t> packed(packed_len + 4);
    wr32(packed, 0, uint32_t(big.size()));
    ASSERT_EQ(compress2(packed.data() + 4, &packed_len, big.data(), uLong(big.size()), 1), Z_OK);
    packed.resize(packed_len + 4);
    std::vector<uint8_t> oversized;
    for (const SectionAt& x : sections_of(b)) {
        const auto* h = b.data() + x.header;
        if (x.id != 8) {
            oversized.insert(oversized.end(), h, h + 16 + x.length);
            continue;
        }
        const uint8_t head[16] = {
            8, 0, 0, 0, 1, 0, 0, 0, uint8_t(packed.size()), uint8_t(packed.size() >> 8), uint8_t(packed.size() >> 16),
            0, 0, 0, 0, 0};
        oversized.insert(oversized.end(), head, head + 16);
        oversized.insert(oversized.end(), packed.begin(), packed.end());
    }
    oversized.insert(oversized.begin(), b.begin(), b.begin() + 36);
    EXPECT_EQ(load(oversized, &ctx), 0);
}

TEST_F(Container, FileLevelRejections) {
    TempFolder folder("files");
    const std::string short_file = zp_test_temp_file("short.pst", std::vector<uint8_t>(35, 0x42));
    EXPECT_EQ(boot_state_load(short_file.c_str(), kBios, kEntry, &ctx), 0);
    EXPECT_EQ(boot_state_load((folder.path / "missing.pst").c_str(), kBios, kEntry, &ctx), 0);
    EXPECT_EQ(boot_state_load(nullptr, kBios, kEntry, &ctx), 0);
    EXPECT_EQ(boot_state_load(short_file.c_str(), kBios, kEntry, nullptr), 0);
    std::remove(short_file.c_str());
}

TEST_F(Container, AFailedSaveLeavesThePreviousFile) {
    TempFolder folder("keep");
    const std::string path = (folder.path / "slot.pst").string();
    ASSERT_EQ(boot_state_save(&ctx, kBios, kEntry, path.c_str()), 1);
    const std::vector<uint8_t> first = file_bytes(path);
    // A save into a folder that does not exist fails without leaving anything behind.
    const std::string nowhere = (folder.path / "no" / "such" / "slot.pst").string();
    EXPECT_EQ(boot_state_save(&ctx, kBios, kEntry, nowhere.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    EXPECT_EQ(boot_state_save(nullptr, kBios, kEntry, path.c_str()), 0);
    EXPECT_EQ(file_bytes(path), first);
    // Only the slot file remains in the folder: the temporary of each save was renamed or removed.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // An overwrite of a slot that fails while the new state is being written (the file-size limit is reached,
    // in a child process) keeps the slot's state and thumbnail byte for byte, and leaves no temporary behind.
    savestate_reset_for_test();
    savestate_configure(folder.str().c_str(), kBios, kEntry, "zidizedo", 0);
    auto save_slot = [&] {
        CPUState c = ctx;
        c.pc = 0x80010100u;
        EXPECT_EQ(savestate_request_save(0), 1);
        savestate_poll(&c, c.pc);
        return bool(finished(false, 0, true));
    };
    ASSERT_TRUE(save_slot());
    char pst[1024];
    ASSERT_EQ(savestate_slot_path_for_test(0, pst, sizeof pst), 1);
    const std::filesystem::path thumb = std::filesystem::path(pst).replace_extension(".thumb");
    const std::vector<uint8_t> old_pst = file_bytes(pst), old_thumb = file_bytes(thumb.string());
    ASSERT_GT(old_pst.size(), 16384u);
    ASSERT_FALSE(old_thumb.empty());
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(pst).parent_path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = entries();
    run_frames(&ctx, 1);  // a save that went through would hold another machine
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of ending the child
        const rlimit limit{16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(save_slot() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save past the size limit did not fail";
    EXPECT_EQ(file_bytes(pst), old_pst);
    EXPECT_EQ(file_bytes(thumb.string()), old_thumb);
    EXPECT_EQ(entries(), before);
    savestate_reset_for_test();
}

TEST_F(Container, MainRamSizeMustMatch) {
    boot_machine(&ctx, /*ram_8mb=*/true);
    const std::vector<uint8_t> big = save_bytes(&ctx);
    EXPECT_EQ(section_payload(big, 2).size(), 8u << 20);
    EXPECT_EQ(section_payload(big, 14).size(), 64u * 4);
    boot_machine(&ctx);
    const std::vector<uint8_t> small = save_bytes(&ctx);
    EXPECT_EQ(reasons_of(big), "main_ram=8MiB(want 2MiB)");
    EXPECT_EQ(load(big, &ctx), 0);
    boot_machine(&ctx, true);
    EXPECT_EQ(reasons_of(small), "main_ram=2MiB(want 8MiB)");
    EXPECT_EQ(load(big, &ctx), 1);
    boot_machine(&ctx);
}

TEST_F(Container, BootStateCaptureWritesOnceWhenArmed) {
    TempFolder folder("capture");
    const std::string path = (folder.path / "boot.pst").string();
    boot_state_trigger_capture(&ctx);  // not armed: nothing
    EXPECT_FALSE(std::filesystem::exists(path));
    boot_state_set_capture(path.c_str(), 0x77u, 0x80012345u);
    boot_state_trigger_capture(&ctx);
    const std::vector<uint8_t> first = file_bytes(path);
    ASSERT_GE(first.size(), 36u);
    EXPECT_EQ(rd32(first, 8), 0x77u);
    EXPECT_EQ(rd32(first, 12), 0x80012345u);
    std::filesystem::remove(path);
    boot_state_trigger_capture(&ctx);  // disarmed by the first trigger
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Container, SaveArguments) {
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    size_t len = 5;
    EXPECT_EQ(boot_state_save_buffer_raw(nullptr, kBios, kEntry, &data, &len), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(boot_state_save_buffer_raw(&ctx, kBios, kEntry, nullptr, &len), 0);
    EXPECT_EQ(boot_state_save_buffer_raw(&ctx, kBios, kEntry, &data, nullptr), 0);
    TempFolder folder("arguments");
    const std::string path = (folder.path / "state.pst").string();
    EXPECT_EQ(boot_state_save(nullptr, kBios, kEntry, path.c_str()), 0);
    EXPECT_EQ(boot_state_save(&ctx, kBios, kEntry, ""), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Container, VramMirrorCopiesOnlyChangedRowsOfRawSnapshots) {
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset_for_test();
    save_bytes(&ctx, true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows_for_test(), 512);
    EXPECT_EQ(boot_state_last_vram_incremental_for_test(), 0);
    const std::vector<uint8_t> second = save_bytes(&ctx, true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows_for_test(), 0);
    EXPECT_EQ(boot_state_last_vram_incremental_for_test(), 1);
    // The mirror holds what VRAM holds.
    const SectionAt vram = [&] {
        for (const SectionAt& s : sections_of(second))
            if (s.id == 8) return s;
        return SectionAt{};
    }();
    EXPECT_EQ(std::memcmp(second.data() + vram.header + 16, gpu_get_vram(), 1u << 20), 0);
    // The guest fills a rectangle on rows 100..103: the next raw snapshot copies only those rows into the
    // mirror, and its VRAM section still holds VRAM as the guest left it.
    gpu_write_gp0(0x02FF8040u);         // fill rectangle
    gpu_write_gp0((100u << 16) | 16u);  // at x 16, y 100
    gpu_write_gp0((4u << 16) | 32u);    // 32 x 4
    const std::vector<uint8_t> third = save_bytes(&ctx, true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows_for_test(), 4);
    EXPECT_EQ(boot_state_last_vram_incremental_for_test(), 1);
    const uint16_t* now = reinterpret_cast<const uint16_t*>(gpu_get_vram());
    EXPECT_NE(now[100 * 1024 + 16], 0u) << "the fill reached VRAM";
    EXPECT_EQ(section_payload(third, 8), std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(now),
                                                              reinterpret_cast<const uint8_t*>(now) + (1u << 20)));
    // A compressing save always reads VRAM back whole.
    save_bytes(&ctx, false);
    EXPECT_EQ(boot_state_last_vram_dirty_rows_for_test(), 512);
    EXPECT_EQ(boot_state_last_vram_incremental_for_test(), 0);
    gpu_vram_dirty_set_tracking(0);
}

}  // namespace
