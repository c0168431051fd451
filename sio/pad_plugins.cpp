// What plug-ins register to take part in pad input: a controller source that replaces a port's input, a
// pad transform that rewrites the frame, and a controller policy that chooses analog or digital. Every
// record a plug-in hands over is checked; a bad one becomes a neutral frame and a rate-limited warning.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/gamepads.h"
#include "sio/host_input.h"

namespace {

// Plug-ins state these sizes in the struct_size field of the records they pass, and the checks
// below compare them for equality. The assertions stop the build when an edit changes a record's
// layout, which would make records from already built plug-ins fail those checks.
constexpr uint32_t kStateSize = sizeof(PSXModControllerState);
constexpr uint32_t kOutputSize = sizeof(PSXModPadOutput);
constexpr uint32_t kTransformSize = sizeof(PSXModPadTransform);
constexpr uint32_t kQuerySize = sizeof(PSXModControllerPolicyQuery);
static_assert(kStateSize == 28 && kOutputSize == 40 && kQuerySize == 48, "plug-in record sizes");
static_assert(sizeof(PSXModPadFrame) == 44, "plug-in record sizes");

// One port's source. cached and cached_released hold the answer for the current frame while
// sampled is true. release_pending is set when a source is removed and lasts until one neutral
// sample has been handed out in its place.
struct ControllerSourceSlot {
    PSXModControllerSourceFn callback = nullptr;
    bool release_pending = false;
    bool sampled = false;
    PSXModControllerState cached{};
    int32_t cached_released = 0;
    uint32_t invalid = 0;
};

// active and release_pending are never both true: registering clears the second, and removing
// turns an active slot into a pending one. reg keeps its old contents after removal, so active
// must be tested before reg is used.
struct TransformSlot {
    PSXModPadTransform reg{};
    bool active = false;
    bool release_pending = false;
    uint32_t invalid = 0;
};

// A null callback means the port has no policy, and the other two fields then carry only defaults.
struct PolicySlot {
    PSXModControllerPolicyFn callback = nullptr;
    uint32_t initial_mode = 1;
    bool config_capable = true;
};

ControllerSourceSlot s_sources[2];
TransformSlot s_transforms[2];
PolicySlot s_policies[2];

// Button bits are active low, so 0xFFFF means nothing is pressed; 0x80 is the middle of a stick's
// 0 to 255 range.
PSXModControllerState neutral_state() { return {kStateSize, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}; }

// Keeps the caller's pad type, so a bad plug-in result does not also change the kind of pad
// delivered for that frame.
PSXModPadOutput neutral_output(uint32_t type) { return {kOutputSize, 0xFFFF, type, {0x80, 0x80, 0x80, 0x80}, 0, 0, 0}; }

// The fields are wider than the values they carry, so each range is tested before the state is
// used.
bool state_valid(const PSXModControllerState& s) {
    return s.struct_size == kStateSize && s.buttons <= 0xFFFF && s.lx < 256 && s.ly < 256 && s.rx < 256 && s.ry < 256 &&
           s.analog <= 1;
}

// Bit n of allowed permits type n: 0x5 accepts types 0 and 2 and refuses 1 and 3. The test for
// type above 3 comes before the shift so that a wild value from a plug-in never becomes the shift
// count.
bool output_valid(const PSXModPadOutput& o, uint32_t allowed) {
    if (o.struct_size != kOutputSize || o.buttons > 0xFFFF || o.type > 3 || !((allowed >> o.type) & 1u)) return false;
    for (uint32_t a : o.axes)
        if (a >= 256) return false;
    return o.negcon_i < 256 && o.negcon_ii < 256 && o.negcon_l < 256;
}

// The first invalid result and every 600th after it are reported.
bool report_now(uint32_t count) { return count % 600 == 1; }

// Measures the left stick's distance from centre, not each axis alone: 3000 and 4000 give 5000,
// which exceeds a deadzone of 4999 but not one of 5000. Doubles are needed because two squared
// axes at -32768 add up to 2147483648, one more than int32_t holds.
bool stick_moved(SDL_GameController* pad, int32_t deadzone) {
    if (pad == nullptr) return false;
    const double x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const double y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > double(deadzone);
}

// The four direction bits are active low, so one cleared bit is enough: 0xFFEF masks to 0xE0 and
// counts as pressed, while 0xFFFF masks to 0xF0 and does not.
bool dpad_in(uint16_t word) { return (word & 0x00F0) != 0x00F0; }

}  // namespace

extern "C" {

bool psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn callback) {
    if (player > 1) return false;
    ControllerSourceSlot& s = s_sources[player];
    // Must be worked out before the callback is overwritten, since only removing an installed
    // source owes the port a neutral release sample.
    const bool removed = s.callback != nullptr && callback == nullptr;
    s.callback = callback;
    s.release_pending = removed;
    // Dropping the cached sample lets the change take effect at the next sample, even in the
    // middle of a frame.
    s.sampled = false;
    s.cached_released = 0;
    s.invalid = 0;
    return true;
}

// A null record removes the transform. A valid one is copied, so the caller's record need not
// outlive the call; a rejected one leaves any earlier registration working.
bool psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* t) {
    if (player > 1) return false;
    TransformSlot& slot = s_transforms[player];
    if (t == nullptr) {
        slot.release_pending = slot.active;
        slot.active = false;
        return true;
    }
    // The size is compared first, so the other fields are judged only in a record of the expected
    // layout. The starting type must itself be allowed: allowed_types 0x6 with initial_type 0 is
    // refused because bit 0 is clear.
    const bool ok = t->struct_size == kTransformSize && t->callback != nullptr && t->allowed_types >= 1 &&
                    t->allowed_types <= 15 && t->initial_type <= 3 && ((t->allowed_types >> t->initial_type) & 1u);
    if (!ok) {
        std::fprintf(stderr,
                     "kelvardin: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, t->struct_size, kTransformSize, t->callback ? "set" : "NULL", t->allowed_types,
                     t->initial_type);
        return false;
    }
    slot.reg = *t;
    slot.active = true;
    slot.release_pending = false;
    slot.invalid = 0;
    return true;
}

// Unlike the two setters above, this one refuses a null callback; mod_controller_policy_reset is
// what clears a policy, for both ports at once.
int psx_mod_set_controller_presentation_policy(uint32_t player, PSXModControllerPolicyFn callback,
                                               uint32_t initial_mode, uint32_t config_capable) {
    if (player > 1 || callback == nullptr || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "kelvardin: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    s_policies[player] = {callback, initial_mode, config_capable != 0};
    return 1;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
    if (player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "kelvardin: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    // The override lives in the shared host input state, not in the policy slot, so
    // mod_controller_policy_reset leaves it in place.
    host_input_state().mod_controller_mode_override[player] = int32_t(mode);
    return 1;
}

}  // extern "C"

void mod_controller_policy_reset(void) {
    for (PolicySlot& slot : s_policies) slot = PolicySlot{};
}

// Goes through the setter so that a port whose source was installed still gets its one released,
// neutral sample.
void mod_controller_source_reset(void) {
    for (uint32_t p = 0; p < 2; ++p) psx_mod_set_controller_source(p, nullptr);
}

// Has to run once per frame before sampling; without it mod_controller_source_sample keeps
// replaying the first cached state. A pending release is left untouched.
void mod_controller_source_begin_frame(void) {
    for (ControllerSourceSlot& s : s_sources) s.sampled = false;
}

// Already false while a release is pending, although the next sample call still succeeds once to
// deliver it.
bool mod_controller_source_present(uint32_t player) { return player < 2 && s_sources[player].callback != nullptr; }

// False means no source is taking part and out is left unwritten. True means out replaces the
// port's input, even when the callback declined or failed and the state is neutral.
bool mod_controller_source_sample(uint32_t player, PSXModControllerState* out, int32_t* released) {
    if (released) *released = 0;
    if (player >= 2 || out == nullptr) return false;
    ControllerSourceSlot& s = s_sources[player];
    // Later calls in the same frame replay the first answer, released flag included, so the
    // callback runs once and every reader sees the same input.
    if (s.sampled) {
        *out = s.cached;
        if (released) *released = s.cached_released;
        return true;
    }
    if (s.callback == nullptr && !s.release_pending) return false;
    *out = neutral_state();
    int32_t was_released = 0;
    if (s.release_pending) {
        s.release_pending = false;
        was_released = 1;
    } else {
        PSXModControllerState got = neutral_state();
        if (s.callback(player, &got) == 0) {
            got = neutral_state();
        } else if (!state_valid(got)) {
            // Counted before the test, because report_now fires on 1, 601, 1201 and so on.
            ++s.invalid;
            if (report_now(s.invalid))
                std::fprintf(stderr,
                             "kelvardin: mod controller source (player %u) returned an invalid state (struct_size %u, "
                             "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                             "far)\n",
                             player, got.struct_size, kStateSize, got.buttons, got.lx, got.ly, got.rx, got.ry,
                             got.analog, s.invalid);
            got = neutral_state();
        } else if (got.analog == 0) {
            // A digital pad has no sticks to report, so whatever the plug-in put there is centred.
            got.lx = got.ly = got.rx = got.ry = 0x80;
        }
        *out = got;
    }
    s.sampled = true;
    s.cached = *out;
    s.cached_released = was_released;
    if (released) *released = was_released;
    return true;
}

void mod_pad_transform_reset(void) {
    for (uint32_t p = 0; p < 2; ++p) psx_mod_set_pad_transform(p, nullptr);
}

// Returns -1 when no transform is active, which cannot be confused with a type, since registered
// types run from 0 to 3.
int32_t mod_pad_transform_initial_type(uint32_t player) {
    if (player >= 2 || !s_transforms[player].active) return -1;
    return int32_t(s_transforms[player].reg.initial_type);
}

bool mod_pad_transform_run(uint32_t player, const PSXModPadFrame* frame, const PSXModPadOutput* host,
                           PSXModPadOutput* out) {
    if (player >= 2 || frame == nullptr || out == nullptr) return false;
    TransformSlot& t = s_transforms[player];
    if (!t.active && !t.release_pending) return false;
    if (!t.active) {
        // After a removal exactly one neutral frame goes out, letting go of buttons the transform
        // may have held; the next call returns false.
        t.release_pending = false;
        *out = neutral_output(frame->type);
        return true;
    }
    // The callback edits a frame that is already filled in, so it needs to write only the fields
    // it changes.
    PSXModPadOutput result =
        host ? *host
             : PSXModPadOutput{
                   kOutputSize, frame->buttons, frame->type, {frame->lx, frame->ly, frame->rx, frame->ry}, 0, 0, 0};
    // Kept apart because a callback may write into result and still return 0, which means its
    // changes are to be dropped.
    const PSXModPadOutput prefilled = result;
    if (t.reg.callback(frame, &result) == 0) {
        *out = prefilled;
        return true;
    }
    if (output_valid(result, t.reg.allowed_types)) {
        *out = result;
        return true;
    }
    ++t.invalid;
    if (report_now(t.invalid))
        std::fprintf(stderr,
                     "kelvardin: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     player, result.struct_size, result.type, result.buttons, t.invalid);
    *out = neutral_output(frame->type);
    return true;
}

bool mod_controller_policy_for(uint32_t port, uint32_t* initial_mode, bool* config_capable) {
    if (port >= 2 || s_policies[port].callback == nullptr) return false;
    if (initial_mode) *initial_mode = s_policies[port].initial_mode;
    if (config_capable) *config_capable = s_policies[port].config_capable;
    return true;
}

int32_t mod_controller_mode_override(uint32_t port) {
    return port < 2 ? host_input_state().mod_controller_mode_override[port] : -1;
}

// Returns mode unchanged when the port has no policy or the answer is neither 1 nor 2.
int32_t controller_policy_ask(int32_t port, int32_t player_number, int32_t mode, bool moved, bool dpad,
                              uint16_t buttons, const uint8_t sticks[4]) {
    if (port < 0 || port > 1 || s_policies[port].callback == nullptr) return mode;
    // The plug-in sees only 1 or 2, but the fallback keeps the caller's value: a mode of 0 is
    // asked as 1 and comes back as 0 if the answer is invalid.
    const uint32_t m = mode == 2 ? 2 : 1;
    const PSXModControllerPolicyQuery q = {kQuerySize,
                                           uint32_t(player_number),
                                           uint32_t(port),
                                           m,
                                           m,
                                           moved ? 1u : 0u,
                                           dpad ? 1u : 0u,
                                           buttons,
                                           sticks[0],
                                           sticks[1],
                                           sticks[2],
                                           sticks[3]};
    const uint32_t answer = s_policies[port].callback(&q);
    if (answer == 1 || answer == 2) return int32_t(answer);
    std::fprintf(stderr, "kelvardin: mod controller policy returned invalid mode %u (player %u)\n", answer,
                 uint32_t(player_number));
    return mode;
}

int32_t controller_policy_resolve_mode(int32_t port, int32_t player_number, int32_t mode, const PadSources& sources,
                                       const PlayerInput& player, uint16_t buttons, const uint8_t sticks[4]) {
    // Leaving early spares ports without a policy the polling of gamepads below.
    if (port < 0 || port > 1 || s_policies[port].callback == nullptr) return mode;
    bool moved = false, dpad = false;
    if (sources.own && player.kind == PLAYER_GAMEPAD && player.gamepad != nullptr) {
        // A player deadzone below 1 means none is set, and the shared one applies.
        const int32_t dz = player.deadzone >= 1 ? player.deadzone : host_input_state().deadzone;
        moved = stick_moved(player.gamepad, dz);
        dpad = dpad_in(controller_pad_buttons(controller_map_for(player), player.gamepad, true, player.deadzone, 0));
    }
    if (sources.all_gamepads) {
        for (const PlatformGamepadInfo& g : platform_gamepads()) {
            SDL_GameController* pad = platform_gamepad_peek(g.id);
            if (pad == nullptr) continue;
            moved = moved || stick_moved(pad, host_input_state().deadzone);
            // Only the GUID is filled in, so the mapping is looked up for this device rather than
            // for the player's own settings.
            PlayerInput view;
            std::snprintf(view.guid, sizeof(view.guid), "%s", g.guid.c_str());
            dpad = dpad || dpad_in(controller_pad_buttons(controller_map_for(view), pad, false, 0, 0));
        }
    }
    // The keyboard can report direction keys but never stick movement, so moved stays as the
    // gamepads left it.
    if (sources.keyboard) dpad = dpad || psx_keybinds_dpad_active(input_keyboard_state(), player_number);
    return controller_policy_ask(port, player_number, mode, moved, dpad, buttons, sticks);
}
