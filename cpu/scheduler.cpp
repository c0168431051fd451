// The scheduler: the top of all guest execution. It dispatches the current guest thread, receives the escapes
// of thread switches, savestate restores and the return to the lobby, and ends the run. Guest threads are the
// BIOS kernel's threads (TCBs in guest RAM); they switch either deterministically (the running context is saved
// into its TCB and the loop restores the next one) or on host fibers, one per guest thread.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/scheduler.h"
#include "cpu/traps.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/netplay_hooks.h"
#include "diag/overlay_hooks.h"
#include "platform/env.h"
#include "platform/fiber.h"
#include "timing/timing.h"

extern "C" {

// Armed by psx_scheduler_run on each pass of its loop and reached through psx_scheduler_escape.
// Whoever escapes stores the reason in g_sched_escape first, since the loop reads it right after
// landing. The deterministic method makes every switch this way, while the fiber method switches
// host stacks and comes here only for other escapes.
jmp_buf g_scheduler_jmpbuf;
// Codes the loop acts on: 1 run the current TCB, 2 resume at resume_pc, 3 the run has ended, 4
// return to the lobby, 5 fatal. Zero is the idle state.
SchedEscape g_sched_escape = {};
uint8_t g_sched_top_level_resume = 0;
uint8_t g_in_scheduler_run = 0;
// The thread that made the last deterministic switch. The loop consumes it once when the running
// thread's code ends.
uint32_t g_sched_return_tcb = 0;
uint8_t g_return_to_lobby_req = 0;
// Says why a dispatch came back with pc 0: 1 for a thread switching to itself under the fiber
// method, 2 for a thread that was switched away and runs again.
uint32_t g_pc0_reason = 0;
uint64_t g_sched_escape_seq = 0;
ThreadCtxRecord g_thread_ctx_ring[kThreadCtxRingSize];
uint64_t g_thread_ctx_ring_seq = 0;

extern jmp_buf exception_jmpbuf;
extern PlatformFiber* g_exception_owner_fiber;
extern int g_pending_exception_longjmp;

}  // extern "C"

namespace {

constexpr uint32_t kTcbSize = 0xC0;
constexpr uint32_t kTcbOpen = 0x4000;
constexpr uint32_t kTcbClosed = 0x1000;
// Must stay a power of two, because the sequence number is masked with size minus one to pick a
// slot: record 256 overwrites slot 0.
constexpr uint32_t kSchedRingSize = 256;

SchedRingRecord s_escape_ring[kSchedRingSize];

int s_hle_sched_default = 1;
// Minus one until psx_hle_scheduler_enabled decides; afterwards the choice is fixed, so a later
// change of the default has no effect.
int s_hle_mode = -1;
PlatformEnvNumberCache s_fiber_stack_cache;

using HostThread = PsxHostThread;
constexpr int kHostThreadCount = 32;
HostThread s_host_threads[kHostThreadCount];
PlatformFiber* s_main_fiber = nullptr;

// The fiber that armed the scheduler's point, and an escape handed over to it from another fiber.
PlatformFiber* s_scheduler_owner = nullptr;
// Set just before switching to the owner fiber, which clears it and performs the jump on its own
// stack.
int s_pending_scheduler_escape = 0;

[[noreturn]] void sched_fatal(const char* text) { trap_crash(text); }

[[noreturn]] void sentinel_fatal(uint32_t tcb, const char* where) {
    char text[160];
    std::snprintf(text, sizeof text, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXCEPTION_RETURN_SENTINEL, tcb, where);
    sched_fatal(text);
}

uint32_t rd(CPUState* ctx, uint32_t address) { return ctx->read_word(address); }
void wr(CPUState* ctx, uint32_t address, uint32_t value) { ctx->write_word(address, value); }

void append_escape_record(CPUState* ctx, uint32_t first, uint32_t second) {
    const uint64_t seq = g_sched_escape_seq++;
    SchedRingRecord& r = s_escape_ring[seq & (kSchedRingSize - 1)];
    const uint32_t w[9] = {uint32_t(seq), uint32_t(s_frame_count), 1, first, second, 0, ctx->pc, ctx->gpr[31],
                           ctx->gpr[29]};
    std::memcpy(r.words, w, sizeof w);
}

void append_context_record(CPUState* ctx, uint8_t kind, uint32_t tcb, uint32_t resume) {
    const uint64_t seq = g_thread_ctx_ring_seq++;
    g_thread_ctx_ring[seq & (kThreadCtxRingSize - 1)] = {
        uint32_t(seq),          uint32_t(s_frame_count), kind, tcb, resume, ctx->gpr[29], ctx->gpr[31],
        ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_EPC]};
}

// Everything that nests beneath the loop starts from nothing again after an escape landed here.
void reset_nesting_state() {
    // The jump discarded the host frames that would have unwound these counters and flags, so each
    // must be cleared by hand before the next dispatch.
    psx_snapshot_host_call_reset();
    const ModFunctionEntryContext none{};
    if (const auto restore = g_mod_hooks.function_entry_context_restore) restore(&none);
    if (const auto fixup = g_overlay_hooks.shadow_scheduler_escape_fixup) fixup();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    // Zeroed through the pointer before the pointer is dropped, so the cycles gathered there are
    // not charged later.
    if (uint32_t* acc = g_psx_cyc_local_acc) *acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_switches_changed();
}

// Continue through the saved context, as the kernel's own return does: the current TCB's registers and resume
// pc, or, without a control block or current thread, the popped SR and EPC. Reports a transfer.
int return_through_saved_context(CPUState* ctx) {
    // The word at 0x108 points to the control block, whose first word is the current TCB. Either
    // one being zero selects the EPC path.
    const uint32_t control = rd(ctx, 0x108);
    const uint32_t current = control ? rd(ctx, control) : 0;
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    if (control && current) {
        // Unlike psx_restore_context_from_tcb, this also loads r26 from its slot instead of
        // putting the resume pc there.
        for (uint32_t r = 1; r < 32; ++r) ctx->gpr[r] = rd(ctx, current + 0x08 + 4 * r);
        ctx->hi = rd(ctx, current + 0x8C);
        ctx->lo = rd(ctx, current + 0x90);
        const uint32_t saved_sr = rd(ctx, current + 0x94);
        // Pops the three-level mode stack and clears its top pair: low bits 0x14 become 0x05. The
        // branch without a TCB keeps bits 4 and 5, so 0x14 becomes 0x15 there.
        sr = (saved_sr & ~0x3Fu) | ((saved_sr >> 2) & 0xFu);
        ctx->pc = rd(ctx, current + 0x88);
    } else {
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
    }
    return 1;
}

uint32_t fiber_stack_bytes() {
    long long kb = platform_env_number_cached("PSX_FIBER_STACK_KB", 1024, &s_fiber_stack_cache);
    // Raises zero, negative and small settings to 256 KB. The default of 1024 gives 1048576 bytes.
    if (kb < 257) kb = 256;
    return uint32_t(kb) * 1024u;
}

HostThread* find_host_thread(uint32_t tcb) {
    for (HostThread& t : s_host_threads)
        if (t.in_use && t.tcb == tcb) return &t;
    return nullptr;
}

// Takes the first free slot and clears it, so a new record starts with null fibers and restart at
// 0. A full table ends the run, so callers need no null check.
HostThread* alloc_host_thread() {
    for (HostThread& t : s_host_threads) {
        if (t.in_use) continue;
        t = HostThread{};
        t.in_use = 1;
        return &t;
    }
    sched_fatal("BIOS thread fiber table full");
}

// Escapes that reached this fiber while it was switched away are carried out now that it runs again.
void take_handed_over_escapes() {
    // longjmp is only valid on the stack that called setjmp, hence the owner test. The flag is
    // cleared before the jump because nothing after it runs. The exception escape goes first, and
    // a pending scheduler escape then stays pending.
    if (g_pending_exception_longjmp && platform_fiber_current() == g_exception_owner_fiber) {
        const int value = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        if (const auto fixup = g_overlay_hooks.shadow_escape_fixup) fixup(g_exc_setjmp_epoch);
        longjmp(exception_jmpbuf, value);
    }
    if (s_pending_scheduler_escape && platform_fiber_current() == s_scheduler_owner) {
        s_pending_scheduler_escape = 0;
        longjmp(g_scheduler_jmpbuf, 1);
    }
}

// Body of a guest thread's fiber: loads the registers from the TCB, dispatches at the resume pc,
// and on the end of the code makes from_tcb current again before switching back. It must never
// return, as the calls to sched_fatal enforce.
void thread_fiber_entry(void* arg) {
    HostThread* rec = static_cast<HostThread*>(arg);
    CPUState* ctx = rec->ctx;
    psx_sched_set_current_tcb(ctx, rec->tcb);
    if (rd(ctx, rec->tcb + 0x88) == PSX_EXCEPTION_RETURN_SENTINEL)
        sentinel_fatal(rec->tcb, "thread_fiber_entry dispatch");
    const uint32_t pc = psx_restore_context_from_tcb(ctx, rec->tcb);
    debug_hook_log_thread_event(10, ctx, rec->tcb, 0, 0);
    g_pc0_reason = 0;
    if (pc) psx_dispatch(ctx, pc);
    // Marks the fiber as used up, so the next switch to this TCB builds a fresh one instead of
    // resuming past the final switch.
    rec->restart = 1;
    debug_hook_log_thread_event(11, ctx, rec->tcb, rec->from_tcb, 0);
    if (!rec->return_fiber) sched_fatal("BIOS thread fiber returned with no scheduler target");
    if (psx_sched_tcb_valid(ctx, rec->from_tcb)) {
        psx_sched_set_current_tcb(ctx, rec->from_tcb);
        psx_restore_context_from_tcb(ctx, rec->from_tcb);
    }
    platform_fiber_switch(rec->return_fiber);
    // A finished thread's fiber is recreated before it runs again; it is never switched back to.
    sched_fatal("BIOS thread fiber resumed after its code ended");
}

// Hands an open render pass its abort; returns only when no pass can take it.
void cut_off_render_pass(const char* what) {
    if (const auto escape = g_mod_hooks.render_pass_guest_escape) escape(what);
}

// ChangeThread's answer to the thread that called it, once that thread runs again (the kernel's own
// system-call handler gives the same).
constexpr uint32_t kChangeThreadResult = 1;

// The thread switched away from resumes at its caller's return address with ChangeThread's answer in v0.
void save_switched_out(CPUState* ctx, uint32_t tcb) {
    psx_save_context_to_tcb(ctx, tcb, ctx->gpr[31]);
    // Offset 0x10 is the slot of r2 (0x08 + 4 * 2). The write must follow the save, which would
    // overwrite it with the live register.
    wr(ctx, tcb + 0x10, kChangeThreadResult);
}

// Saves the old thread, makes the target current and escapes, so the loop restores the target from
// its TCB. It returns only when the target is not open or the overlay hook bails out, both before
// any TCB is written.
int change_thread_hle(CPUState* ctx, uint32_t from, uint32_t to) {
    if (psx_tcb_state(ctx, to) != kTcbOpen) return return_through_saved_context(ctx);
    if (const auto bail = g_overlay_hooks.shadow_native_thread_switch_bail; bail && bail()) return 1;
    // A caller that has closed its own TCB is not saved, since it is not meant to run again.
    if (psx_tcb_state(ctx, from) == kTcbOpen) save_switched_out(ctx, from);
    psx_sched_set_current_tcb(ctx, to);
    g_sched_return_tcb = from;
    g_sched_escape = {1, to, 0};
    append_escape_record(ctx, from, to);
    debug_hook_log_thread_event(8, ctx, from, to, 0);
    if (parity_trace_is_armed()) parity_trace_record(3, ctx->pc, ctx->gpr[31], ctx->gpr[29], to, traps_parity_rw, ctx);
    psx_scheduler_escape();
}

// Switches host stacks, so the caller's C frames stay alive until it is switched back to. The call
// then returns 0 in the original thread, possibly after many other threads have run.
int change_thread_lle(CPUState* ctx, uint32_t from, uint32_t to) {
    if (const auto bail = g_overlay_hooks.shadow_native_thread_switch_bail; bail && bail()) return 1;
    // The host thread must itself become a fiber before it can switch to another. This happens
    // once, on the first switch.
    if (!s_main_fiber) {
        s_main_fiber = platform_fiber_convert_thread();
        if (!s_main_fiber) sched_fatal("psx_fiber_convert_thread failed");
    }
    PlatformFiber* const running = platform_fiber_current();
    HostThread* from_rec = find_host_thread(from);
    if (!from_rec) from_rec = alloc_host_thread();
    from_rec->tcb = from;
    from_rec->fiber = running;
    from_rec->ctx = ctx;
    from_rec->in_use = 1;
    // The main fiber was converted, not created here, so it must not be deleted with the others.
    from_rec->owns_fiber = running != s_main_fiber;
    from_rec->restart = 0;
    bool saved = false;
    const uint32_t from_state = psx_tcb_state(ctx, from);
    if (from_state == kTcbOpen) {
        save_switched_out(ctx, from);
        saved = true;
    } else if (from_state == kTcbClosed) {
        // A closed thread's stack is of no further use; if its TCB is opened again, the thread
        // starts on a new fiber.
        from_rec->restart = 1;
    }
    if (psx_tcb_state(ctx, to) != kTcbOpen) return return_through_saved_context(ctx);

    HostThread* to_rec = find_host_thread(to);
    if (!to_rec || !to_rec->fiber || to_rec->restart) {
        // The running fiber is excluded, because deleting it would free the stack this code stands
        // on.
        if (to_rec && to_rec->fiber && to_rec->owns_fiber && to_rec->fiber != running)
            platform_fiber_delete(to_rec->fiber);
        if (!to_rec) to_rec = alloc_host_thread();
        to_rec->tcb = to;
        to_rec->ctx = ctx;
        to_rec->return_fiber = nullptr;
        to_rec->from_tcb = 0;
        to_rec->owns_fiber = 1;
        to_rec->restart = 0;
        to_rec->fiber = platform_fiber_create(fiber_stack_bytes(), thread_fiber_entry, to_rec);
        if (!to_rec->fiber) sched_fatal("psx_fiber_create failed for BIOS thread");
    }
    // Refreshed on every switch, so a thread whose code ends goes back to the latest thread that
    // switched to it, not to the one that first started it.
    to_rec->return_fiber = from_rec->fiber;
    to_rec->from_tcb = from;
    psx_sched_set_current_tcb(ctx, to);
    // All threads share one CPUState, so the target's registers must be in place before its fiber
    // continues.
    psx_restore_context_from_tcb(ctx, to);
    append_escape_record(ctx, from, to);
    debug_hook_log_thread_event(8, ctx, from, to, 0);
    platform_fiber_switch(to_rec->fiber);

    // Back on this fiber: this thread runs again.
    if (saved && psx_sched_tcb_valid(ctx, from)) {
        psx_sched_set_current_tcb(ctx, from);
        psx_restore_context_from_tcb(ctx, from);
    }
    take_handed_over_escapes();
    g_pc0_reason = 2;
    ctx->pc = 0;
    return 0;
}

}  // namespace

extern "C" {

// Each pass arms the jump point, picks a pc from the escape code or the current TCB, and
// dispatches it. It returns on codes 3 and 4, or when a dispatch ends with no thread to go back to
// and no recovered pc.
void psx_scheduler_run(CPUState* ctx) {
    g_in_scheduler_run = 1;
    g_sched_escape.code = 0;
    s_scheduler_owner = platform_fiber_current();
    for (;;) {
        // A direct pass gets 0 here and an escape gets 1. No local changed after setjmp is read
        // after a jump: pc is assigned afresh and the code comes from a global.
        if (setjmp(g_scheduler_jmpbuf) != 0) reset_nesting_state();
        uint32_t pc;
        const uint32_t code = g_sched_escape.code;
        if (code == 3 || code == 4) {
            g_in_scheduler_run = 0;
            return;
        }
        if (code == 5) {
            g_in_scheduler_run = 0;
            sched_fatal("scheduler: structured FATAL escape");
        }
        // Takes the registers as they already stand in ctx, without reading a TCB. A zero
        // resume_pc falls through to the TCB path.
        if (code == 2 && g_sched_escape.resume_pc) {
            pc = g_sched_escape.resume_pc;
            ctx->pc = pc;
            g_sched_escape.code = 0;
            psx_irq_arm_compiled_resume_pc(pc);
        } else {
            const uint32_t current = psx_sched_current_tcb(ctx);
            if (psx_sched_tcb_valid(ctx, current)) {
                pc = psx_restore_context_from_tcb(ctx, current);
                // Neither value is an address that can be dispatched, so the run stops here with
                // the TCB named.
                if (pc == 0 || pc == PSX_EXCEPTION_RETURN_SENTINEL) {
                    char text[112];
                    std::snprintf(text, sizeof text, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X",
                                  current, pc);
                    sched_fatal(text);
                }
            } else {
                // Without a valid current TCB, as before the kernel has built its tables,
                // execution starts from the pc already in ctx.
                pc = ctx->pc;
            }
            ctx->pc = pc;
            g_sched_escape.code = 0;
        }
        psx_dispatch(ctx, pc);

        // The thread's code ran out: hand control back to the thread that switched to it.
        const uint32_t back = g_sched_return_tcb;
        const uint32_t control = rd(ctx, 0x108);
        // Going back to the thread that is already current would repeat the same end of code
        // without end, so it must differ, unless there is no control block to tell.
        if (psx_sched_tcb_valid(ctx, back) && (back != psx_sched_current_tcb(ctx) || (!control && back))) {
            g_sched_return_tcb = 0;
            psx_sched_set_current_tcb(ctx, back);
            // Needs no jump, since control is already in the loop; the next pass restores the
            // thread just made current.
            g_sched_escape = {1, back, 0};
            append_escape_record(ctx, back, back);
            continue;
        }
        uint32_t recovered = 0;
        int (*const recover)(CPUState*, uint32_t*) = g_netplay_hooks.rb_recover_null_pc;
        if (recover && recover(ctx, &recovered)) {
            g_sched_escape = {2, 0, recovered};
            continue;
        }
        g_sched_escape.code = 3;
        g_in_scheduler_run = 0;
        return;
    }
}

void psx_scheduler_escape(void) {
    if (g_psx_render_pass_active) cut_off_render_pass("scheduler escape");
    PlatformFiber* const running = platform_fiber_current();
    // The jump buffer belongs to the owner fiber's stack. From another fiber the escape is left
    // pending, and the owner carries it out when it wakes in change_thread_lle.
    if (running != s_scheduler_owner && s_scheduler_owner) {
        s_pending_scheduler_escape = 1;
        platform_fiber_switch(s_scheduler_owner);
        sched_fatal("scheduler escape handed to its owner fiber came back");
    }
    longjmp(g_scheduler_jmpbuf, 1);
}

void psx_hle_scheduler_set_default(int flag) { s_hle_sched_default = flag != 0; }

int psx_hle_scheduler_enabled(void) {
    if (s_hle_mode < 0) {
        const char* v = platform_env_string("PSX_HLE_SCHEDULER");
        // A set, nonempty variable wins over the default, and only a leading 0 turns the method
        // off.
        s_hle_mode = (v && *v) ? (v[0] != '0') : s_hle_sched_default;
    }
    return s_hle_mode;
}

int psx_sched_tcb_valid(CPUState* ctx, uint32_t tcb) {
    const uint32_t base = rd(ctx, 0x110), size = rd(ctx, 0x114);
    if (!base || !size) return 0;
    // Unsigned subtraction rejects addresses below the table too: base - 0xC0 gives 0xFFFFFF40,
    // which is not below size. With a size of 0x300, base + 0x180 is valid and base + 0x184 is
    // not.
    const uint32_t off = tcb - base;
    return off < size && off % kTcbSize == 0;
}

uint32_t psx_sched_current_tcb(CPUState* ctx) {
    const uint32_t control = rd(ctx, 0x108);
    return control ? rd(ctx, control) : 0;
}

void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb) {
    const uint32_t control = rd(ctx, 0x108);
    if (control) wr(ctx, control, tcb);
}

// The caller chooses resume_pc; ctx->pc is not stored. Slot r26 is left alone, because the restore
// uses that register for the resume address.
void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc) {
    if (resume_pc == PSX_EXCEPTION_RETURN_SENTINEL) sentinel_fatal(tcb, "save_context_to_tcb");
    for (uint32_t r = 1; r < 32; ++r)
        if (r != 26) wr(ctx, tcb + 0x08 + 4 * r, ctx->gpr[r]);
    wr(ctx, tcb + 0x88, resume_pc);
    wr(ctx, tcb + 0x8C, ctx->hi);
    wr(ctx, tcb + 0x90, ctx->lo);
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    // Pushes the mode stack as an exception entry would, so that the restore's pop gives it back:
    // low bits 0x05 are stored as 0x14 and return as 0x05. The oldest pair is lost.
    wr(ctx, tcb + 0x94, (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu));
    wr(ctx, tcb + 0x98, ctx->cop0[PSX_COP0_CAUSE]);
    append_context_record(ctx, 0, tcb, resume_pc);
    debug_hook_log_thread_event(1, ctx, tcb, resume_pc, 0);
}

void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc) {
    psx_save_context_to_tcb(ctx, tcb, resume_pc);
}

uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb) {
    for (uint32_t r = 1; r < 32; ++r)
        if (r != 26) ctx->gpr[r] = rd(ctx, tcb + 0x08 + 4 * r);
    ctx->hi = rd(ctx, tcb + 0x8C);
    ctx->lo = rd(ctx, tcb + 0x90);
    const uint32_t sr = rd(ctx, tcb + 0x94);
    ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
    ctx->cop0[PSX_COP0_CAUSE] = rd(ctx, tcb + 0x98);
    // The CAUSE just loaded holds the interrupt line as it was at the save, so that bit must be
    // brought up to date afterwards.
    psx_irq_refresh_cause_ip2();
    const uint32_t resume = rd(ctx, tcb + 0x88);
    ctx->gpr[26] = resume;
    if (resume == PSX_EXCEPTION_RETURN_SENTINEL) sentinel_fatal(tcb, "restore_context_from_tcb");
    append_context_record(ctx, 1, tcb, resume);
    debug_hook_log_thread_event(2, ctx, tcb, resume, 0);
    return resume;
}

// An invalid TCB reads as state 0, which is neither open nor closed, so callers can compare
// without checking first.
uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb) { return psx_sched_tcb_valid(ctx, tcb) ? rd(ctx, tcb) : 0; }

bool psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXCEPTION_RETURN_SENTINEL; }

int psx_sched_change_thread(CPUState* ctx, uint32_t target) {
    if (psx_get_in_exception()) {
        // A switch requested by a runtime-entered handler is not made; the handler's level is left instead.
        const bool had_current = psx_sched_current_tcb(ctx) != 0;
        return_through_saved_context(ctx);
        // Without a current thread the saved SR and EPC are already in place, so the caller goes
        // on from ctx->pc. Otherwise the handler's host frames are left through the exception
        // jump.
        if (!had_current) return 1;
        g_exc_escape_reason = 2;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    const uint32_t current = psx_sched_current_tcb(ctx);
    if (!psx_sched_tcb_valid(ctx, current) || !psx_sched_tcb_valid(ctx, target))
        return return_through_saved_context(ctx);
    if (current == target) {
        // No TCB is saved or loaded here, so the answer goes straight into the live v0.
        ctx->gpr[2] = kChangeThreadResult;
        ctx->pc = 0;
        if (!psx_hle_scheduler_enabled()) g_pc0_reason = 1;
        debug_hook_log_thread_event(5, ctx, current, target, 0);
        return 0;
    }
    // A render pass runs the guest inside one host frame with guest time frozen: a switch to another thread would
    // leave it open. The pass is cut off here, before any scheduler state changes.
    if (g_psx_render_pass_active) cut_off_render_pass("thread switch");
    return psx_hle_scheduler_enabled() ? change_thread_hle(ctx, current, target)
                                       : change_thread_lle(ctx, current, target);
}

void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) {
        char text[80];
        std::snprintf(text, sizeof text, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        sched_fatal(text);
    }
    // The caller must have restored the guest registers already, since code 2 loads none. The flag
    // set next stays up until psx_scheduler_top_level_resume_clear.
    g_sched_escape = {2, 0, pc};
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    psx_scheduler_escape();
}

bool psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume != 0; }
void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

// Outside a run there is no jump point to escape to, so only the request flag is left for the
// caller to poll. Inside a run this does not return.
void psx_request_return_to_lobby(void) {
    g_return_to_lobby_req = 1;
    if (!g_in_scheduler_run) return;
    g_sched_escape = {4, 0, 0};
    psx_scheduler_escape();
}

bool psx_return_to_lobby_requested(void) { return g_return_to_lobby_req != 0; }
void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }

void psx_scheduler_reset_for_test(void) {
    s_hle_mode = -1;
    s_hle_sched_default = 1;
    s_fiber_stack_cache = PlatformEnvNumberCache{};
    PlatformFiber* const running = platform_fiber_current();
    for (HostThread& t : s_host_threads) {
        // Fibers go before their records are cleared, since the record holds the pointer needed to
        // delete them. The running fiber and the converted main fiber are spared.
        if (t.in_use && t.owns_fiber && t.fiber && t.fiber != running) platform_fiber_delete(t.fiber);
        t = HostThread{};
    }
    g_sched_return_tcb = 0;
    g_sched_escape = {};
    s_pending_scheduler_escape = 0;
}

uint32_t psx_sched_fiber_stack_bytes_for_test(void) { return fiber_stack_bytes(); }

}  // extern "C"
