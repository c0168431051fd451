// Host events between guest frames: window close, Ctrl+C, the function-key menus, the hotkeys of the host
// key map, the input guard after menus, and the save-state menu's pause loop.
#pragma once

#include <cstdint>
#include <string>

// Host key-map actions.
enum class HostAction {
    Fullscreen = 0,
    Turbo,
    VolumeUp,
    VolumeDown,
    DisplayPerf,
    Rewind,
    SaveStateMenu,
    Scanlines,
    TurboToggle,
    CaptureMark
};
// Whether a key press (SDL key code, modifier state and scancode, 0 when unknown) triggers the action under
// the host key map (config.ini's KeyMap section, else the built-in bindings).
bool host_key_matches(HostAction action, int32_t key, uint16_t mods, int32_t scancode = 0);

// Empties the SDL event queue; does not return when the window is closed, Ctrl+C was pressed or SIGINT/SIGTERM
// asked the runtime to leave (the crash handlers turn those signals into that request).
bool drain_host_events();
// Handles one key press (the part of drain_host_events that tests drive directly).
void host_key_down(int32_t key, uint16_t mods, bool repeat, int32_t scancode = 0);
// The normal end of a run from inside the guest's call chain: shutdown, then exit code 0.
[[noreturn]] void end_run();

// Input guard after menus: blocks guest pad input for at least 90 ms and while Return, Enter, Space or L is
// held, at most 700 ms.
void arm_input_guard();
int savestate_input_guard_active();

// Save-state menu state.
extern bool savestate_menu_open;
extern int savestate_menu_slot;
extern int32_t savestate_menu_open_key;
// Set at every opening: the pad shortcut must be released once before it can close the menu.
extern bool savestate_menu_ignore_toggle_release;
// The menu's key handling (the pause loop feeds it every key press).
void savestate_menu_key(int32_t key, uint16_t mods, bool repeat, int32_t scancode = 0);
int savestate_menu_submit(int save);
// Runs the menu until it closes (called at a VBlank while the menu is open).
void savestate_menu_host_pause_loop();
// One poll of the menu's pad navigation: player 1's gamepad (direction -1/0/+1, load, save, cancel) and the
// menu's pad shortcut (toggle). Rising edges act once; a held direction steps at once, then every 160 ms.
struct MenuPadInput {
    int direction = 0;
    bool load = false, save = false, cancel = false, toggle = false;
};
void savestate_menu_nav_step(const MenuPadInput& input, uint32_t now_ms);

// The rewind view's pause loop (while the rewind interface reports its view open), its navigation poll and
// the repaint both pause loops use.
void rewind_host_pause_loop();
void rewind_poll_nav(uint32_t now_ms);
void rewind_pause_present();

int manual_fast_forward_multiplier();
void fast_forward_toggle_flip();
void fps_telemetry_toggle();
extern int g_manual_turbo_latched;

// The last on-screen notice (text and milliseconds).
const std::string& host_last_notice_for_test();

// Test hooks: the millisecond tick the guard reads, and a fresh read of the cached environment switches.
void host_events_set_ticks_for_test(uint32_t (*ticks)());
void host_events_reset_for_test();
void host_events_reset_notice_for_test();
