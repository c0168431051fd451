// Once per guest VBlank each console port gets one pad frame: from a plug-in controller source or the local
// devices, through a plug-in pad transform, with the local mouse on port 1's right stick, and into the
// serial port. The steps run through a table of hooks so that each can be replaced.
#include <cstring>

#include "diag/netplay_hooks.h"
#include "sio/host_input.h"
#include "sio/sio.h"

namespace {

// Button words are active low, so 0xFFFF means nothing is pressed, and 0x80 is the centre of a
// stick axis. The last field, supplied, is zero here and becomes 1 when a source or device fills
// the frame.
constexpr PsxNetPad kNeutralPad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};

bool (*s_guard_source)(void) = nullptr;

// With no guard source installed the guard reads as inactive, so input passes through
// unsuppressed.
bool hook_guard(void*) { return s_guard_source != nullptr && s_guard_source(); }
bool hook_capture(void*, uint32_t port, PsxNetPad* out, bool suppress) {
    return capture_pad_slot_view(int32_t(port), out, suppress, false);
}
bool hook_sample(void*, uint32_t port, PSXModControllerState* state, int32_t* released) {
    return mod_controller_source_sample(port, state, released);
}
void hook_release(void*, uint32_t port, PsxNetPad* out) { pad_ext_source_release(port, out); }
void hook_resolve(void*, uint32_t port, const PSXModControllerState* state, bool suppress, PsxNetPad* out) {
    pad_ext_source_resolve(port, state, suppress, out);
}
void hook_mouse_reset(void*) { psx_local_mouse_reset(); }
void hook_mouse_fold(void*, bool supplied, bool analog, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    psx_local_mouse_pad(supplied, analog, buttons, *rx, *ry);
}
void hook_extras(void*, uint32_t port, uint32_t* flags, uint32_t* left, uint32_t* right) {
    pad_ext_host_extras(port, flags, left, right);
}
bool hook_transform(void*, uint32_t port, const PSXModPadFrame* frame, const PSXModPadOutput* host,
                    PSXModPadOutput* out) {
    return mod_pad_transform_run(port, frame, host, out);
}
// Reads the same devices as hook_capture, but unsuppressed and with sticks wanted, so the axes
// hold real positions even when the port resolves to digital. On failure the caller's buttons and
// axes stay untouched.
bool hook_host_pad(void*, uint32_t port, uint16_t* buttons, uint8_t axes[4]) {
    PsxNetPad pad;
    if (!capture_pad_slot_view(int32_t(port), &pad, false, true)) return false;
    *buttons = pad.buttons;
    std::memcpy(axes, pad.axes, 4);
    return true;
}

// The entries are positional and must follow the member order of PadExtHooks. The first is the
// user pointer handed to the hooks, null because these defaults ignore it.
const PadExtHooks kDefaultHooks = {nullptr,      hook_guard,     hook_capture,     hook_sample,
                                   hook_release, hook_resolve,   hook_mouse_reset, hook_mouse_fold,
                                   hook_extras,  hook_transform, hook_host_pad};

// The policy's presentation when one is installed for the port, else the player's.
void presentation(uint32_t port, uint32_t* mode, bool* capable) {
    const PlayerInput& p = host_input_state().players[port];
    uint32_t m = uint32_t(p.mode);
    bool c = p.mode != 2 || p.wheel;
    uint32_t pm = 0;
    bool pc = false;
    // Mode and capability are replaced as a pair; taking only one could pair the policy's mode
    // with the player's capability.
    if (mod_controller_policy_for(port, &pm, &pc)) m = pm, c = pc;
    *mode = m;
    *capable = c;
}

}  // namespace

void pad_ext_set_guard_source(bool (*guard)(void)) { s_guard_source = guard; }

// Live only when all of these fields are zero. A null pointer counts as not live, and a nonzero
// reserved field is enough to refuse.
bool pad_ext_live(const PadExtLiveness* l) {
    if (l == nullptr) return false;
    return !(l->reserved | l->headless | l->netplay_active | l->netplay_resimulating | l->selfcheck_locked |
             l->selfcheck_resim | l->render_pass | l->savestate_menu_open | l->rewind_open | l->input_guard);
}

// Builds the frame for a port whose source has let go: neutral input in the type the port
// presents, marked supplied so that it still counts as a real frame.
void pad_ext_source_release(uint32_t port, PsxNetPad* out) {
    if (port > 1 || out == nullptr) return;
    const PlayerInput& p = host_input_state().players[port];
    // Port 0 can stay connected without an assigned device, because the dev input setting also
    // feeds it.
    sio_set_pad_connected(port, p.kind != PLAYER_NONE || (port == 0 && dev_any_input_enabled()));
    uint32_t mode = 1;
    bool capable = true;
    presentation(port, &mode, &capable);
    sio_set_pad_config_capable(port, capable);
    *out = kNeutralPad;
    out->type = mode == 1 ? PSX_PAD_ANALOG : PSX_PAD_DIGITAL;
    out->supplied = 1;
}

void pad_ext_source_resolve(uint32_t port, const PSXModControllerState* state, bool suppress, PsxNetPad* out) {
    if (port > 1 || state == nullptr || out == nullptr) return;
    const PlayerInput& p = host_input_state().players[port];
    out->buttons = uint16_t(state->buttons);
    const uint8_t sticks[4] = {uint8_t(state->lx), uint8_t(state->ly), uint8_t(state->rx), uint8_t(state->ry)};
    std::memcpy(out->axes, sticks, 4);
    out->supplied = 1;
    // Zero or a negative override leaves the player's own mode in force. A source state that isn't
    // analog then forces mode 2, whatever the override said.
    const int32_t override_mode = mod_controller_mode_override(port);
    int32_t m = override_mode > 0 ? override_mode : p.mode;
    if (state->analog == 0) m = 2;
    const PadSources sources = {p.kind != PLAYER_NONE, true, port == 0 && dev_any_input_enabled()};
    // The resolver is given the frame's buttons and the source's sticks, so both must be filled in
    // before this call. Its answer can't make a non-analog state analog, since the type test below
    // checks state->analog again.
    const int32_t mode =
        controller_policy_resolve_mode(int32_t(port), int32_t(port) + 1, m, sources, p, out->buttons, sticks);
    if (mode == 1 && state->analog) {
        out->type = PSX_PAD_ANALOG;
    } else {
        out->type = PSX_PAD_DIGITAL;
        std::memset(out->axes, 0x80, 4);
    }
    // Suppression comes after the mode is resolved, so the pad keeps its type and only the buttons
    // and sticks go neutral.
    if (suppress) {
        out->buttons = 0xFFFF;
        std::memset(out->axes, 0x80, 4);
    }
    sio_set_pad_connected(port, true);
    uint32_t policy_mode = 0;
    bool policy_capable = false;
    // Without a policy this uses m, the mode from before the resolver ran, so a non-analog source
    // state leaves the port unable to enter config mode.
    sio_set_pad_config_capable(port, mod_controller_policy_for(port, &policy_mode, &policy_capable) ? policy_capable
                                                                                                    : m != 2);
}

// Bit 0 of flags says a gamepad is open, bit 1 that it has a left trigger and bit 2 a right one.
// The bits tell a trigger at rest from one the device lacks, since both read 0.
void pad_ext_host_extras(uint32_t port, uint32_t* flags, uint32_t* left, uint32_t* right) {
    uint32_t f = 0, l = 0, r = 0;
    const PlayerInput* p = port <= 1 ? &host_input_state().players[port] : nullptr;
    if (p != nullptr && p->kind == PLAYER_GAMEPAD && p->gamepad != nullptr) {
        f |= 1;
        auto scale = [](int v) -> uint32_t {
            if (v <= 0) return 0;
            if (v >= 32767) return 255;
            // Adding 16383, half the divisor, rounds to the nearest step: 64 gives 0, 65 gives 1
            // and 16384 gives 128.
            return uint32_t((v * 255 + 16383) / 32767);
        };
        if (SDL_GameControllerHasAxis(p->gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT)) {
            f |= 2;
            l = scale(SDL_GameControllerGetAxis(p->gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        }
        if (SDL_GameControllerHasAxis(p->gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) {
            f |= 4;
            r = scale(SDL_GameControllerGetAxis(p->gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        }
    }
    if (flags) *flags = f;
    if (left) *left = l;
    if (right) *right = r;
}

// Returns true when out holds a frame to send. For port 0 every path past the argument check
// either folds the mouse in or resets it.
bool pad_ext_resolve(const PadExtHooks* h, uint32_t port, PsxNetPad* out) {
    if (h == nullptr || out == nullptr || port > 1) return false;
    void* u = h->user;
    // Read once, so that capture, source, transform and mouse all see the same guard value within
    // one frame.
    const bool guard = h->guard_active(u);
    PSXModControllerState sample{};
    int32_t released = 0;
    const bool from_source = h->source_sample(u, port, &sample, &released);
    // A released port skips the transform and the mouse fold; its neutral frame goes out as it is.
    if (from_source && released) {
        h->source_release(u, port, out);
        if (port == 0) h->mouse_reset(u);
        return true;
    }
    if (from_source) {
        PsxNetPad local = kNeutralPad;
        // ANDing active-low words merges presses: source 0xFFFE and local 0xFFF7 give 0xFFF6, with
        // both buttons down. Local sticks are not merged.
        if (h->capture_local(u, port, &local, guard)) sample.buttons &= local.buttons;
        h->source_resolve(u, port, &sample, guard, out);
    } else if (!h->capture_local(u, port, out, guard)) {
        if (port == 0) h->mouse_reset(u);
        return false;
    }

    PSXModPadFrame frame = {sizeof(PSXModPadFrame),
                            port,
                            out->buttons,
                            out->axes[0],
                            out->axes[1],
                            out->axes[2],
                            out->axes[3],
                            out->type,
                            0,
                            0,
                            0};
    // Buttons are replaced along with the sticks because the sticks-wanted view leaves out d-pad
    // presses made by a stick, which would otherwise report one movement twice. The host output
    // below keeps the resolved digital frame.
    if (!from_source && !guard && out->type == PSX_PAD_DIGITAL) {
        // A transform sees real stick values even for a digital port.
        uint16_t buttons = 0xFFFF;
        uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
        if (h->host_pad(u, port, &buttons, axes)) {
            frame.buttons = buttons;
            frame.lx = axes[0], frame.ly = axes[1], frame.rx = axes[2], frame.ry = axes[3];
        }
    }
    h->host_extras(u, port, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
    // The extras hook reads the triggers without knowing about the guard, so they are cleared
    // here.
    if (guard) frame.left_trigger = frame.right_trigger = 0;
    const PSXModPadOutput host = {sizeof(PSXModPadOutput),
                                  out->buttons,
                                  out->type,
                                  {out->axes[0], out->axes[1], out->axes[2], out->axes[3]},
                                  0,
                                  0,
                                  0};
    PSXModPadOutput result{};
    if (h->pad_transform(u, port, &frame, &host, &result)) {
        // The guard is applied again because a transform may produce presses of its own. The axes
        // rest at 0x80, but the neGcon's analog buttons rest at 0.
        if (guard) {
            result.buttons = 0xFFFF;
            for (uint32_t& a : result.axes) a = 0x80;
            result.negcon_i = result.negcon_ii = result.negcon_l = 0;
        }
        out->buttons = uint16_t(result.buttons);
        out->type = uint8_t(result.type);
        if (out->type == PSX_PAD_DIGITAL) {
            std::memset(out->axes, 0x80, 4);
        } else if (out->type == PSX_PAD_NEGCON) {
            out->axes[0] = uint8_t(result.axes[0]);
            out->axes[1] = uint8_t(result.negcon_l);
            out->axes[2] = uint8_t(result.negcon_i);
            out->axes[3] = uint8_t(result.negcon_ii);
        } else {
            for (int i = 0; i < 4; ++i) out->axes[i] = uint8_t(result.axes[i]);
        }
    }
    if (port == 1) return true;
    if (!guard && out->type != PSX_PAD_NEGCON)
        h->mouse_fold(u, out->supplied != 0, out->type != PSX_PAD_DIGITAL, out->buttons, &out->axes[2], &out->axes[3]);
    else
        h->mouse_reset(u);
    return true;
}

void sample_pad_into_sio(int32_t) {
    int (*const mash_override)(uint16_t*) = g_netplay_hooks.selfcheck_mash_override;
    void (*const note_pad)(uint32_t, const PsxNetPad*) = g_netplay_hooks.selfcheck_note_pad;
    uint16_t word = 0xFFFF;
    // A mash override takes the whole frame: only port 0 is written, and neither plug-in sources
    // nor local devices are sampled.
    if (mash_override && mash_override(&word)) {
        psx_local_mouse_reset();
        // The masher's presses are the frame's input: recorded like any sampled pad, so replays apply them again.
        const PsxNetPad frame = apply_input_override_to_sio(word);
        if (note_pad) note_pad(0, &frame);
        return;
    }
    // Runs once per frame, before the first port is sampled, rather than once per port.
    mod_controller_source_begin_frame();
    void (*const start_diag)(uint32_t, uint32_t, const PsxNetPad*) = g_netplay_hooks.start_diag_sampled;
    uint32_t (*const start_diag_frame)(void) = g_netplay_hooks.start_diag_frame;
    const uint32_t diag_frame = start_diag_frame ? start_diag_frame() : 0;
    const uint32_t ports = host_input_state().offline_pad_count >= 2 ? 2 : 1;
    for (uint32_t port = 0; port < ports; ++port) {
        PsxNetPad frame = kNeutralPad;
        // A port without a frame is skipped entirely: nothing is written to its serial port and no
        // diagnostic hook is told.
        if (!pad_ext_resolve(&kDefaultHooks, port, &frame)) continue;
        psx_pad_apply_to_sio(port, &frame);
        if (note_pad) note_pad(port, &frame);
        if (start_diag) start_diag(port, diag_frame, &frame);
    }
}

// Reads the gamepad's physical Start button, bypassing the player's button map. Other kinds, and a
// gamepad slot with nothing open, fall back to the keyboard word, where a clear bit 3 means Start
// is held.
int host_start_held(int player) {
    if (player < 0 || player > 1) return 0;
    const PlayerInput& p = host_input_state().players[player];
    if (p.kind == PLAYER_GAMEPAD && p.gamepad)
        return SDL_GameControllerGetButton(p.gamepad, SDL_CONTROLLER_BUTTON_START) ? 1 : 0;
    const uint8_t* keys = input_keyboard_state();
    return keys && (psx_keybinds_pad_word(keys, player + 1) & 0x0008u) == 0 ? 1 : 0;
}
