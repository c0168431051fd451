// The devices' start-up as the shell drives it: players from their device texts, the pads they connect, the
// deadzones, the disc speed texts, the release of the players' gamepads, and the host key map's file.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/exit_trace.h"
#include "shell/guest_devices.h"
#include "shell/guest_start.h"
#include "shell/host_events.h"
#include "shell/runtime_files.h"
#include "shell_test_support.h"
#include "sio/host_input.h"
#include "sio/sio.h"

namespace fs = std::filesystem;

// Outer spaces are dropped and case is ignored when a keyword is matched. Empty text counts as
// none, and text that matches no keyword becomes a gamepad's name with its inner space and its
// case kept, so " My Pad " gives "My Pad".
TEST(GuestDevices, PlayerSourceFromTheDeviceText) {
    struct Case {
        const char* text;
        uint32_t kind;
        const char* name;
    } cases[] = {
        {"  Keyboard ", PLAYER_KEYBOARD, ""},
        {"keyboard", PLAYER_KEYBOARD, ""},
        {"", PLAYER_NONE, ""},
        {" NONE", PLAYER_NONE, ""},
        {"auto", PLAYER_GAMEPAD, ""},
        {"Controller", PLAYER_GAMEPAD, ""},
        {"gamepad", PLAYER_GAMEPAD, ""},
        {" My Pad ", PLAYER_GAMEPAD, "My Pad"},
    };
    for (const Case& c : cases) {
        // A leftover name makes the rows that expect an empty one meaningful: they pass only if
        // the call clears the field.
        std::snprintf(host_input_state().players[1].guid, sizeof host_input_state().players[1].guid, "stale");
        player_from_device(1, 2, c.text, -7);
        EXPECT_EQ(host_input_state().players[1].kind, c.kind) << "'" << c.text << "'";
        EXPECT_STREQ(host_input_state().players[1].guid, c.name) << "'" << c.text << "'";
        EXPECT_EQ(host_input_state().players[1].mode, 2);
        EXPECT_EQ(host_input_state().players[1].deadzone, -7);  // limited later, when the front end starts
        EXPECT_EQ(host_input_state().players[1].preferred_instance, -1);
    }
    // A name longer than the record holds is cut to its 39 characters, never overrun.
    player_from_device(0, 1, std::string(60, 'x'), 0);
    EXPECT_EQ(std::string(host_input_state().players[0].guid), std::string(39, 'x'));
}

// A port is connected when its player's kind is anything but none. Its analog flag follows the
// mode alone, 1 for mode 1 and 0 for mode 2, so the unconnected second port of the first row still
// reads 1.
TEST(GuestDevices, PadsFollowThePlayers) {
    // Set up once for all rows, so each row starts from the previous one's pads. The last row
    // therefore also shows port 0 being disconnected again.
    sio_init();
    struct Case {
        const char* p1;
        int p1_mode;
        const char* p2;
        int p2_mode;
        bool connected[2];
        uint32_t analog[2];
    } cases[] = {
        {"keyboard", 1, "none", 1, {true, false}, {1, 1}},
        {"keyboard", 2, "auto", 1, {true, true}, {0, 1}},
        {"none", 1, "My Pad", 2, {false, true}, {1, 0}},
    };
    for (const Case& c : cases) {
        player_from_device(0, c.p1_mode, c.p1, 0);
        player_from_device(1, c.p2_mode, c.p2, 0);
        connect_player_pads();
        for (uint32_t port = 0; port < 2; ++port) {
            EXPECT_EQ(sio_get_pad_connected(port), c.connected[port]) << c.p1 << "/" << c.p2 << " port " << port;
            EXPECT_EQ(sio_get_pad_analog(port), c.analog[port]) << c.p1 << "/" << c.p2 << " port " << port;
        }
    }
}

// A negative player value takes the base, and a negative base gives 3277, about a tenth of 32767.
// The result is capped at 32767: with base 40000, -3 becomes 40000 and then 32767. Zero is a real
// setting and stays 0.
TEST(GuestDevices, DeadzonesTakeTheBaseAndStayInRange) {
    struct Case {
        int base, p1, p2;
        int32_t want1, want2;
    } cases[] = {
        {-1, -1, -1, 3277, 3277},
        {5000, -1, 100, 5000, 100},
        {40000, -3, 40000, 32767, 32767},
        {-1, 0, 7, 0, 7},
    };
    for (const Case& c : cases) {
        apply_player_deadzones(c.base, c.p1, c.p2);
        EXPECT_EQ(host_input_state().players[0].deadzone, c.want1) << c.base << " " << c.p1;
        EXPECT_EQ(host_input_state().players[1].deadzone, c.want2) << c.base << " " << c.p2;
        // The shared deadzone follows the first player, not the base or the second: the last row
        // expects 0 from a base of -1.
        EXPECT_EQ(host_input_state().deadzone, c.want1);
    }
}

// Only the exact lower-case texts are known. Anything else, even "4X" or "8x", falls back to 1,
// while 0 stands for instant.
TEST(GuestDevices, DiscSpeedTexts) {
    struct Case {
        const char* text;
        int divisor;
    } cases[] = {{"instant", 0}, {"4x", 4}, {"2x", 2}, {"8x", 1}, {"", 1}, {"4X", 1}, {"1x", 1}};
    for (const Case& c : cases) EXPECT_EQ(disc_speed_divisor(c.text), c.divisor) << c.text;
}

TEST(GuestDevices, ReleasingTheGamepadsClearsEveryRumbleState) {
    for (PlayerInput& p : host_input_state().players) {
        // With no gamepad open, the rumble fields must still be cleared, so the reset cannot
        // depend on having a handle to close.
        p.gamepad = nullptr;
        p.last_small = 9;
        p.last_large = 3;
        p.rumble_sent = 1;
    }
    close_controller();
    for (const PlayerInput& p : host_input_state().players) {
        EXPECT_EQ(p.last_small, 0);
        EXPECT_EQ(p.last_large, 0);
        EXPECT_EQ(p.rumble_sent, 0);
        EXPECT_EQ(p.gamepad, nullptr);
    }
}

// config.ini beside the executable wins over one in the current folder; its KeyMap drives the hotkeys.
TEST(GuestDevices, HostKeyMapFromConfigIni) {
    TempFolder t;
    fs::create_directories(t / "bin");
    fs::create_directories(t / "work");
    // Makes exe_dir_from_argv(nullptr) resolve to the bin folder, as the path checks at the end
    // confirm.
    runtime_files_set_module_path_for_test((t / "bin" / "zorvane-port").c_str());
    const fs::path old_cwd = fs::current_path();
    fs::current_path(t / "work");
    host_events_reset_for_test();

    struct Case {
        const char* beside;  // null: no file
        const char* here;
        int32_t key;
        const char* notice;  // after pressing key once
    } cases[] = {
        {"[KeyMap]\nTurboToggle = F11\n", "[KeyMap]\nTurboToggle = F10\n", SDLK_F11, "Fast forward: 4x (locked)"},
        {"[KeyMap]\nTurboToggle = F11\n", "[KeyMap]\nTurboToggle = F10\n", SDLK_F10, ""},
        {nullptr, "[KeyMap]\nTurboToggle = F10\n", SDLK_F10, "Fast forward: 4x (locked)"},
        {nullptr, nullptr, SDLK_F9, ""},  // F9 opens the diagnostics notice, whatever the key map says
        {"[KeyMap]\nDisplayPerf = Ctrl+G\n", nullptr, SDLK_f, ""},  // rebinding drops the default
    };
    for (const Case& c : cases) {
        // Both files go first, so a null in the row really means an absent file and not the
        // previous row's.
        fs::remove(t / "bin" / "config.ini");
        fs::remove(t / "work" / "config.ini");
        if (c.beside) write_text(t / "bin" / "config.ini", c.beside);
        if (c.here) write_text(t / "work" / "config.ini", c.here);
        load_host_keymap(exe_dir_from_argv(nullptr));
        // Clears the notice and the locked fast forward left by the row before, which a second
        // press would toggle off. The key map just loaded must survive this, or F11 would do
        // nothing in the first row.
        host_events_reset_for_test();
        g_hidden_window = true;
        dialog_script_set_for_test({0});
        testing::internal::CaptureStderr();
        host_key_down(c.key, 0, false);
        // The captured text is thrown away; only the last notice is compared.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(host_last_notice_for_test(), c.notice)
            << (c.beside ? c.beside : "-") << " | " << (c.here ? c.here : "-");
    }
    // Relies on the last row, which left a file beside the executable and none in the current
    // folder. Once that one is removed, neither exists and the path comes back empty.
    EXPECT_EQ(host_keymap_file(exe_dir_from_argv(nullptr)), t / "bin" / "config.ini");
    fs::remove(t / "bin" / "config.ini");
    EXPECT_EQ(host_keymap_file(exe_dir_from_argv(nullptr)), fs::path());
    // The window flag, current folder, module path and key map are shared by the whole process, so
    // they are put back for the tests that follow.
    g_hidden_window = false;
    fs::current_path(old_cwd);
    runtime_files_set_module_path_for_test(nullptr);
    host_keymap_load(nullptr);
    host_events_reset_for_test();
}
