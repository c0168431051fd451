// Display and controller menus driven by scripted button answers: what each choice stores in the launcher
// settings, what reaches the environment at once, and which notices show.
#include <gtest/gtest.h>

#include "shell/launcher_settings.h"
#include "shell/menus.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "shell_test_support.h"
#include "sio/host_input.h"

namespace {

// ini is the settings file as the menu left it, and dialogs is what was written to stderr
// meanwhile, which is where the scripted dialogs leave their text.
struct MenuRun {
    std::string ini, dialogs;
};

// Runs menu with the answers, from an ini holding initial; returns the saved file and the dialog text.
MenuRun run_menu(void (*menu)(), const std::vector<int>& answers, const std::string& initial = "") {
    TempFolder t;
    // Without initial text no file exists, so an empty ini afterwards means that the menu saved
    // nothing.
    if (!initial.empty()) write_text(t / "zorvane-port.ini", initial);
    zorvane_port.load(t / "zorvane-port.ini");
    // The menus show and change the running players, which read the same settings.
    input_set_launcher_settings(&zorvane_port.values);
    host_input_state().players[0] = PlayerInput{};
    host_input_state().players[0].kind = PLAYER_KEYBOARD;
    // 3277 of 32767 is just over 10 percent, which the player page shows as 10%. The players are
    // global, so they are set afresh before each run.
    host_input_state().players[0].deadzone = 3277;
    host_input_state().players[1] = PlayerInput{};
    g_hidden_window = true;
    // Each dialog takes the next answer from this list, so the numbers have to follow the order in
    // which the menu opens its boxes.
    dialog_script_set_for_test(answers);
    testing::internal::CaptureStderr();
    menu();
    // The file is read while the temporary folder still exists; it goes when the function returns.
    MenuRun r{read_text(t / "zorvane-port.ini"), testing::internal::GetCapturedStderr()};
    g_hidden_window = false;
    // The input code was given a pointer into zorvane_port, so it is detached before the settings
    // are cleared.
    input_set_launcher_settings(nullptr);
    zorvane_port = ZorvanePortConfig{};
    return r;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Only the start of the notice, enough to tell whether it appeared.
const char kSavedNotice[] = "Quonvariel: Saved. Resolution, refresh rate and filtering apply next time";
const char kHeader[] = "# Quonvariel native port settings\n";

}  // namespace

TEST(DisplayMenu, ChoicesStoreTheirKeys) {
    // In {4, 1, 2, -1} the main box answers 4, the next two boxes 1 and 2, and the main box is
    // then closed. Picking 60 Hz also moves fullscreen from 1 to 2, while the desktop rate leaves
    // it at 1. Original proportions resets aspect to native, but turning fill on keeps it.
    struct Case {
        const char* name;
        std::vector<int> answers;  // the main box's -1 at the end leaves the menu
        std::string initial, saved;
        bool saved_notice;
    } cases[] = {
        {"1440p 21:9 preset", {0, 2, -1}, "", "aspect=21:9\nheight=1440\nresolution=1440p\nwidth=3440\n", true},
        {"60 Hz", {3, 1, -1}, "fullscreen=1\n", "fullscreen=2\nrefresh=60\n", true},
        {"Desktop refresh", {3, 0, -1}, "fullscreen=1\n", "fullscreen=1\nrefresh=0\n", true},
        {"fill keeps aspect", {2, 0, -1}, "aspect=16:9\n", "aspect=16:9\nfill=1\n", false},
        {"original proportions", {2, 1, -1}, "aspect=16:9\n", "aspect=native\nfill=0\n", false},
        {"xBR filtering", {4, 1, 2, -1}, "", "filter=3\n", true},
        {"bloom medium", {4, 4, 2, -1}, "", "bloom=0.25\n", true},
        {"cancel changes nothing", {0, 4, 3, 8, -1}, "", "", false},
    };
    for (const Case& c : cases) {
        // The menu exports fill as soon as it changes, so each row starts with the variable unset.
        ScopedEnv fill("PS1_ZORVANE_FILL_SCREEN", nullptr);
        const MenuRun r = run_menu(zorvane_display_menu, c.answers, c.initial);
        // A cancelled run on no file must not even create one holding the header alone, so that
        // row expects empty text.
        EXPECT_EQ(r.ini, c.saved.empty() && c.initial.empty() ? "" : std::string(kHeader) + c.saved) << c.name;
        EXPECT_EQ(has(r.dialogs, kSavedNotice), c.saved_notice) << c.name << "\n" << r.dialogs;
    }
}

TEST(DisplayMenu, FillStateIsReadAfreshAfterImageFit) {
    ScopedEnv fill("PS1_ZORVANE_FILL_SCREEN", "0");
    const MenuRun r = run_menu(zorvane_display_menu, {2, 0, -1});
    // The inherited "0" gives Off in the first main box, and choosing fill must give On in the
    // next one. The order matters: a state read once on entry would show Off twice.
    const size_t first = r.dialogs.find("Display settings: Fill Screen: Off");
    const size_t second = r.dialogs.find("Display settings: Fill Screen: On");
    EXPECT_NE(first, std::string::npos) << r.dialogs;
    EXPECT_NE(second, std::string::npos) << r.dialogs;
    EXPECT_LT(first, second);
}

TEST(DisplayMenu, WindowModeWithoutAWindowShowsTheErrorAndStoresNothing) {
    const MenuRun r = run_menu(zorvane_display_menu, {1, 0, -1}, "fullscreen=1\n");
    // The text has no header line, which proves that the file was not rewritten at all rather than
    // saved with the same value.
    EXPECT_EQ(r.ini, "fullscreen=1\n");
    EXPECT_TRUE(has(r.dialogs, "Quonvariel: No window is open")) << r.dialogs;
}

TEST(DisplayMenu, FailedSaveKeepsTheFileAndSaysSo) {
    TempFolder t;
    // The parent folder does not exist, so the save must fail. The menu is driven by hand here
    // because there is no file to read back.
    zorvane_port.load(t / "missing-folder" / "zorvane-port.ini");
    g_hidden_window = true;
    dialog_script_set_for_test({3, 2, -1});
    testing::internal::CaptureStderr();
    zorvane_display_menu();
    const std::string err = testing::internal::GetCapturedStderr();
    g_hidden_window = false;
    EXPECT_TRUE(has(err, "Quonvariel: Could not save settings. Check that this game folder is writable.")) << err;
    EXPECT_EQ(zorvane_port.get("refresh", ""), "120");  // the change stays for the rest of the run
    zorvane_port = ZorvanePortConfig{};
}

TEST(ControllerMenu, DeviceModeAndDeadzoneChoices) {
    // The answers are player, page entry, choice and then 4 to leave. Device choices are not the
    // stored numbers: choice 0 stores kind 2, choice 1 stores 1 and choice 2 stores 0, each with
    // an emptied guid. 4915 of 32767 is 14.9998 percent and is cut to 14%. In the last row the 3
    // and 2 left over would set that deadzone if the menu went on asking.
    struct Case {
        const char* name;
        std::vector<int> answers;
        std::string saved;
        std::string page_after;  // the player page once the change is applied to the running players
    } cases[] = {
        {"none", {0, 0, 2, 4}, "player0.guid=\nplayer0.kind=0\n", "Device: No controller connected\nMode: Analog"},
        {"keyboard", {1, 0, 1, 4}, "player1.guid=\nplayer1.kind=1\n", "Player 2: Device: Keyboard\n"},
        {"automatic", {1, 0, 0, 4}, "player1.guid=\nplayer1.kind=2\n", "Player 2: Device: No controller connected"},
        {"digital", {0, 2, 1, 4}, "player0.mode=2\n", "Device: Keyboard\nMode: Digital\nDeadzone: 10%"},
        {"15% deadzone", {0, 3, 2, 4}, "player0.deadzone=4915\n", "Mode: Analog\nDeadzone: 14%"},
        {"back leaves at once", {0, 4, 3, 2}, "", "Deadzone: 10%"},
    };
    for (const Case& c : cases) {
        const MenuRun r = run_menu(zorvane_controller_menu, c.answers);
        EXPECT_EQ(r.ini, c.saved.empty() ? "" : std::string(kHeader) + c.saved) << c.name;
        EXPECT_TRUE(has(r.dialogs, c.page_after)) << c.name << "\n" << r.dialogs;
    }
}

// Answer 0 picks the player, 1 opens the mapping, the four 6s turn the pages, 0 picks an entry,
// and 7 and 4 lead back out.
TEST(ControllerMenu, MappingPagesWrapAndNeedAController) {
    // Next page four times comes back to page 1; choosing an entry without a gamepad says so.
    const MenuRun r = run_menu(zorvane_controller_menu, {0, 1, 6, 6, 6, 6, 0, 7, 4});
    EXPECT_TRUE(has(r.dialogs, "Quonvariel: Select a connected controller first.")) << r.dialogs;
    // The refused entry must leave no trace in the file, and the player page shown afterwards is
    // unchanged.
    EXPECT_EQ(r.ini, "");
    EXPECT_TRUE(has(r.dialogs, "Player 1: Device: Keyboard\nMode: Analog\nDeadzone: 10%")) << r.dialogs;
}
