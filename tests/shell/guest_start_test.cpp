// The guest context before the run: reset vector, status register, the parity trace's watch list and the
// lines printed before the scheduler takes over.
#include <gtest/gtest.h>

#include <filesystem>

#include "savestate/netplay.h"
#include "savestate/savestate_slots.h"
#include "shell/guest_start.h"
#include "shell_test_support.h"

TEST(GuestStart, ParityWatchList) {
    struct Case {
        const char* text;
        std::vector<uint32_t> expected;
    } cases[] = {
        {",0x80010000,,", {0x80010000u}},
        {"1,2,3,4,5,6,7,8", {1, 2, 3, 4, 5, 6}},
        {"010,0x10,10", {8, 16, 10}},
        {"", {}},
    };
    for (const Case& c : cases) {
        uint32_t out[6] = {};
        const int n = parse_parity_watch(c.text, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.expected) << c.text;
    }
}

TEST(GuestStart, ResetVectorAndTheLinesBeforeTheRun) {
    ScopedEnv parity("PSX_PARITY_TRACE", "1"), watch("PSX_PARITY_WATCH", ",0x80010000,,"), hle("PSX_BIOS_HLE", "0");
    static CPUState ctx;
    testing::internal::CaptureStdout();
    prepare_guest_context(&ctx, GuestStartChoices{1, 0, 0, 0});
    const std::string out = testing::internal::GetCapturedStdout();
    parity_trace_arm(0);
    device_trace_arm(0);
    EXPECT_EQ(ctx.pc, 0xBFC00000u);
    EXPECT_EQ(ctx.cop0[12], 0x00400000u);
    EXPECT_EQ(ctx.pending_load_reg, 32);
    EXPECT_EQ(psx_bios_hle_enabled(), 0u);  // PSX_BIOS_HLE=0 wins over the settings
    for (const char* line : {"bios_boot=LLE (real intro)", "kelvardin runtime: executing from PC=0xBFC00000\n",
                             "kelvardin: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (1 watch)\n",
                             "kelvardin: device-event trace ARMED\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// Savestates and rewind are set up only for a game whose entry is known: the slots live in the BIOS kind's
// subfolder of the writable-state folder, named for the disc in the drive, and PSX_LOAD_SLOT is staged.
TEST(GuestStart, SavestatesNeedTheGameEntryAndStageTheLoadSlot) {
    TempFolder t;
    struct Case {
        uint32_t entry;
        int disc_scope;
        const char* load_slot;
        bool configured, staged;
    } cases[] = {
        {0, 0, "3", false, false},          {0x80010000u, 0, "3", true, true}, {0x80010000u, 2, "12", true, false},
        {0x80010000u, 0, "3x", true, false}, {0x80010000u, 0, nullptr, true, false},
    };
    for (const Case& c : cases) {
        savestate_reset_for_test();
        ScopedEnv slot("PSX_LOAD_SLOT", c.load_slot);
        GuestStartChoices choices{0, 0, 0, c.entry};
        choices.state_dir = t.path;
        choices.disc_scope = c.disc_scope;
        testing::internal::CaptureStdout();
        static CPUState ctx;
        prepare_guest_context(&ctx, choices);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string dir = savestate_dir();
        EXPECT_EQ(!dir.empty(), c.configured) << c.entry;
        if (c.configured) {
            EXPECT_EQ(dir, (t / (psx_bios_image.built_in ? "zidizedo" : "scph1001")).string());
            EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
            EXPECT_EQ(savestate_disc_scope(), c.disc_scope);
        }
        EXPECT_EQ(out.find("kelvardin: PSX_LOAD_SLOT=3 staged\n") != std::string::npos, c.staged)
            << (c.load_slot ? c.load_slot : "unset") << "\n" << out;
        EXPECT_EQ(savestate_pending() != 0, c.staged) << (c.load_slot ? c.load_slot : "unset");
    }
    savestate_reset_for_test();
}

// The self-check reads its settings once the savestates are set up, and says so.
TEST(GuestStart, SelfcheckStartsWithTheGuest) {
    TempFolder t;
    for (const char* value : {"1", "0"}) {
        ScopedEnv on("PSX_RB_SELFCHECK", value), span("PSX_RB_SELFCHECK_SPAN", "16");
        psx_selfcheck_reset_for_test();
        savestate_reset_for_test();
        GuestStartChoices choices{0, 0, 0, 0x80010000u};
        choices.state_dir = t.path;
        static CPUState ctx;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        prepare_guest_context(&ctx, choices);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const bool on_expected = value[0] == '1';
        EXPECT_EQ(psx_selfcheck_enabled(), on_expected ? 1 : 0);
        EXPECT_EQ(err.find("kelvardin: selfcheck enabled interval=600 span=16 fault=0 prime=1 mash=0 rate=75 "
                           "seed=12648430\n") != std::string::npos,
                  on_expected)
            << err;
    }
    psx_selfcheck_reset_for_test();
    savestate_reset_for_test();
}
