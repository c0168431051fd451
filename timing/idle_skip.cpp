// Idle skip and the vsync-query shortcut: when the guest keeps passing the same safe point in a loop that
// changes nothing but time (and perhaps counts one register down), the clock jumps forward to the next event
// that could end the wait, as if the loop had run that long.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/netplay_hooks.h"
#include "platform/env.h"
#include "timing/timing_internal.h"

extern "C" {

// Negative means undecided: the first query that gets past the netplay checks settles it from the
// environment. The idle forward refuses on any nonzero value, so undecided holds it back just as
// enabled does.
int g_idle_skip_enabled = -1;
int g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;
// This and the register access count are compared for equality between two passes; any change
// proves the loop did more than wait.
uint64_t g_guest_store_count = 0;
uint64_t g_mmio_access_count = 0;
uint32_t g_psx_call_bail = 0;
int g_precise_mode = 0;

}  // extern "C"

namespace {

// A longer jump is dropped, not shortened to this.
constexpr uint64_t kMaxSkip = 1200000;

uint32_t s_idle_pc = 0;
// False while a safe point has been seen but its registers have not been captured yet.
bool s_idle_have_snap = false;
uint32_t s_idle_gpr[32];
uint32_t s_idle_hi = 0, s_idle_lo = 0;
uint64_t s_idle_last_stores = 0, s_idle_last_mmio = 0, s_idle_last_cycle = 0;
uint32_t s_idle_quantum = 0;
// What changed between passes: -2 is no usable pattern, -1 is nothing, and 1 to 31 is the one
// register counting down.
int s_idle_progress_reg = -2;
int s_idle_progress_delta = 0;
uint32_t s_idle_streak = 0;

// The vsync-query shortcut's configuration and statistics.
struct VsyncQuery {
    // Members without an initialiser start at zero because s_vq has static storage, so a func of 0
    // means no routine is configured.
    uint32_t func, counter, gpustat_ptr, timer1_ptr, timer1_cache;
    int enabled = 1, horizon_enabled = 1, extra_horizon_enabled = 1, horizon_any = 0;
    uint32_t sites[48], extra_sites[48];
    uint32_t site_count = 0, extra_count = 0;
    uint64_t calls = 0, handled = 0, fallback_mode = 0, fallback_diagnostic = 0, fallback_layout = 0;
    uint64_t horizon_hits = 0, horizon_cycles = 0, extra_horizon_hits = 0, extra_horizon_cycles = 0;
} s_vq;

void take_snapshot(CPUState* ctx) {
    std::memcpy(s_idle_gpr, ctx->gpr, sizeof s_idle_gpr);
    s_idle_hi = ctx->hi;
    s_idle_lo = ctx->lo;
    s_idle_have_snap = true;
}

// Zero works as "no safe point" because the detector turns away a pc of 0 before comparing. The
// stale quantum and pattern do no harm: the next pass fails the comparison and resets them.
void forget() {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = false;
}

void record_point(uint64_t st, uint64_t mm, uint64_t now) {
    s_idle_last_stores = st;
    s_idle_last_mmio = mm;
    s_idle_last_cycle = now;
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Refuses zero, duplicates and anything beyond the 48 slots.
bool add_site(uint32_t* list, uint32_t* count, uint32_t ra) {
    if (ra == 0 || *count >= 48) return false;
    for (uint32_t i = 0; i < *count; ++i)
        if (list[i] == ra) return false;
    list[(*count)++] = ra;
    return true;
}

}  // namespace

extern "C" {

void psx_idle_skip_reset_detector(uint64_t cycle) {
    forget();
    s_idle_quantum = 0;
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
    s_idle_last_cycle = cycle;
}

int psx_idle_skip_is_enabled(void) {
    // Off (the usual case) answers before the netplay and self-check questions, which could only say 0 too.
    if (g_idle_skip_enabled == 0) return 0;
    // Answers 0 without settling an undecided switch, so the environment is still consulted once
    // these are off.
    if (netplay_hooks_active() || netplay_hooks_selfcheck_enabled()) return 0;
    if (g_idle_skip_enabled < 0) {
        const char* v = platform_env_string("PSX_IDLE_SKIP");
        // Only the first character counts, and anything but 1 means off.
        g_idle_skip_enabled = (v && v[0] == '1') ? 1 : 0;
        psx_switches_changed();
    }
    return g_idle_skip_enabled;
}

void psx_idle_skip_set_enabled(int on) {
    g_idle_skip_enabled = on ? 1 : 0;
    psx_switches_changed();
}

// The vblank bounds the wait whatever the mask says; the sound unit counts only if its interrupt,
// bit 9, is enabled. The result is at least 1.
uint32_t psx_idle_cycles_to_next_observable_event(void) {
    const uint32_t mask = psx_irq_get_mask();
    uint32_t h = interrupts_cycles_to_vblank();
    for (const TimedDevice& d : g_timed_devices) h = min_u32(h, d.cycles_to_irq(mask));
    if (mask & (1u << 9)) h = min_u32(h, psx_spu_sample_event_cycles_to_next());
    return h == 0 ? 1 : h;
}

// Called at each safe point. The first pass notes the pc and counters, the second captures the
// registers, the third sets the pass length and pattern, and two more must match. The sixth pass
// is thus the earliest that can jump.
void psx_idle_note_check(CPUState* ctx, uint32_t pc) {
    if (g_ls_replay_active || netplay_hooks_active() || netplay_hooks_selfcheck_enabled()) return;
    if (!psx_idle_skip_is_enabled() || g_idle_note_suppress) return;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode != 0) {
        forget();
        return;
    }
    const uint64_t now = psx_cycle_count, st = g_guest_store_count, mm = g_mmio_access_count;

    if (pc != s_idle_pc || !s_idle_have_snap || st != s_idle_last_stores || mm != s_idle_last_mmio) {
        // Second quiet pass at the same point: only now are the registers worth copying.
        if (pc == s_idle_pc && !s_idle_have_snap && st == s_idle_last_stores && mm == s_idle_last_mmio) {
            take_snapshot(ctx);
        } else {
            s_idle_pc = pc;
            s_idle_have_snap = false;
        }
        s_idle_streak = 0;
        s_idle_quantum = 0;
        s_idle_progress_delta = 0;
        s_idle_progress_reg = -2;
        record_point(st, mm, now);
        return;
    }

    int changed = 0, reg = -1;
    // Register 0 is skipped because it is hardwired to zero on MIPS.
    for (int i = 1; i < 32; ++i)
        if (ctx->gpr[i] != s_idle_gpr[i]) {
            ++changed;
            reg = i;
        }
    int pattern, delta = 0;
    if (ctx->hi != s_idle_hi || ctx->lo != s_idle_lo || changed >= 2)
        pattern = -2;
    else if (changed == 1 && ctx->gpr[reg] == s_idle_gpr[reg] - 1)
        pattern = reg, delta = -1;
    else if (changed == 1)
        pattern = -2;
    else
        pattern = -1;

    const uint32_t q = uint32_t(now - s_idle_last_cycle);
    // A pass that took no time or more than 32768 cycles cannot serve as the unit of a jump, so
    // the streak starts over from this state.
    if (pattern == -2 || q == 0 || q > 0x8000) {
        s_idle_streak = 0;
        s_idle_quantum = 0;
        s_idle_progress_delta = 0;
        s_idle_progress_reg = -2;
        take_snapshot(ctx);
        record_point(st, mm, now);
        return;
    }
    if (q != s_idle_quantum || pattern != s_idle_progress_reg || delta != s_idle_progress_delta) {
        s_idle_quantum = q;
        s_idle_progress_reg = pattern;
        s_idle_progress_delta = delta;
        // This pass is the first of the new pattern, hence 1 and not 0.
        s_idle_streak = 1;
        take_snapshot(ctx);
        record_point(st, mm, now);
        return;
    }

    const uint32_t old = s_idle_streak;
    // Capped so that a long wait cannot wrap the count.
    if (old < 1000000) ++s_idle_streak;
    take_snapshot(ctx);
    record_point(st, mm, now);
    if (old < 3) return;

    const uint32_t h = psx_idle_cycles_to_next_observable_event();
    // The event falls within the next pass, so the loop can simply run to it.
    if (h <= q) return;
    // Rounded up to whole passes so the loop keeps its phase. With h 1000 and q 300, k is 4 and
    // the jump is 1200 cycles, 200 past the event.
    const uint64_t k = (uint64_t(h) + q - 1) / q;
    uint64_t skip;
    if (s_idle_progress_reg == -1) {
        skip = uint64_t(q) * k;
        if (skip > kMaxSkip) return;
    } else {
        const int r = s_idle_progress_reg;
        const uint32_t v = ctx->gpr[r];
        // Stops the counter at 1 or above, so the guest itself runs the pass that ends the loop.
        // With k 4, a counter of 10 drops to 6, a counter of 3 drops only to 1, and 0 or 1 gives
        // no jump.
        const uint64_t n = v == 0 ? 0 : (k < uint64_t(v) - 1 ? k : uint64_t(v) - 1);
        if (n == 0) return;
        skip = uint64_t(q) * n;
        if (skip > kMaxSkip) return;
        // Changed only after the size check, so a refused jump leaves the register as it was.
        ctx->gpr[r] = v - uint32_t(n);
    }
    ++g_idle_skip_count;
    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = q;
    // The narrowing is harmless, as kMaxSkip bounds the value.
    psx_advance_cycles(uint32_t(skip));
    s_idle_streak = 0;
    take_snapshot(ctx);
    // The counters and clock are read afresh because advancing may have moved them. The pass
    // length and pattern survive, so four more matching passes allow the next jump.
    record_point(g_guest_store_count, g_mmio_access_count, psx_cycle_count);
}

// ---- Vsync-query shortcut -------------------------------------------------------------------------------------

void psx_vsync_query_hle_set_enabled(int on) { s_vq.enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_vq.horizon_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_vq.extra_horizon_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra) { add_site(s_vq.sites, &s_vq.site_count, ra); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra) {
    add_site(s_vq.extra_sites, &s_vq.extra_count, ra);
}

// The shortcut is never configured in this system; a configured routine is refused (counted) and left to the
// native function, so guest behaviour never depends on it.
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t) {
    // Each call ends in exactly one fallback counter, so the three add up to the calls. The
    // argument register must hold -1, the query form, to get past the first test.
    ++s_vq.calls;
    if (!s_vq.enabled || ctx->gpr[4] != 0xFFFFFFFFu) {
        ++s_vq.fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_vq.fallback_diagnostic;
        return 0;
    }
    ++s_vq.fallback_layout;
    return 0;
}

int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target) {
    // The zero test keeps a call to address 0 from matching an unconfigured routine.
    if (s_vq.func == 0 || target != s_vq.func) return 0;
    return psx_vsync_query_hle_enter(ctx, target);
}

// Writes the members without enclosing braces. The return value is the full text length even when
// the buffer is null or too small, so a caller can detect a cut.
int psx_vsync_query_hle_stats_json(char* buffer, int size) {
    char text[1024];
    const int n = std::snprintf(
        text, sizeof text,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_vq.enabled, s_vq.horizon_enabled, s_vq.extra_horizon_enabled, s_vq.horizon_any,
        (unsigned long long)s_vq.calls, (unsigned long long)s_vq.handled, (unsigned long long)s_vq.fallback_mode,
        (unsigned long long)s_vq.fallback_diagnostic, (unsigned long long)s_vq.fallback_layout, s_vq.site_count,
        (unsigned long long)s_vq.horizon_hits, (unsigned long long)s_vq.horizon_cycles, s_vq.extra_count,
        (unsigned long long)s_vq.extra_horizon_hits, (unsigned long long)s_vq.extra_horizon_cycles);
    if (buffer && size > 0) std::snprintf(buffer, size_t(size), "%s", text);
    return n;
}

}  // extern "C"
