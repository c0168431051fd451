// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "shell/shell_install.h"

#include "debug/debug_server.h"
#include "mods/mod_api_setters.h"
#include "present/feature_hooks.h"
#include "shell/debug_keys.h"
#include "shell/game_handover.h"
#include "shell/netplay_glue.h"

void shell_install_hooks(void) {
    // core

    // devices

    // disc

    // sio

    // gte

    // gpu

    // gl

    // hdtex

    // present
    g_present_feature_hooks.netplay_note_present = netplay_note_present;
    g_present_feature_hooks.crop_to_netplay_local_viewport = crop_present_to_netplay_local_viewport;

    // mods
    psx_mod_set_config_path_source([] { return handover_state().config_path.c_str(); });

    // debug
    debug_set_toggle_key_handler(psx_debug_toggle_key);

    // others
}
