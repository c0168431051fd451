// Precise slicing: native code checks for interrupts only at block ends. With slicing on, a block whose
// interval may see an interrupt become due is stepped through the interpreter instead, with a check between
// instructions, until one interrupt has been taken and execution reaches an address the dispatch loop can
// resume.
#include <cstdlib>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter_internal.h"
#include "cpu/precise_slice.h"
#include "diag/diag_state.h"
#include "platform/env.h"
#include "timing/timing.h"

extern "C" {

// Gates psx_slice_block_impl, which returns 0 at once while this is zero, leaving the caller to
// run the block itself. When a slice does run, its loop alternates deliverable and take with
// single interpreted instructions. The g_slice_ variables below record how it was entered, which
// interrupt it took and why it stopped.
int g_psx_precise_slice = 0;
uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
uint32_t g_slice_entry_deliverable = 0;
uint32_t g_slice_last_block = 0, g_slice_last_first_pc = 0, g_slice_last_first_insn = 0;
uint32_t g_slice_last_committed = 0, g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0;
// Exit reasons: 1 reached a dispatchable address, 2 met an unsupported instruction, 3 saw a call
// bail, 4 hit the iteration cap.
uint32_t g_slice_exit_pc = 0, g_slice_exit_reason = 0, g_slice_exit_iter = 0, g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0, g_slice_exit_in_text = 0, g_slice_exit_want = 0;

}  // extern "C"

namespace {

// Minus one means the environment has not been read yet. Both values are filled together, and
// s_always alone is tested.
int s_always = -1;
int64_t s_margin = -1;

// Software interrupts (bits 8 and 9) need their own SR mask bit, hardware ones need SR bit 10, and
// both need SR bit 0. With SR 0x401 a masked-in hardware source qualifies; with SR 0x101 and CAUSE
// 0x100 the software request does so without any hardware source.
bool deliverable(CPUState* ctx) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t sw = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
    return ((psx_irq_get_stat() & psx_irq_get_mask()) || sw) && (sr & 1u) && !psx_get_in_exception() &&
           ((sr & 0x400u) || sw);
}

// Inside the game text only a function entry or a dirty address qualifies, so a slice cannot stop
// at an arbitrary instruction there.
bool dispatchable(uint32_t pc) {
    return !psx_game_address_in_text(pc) || dirty_ram_is_dirty(pc) || psx_game_is_function_entry(pc);
}

// Takes the deliverable interrupt with pc as the resume address; returns the address execution goes on at.
uint32_t take(CPUState* ctx, uint32_t pc, bool restore_zero) {
    g_slice_last_committed = pc;
    g_slice_last_istat = psx_irq_get_stat();
    g_slice_last_imask = psx_irq_get_mask();
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    ctx->pc = pc;
    const uint32_t saved_site = g_dirty_resume_site;
    g_dirty_safe_resume_pc = pc;
    g_dirty_resume_site = 7;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = 0;
    g_dirty_resume_site = saved_site;
    // Zero means the check left no new address, so execution goes on at the interrupted pc.
    if (ctx->pc == 0) {
        ctx->pc = pc;
        if (restore_zero) ++g_async_rfe_fire_count;
    }
    ++g_slice_irq_taken;
    return ctx->pc;
}

}  // namespace

extern "C" {

const char* psx_precise_slice_init_from_env(void) {
    const char* v = platform_env_string("PSX_PRECISE_SLICE");
    g_psx_precise_slice = (v && v[0] == '1') ? 1 : 0;
    psx_switches_changed();
    return v;
}

void psx_precise_slice_reload_env_switches_for_test(void) {
    s_always = -1;
    s_margin = -1;
}

// Returns 0 with ctx untouched when the block is not sliced, and 1 after running it, with ctx->pc
// at the address to go on from.
int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t count, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    if (s_always < 0) {
        const char* v = platform_env_string("PSX_PRECISE_ALWAYS");
        s_always = (v && v[0] == '1') ? 1 : 0;
        const char* m = platform_env_string("PSX_PRECISE_MARGIN");
        const long long n = (m && *m) ? std::strtoll(m, nullptr, 0) : 0;
        s_margin = n > 0 ? n : 0;
    }
    // Summed in 64 bits and then clamped: a count of 0xFFFFFFFF with a margin of 16 would
    // otherwise wrap to 15 and miss a near event.
    const uint64_t window64 = uint64_t(count) + uint64_t(s_margin);
    const uint32_t window = window64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(window64);
    const bool now = deliverable(ctx);
    if (!now && !s_always && !force && cycles_to_next_event() > window) return 0;

    g_slice_entry_deliverable = now ? 1 : 0;
    ++g_slice_fired;
    ctx->pc = block_pc;
    const int saved_mode = g_precise_mode, saved_active = g_dirty_interp_active;
    const ExecPhase saved_phase = g_exec_phase;
    // While this is set, a nested call to this function returns 0, so slices do not stack.
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = ExecPhase::Interpreter;
    g_slice_last_block = block_pc;
    g_slice_last_first_pc = block_pc;
    g_slice_last_first_insn = fetch_word(block_pc);
    uint32_t reason = 0, want = 0, iter = 0;
    bool taken = false;
    uint32_t pc = block_pc;

    for (;; ++iter) {
        if (!taken && deliverable(ctx)) {
            pc = take(ctx, pc, true);
            if (dispatchable(pc)) {
                reason = 1;
                break;
            }
            taken = true;
        }
        g_unsupported_seen = 0;
        uint32_t next = pc + 4;
        const int r = exec_one_fetched(ctx, pc, fetch_word(pc), &next);
        ++g_dirty_ram_insns_run;
        // A nonzero result means the instruction moved control itself and left the target in
        // ctx->pc, so the fall-through address is dropped.
        if (r != 0) next = ctx->pc;
        if (g_unsupported_seen) {
            pc = next;
            reason = 2;
            break;
        }
        bool took_now = false;
        if (!taken && deliverable(ctx)) {
            next = take(ctx, next, false);
            taken = true;
            took_now = true;
        }
        ctx->pc = next;
        pc = next;
        if (g_psx_call_bail) {
            reason = 3;
            want = took_now ? 1 : 0;
            break;
        }
        // Plain fall-through does not end the slice before an interrupt is taken, even at a
        // dispatchable address; only a control transfer does.
        if ((taken || r != 0) && dispatchable(pc)) {
            reason = 1;
            want = 1;
            break;
        }
        // Bounds a guest loop that reaches no dispatchable address. The test fires with iter at
        // 199999, after 200000 passes.
        if (iter + 1 >= 200000) {
            iter = 200000;
            reason = 4;
            break;
        }
    }

    // A load still in its delay slot must land in the registers before native code, which does not
    // see the interpreter's pending load, reads them.
    dirty_ram_ld_delay_commit(ctx);
    ctx->pc = pc;
    g_slice_exit_pc = pc;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    g_slice_exit_want = want;
    g_slice_exit_dispatchable = dispatchable(pc) ? 1 : 0;
    g_slice_exit_dirty = dirty_ram_is_dirty(pc) ? 1 : 0;
    g_slice_exit_in_text = psx_game_address_in_text(pc) ? 1 : 0;
    g_precise_mode = saved_mode;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

}  // extern "C"
