// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "overlay/overlay_install.h"

#include "diag/overlay_hooks.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "present/feature_hooks.h"

// Only stores function addresses: nothing is loaded or started here, and a second call writes the
// same pointers again. The loader stays inactive until overlay_loader_init has run. The compiler
// checks each function against the type of its slot, so a changed signature fails to build here.
void overlay_install_hooks(void) {
    // core
    g_overlay_hooks.dispatch = overlay_loader_dispatch;
    g_overlay_hooks.call_native = overlay_loader_call_native;
    g_overlay_hooks.is_candidate = overlay_loader_is_candidate;
    // The function behind this slot ignores the address it is given: it sets the flag to 0 and
    // returns the loader's last CRC.
    g_overlay_hooks.resident_crc_at = psx_overlay_resident_crc_at;
    // The next three slots work together. overlay_fp_log records without looking at the switch, so
    // a caller has to ask fp_enabled first, take the register snapshot before the call, and pass
    // it to fp_log afterwards, which takes the second snapshot itself.
    g_overlay_hooks.fp_enabled = overlay_fp_enabled;
    g_overlay_hooks.regs_snap = overlay_regs_snap;
    g_overlay_hooks.fp_log = overlay_fp_log;
    g_overlay_hooks.active_write_check = overlay_loader_active_write_check;
    g_overlay_hooks.note_code_write = overlay_loader_note_code_write;
    g_overlay_hooks.resync_validation_after_restore = overlay_loader_resync_validation_after_restore;
    g_overlay_hooks.shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
    g_overlay_hooks.shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
    g_overlay_hooks.shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
    g_overlay_hooks.shadow_diff_active = psx_overlay_shadow_diff_active;
    g_overlay_hooks.native_nesting = overlay_loader_native_nesting;
    g_overlay_hooks.set_native_nesting = overlay_loader_set_native_nesting;
    g_overlay_hooks.get_inprogress = overlay_loader_get_inprogress;
    g_overlay_hooks.native_inprogress = overlay_loader_native_inprogress;
    g_overlay_hooks.call_unit_depth = overlay_loader_call_unit_depth;
    g_overlay_hooks.get_ci_skip_diag = overlay_loader_get_ci_skip_diag;
    g_overlay_hooks.load_frozen = overlay_loader_load_frozen;
    // Reports L.valid_count, which is kept apart from the number of candidates in the table.
    g_overlay_hooks.registered_count = overlay_loader_registered_count;
    g_overlay_hooks.get_counters = overlay_loader_get_counters;
    g_overlay_hooks.get_status = overlay_loader_get_status;
    g_overlay_hooks.get_load_timing = overlay_loader_get_load_timing;
    g_overlay_hooks.take_hot_native = overlay_loader_take_hot_native;
    g_overlay_hooks.get_shadow_summary = overlay_loader_get_shadow_summary;
    g_overlay_hooks.get_capture_status = overlay_autocapture_get_status;
    g_overlay_hooks.capture_count = overlay_capture_count;
    g_overlay_hooks.autocompile_degraded_reason = autocompile_degraded_reason;
    g_overlay_hooks.autocompile_toolchain_available = autocompile_toolchain_available;
    // overlay_loader_init also calls this function once, before it loads the first object, and
    // ignores the returned table.
    g_overlay_hooks.callbacks = overlay_loader_callbacks;
    g_overlay_hooks.capture_before_dma = overlay_capture_before_dma;
    g_overlay_hooks.capture_on_dma = overlay_capture_on_dma;
    g_overlay_hooks.autocapture_tick = overlay_autocapture_tick;
    g_overlay_hooks.code_provider_active = code_provider_active;

    // devices

    // disc

    // sio

    // gte

    // gpu

    // gl

    // hdtex

    // present
    g_present_feature_hooks.autocompile_busy = autocompile_busy;

    // others
}
