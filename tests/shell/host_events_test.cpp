// Host events: the default key map, the input guard's timing, the save-state menu's keys, fast forward and
// the FPS readout, and the normal end of a run by window close or Ctrl+C.
#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include "diag/diag.h"
#include "present/present.h"
#include "sio/host_input.h"

#include "shell/gl_start.h"
#include "shell/host_events.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "shell_test_support.h"

namespace {

uint32_t s_now = 0;
uint32_t fake_ticks() { return s_now; }

class HostEvents : public ::testing::Test {
protected:
    void SetUp() override {
        host_events_reset_for_test();
        host_events_set_ticks_for_test(fake_ticks);
        host_keymap_load(nullptr);
    }
    void TearDown() override {
        host_events_set_ticks_for_test(nullptr);
        host_events_reset_for_test();
    }
};

TEST_F(HostEvents, DefaultKeyMapComparesModifierClasses) {
    struct Case {
        HostAction action;
        int32_t key;
        uint16_t mods;
        bool matches;
    } cases[] = {
        {HostAction::Fullscreen, SDLK_RETURN, KMOD_LALT, true},
        {HostAction::Fullscreen, SDLK_RETURN, KMOD_RALT, true},
        {HostAction::Fullscreen, SDLK_RETURN, 0, false},
        {HostAction::Fullscreen, SDLK_f, KMOD_LCTRL, true},
        {HostAction::Fullscreen, SDLK_f, KMOD_LCTRL | KMOD_LSHIFT, false},
        {HostAction::DisplayPerf, SDLK_f, 0, true},
        {HostAction::DisplayPerf, SDLK_f, KMOD_NUM, true},
        {HostAction::SaveStateMenu, SDLK_F7, 0, true},
        {HostAction::Scanlines, SDLK_F6, 0, true},
        {HostAction::TurboToggle, SDLK_F9, 0, true},
        {HostAction::CaptureMark, SDLK_m, KMOD_RCTRL, true},
        {HostAction::VolumeUp, SDLK_KP_PLUS, 0, true},
        {HostAction::Rewind, SDLK_r, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_key_matches(c.action, c.key, c.mods), c.matches)
            << int(c.action) << " " << c.key << " " << c.mods;
}

TEST_F(HostEvents, InputGuardBlocksAtLeast90MsAndAtMost700) {
    EXPECT_EQ(savestate_input_guard_active(), 0);  // not armed
    s_now = 0xFFFFFFC0u;                           // the deadlines wrap around the 32-bit counter
    arm_input_guard();
    struct Step {
        uint32_t after;
        int active;
    } steps[] = {{0, 1}, {89, 1}, {90, 0}, {91, 0}};
    for (const Step& s : steps) {
        s_now = 0xFFFFFFC0u + s.after;
        EXPECT_EQ(savestate_input_guard_active(), s.active) << s.after;
    }
    // Once nothing is held after the minimum, the guard is gone.
    s_now = 0xFFFFFFC0u + 10;
    EXPECT_EQ(savestate_input_guard_active(), 0);
    arm_input_guard();
    s_now += 700;
    EXPECT_EQ(savestate_input_guard_active(), 0);
}

TEST_F(HostEvents, SaveStateMenuKeys) {
    host_key_down(SDLK_F7, 0, false);
    ASSERT_TRUE(savestate_menu_open);
    // The key that opened the menu is ignored until it is released.
    savestate_menu_key(SDLK_F7, 0, false);
    EXPECT_TRUE(savestate_menu_open);
    struct Step {
        int32_t key;
        uint16_t mods;
        int slot;
    } steps[] = {{SDLK_5, 0, 5},     {SDLK_9, 0, 9},   {SDLK_MINUS, 0, 10}, {SDLK_EQUALS, 0, 11}, {SDLK_RIGHT, 0, 0},
                 {SDLK_LEFT, 0, 11}, {SDLK_UP, 0, 10}, {SDLK_DOWN, 0, 11},  {SDLK_1, 0, 1},       {SDLK_0, 0, 0}};
    for (const Step& s : steps) {
        savestate_menu_key(s.key, s.mods, false);
        EXPECT_EQ(savestate_menu_slot, s.slot) << s.key;
    }
    savestate_menu_key(SDLK_5, 0, true);  // repeats are ignored
    EXPECT_EQ(savestate_menu_slot, 0);
    savestate_menu_key(SDLK_5, 0, false);
    savestate_menu_key(SDLK_RETURN, 0, false);
    EXPECT_EQ(host_last_notice_for_test(), "Slot 5 is empty");
    EXPECT_TRUE(savestate_menu_open);
    savestate_menu_open_key = 0;  // released
    savestate_menu_key(SDLK_F7, 0, false);
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(host_last_notice_for_test(), "Save states closed");
}

// The menu's pad shortcut that opened it is ignored until released; pad buttons act on their rising edge and a
// held direction steps at once, then every 160 ms, and at once again when it turns.
TEST_F(HostEvents, SaveStateMenuPadNavigation) {
    host_key_down(SDLK_F7, 0, false);
    ASSERT_TRUE(savestate_menu_open);
    EXPECT_TRUE(savestate_menu_ignore_toggle_release);
    struct Step {
        MenuPadInput in;
        uint32_t now;
        bool open;
        int slot;
        const char* notice;  // null: unchanged
    } steps[] = {
        {{0, false, false, false, true}, 0, true, 0, nullptr},  // still held from the opening
        {{0, false, false, false, true}, 10, true, 0, nullptr},
        {{1, false, false, false, false}, 20, true, 1, nullptr},  // shortcut released; a step at once
        {{1, false, false, false, false}, 100, true, 1, nullptr},
        {{1, false, false, false, false}, 180, true, 2, nullptr},
        {{-1, false, false, false, false}, 190, true, 1, nullptr},  // turning steps at once
        {{-1, false, false, false, false}, 200, true, 1, nullptr},
        {{0, false, false, false, false}, 210, true, 1, nullptr},
        {{-1, false, false, false, false}, 220, true, 0, nullptr},  // released and pressed again
        {{-1, false, false, false, false}, 230, true, 0, nullptr},
        {{0, true, false, false, false}, 240, true, 0, "Slot 0 is empty"},
        {{0, true, false, false, false}, 250, true, 0, "Slot 0 is empty"},      // held: no second submit
        {{0, false, false, false, true}, 260, false, 0, "Save states closed"},  // the shortcut pressed again
    };
    int i = 0;
    for (const Step& s : steps) {
        if (s.notice == nullptr) host_events_reset_notice_for_test();
        savestate_menu_nav_step(s.in, s.now);
        EXPECT_EQ(savestate_menu_open, s.open) << "step " << i;
        EXPECT_EQ(savestate_menu_slot, s.slot) << "step " << i;
        EXPECT_EQ(host_last_notice_for_test(), s.notice ? s.notice : "") << "step " << i;
        ++i;
    }
    // The cancel button closes it too; every opening ignores the held shortcut again.
    host_key_down(SDLK_F7, 0, false);
    ASSERT_TRUE(savestate_menu_open);
    EXPECT_TRUE(savestate_menu_ignore_toggle_release);
    savestate_menu_nav_step({0, false, false, false, false}, 300);
    EXPECT_TRUE(savestate_menu_open);
    savestate_menu_nav_step({0, false, false, true, false}, 310);
    EXPECT_FALSE(savestate_menu_open);
}

TEST_F(HostEvents, FastForwardSpeedsAndFpsReadout) {
    struct Case {
        const char* value;
        const char* on_notice;
    } cases[] = {{nullptr, "Fast forward: 4x (locked)"}, {"1", "Fast forward: 4x (locked)"},
                 {"17", "Fast forward: 4x (locked)"},    {"8", "Fast forward: 8x (locked)"},
                 {"MAX", "Fast forward: max (locked)"},  {"0", "Fast forward: max (locked)"}};
    for (const Case& c : cases) {
        host_events_reset_for_test();
        ScopedEnv e("PSX_FAST_FORWARD_SPEED", c.value);
        fast_forward_toggle_flip();
        EXPECT_EQ(host_last_notice_for_test(), c.on_notice) << (c.value ? c.value : "unset");
        fast_forward_toggle_flip();
        EXPECT_EQ(host_last_notice_for_test(), "Fast forward: off");
    }
    ScopedEnv fps("PSX_FPS_TELEMETRY", "0");
    present_diagnostics_reload_env_for_test();
    host_key_down(SDLK_f, 0, false);
    EXPECT_EQ(host_last_notice_for_test(), "FPS readout on");
    host_key_down(SDLK_f, 0, false);
    EXPECT_EQ(host_last_notice_for_test(), "FPS readout off");
    const int scanlines = g_video_scanlines;
    host_key_down(SDLK_F6, 0, false);
    EXPECT_EQ(host_last_notice_for_test(), scanlines ? "Scanlines off" : "Scanlines on");
    g_video_scanlines = scanlines;
}

// The F key switches the readout the frames print: off at first (PSX_FPS_TELEMETRY=0), a line per second of
// guest frames after one press, none after the second.
TEST_F(HostEvents, TheFpsHotkeyReachesTheReadout) {
    static uint64_t now = 0;
    static const PresentClock clock = {[] { return now; }, [] { return uint64_t(1000); }, [] { return now; },
                                       [](uint32_t ms) { now += ms; }};
    present_set_clock_for_test(&clock);
    ScopedEnv fps("PSX_FPS_TELEMETRY", "0");
    present_diagnostics_reload_env_for_test();
    // Two seconds of 60 frames each, on the injected clock; what the readout printed.
    auto two_seconds = [] {
        testing::internal::CaptureStderr();
        for (int f = 0; f <= 120; ++f, now += 1000 / 60) {
            ++s_frame_count;
            present_diagnostics_step();
        }
        return testing::internal::GetCapturedStderr();
    };
    now = 1;
    EXPECT_EQ(two_seconds().find("[FPS] game: "), std::string::npos);
    host_key_down(SDLK_f, 0, false);
    EXPECT_EQ(present_fps_readout_enabled(), 1);
    EXPECT_NE(two_seconds().find("[FPS] game: "), std::string::npos);
    host_key_down(SDLK_f, 0, false);
    EXPECT_EQ(present_fps_readout_enabled(), 0);
    EXPECT_EQ(two_seconds().find("[FPS] game: "), std::string::npos);
    present_set_clock_for_test(nullptr);
    present_diagnostics_reload_env_for_test();
}

TEST_F(HostEvents, FunctionKeyMenusArmTheGuardAndIgnoreCtrl) {
    g_hidden_window = true;
    dialog_script_set_for_test({3});
    testing::internal::CaptureStderr();
    host_key_down(SDLK_F1, KMOD_LSHIFT, false);  // Shift does not count
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Game settings: F1: Interface / settings"), std::string::npos) << err;
    EXPECT_EQ(savestate_input_guard_active(), 1);
    testing::internal::CaptureStderr();
    host_key_down(SDLK_F1, KMOD_LCTRL, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // F9 names the back end that draws.
    for (const bool gl : {false, true}) {
        g_gl_active = gl;
        testing::internal::CaptureStderr();
        host_key_down(SDLK_F9, 0, false);
        const std::string f9 = testing::internal::GetCapturedStderr();
        EXPECT_NE(f9.find(gl ? "\nRenderer: OpenGL\n" : "\nRenderer: Software fallback\n"), std::string::npos) << f9;
    }
    g_gl_active = false;
    g_hidden_window = false;
}

// A window without zenity and without a display SDL can draw a box on: F1, F2 and F8 still answer, on stderr,
// with the menu's text, its choices and what the box needs.
TEST_F(HostEvents, FunctionKeyMenusWithoutABoxSayWhatIsMissing) {
    ScopedEnv display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), path("PATH", "/nonexistent");
    g_hidden_window = false;
    g_headless = false;
    const struct Case {
        int32_t key;
        const char* text;
        const char* title;
    } cases[] = {{SDLK_F1, "Game settings: F1: Interface / settings\n", "\"Game settings\""},
                 {SDLK_F2, "\n  [Resolution preset, Screen mode, Image fit, Refresh rate, Picture quality, Back]\n",
                  "\"Display settings\""},
                 {SDLK_F8, "Controllers: Select player\n  [Player 1, Player 2, Back]\n", "\"Controllers\""}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        host_key_down(c.key, 0, false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("kelvardin: the menu ") + c.title + " could not be shown (SDL: "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("message boxes: install zenity to see them\n"), std::string::npos) << err;
        EXPECT_EQ(savestate_input_guard_active(), 1);
    }
}

using HostEventsDeathTest = HostEvents;

TEST_F(HostEventsDeathTest, WindowCloseAndCtrlCEndTheRunWithCodeZeroAndNoStrayText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SDL_Init(SDL_INIT_EVENTS);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            drain_host_events();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^$");
    // Each death test's child runs this body again in a fresh process and leaves through exit(), so nothing it
    // makes is cleaned up by it: its files (the crash handlers' exit report, the key map) go to the test
    // program's own temporary working folder, which the parent removes.
    const std::filesystem::path t = std::filesystem::current_path() / "host-events";
    std::filesystem::create_directories(t);
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            std::raise(SIGINT);
            drain_host_events();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(
        {
            host_key_down(SDLK_c, KMOD_LCTRL, true);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^$");
    // A first press bound to the save-state menu opens it before Ctrl+C is looked at; its auto-repeat ends
    // the run.
    write_text(t / "config.ini", "[KeyMap]\nSaveStateMenu = Ctrl+C\n");
    EXPECT_EXIT(
        {
            host_keymap_load((t / "config.ini").c_str());
            host_key_down(SDLK_c, KMOD_LCTRL, false);
            if (!savestate_menu_open) std::exit(4);
            host_key_down(SDLK_c, KMOD_LCTRL, true);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
