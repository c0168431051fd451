// The host devices behind each console port: opening and reopening each player's gamepad, steering wheels
// as JogCon pads, the serial-port pads configured to match, and the local pad frame of a port.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/netplay_hooks.h"
#include "platform/env.h"
#include "platform/gamepads.h"
#include "sio/host_input.h"
#include "sio/sio.h"

namespace {

constexpr PsxNetPad kNeutralPad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
const uint8_t* (*s_keyboard_source)(void) = nullptr;
uint32_t s_direct_shortcuts = 0;
bool s_rewind_enabled = false, s_rewind_blocked = false;

bool guid_equal(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char may
    // hold.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A player's dead zone of zero or less means the shared setting applies.
int32_t effective_deadzone(int32_t deadzone) { return deadzone > 0 ? deadzone : host_input_state().deadzone; }

bool source_active(SDL_GameController* pad, const ControllerSource& s, bool exclude_stick_axes, int32_t dz,
                   uint32_t ignored) {
    switch (s.kind) {
    case CONTROLLER_SOURCE_BUTTON:
        // The index is checked first because shifting a 32-bit value by 32 or more is undefined.
        if (s.index < 32 && (ignored >> s.index) & 1u) return false;
        return SDL_GameControllerGetButton(pad, SDL_GameControllerButton(s.index)) != 0;
    case CONTROLLER_SOURCE_AXIS_POSITIVE:
    case CONTROLLER_SOURCE_AXIS_NEGATIVE: {
        // Axes 0 to 3 are the two sticks. Triggers have higher indexes, so they still act as
        // buttons when the sticks are excluded.
        if (exclude_stick_axes && s.index <= 3) return false;
        const int v = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(s.index));
        // The comparison is strict: with a dead zone of 8000, a value of 8000 is inactive and 8001
        // is active.
        return s.kind == CONTROLLER_SOURCE_AXIS_POSITIVE ? v > dz : v < -dz;
    }
    default: return false;
    }
}

bool entry_active(SDL_GameController* pad, const PsxButtonMap& e, int32_t dz) {
    for (const ControllerSource& s : e.sources)
        if (source_active(pad, s, false, dz, 0)) return true;
    return false;
}

// The stick entries hold their default single source: the stick is read as analog.
bool stick_is_analog(const PsxButtonMap* map, int first, uint32_t x_axis, uint32_t y_axis) {
    // The order is up, down, left, right, matching the map entries; SDL's y axes grow downwards,
    // so up is the negative side. A single remapped or extra source makes the whole stick digital.
    const ControllerSource expected[4] = {{CONTROLLER_SOURCE_AXIS_NEGATIVE, y_axis},
                                          {CONTROLLER_SOURCE_AXIS_POSITIVE, y_axis},
                                          {CONTROLLER_SOURCE_AXIS_NEGATIVE, x_axis},
                                          {CONTROLLER_SOURCE_AXIS_POSITIVE, x_axis}};
    for (int i = 0; i < 4; ++i) {
        const std::vector<ControllerSource>& s = map[first + i].sources;
        if (s.size() != 1 || !(s[0] == expected[i])) return false;
    }
    return true;
}

void read_stick(const PlayerInput& p, const PsxButtonMap* map, int first, uint32_t x_axis, uint32_t y_axis,
                uint8_t* out_x, uint8_t* out_y) {
    const int32_t dz = effective_deadzone(p.deadzone);
    if (stick_is_analog(map, first, x_axis, y_axis)) {
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(p.gamepad, SDL_GameControllerAxis(x_axis)),
                               SDL_GameControllerGetAxis(p.gamepad, SDL_GameControllerAxis(y_axis)), dz,
                               host_input_state().anti_deadzone, out_x, out_y);
        return;
    }
    // A digital stick jumps to full deflection. Later writes win, so right beats left and down
    // beats up; with no active source the caller's value stays, which is why pad_sticks_for
    // centres the bytes first.
    if (entry_active(p.gamepad, map[first + 2], dz)) *out_x = 0x00;
    if (entry_active(p.gamepad, map[first + 3], dz)) *out_x = 0xFF;
    if (entry_active(p.gamepad, map[first + 0], dz)) *out_y = 0x00;
    if (entry_active(p.gamepad, map[first + 1], dz)) *out_y = 0xFF;
}

// Claimed buttons are masked out for port 0 only.
uint16_t player_gamepad_word(const PlayerInput& p, int32_t port, bool exclude_stick_axes) {
    return controller_pad_buttons(controller_map_for(p), p.gamepad, exclude_stick_axes, p.deadzone,
                                  port == 0 ? host_input_state().p1_claimed_buttons : 0);
}

// Every connected gamepad, opened when not yet open (such devices stay open).
template <class Fn>
void for_each_gamepad(Fn fn) {
    for (const PlatformGamepadInfo& g : platform_gamepads())
        if (SDL_GameController* pad = platform_gamepad_peek(g.id)) fn(pad, g.guid);
}

uint16_t all_gamepads_word(bool exclude_stick_axes) {
    uint16_t word = 0xFFFF;
    for_each_gamepad([&](SDL_GameController* pad, const std::string& guid) {
        // A temporary player carrying only the GUID is enough to look up this device's own map.
        // The zero dead zone selects the shared one, and no buttons are ignored.
        PlayerInput view;
        std::snprintf(view.guid, sizeof(view.guid), "%s", guid.c_str());
        word &= controller_pad_buttons(controller_map_for(view), pad, exclude_stick_axes, 0, 0);
    });
    return word;
}

uint8_t frame_type(const PlayerInput& p, int32_t mode) {
    if (p.wheel) return PSX_PAD_JOGCON;
    return mode == 1 ? PSX_PAD_ANALOG : PSX_PAD_DIGITAL;
}

// Presents the port before any frame is sampled. A wheel or a policy changes the player's
// defaults, and an initial type from the pad transform overrides the type they would give.
void configure_port(int port) {
    PlayerInput& p = host_input_state().players[port];
    sio_set_pad_connected(uint32_t(port), p.kind != PLAYER_NONE);
    uint32_t mode = uint32_t(p.mode);
    bool capable = p.mode != 2 || p.wheel;
    uint32_t policy_mode = 0;
    bool policy_capable = false;
    if (mod_controller_policy_for(uint32_t(port), &policy_mode, &policy_capable)) {
        mode = policy_mode;
        capable = policy_capable;
    }
    int32_t type = mod_pad_transform_initial_type(uint32_t(port));
    if (type < 0) type = p.wheel ? PSX_PAD_JOGCON : (mode == 1 ? PSX_PAD_ANALOG : PSX_PAD_DIGITAL);
    // Analog and JogCon pads must answer config commands, so this overrides even a policy that
    // said the port is not capable.
    if (type == PSX_PAD_ANALOG || type == PSX_PAD_JOGCON) capable = true;
    sio_set_pad_config_capable(uint32_t(port), capable);
    sio_set_pad_type(uint32_t(port), uint32_t(type), 0x80, 0x80, 0x80, 0x80);
}

// Keeps the open gamepad if it still fits the player, otherwise closes it and picks another.
// Picking looks at the other player's pad and preference, so the two slots don't take the same
// open device.
void reconcile_player(int index) {
    PlayerInput& p = host_input_state().players[index];
    const PlayerInput& other = host_input_state().players[1 - index];
    if (p.gamepad != nullptr) {
        const bool keep = SDL_GameControllerGetAttached(p.gamepad) && p.kind == PLAYER_GAMEPAD &&
                          (p.guid[0] == '\0' || guid_equal(platform_gamepad_guid(p.gamepad), p.guid));
        if (keep) return;
        // Rumble must be stopped before closing, because afterwards there is no handle left to
        // stop it with.
        if (p.last_small != 0 || p.last_large != 0) SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
        SDL_GameControllerClose(p.gamepad);
        p.gamepad = nullptr;
        p.instance = -1;
    }
    p.wheel = 0;
    p.last_small = p.last_large = 0;
    if (p.kind != PLAYER_GAMEPAD) return;

    const std::vector<PlatformGamepadInfo> devices = platform_gamepads();
    const PlatformGamepadInfo* taken = nullptr;
    const PlatformGamepadInfo* guid_match = nullptr;
    const PlatformGamepadInfo* first = nullptr;
    for (const PlatformGamepadInfo& d : devices) {
        if (other.gamepad != nullptr && other.instance == d.id) continue;
        // A device the other player prefers is left alone even while unopened, unless this player
        // prefers that same instance.
        if (other.kind == PLAYER_GAMEPAD && other.preferred_instance == d.id && p.preferred_instance != d.id) continue;
        // The remembered instance wins at once, but only if it fits a stored GUID. This keeps two
        // identical gamepads, which share a GUID, with their own players.
        if (p.preferred_instance == d.id && (p.guid[0] == '\0' || guid_equal(d.guid, p.guid))) {
            taken = &d;
            break;
        }
        if (guid_match == nullptr && p.guid[0] != '\0' && guid_equal(d.guid, p.guid)) guid_match = &d;
        if (first == nullptr) first = &d;
    }
    // With neither the remembered instance nor a GUID match, the first free device is used, and
    // its GUID then replaces the stored one. If no device is left, the slot stays without a
    // gamepad.
    const PlatformGamepadInfo* choice = taken ? taken : guid_match ? guid_match : first;
    if (choice == nullptr) return;
    SDL_GameController* pad = platform_gamepad_open(choice->id);
    if (pad == nullptr) return;
    p.gamepad = pad;
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    p.instance = id;
    // Remembering the instance lets a later refresh find this same device again, even beside
    // another of the same model.
    p.preferred_instance = id;
    std::snprintf(p.guid, sizeof(p.guid), "%s", choice->guid.c_str());
    const char* name = SDL_GameControllerName(pad);
    p.wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
    p.rumble_sent = p.rumble_error_reported = 0;
    std::printf("kelvardin runtime: opened controller for slot %d (instance %d): %s\n", index + 1, int(id),
                name ? name : "(unnamed)");
    if (p.wheel)
        std::printf("kelvardin runtime: steering wheel detected for slot %d; using JogCon SIO input\n", index + 1);
}

// Tests the assigned kind, not the hardware: a gamepad player with no open gamepad still counts.
bool any_device(int32_t port) { return host_input_state().players[port].kind != PLAYER_NONE; }

bool dev_on(int32_t port) { return port == 0 && dev_any_input_enabled(); }

}  // namespace

const uint8_t* input_keyboard_state(void) {
    // All keys up. The 512 entries cover SDL's scancode range, so callers can index the result
    // when SDL returns no state.
    static const uint8_t kNoKeys[512] = {};
    if (s_keyboard_source) return s_keyboard_source();
    const uint8_t* state = SDL_GetKeyboardState(nullptr);
    return state ? state : kNoKeys;
}

void input_set_keyboard_state_source_for_test(const uint8_t* (*source)(void)) { s_keyboard_source = source; }

int refresh_player_devices(void) {
    psx_local_mouse_reset();
    const bool netplay = netplay_hooks_active() != 0;
    for (int i = 0; i < 2; ++i) {
        // Player 0 goes first and so gets first pick of the free devices. During netplay the
        // devices are still reopened, but the serial-port configuration is left as it was.
        reconcile_player(i);
        if (!netplay) configure_port(i);
    }
    return 1;
}

bool psx_controller_name_is_wheel(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    std::string n(name);
    // The name is lowercased before the search, so the tokens below must be lowercase too. They
    // match anywhere in the name.
    for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kTokens[] = {"wheel", "g29",           "g920",         "g923",    "g27",
                                          "g25",   "driving force", "t150",         "t300",    "t500",
                                          "t248",  "tx racing",     "thrustmaster", "fanatec", "moza"};
    for (const char* t : kTokens)
        if (n.find(t) != std::string::npos) return true;
    return false;
}

// Builds an active-low word, in which an entry counts as pressed when at least one of its sources
// is active. A null pad or map gives 0xFFFF.
uint16_t controller_pad_buttons(const PsxButtonMap map[kButtonMapEntries], SDL_GameController* pad,
                                bool exclude_stick_axes, int32_t deadzone, uint32_t ignored_buttons) {
    if (pad == nullptr || map == nullptr) return 0xFFFF;
    const int32_t dz = effective_deadzone(deadzone);
    uint16_t word = 0xFFFF;
    for (int i = 0; i < kButtonMapEntries; ++i) {
        bool active = false;
        for (const ControllerSource& s : map[i].sources)
            active = active || source_active(pad, s, exclude_stick_axes, dz, ignored_buttons);
        if (!active) continue;
        // Clearing the mask's bits marks the press: 0x0010 turns 0xFFFF into 0xFFEF. The extra
        // d-pad mask applies only while the sticks aren't read as analog, so that a stick can
        // steer a digital pad.
        word &= uint16_t(~map[i].mask);
        if (!exclude_stick_axes) word &= uint16_t(~map[i].stick_dpad_mask);
    }
    return word;
}

void pad_sticks_for(const PlayerInput& player, int32_t player_number, uint8_t out[4]) {
    std::memset(out, 0x80, 4);
    if (player.kind == PLAYER_GAMEPAD && player.gamepad != nullptr) {
        const PsxButtonMap* map = controller_map_for(player);
        // Entries 16 to 19 describe the left stick and 20 to 23 the right. The other numbers are
        // SDL axis indexes, x before y.
        read_stick(player, map, 16, 0, 1, &out[0], &out[1]);
        read_stick(player, map, 20, 2, 3, &out[2], &out[3]);
    } else if (player.kind == PLAYER_KEYBOARD) {
        psx_keybinds_sticks(input_keyboard_state(), player_number, out);
    }
}

// Scales by the stick's distance from centre rather than per axis, which keeps its direction. With
// a dead zone of 8000 and no anti-dead zone, x = 20000 and y = 0 scale to about 15876, which comes
// out as 190.
void psx_stick_to_dualshock(int16_t x, int16_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x,
                            uint8_t* out_y) {
    const double anti = std::clamp(anti_deadzone, 0, 32767);
    uint8_t ox = 0x80, oy = 0x80;
    const double m = std::sqrt(double(x) * x + double(y) * y);
    const double d = std::max(deadzone, 0);
    // A dead zone of 32767 would make the divisor below zero, so such a setting leaves the stick
    // centred. At or inside the dead zone it is centred as well.
    if (deadzone < 32767 && m > 0 && d < m) {
        const double t = std::clamp((std::min(m, 32767.0) - d) / (32767.0 - d), 0.0, 1.0);
        // Output starts at the anti-dead zone just past the dead zone and reaches 32767 at full
        // tilt. Dividing by m turns that length into a factor for both axes.
        const double s = ((32767.0 - anti) * t + anti) / m;
        auto scale = [&](int16_t v) {
            const double r = std::round(v * s);  // halves away from zero
            const double c = std::clamp(r, -32768.0, 32767.0);
            // Floor rather than truncation keeps the two sides distinct: 0 to 255 gives 128, while
            // -1 gives 127. The extremes -32768 and 32767 give 0 and 255.
            return uint8_t(128 + int(std::floor(c / 256.0)));
        };
        ox = scale(x);
        oy = scale(y);
    }
    if (out_x) *out_x = ox;
    if (out_y) *out_y = oy;
}

void dev_any_controller_sticks(uint8_t out[4]) {
    for_each_gamepad([&](SDL_GameController* pad, const std::string&) {
        uint8_t s[4];
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX),
                               SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY), host_input_state().deadzone,
                               host_input_state().anti_deadzone, &s[0], &s[1]);
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX),
                               SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY), host_input_state().deadzone,
                               host_input_state().anti_deadzone, &s[2], &s[3]);
        // Only a stick that is off centre is written, so an idle gamepad doesn't erase a value
        // from the keyboard or another device. If several are moved, the last one listed wins.
        if (s[0] != 0x80 || s[1] != 0x80) out[0] = s[0], out[1] = s[1];
        if (s[2] != 0x80 || s[3] != 0x80) out[2] = s[2], out[3] = s[3];
    });
}

// Works in two passes: a first reading without stick-driven presses resolves the mode, then the
// buttons are read again in the way that mode needs. Without an assigned device or dev input it
// returns false and leaves the frame neutral.
bool capture_pad_slot_view(int32_t port, PsxNetPad* out, bool suppress, bool want_sticks) {
    if (out == nullptr || port < 0 || port > 1) return false;
    *out = kNeutralPad;
    const PlayerInput& p = host_input_state().players[port];
    const bool dev = dev_on(port);
    if (!dev && !any_device(port)) return false;
    const PadSources sources = {any_device(port), true, dev};
    uint32_t policy_mode = 0;
    bool policy_capable = false;
    const bool policy = mod_controller_policy_for(uint32_t(port), &policy_mode, &policy_capable);
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // A policy may judge by the sticks, so they are read for it even when the player's own mode is
    // digital.
    if (p.mode == 1 || p.wheel || want_sticks || policy) pad_sticks_for(p, port + 1, sticks);
    const uint8_t* keys = input_keyboard_state();
    uint16_t word = 0xFFFF;
    if (p.kind == PLAYER_GAMEPAD)
        word = player_gamepad_word(p, port, true);
    else if (p.kind == PLAYER_KEYBOARD)
        word = psx_keybinds_pad_word(keys, port + 1);
    const int32_t mode = controller_policy_resolve_mode(port, port + 1, p.mode, sources, p, word, sticks);
    // The frame is still neutral here, so a suppressed port keeps its resolved type but reports no
    // input.
    if (suppress) {
        out->type = frame_type(p, mode);
        out->supplied = 1;
        return true;
    }
    const bool analog_view = want_sticks || p.wheel || mode == 1;
    uint16_t buttons = 0xFFFF;
    if (p.kind == PLAYER_GAMEPAD)
        buttons = player_gamepad_word(p, port, analog_view);
    else if (p.kind == PLAYER_KEYBOARD)
        buttons = psx_keybinds_pad_word(keys, port + 1);
    // The port's keyboard binds are merged in even for a gamepad player. With dev input on, port 0
    // also takes the presses of all gamepads.
    buttons &= psx_keybinds_pad_word(keys, port + 1);
    if (dev) buttons &= all_gamepads_word(analog_view);
    if (want_sticks || mode == 1) {
        psx_keybinds_sticks(keys, port + 1, sticks);
        if (dev) dev_any_controller_sticks(sticks);
    }
    // Sticks read only for the policy must not reach a frame that turned out digital, so they are
    // centred again.
    if (!want_sticks && !p.wheel && mode != 1) std::memset(sticks, 0x80, 4);
    out->buttons = buttons;
    std::memcpy(out->axes, sticks, 4);
    out->type = frame_type(p, mode);
    out->supplied = 1;
    return true;
}

// Reads only the device assigned to the port: a gamepad player gets no keyboard binds merged in,
// and dev input is left out. The last parameter is unused.
bool capture_pad_slot_exclusive(int32_t port, PsxNetPad* out, int32_t) {
    if (out == nullptr || port < 0 || port > 1) return false;
    *out = kNeutralPad;
    const PlayerInput& p = host_input_state().players[port];
    if (!any_device(port)) return false;
    const PadSources sources = {true, true, false};
    uint32_t policy_mode = 0;
    bool policy_capable = false;
    const bool policy = mod_controller_policy_for(uint32_t(port), &policy_mode, &policy_capable);
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    if (p.mode == 1 || p.wheel || policy) pad_sticks_for(p, port + 1, sticks);
    const uint8_t* keys = input_keyboard_state();
    const uint16_t probe =
        p.kind == PLAYER_GAMEPAD ? player_gamepad_word(p, port, true) : psx_keybinds_pad_word(keys, port + 1);
    const int32_t mode = controller_policy_resolve_mode(port, port + 1, p.mode, sources, p, probe, sticks);
    const bool analog_view = mode == 1 || p.wheel;
    out->buttons =
        p.kind == PLAYER_GAMEPAD ? player_gamepad_word(p, port, analog_view) : psx_keybinds_pad_word(keys, port + 1);
    // In a digital frame the axes keep the centre values from the neutral pad, even if the sticks
    // were read for a policy.
    if (analog_view) std::memcpy(out->axes, sticks, 4);
    out->type = frame_type(p, mode);
    out->supplied = 1;
    return true;
}

extern "C" bool psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]) {
    if (out == nullptr) return false;
    std::memset(out, 0x80, 4);
    // Refused during netplay and resimulation, when a direct stick reading would bypass the
    // synchronised input. The output has already been centred, so a caller that ignores the result
    // sees sticks at rest.
    if (player > 1 || netplay_hooks_active() || netplay_hooks_resimulating()) return false;
    const PlayerInput& p = host_input_state().players[player];
    if (p.kind == PLAYER_KEYBOARD || (p.kind == PLAYER_GAMEPAD && p.gamepad != nullptr)) {
        pad_sticks_for(p, int32_t(player) + 1, out);
        return true;
    }
    // Player 0 also gets here with a gamepad slot that has nothing open, so dev input can stand in
    // for the missing device.
    if (player == 0 && dev_any_input_enabled()) {
        psx_keybinds_sticks(input_keyboard_state(), 1, out);
        dev_any_controller_sticks(out);
        return true;
    }
    return false;
}

void hotkey_set_direct_shortcuts(uint32_t allowed_mask, bool rewind_enabled, bool rewind_blocked) {
    s_direct_shortcuts = allowed_mask;
    s_rewind_enabled = rewind_enabled;
    s_rewind_blocked = rewind_blocked;
}

// Codes 1 to 26 are a button plus Back, 100 to 111 an axis direction plus Back, and those above
// 1000 a mask of buttons. Other codes are not down, and only player 0's gamepad is read.
bool hotkey_shortcut_down(int32_t action, int32_t code) {
    SDL_GameController* pad = host_input_state().players[0].gamepad;
    if (pad == nullptr || code <= 0) return false;
    auto held = [pad](int b) { return SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b)) != 0; };
    const bool back = held(SDL_CONTROLLER_BUTTON_BACK);
    if (code >= 1 && code <= 26) return back && held(code - 1);
    if (code >= 100 && code <= 111) {
        // Two codes share an axis, even for negative and odd for positive: 100 is axis 0 below
        // -16000, and 105 is axis 2 above 16000.
        const int v = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis((code - 100) / 2));
        return back && ((code & 1) ? v > 16000 : v < -16000);
    }
    if (code <= 1000) return false;
    const uint32_t mask = uint32_t(code - 1000);
    if (mask >> 26) return false;
    for (int b = 0; b < 26; ++b)
        if (((mask >> b) & 1u) && !held(b)) return false;
    // True for a mask with one bit. One button alone needs Back as well, unless its action is
    // allowed as a direct shortcut; a mask of several, such as 1003 for buttons 0 and 1, is enough
    // by itself.
    if ((mask & (mask - 1)) == 0) {
        bool direct = action >= 0 && action < 32 && ((s_direct_shortcuts >> action) & 1u);
        if (action == 0) direct = direct && s_rewind_enabled && !s_rewind_blocked;
        return direct || back;
    }
    return true;
}

void env_pad_hold_apply(void) {
    static int parsed = -1;
    static unsigned words[2] = {0xFFFF, 0xFFFF};
    if (parsed < 0) {
        const char* v = platform_env_string("PSX_HOLD_PADS");
        parsed = v ? std::sscanf(v, "%x,%x", &words[0], &words[1]) : 0;
        // An empty value makes sscanf return a negative count. Storing 0 instead keeps the
        // variable from being parsed again on the next call.
        if (parsed < 0) parsed = 0;
        if (parsed > 0) std::printf("kelvardin: PSX_HOLD_PADS %d port(s)\n", parsed);
    }
    // From here parsed is the number of hex words read. The value "fff7" gives 1 and holds Start
    // on port 0, leaving port 1 untouched.
    if (parsed == 0) return;
    sio_set_pad_state_slot(0, uint16_t(words[0]));
    if (parsed >= 2) {
        sio_set_pad_connected(1, true);
        sio_set_pad_state_slot(1, uint16_t(words[1]));
    }
}

// Writes the given buttons to port 0 and returns a matching frame, so that the caller can record
// what was applied.
PsxNetPad apply_input_override_to_sio(uint16_t buttons) {
    psx_local_mouse_reset();
    sio_set_pad_state_slot(0, buttons);
    const PlayerInput& p = host_input_state().players[0];
    int32_t mode = (p.kind == PLAYER_NONE && dev_any_input_enabled()) ? 1 : p.mode;
    const uint8_t neutral[4] = {0x80, 0x80, 0x80, 0x80};
    // The fifth argument is true when at least one d-pad bit is clear, meaning a direction is
    // pressed: 0xFFDF leaves 0x00D0, which differs from 0x00F0.
    mode = controller_policy_ask(0, 1, mode, false, (buttons & 0x00F0) != 0x00F0, buttons, neutral);
    uint8_t lx = 0x80, ly = 0x80;
    if (mode == 1) {
        // In analog mode the d-pad also drives the left stick. For 0xFF9F, right and down are
        // pressed, so both axes become 0xFF. Right beats left and down beats up.
        lx = !(buttons & 0x0020) ? 0xFF : !(buttons & 0x0080) ? 0x00 : 0x80;
        ly = !(buttons & 0x0040) ? 0xFF : !(buttons & 0x0010) ? 0x00 : 0x80;
    }
    sio_set_pad_sticks(0, lx, ly, 0x80, 0x80);
    const uint8_t type = frame_type(p, mode);
    sio_request_pad_type(0, type);
    return PsxNetPad{buttons, {lx, ly, 0x80, 0x80}, type, 1};
}
