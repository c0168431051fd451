// A guest program saved mid-run into a slot and loaded into a freshly powered machine runs on to the same state as
// the run that was never interrupted: one that changes the machine from the CPU, and one saved while the GPU's
// linked-list DMA is half way through a list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/scheduler.h"
#include "machine_fixture.h"
#include "savestate/netplay.h"
#include "tests/support/guest_program.h"
#include "tests/support/test_files.h"

namespace {

using savestate_test::boot_machine;
using savestate_test::TempFolder;

constexpr uint64_t kStopCycle = 40ull * 564480ull;  // about forty NTSC frames
constexpr int kSaveAtFrame = 17;

int s_frames = 0;
bool s_request_save = false;
bool s_list_running_at_save = false;

// Stops at the first VBlank at or past the stop cycle: the same VBlank in both runs when they agree.
void on_vblank() {
    ++s_frames;
    if (s_request_save && s_frames == kSaveAtFrame) {
        EXPECT_EQ(savestate_request_save(0), 1);
        s_list_running_at_save = dma_gpu_linked_list_active();
    }
    if (psx_cycle_count >= kStopCycle) psx_request_return_to_lobby();
}

using savestate_test::machine_digests;
using savestate_test::MachineDigests;

void start_program(CPUState* ctx, GuestProgram* program, const TempFolder& folder, const char* name) {
    boot_machine(ctx);
    *program = load_guest_program(name, ctx);
    savestate_reset_for_test();
    savestate_configure(folder.str().c_str(), memory_get_bios_checksum(), program->entry, "zidizedo", 0);
    gpu_set_vblank_callback(on_vblank);
    s_frames = 0;
}

struct ResumeCase {
    const char* program;
    bool list_running;  // whether channel 2's list is still being sent when the save is asked for
};

TEST(GuestResume, LoadedStateRunsOnToTheSameDigestsAsTheUninterruptedRun) {
    for (const ResumeCase& c : {ResumeCase{"state_resume", false}, ResumeCase{"dma_resume", true}}) {
        SCOPED_TRACE(c.program);
        TempFolder folder(std::string("resume_") + c.program);
        static CPUState ctx;
        GuestProgram program;

        // The uninterrupted run saves slot 0 at a safe point shortly after frame 17 and runs on to the stop cycle.
        start_program(&ctx, &program, folder, c.program);
        s_request_save = true;
        psx_scheduler_run(&ctx);
        s_request_save = false;
        ASSERT_TRUE(finished(false, 0, true));
        ASSERT_EQ(savestate_slot_exists(0), 1);
        EXPECT_EQ(s_list_running_at_save, c.list_running);
        char slot_file[1024];
        ASSERT_EQ(savestate_slot_path_for_test(0, slot_file, sizeof slot_file), 1);
        EXPECT_NE(container_pc(zp_test::read_file_bytes(slot_file)), 0u);
        ASSERT_GE(psx_cycle_count, kStopCycle);
        ASSERT_GT(s_frames, kSaveAtFrame + 10);  // the run went on well past the save
        const MachineDigests uninterrupted = machine_digests(ctx);
        const CPUState ctx_a = ctx;

        // A fresh machine starts the same program, loads the slot at its first safe point and runs to the stop
        // cycle.
        start_program(&ctx, &program, folder, c.program);
        ASSERT_EQ(savestate_request_load(0), 1);
        psx_scheduler_run(&ctx);
        EXPECT_TRUE(finished(true, 0, true));
        const MachineDigests resumed = machine_digests(ctx);
        for (uint32_t i = 0; i < PSX_CPU_ARCH_WORDS; ++i)
            EXPECT_EQ(reinterpret_cast<const uint32_t*>(&ctx)[i], reinterpret_cast<const uint32_t*>(&ctx_a)[i])
                << "word " << i;

        savestate_test::expect_same_machine(resumed, uninterrupted);
        gpu_set_vblank_callback(nullptr);
    }
}

}  // namespace
