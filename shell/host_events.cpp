/*
 * Turns window, keyboard and gamepad events into host actions and holds the guest still while the
 * savestate menu or the rewind view is open. drain_host_events empties the SDL queue, sends key
 * presses to host_key_down, and then enters the pause loop of whatever was opened. Each loop polls
 * events itself until its view closes, then arms an input guard that stays active while the
 * confirming key is still held. Closing the window, a signal and Ctrl+C all end in end_run, which
 * does not return. The open flag, the selected slot and the remembered button states are shared by
 * the key and gamepad paths.
 */
#include "shell/host_events.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "platform/env.h"
#include "platform/window_watch.h"
#include "present/present.h"
#include "savestate/netplay.h"
#include "savestate/savestate_slots.h"
#include "shell/exit_trace.h"
#include "shell/frontend.h"
#include "shell/gl_start.h"
#include "shell/launcher_settings.h"
#include "shell/menus.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "sio/host_input.h"
#include "timing/timing.h"

// The key that opened the menu. It is ignored inside the menu until its release sets this back to
// 0; otherwise the opening press could also close it.
int32_t savestate_menu_open_key = 0;
bool savestate_menu_ignore_toggle_release = false;
int g_manual_turbo_latched = 0;

namespace {

// Each mask joins the left and right bit of an SDL modifier, so a test with & accepts either side:
// 0x0040 is left Ctrl and 0x0080 right Ctrl.
constexpr uint16_t kCtrl = 0x00C0, kShift = 0x0003, kAlt = 0x0300, kGui = 0x0C00;

// Both deadlines are in milliseconds of ticks(), and both are 0 while the guard is not armed.
uint32_t s_guard_min_until = 0;
uint32_t s_guard_max_until = 0;
// A replacement clock for tests; null means SDL's own.
uint32_t (*s_ticks)() = nullptr;
// -2 means the environment has not been read yet, -1 means unlimited, and 2 to 16 is the
// multiplier.
int s_fast_forward = -2;
std::string s_last_notice;

uint32_t ticks() { return s_ticks ? s_ticks() : SDL_GetTicks(); }

// The text is kept as well as shown, so a test can read back the last message.
void notice(const std::string& text, int ms) {
    s_last_notice = text;
    host_osd_push(text.c_str(), ms);
}

// Looks at the current state rather than at events, so it also sees a key that went down before
// the guard was armed. Pad words are active-low, and 0xFFFF therefore means that no bound button
// is pressed.
bool any_held_input() {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    if (keys && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                 keys[SDL_SCANCODE_L] || psx_keybinds_pad_word(keys, 1) != 0xFFFF))
        return true;
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return false;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        // A pad already open is asked as it is; one not open yet is opened once and stays open.
        SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!pad) pad = SDL_GameControllerOpen(i);
        if (!pad) continue;
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b))) return true;
    }
    return false;
}

// The save-state menu's gamepad navigation, kept across frames and openings.
struct MenuNavMemory {
    // The state seen in the previous step; a button acts only when it goes from up to down, so
    // holding it does not repeat the action.
    bool prev_toggle = false, prev_load = false, prev_save = false, prev_cancel = false;
    // -1 or 1 while a direction is held, 0 after release, which lets the next push step at once.
    int held_dir = 0;
    uint32_t last_step_ms = 0;
};
MenuNavMemory s_nav;

// Player 1's gamepad and the menu's pad shortcut, as the menu reads them.
MenuPadInput sample_menu_pad() {
    // Up counts as left and down as right, since the slots form one line. The right-hand test
    // comes second and wins if both directions are held. The stick counts from about half of its
    // travel.
    MenuPadInput in;
    if (SDL_GameController* pad = host_input_state().players[0].gamepad) {
        auto held = [pad](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(pad, b) != 0; };
        const int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        if (held(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || held(SDL_CONTROLLER_BUTTON_DPAD_UP) || x < -16000)
            in.direction = -1;
        if (held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || held(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || x > 16000)
            in.direction = 1;
        in.load = held(SDL_CONTROLLER_BUTTON_A);
        in.save = held(SDL_CONTROLLER_BUTTON_X);
        in.cancel = held(SDL_CONTROLLER_BUTTON_B);
    }
    // This is asked outside the block above, so the shortcut is still sampled when player 1 has no
    // open gamepad.
    in.toggle = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    return in;
}

// The slot is left as it is, so the next opening starts on the same one.
void close_savestate_menu(bool with_notice) {
    savestate_menu_open = false;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    if (with_notice) notice("Save states closed", 800);
}

void select_slot(int slot) {
    // C++ keeps the sign of a remainder, hence the added 12: -1 becomes 11 and 12 becomes 0, so
    // stepping past either end wraps round.
    savestate_menu_slot = ((slot % 12) + 12) % 12;
    psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

void toggle_fullscreen() {
    if (!sdl_window) return;
    const bool full = (SDL_GetWindowFlags(sdl_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
    // Leaving fullscreen asks for 0; entering asks for the configured mode, or for 1 when windowed
    // is configured. The variable full holds the state before the change, which is why the notice
    // names the opposite.
    const int target = full ? 0 : (g_fullscreen ? g_fullscreen : 1);
    if (window_fullscreen_set(target) != 0)
        notice("Fullscreen change failed", 1500);
    else
        notice(full ? "Windowed" : "Fullscreen", 1500);
}

// Closing the window ends the run through the normal shutdown.
[[noreturn]] void close_window() {
    // The origin has to be recorded first, since end_run does not return.
    psx_crash_trace_set_exit_origin("sdl_window_close");
    end_run();
}

// SIGINT or SIGTERM (Ctrl+C in the terminal) asked the runtime to leave: the same normal shutdown. So does a
// window another program destroyed.
void leave_if_asked() {
    // Called at the start of a drain and on every pass of the pause loops, so a signal or a lost
    // window also ends the run while a menu is open.
    if (psx_crash_trace_soft_exit_requested()) end_run();
    if (platform_window_lost()) {
        std::printf("kelvardin: the window was destroyed by another program; shutting down\n");
        psx_crash_trace_set_exit_origin("window_destroyed");
        end_run();
    }
}

// What both pause loops share: the guest stands still (no freeze), the mouse-as-pad rests, the window may be
// closed, gamepads may come and go, and the input guard follows the close.
void pause_loop_enter() {
    // Has to be paired with pause_loop_leave, which lifts the heartbeat pause set here; the only
    // other way out of the loops ends the process.
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
}

void pause_loop_event(const SDL_Event& e) {
    psx_local_mouse_event(e);
    if (e.type == SDL_QUIT) close_window();
    if (e.type == SDL_CONTROLLERDEVICEADDED) refresh_player_devices();
    // Any removed gamepad leads to a fresh search here, without the check in drain_host_events
    // that it belonged to a player.
    if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
        close_controller();
        refresh_player_devices();
    }
}

// Repaints the window so that the open view stays live, reports to the starvation watchdog, and
// sleeps 8 ms, which keeps the loop below about 125 passes a second.
void pause_loop_idle() {
    rewind_pause_present();
    starvation_watchdog_heartbeat();
    SDL_Delay(8);
}

void pause_loop_leave() {
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    // Armed last, so the guard's time counts from the moment the menu closes.
    arm_input_guard();
}

void function_key_menu(int32_t key) {
    // A message box blocks the main thread: that is no freeze.
    freeze_heartbeat_set_paused(1);
    if (key == SDLK_F1) {
        const int choice = zorvane_dialog(
            "Game settings",
            "F1: Interface / settings\nF2: Display\nF8: Controllers and button mapping\nF9: Diagnostics\nF5: Cheat "
            "status\nChanges are saved separately for this game.",
            {"Display", "Controllers", "Diagnostics", "Close"});
        // The answers are positions in the button list above, so the two must change together. The
        // last button, and any other result, does nothing.
        if (choice == 0)
            zorvane_display_menu();
        else if (choice == 1)
            zorvane_controller_menu();
        else if (choice == 2)
            zorvane_notice("Settings file:\n" + zorvane_port.path.string());
    } else if (key == SDLK_F2) {
        zorvane_display_menu();
    } else if (key == SDLK_F8) {
        zorvane_controller_menu();
    } else if (key == SDLK_F5) {
        zorvane_notice("Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
    } else if (key == SDLK_F9) {
        // Without a window the size is reported as 0 x 0.
        int w = 0, h = 0;
        if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
        zorvane_notice("Native port diagnostics\nWindow: " + std::to_string(w) + " x " + std::to_string(h) +
                       "\nRenderer: " + (g_gl_active ? "OpenGL" : "Software fallback") +
                       "\nInternal scale: " + std::to_string(g_video_scale) +
                       "x\nSettings: " + zorvane_port.path.string() + "\nSDL: " + SDL_GetError());
    }
    // The same steps as pause_loop_leave: the key that dismissed the dialog may still be down when
    // the guest goes on.
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    arm_input_guard();
}

}  // namespace

// The action travels as its plain integer value, so HostAction and the key map have to number the
// actions alike.
bool host_key_matches(HostAction action, int32_t key, uint16_t mods, int32_t scancode) {
    return host_keymap_match_event(int(action), uint32_t(key), scancode, mods);
}

// std::exit still runs the handlers registered with atexit, which is how the game options are
// saved and the memory cards flushed at the end of a normal run.
void end_run() {
    shutdown_runtime();
    frontend_release();
    std::fflush(stdout);
    std::exit(0);
}

// The order of the tests is the priority. A function key, rewind, the savestate menu and the
// toggles each end the call, so a key bound to two of them does only the first. Volume and
// fullscreen do not return early and come last.
void host_key_down(int32_t k, uint16_t m, bool repeat, int32_t scancode) {
    const bool menu_key = k == SDLK_F1 || k == SDLK_F2 || k == SDLK_F5 || k == SDLK_F8 || k == SDLK_F9;
    // Shift is not in the mask, so Shift+F1 still opens the menu, while Ctrl, Alt or GUI with a
    // function key goes on to the key map.
    if ((m & (kCtrl | kAlt | kGui)) == 0 && !repeat && menu_key) {
        function_key_menu(k);
        return;
    }
    if (!repeat) {
        if (host_key_matches(HostAction::Rewind, k, m, scancode)) {
            psx_local_mouse_reset();
            psx_rewind_toggle();
            return;
        }
        if (host_key_matches(HostAction::SaveStateMenu, k, m, scancode)) {
            psx_local_mouse_reset();
            // The savestate menu does not open over the rewind view; the key is used up without
            // effect.
            if (psx_rewind_is_open()) return;
            if (savestate_menu_open) {
                close_savestate_menu(true);
            } else {
                savestate_menu_open = true;
                // Neither the key nor a pad shortcut still held from the opening may close it again.
                savestate_menu_ignore_toggle_release = true;
                savestate_menu_open_key = k;
                // This only marks the menu as open. The guest is held once drain_host_events has
                // emptied its queue and sees the flag.
                psx_savestate_menu_set_state(1, savestate_menu_slot);
            }
            return;
        }
    }
    // Ctrl+C (also on auto-repeat) ends the run as closing the window does.
    if (k == SDLK_c && (m & kCtrl)) end_run();
    if (!repeat) {
        if (host_key_matches(HostAction::TurboToggle, k, m, scancode)) return fast_forward_toggle_flip();
        if (host_key_matches(HostAction::CaptureMark, k, m, scancode))
            return notice("Capture mark needs a debug-tools build", 2000);
        if (host_key_matches(HostAction::DisplayPerf, k, m, scancode)) return fps_telemetry_toggle();
        if (host_key_matches(HostAction::Scanlines, k, m, scancode)) {
            g_video_scanlines = !g_video_scanlines;
            return notice(std::string("Scanlines ") + (g_video_scanlines ? "on" : "off"), 1200);
        }
    }
    // Volume is not tied to the first press, so holding the key changes it by 5 with every
    // auto-repeat.
    if (host_key_matches(HostAction::VolumeUp, k, m, scancode)) host_volume_adjust(+5);
    if (host_key_matches(HostAction::VolumeDown, k, m, scancode)) host_volume_adjust(-5);
    if (!repeat && host_key_matches(HostAction::Fullscreen, k, m, scancode)) toggle_fullscreen();
}

// Both returns give true; a request to quit leaves through end_run instead.
bool drain_host_events() {
    leave_if_asked();
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // The mouse-as-pad code sees each event first, and one it takes goes no further.
        if (psx_local_mouse_event(e)) continue;
        switch (e.type) {
        // No break is needed, because close_window does not return.
        case SDL_QUIT: close_window();
        case SDL_CONTROLLERDEVICEADDED: refresh_player_devices(); break;
        case SDL_CONTROLLERDEVICEREMOVED:
            // Only a pad that belongs to a player matters; both are then released and looked for again.
            if (e.cdevice.which == host_input_state().players[0].instance ||
                e.cdevice.which == host_input_state().players[1].instance) {
                close_controller();
                refresh_player_devices();
            }
            break;
        case SDL_KEYDOWN:
            host_key_down(e.key.keysym.sym, e.key.keysym.mod, e.key.repeat != 0, e.key.keysym.scancode);
            break;
        default: break;
        }
    }
    // The loops start only after the queue is empty, so events behind the opening key were still
    // handled as ordinary ones. Rewind is tested after the savestate loop has ended.
    if (savestate_menu_open) savestate_menu_host_pause_loop();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
    return true;
}

// Armed at 1000 ms, the guard is certain to be active until 1090 and ends at 1700 at the latest.
void arm_input_guard() {
    const uint32_t t = ticks();
    s_guard_min_until = t + 90;
    s_guard_max_until = t + 700;
}

// The guard has three phases. Armed at 1000 ms, it answers 1 at 1050 whatever is held; at 1200 it
// answers 1 only while something is held; from 1700 on it answers 0 even for a stuck key. The
// first look that finds everything released disarms it, so a new press after that is not held
// back.
int savestate_input_guard_active() {
    if (s_guard_max_until == 0) return 0;
    const uint32_t t = ticks();
    // The signed difference keeps the comparison right when the 32-bit millisecond counter wraps
    // between arming and asking.
    if (int32_t(t - s_guard_max_until) >= 0) {
        s_guard_min_until = s_guard_max_until = 0;
        return 0;
    }
    if (int32_t(t - s_guard_min_until) < 0) return 1;
    if (any_held_input()) return 1;
    s_guard_min_until = s_guard_max_until = 0;
    return 0;
}

void savestate_menu_key(int32_t k, uint16_t m, bool repeat, int32_t scancode) {
    if (repeat || (savestate_menu_open_key != 0 && k == savestate_menu_open_key)) return;
    // Slots count from 0 everywhere (the menu, its notices, the slot files, PSX_LOAD_SLOT): a digit picks its own.
    if (k >= SDLK_0 && k <= SDLK_9) return select_slot(int(k - SDLK_0));
    // Minus and equals follow 0 on a US keyboard, so the number row runs on to slots 10 and 11.
    if (k == SDLK_MINUS) return select_slot(10);
    if (k == SDLK_EQUALS) return select_slot(11);
    if (host_key_matches(HostAction::SaveStateMenu, k, m, scancode) || k == SDLK_ESCAPE || k == SDLK_BACKSPACE)
        return close_savestate_menu(true);
    if (k == SDLK_LEFT || k == SDLK_UP) return select_slot(savestate_menu_slot - 1);
    if (k == SDLK_RIGHT || k == SDLK_DOWN) return select_slot(savestate_menu_slot + 1);
    if (k == SDLK_RETURN || k == SDLK_SPACE) {
        // Return or Space loads; with Shift it saves.
        savestate_menu_submit((m & kShift) ? 1 : 0);
        return;
    }
    if (k == SDLK_l)
        savestate_menu_submit(0);
    else if (k == SDLK_s)
        savestate_menu_submit(1);
}

// Returns nonzero when the request was taken, and only then closes the menu. A blocked game mode
// or an empty slot shows a notice and leaves the menu open for another choice.
int savestate_menu_submit(int save) {
    const int slot = savestate_menu_slot;
    if (savestate_title_blocked()) {
        notice("Save states are unavailable in this game mode", 1800);
        return 0;
    }
    int result = 0;
    if (save) {
        result = savestate_request_save(slot);
    } else {
        if (!savestate_slot_exists(slot)) {
            notice("Slot " + std::to_string(slot) + " is empty", 1200);
            return 0;
        }
        psx_local_mouse_reset();
        // Armed before the load is requested, so the key that chose the slot is already covered
        // whether or not the menu's pause loop is running.
        arm_input_guard();
        result = savestate_request_load(slot);
    }
    if (result && savestate_menu_open) close_savestate_menu(false);
    return result;
}

void savestate_menu_host_pause_loop() {
    pause_loop_enter();
    while (savestate_menu_open) {
        leave_if_asked();
        SDL_Event e;
        while (SDL_WasInit(SDL_INIT_EVENTS) && SDL_PollEvent(&e)) {
            pause_loop_event(e);
            // With the opening key released, a new press of it may close the menu.
            if (e.type == SDL_KEYUP && e.key.keysym.sym == savestate_menu_open_key) savestate_menu_open_key = 0;
            if (e.type == SDL_KEYDOWN) {
                if (e.key.keysym.sym == SDLK_c && (e.key.keysym.mod & kCtrl)) end_run();
                savestate_menu_key(e.key.keysym.sym, e.key.keysym.mod, e.key.repeat != 0, e.key.keysym.scancode);
            }
        }
        // A key may just have closed the menu. Leaving here keeps a gamepad button held at that
        // moment from acting on a closed menu.
        if (!savestate_menu_open) break;
        savestate_menu_nav_step(sample_menu_pad(), ticks());
        if (!savestate_menu_open) break;
        pause_loop_idle();
    }
    pause_loop_leave();
}

void savestate_menu_nav_step(const MenuPadInput& in, uint32_t now) {
    // The shortcut that may have opened the menu is ignored until it has been released once.
    bool cancel = in.cancel;
    if (savestate_menu_ignore_toggle_release) {
        if (!in.toggle) savestate_menu_ignore_toggle_release = false;
    } else if (in.toggle && !s_nav.prev_toggle) {
        cancel = true;
    }
    s_nav.prev_toggle = in.toggle;
    // Only a change from up to down counts. The previous states are stored before anything is
    // submitted, so they are up to date even if the menu closes in this step.
    const bool load = in.load && !s_nav.prev_load, save = in.save && !s_nav.prev_save,
               cancel_edge = cancel && !s_nav.prev_cancel;
    s_nav.prev_load = in.load;
    s_nav.prev_save = in.save;
    s_nav.prev_cancel = cancel;
    if (load) savestate_menu_submit(0);
    if (save) savestate_menu_submit(1);
    if (cancel_edge && savestate_menu_open) close_savestate_menu(true);
    // A load, save or cancel above may have closed the menu, and the selection must not move after
    // that.
    if (!savestate_menu_open) return;
    if (in.direction == 0) {
        // A new direction steps at once, and a held one repeats no sooner than 160 ms after the
        // last step: pushed at 1000, it moves at 1000, 1160 and 1320 at the earliest. The unsigned
        // subtraction stays correct when the clock wraps.
        s_nav.held_dir = 0;
    } else if (in.direction != s_nav.held_dir || now - s_nav.last_step_ms >= 160) {
        savestate_menu_slot = (((savestate_menu_slot + in.direction) % 12) + 12) % 12;
        psx_savestate_menu_set_state(1, savestate_menu_slot);
        s_nav.held_dir = in.direction;
        s_nav.last_step_ms = now;
    }
}

// Merges the keyboard, player 1's mapped pad word and the raw gamepad into four held states, so
// any of them can steer the rewind view. It samples states instead of events and therefore also
// works in the headless loop, which polls no events.
void rewind_poll_nav(uint32_t now_ms) {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    auto key = [keys](SDL_Scancode sc) { return keys && keys[sc]; };
    bool confirm = key(SDL_SCANCODE_RETURN) || key(SDL_SCANCODE_SPACE);
    bool cancel = key(SDL_SCANCODE_ESCAPE) || key(SDL_SCANCODE_BACKSPACE);
    bool left = key(SDL_SCANCODE_LEFT), right = key(SDL_SCANCODE_RIGHT);
    const PlayerInput& p1 = host_input_state().players[0];
    // All bits set means nothing pressed, so a player without a usable device adds no input.
    uint16_t word = 0xFFFF;
    if (p1.kind == PLAYER_GAMEPAD && p1.gamepad)
        word = controller_pad_buttons(controller_map_for(p1), p1.gamepad, true, p1.deadzone,
                                      host_input_state().p1_claimed_buttons);
    else if (p1.kind == PLAYER_KEYBOARD && keys)
        word = psx_keybinds_pad_word(keys, 1);
    // Active-low pad bits: Left 7, Right 5, Cross 14; Select 0, R3 2 and Circle 13 cancel.
    left = left || !(word & 0x0080);
    right = right || !(word & 0x0020);
    confirm = confirm || !(word & 0x4000);
    // Any of the three bits being clear cancels: Circle alone leaves 0x0005 of 0x2005, which
    // differs.
    cancel = cancel || (word & 0x2005) != 0x2005;
    // The gamepad is also read directly, so its usual buttons steer the view even if the player's
    // mapping has moved them.
    if (SDL_GameController* pad = p1.gamepad) {
        auto held = [pad](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(pad, b) != 0; };
        const int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        left = left || held(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || x < -16000;
        right = right || held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || x > 16000;
        confirm = confirm || held(SDL_CONTROLLER_BUTTON_A);
        cancel = cancel || held(SDL_CONTROLLER_BUTTON_B) || held(SDL_CONTROLLER_BUTTON_BACK) ||
                 held(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    }
    psx_rewind_nav_held(left, right, confirm, cancel, now_ms);
}

void rewind_pause_present() {
    // The tick comes before the repaint, so the repaint follows the view's latest step.
    psx_rewind_present_tick(ticks());
    frontend_repaint();
}

void rewind_host_pause_loop() {
    pause_loop_enter();
    while (psx_rewind_is_open()) {
        leave_if_asked();
        // A headless run has no picture or event queue to serve. The loop only polls the
        // navigation and keeps the watchdog quiet, with a shorter sleep.
        if (g_headless) {
            rewind_poll_nav(ticks());
            starvation_watchdog_heartbeat();
            SDL_Delay(1);
            continue;
        }
        SDL_Event e;
        while (SDL_WasInit(SDL_INIT_EVENTS) && SDL_PollEvent(&e)) {
            pause_loop_event(e);
            // Auto-repeat is ignored, or holding the key that opened the view would close it
            // again.
            if (e.type == SDL_KEYDOWN && !e.key.repeat &&
                host_key_matches(HostAction::Rewind, e.key.keysym.sym, e.key.keysym.mod, e.key.keysym.scancode))
                psx_rewind_toggle();
        }
        rewind_poll_nav(ticks());
        pause_loop_idle();
    }
    pause_loop_leave();
}

// The variable is read once and the result is kept. "8" gives 8; "max", "MAX" or "0" gives -1;
// "1", "20" or text without a number gives 4.
int manual_fast_forward_multiplier() {
    if (s_fast_forward != -2) return s_fast_forward;
    const char* v = platform_env_string("PSX_FAST_FORWARD_SPEED");
    if (!v || !*v) {
        s_fast_forward = 4;
    } else if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) {
        s_fast_forward = -1;
    } else {
        const int n = std::atoi(v);
        s_fast_forward = n >= 2 && n <= 16 ? n : 4;
    }
    return s_fast_forward;
}

void fast_forward_toggle_flip() {
    // The latch flips before the speed is looked up, so the notice tells the new state.
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) return notice("Fast forward: off", 900);
    const int speed = manual_fast_forward_multiplier();
    notice(speed == -1 ? std::string("Fast forward: max (locked)")
                       : "Fast forward: " + std::to_string(speed) + "x (locked)",
           900);
}

void fps_telemetry_toggle() {
    // The readout keeps the one switch: the hotkey flips what the readout reads.
    const int on = !present_fps_readout_enabled();
    present_fps_readout_set_enabled(on);
    notice(on ? "FPS readout on" : "FPS readout off", 1500);
}

const std::string& host_last_notice_for_test() { return s_last_notice; }

void host_events_set_ticks_for_test(uint32_t (*t)()) { s_ticks = t; }
void host_events_reset_notice_for_test() { s_last_notice.clear(); }

// Puts the state back to its starting values between tests. The replacement clock is not touched;
// host_events_set_ticks_for_test with null restores it.
void host_events_reset_for_test() {
    s_fast_forward = -2;
    s_guard_min_until = s_guard_max_until = 0;
    savestate_menu_open = false;
    savestate_menu_slot = 0;
    savestate_menu_open_key = 0;
    savestate_menu_ignore_toggle_release = false;
    s_nav = MenuNavMemory{};
    g_manual_turbo_latched = 0;
    s_last_notice.clear();
}
