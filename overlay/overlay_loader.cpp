#include "overlay/overlay_loader.h"

#include <cstdio>
#include <cstring>

#include "core/data_shards.h"
#include "overlay/overlay_internal.h"
#include "platform/abi.h"

extern "C" {

void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int g_shadow_mmio_watch = 0;
uint64_t g_shadow_mmio_hits = 0;

}  // extern "C"

namespace {
uint32_t s_code_write_gen = 0;

// What start-up handed the loader: the cache folder, the game's id and the code-generation configuration hash.
struct LoaderSetup {
    char cache_dir[512];
    char game_id[64];
    uint32_t config_hash;
};
LoaderSetup s_setup{};
}  // namespace

extern "C" {

int overlay_fp_enabled(void) { return 0; }
uint32_t overlay_fp_log(uint32_t, const OverlayRegsSnapshot*, CPUState*, int) { return 0; }

void overlay_regs_snap(OverlayRegsSnapshot* snapshot, CPUState* ctx) {
    std::memcpy(snapshot->words, ctx->gpr, sizeof ctx->gpr);
    snapshot->words[32] = ctx->hi;
    snapshot->words[33] = ctx->lo;
}

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    std::snprintf(s_setup.cache_dir, sizeof s_setup.cache_dir, "%s", cache_root ? cache_root : "");
    std::snprintf(s_setup.game_id, sizeof s_setup.game_id, "%s", game_id ? game_id : "");
    s_setup.config_hash = config_hash;
    // Shards share the cache with the overlays: one folder per game below it, named by the id as kept.
    ds_init(cache_root ? s_setup.cache_dir : nullptr, game_id ? s_setup.game_id : nullptr);
}

int overlay_loader_active_write_check(uint32_t, uint32_t) { return 0; }
const char* overlay_loader_arch_abi(void) { return kPlatformAbiTag; }
int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }

void overlay_loader_get_counters(int* loads, int* invalidations, int* missing_manifests,
                                 uint64_t* native_dispatches, uint64_t* interpreted_dispatches,
                                 uint64_t* stale_blocked, int* last_write_pc, int* last_write_address,
                                 int* last_write_size, uint32_t* load_count_copy, int* revalidations) {
    if (loads) *loads = 0;
    if (invalidations) *invalidations = 0;
    if (missing_manifests) *missing_manifests = 0;
    if (native_dispatches) *native_dispatches = 0;
    if (interpreted_dispatches) *interpreted_dispatches = 0;
    if (stale_blocked) *stale_blocked = 0;
    if (last_write_pc) *last_write_pc = 0;
    if (last_write_address) *last_write_address = 0;
    if (last_write_size) *last_write_size = 0;
    if (load_count_copy) *load_count_copy = 0;
    if (revalidations) *revalidations = 0;
}

uint32_t overlay_loader_get_inprogress(void) { return 0; }

void overlay_loader_get_status(int* active, int* valid_count, unsigned* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t*, int,
                               int* regions_count, uint32_t* last_crc, int* last_file_found) {
    if (active) *active = 0;
    if (valid_count) *valid_count = 0;
    if (regions_checked) *regions_checked = 0;
    if (cache_dir && cache_dir_size > 0) std::snprintf(cache_dir, size_t(cache_dir_size), "%s", s_setup.cache_dir);
    if (game_id && game_id_size > 0) std::snprintf(game_id, size_t(game_id_size), "%s", s_setup.game_id);
    if (regions_count) *regions_count = 0;
    if (last_crc) *last_crc = 0;
    if (last_file_found) *last_file_found = 0;
}

int overlay_loader_is_candidate(uint32_t) { return 0; }
// No overlay function runs while nothing is loaded.
int overlay_active_covers(uint32_t) { return 0; }
int overlay_loader_load_frozen(void) { return 0; }
void overlay_loader_note_code_write(void) { ++s_code_write_gen; }
int overlay_loader_registered_count(void) { return 0; }
void overlay_loader_resync_validation_after_restore(void) {}
void overlay_loader_shadow_escape_fixup(uint64_t) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void overlay_loader_shadow_scheduler_escape_fixup(void) {}

uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* out) {
    if (out) *out = 0;
    return 0;
}

int psx_overlay_shadow_diff_active(void) { return 0; }

}  // extern "C"
