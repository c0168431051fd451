// Overlay pipeline as the execution core sees it: the loader that runs native overlay code, the capture of
// code the game loads at run time, and the autocompile driver. With overlays off nothing is loaded, every
// query answers "none" and every note is ignored.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

struct OverlayRegsSnapshot {
    uint32_t words[34];  // r0..r31, HI, LO
};

extern uint32_t g_call_unit_depth;
extern void (*g_overlay_flush_pending_cycles)(void);
extern int g_psx_cps_mode;
extern int g_shadow_mmio_watch;
extern uint64_t g_shadow_mmio_hits;

const char* autocompile_degraded_reason(void);
int autocompile_toolchain_available(void);

void overlay_capture_before_dma(uint32_t ram_address, uint32_t length);
void overlay_capture_on_dma(uint32_t ram_address, uint32_t length, const uint8_t* bytes);

int overlay_fp_enabled(void);
uint32_t overlay_fp_log(uint32_t target, const OverlayRegsSnapshot* before, CPUState* ctx, int native);
void overlay_regs_snap(OverlayRegsSnapshot* snapshot, CPUState* ctx);

// Start-up, once, before any other loader operation: keeps the cache folder (511 characters at most), the game
// id (63) and the code-generation configuration hash, and sets up the data-shard folder below the cache.
// Nothing else of the loader runs in this build: no overlay is ever loaded.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
int overlay_loader_active_write_check(uint32_t physical_address, uint32_t length);
const char* overlay_loader_arch_abi(void);
int overlay_loader_call_native(CPUState* ctx, uint32_t target);
// The 52-slot table handed to overlay units and BIOS modules (include/psx_overlay.h), filled at each call.
const void* overlay_loader_callbacks(void);
int overlay_loader_dispatch(CPUState* ctx, uint32_t target);
void overlay_loader_get_counters(int* loads, int* invalidations, int* missing_manifests,
                                 uint64_t* native_dispatches, uint64_t* interpreted_dispatches,
                                 uint64_t* stale_blocked, int* last_write_pc, int* last_write_address,
                                 int* last_write_size, uint32_t* load_count_copy, int* revalidations);
uint32_t overlay_loader_get_inprogress(void);
void overlay_loader_get_status(int* active, int* valid_count, unsigned* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* regions,
                               int regions_max, int* regions_count, uint32_t* last_crc, int* last_file_found);
int overlay_loader_is_candidate(uint32_t physical_address);
// The callback table's slots of the overlay pipeline (the nested call, the interrupt checks, the charge and the
// bad-entry report) and their counters and settings.
int overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t return_pc);
void overlay_ci_wrapper(CPUState* ctx);
void overlay_ci_at_wrapper(CPUState* ctx, uint32_t resume_pc);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState* ctx, uint32_t owner, uint32_t pc);
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);
int overlay_loader_set_irq_suppress(int on, uint32_t ratelimit);
void overlay_loader_get_irq_suppress(int* on, uint32_t* ratelimit, uint64_t* suppressed);
int overlay_loader_load_frozen(void);
void overlay_loader_note_code_write(void);
int overlay_loader_registered_count(void);
void overlay_loader_resync_validation_after_restore(void);
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
int overlay_loader_shadow_native_thread_switch_bail(void);
void overlay_loader_shadow_scheduler_escape_fixup(void);
uint32_t psx_overlay_resident_crc_at(uint32_t physical_address, uint8_t* out);
int psx_overlay_shadow_diff_active(void);

}  // extern "C"
