// The instruction-cache model.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// ---- icache.cpp: instruction-cache model ---------------------------------------------------------------------
int psx_icache_enabled(void);
void psx_icache_fetch_fn(CPUState* ctx, uint32_t pc);
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
// Test hook: forget the cached PSX_ICACHE value and the shadow state (the next reset latches again).
void psx_icache_reload_env_switches_for_test(void);

// A miss at a cached address: the line's tags as its refill from pc's word leaves them, and the refill's cycles
// (unscaled) from word `word_in_line` (0-3) of its line.
extern uint32_t g_psx_icache_tv[1024];
inline void psx_icache_refill(uint32_t pc) {
    uint32_t* line = &g_psx_icache_tv[(pc & 0xFF0u) >> 2];
    const uint32_t base = pc & ~0xFu, w = (pc >> 2) & 3u;
    for (uint32_t i = 0; i < 4; ++i) line[i] = i < w ? base + 4 * i + 2 : base + 4 * i;
}
inline uint32_t psx_icache_refill_cycles(uint32_t word_in_line) { return 7 - word_in_line; }

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);

// After the tags were written wholesale (a savestate): sets g_psx_icache_uncached_tags when one of them
// needs it.
void psx_icache_tags_loaded(void);

}  // extern "C"
