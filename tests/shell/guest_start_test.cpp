// The guest context before the run: reset vector, status register, the parity trace's watch list and the
// lines printed before the scheduler takes over.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cpu/fntrace.h"
#include "cpu/game_start.h"
#include "savestate/netplay.h"
#include "savestate/savestate_game_start.h"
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
        {0, 0, "3", false, false},
        {0x80010000u, 0, "3", true, true},
        {0x80010000u, 2, "12", true, false},
        {0x80010000u, 0, "3x", true, false},
        {0x80010000u, 0, nullptr, true, false},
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
            // The disc number names the slot files.
            char path[1024] = "";
            ASSERT_EQ(savestate_slot_path_for_test(1, path, sizeof path), 1);
            EXPECT_EQ(std::string(path).find("_disc") != std::string::npos, c.disc_scope >= 1) << path;
            if (c.disc_scope >= 1) {
                EXPECT_NE(std::string(path).find("_disc" + std::to_string(c.disc_scope) + "_slot01.pst"),
                          std::string::npos)
                    << path;
            }
        }
        EXPECT_EQ(out.find("kelvardin: PSX_LOAD_SLOT=3 staged\n") != std::string::npos, c.staged)
            << (c.load_slot ? c.load_slot : "unset") << "\n"
            << out;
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

namespace {

// The kernel's execute routine entering the program whose record it holds: s0 the record, ra its return point.
void kernel_jumps_to(CPUState* ctx, uint32_t entry) {
    constexpr uint32_t kRecord = 0x8558u;
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t words[4] = {entry, 0, entry, 0x4000u};
    std::memcpy(ram + kRecord, words, sizeof words);
    ctx->gpr[16] = 0x80000000u | kRecord;
    ctx->gpr[31] = 0xBFC06694u;
    fntrace_record(ctx, entry);
}

}  // namespace

// A game whose entry is not known before it runs (a disc without a game configuration): the slots are set up
// when the kernel's jump to the boot executable starts the game, named for that program's entry, and the load
// slot is staged then; the self-check starts with the guest. A BIOS whose jump is not known says once that
// slots and the self-check stay off, and the self-check does not claim to be enabled.
TEST(GuestStart, WithoutAGameEntryTheSlotsWaitForTheBootExecutable) {
    TempFolder t;
    ScopedEnv slot("PSX_LOAD_SLOT", "3"), on("PSX_RB_SELFCHECK", "1");
    for (const bool jump_known : {true, false}) {
        savestate_reset_for_test();
        psx_selfcheck_reset_for_test();
        fntrace_reset_for_test();
        fntrace_set_exec_return(jump_known ? 0xBFC06694u : 0);
        GuestStartChoices choices{0, 0, 0, 0};
        choices.state_dir = t.path;
        choices.has_disc = true;
        static CPUState ctx;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        prepare_guest_context(&ctx, choices);
        const std::string before = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::string(savestate_dir()).empty());
        EXPECT_EQ(psx_selfcheck_enabled(), jump_known ? 1 : 0);
        EXPECT_EQ(err.find("kelvardin: selfcheck enabled") != std::string::npos, jump_known) << err;
        EXPECT_EQ(before.find("kelvardin: this BIOS's jump to the boot executable is not known, so the game's start "
                              "is not seen: savestate slots and the self-check stay off\n") != std::string::npos,
                  !jump_known)
            << before;

        testing::internal::CaptureStdout();
        kernel_jumps_to(&ctx, 0x80010000u);
        const std::string after = testing::internal::GetCapturedStdout();
        EXPECT_EQ(fntrace_is_game_started() != 0, jump_known);
        if (jump_known) {
            EXPECT_EQ(std::string(savestate_dir()), (t / (psx_bios_image.built_in ? "zidizedo" : "scph1001")).string());
            char path[1024] = "";
            ASSERT_EQ(savestate_slot_path_for_test(1, path, sizeof path), 1);
            EXPECT_NE(std::string(path).find("state_80010000_slot01.pst"), std::string::npos) << path;
            EXPECT_NE(after.find("kelvardin: game started at 0x80010000; savestate slots set up\n"), std::string::npos)
                << after;
            EXPECT_NE(after.find("kelvardin: PSX_LOAD_SLOT=3 staged\n"), std::string::npos) << after;
            EXPECT_EQ(savestate_pending(), 1);
        } else {
            EXPECT_TRUE(std::string(savestate_dir()).empty());
            EXPECT_EQ(after, "");
        }
    }
    fntrace_reset_for_test();
    fntrace_set_exec_return(0);
    savestate_set_game_start_setup(nullptr);
    psx_selfcheck_reset_for_test();
    savestate_reset_for_test();
}

// fast_boot skips the boot shell for a disc's own program too (the game's entry need not be known); without a
// disc there is nothing to skip to, and the run says so.
TEST(GuestStart, FastBootSkipsTheIntroOfADisc) {
    ScopedEnv hle("PSX_BIOS_HLE", "0"), keep("PSX_BIOS_HLE_KEEP_INTRO", nullptr);
    struct Case {
        uint32_t entry;
        bool has_disc;
        bool skipped;
    } cases[] = {{0, true, true}, {0x80010000u, false, true}, {0, false, false}};
    for (const Case& c : cases) {
        GuestStartChoices choices{0, 0, 1, c.entry};
        choices.has_disc = c.has_disc;
        static CPUState ctx;
        testing::internal::CaptureStdout();
        prepare_guest_context(&ctx, choices);
        const std::string out = testing::internal::GetCapturedStdout();
        const bool anchor = psx_bios_image.shell_entry != 0;
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled() != 0, c.skipped && anchor) << out;
        EXPECT_EQ(out.find("kelvardin: fast_boot needs a disc to boot; playing the real intro\n") != std::string::npos,
                  !c.skipped)
            << out;
    }
    psx_bios_hle_configure(0, 0);
    savestate_set_game_start_setup(nullptr);
    savestate_reset_for_test();
    fntrace_reset_for_test();
}
