// Data shards: memoised guest calls, kept in memory and in ".dss" files under the overlay cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_runtime.h"

extern "C" {

extern int g_ds_recording;

// Sets the shard folder "<cache_dir>/<game id>/datashards" and creates it (every level). The game id is made
// a safe file-name component first. Nothing happens when an argument is missing.
void ds_init(const char* cache_dir, const char* game_id);
// The shard folder, or null before ds_init.
const char* ds_cache_dir(void);
// Copies game_id with every character outside [A-Za-z0-9._-] replaced by '_'; "", "." and ".." become "_".
void ds_sanitize_game_id(const char* game_id, char* out, size_t size);
void ds_set_enabled(int enabled);
void ds_note_read(uint32_t address, uint32_t width);
void ds_note_write(uint32_t address, uint32_t width);
void ds_note_mmio(void);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);
// 1 when the call was replayed (pc = ra; the function body must be skipped), else 0 (a capture may be armed).
int psx_datashard_enter(CPUState* ctx, uint32_t key);
void psx_datashard_ret(CPUState* ctx);
int ds_stats_json(char* buffer, int size);
// Test hook: drop every shard, the folder and the statistics; disable.
void ds_reset_for_test(void);

}  // extern "C"
