// Exception delivery at the safe points. Native code cannot be interrupted between arbitrary instructions, so
// pending interrupts are delivered only at safe points (block ends and the end of a dispatch): the kernel's
// exception handler runs as a nested dispatch under an escape point, and the interrupted context is put back
// when it returns.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/lockstep.h"
#include "cpu/scheduler.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/netplay_hooks.h"
#include "diag/overlay_hooks.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "platform/fiber.h"
#include "timing/timing.h"

extern "C" {

uint64_t g_cdrom_deliver_count = 0;
uint64_t g_irqctx_seq = 0;
// Indexed by the lowest pending interrupt line. A delivery for software interrupts alone has no
// line and is counted in slot 11.
uint64_t g_exc_src_deliveries[12];
uint64_t g_exc_src_cycles[12];
uint64_t g_exc_exits_total = 0;
uint64_t g_exc_cycles_total = 0;
uint32_t g_rfe_escape_pending = 0;
// 0 while a delivery has a usable EPC, 3 when its EPC is the sentinel, and 1 once the handler's
// return has been noted. deliver reads it to decide whether the interrupted registers go back,
// then clears it.
uint32_t g_exc_escape_reason = 0;
uint32_t g_exception_real_epc = 0;
uint64_t g_exc_setjmp_epoch = 0;
// There is one escape point for all nesting levels. A nested delivery overwrites it, so deliver
// copies the outer contents aside and puts them back afterwards.
jmp_buf exception_jmpbuf;
PlatformFiber* g_exception_owner_fiber = nullptr;
// The jump value (1 or 2) parked for the owner fiber when another fiber raised the escape; 0 means
// none is waiting.
int g_pending_exception_longjmp = 0;

}  // extern "C"

namespace {

// Delivery state.
// Shared with the quiet check generated code makes in line.
uint8_t& s_in_exception = g_psx_irq_quick.in_exception;
uint32_t s_exception_nest_depth = 0;
uint64_t s_exception_entries_total = 0;
uint64_t s_exception_reentry_blocks = 0;
// Cycle before which a finished delivery may not be followed by another; 0 means no cool-down is
// running.
uint64_t s_post_exception_cooldown_until = 0;
uint32_t& s_dispatch_count = g_irq_dispatch_count;

// Resume latches (the two the controller's readers see live with it).
uint32_t& s_compiled_interrupt_resume_pc = g_irq_compiled_resume_pc;
uint32_t& s_last_interrupt_check_pc = g_irq_last_check_pc;
// All ones stands for no check made yet, so the same-cycle test in
// psx_interrupts_checked_at_current_cycle does not match after a reset.
uint64_t s_last_interrupt_check_cycle = ~0ull;
uint64_t s_total_checks = 0;
uint32_t& s_fast_maintenance = g_psx_irq_quick.fast_maintenance;

// Deferred thread switch.
uint8_t& s_defer_switch_pending = g_psx_irq_quick.defer_switch_pending;
uint32_t s_defer_switch_target = 0;
uint32_t s_defer_switch_from = 0;

// While this is not zero, psx_irq_resume_context_snapshot_safe_at refuses snapshots. deliver saves
// it before the handler runs, because an escape jumps over the matching end calls.
int s_snapshot_host_call_depth = 0;

// 0 for nothing pending, 0x100 for a delivery, and 0x201 to 0x204 for the refusals: nested,
// cooling down, interrupts disabled, source not enabled.
uint16_t s_last_outcome = 0;
uint32_t s_last_seen_istat = 0;

// Statistics.
uint64_t s_need_defer = 0, s_need_irq = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0, s_skip_nested = 0;
uint64_t& s_irq_path_entry = g_psx_irq_quick.path_entry;
uint64_t& s_irq_path_fast_sr = g_psx_irq_quick.path_fast_sr;
uint64_t& s_irq_path_fast_none = g_psx_irq_quick.path_fast_none;
uint64_t s_irq_path_eval = 0;
uint64_t s_nested_blocked[5];  // depth, RFE pending, reason pending, SR.IEc clear, other

// Slots are picked with seq & (size - 1), so the size must stay a power of two.
IrqContextRecord s_irqctx_ring[kIrqContextRingSize];

int s_defer_switch_cache = -1;
PlatformEnvNumberCache s_clear_latch_cache;
PlatformEnvNumberCache s_same_thread_cache;

uint32_t& sr(CPUState* ctx) { return ctx->cop0[PSX_COP0_SR]; }
uint32_t& cause(CPUState* ctx) { return ctx->cop0[PSX_COP0_CAUSE]; }

// Logs changes only, so a gate that refuses thousands of checks in a row leaves one event. The
// event keeps the low byte of the outcome: 0x203 is logged as 3.
void set_outcome(uint16_t outcome) {
    if (outcome == s_last_outcome) return;
    s_last_outcome = outcome;
    if (outcome != 0x100) event_ring_record(EVR_IRQ_GATE, uint8_t(outcome & 0xFF));
}

// Deliveries bypass the change filter, so two in a row give two events, each with the address at
// which the interrupted code would resume.
void record_outcome(uint16_t outcome) {
    if (outcome == 0x100) {
        s_last_outcome = outcome;
        event_ring_record_aux(EVR_IRQ_DELIVER, 0,
                              g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc);
        return;
    }
    set_outcome(outcome);
}

// Folds the local accumulator and the open batch into the clock and services the devices when due.
void fold_pending_cycles() {
    uint32_t pending = 0;
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        pending += *acc;
        *acc = 0;
    }
    // The accumulators are emptied before the clock moves, so device service started below finds
    // no cycles left to count a second time.
    pending += g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    // Replay and conservative stepping need the slow advance instead of one jump of the clock.
    if (g_ls_replay_active || g_event_step_conservative) {
        if (pending) psx_advance_cycles_slow(pending);
        return;
    }
    // A separate relaxed load and store, not an atomic add: the sum is right only as long as a
    // single thread advances the clock.
    uint64_t c = PSX_RELAXED_LOAD(psx_cycle_count) + pending;
    PSX_RELAXED_STORE(psx_cycle_count, c);
    // A next service cycle of 0 forces service now. The in-service flag keeps a check made from
    // within device service from starting it again.
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || c >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

// The four hooks are read before the first one runs, so a hook that installs or removes another
// takes effect at the next poll. Null hooks are skipped.
void run_polls(CPUState* ctx, uint32_t pc) {
    void (*const save)(CPUState*, uint32_t) = g_netplay_hooks.savestate_poll;
    void (*const snap)(CPUState*, uint32_t) = g_netplay_hooks.poll_snap;
    int (*const check)(CPUState*, uint32_t) = g_netplay_hooks.selfcheck_poll;
    void (*const rewind)(CPUState*, uint32_t) = g_netplay_hooks.rewind_poll;
    if (save) save(ctx, pc);
    if (snap) snap(ctx, pc);
    if (check) check(ctx, pc);
    if (rewind) rewind(ctx, pc);
}

void maintenance_tick(CPUState* ctx) {
    // Quiet checks poll once in 0x4000 (16384). The counter may overflow freely, since its 32-bit
    // range is a multiple of that interval.
    if ((++s_fast_maintenance & 0x3FFFu) == 0) {
        run_polls(ctx, s_compiled_interrupt_resume_pc);
        debug_hook_poll();
    }
}

// The interpreter's resume address wins over the one compiled code armed; 0 means that neither is
// known.
uint32_t resume_pc_latch() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }

// Address and cycle are stored as a pair for psx_interrupts_checked_at_current_cycle. The pending
// cycles must already be folded in, or the cycle would be out of date.
void latch_check() {
    s_last_interrupt_check_pc = resume_pc_latch();
    s_last_interrupt_check_cycle = psx_get_cycle_count();
}

int exc_clear_resume_latch() {
    return int(platform_env_number_cached("PSX_EXC_CLEAR_RESUME_LATCH", 1, &s_clear_latch_cache));
}

// Picks the rule by which deliver decides to restore registers. Values outside -1 to 3 count as
// unset, so 7 acts like -1: mode 3 with netplay or its self-check, otherwise mode 1. Mode 0 leaves
// only the sentinel rule in deliver.
int same_thread_mode() {
    long long m = platform_env_number_cached("PSX_SAME_THREAD_RESTORE", -1, &s_same_thread_cache);
    if (m < -1 || m > 3) m = -1;
    if (m < 0) m = (netplay_hooks_active() || netplay_hooks_selfcheck_enabled()) ? 3 : 1;
    return int(m);
}

// Two loads: the word at 0x80000108 points to a word that holds the current thread's control
// block. A null first pointer gives 0, which callers treat as an unknown thread.
uint32_t current_tcb_via_bus() {
    uint32_t control = psx_read_word(0x80000108u);
    return control ? psx_read_word(control) : 0;
}

inline bool fiber_owns_exception_point() { return platform_fiber_current() == g_exception_owner_fiber; }

// Compares addresses without their segment bits, so 0x80030010 and 0xA0030010 are equal.
inline bool low29_equal(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// An exception escape raised on a fiber that does not own the point is handed to the owner, which performs
// the jump when it resumes.
[[noreturn]] void exception_escape(int value) {
    // The fixup has to run before either way out, since neither a fiber switch nor longjmp comes
    // back here.
    if (const auto fixup = g_overlay_hooks.shadow_escape_fixup) fixup(g_exc_setjmp_epoch);
    if (!fiber_owns_exception_point() && g_exception_owner_fiber) {
        // longjmp may not land in a frame on another fiber's stack, so the value is parked and the
        // owner is resumed to make the jump itself.
        g_pending_exception_longjmp = value;
        platform_fiber_switch(g_exception_owner_fiber);
        psx_fatal_halt("exception escape handed to its owner fiber came back");
    }
    longjmp(exception_jmpbuf, value);
}

[[noreturn]] void escape_to_scheduler(uint32_t target) {
    g_sched_escape.code = 1;
    g_sched_escape.target_tcb = target;
    g_sched_escape.resume_pc = 0;
    psx_scheduler_escape();
}

void deliver(CPUState* ctx, uint32_t pending, uint32_t sw, bool* suppress_raised);

// Step 15: a thread switch that an interrupt handler made while native code was nested is performed at a
// later full check outside the nesting. Returns after doing nothing, or escapes.
void deferred_switch(CPUState* ctx, bool* suppress_raised) {
    if (!psx_hle_scheduler_enabled()) return;
    const uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
    // The request is dropped when it is incomplete or when the thread it was made for is no longer
    // current; switching then would save the registers under the wrong thread.
    if (!from || !target || psx_sched_current_tcb(ctx) != from) {
        s_defer_switch_pending = 0;
        psx_switch_set(PSX_SW_DEFER_SWITCH, s_defer_switch_pending != 0);
        s_defer_switch_from = s_defer_switch_target = 0;
        debug_hook_log_thread_event(33, ctx, from, target, 0);
        return;
    }
    const uint32_t pc = s_last_interrupt_check_pc;
    // The outgoing thread must be resumable at the checked address. Without an aligned,
    // dispatchable address, or with an interpreter check in progress, the request stays pending
    // and a later full check tries again.
    if (g_dirty_resume_site || pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc)) return;
    if (const auto bail = g_overlay_hooks.shadow_native_thread_switch_bail; bail && bail()) return;
    s_defer_switch_pending = 0;
    psx_switch_set(PSX_SW_DEFER_SWITCH, s_defer_switch_pending != 0);
    s_defer_switch_from = s_defer_switch_target = 0;
    // The outgoing registers are saved while that thread is still current, and only then is the
    // target made current.
    psx_sched_save_context(ctx, from, pc);
    psx_sched_set_current_tcb(ctx, target);
    debug_hook_log_thread_event(32, ctx, from, target, 0);
    g_dirty_interp_active = 0;
    s_compiled_interrupt_resume_pc = 0;
    // The escape below skips the caller's own decrement, so the suppression is lowered here.
    // Clearing the flag keeps it from being lowered twice.
    if (*suppress_raised && g_ls_suppress_record > 0) --g_ls_suppress_record;
    *suppress_raised = false;
    escape_to_scheduler(target);
}

void check_interrupts_rest(CPUState* ctx, bool* suppress_raised, uint32_t pending, uint32_t sw);

// The check every block end makes. Its quiet cases (nothing pending, or interrupts masked outside an
// exception) are answered in line by the callers; everything else continues out of line.
__attribute__((always_inline)) inline void check_interrupts(CPUState* ctx, bool* suppress_raised) {
    // With guest time frozen even the accumulated cycles stay where they are; they are folded in
    // by the first check after the freeze.
    if (g_psx_guest_time_frozen) return;
    fold_pending_cycles();
    ++s_irq_path_entry;
    const uint32_t pending = g_irq.i_stat & g_irq.i_mask;
    // Bits 8 and 9 are the two software interrupts, counted only where SR enables them.
    const uint32_t sw = cause(ctx) & sr(ctx) & 0x300u;

    // 0x401 is the interrupt enable (bit 0) plus the mask bit for the hardware line (bit 10); both
    // must be set. With SR at 0x400 or 0x001 a pending line ends here quietly.
    if (!s_in_exception && !s_defer_switch_pending && pending && (sr(ctx) & 0x401u) != 0x401u) {
        ++s_irq_path_fast_sr;
        maintenance_tick(ctx);
        return;
    }
    // Nothing pending and idle skip off: the quiet end below, without the call.
    if (!s_in_exception && !pending && !sw && !s_defer_switch_pending && g_idle_skip_enabled == 0) {
        ++s_irq_path_fast_none;
        maintenance_tick(ctx);
        return;
    }
    check_interrupts_rest(ctx, suppress_raised, pending, sw);
}

__attribute__((noinline)) void check_interrupts_rest(CPUState* ctx, bool* suppress_raised, uint32_t pending,
                                                     uint32_t sw) {
    // Chooses between two ways to evaluate. A waiting hardware line with no deferred switch takes
    // the light path, straight to the gates below. A deferred switch, a software interrupt alone,
    // or a handler that has enabled interrupts takes the full path, which services scheduled
    // events first.
    bool full_path;
    if (s_in_exception) {
        // A handler running with interrupts disabled, the usual state after entry, leaves before
        // any polling or latching.
        if (!(sr(ctx) & 1u)) return;
        full_path = true;
    } else {
        if (!pending && !sw && !s_defer_switch_pending) {
            if (psx_idle_skip_is_enabled()) {
                latch_check();
                psx_idle_note_check(ctx, s_last_interrupt_check_pc);
                // Noting the idle check may move time forward and raise a line, so the pending set
                // is read again. If one was raised, evaluation goes on by the light path.
                pending = g_irq.i_stat & g_irq.i_mask;
            }
            if (!pending) {
                ++s_irq_path_fast_none;
                maintenance_tick(ctx);
                return;
            }
        }
        full_path = s_defer_switch_pending || !pending;
    }

    if (!full_path) {
        latch_check();
        // Raised for the rest of the check. The flag tells whoever finishes it, whether deliver,
        // deferred_switch or psx_check_interrupts, that one decrement is still owed.
        ++g_ls_suppress_record;
        *suppress_raised = true;
        ++s_total_checks;
        if ((s_total_checks & 0x3FFFu) == 0) {
            run_polls(ctx, s_last_interrupt_check_pc);
            debug_hook_poll();
        }
    } else {
        latch_check();
        ++g_ls_suppress_record;
        *suppress_raised = true;
        ++s_total_checks;
        if ((s_total_checks & 0x3FFFu) == 0) debug_hook_poll();
        interrupts_service_scheduled_events();
        // The scheduled events may have raised or cleared lines, so both pending sets taken by the
        // caller are out of date.
        pending = g_irq.i_stat & g_irq.i_mask;
        sw = cause(ctx) & sr(ctx) & 0x300u;
        if (!pending && psx_idle_skip_is_enabled()) psx_idle_note_check(ctx, s_last_interrupt_check_pc);
        // The polls save, compare or rewind state, so they are held back while a handler is half
        // done.
        if (!s_in_exception) run_polls(ctx, s_last_interrupt_check_pc);
        // May not return: a switch that can be performed escapes to the scheduler from inside this
        // call.
        if (s_defer_switch_pending && !s_in_exception) deferred_switch(ctx, suppress_raised);
        if (!s_in_exception) ++s_dispatch_count;
    }

    if (g_irq.i_stat != s_last_seen_istat) {
        s_last_seen_istat = g_irq.i_stat;
        event_ring_record(EVR_ISTAT_CHANGE, 0);
    }
    ++s_irq_path_eval;
    if ((pending | sw) == 0) {
        record_outcome(0);
        return;
    }
    if (s_in_exception) {
        int why = -1;
        // At most two deliveries can be stacked. One is also refused when the current handler is
        // already on its way out, since the escape that ends it has still to be taken.
        if (s_exception_nest_depth >= 2)
            why = 0;
        else if (g_rfe_escape_pending)
            why = 1;
        else if (g_exc_escape_reason)
            why = 2;
        else if (!(sr(ctx) & 1u))
            why = 3;
        if (why >= 0) {
            ++s_nested_blocked[why];
            ++s_exception_reentry_blocks;
            record_outcome(0x201);
            return;
        }
    }
    if (s_post_exception_cooldown_until) {
        if (psx_get_cycle_count() < s_post_exception_cooldown_until) {
            record_outcome(0x202);
            return;
        }
        s_post_exception_cooldown_until = 0;
    }
    if (!(sr(ctx) & 1u)) {
        record_outcome(0x203);
        return;
    }
    // A hardware line needs its SR mask bit as well; sw was already masked with SR when it was
    // computed.
    if (!((pending && (sr(ctx) & 0x400u)) || sw)) {
        record_outcome(0x204);
        return;
    }
    deliver(ctx, pending, sw, suppress_raised);
}

// Enters the kernel's exception handler for a pending interrupt and puts the interrupted context back.
void deliver(CPUState* ctx, uint32_t pending, uint32_t sw, bool* suppress_raised) {
    (void)sw;
    // a. Bookkeeping and the entry half of the record.
    record_outcome(0x100);
    ++g_irq_deliver_count;
    if (pending & 1u) ++g_vblank_deliver_count;
    if (pending & 4u) ++g_cdrom_deliver_count;
    const uint32_t line = pending ? uint32_t(__builtin_ctz(pending)) : 11u;
    ++g_exc_src_deliveries[line];
    const uint64_t seq = g_irqctx_seq++;
    IrqContextRecord* const rec = &s_irqctx_ring[seq & (kIrqContextRingSize - 1)];
    std::memset(rec, 0, sizeof *rec);
    rec->seq = seq;
    rec->cycle_entry = psx_get_cycle_count();
    rec->frame = uint32_t(s_frame_count);
    rec->i_stat = g_irq.i_stat;
    rec->i_mask = g_irq.i_mask;
    rec->sr = sr(ctx);
    psx_peek_word(0x80079D44u, &rec->word_79d44);
    rec->cdrom_dma_active = (g_dma_exec_depth > 0 && g_dma_cur_ch == 3) ? 1u : 0u;
    rec->vblank_pending = pending & 1u;
    rec->dma_depth = uint32_t(g_dma_exec_depth);
    rec->v0_entry = ctx->gpr[2];
    rec->v1_entry = ctx->gpr[3];
    rec->ra_entry = ctx->gpr[31];
    // Kept to find out afterwards whether the handler acknowledged anything; the cool-down depends
    // on it.
    const uint32_t istat_at_entry = g_irq.i_stat;
    ls_note_exception_entry();

    // b. Enter the exception level.
    const uint8_t prev_flag = s_in_exception;
    ++s_exception_nest_depth;
    s_in_exception = 1;
    psx_switch_set(PSX_SW_IN_EXCEPTION, s_in_exception != 0);
    ++s_exception_entries_total;

    // c. Cause and SR as the hardware sets them.
    const uint32_t sr_before = sr(ctx);
    // Clears bits 2 to 6, the exception code. Code 0 means interrupt, and the pending bits are
    // left alone.
    cause(ctx) &= 0xFFFFFF83u;
    psx_irq_refresh_cause_ip2();
    // Pushes the three-level mode and enable stack by one pair, which disables interrupts for the
    // handler. SR 0x401 becomes 0x404: the enable bit has moved from current to previous.
    sr(ctx) = (sr_before & ~0x3Fu) | ((sr_before & 0xFu) << 2);
    g_rfe_escape_pending = 0;

    // d. EPC: the address at which the interrupted code resumes, or the sentinel when there is none.
    uint32_t candidate = resume_pc_latch();
    // With no latched address, a thread the scheduler resumes at the top level can still name one
    // through ctx->pc.
    if (candidate == 0 && psx_scheduler_top_level_resume_active()) candidate = ctx->pc;
    // A candidate must be word-aligned and lie in RAM, or in the 512 KB ROM window at an address
    // that can be dispatched. Otherwise the sentinel stands in for EPC and reason 3 marks that
    // there is nowhere to resume.
    const uint32_t cp = candidate & 0x1FFFFFFFu;
    const bool accepted =
        candidate && !(candidate & 3u) &&
        (cp < g_psx_ram_size || ((cp & 0x1FF80000u) == 0x1FC00000u && psx_is_dispatchable(candidate)));
    if (accepted) {
        ctx->cop0[PSX_COP0_EPC] = candidate;
        g_exc_escape_reason = 0;
    } else {
        psx_write_word(PSX_EXCEPTION_RETURN_SENTINEL, 0);
        ctx->cop0[PSX_COP0_EPC] = PSX_EXCEPTION_RETURN_SENTINEL;
        g_exc_escape_reason = 3;
    }
    // Kept apart from the COP0 register, which the handler's code is free to change.
    g_exception_real_epc = ctx->cop0[PSX_COP0_EPC];
    rec->resume_candidate = candidate;
    rec->epc = g_exception_real_epc;
    rec->sp_entry = ctx->gpr[29];
    rec->resume_site = g_dirty_resume_site;

    // e. The interrupted registers and the thread that was running.
    uint32_t saved_gpr[32];
    // Taken before the vector's register is loaded below, so restoring the copy undoes that write
    // too.
    std::memcpy(saved_gpr, ctx->gpr, sizeof saved_gpr);
    const uint32_t saved_hi = ctx->hi, saved_lo = ctx->lo;
    const uint32_t entry_tcb = current_tcb_via_bus();

    // f. The handler: the ROM vector with BEV set, else the kernel's LUI/ADDIU pair at the RAM vector.
    uint32_t handler;
    if (sr_before & PSX_SR_BEV) {
        handler = 0xBFC00180u;
    } else {
        const uint32_t w0 = psx_read_word(0x80000080u), w1 = psx_read_word(0x80000084u);
        // The second half is sign-extended, as ADDIU does it: halves 0x8001 and 0xF000 give
        // 0x80010000 - 0x1000 = 0x8000F000.
        handler = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
        // The pair is not executed, so the register named in bits 16 to 20 gets the value it would
        // have left there. Register 0 must stay zero and is skipped.
        const uint32_t reg = (w1 >> 16) & 31u;
        if (reg) ctx->gpr[reg] = handler;
    }

    // g. Save everything a nested run may change.
    PlatformFiber* const saved_owner = g_exception_owner_fiber;
    const int saved_pending_escape = g_pending_exception_longjmp;
    g_exception_owner_fiber = platform_fiber_current();
    g_pending_exception_longjmp = 0;
    // The handler's dispatch loop looks at this flag after its first routine and would take an old
    // bail for its own. The flag is counted as an anomaly and not put back.
    if (g_psx_call_bail) {
        ++g_psx_bail_anomaly;
        g_psx_call_bail = 0;
    }
    const int saved_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    const uint32_t saved_safe_resume = g_dirty_safe_resume_pc;
    const bool cleared_latch = exc_clear_resume_latch() != 0;
    // resume_pc_latch prefers this address, so left in place it would give checks made inside the
    // handler the interrupted code's address.
    if (cleared_latch) g_dirty_safe_resume_pc = 0;
    const ExecPhase saved_phase = g_exec_phase;
    g_exec_phase = ExecPhase::StaticCall;
    const uint32_t saved_depth = g_psx_dispatch_depth;
    // Makes the handler's dispatch the outermost one, which settles bails itself instead of
    // returning them to a caller that is not part of the handler.
    g_psx_dispatch_depth = 0;
    jmp_buf saved_jmpbuf;
    std::memcpy(saved_jmpbuf, exception_jmpbuf, sizeof saved_jmpbuf);
    ModFunctionEntryContext saved_mod_ctx{};
    if (const auto save = g_mod_hooks.function_entry_context_save) save(&saved_mod_ctx);
    const int saved_host_calls = s_snapshot_host_call_depth;

    // h/i. Run the handler under the escape point. A restore-state escape (2) dispatches the restored context
    // inside the same exception level; further escapes land here again.
    ++g_exc_setjmp_epoch;
    // Volatile because a plain local changed after setjmp has no defined value once longjmp has
    // come back.
    volatile uint32_t next_target = handler;
    for (;;) {
        // Armed anew on each pass. 0 runs the target, and a plain return from the dispatch ends
        // the handler; 2 means a restored context is to be dispatched; any other value ends the
        // handler.
        const int value = setjmp(exception_jmpbuf);
        if (value == 0) {
            psx_dispatch(ctx, next_target);
            break;
        }
        // The jump skipped the frames that would have unwound these, so the mod context, the host
        // call count and the dispatch depth are set back by hand.
        if (const auto restore = g_mod_hooks.function_entry_context_restore) restore(&saved_mod_ctx);
        s_snapshot_host_call_depth = saved_host_calls;
        g_psx_dispatch_depth = 0;
        if (value == 2) {
            ++rec->restore_escapes;
            debug_hook_log_restore_event(3, ctx->pc, 2);
            next_target = ctx->pc;
            continue;
        }
        debug_hook_log_restore_event(4, ctx->pc, 1);
        break;
    }

    // j. Put the saved state back.
    g_exception_owner_fiber = saved_owner;
    g_pending_exception_longjmp = saved_pending_escape;
    g_dirty_interp_active = saved_interp_active;
    std::memcpy(exception_jmpbuf, saved_jmpbuf, sizeof saved_jmpbuf);
    if (cleared_latch) g_dirty_safe_resume_pc = saved_safe_resume;
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_depth;

    // k. Same-thread rule: were the interrupted registers left to be put back?
    const uint32_t reason = g_exc_escape_reason;
    const uint32_t real_epc = g_exception_real_epc;
    const uint32_t now_tcb = current_tcb_via_bus();
    bool same_thread = false;
    // Mode 3 asks for an escape and an unchanged thread, mode 1 for a final pc equal to EPC apart
    // from the segment, and mode 2 for both the unchanged thread and the matching pc. If the
    // handler chose another thread, the registers now belong to that thread and must stay.
    switch (same_thread_mode()) {
    case 3: same_thread = (reason == 1 || reason == 2) && entry_tcb && entry_tcb == now_tcb; break;
    case 2:
        same_thread = reason != 3 && real_epc && entry_tcb && entry_tcb == now_tcb && low29_equal(ctx->pc, real_epc);
        break;
    case 1: same_thread = reason != 3 && real_epc && low29_equal(ctx->pc, real_epc); break;
    default: break;
    }
    // Applies in all modes. The sentinel is no place for guest code to go on, so pc becomes 0,
    // which the dispatch loop takes as a routine's ordinary return. A top-level resume gets the
    // last known address instead.
    if (entry_tcb && entry_tcb == now_tcb && real_epc == PSX_EXCEPTION_RETURN_SENTINEL &&
        (reason == 1 || reason == 2)) {
        same_thread = true;
        uint32_t pc = 0;
        if (psx_scheduler_top_level_resume_active())
            pc = s_compiled_interrupt_resume_pc ? s_compiled_interrupt_resume_pc : s_last_interrupt_check_pc;
        ctx->pc = pc;
    }

    // l. Complete the record.
    rec->exit_pc = ctx->pc;
    rec->escape_reason = reason;
    rec->same_thread = same_thread;
    rec->restored = same_thread || reason == 3;
    rec->v0_exit = ctx->gpr[2];
    rec->v1_exit = ctx->gpr[3];
    rec->ra_exit = ctx->gpr[31];
    rec->cycle_exit = psx_get_cycle_count();
    // Includes the cycles of a delivery nested in this one, which has also added them to the
    // totals itself.
    const uint64_t handler_cycles = rec->cycle_exit - rec->cycle_entry;
    g_exc_src_cycles[line] += handler_cycles;
    g_exc_cycles_total += handler_cycles;
    ++g_exc_exits_total;

    // m. Put the interrupted registers back.
    if (same_thread) {
        std::memcpy(ctx->gpr, saved_gpr, sizeof saved_gpr);
        ctx->hi = saved_hi;
        ctx->lo = saved_lo;
    }

    // n/o. Leave the exception level.
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    // Pops the enable stack when the handler ended without doing so: 0x404 goes back to 0x401. If
    // interrupts are already enabled, a second pop would shift in the wrong pair.
    if (!(sr(ctx) & 1u)) sr(ctx) = (sr(ctx) & ~0xFu) | ((sr(ctx) >> 2) & 0xFu);
    s_in_exception = prev_flag;
    psx_switch_set(PSX_SW_IN_EXCEPTION, s_in_exception != 0);
    if (s_exception_nest_depth) --s_exception_nest_depth;

    // p. Cool-down: a handler that acknowledged nothing is not re-entered at once.
    const uint32_t pending_now = g_irq.i_stat & g_irq.i_mask;
    const uint64_t now = psx_get_cycle_count();
    if (pending_now && g_irq.i_stat == istat_at_entry)
        s_post_exception_cooldown_until = now + 0x2000;
    else if ((pending_now & 0x80u) || ((istat_at_entry & 0x80u) && !(g_irq.i_stat & 0x80u)))
        s_post_exception_cooldown_until = 0;
    else
        s_post_exception_cooldown_until = now + 0x80;
    // Lowered before the thread switch below, because an escape from there does not return to
    // psx_check_interrupts.
    if (*suppress_raised && g_ls_suppress_record > 0) --g_ls_suppress_record;
    *suppress_raised = false;

    // q. A handler that switched threads at the top level: switch now, or defer while native code is nested.
    if (prev_flag || !psx_hle_scheduler_enabled()) return;
    // With the same thread current there is nothing to switch; the new one must also be in state
    // 0x4000.
    if (!entry_tcb || !now_tcb || entry_tcb == now_tcb || psx_tcb_state(ctx, now_tcb) != 0x4000u) return;
    if (const auto bail = g_overlay_hooks.shadow_native_thread_switch_bail; bail && bail()) return;
    // Deferring needs native code on the host stack and an EPC at which the thread can be resumed
    // later. The mask rejects the lowest 64 KB: 0x80000C80 gives 0, so the switch is made at once.
    if (defer_switch_enabled() && (real_epc & 0x1FFF0000u) && (g_call_unit_depth || g_psx_dispatch_depth) && real_epc &&
        real_epc != PSX_EXCEPTION_RETURN_SENTINEL && !(real_epc & 3u) && psx_is_dispatchable(real_epc)) {
        // Puts everything back as if the handler had not switched, because the native frames still
        // on the host stack belong to the interrupted thread. The chosen thread is remembered, and
        // deferred_switch completes the change.
        std::memcpy(ctx->gpr, saved_gpr, sizeof saved_gpr);
        ctx->hi = saved_hi;
        ctx->lo = saved_lo;
        sr(ctx) = sr_before;
        ctx->pc = real_epc;
        psx_sched_set_current_tcb(ctx, entry_tcb);
        s_defer_switch_from = entry_tcb;
        s_defer_switch_target = now_tcb;
        s_defer_switch_pending = 1;
        psx_switch_set(PSX_SW_DEFER_SWITCH, s_defer_switch_pending != 0);
        s_compiled_interrupt_resume_pc = 0;
        debug_hook_log_thread_event(31, ctx, entry_tcb, now_tcb, 0);
        return;
    }
    debug_hook_log_thread_event(30, ctx, entry_tcb, now_tcb, 0);
    // psx_check_interrupts_at would normally restore this latch, but the escape skips it; a
    // leftover address would be taken as the next thread's.
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    escape_to_scheduler(now_tcb);
}

}  // namespace

extern "C" {

void psx_check_interrupts(CPUState* ctx) {
    bool suppress_raised = false;
    check_interrupts(ctx, &suppress_raised);
    // Pays back the suppression unless deliver or deferred_switch has already done so and cleared
    // the flag.
    if (suppress_raised && g_ls_suppress_record > 0) --g_ls_suppress_record;
}

// The address counts for this one check. The previous latch is restored, so a check made inside
// another does not lose the outer address.
void psx_check_interrupts_at(CPUState* ctx, uint32_t pc) {
    const uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = pc;
    psx_check_interrupts(ctx);
    s_compiled_interrupt_resume_pc = saved;
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return s_last_interrupt_check_cycle == psx_get_cycle_count() && low29_equal(s_last_interrupt_check_pc, pc);
}

// Avoids a second check when a block's end and the next dispatch meet at the same address in the
// same cycle.
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    psx_check_interrupts_at(ctx, pc);
}

// A forecast without side effects on the guest: it neither folds cycles nor services events, and
// it looks at hardware lines and the deferred switch. A waiting switch answers first, since it
// needs a full check even with no line pending.
int psx_interrupt_delivery_needed(CPUState* ctx) {
    if (g_psx_guest_time_frozen) return 0;
    if (s_defer_switch_pending) {
        ++s_need_defer;
        return 1;
    }
    const uint32_t pending = g_irq.i_stat & g_irq.i_mask;
    if (!pending) {
        ++s_skip_none;
        return 0;
    }
    if ((sr(ctx) & 0x401u) != 0x401u) {
        ++s_skip_sr;
        return 0;
    }
    if (s_post_exception_cooldown_until && psx_get_cycle_count() < s_post_exception_cooldown_until) {
        ++s_skip_cooldown;
        return 0;
    }
    if (s_in_exception && (s_exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        ++s_skip_nested;
        return 0;
    }
    ++s_need_irq;
    return 1;
}

void psx_rfe_mark_escape(void) {
    if (s_in_exception != 1) return;
    g_rfe_escape_pending = 1;
    // Reason 3 is kept, so the fact that EPC is the sentinel survives until psx_rfe_escape_check
    // turns it into 1.
    if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
}

void psx_rfe_escape_check(CPUState* ctx) {
    // The dispatch loop calls this after each routine. At the sentinel the mark stays set and the
    // loop goes on.
    if (!g_rfe_escape_pending || s_in_exception != 1 || ctx->pc == PSX_EXCEPTION_RETURN_SENTINEL) return;
    // Another fiber may not jump to this point; the mark stays set for the owner to find.
    if (!fiber_owns_exception_point()) return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
    if (const auto fixup = g_overlay_hooks.shadow_escape_fixup) fixup(g_exc_setjmp_epoch);
    longjmp(exception_jmpbuf, 1);
}

void psx_exception_longjmp(void) {
    debug_hook_log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    // Makes no test for a running handler, so callers must be inside a delivery, where the escape
    // point is armed.
    exception_escape(1);
}

void psx_restore_state_escape(void) {
    if (s_in_exception != 1) return;
    debug_hook_log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    // Value 2 makes deliver dispatch ctx->pc again within the same exception level, so the
    // restored context must already be in place.
    exception_escape(2);
}

uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    // A zero or misaligned address leaves both latches as they were.
    if (!pc || (pc & 3u)) return;
    s_compiled_interrupt_resume_pc = pc;
    s_last_interrupt_check_pc = pc;
}

void psx_snapshot_host_call_begin(void) { ++s_snapshot_host_call_depth; }
int psx_snapshot_host_call_end(void) {
    // An end without a begin, possible after a reset or a restored depth, stays at 0.
    if (s_snapshot_host_call_depth > 0) --s_snapshot_host_call_depth;
    return s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset(void) { s_snapshot_host_call_depth = 0; }
int psx_snapshot_host_call_depth(void) { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(int depth) { s_snapshot_host_call_depth = depth; }

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    const auto mod_entry_active = g_mod_hooks.function_entry_active;
    if ((mod_entry_active && mod_entry_active()) || s_snapshot_host_call_depth) return 0;
    const uint32_t site = g_dirty_resume_site;
    // With no interpreter check in progress there is no half-finished step to lose, so the
    // snapshot is allowed.
    if (!site) return 1;
    if (s_in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1 || pc == 0 || (pc & 3u)) return 0;
    static const int kSiteSafe[7] = {0, 1, 1, 1, 1, 0, 1};
    // The interpreter's own resume address must agree with pc, and the site must be in the table's
    // range. Sites 1 to 4 and 6 allow the snapshot; 5 refuses it.
    if (g_dirty_safe_resume_pc && low29_equal(g_dirty_safe_resume_pc, pc) && site >= 1 && site <= 6)
        return kSiteSafe[site];
    return 0;
}

int defer_switch_enabled(void) { return platform_env_switch_default_on("PSX_DEFER_SWITCH", &s_defer_switch_cache); }

// Gives the delivery state its power-on values. The diagnostic totals, such as deliveries and
// handler cycles, run on, and so do the record ring and its sequence number.
void interrupts_init(void) {
    s_dispatch_count = 0;
    s_in_exception = 0;
    psx_switch_set(PSX_SW_IN_EXCEPTION, s_in_exception != 0);
    s_exception_nest_depth = 0;
    g_psx_dispatch_depth = 0;
    s_total_checks = 0;
    s_post_exception_cooldown_until = 0;
    s_exception_entries_total = 0;
    s_exception_reentry_blocks = 0;
    g_irq.i_stat = 0;
    g_irq.i_mask = 0;
    g_vblank_raise_count = 0;
    s_defer_switch_pending = 0;
    psx_switch_set(PSX_SW_DEFER_SWITCH, s_defer_switch_pending != 0);
    s_defer_switch_target = s_defer_switch_from = 0;
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = ~0ull;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    g_exception_real_epc = 0;
    g_pending_exception_longjmp = 0;
    s_fast_maintenance = 0;
    s_last_outcome = 0;
    // No pump's check is in progress at power-on, even when a scheduler escape left one's site behind.
    g_dirty_safe_resume_pc = 0;
    g_dirty_resume_site = 0;
    scheduled_events_reset();
    // Must follow the clearing of i_stat and i_mask, from which the pending bit in Cause is
    // derived.
    psx_irq_refresh_cause_ip2();
}

// Drops host-side delivery state that a restored guest cannot match. Unlike interrupts_init it
// leaves i_stat and i_mask alone, as they belong to the restored machine.
void interrupts_resync_after_restore(void) {
    s_post_exception_cooldown_until = 0;
    s_dispatch_count = 0;
    s_in_exception = 0;
    psx_switch_set(PSX_SW_IN_EXCEPTION, s_in_exception != 0);
    s_exception_nest_depth = 0;
    s_defer_switch_pending = 0;
    psx_switch_set(PSX_SW_DEFER_SWITCH, s_defer_switch_pending != 0);
    s_defer_switch_target = s_defer_switch_from = 0;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = ~0ull;
    s_fast_maintenance = 0;
    s_total_checks = 0;
    g_dirty_safe_resume_pc = 0;
    scheduled_events_rebase_sio_progress();
    // A restore can leave checks unfinished whose decrements will not come, so the count starts
    // again from zero.
    g_ls_suppress_record = 0;
    gpu_vblank_clear_deferred_present();
}

void interrupts_reload_env_switches_for_test(void) {
    s_defer_switch_cache = -1;
    s_clear_latch_cache = PlatformEnvNumberCache{};
    s_same_thread_cache = PlatformEnvNumberCache{};
}

uint32_t psx_irq_resume_context_snapshot_site(void) { return g_dirty_resume_site; }
uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }
uint16_t psx_irq_last_outcome_for_test(void) { return s_last_outcome; }

const IrqContextRecord* psx_irqctx_get(uint64_t seq) {
    // The first test keeps the subtraction from wrapping. With 1000 deliveries made and a ring of
    // 256, records 744 to 999 can be read. The pointer leads into the ring, where later deliveries
    // overwrite it.
    if (seq >= g_irqctx_seq || g_irqctx_seq - seq > kIrqContextRingSize) return nullptr;
    return &s_irqctx_ring[seq & (kIrqContextRingSize - 1)];
}

void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, int* in_exception, uint64_t* cooldown_left,
                         uint64_t* exception_entries, uint64_t* reentry_blocks) {
    if (total_checks) *total_checks = s_total_checks;
    if (dispatch_count) *dispatch_count = s_dispatch_count;
    if (in_exception) *in_exception = s_in_exception;
    if (cooldown_left) {
        // The cool-down end may already have passed, so the remainder is cut to 0 instead of
        // wrapping around.
        const uint64_t now = psx_get_cycle_count();
        *cooldown_left = s_post_exception_cooldown_until > now ? s_post_exception_cooldown_until - now : 0;
    }
    if (exception_entries) *exception_entries = s_exception_entries_total;
    if (reentry_blocks) *reentry_blocks = s_exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
    if (need_defer) *need_defer = s_need_defer;
    if (need_irq) *need_irq = s_need_irq;
    if (skip_none) *skip_none = s_skip_none;
    if (skip_sr) *skip_sr = s_skip_sr;
    if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
    if (skip_nested) *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* checks,
                                   uint64_t* evaluations, uint64_t* deliveries) {
    if (entries) *entries = s_irq_path_entry;
    if (fast_sr) *fast_sr = s_irq_path_fast_sr;
    if (fast_none) *fast_none = s_irq_path_fast_none;
    if (checks) *checks = s_total_checks;
    if (evaluations) *evaluations = s_irq_path_eval;
    if (deliveries) *deliveries = g_irq_deliver_count;
}

void interrupts_log_last_vblank_irqctx(const char* tag) {
    const uint64_t total = g_irqctx_seq;
    // Walks from the newest record back. g_irqctx_seq is the number of the next delivery, so the
    // newest lies one behind it. A delivery still running is found as well, with its exit fields
    // still zero.
    for (uint64_t back = 1; back <= total && back <= kIrqContextRingSize; ++back) {
        const IrqContextRecord& r = s_irqctx_ring[(total - back) & (kIrqContextRingSize - 1)];
        if (!r.vblank_pending) continue;
        std::fprintf(stderr,
                     "kelvardin: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", (unsigned long long)r.seq, (unsigned long long)r.cycle_entry, r.restored,
                     r.same_thread, r.escape_reason, r.exit_pc, r.epc, r.v0_exit, r.v0_entry, r.v1_exit, r.v1_entry);
        return;
    }
}

}  // extern "C"
