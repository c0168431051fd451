// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "savestate/savestate_install.h"

#include "diag/netplay_hooks.h"
#include "gl/gl_savestate_hooks.h"
#include "mods/mod_session_hooks.h"
#include "overlay/overlay_loader.h"
#include "present/feature_hooks.h"
#include "savestate/netplay.h"
#include "savestate/savestate.h"
#include "savestate/savestate_game_start.h"
#include "savestate/savestate_slots.h"

// Fills the function tables through which the core, the GL renderer, the presenter, the mod
// runtime and the overlay loader reach netplay, self-check, rewind and savestates. Each entry is a
// plain store of a function's address into a global table; nothing is called or allocated here, so
// the order of the stores does not matter and a second run changes nothing. A new entry in one of
// these tables needs its own line here, or it keeps the value the table began with.
void savestate_install_hooks(void) {
    // core
    NetplayHooks& np = g_netplay_hooks;
    np.active = psx_netplay_active;
    // The overlay loader's table at the end receives this same function, so both callers get one
    // answer about resimulation.
    np.is_resimulating = psx_netplay_is_resimulating;
    np.poll_snap = psx_netplay_poll_snap;
    np.rb_recover_null_pc = psx_netplay_rb_recover_null_pc;
    np.rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
    // A request only marks a slot as pending; the saving and loading happen inside this entry, so
    // without it a request would never be carried out.
    np.savestate_poll = savestate_poll;
    np.game_started = savestate_on_game_started;
    np.set_disc_scope = savestate_set_disc_scope;
    np.selfcheck_enabled = psx_selfcheck_enabled;
    np.selfcheck_poll = psx_selfcheck_poll;
    np.selfcheck_resim_active = psx_selfcheck_resim_active;
    np.selfcheck_input_locked = psx_selfcheck_input_locked;
    np.selfcheck_replay_input = psx_selfcheck_replay_input;
    np.selfcheck_mash_override = psx_selfcheck_mash_override;
    np.selfcheck_note_pad = psx_selfcheck_note_pad;
    np.selfcheck_finish_frame = psx_selfcheck_finish_frame;
    np.selfcheck_flush_load = psx_selfcheck_flush_load;
    np.start_diag_frame = psx_start_consumer_offline_frame;
    np.start_diag_sampled = psx_start_diag_sampled;
    np.rewind_poll = psx_rewind_poll;
    np.rewind_is_open = psx_rewind_is_open;
    np.rewind_title_blocked = psx_rewind_title_blocked;
    np.rewind_toggle = psx_rewind_toggle;
    np.rewind_note_frame = psx_rewind_note_frame;
    np.rewind_present_tick = psx_rewind_present_tick;
    np.rewind_needs_present = psx_rewind_needs_present;
    np.rewind_overlay_image = psx_rewind_overlay_image;
    np.rewind_slide = psx_rewind_slide;

    // devices

    // disc

    // sio

    // gte

    // gpu

    // gl
    g_gl_savestate_hooks.menu_overlay_image = psx_savestate_menu_overlay_image;

    // hdtex

    // present
    PresentFeatureHooks& pf = g_present_feature_hooks;
    pf.savestate_menu_note_slots_changed = psx_savestate_menu_note_slots_changed;
    pf.savestate_menu_set_state = psx_savestate_menu_set_state;
    pf.savestate_menu_needs_present = psx_savestate_menu_needs_present;
    // The GL table above holds the same function, so both present paths share one panel and one
    // redraw.
    pf.savestate_menu_overlay_image = psx_savestate_menu_overlay_image;

    // mods
    ModSessionHooks& ms = g_mod_session_hooks;
    ms.netplay_local_view_shed = psx_netplay_local_view_shed;
    ms.netplay_local_view_clear = psx_netplay_local_view_clear;
    ms.netplay_local_port = psx_netplay_local_port;
    ms.netplay_input_player = psx_netplay_input_player;
    ms.set_rewind_blocked = psx_rewind_set_title_blocked;
    // Besides refusing new requests, this function drops the ones already waiting when it is given
    // a nonzero flag.
    ms.set_savestate_blocked = savestate_set_title_blocked;
    ms.lobby_match_caps = psx_lobby_match_caps;

    // others
    g_overlay_savestate_hooks.netplay_is_resimulating = psx_netplay_is_resimulating;
}
