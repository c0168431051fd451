// Per-frame input: player 1's buttons claimed by direct hotkeys, the host event drain with the save-state
// menu, rewind and fast-forward toggle buttons, one pad sample per guest frame, and the guest's rumble
// forwarded to the host gamepads.
#include <SDL.h>

#include <cstdio>

#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/netplay_hooks.h"
#include "platform/env.h"
#include "present/neighbours.h"
#include "present/present_internal.h"
#include "sio/host_input.h"
#include "sio/sio.h"

extern "C" {

uint32_t g_p1_claim_latched = 0;
// One bit per hotkey action, by index: 0 rewind, 1 save-state menu, 2 fast forward, 3 fast-forward
// toggle.
int32_t g_direct_shortcut_allowed = 0;
uint32_t g_rumble_vblank = 0;
ModRumble g_mod_rumble[2] = {};

}  // extern "C"

namespace {

uint8_t s_menu_ignore_toggle_release = 0;
int32_t s_menu_open_key = 0;
// Last frame's button levels, so that a toggle fires on the press and not again while the button
// is held.
int s_menu_was_down = 0, s_rewind_was_down = 0, s_ff_toggle_was_down = 0;
// -1 until the environment flag is first asked for, then 0 or 1 for the rest of the run.
int s_rumble_trace = -1;

bool rewind_open() { return ZP_CALL_OR(g_netplay_hooks.rewind_is_open, 0) != 0; }

bool rumble_trace() {
    if (s_rumble_trace < 0) {
        s_rumble_trace = platform_env_flag("PSX_RUMBLE_TRACE") ? 1 : 0;
    }
    return s_rumble_trace != 0;
}

}  // namespace

extern "C" {

// A pad code is 1000 plus a button mask, and only a mask of one bit is claimed: 1016 yields 16,
// while 1003 yields 3, a two-button chord, and is ignored. Codes up to 1000 claim nothing.
uint32_t present_hotkey_claim(const int32_t codes[4], int32_t allowed, int rewind_usable) {
    uint32_t claimed = 0;
    for (int action = 0; action < 4; ++action) {
        if (!(allowed & (1 << action))) continue;
        if (action == 0 && !rewind_usable) continue;
        const int32_t code = codes[action];
        if (code <= 1000) continue;
        const uint32_t mask = uint32_t(code - 1000);
        if (mask && !(mask & (mask - 1))) claimed |= mask;
    }
    return claimed;
}

void present_claim_p1_buttons(void) {
    const int32_t codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                              g_hotkey_pad_fast_forward_toggle};
    const int rewind_usable = g_rewind_enabled && !ZP_CALL_OR(g_netplay_hooks.rewind_title_blocked, 0);
    const uint32_t claimed = present_hotkey_claim(codes, g_direct_shortcut_allowed, rewind_usable);
    uint32_t held = 0;
    if (SDL_GameController* pad = host_input_state().players[0].gamepad)
        for (int b = 0; b < 26 && b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b))) held |= 1u << b;
    // A claimed button stays claimed until released, even if its hotkey stops being allowed
    // meanwhile. With mask 16: claimed and held gives 16; no longer claimed but held keeps 16;
    // released gives 0. Without a gamepad held is 0, which empties the latch.
    g_p1_claim_latched = (g_p1_claim_latched | claimed) & held;
    host_input_state().p1_claimed_buttons = g_p1_claim_latched | claimed;
}

// Drains host events first so the hotkeys below see this frame's state. False comes from the drain
// alone and ends the frame.
bool present_host_input_step(void) {
    const PresentHostServices& host = present_host();
    const PadExtLiveness l = present_pad_liveness();
    psx_local_mouse_begin(present_window(), pad_ext_live(&l));
    if (host.drain_host_events && !host.drain_host_events()) return false;

    // The shortcuts that fire on one button without Back: those the shell and the mods allow, rewind's only
    // while rewind is on and not blocked for the title.
    hotkey_set_direct_shortcuts(uint32_t(g_direct_shortcut_allowed), g_rewind_enabled != 0,
                                ZP_CALL_OR(g_netplay_hooks.rewind_title_blocked, 0) != 0);
    int d = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu) ? 1 : 0;
    // Fires on the press only; the same press closes an open menu, and while rewind is open it
    // does neither.
    if (d && !s_menu_was_down && !rewind_open()) {
        psx_local_mouse_reset();
        if (savestate_menu_open) {
            savestate_menu_open = 0;
            ZP_CALL(g_present_feature_hooks.savestate_menu_set_state, 0, savestate_menu_slot);
            host_osd_push("Save states closed", 800);
        } else {
            savestate_menu_open = 1;
            s_menu_ignore_toggle_release = 1;
            s_menu_open_key = 0;
            ZP_CALL(g_present_feature_hooks.savestate_menu_set_state, 1, savestate_menu_slot);
        }
    }
    // Stored even when the press was refused, so a button still held as rewind closes does not
    // open the menu; it takes a new press.
    s_menu_was_down = d;

    d = hotkey_shortcut_down(0, g_hotkey_pad_rewind) ? 1 : 0;
    if (d && !s_rewind_was_down && !rewind_open()) {
        psx_local_mouse_reset();
        ZP_CALL(g_netplay_hooks.rewind_toggle);
    }
    s_rewind_was_down = d;

    d = hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle) ? 1 : 0;
    if (d && !s_ff_toggle_was_down && host.fast_forward_toggle_flip) host.fast_forward_toggle_flip();
    s_ff_toggle_was_down = d;

    ZP_CALL(g_netplay_hooks.rewind_note_frame);
    ZP_CALL(g_netplay_hooks.rewind_present_tick, uint32_t(present_clock_ticks_ms()));
    // Tested after the toggles, so a menu or rewind opened above gets its pause loop in this same
    // frame.
    if (savestate_menu_open && host.savestate_menu_host_pause_loop) host.savestate_menu_host_pause_loop();
    if (rewind_open() && host.rewind_host_pause_loop) host.rewind_host_pause_loop();
    return true;
}

void present_offline_pads_step(void) {
    if (host_input_state().offline_pad_count > 2 && fntrace_is_game_started() && !sio_get_multitap()) {
        sio_set_multitap(true);
        // Unless the multitap is set to analog, both ports are switched to digital pads that are
        // not config-capable, with the sticks centred at 0x80.
        if (!sio_get_multitap_analog())
            for (uint32_t port = 0; port < 2; ++port) {
                sio_set_pad_config_capable(port, false);
                sio_set_pad_analog(port, false, 0x80, 0x80, 0x80, 0x80);
            }
    }
    mod_controller_source_begin_frame();
    // A self-check replay supplies the input itself, so nothing is sampled over it.
    if (!ZP_CALL_OR(g_netplay_hooks.selfcheck_replay_input, 0)) {
        if (present_headless()) {
            uint16_t word = 0xFFFF;
            // Headless samples no host pad: the self-check may supply a word, else both ports get
            // 0xFFFF, no button pressed, as a pressed button is a cleared bit.
            if (ZP_CALL_OR(g_netplay_hooks.selfcheck_mash_override, 0, &word)) {
                const PsxNetPad frame = apply_input_override_to_sio(word);
                ZP_CALL(g_netplay_hooks.selfcheck_note_pad, 0, &frame);
            } else {
                sio_set_pad_state_slot(0, 0xFFFF);
                sio_set_pad_state_slot(1, 0xFFFF);
            }
        } else {
            sample_pad_into_sio(0);
        }
        env_pad_hold_apply();
        // Last, so that the debug server's overrides replace whatever was sampled or held before.
        present_debug_pad_step();
    }
    ZP_CALL(g_netplay_hooks.selfcheck_finish_frame,
            host_input_state().offline_pad_count > 2 && !sio_get_multitap() ? 1 : 0);
}

namespace {

// A trigger pulled at least half way presses the pad's L2 or R2, as the host's default bindings map them.
uint16_t with_triggers(uint16_t buttons, uint32_t lt, uint32_t rt) {
    // Pressing clears a bit: 0xFFFF with lt at 0x80 becomes 0xFEFF, and with lt at 0x7F it stays
    // as it is.
    if (lt >= 0x80) buttons &= uint16_t(~0x0100u);
    if (rt >= 0x80) buttons &= uint16_t(~0x0200u);
    return buttons;
}

void set_packed_sticks(uint32_t port, uint32_t axes) {
    sio_set_pad_sticks(port, uint8_t(axes), uint8_t(axes >> 8), uint8_t(axes >> 16), uint8_t(axes >> 24));
}

}  // namespace

void present_debug_pad_step(void) {
    const DebugServerHooks& h = g_debug_server_hooks;
    if (!h.input_override) return;  // no debug server running
    // The host layer stands in for the host's own pad on port 1; the port overrides then replace its word.
    uint16_t host_buttons = 0xFFFF;
    uint32_t host_axes = 0x80808080u;
    uint8_t host_lt = 0, host_rt = 0;
    const bool host_layer = h.host_pad && h.host_pad(&host_buttons, &host_axes, &host_lt, &host_rt);
    if (host_layer) {
        sio_set_pad_state_slot(0, with_triggers(host_buttons, host_lt, host_rt));
        set_packed_sticks(0, host_axes);
    }
    const int32_t pad_type = h.pad_type_override ? h.pad_type_override() : -1;
    if (pad_type >= 0) sio_request_pad_type(0, uint32_t(pad_type));
    // Each getter counts a timed press (or the input route) down once per call: one call per VBlank.
    const int32_t word = h.input_override();
    int32_t lt = -1, rt = -1;
    const bool triggers = h.trigger_override && h.trigger_override(&lt, &rt);
    if (word >= 0 || triggers) {
        // With triggers alone the word already in the slot is the base, so its other buttons
        // survive.
        const uint16_t base = word >= 0 ? uint16_t(word) : sio_get_pad_buttons_slot(0);
        sio_set_pad_state_slot(0, triggers ? with_triggers(base, uint32_t(lt), uint32_t(rt)) : base);
    }
    uint32_t axes = 0;
    if (h.axis_override && h.axis_override(&axes)) set_packed_sticks(0, axes);
    const int32_t word2 = h.input_override_port2 ? h.input_override_port2() : -1;
    if (word2 >= 0) sio_set_pad_state_slot(1, uint16_t(word2));
}

void present_rumble_step(void) {
    const bool trace = rumble_trace();
    if (present_headless() && !trace) return;
    ++g_rumble_vblank;
    for (int p = 0; p < 2; ++p) {
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(uint32_t(p), &small, &large);
        const ModRumble& m = g_mod_rumble[p];
        // A mod's request lapses 8 counted VBlanks after its stamp. The unsigned subtraction holds
        // across wraparound: stamp 0xFFFFFFFE and counter 3 give 5. The request can only
        // strengthen the game's rumble, not weaken it.
        if (m.active && g_rumble_vblank - m.stamp < 8) {
            if (m.small && small == 0) small = 0xFF;
            if (large < m.large) large = m.large;
        }
        PlayerInput& player = host_input_state().players[p];
        const bool changed = !player.rumble_sent || small != player.last_small || large != player.last_large;
        if (!player.gamepad) {
            if (trace && changed)
                std::printf("kelvardin rumble: slot=%d small=%u large=%u host=none\n", p + 1, small, large);
        } else {
            const bool running = small || large;
            // A running motor is commanded again at each VBlank for 100 ms, so it stops by itself
            // if frames stop coming. A stop is sent once, on the change, and not as the very first
            // command.
            if (running || (player.rumble_sent && changed)) {
                // Multiplying by 257 spreads a byte over 16 bits: 255 becomes 65535 and 128
                // becomes 32896. The small motor is only on or off.
                if (SDL_GameControllerRumble(player.gamepad, uint16_t(large * 257), small ? 0xFFFF : 0,
                                             running ? 100 : 0) != 0 &&
                    !player.rumble_error_reported) {
                    std::fprintf(stderr, "kelvardin runtime: controller for slot %d rejected rumble: %s\n", p + 1,
                                 SDL_GetError());
                    // Keeps a pad that refuses rumble from filling the log at each VBlank.
                    player.rumble_error_reported = 1;
                }
            }
            if (trace && changed) std::printf("kelvardin rumble: slot=%d small=%u large=%u\n", p + 1, small, large);
        }
        // Recorded without a gamepad too, since the trace relies on the same change test.
        player.last_small = small;
        player.last_large = large;
        player.rumble_sent = 1;
    }
}

}  // extern "C"
