// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "mods/mods_hook_install.h"

#include "diag/mod_hooks.h"
#include "gl/gl_mod_hooks.h"
#include "mods/mod_owned_settings.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/openxr.h"
#include "mods/render_pass.h"
#include "present/feature_hooks.h"
#include "psx_mod_plugin.h"

// Stores function addresses in three global tables, g_mod_hooks, g_gl_mod_hooks and
// g_present_feature_hooks, so that lower layers can call up into this one without naming its
// functions. The assignments are unconditional and nothing is returned, so a second call would
// store the same pointers again. Two steps are calls instead of assignments:
// mod_runtime_install_dispatch_hook and openxr_install_presentation. A function offered through a
// new table field also needs its assignment here, since the field otherwise keeps its earlier
// value.
void mods_install_hooks(void) {
    // core
    g_mod_hooks.dispatch_guest_function = psx_mod_dispatch_guest_function;
    g_mod_hooks.function_entry = psx_mod_function_entry;
    g_mod_hooks.function_entry_active = psx_mod_function_entry_active;
    g_mod_hooks.function_entry_context_save = mod_runtime_function_entry_context_save;
    g_mod_hooks.function_entry_context_restore = mod_runtime_function_entry_context_restore;
    mod_runtime_install_dispatch_hook();
    g_mod_hooks.instruction = psx_mod_instruction;
    g_mod_hooks.host_output_scope = psx_mod_host_output_scope;
    g_mod_hooks.render_pass_mmio_read_allowed = render_pass_mmio_read_allowed;
    g_mod_hooks.render_pass_guest_escape = render_pass_guest_escape;
    g_mod_hooks.disc_extent_start = mod_runtime_disc_extent_start;
    g_mod_hooks.disc_sector_count = mod_runtime_disc_sector_count;
    g_mod_hooks.read_disc_extent = mod_runtime_read_disc_extent;
    g_mod_hooks.patch_disc_sector = mod_runtime_patch_disc_sector;
    g_mod_hooks.cdda_track_count = mod_runtime_cdda_track_count;
    g_mod_hooks.cdda_track_start = mod_runtime_cdda_track_start;
    g_mod_hooks.read_cdda_sector = mod_runtime_read_cdda_sector;
    g_mod_hooks.disc_file_extent = psx_mod_disc_file_extent;
    g_mod_hooks.read_disc_file_sectors = KelvardinV4::mod_runtime_read_disc_file_sectors;
    g_mod_hooks.fingerprint = KelvardinV4::mod_runtime_fingerprint;
    g_mod_hooks.counter_add = psx_mod_counter_add;
    g_mod_hooks.on_vblank = mod_runtime_on_vblank;
    // The packet hook's result is the bank number the pixel hook looks up: top bytes 0x01 in the
    // second colour word and 0x02 in the third give 0x0201, bank 513. Zero means no bank, and the
    // pixel hook returns null for it. That lookup can also enter a plug-in's resolver, when the
    // bank is not yet defined.
    g_mod_hooks.texture_packet_bank = mod_texture_packet_bank;
    g_mod_hooks.texture_packet_precision = mod_texture_packet_precision;
    g_mod_hooks.texture_bank_batchable = mod_texture_bank_batchable;
    g_mod_hooks.texture_bank_pixels = mod_texture_bank_pixels;
    g_mod_hooks.netplay_is_active = psx_mod_netplay_is_active;
    g_mod_hooks.netplay_requires_texture_banks = psx_mod_netplay_requires_texture_banks;

    // devices

    // disc

    // sio

    // gte

    // gpu

    // gl
    g_gl_mod_hooks.render_pass_netplay_enabled = render_pass_netplay_enabled;
    g_gl_mod_hooks.xr_session_active = psx_openxr_session_active;
    g_gl_mod_hooks.xr_shutdown = psx_openxr_shutdown;
    g_gl_mod_hooks.xr_mirror_active = xr_mirror_active;
    g_gl_mod_hooks.xr_mirror_mode = xr_mirror_mode;
    openxr_install_presentation();

    // hdtex

    // present
    PresentFeatureHooks& pf = g_present_feature_hooks;
    // pf is a reference, so these assignments reach the global table; through a copy they would be
    // lost on return.
    pf.mod_internal_resolution_request = psx_mod_internal_resolution_request;
    pf.mod_set_adaptive_display_aspect = psx_mod_set_adaptive_display_aspect;
    pf.mod_on_savestate_loaded = mod_runtime_on_savestate_loaded;
    pf.projection_reset_session = psx_projection_reset_session;

    // others
}
