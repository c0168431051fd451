// What the machine asks of the overlay pipeline (the loader that runs native overlay code, the capture of code
// the game loads at run time, the autocompile driver), and the state the pipeline shares with it. The overlay
// room fills g_overlay_hooks at start-up (overlay/overlay_install.cpp); a pointer left null answers as the
// pipeline does with overlays off: nothing is loaded or dispatched, every query answers "none" and every note
// is ignored.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

struct OverlayRegsSnapshot {
    uint32_t words[34];  // r0..r31, HI, LO
};

// A code provider: something that turns a written capture into native objects.
struct CodeProvider {
    const char* name;
    int (*configured)(void);
    int (*request)(void);
    int (*busy)(void);
    void (*poll_main)(void);
};

// Read on the dispatch, interrupt and bus paths; written by the overlay pipeline (and the game's constructor
// marks for the CPS mode).
extern uint32_t g_call_unit_depth;
extern void (*g_overlay_flush_pending_cycles)(void);
extern int g_psx_cps_mode;
extern int g_shadow_mmio_watch;
extern uint64_t g_shadow_mmio_hits;

}  // extern "C"

struct OverlayHooks {
    // ---- dispatch (core) ----
    // Native dispatch of the guest address: 1 when native code ran and pc holds the next guest address (null: 0).
    int (*dispatch)(CPUState* ctx, uint32_t target);
    // The interpreter's call hook for a JAL/JALR target: the native call runs as one unit (null: 0, not run).
    int (*call_native)(CPUState* ctx, uint32_t target);
    // 1 when the address is the entry of a registered or indexed function (null: 0).
    int (*is_candidate)(uint32_t address);
    // The resident region's CRC at the address (null: 0, flag 0).
    uint32_t (*resident_crc_at)(uint32_t physical_address, uint8_t* flag);
    // Register fingerprints of native calls (null: off, nothing logged).
    int (*fp_enabled)(void);
    void (*regs_snap)(OverlayRegsSnapshot* snapshot, CPUState* ctx);
    uint32_t (*fp_log)(uint32_t target, const OverlayRegsSnapshot* before, CPUState* ctx, int native);

    // ---- guest writes into watched code, state restores (core) ----
    int (*active_write_check)(uint32_t physical_address, uint32_t length);
    void (*note_code_write)(void);
    void (*resync_validation_after_restore)(void);

    // ---- the shadow comparison against the interpreter (core, gte) ----
    void (*shadow_escape_fixup)(uint64_t epoch);
    // 1 when a thread switch must be abandoned because a shadow comparison runs (null: 0).
    int (*shadow_native_thread_switch_bail)(void);
    void (*shadow_scheduler_escape_fixup)(void);
    // Whether a shadow comparison runs now (null: 0).
    int (*shadow_diff_active)(void);

    // The loader's native nesting (depth and the block in progress) as a render pass checkpoints and puts it back
    // (null: nothing nested, nothing to put back).
    void (*native_nesting)(uint32_t* depth, uint32_t* inprogress);
    void (*set_native_nesting)(uint32_t depth, uint32_t inprogress);

    // ---- readers for diagnostics and BIOS modules (core); null leaves every output as it is ----
    uint32_t (*get_inprogress)(void);
    // The same address for the debug server's sampler (null: 0).
    uint32_t (*native_inprogress)(void);
    // Call-unit nesting and the six counters of the interrupt checks made from native overlay code (skipped in a
    // call unit, suppressed, none pending, masked by SR, delivery not needed, entered), for the post-load probe.
    int (*call_unit_depth)(void);
    void (*get_ci_skip_diag)(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                             uint64_t* enter);
    int (*load_frozen)(void);
    int (*registered_count)(void);
    void (*get_counters)(int* loads, int* invalidations, int* missing_manifests, uint64_t* native_dispatches,
                         uint64_t* interpreted_dispatches, uint64_t* stale_blocked, int* last_write_pc,
                         int* last_write_address, int* last_write_size, uint32_t* load_count_copy, int* revalidations);
    void (*get_status)(int* active, int* valid_count, unsigned* regions_checked, char* cache_dir, int cache_dir_size,
                       char* game_id, int game_id_size, uint32_t* regions, int regions_max, int* regions_count,
                       uint32_t* last_crc, int* last_file_found);
    // The performance snapshot's other readers: load times in microseconds (total, maximum, last), the hottest
    // native entry since the last call (its address and count; the counts start again), the shadow summary.
    void (*get_load_timing)(uint64_t* total, uint64_t* max, uint64_t* last);
    uint64_t (*take_hot_native)(uint32_t* address, uint64_t* count);
    void (*get_shadow_summary)(uint64_t* calls, uint64_t* divergences, uint32_t* address);
    // Code-window captures: triggers and the code-window growth at the last one, and the windows captured.
    void (*get_capture_status)(int* enabled, uint64_t* triggers, uint64_t* last_dispatch_growth);
    uint32_t (*capture_count)(void);
    // Why autocompile gave up, or null (null: never degraded).
    const char* (*autocompile_degraded_reason)(void);
    int (*autocompile_toolchain_available)(void);
    // The callback table handed to overlay units and BIOS modules (include/psx_overlay.h; null: none).
    const void* (*callbacks)(void);

    // ---- capture of code loaded by DMA (devices) ----
    void (*capture_before_dma)(uint32_t ram_address, uint32_t length);
    void (*capture_on_dma)(uint32_t ram_address, uint32_t length, const uint8_t* bytes);

    // ---- once per host frame (present) ----
    void (*autocapture_tick)(void);
    // The code provider the autocapture hands snapshots to (null: none).
    const CodeProvider* (*code_provider_active)(void);
};

extern OverlayHooks g_overlay_hooks;
