// Instruction-cache model: a 4 KiB direct-mapped cache of 16-byte lines. Native code does not fetch, so each
// fetch point asks the model, which charges the refill cycles of a miss to the guest clock. It also follows
// the guest's own cache manipulation through isolated-cache stores.
#include <cstdlib>
#include <cstring>

#include "cpu/cpu_internal.h"
#include "cpu/icache.h"
#include "cpu/interpreter_internal.h"
#include "platform/env.h"

extern "C" {

uint32_t g_psx_icache_tv[1024];
int g_psx_icache_active = -1;
int g_psx_icache_uncached_tags = 0;
int g_psx_icache_irregular_lines = 0;

}  // extern "C"

namespace {

int s_icache_enabled = -1;
int s_icache_shadow_state = 0;
uint32_t s_icache_shadow_entry[1024];
uint32_t s_icache_shadow_live[1024];

// Whether the valid words of the line at `line` are not the words from some word to the line's end (each valid
// word holds its own address, the refill's pattern): only an isolated-cache store in tag-test mode, or tags loaded
// from elsewhere, can leave such a line.
bool line_irregular(const uint32_t* line) {
    const uint32_t base = line[0] & ~0xFu;
    bool seen_valid = false;
    for (uint32_t i = 0; i < 4; ++i) {
        const bool valid = line[i] == base + 4 * i;
        if (seen_valid && !valid) return true;
        seen_valid = seen_valid || valid;
        if ((line[i] & ~0xFu) != base && line[i] != 1u) return true;
    }
    return false;
}

void note_line(const uint32_t* line) {
    if (!g_psx_icache_irregular_lines && line_irregular(line)) g_psx_icache_irregular_lines = 1;
}

void latch_switch() {
    if (g_psx_icache_active < 0) {
        g_psx_icache_active = psx_icache_enabled();
        psx_switches_changed();
    }
}

// A fetch that misses fills its line and answers its cycles (scaled); a hit, or the model off, answers -1.
int64_t miss_cost(uint32_t pc) {
    if (g_ls_replay_active && s_icache_shadow_state != 2) return -1;
    latch_switch();
    if (!g_psx_icache_active) return -1;
    if (g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc) return -1;
    uint32_t cost;
    if (pc >= 0xA0000000u) {
        cost = PSX_ICACHE_UNCACHED_FETCH_CYCLES;
    } else {
        psx_icache_refill(pc);
        cost = psx_icache_refill_cycles((pc >> 2) & 3u);
    }
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        const uint64_t t = uint64_t(cost) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
        cost = uint32_t(t >> 16);
    }
    return cost;
}

// A miss ends the running load overlap, then waits for the line.
void fetch(CPUState* ctx, uint32_t pc) {
    const int64_t cost = miss_cost(pc);
    if (cost < 0) return;
    ctx->load_counters[ctx->load_counter_index] = 0;
    ctx->load_counter_index = 0;
    if (cost) psx_advance_cycles(uint32_t(cost));
}

}  // namespace

extern "C" {

int psx_icache_enabled(void) {
    if (s_icache_enabled < 0) {
        const char* v = platform_env_string("PSX_ICACHE");
        s_icache_enabled = !(v && v[0] == '0');
    }
    return s_icache_enabled;
}

void psx_icache_reset(void) {
    g_psx_icache_active = psx_icache_enabled();
    for (uint32_t& t : g_psx_icache_tv) t = 1;
    g_psx_icache_uncached_tags = 0;
    g_psx_icache_irregular_lines = 0;
    psx_switches_changed();
}

void psx_icache_fetch(CPUState* ctx, uint32_t pc) { fetch(ctx, pc); }
void psx_icache_fetch_fn(CPUState* ctx, uint32_t pc) { fetch(ctx, pc); }
void psx_icache_fetch_miss(CPUState* ctx, uint32_t pc) { fetch(ctx, pc); }

int psx_icache_fetch_timed(uint32_t pc) {
    const int64_t cost = miss_cost(pc);
    if (cost < 0) return 0;
    if (cost) psx_advance_cycles(uint32_t(cost));
    return 1;
}

void psx_icache_tags_loaded(void) {
    for (const uint32_t t : g_psx_icache_tv)
        if (t >= 0xA0000000u) g_psx_icache_uncached_tags = 1;
    for (uint32_t line = 0; line < 256; ++line) note_line(&g_psx_icache_tv[4 * line]);
    psx_switches_changed();
}

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value) {
    if (g_ls_replay_active && s_icache_shadow_state != 2) return;
    latch_switch();
    if (!(cache_ctrl & 7u) || !(cache_ctrl & 0x800u) || !g_psx_icache_active) return;
    const uint32_t v = (cache_ctrl & 4u) ? value << ((address & 3u) * 8) : 0;
    const uint32_t base = address & ~0xFu;
    if (base >= 0xA0000000u && !g_psx_icache_uncached_tags) {
        g_psx_icache_uncached_tags = 1;
        psx_switches_changed();
    }
    uint32_t* line = &g_psx_icache_tv[(address & 0xFF0u) >> 2];
    for (uint32_t i = 0; i < 4; ++i) line[i] = (v >> i) & 1u ? base + 4 * i : base + 4 * i + 2;
    note_line(line);
}

int psx_icache_shadow_record_begin(void) {
    if (s_icache_shadow_state != 0) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_icache_shadow_state != 1) return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    psx_icache_tags_loaded();
    s_icache_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_icache_shadow_state != 2) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    psx_icache_tags_loaded();
    s_icache_shadow_state = 0;
}

void psx_icache_shadow_abort(void) {
    if (s_icache_shadow_state == 2) {
        std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
        psx_icache_tags_loaded();
    }
    s_icache_shadow_state = 0;
}

void psx_icache_reload_env_switches_for_test(void) {
    s_icache_enabled = -1;
    g_psx_icache_active = -1;
    s_icache_shadow_state = 0;
    psx_switches_changed();
}

}  // extern "C"
