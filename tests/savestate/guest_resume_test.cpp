// A guest program saved mid-run into a slot and loaded into a freshly powered machine runs on to the same state as
// the run that was never interrupted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/guest_program.h"
#include "machine_fixture.h"
#include "savestate/netplay.h"

namespace {

using savestate_test::boot_machine;
using savestate_test::TempFolder;

constexpr uint64_t kStopCycle = 40ull * 564480ull;  // about forty NTSC frames
constexpr int kSaveAtFrame = 17;

int s_frames = 0;
bool s_request_save = false;

// Stops at the first VBlank at or past the stop cycle: the same VBlank in both runs when they agree.
void on_vblank() {
    ++s_frames;
    if (s_request_save && s_frames == kSaveAtFrame) {
        EXPECT_EQ(savestate_request_save(0), 1);
    }
    if (psx_cycle_count >= kStopCycle) psx_request_return_to_lobby();
}

struct MachineDigests {
    CoreDigestParts core;
    uint32_t av, aux, cdrom, dma, sio, spad;
    uint64_t cycles;
};

MachineDigests digests(const CPUState& ctx) {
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

void start_program(CPUState* ctx, GuestProgram* program, const TempFolder& folder) {
    boot_machine(ctx);
    *program = load_guest_program("state_resume", ctx);
    savestate_reset_for_test();
    savestate_configure(folder.str().c_str(), memory_get_bios_checksum(), program->entry, "zidizedo", 0);
    gpu_set_vblank_callback(on_vblank);
    s_frames = 0;
}

TEST(GuestResume, LoadedStateRunsOnToTheSameDigestsAsTheUninterruptedRun) {
    TempFolder folder("resume");
    static CPUState ctx;
    GuestProgram program;

    // The uninterrupted run saves slot 0 at a safe point shortly after frame 17 and runs on to the stop cycle.
    start_program(&ctx, &program, folder);
    s_request_save = true;
    psx_scheduler_run(&ctx);
    s_request_save = false;
    ASSERT_EQ(savestate_take_save_failed(), 0);
    ASSERT_EQ(savestate_slot_exists(0), 1);
    const uint32_t saved_pc = savestate_last_save_pc();
    EXPECT_NE(saved_pc, 0u);
    ASSERT_GE(psx_cycle_count, kStopCycle);
    ASSERT_GT(s_frames, kSaveAtFrame + 10);  // the run went on well past the save
    const MachineDigests uninterrupted = digests(ctx);
    const CPUState ctx_a = ctx;

    // A fresh machine starts the same program, loads the slot at its first safe point and runs to the stop cycle.
    start_program(&ctx, &program, folder);
    ASSERT_EQ(savestate_request_load(0), 1);
    psx_scheduler_run(&ctx);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 0);
    const MachineDigests resumed = digests(ctx);
    for (uint32_t i = 0; i < PSX_CPU_ARCH_WORDS; ++i)
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(&ctx)[i], reinterpret_cast<const uint32_t*>(&ctx_a)[i]) << "word " << i;

    EXPECT_EQ(resumed.cycles, uninterrupted.cycles);
    EXPECT_EQ(resumed.core.cpu, uninterrupted.core.cpu);
    EXPECT_EQ(resumed.core.clk, uninterrupted.core.clk);
    EXPECT_EQ(resumed.core.tim, uninterrupted.core.tim);
    EXPECT_EQ(resumed.core.ram, uninterrupted.core.ram);
    EXPECT_EQ(resumed.core.dirty, uninterrupted.core.dirty);
    EXPECT_EQ(resumed.core.total, uninterrupted.core.total);
    EXPECT_EQ(resumed.av, uninterrupted.av);
    EXPECT_EQ(resumed.aux, uninterrupted.aux);
    EXPECT_EQ(resumed.cdrom, uninterrupted.cdrom);
    EXPECT_EQ(resumed.dma, uninterrupted.dma);
    EXPECT_EQ(resumed.sio, uninterrupted.sio);
    EXPECT_EQ(resumed.spad, uninterrupted.spad);

    gpu_set_vblank_callback(nullptr);
}

}  // namespace
