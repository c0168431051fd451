// Shadow comparison: with diff mode on, an overlay entry is first run in the interpreter on the real context
// while its memory traffic is recorded, then the native function is replayed on a copy of the starting context
// against that recording, and the two end states are compared field by field. The interpreted run always
// stands; a divergence bars the candidate from native execution for the rest of the run.
#include <cstdio>
#include <cstring>

#include "bios/bios.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/icache.h"
#include "cpu/lockstep.h"
#include "diag/diag_state.h"
#include "gte/gte.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"
#include "timing/timing.h"

namespace ovl {

namespace {

// A candidate is compared while its clean passes are at most kPassLimit, so 32 passes in a row,
// counts 0 to 31, end its comparisons.
constexpr int kRecordCap = 512, kPerEntryCap = 16, kPassLimit = 31, kReplayCallCap = 8192;

// One logged divergence. kind is the number returned by compare, or 16 or 18 from
// compare_candidate; index, reg and ram_off stay -1 where the kind does not fill them.
struct ShadowRecord {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops, trace_kind, trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

// The global switches and counters as they were before a comparison. There is a single copy, which
// suffices because in_shadow keeps comparisons from nesting.
struct Saved {
    bool supp;
    int native_exec, mmio_watch;
    ExecPhase exec_phase;
    uint32_t call_bail, debug_func, irq_calls;
    uint64_t irq_supp;
};

struct ShadowState {
    int diff_mode;
    uint32_t diff_addr;
    int in_shadow;
    int cand;  // candidate whose native replay runs, -1 outside the replay
    // The exception epoch at the start of the comparison, used to tell which escapes end it.
    uint64_t epoch;
    // Set when the native replay tried to switch threads, which is treated as a divergence even if
    // the end states agree.
    int scheduler_bail;
    Saved saved;
    uint64_t calls, divs, skipped_dev;
    uint32_t escapes, escapes_native;
    // Once set, the register snapshot below is kept until shadow_reset, so it describes the first
    // divergence only.
    int detail_captured;
    uint32_t detail_addr, nat_gpr[32], int_gpr[32], nat_hi, int_hi, nat_lo, int_lo;
    ShadowRecord rec[kRecordCap];
    int n;
};
ShadowState S{};

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Ranges are half-open, so neighbours do not overlap: one ending at 0x1100 and one starting at
// 0x1100 share no byte.
bool ranges_overlap(const Candidate& a, const Candidate& b) {
    for (int i = 0; i < a.nranges; ++i)
        for (int j = 0; j < b.nranges; ++j)
            if (a.range_start[i] < b.range_start[j] + b.range_len[j] &&
                b.range_start[j] < a.range_start[i] + a.range_len[i])
                return true;
    return false;
}

// With no address set everything is in scope. Otherwise a candidate qualifies if it starts at the
// address, contains it, or shares bytes with another candidate that starts there.
bool in_scope(const Candidate& c) {
    if (S.diff_addr == 0) return true;
    const uint32_t d = S.diff_addr & 0x1FFFFFFFu;
    if (c.addr == d) return true;
    for (int r = 0; r < c.nranges; ++r)
        if (c.range_start[r] <= d && d < c.range_start[r] + c.range_len[r]) return true;
    for (int i = 0; i < L.cand_n; ++i)
        if (L.cand[i].addr == d && ranges_overlap(L.cand[i], c)) return true;
    return false;
}

// Whether a candidate the gate sees would be compared (the running-comparison test aside).
bool due(const Candidate& c, uint32_t phys) {
    // Entries below physical 0x10000 are never compared.
    if (!S.diff_mode || phys < 0x10000u || !in_scope(c)) return false;
    // Naming an address lifts the pass limit, so the chosen code is compared on every run.
    return S.diff_addr != 0 || c.diff_passes <= uint32_t(kPassLimit);
}

// Each value is saved before it is changed. Native execution is switched off so that the reference
// run stays in the interpreter.
void save_and_quiet() {
    OverlayIrqPolicy& irq = *overlay_irq_policy();
    S.saved.supp = irq.suppress;
    S.saved.irq_calls = irq.callcount;
    S.saved.irq_supp = irq.suppressed;
    irq.suppress = true;  // the rate limit stays as it is
    S.saved.native_exec = overlay_loader_get_native_exec();
    overlay_loader_set_native_exec(0);
    S.saved.mmio_watch = g_shadow_mmio_watch;
    S.saved.exec_phase = g_exec_phase;
    S.saved.call_bail = g_psx_call_bail;
    S.saved.debug_func = g_debug_current_func_addr;
    S.scheduler_bail = 0;
}

// Puts back only the two switches, which is enough at a normal end: what the interpreted run did
// is meant to stand.
void restore_switches() {
    overlay_irq_policy()->suppress = S.saved.supp;
    overlay_loader_set_native_exec(S.saved.native_exec);
}

// For a run cut short: the interrupt counters, phase, call bail and current function must return
// to their starting values as well.
void restore_all() {
    restore_switches();
    OverlayIrqPolicy& irq = *overlay_irq_policy();
    irq.callcount = S.saved.irq_calls;
    irq.suppressed = S.saved.irq_supp;
    g_shadow_mmio_watch = S.saved.mmio_watch;
    g_exec_phase = S.saved.exec_phase;
    g_psx_call_bail = S.saved.call_bail;
    g_debug_current_func_addr = S.saved.debug_func;
}

// The first differing field in the order of the kinds; 0 when none differs.
int compare(const CPUState& n, const CPUState& i, uint64_t native_cycles, uint64_t interp_cycles, ShadowRecord* r) {
    // Stops at the first unequal element and notes its index; for the general registers it also
    // keeps both values.
    auto arr = [&](int kind, const uint32_t* a, const uint32_t* b, int count) {
        for (int k = 0; k < count; ++k)
            if (a[k] != b[k]) {
                r->index = k;
                if (kind == 2) r->reg = k, r->reg_native = a[k], r->reg_interp = b[k];
                return true;
            }
        return false;
    };
    if (n.pc != i.pc) return 1;
    if (arr(2, n.gpr, i.gpr, 32)) return 2;
    if (n.hi != i.hi) return r->hi = 1, 3;
    if (n.lo != i.lo) return r->lo = 1, 4;
    if (arr(5, n.cop0, i.cop0, 32)) return 5;
    if (arr(6, n.gte_data, i.gte_data, 32)) return 6;
    if (arr(7, n.gte_ctrl, i.gte_ctrl, 32)) return 7;
    if (n.muldiv_ready_cycle != i.muldiv_ready_cycle) return 8;
    if (n.gte_ready_cycle != i.gte_ready_cycle) return 9;
    for (int k = 0; k < 33; ++k)
        if (n.load_counters[k] != i.load_counters[k]) return r->index = k, 10;
    if (n.load_counter_index != i.load_counter_index) return 11;
    if (n.retired_load_reg != i.retired_load_reg) return 12;
    if (n.pending_load_reg != i.pending_load_reg) return 13;
    if (n.load_latency != i.load_latency) return 14;
    // Both figures are cycles since the start of the entry, not absolute counts.
    if (native_cycles != interp_cycles) return 15;
    return 0;
}

// Returns 1 on every path, as by then the interpreter has executed the entry and left its result
// in ctx. Only the native side works on a copy.
int compare_candidate(CPUState* ctx, int ci, uint32_t a) {
    S.in_shadow = 1;
    S.epoch = psx_exception_setjmp_epoch();
    save_and_quiet();
    // Taken before the interpreter changes ctx; the replay needs exactly this starting state.
    const CPUState start = *ctx;
    const uint32_t ra = start.gpr[31];
    const uint64_t start_cycle = psx_get_cycle_count();

    int trace_ops = 0, saw_exception = 0;
    // The second recording is started only if the first one began.
    const bool recorded = psx_icache_shadow_record_begin() && ls_shadow_record_begin();
    // This is the real execution of the entry, so it happens even when recording could not start.
    dirty_ram_dispatch(ctx, a, ra);
    const bool replayable = recorded && ls_shadow_record_end(&trace_ops, &saw_exception) != 0;
    ++S.calls;
    const CPUState interp = *ctx;
    const uint64_t interp_cycle = psx_get_cycle_count();
    // Without a usable recording, or after an exception, there is nothing to replay against. The
    // entry has still run, so it counts as skipped and not as a divergence.
    if (!recorded || !replayable || saw_exception) {
        ++S.skipped_dev;
        psx_icache_shadow_abort();
        restore_switches();
        S.in_shadow = 0;
        return 1;
    }

    Candidate& c = L.cand[ci];
    CPUState n = start;
    n.gpr[31] = ra;
    uint64_t native_cycle = 0;
    // Each replay layer starts only if the one before it did, and the flags let the teardown below
    // end just those layers that were started.
    const bool ls = ls_shadow_replay_begin() != 0;
    const bool ic = ls && psx_icache_shadow_replay_begin() != 0;
    const bool cy = ic && psx_cycle_replay_begin(start_cycle) != 0;
    const bool gte = cy && gte_replay_side_effects_begin() != 0;
    if (gte) {
        // A non-negative S.cand marks the native replay for the thread-switch hook and for
        // abandon, so it is set right before the call and cleared right after.
        S.cand = ci;
        call_native(c, &n);
        int calls = 0;
        // The native code may return with pc naming a further target. Those are dispatched until
        // pc is 0 or the return address, a bail is raised, or 8192 calls were made.
        while (n.pc != 0 && n.pc != ra && !g_psx_call_bail && calls++ < kReplayCallCap) {
            const uint32_t pc = n.pc;
            // Cleared first, so that a non-zero pc after the dispatch is a new target and not the
            // old one.
            n.pc = 0;
            g_exec_phase = ExecPhase::StaticCall;
            psx_dispatch_call(&n, pc, ra);
        }
        S.cand = -1;
        gte_replay_side_effects_end();
        native_cycle = psx_cycle_replay_end();
    } else if (cy) {
        native_cycle = psx_cycle_replay_end();
    }
    if (ic) psx_icache_shadow_replay_end();
    int consumed = 0, t_kind = 0, t_pc = 0, t_addr = 0, t_exp = 0, t_act = 0;
    const bool traffic_ok = ls && ls_shadow_replay_end(&consumed, &t_kind, &t_pc, &t_addr, &t_exp, &t_act) != 0;
    psx_icache_shadow_abort();
    // The replay must leave no trace in these globals, so they get the values saved before the
    // comparison.
    g_debug_current_func_addr = S.saved.debug_func;
    overlay_irq_policy()->callcount = S.saved.irq_calls;
    overlay_irq_policy()->suppressed = S.saved.irq_supp;
    g_psx_call_bail = S.saved.call_bail;

    ShadowRecord r{};
    r.index = r.reg = -1;
    r.ram_off = -1;
    // Kind 16 covers both a replay that could not be set up and memory traffic that departed from
    // the recording; the end states are compared only when neither happened.
    int kind =
        (!gte || !traffic_ok) ? 16 : compare(n, interp, native_cycle - start_cycle, interp_cycle - start_cycle, &r);
    // The bail gets its own kind only when no other difference was found.
    if (kind == 0 && S.scheduler_bail) kind = 18;
    if (kind == 0) {
        if (c.diff_passes <= uint32_t(kPassLimit)) ++c.diff_passes;
    } else {
        // One divergence cancels all earlier passes. device_touch is set for every kind, while
        // blacklisting below is reserved for a thread-switch attempt.
        c.diff_passes = 0;
        c.device_touch = 1;
        ++S.divs;
        if (S.scheduler_bail && c.state != kBlacklisted) {
            // A validated candidate leaves that state here, so valid_count has to follow.
            if (c.state == kValidated && L.valid_count > 0) --L.valid_count;
            c.state = kBlacklisted;
            loader_log("blacklist shadow scheduler divergence 0x%08X", c.addr);
        }
        if (!S.detail_captured) {
            S.detail_captured = 1;
            S.detail_addr = c.addr;
            std::memcpy(S.nat_gpr, n.gpr, sizeof S.nat_gpr);
            std::memcpy(S.int_gpr, interp.gpr, sizeof S.int_gpr);
            S.nat_hi = n.hi, S.int_hi = interp.hi, S.nat_lo = n.lo, S.int_lo = interp.lo;
        }
        int for_entry = 0;
        // At most 16 records are kept per address, so one entry that diverges constantly cannot
        // fill the 512 places: it takes at least 32 addresses.
        for (int k = 0; k < S.n; ++k) for_entry += S.rec[k].addr == c.addr;
        if (S.n < kRecordCap && for_entry < kPerEntryCap) {
            r.seq = S.calls;
            r.addr = c.addr;
            r.kind = kind;
            r.cycle_native = native_cycle - start_cycle;
            r.cycle_interp = interp_cycle - start_cycle;
            r.trace_ops = uint32_t(trace_ops);
            r.replay_ops = uint32_t(consumed);
            r.trace_kind = uint32_t(t_kind), r.trace_pc = uint32_t(t_pc), r.trace_addr = uint32_t(t_addr);
            r.trace_expected = uint32_t(t_exp), r.trace_actual = uint32_t(t_act);
            S.rec[S.n++] = r;
        }
    }
    restore_switches();
    S.in_shadow = 0;
    return 1;
}

// Abandons a running comparison: every saved value back, the recording dropped; a replay cut short marks its
// candidate as a divergence would.
void abandon() {
    ++S.escapes;
    // The replay was interrupted, so its sandboxes are still open and must be closed before the
    // saved globals return.
    if (S.cand >= 0) {
        ++S.escapes_native;
        L.cand[S.cand].device_touch = 1;
        L.cand[S.cand].diff_passes = 0;
        // The replay ran on borrowed state: the live cycle count comes back and the GTE leaves its sandbox.
        gte_replay_side_effects_end();
        psx_cycle_replay_end();
        gte_precision_speculative_end();
    }
    ls_shadow_abort();
    psx_icache_shadow_abort();
    restore_all();
    S.cand = -1;
    S.in_shadow = 0;
}

}  // namespace

void shadow_reset() {
    std::memset(&S, 0, sizeof S);
    // Zero is a valid candidate index, so the cleared state needs -1 to say that no replay is
    // running.
    S.cand = -1;
}

void shadow_configure(int diff_mode, uint32_t diff_addr) {
    S.diff_mode = diff_mode;
    S.diff_addr = diff_addr;
}

// Returns -1 when no comparison is due or one is already running, 0 when one is due but an
// exception is being handled, and 1 after a comparison.
int shadow_gate_exact(CPUState* ctx, int ci, uint32_t a) {
    if (S.in_shadow || !due(L.cand[ci], a & 0x1FFFFFFFu)) return -1;
    if (psx_get_in_exception()) {
        ++L.diffgate_interp;
        return 0;
    }
    return compare_candidate(ctx, ci, a);
}

// Never compares: a hit inside a candidate is only counted and reported, so that code still under
// comparison can be held back from native execution.
bool shadow_gate_covering(int ci, uint32_t phys) {
    if (!due(L.cand[ci], phys)) return false;
    ++L.diffgate_interp;
    return true;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

// Any non-zero argument is stored and returned as 1.
int overlay_loader_set_diff_mode(int on) { return S.diff_mode = on != 0; }

void overlay_loader_get_shadow_counters(uint64_t* calls, uint64_t* divergences, uint64_t* skipped, uint64_t* gated,
                                        uint32_t* escapes) {
    if (calls) *calls = S.calls;
    if (divergences) *divergences = S.divs;
    if (skipped) *skipped = S.skipped_dev;
    if (gated) *gated = L.diffgate_interp;
    if (escapes) *escapes = S.escapes;
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* addr) {
    if (calls) *calls = S.calls;
    if (divergences) *divergences = S.divs;
    if (addr) *addr = S.detail_captured ? S.detail_addr : 0;
}

// Pending cycles are flushed while the interrupted code's hook is still set, and the hook is
// cleared so they are not flushed twice. With a recorded epoch of 5, an escape with epoch 5
// abandons the comparison and one with 6 lets it continue.
void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
    if (S.in_shadow && epoch <= S.epoch) abandon();
}

// Acts only during the native replay; in the interpreted run it returns 0 and leaves the bail
// flags alone.
int overlay_loader_shadow_native_thread_switch_bail(void) {
    if (!S.in_shadow || S.cand < 0) return 0;
    S.scheduler_bail = 1;
    g_psx_call_bail = 1;  // the core abandons the switch and unwinds the replay
    return 1;
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
    // Unlike the exception variant this has no epoch test: a scheduler escape ends whatever
    // comparison is running.
    if (S.in_shadow) abandon();
}

int psx_overlay_shadow_diff_active(void) { return S.in_shadow; }

int overlay_loader_dump_shadow(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int len = 0;
    put(buf, size, &len,
        "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
        "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,"
        "\"escapes_native\":%u,\"records\":[",
        S.diff_mode, (unsigned long long)S.calls, (unsigned long long)S.divs, (unsigned long long)S.skipped_dev,
        (unsigned long long)L.diffgate_interp, S.in_shadow, overlay_loader_get_native_exec(), S.escapes,
        S.escapes_native);
    // No further record is begun once 200 characters or fewer remain: with a size of 4096 the last
    // one starts below 3896.
    for (int k = 0; k < S.n && len + 200 < size; ++k) {
        const ShadowRecord& r = S.rec[k];
        put(buf, size, &len,
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
            "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,"
            "\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
            "\"trace_actual\":\"0x%08X\"}",
            k ? "," : "", (unsigned long long)r.seq, r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp, r.hi,
            r.lo, (long long)r.ram_off, r.ram_native, r.ram_interp, (unsigned long long)r.cycle_native,
            (unsigned long long)r.cycle_interp, r.trace_ops, r.replay_ops, int(r.trace_kind), r.trace_pc, r.trace_addr,
            r.trace_expected, r.trace_actual);
    }
    put(buf, size, &len, "]}");
    return len;
}

int overlay_loader_dump_shadow_detail(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int len = 0;
    put(buf, size, &len, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", S.detail_captured, S.detail_addr);
    // Equal registers are skipped, so k cannot tell whether a comma is due; this flag does.
    bool first = true;
    for (int k = 0; k < 32 && len < size; ++k) {
        if (S.nat_gpr[k] == S.int_gpr[k]) continue;
        put(buf, size, &len, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}",
            first ? "" : ",", k, kRegNames[k], S.nat_gpr[k], S.int_gpr[k]);
        first = false;
    }
    put(buf, size, &len,
        "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\","
        "\"interp\":\"0x%08X\"}}",
        S.nat_hi, S.int_hi, S.nat_lo, S.int_lo);
    return len;
}

}  // extern "C"
