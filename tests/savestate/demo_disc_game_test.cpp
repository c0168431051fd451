// The demo disc booted from reset on the built ROM with no game configuration, as the README's first run does:
// the kernel's jump to DEMO.EXE starts the game and sets up the savestate slots with DEMO.EXE's entry; a state
// saved in slot 1 and loaded into a freshly booted machine runs on to the same digests as the run that was never
// interrupted, and the self-check's windows run and pass, or report DIVERGE under a planted nondeterminism.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cpu/game_start.h"
#include "machine_fixture.h"
#include "savestate/netplay.h"
#include "savestate/savestate_game_start.h"
#include "savestate/savestate_slots.h"

namespace demo_game {

using savestate_test::machine_digests;
using savestate_test::MachineDigests;
using savestate_test::TempFolder;

constexpr uint64_t kFrameCycles = 564480;
std::string s_state_dir;

void set_up_slots(uint32_t entry) {
    savestate_configure(s_state_dir.c_str(), memory_get_bios_checksum(), entry, "zidizedo", 0);
}

// Power-on with the demo disc in the drive and the context at the reset vector; the slots wait for the game.
void boot_demo(CPUState* ctx, const TempFolder& folder) {
    psx_bios_registry_reset_for_test();
    ASSERT_TRUE(psx_bios_activate(&ZidiZEDO_psx_bios_backend));
    psx_scheduler_reset_for_test();
    psx_clear_return_to_lobby();
    fntrace_reset_for_test();
    zp_test_boot_memory(ZP_ROM_IMAGE);
    zp_test_power_on_devices();
    cdrom_init(ZP_DEMO_DIR "/demo.cue");
    ASSERT_TRUE(cdrom_has_disc());
    sio_init();
    boot_state_vram_mirror_reset();
    psx_context_init(ctx);
    ctx->pc = 0xBFC00000u;
    ctx->cop0[12] = 0x00400000u;
    savestate_reset_for_test();
    s_state_dir = folder.str();
    savestate_set_game_start_setup(set_up_slots);
}

int s_frames = 0;
int s_save_at = -1;
uint64_t s_stop_cycle = 0;
bool s_selfcheck = false;

void on_vblank() {
    ++s_frames;
    if (s_frames == s_save_at) {
        EXPECT_EQ(savestate_request_save(1), 1);
    }
    if (s_selfcheck) {
        psx_selfcheck_finish_frame(0);
        psx_selfcheck_flush_load();
    }
    if (psx_cycle_count >= s_stop_cycle) psx_request_return_to_lobby();
}

void run_to(CPUState* ctx, uint64_t stop_cycle) {
    s_frames = 0;
    s_stop_cycle = stop_cycle;
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(ctx);
    gpu_set_vblank_callback(nullptr);
    psx_clear_return_to_lobby();
}

TEST(DemoDiscGame, Slot1SavedAndLoadedRunsOnToTheSameDigests) {
    TempFolder folder("demo_slots");
    static CPUState ctx;
    constexpr uint64_t kStop = 520 * kFrameCycles;

    boot_demo(&ctx, folder);
    s_save_at = 450;  // the demo's scene is up
    run_to(&ctx, kStop);
    s_save_at = -1;
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(fntrace_game_entry(), 0x80010000u);
    ASSERT_EQ(savestate_take_save_failed(), 0);
    ASSERT_EQ(savestate_slot_exists(1), 1);
    char path[1024] = "";
    ASSERT_EQ(savestate_slot_path(1, path, sizeof path), 1);
    EXPECT_NE(std::string(path).find("state_80010000_slot01.pst"), std::string::npos) << path;
    const MachineDigests uninterrupted = machine_digests(ctx);

    // A fresh machine loads the slot at its first safe point (its slots named as the first run's) and runs on.
    boot_demo(&ctx, folder);
    savestate_set_game_start_setup(nullptr);
    set_up_slots(0x80010000u);
    ASSERT_EQ(savestate_request_load(1), 1);
    run_to(&ctx, kStop);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 0);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    savestate_test::expect_same_machine(machine_digests(ctx), uninterrupted);
    savestate_reset_for_test();
}

struct ScopedSelfcheck {
    explicit ScopedSelfcheck(CPUState* ctx) {
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv("PSX_RB_SELFCHECK_INTERVAL", "120", 1);
        setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
        psx_selfcheck_reset_for_test();
        psx_selfcheck_init(ctx, memory_get_bios_checksum(), 0);  // as the start-up does without a game entry
        s_selfcheck = true;
    }
    ~ScopedSelfcheck() {
        s_selfcheck = false;
        psx_selfcheck_reset_for_test();
        for (const char* v : {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN"}) unsetenv(v);
    }
};

// The first window opens at frame 900 once the game has started; a timer left out of the restore (the planted
// nondeterminism) makes the replays differ.
TEST(DemoDiscGame, SelfcheckWindowsPassAndFindAPlantedNondeterminism) {
    TempFolder folder("demo_selfcheck");
    static CPUState ctx;
    for (const bool planted : {false, true}) {
        boot_demo(&ctx, folder);
        testing::internal::CaptureStderr();
        {
            ScopedSelfcheck on(&ctx);
            if (planted) timers_leave_unrestored_for_test(2);
            run_to(&ctx, 1060 * kFrameCycles);
            timers_leave_unrestored_for_test(-1);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("kelvardin: selfcheck win#1 snap boundary="), std::string::npos) << log;
        if (planted) {
            EXPECT_NE(log.find("kelvardin: selfcheck win#1 DIVERGE idx="), std::string::npos) << log;
            EXPECT_NE(log.find("kelvardin: selfcheck win#1 FAIL"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("kelvardin: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8"), std::string::npos) << log;
            EXPECT_EQ(log.find("DIVERGE"), std::string::npos) << log;
        }
    }
    savestate_set_game_start_setup(nullptr);
    savestate_reset_for_test();
}

}  // namespace demo_game
