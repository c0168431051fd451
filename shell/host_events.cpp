#include "shell/host_events.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fatal.h"
#include "core/freeze_watchdog.h"
#include "present/present.h"
#include "savestate/savestate_slots.h"
#include "shell/exit_trace.h"
#include "shell/frontend.h"
#include "shell/launcher_settings.h"
#include "shell/menus.h"
#include "shell/video_settings.h"
#include "sio/host_input.h"

bool savestate_menu_open = false;
int savestate_menu_slot = 0;
int32_t savestate_menu_open_key = 0;
int g_manual_turbo_latched = 0;

namespace {

constexpr uint16_t kCtrl = 0x00C0, kShift = 0x0003, kAlt = 0x0300, kGui = 0x0C00;

uint32_t s_guard_min_until = 0;
uint32_t s_guard_max_until = 0;
uint32_t (*s_ticks)() = nullptr;
int s_fast_forward = -2;
int s_fps_telemetry = -1;
std::string s_last_notice;

uint32_t ticks() { return s_ticks ? s_ticks() : SDL_GetTicks(); }

void notice(const std::string& text, int ms) {
    (void)ms;  // the on-screen display shows notices for ms; here the text is kept for whoever shows it
    s_last_notice = text;
}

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

void close_savestate_menu(bool with_notice) {
    savestate_menu_open = false;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    if (with_notice) notice("Save states closed", 800);
}

void select_slot(int slot) {
    savestate_menu_slot = ((slot % 12) + 12) % 12;
    psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

void toggle_fullscreen() {
    if (!sdl_window) return;
    const bool full = (SDL_GetWindowFlags(sdl_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
    const int target = full ? 0 : (g_fullscreen ? g_fullscreen : 1);
    if (window_fullscreen_set(target) != 0) notice("Fullscreen change failed", 1500);
    else notice(full ? "Windowed" : "Fullscreen", 1500);
}

// Closing the window ends the run through the normal shutdown.
[[noreturn]] void close_window() {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    end_run();
}

// SIGINT or SIGTERM (Ctrl+C in the terminal) asked the runtime to leave: the same normal shutdown.
void leave_if_asked() {
    if (psx_crash_trace_soft_exit_requested()) end_run();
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
        if (choice == 0) zorvane_display_menu();
        else if (choice == 1) zorvane_controller_menu();
        else if (choice == 2) zorvane_notice("Settings file:\n" + zorvane_port.path.string());
    } else if (key == SDLK_F2) {
        zorvane_display_menu();
    } else if (key == SDLK_F8) {
        zorvane_controller_menu();
    } else if (key == SDLK_F5) {
        zorvane_notice("Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
    } else if (key == SDLK_F9) {
        int w = 0, h = 0;
        if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
        zorvane_notice("Native port diagnostics\nWindow: " + std::to_string(w) + " x " + std::to_string(h) +
                       "\nRenderer: Software fallback\nInternal scale: " + std::to_string(g_video_scale) +
                       "x\nSettings: " + zorvane_port.path.string() + "\nSDL: " + SDL_GetError());
    }
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    arm_input_guard();
}

}  // namespace

bool host_key_matches(HostAction action, int32_t key, uint16_t mods, int32_t scancode) {
    return host_keymap_match_event(int(action), uint32_t(key), scancode, mods);
}

void end_run() {
    shutdown_runtime();
    frontend_release();
    std::fflush(stdout);
    std::exit(0);
}

void host_key_down(int32_t k, uint16_t m, bool repeat, int32_t scancode) {
    const bool menu_key = k == SDLK_F1 || k == SDLK_F2 || k == SDLK_F5 || k == SDLK_F8 || k == SDLK_F9;
    if ((m & (kCtrl | kAlt | kGui)) == 0 && !repeat && menu_key) {
        function_key_menu(k);
        return;
    }
    // Ctrl+C (also on auto-repeat) ends the run as closing the window does.
    if (k == SDLK_c && (m & kCtrl)) end_run();
    if (!repeat) {
        if (host_key_matches(HostAction::SaveStateMenu, k, m, scancode)) {
            psx_local_mouse_reset();
            if (savestate_menu_open) {
                close_savestate_menu(true);
            } else {
                savestate_menu_open = true;
                savestate_menu_open_key = k;
                psx_savestate_menu_set_state(1, savestate_menu_slot);
            }
            return;
        }
        if (host_key_matches(HostAction::TurboToggle, k, m, scancode)) return fast_forward_toggle_flip();
        if (host_key_matches(HostAction::CaptureMark, k, m, scancode))
            return notice("Capture mark needs a debug-tools build", 2000);
        if (host_key_matches(HostAction::DisplayPerf, k, m, scancode)) return fps_telemetry_toggle();
        if (host_key_matches(HostAction::Scanlines, k, m, scancode)) {
            g_video_scanlines = !g_video_scanlines;
            return notice(std::string("Scanlines ") + (g_video_scanlines ? "on" : "off"), 1200);
        }
    }
    if (host_key_matches(HostAction::VolumeUp, k, m, scancode)) host_volume_set(host_volume_get() + 5);
    if (host_key_matches(HostAction::VolumeDown, k, m, scancode)) host_volume_set(host_volume_get() - 5);
    if (!repeat && host_key_matches(HostAction::Fullscreen, k, m, scancode)) toggle_fullscreen();
}

bool drain_host_events() {
    leave_if_asked();
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (psx_local_mouse_event(e)) continue;
        switch (e.type) {
        case SDL_QUIT: close_window();
        case SDL_CONTROLLERDEVICEADDED: refresh_player_devices(); break;
        case SDL_CONTROLLERDEVICEREMOVED:
            // Only a pad that belongs to a player matters; both are then released and looked for again.
            if (e.cdevice.which == g_players[0].instance || e.cdevice.which == g_players[1].instance) {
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
    if (savestate_menu_open) savestate_menu_host_pause_loop();
    return true;
}

void arm_input_guard() {
    const uint32_t t = ticks();
    s_guard_min_until = t + 90;
    s_guard_max_until = t + 700;
}

int savestate_input_guard_active() {
    if (s_guard_max_until == 0) return 0;
    const uint32_t t = ticks();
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
    if (k >= SDLK_1 && k <= SDLK_9) return select_slot(int(k - SDLK_1));
    if (k == SDLK_0) return select_slot(9);
    if (k == SDLK_MINUS) return select_slot(10);
    if (k == SDLK_EQUALS) return select_slot(11);
    if (host_key_matches(HostAction::SaveStateMenu, k, m, scancode) || k == SDLK_ESCAPE || k == SDLK_BACKSPACE)
        return close_savestate_menu(true);
    if (k == SDLK_LEFT || k == SDLK_UP) return select_slot(savestate_menu_slot - 1);
    if (k == SDLK_RIGHT || k == SDLK_DOWN) return select_slot(savestate_menu_slot + 1);
    if (k == SDLK_RETURN || k == SDLK_SPACE) {
        savestate_menu_submit((m & kShift) ? 1 : 0);
        return;
    }
    if (k == SDLK_l) savestate_menu_submit(0);
    else if (k == SDLK_s) savestate_menu_submit(1);
}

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
            notice("Slot " + std::to_string(slot + 1) + " is empty", 1200);
            return 0;
        }
        arm_input_guard();
        result = savestate_request_load(slot);
    }
    if (result && savestate_menu_open) close_savestate_menu(false);
    return result;
}

void savestate_menu_host_pause_loop() {
    freeze_heartbeat_set_paused(1);
    while (savestate_menu_open) {
        leave_if_asked();
        SDL_Event e;
        while (SDL_WasInit(SDL_INIT_EVENTS) && SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) close_window();
            if (e.type == SDL_KEYUP && e.key.keysym.sym == savestate_menu_open_key) savestate_menu_open_key = 0;
            if (e.type == SDL_KEYDOWN) {
                if (e.key.keysym.sym == SDLK_c && (e.key.keysym.mod & kCtrl)) end_run();
                savestate_menu_key(e.key.keysym.sym, e.key.keysym.mod, e.key.repeat != 0, e.key.keysym.scancode);
            }
        }
        if (!savestate_menu_open) break;
        frontend_repaint();
        SDL_Delay(8);
    }
    freeze_heartbeat_set_paused(0);
    arm_input_guard();
}

int manual_fast_forward_multiplier() {
    if (s_fast_forward != -2) return s_fast_forward;
    const char* v = std::getenv("PSX_FAST_FORWARD_SPEED");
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
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) return notice("Fast forward: off", 900);
    const int speed = manual_fast_forward_multiplier();
    notice(speed == -1 ? std::string("Fast forward: max (locked)")
                       : "Fast forward: " + std::to_string(speed) + "x (locked)",
           900);
}

void fps_telemetry_toggle() {
    if (s_fps_telemetry < 0) {
        const char* v = std::getenv("PSX_FPS_TELEMETRY");
        s_fps_telemetry = (v && *v && v[0] != '0') ? 1 : 0;
    }
    s_fps_telemetry = !s_fps_telemetry;
    notice(s_fps_telemetry ? "FPS readout on" : "FPS readout off", 1500);
}

const std::string& host_last_notice() { return s_last_notice; }

void host_events_set_ticks_for_test(uint32_t (*t)()) { s_ticks = t; }

void host_events_reset_for_test() {
    s_fast_forward = -2;
    s_fps_telemetry = -1;
    s_guard_min_until = s_guard_max_until = 0;
    savestate_menu_open = false;
    savestate_menu_slot = 0;
    savestate_menu_open_key = 0;
    g_manual_turbo_latched = 0;
    s_last_notice.clear();
}
