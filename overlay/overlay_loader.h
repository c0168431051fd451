// Overlay pipeline: the loader that runs native overlay code, the capture of code the game loads at run time,
// and the autocompile driver (the machine reaches them through diag/overlay_hooks.h). With overlays off nothing
// is loaded, every query answers "none" and every note is ignored.
#pragma once

#include <cstdint>

#include "diag/overlay_hooks.h"
#include "psx_runtime.h"

extern "C" {

const char* autocompile_degraded_reason(void);
int autocompile_toolchain_available(void);

void overlay_capture_before_dma(uint32_t ram_address, uint32_t length);
void overlay_capture_on_dma(uint32_t ram_address, uint32_t length, const uint8_t* bytes);

int overlay_fp_enabled(void);
uint32_t overlay_fp_log(uint32_t target, const OverlayRegsSnapshot* before, CPUState* ctx, int native);
void overlay_regs_snap(OverlayRegsSnapshot* snapshot, CPUState* ctx);
// Writes the held fingerprints (at most 65,536, oldest first) as JSON; their number, -1 when the file cannot be
// opened.
int overlay_loader_write_fp_file(const char* path);

// Start-up, once, before any other loader operation: keeps the cache folder (511 characters at most), the game
// id (63) and the code-generation configuration hash, sets up the data-shard folder below the cache, reads the
// loader's environment settings, indexes the cache and its manifests and loads the BIOS-resident shards.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
// After a compile run: new objects join the index, every manifest is indexed again (nothing while loading is
// frozen or netplay re-simulates).
void overlay_loader_rescan(void);
// After a state load by the self-check: every address missed before is looked up again.
void overlay_loader_clear_lazy_miss(void);

// Native dispatch of the guest address: 1 when native code ran and pc holds the next guest address, else 0.
int overlay_loader_dispatch(CPUState* ctx, uint32_t target);
// The interpreter's call hook for a JAL/JALR target: the native call runs as one unit.
int overlay_loader_call_native(CPUState* ctx, uint32_t target);
int overlay_unit_defer_enabled(void);
// 1 when the (word-aligned, first 8 MiB) address is the entry of a registered or indexed function.
int overlay_loader_is_candidate(uint32_t address);
// The rule every validation applies: no instruction inside the ranges depends on a byte outside them.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, uint32_t count);
// After a guest write into watched code: blacklists a running function whose ranges it hit; the active depth.
int overlay_loader_active_write_check(uint32_t physical_address, uint32_t length);
void overlay_loader_note_code_write(void);
void overlay_loader_resync_validation_after_restore(void);
// The 52-slot table handed to overlay units and BIOS modules (include/psx_overlay.h), filled at each call.
const void* overlay_loader_callbacks(void);

// Objects the compiler publishes while the game runs: prepared (checked and loaded) on the publish thread,
// committed (registered) on the emulation thread; each record is consumed by exactly one commit or discard.
struct OverlayPreparedDll;
int published_path_valid(const char* path, char* canonical /* 768 */);
OverlayPreparedDll* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPreparedDll* record);
void overlay_loader_discard_prepared(OverlayPreparedDll* record);

// The cache's names and paths.
int parse_hex8(const char* text, uint32_t* value);
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* name_crc);
int cache_path_is_bios_resident(const char* path);
int overlay_path_canonicalize(const char* path, char* buffer, int size);
int overlay_path_canonicalize_handle(int fd, char* buffer, int size);

// Controls.
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t* dst, int max);
uint64_t overlay_loader_native_block_hits(void);
int overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen(void);
void overlay_loader_set_native_nesting(uint32_t depth, uint32_t inprogress);
void overlay_loader_native_nesting(uint32_t* depth, uint32_t* inprogress);
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* found, int32_t* index, int32_t* nrange,
                                  int32_t* matched, int32_t* outcome, uint32_t* inrange);

// Readers.
uint32_t overlay_loader_native_inprogress(void);
uint32_t overlay_loader_get_inprogress(void);
int overlay_loader_call_unit_depth(void);
void overlay_loader_get_counters(int* loads, int* invalidations, int* missing_manifests, uint64_t* native_dispatches,
                                 uint64_t* interpreted_dispatches, uint64_t* stale_blocked, int* last_write_pc,
                                 int* last_write_address, int* last_write_size, uint32_t* load_count_copy,
                                 int* revalidations);
// Objects and manifests refused since start-up, each with its printed line.
uint64_t overlay_loader_refused_count(void);
// "overlay loader: loads=.. native=.. interpreted=.. stale=.. refused=.." (formatted length).
int overlay_loader_counters_line(char* buf, int size);
// At shutdown: the counters line on stderr, when the loader ran or refused something.
void overlay_loader_print_counters(void);
void overlay_loader_get_reload_debug(int* valid_count, int* selfmod, int* candidates, int* dlls, uint32_t* last_crc,
                                     int* rehashes, int* rehash_miss, uint32_t* last_crc_again);
void overlay_loader_get_load_timing(uint64_t* total, uint64_t* max, uint64_t* last);
void overlay_loader_get_status(int* active, int* valid_count, unsigned* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* regions, int regions_max,
                               int* regions_count, uint32_t* last_crc, int* last_file_found);
int overlay_loader_registered_count(void);
uint64_t overlay_loader_gen_fastpath(void);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_segment_native(void);
uint64_t overlay_loader_segment_alias_interp(void);
uint64_t overlay_loader_take_hot_native(uint32_t* address, uint64_t* count);
const char* overlay_loader_last_msg(void);
// The image warm-up thread's counts: objects it mapped ahead, and objects still queued for it.
void overlay_loader_image_warm_counts(long* loaded, long* pending);
// Tests: every table emptied and the loader inactive; capacities above 0 replace the table sizes (candidates,
// candidate range links, lazy records, lazy page links, cache entries) until the next reset with 0.
void overlay_loader_reset_for_test(int candidates, int range_links, int lazy_records, int lazy_links, int cache);

// The callback table's slots of the overlay pipeline (the nested call, the interrupt checks, the charge and the
// bad-entry report) and their counters and settings.
int overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t return_pc);
void overlay_ci_wrapper(CPUState* ctx);
void overlay_ci_at_wrapper(CPUState* ctx, uint32_t resume_pc);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState* ctx, uint32_t owner, uint32_t pc);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);
int overlay_loader_set_irq_suppress(int on, uint32_t ratelimit);
void overlay_loader_get_irq_suppress(int* on, uint32_t* ratelimit, uint64_t* suppressed);
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
int overlay_loader_shadow_native_thread_switch_bail(void);
void overlay_loader_shadow_scheduler_escape_fixup(void);
uint32_t psx_overlay_resident_crc_at(uint32_t physical_address, uint8_t* out);
int psx_overlay_shadow_diff_active(void);
// Shadow comparison of native overlay code against the interpreter (also PSX_OVERLAY_DIFF).
int overlay_loader_set_diff_mode(int on);
// Comparisons started, divergences, and the entry of the first captured divergence (0 when none).
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* addr);
void overlay_loader_get_shadow_counters(uint64_t* calls, uint64_t* divergences, uint64_t* skipped, uint64_t* gated,
                                        uint32_t* escapes);
int overlay_loader_dump_shadow(char* buf, int size);
int overlay_loader_dump_shadow_detail(char* buf, int size);
// Dumps for the debug server (formatted length returned): the native call ring from the newest record back, the
// candidate table, the candidates of one entry address, and the recovered region and lazily indexed records of one.
int overlay_loader_dump_native_ring(char* buf, int size);
int overlay_loader_dump_candidates(char* buf, int size);
int overlay_loader_dump_candidates_at(uint32_t addr, char* buf, int size);
int overlay_loader_dump_lazy_at(uint32_t addr, char* buf, int size);

}  // extern "C"

// What the loader asks of the savestate room, its peer: whether netplay re-simulates frames now, when nothing is
// loaded or indexed. Filled by savestate/savestate_install.cpp; null reads as "not re-simulating".
struct OverlaySavestateHooks {
    int (*netplay_is_resimulating)(void);
};
extern OverlaySavestateHooks g_overlay_savestate_hooks;
