/*
 * Runs the display and controller menus as chains of message boxes. A page shows its buttons
 * through zorvane_dialog, turns the returned index into text values in zorvane_port.values and
 * then saves them. Settings that wait for the next launch end in zorvane_saved(true), which
 * confirms the save, while those that act at once end in save_or_complain, which speaks up on
 * failure alone. Player settings must also pass through zorvane_apply_players, because the
 * controller page shows the running input state and not the stored text. A closed box gives -1 and
 * Cancel an index past the choices, so a page checks the range before it indexes a table.
 */
#include "shell/menus.h"

#include "present/present.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "shell/frontend.h"
#include "shell/launcher_settings.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "sio/host_input.h"

namespace {

constexpr char kSaveFailed[] = "Could not save settings. Check that this game folder is writable.";

// Stays silent on success, for pages whose effect the player sees at once. A failed save does not
// undo the change: the new value stays in zorvane_port.values.
void save_or_complain() {
    if (!zorvane_port.save()) zorvane_notice(kSaveFailed);
}

void resolution_preset() {
    const int c =
        zorvane_dialog("Resolution preset", "Choose render resolution and presentation ratio. Applies next launch.",
                       {"1080p 16:9", "1440p 16:9", "1440p 21:9", "4K 16:9", "Cancel"});
    // The rows follow the button order, so index 2 ("1440p 21:9") gives 3440 by 1440 with aspect
    // "21:9". A new preset needs a button before "Cancel", a row here and a higher limit in the
    // range check.
    struct Preset {
        const char *resolution, *width, *height, *aspect;
    } presets[] = {{"1080p", "1920", "1080", "16:9"},
                   {"1440p", "2560", "1440", "16:9"},
                   {"1440p", "3440", "1440", "21:9"},
                   {"4k", "3840", "2160", "16:9"}};
    // Turns away -1 from a closed box and 4 from "Cancel", both of which would index outside the
    // four presets.
    if (c < 0 || c > 3) return;
    zorvane_port.values["resolution"] = presets[c].resolution;
    zorvane_port.values["width"] = presets[c].width;
    zorvane_port.values["height"] = presets[c].height;
    zorvane_port.values["aspect"] = presets[c].aspect;
    // Exported before the save, so a file that cannot be written still leaves the new values in
    // memory and in the environment.
    zorvane_port_environment();
    zorvane_saved(true);
}

void screen_mode() {
    const int c = zorvane_dialog("Screen mode", "Choose screen mode",
                                 {"Windowed", "Borderless fullscreen", "Exclusive fullscreen", "Cancel"});
    if (c < 0 || c > 2) return;
    // The window changes first and the setting follows. A mode that SDL refuses is therefore
    // neither recorded in g_fullscreen nor written to the file, and the next launch keeps the old
    // one.
    if (window_fullscreen_set(c) != 0) {
        zorvane_notice(SDL_GetError());
        return;
    }
    g_fullscreen = c;
    zorvane_port.values["fullscreen"] = std::to_string(c);
    save_or_complain();
}

void image_fit() {
    const int c =
        zorvane_dialog("Image fit",
                       "Fill Screen covers the full window and can stretch the picture.\nAspect fit preserves "
                       "the selected presentation ratio.\nThese choices apply immediately.",
                       {"Fill Screen", "Original proportions", "Fit 16:9", "Fit 21:9", "Cancel"});
    if (c < 0 || c > 3) return;
    // Replaces the whole string with a single character, "1" for Fill Screen and "0" for the three
    // fitted choices. Fill Screen leaves the stored aspect as it was, so the earlier ratio is
    // still there when filling is turned off in the file.
    zorvane_port.values["fill"].assign(1, c == 0 ? '1' : '0');
    if (c == 1) zorvane_port.values["aspect"] = "native";
    if (c == 2) zorvane_port.values["aspect"] = "16:9";
    if (c == 3) zorvane_port.values["aspect"] = "21:9";
    // The fill choice applies at once: the export replaces the value the presentation reads.
    zorvane_port_environment();
    save_or_complain();
}

void refresh_rate() {
    const int c =
        zorvane_dialog("Refresh rate",
                       "Custom rates require exclusive fullscreen. Unsupported modes fall back to desktop "
                       "refresh. Applies next launch.",
                       {"Desktop", "60 Hz", "120 Hz", "144 Hz", "165 Hz", "180 Hz", "200 Hz", "240 Hz", "Cancel"});
    // One rate per button, in the same order. "0" stands for the desktop rate, and "Cancel" at
    // index 8 has no entry.
    static const char* const kRates[] = {"0", "60", "120", "144", "165", "180", "200", "240"};
    if (c < 0 || c > 7) return;
    zorvane_port.values["refresh"] = kRates[c];
    // A custom rate needs exclusive fullscreen, so it also stores mode 2 for the next launch and
    // replaces whatever Screen mode had saved. "Desktop" leaves the stored mode alone.
    if (c != 0) zorvane_port.values["fullscreen"] = "2";
    zorvane_saved(true);
}

void picture_quality() {
    // One setting of the page: its title, its buttons, the settings key and the text stored for
    // each button. The buttons hold one entry more than the values, the trailing "Cancel".
    struct Item {
        const char* name;
        std::vector<std::string> buttons;
        const char* key;
        std::vector<const char*> values;
    };
    // The order must match the first dialog's buttons, because the index pressed there selects the
    // item here.
    const Item items[] = {
        {"Antialiasing", {"Off", "FXAA", "FXAA high quality", "Cancel"}, "aa", {"off", "fxaa", "fxaa_hq"}},
        {"Texture filtering", {"Nearest", "Bilinear", "xBR", "Cancel"}, "filter", {"0", "1", "3"}},
        {"VSync", {"Off", "On", "Adaptive", "Cancel"}, "vsync", {"0", "1", "-1"}},
        {"Color style", {"Neutral", "Crisp and vibrant", "Cancel"}, "style", {"neutral", "vibrant"}},
        {"Bloom", {"Off", "Subtle", "Medium", "Cancel"}, "bloom", {"0", "0.1", "0.25"}},
    };
    const int c = zorvane_dialog("Picture quality", "These settings apply next launch.",
                                 {"Antialiasing", "Texture filtering", "VSync", "Color style", "Bloom", "Back"});
    if (c < 0 || c > 4) return;
    const Item& item = items[c];
    const int v = zorvane_dialog(item.name, "Choose", item.buttons);
    // The value count differs per item, so the limit comes from the item itself. Bloom has three
    // values, so 2 stores "0.25" and 3 is "Cancel"; Color style has two, so there 2 is already
    // "Cancel".
    if (v < 0 || size_t(v) >= item.values.size()) return;
    zorvane_port.values[item.key] = item.values[size_t(v)];
    zorvane_saved(true);
}

// ---- controller menu ----

constexpr const char* kMapPages[4][6] = {{"up", "down", "left", "right", "cross", "circle"},
                                         {"square", "triangle", "l1", "r1", "l2", "r2"},
                                         {"l3", "r3", "start", "select", "ls_up", "ls_down"},
                                         {"ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"}};

// Builds the settings key from the zero-based player, so Player 1's pad mode is stored under
// "player0.mode".
std::string player_key(int p, const char* field) { return "player" + std::to_string(p) + "." + field; }

// Every change goes into the settings and the file at once.
void store(int p, const char* field, const std::string& value) {
    // The value is applied to the running input before the save, so it takes effect even when the
    // file cannot be written.
    zorvane_port.values[player_key(p, field)] = value;
    zorvane_apply_players();
    save_or_complain();
}

// Lists three fixed choices, then the connected game controllers, then "Cancel". A particular
// controller is remembered by its GUID and not by its SDL index, since indexes shift as devices
// come and go.
void choose_device(int p) {
    std::vector<std::string> buttons = {"Automatic controller", "Keyboard", "None"};
    // Maps the listed controllers back to SDL joystick indexes, which may have gaps because
    // joysticks that are not game controllers are skipped. If joystick 0 is skipped and joystick 1
    // is a controller, button 3 reads "1: ..." and indexes[0] is 1.
    std::vector<int> indexes;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        const char* name = SDL_GameControllerNameForIndex(i);
        buttons.push_back(std::to_string(indexes.size() + 1) + ": " + (name ? name : "Controller"));
        indexes.push_back(i);
    }
    buttons.push_back("Cancel");
    const int c =
        zorvane_dialog("Choose controller", "Connect your wired PS4 controller before opening this list.", buttons);
    if (c < 0 || size_t(c) >= buttons.size() - 1) return;
    std::string guid;
    if (c >= 3) {
        const int index = indexes[size_t(c) - 3];
        // A GUID is written as 32 hexadecimal digits, and the last byte holds the terminator.
        char text[33] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index < SDL_NumJoysticks() ? index : 0), text, sizeof text);
        guid = text;
    }
    // Keyboard is kind 1, None is 0, and both the automatic choice and a named controller are 2;
    // these two differ by their GUID, which is empty for the automatic one. The kind is set
    // directly because the store call that follows applies and saves both values together.
    zorvane_port.values[player_key(p, "kind")] = c == 1 ? "1" : (c == 2 ? "0" : "2");
    store(p, "guid", guid);
}

// Waits up to 15 seconds for the gamepad to be released and then pressed: a button gives its SDL name, a
// stick or trigger pushed beyond 18000 its axis name with "-" or "+". Empty when cancelled, timed out or
// disconnected.
std::string capture_source(SDL_GameController* pad, const std::string& entry) {
    const Uint32 start = SDL_GetTicks();
    const char* old_title = sdl_window ? SDL_GetWindowTitle(sdl_window) : nullptr;
    // Copied into a string because the pointer belongs to the window, whose title is about to be
    // replaced by the prompt.
    const std::string saved = old_title ? old_title : "";
    if (sdl_window)
        SDL_SetWindowTitle(sdl_window, ("Bind " + entry + " - press button / move stick (Esc cancels)").c_str());
    std::string found;
    bool released = false;
    // Unsigned subtraction keeps the elapsed time right even when the millisecond counter wraps
    // during the wait.
    while (SDL_GetTicks() - start <= 14999) {
        bool cancelled = false, quit = false;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) {
                // The host events see it next and end the run.
                SDL_PushEvent(&e);
                // Leaves the polling loop as well: the event just pushed back would otherwise be
                // polled again without end.
                quit = true;
                break;
            }
            if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) cancelled = true;
        }
        if (quit || cancelled || !SDL_GameControllerGetAttached(pad)) break;
        bool input = false;
        std::string text;
        // Buttons are looked at before axes, and the first one held wins. A held button without an
        // SDL name still counts as input, so the pad does not pass for released.
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && !input; ++b)
            if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b))) {
                input = true;
                const char* n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b));
                if (n) text = n;
            }
        if (text.empty()) {
            for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
                const Sint16 v = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(a));
                // 18000 is about 55% of the axis range, well beyond the drift of a resting stick.
                // The sign picks the suffix, so the left stick pushed left gives "leftx-".
                if (v > 18000 || v < -18000) {
                    input = true;
                    const char* n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(a));
                    if (n) text = std::string(n) + (v < 0 ? "-" : "+");
                    break;
                }
            }
        }
        // The pad must be seen idle once before an input counts. Without this, a button still held
        // from the previous dialog would be bound at once.
        if (!input)
            released = true;
        else if (released && !text.empty()) {
            found = text;
            break;
        }
        SDL_Delay(10);
    }
    if (sdl_window) SDL_SetWindowTitle(sdl_window, saved.c_str());
    return found;
}

void map_buttons(int p) {
    int page = 0;
    while (true) {
        std::vector<std::string> buttons(kMapPages[page], kMapPages[page] + 6);
        buttons.push_back("Next page");
        buttons.push_back("Back");
        const int c = zorvane_dialog("Map buttons", "Choose a PS1 button or stick direction.", buttons);
        // The six entries take indexes 0 to 5, which puts "Next page" at 6 and "Back" at 7. The
        // page number wraps from 3 to 0.
        if (c < 0 || c == 7) return;
        if (c == 6) {
            page = (page + 1) % 4;
            continue;
        }
        const std::string entry = kMapPages[page][c];
        SDL_GameController* pad = host_input_state().players[p].gamepad;
        if (!pad) {
            zorvane_notice("Select a connected controller first.");
            continue;
        }
        // Remembered so that a controller swapped during the capture is noticed: the binding is
        // kept only if the same instance still belongs to this player.
        const int32_t instance = host_input_state().players[p].instance;
        if (zorvane_dialog("Map controller button",
                           "Bind " + entry +
                               ".\nRelease the controller, then click Begin.\nPress the desired button "
                               "or move a stick. Escape cancels. Timeout: 15 seconds.",
                           {"Begin", "Cancel"}) != 0)
            continue;
        const std::string source = capture_source(pad, entry);
        if (!source.empty() && host_input_state().players[p].gamepad &&
            host_input_state().players[p].instance == instance) {
            // Bindings are filed under the player's stored GUID and not the player number, so two
            // players with the same GUID share them.
            zorvane_port.values["map." + zorvane_port.get(player_key(p, "guid"), "") + "." + entry] = source;
            zorvane_apply_players();
            save_or_complain();
        } else {
            zorvane_notice("No binding saved. The capture was cancelled, timed out, or the controller disconnected.");
        }
    }
}

}  // namespace

int zorvane_dialog(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
    return show_button_dialog(title.c_str(), message, buttons);
}

void zorvane_notice(const std::string& message) { show_dialog(DialogIcon::Information, "Quonvariel", message); }

void zorvane_saved(bool notify) {
    if (!zorvane_port.save())
        zorvane_notice(kSaveFailed);
    else if (notify)
        zorvane_notice("Saved. Resolution, refresh rate and filtering apply next time you launch this game.\nYour "
                       "current game will keep running.");
}

int window_fullscreen_set(int mode) {
    // SDL_SetError returns -1, so the caller sees a failure and can show this text through
    // SDL_GetError.
    if (!sdl_window) return SDL_SetError("No window is open");
    return psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, mode);
}

void zorvane_display_menu() {
    while (true) {
        // Read again on each pass, so the text shows a fill choice made in the page just closed.
        // It comes from the environment, which image_fit refreshes before it returns.
        const std::string fill = zorvane_env("PS1_ZORVANE_FILL_SCREEN");
        const std::string text = std::string("Fill Screen: ") + (!fill.empty() && fill[0] == '1' ? "On" : "Off") +
                                 "\nFill Screen stretches the active image to the entire window.\nAspect fit can leave "
                                 "bars. Resolution does not change the game camera.";
        const int c = zorvane_dialog("Display settings", text,
                                     {"Resolution preset", "Screen mode", "Image fit", "Refresh rate",
                                      "Picture quality", "Back"});
        switch (c) {
        case 0: resolution_preset(); break;
        case 1: screen_mode(); break;
        case 2: image_fit(); break;
        case 3: refresh_rate(); break;
        case 4: picture_quality(); break;
        // Reached by "Back" and by -1 from a closed box; the other pages return here and the menu
        // opens again.
        default: return;
        }
    }
}

void zorvane_controller_menu() {
    const int p = zorvane_dialog("Controllers", "Select player", {"Player 1", "Player 2", "Back"});
    if (p != 0 && p != 1) return;
    while (true) {
        // The page shows the running input set-up, which every stored change has just been applied to.
        const PlayerInput& player = host_input_state().players[p];
        const char* name = player.gamepad ? SDL_GameControllerName(player.gamepad) : nullptr;
        const std::string device =
            (name && *name) ? name : (player.kind == PLAYER_KEYBOARD ? "Keyboard" : "No controller connected");
        const std::string text = "Device: " + device + "\nMode: " + (player.mode == 2 ? "Digital" : "Analog") +
                                 "\nDeadzone: " + std::to_string(player.deadzone * 100 / 32767) + "%";
        const int c = zorvane_dialog("Player " + std::to_string(p + 1), text,
                                     {"Choose device", "Map buttons", "Pad mode", "Deadzone", "Back"});
        if (c == 0) {
            choose_device(p);
        } else if (c == 1) {
            map_buttons(p);
        } else if (c == 2) {
            const int m = zorvane_dialog("PS1 pad mode", "Older games may require Digital mode.",
                                         {"Analog", "Digital", "Cancel"});
            // Stored as "1" for Analog and "2" for Digital, the value the page text above tests
            // for. "Cancel" and a closed box store nothing.
            if (m == 0 || m == 1) store(p, "mode", m == 0 ? "1" : "2");
        } else if (c == 3) {
            const int d = zorvane_dialog("Deadzone", "Choose stick deadzone", {"5%", "10%", "15%", "20%", "Cancel"});
            // Converts steps of 5% to the stick range of 0 to 32767, rounded down: "10%" is index
            // 1, and 2 * 32767 / 20 gives 3276.
            if (d >= 0 && d <= 3) store(p, "deadzone", std::to_string((d + 1) * 32767 / 20));
        } else {
            return;
        }
    }
}
