// A whole guest machine for the savestate tests: every device that the container stores, powered on without a
// BIOS (the dispatch loop hands every address to the interpreter), and a temporary folder for slot files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/fntrace.h"
#include "cpu/scheduler.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "diag/diag.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "savestate/savestate.h"
#include "savestate/savestate_slots.h"
#include "sio/sio.h"
#include "support/device_power_on.h"
#include "support/guest_boot.h"
#include "timing/timing.h"

namespace savestate_test {

inline void no_bios_dispatch(CPUState* ctx, uint32_t target) { psx_dispatch_table_run(nullptr, 0, ctx, target, 0); }
inline void no_bios_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    psx_dispatch_table_run(nullptr, 0, ctx, target, return_pc);
}
inline const PsxBiosImage kNoBiosImage = {0, 0, 0, 0, 0, kPsxBiosSize, 0, 0, "", "savestate-test-no-bios", 0};
inline const PsxBiosBackend kNoBiosBackend = {
    &kNoBiosImage, no_bios_dispatch, no_bios_dispatch_call, nullptr, 0, nullptr, 0};

// Powers the machine on from nothing: the same steps for the first run and for the fresh machine a state is
// loaded into.
inline void boot_machine(CPUState* ctx, bool ram_8mb = false) {
    psx_bios_registry_reset_for_test();
    ASSERT_TRUE(psx_bios_register(&kNoBiosBackend));
    ASSERT_TRUE(psx_bios_activate(&kNoBiosBackend));
    psx_scheduler_reset_for_test();
    psx_clear_return_to_lobby();
    fntrace_reset_for_test();
    zp_test_boot_memory(zp_test_zero_bios(), ram_8mb);
    zp_test_power_on_devices();
    cdrom_init(nullptr);
    sio_init();
    boot_state_vram_mirror_reset_for_test();
    psx_context_init(ctx);
}

// A folder of its own under the temporary folder, removed with the object.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const std::string& name) {
        path = std::filesystem::temp_directory_path() / ("zp_savestate_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

}  // namespace savestate_test

namespace savestate_test {

inline int& frames_left() {
    static int n = 0;
    return n;
}
inline void stop_after_frames() {
    if (--frames_left() <= 0) psx_request_return_to_lobby();
}

// Runs the guest until n more VBlanks have passed.
inline void run_frames(CPUState* ctx, int n) {
    frames_left() = n;
    psx_clear_return_to_lobby();
    gpu_set_vblank_callback(stop_after_frames);
    psx_scheduler_run(ctx);
    gpu_set_vblank_callback(nullptr);
    psx_clear_return_to_lobby();
}

// One section of a container as it lies in the bytes.
struct SectionAt {
    size_t header;  // offset of the 16-byte section header
    uint32_t id, encoding;
    uint64_t length;
};

inline uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Walks the sections the header counts (the test's own reading of the layout).
inline std::vector<SectionAt> sections_of(const std::vector<uint8_t>& b) {
    std::vector<SectionAt> out;
    size_t at = 36;
    for (uint32_t n = rd32(b, 28); n > 0 && at + 16 <= b.size(); --n) {
        SectionAt s{at, rd32(b, at), rd32(b, at + 4), uint64_t(rd32(b, at + 8)) | uint64_t(rd32(b, at + 12)) << 32};
        out.push_back(s);
        at += 16 + size_t(s.length);
    }
    return out;
}

// The container without the section of that id (the count lowered to match).
inline std::vector<uint8_t> without_section(const std::vector<uint8_t>& b, uint32_t id) {
    for (const SectionAt& s : sections_of(b))
        if (s.id == id) {
            std::vector<uint8_t> out(b.begin(), b.begin() + long(s.header));
            out.insert(out.end(), b.begin() + long(s.header + 16 + s.length), b.end());
            wr32(out, 28, rd32(b, 28) - 1);
            return out;
        }
    return b;
}

// The payload of the section of that id, inflated when it is stored compressed; empty when there is none.
inline std::vector<uint8_t> section_payload(const std::vector<uint8_t>& b, uint32_t id) {
    for (const SectionAt& s : sections_of(b)) {
        if (s.id != id) continue;
        const uint8_t* p = b.data() + s.header + 16;
        if (s.encoding == 0) return std::vector<uint8_t>(p, p + s.length);
        std::vector<uint8_t> out(rd32(b, s.header + 16));
        uLongf got = uLongf(out.size());
        if (uncompress(out.data(), &got, p + 4, uLong(s.length - 4)) != Z_OK || got != out.size()) return {};
        return out;
    }
    return {};
}

// Brings every device up to the current cycle, as each save does first, so that comparisons start there.
inline void settle_devices() {
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    spu_catch_up();
}

// The machine's digests and guest clock, to show that two runs reached the same machine.
struct MachineDigests {
    CoreDigestParts core;
    uint32_t av, aux, cdrom, dma, sio, spad;
    uint64_t cycles;
};

inline MachineDigests machine_digests(const CPUState& ctx) {
    MachineDigests d{};
    netplay_core_digest_parts(&ctx, &d.core);
    d.av = netplay_av_digest();
    d.aux = netplay_aux_digest();
    d.cdrom = netplay_cdrom_digest();
    d.dma = netplay_dma_digest();
    d.sio = netplay_sio_digest();
    d.spad = netplay_spad_digest();
    d.cycles = psx_cycle_count;
    return d;
}

inline void expect_same_machine(const MachineDigests& got, const MachineDigests& want) {
    EXPECT_EQ(got.cycles, want.cycles);
    EXPECT_EQ(got.core.cpu, want.core.cpu);
    EXPECT_EQ(got.core.clk, want.core.clk);
    EXPECT_EQ(got.core.tim, want.core.tim);
    EXPECT_EQ(got.core.ram, want.core.ram);
    EXPECT_EQ(got.core.dirty, want.core.dirty);
    EXPECT_EQ(got.core.total, want.core.total);
    EXPECT_EQ(got.av, want.av);
    EXPECT_EQ(got.aux, want.aux);
    EXPECT_EQ(got.cdrom, want.cdrom);
    EXPECT_EQ(got.dma, want.dma);
    EXPECT_EQ(got.sio, want.sio);
    EXPECT_EQ(got.spad, want.spad);
}

// How the last finished savestate request ended, read from the status the debug server replies with: each
// finished save or load advances the generation.
struct SavestateOutcome {
    unsigned generation = 0;
    int pending = 0;
    int ok = 0;
    bool load = false;
    int slot = -1;
};
inline SavestateOutcome savestate_outcome() {
    char text[256] = {};
    savestate_status_json(text, sizeof text);
    SavestateOutcome o;
    char op[8] = {};
    EXPECT_EQ(std::sscanf(text,
                          "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%7[a-z]\",\"last_slot\":%d",
                          &o.generation, &o.pending, &o.ok, op, &o.slot),
              5)
        << text;
    o.load = std::strcmp(op, "load") == 0;
    return o;
}
// The last request finished as a save (or a load) of that slot, and succeeded or failed as asked.
inline ::testing::AssertionResult finished(bool load, int slot, bool ok) {
    const SavestateOutcome o = savestate_outcome();
    if (o.pending == 0 && o.load == load && o.slot == slot && (o.ok != 0) == ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "last request: " << (o.load ? "load" : "save") << " of slot " << o.slot
                                         << (o.ok ? " succeeded" : " failed") << (o.pending ? ", one pending" : "");
}

// The resume pc a container holds (its CPU section's pc word).
inline uint32_t container_pc(const std::vector<uint8_t>& container) {
    const std::vector<uint8_t> cpu = section_payload(container, 1);
    return cpu.size() == 524 ? rd32(cpu, 128) : 0;
}

}  // namespace savestate_test
