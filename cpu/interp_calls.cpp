// Call bridging between interpreted and native code: at every JAL, and every JALR that links through r31,
// the callee runs natively when it can and control comes back in line when the callee returned to the link
// address with the guest stack as it was; otherwise control goes through the dispatcher.
#include <pthread.h>

#include <cstdlib>

#include "bus/bus.h"
#include "cpu/cpu_internal.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fntrace.h"
#include "cpu/interpreter.h"
#include "cpu/interpreter_internal.h"
#include "cpu/traps.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/overlay_hooks.h"
#include "diag/xlate_hooks.h"
#include "platform/env.h"
#include "timing/timing.h"

extern "C" {

int g_mixed_depth = 0;
uint32_t g_nl_exit_code = 0;
uint32_t g_callret_lo = 0;
uint32_t g_callret_hi = 0;
uint64_t g_callret_seq = 0;
CallRetRecord g_callret_ring[64];

}  // extern "C"

namespace {

int s_mixed_owner = -1;
long s_mixed_stack_bytes = -1;

thread_local uintptr_t t_stack_base = 0;
thread_local uintptr_t t_stack_size = 0;

bool mixed_owner_on() {
    if (s_mixed_owner < 0) {
        const char* v = platform_env_string("PSX_MIXED_OWNER");
        s_mixed_owner = !(v && v[0] == '0');
    }
    return s_mixed_owner != 0;
}

long mixed_stack_watermark() {
    if (s_mixed_stack_bytes < 0) {
        const char* v = platform_env_string("PSX_MIXED_STACK_KB");
        long kb = (v && *v) ? std::atol(v) : 700;
        if (kb < 65) kb = 64;
        s_mixed_stack_bytes = kb * 1024;
    }
    return s_mixed_stack_bytes;
}

inline bool same_physical(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

}  // namespace

extern "C" {

uint32_t host_stack_in_use(void) {
    if (!t_stack_base) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                t_stack_base = uintptr_t(addr) + size;
                t_stack_size = size;
            }
            pthread_attr_destroy(&attr);
        }
        if (!t_stack_base) return 0;
    }
    volatile char here = 0;
    const uintptr_t sp = uintptr_t(&here);
    if (sp >= t_stack_base) return 0;
    const uintptr_t used = t_stack_base - sp;
    // A guest thread on its own fiber stack is not on the thread's stack at all: nothing to measure.
    return used > t_stack_size ? 0u : uint32_t(used);
}

// Test hook: forget the cached PSX_MIXED_OWNER and PSX_MIXED_STACK_KB values.
void interp_calls_reload_env_switches_for_test(void) {
    s_mixed_owner = -1;
    s_mixed_stack_bytes = -1;
}

int is_local_dirty_target(uint32_t target) {
    const uint32_t p = target & 0x1FFFFFFFu;
    const uint32_t offset = p < 0x800000u ? (p & g_psx_ram_mask) : p;
    return offset > 0xFFFFu && dirty_ram_is_dirty(target);
}

int callret_armed(void) { return g_callret_lo < g_callret_hi; }

uint32_t callret_begin(CPUState* ctx, uint32_t site_pc, uint32_t target) {
    if (!callret_armed() || site_pc < g_callret_lo || site_pc >= g_callret_hi) return 0xFFFFFFFFu;
    const uint32_t slot = uint32_t(g_callret_seq & 63);
    ++g_callret_seq;
    CallRetRecord& r = g_callret_ring[slot];
    r = CallRetRecord{};
    r.cycle = psx_cycle_count;
    r.frame = uint32_t(s_frame_count);
    r.site_pc = site_pc;
    r.target = target;
    r.sp = ctx->gpr[29];
    r.ra = ctx->gpr[31];
    r.s0 = ctx->gpr[16];
    r.s3 = ctx->gpr[19];
    uint64_t exc_entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &exc_entries, nullptr);
    r.static_hits = uint32_t(g_dispatch_static_hits);
    r.blocks_run = uint32_t(g_dirty_ram_blocks_run);
    r.exception_entries = uint32_t(exc_entries);
    return slot;
}

void callret_end(uint32_t slot, CPUState* ctx, uint32_t reason) {
    if (slot == 0xFFFFFFFFu) return;
    CallRetRecord& r = g_callret_ring[slot & 63];
    r.reason = reason;
    r.end_pc = ctx->pc;
    r.end_ra = ctx->gpr[31];
    r.end_sp = ctx->gpr[29];
    r.end_s0 = ctx->gpr[16];
    r.end_s3 = ctx->gpr[19];
    r.end_v0 = ctx->gpr[2];
    r.call_bail = g_psx_call_bail;
    r.rfe_pending = g_rfe_escape_pending;
    r.escape_reason = g_exc_escape_reason;
    r.in_exception = uint32_t(psx_get_in_exception());
    uint64_t exc_entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &exc_entries, nullptr);
    r.static_hits = uint32_t(g_dispatch_static_hits) - r.static_hits;
    r.blocks_run = uint32_t(g_dirty_ram_blocks_run) - r.blocks_run;
    r.exception_entries = uint32_t(exc_entries) - r.exception_entries;
    r.current_func = g_debug_current_func_addr;
}

int interp_enter_compiled(CPUState* ctx, uint32_t target) {
    if (target == 0x8001A954u) dirty_ram_site_count(0);
    if (!psx_game_text_native_ok(target)) return 0;
    if (mixed_owner_on() && long(host_stack_in_use()) > mixed_stack_watermark()) {
        // Run the callee from a shallow host stack: every nested dispatch loop unwinds to the outermost one.
        ctx->pc = target;
        g_psx_call_bail = 1;
        return 1;
    }
    ++g_mixed_depth;
    const bool armed = lsf_enter(ctx, target);
    const ExecPhase saved_phase = g_exec_phase;
    g_exec_phase = ExecPhase::StaticCall;
    const int ran = psx_dispatch_game_compiled(ctx, target);
    g_exec_phase = saved_phase;
    if (armed) lsf_exit(ctx, target, ran);
    --g_mixed_depth;
    return ran;
}

int psx_call_contract(CPUState* ctx, uint32_t link, uint32_t sp_at_call) {
    if (g_psx_call_bail) {
        if (ctx->pc == link && ctx->gpr[29] == sp_at_call) {
            ++g_psx_bail_resolved;
            g_psx_call_bail = 0;
            ctx->pc = 0;
            return 0;
        }
        return 1;
    }
    if (ctx->gpr[29] != sp_at_call || ctx->gpr[31] != link) {
        g_psx_call_bail = 1;
        ++g_psx_bail_first;
        psx_bail_record(link, sp_at_call, ctx->gpr[31], ctx->gpr[29]);
        ctx->pc = ctx->gpr[31];
        return 1;
    }
    return 0;
}

int dirty_ram_finish_call_return(CPUState* ctx, uint32_t link, uint32_t* next) {
    const uint32_t old_pc = ctx->pc;
    ctx->pc = link;
    dirty_ram_pump(ctx, link, 5, true);
    if (g_psx_call_bail) return 1;
    if (ctx->pc == 0 && link != 0) {
        ctx->pc = link;
        ++g_async_rfe_fire_count;
    }
    if (!same_physical(ctx->pc, link)) return 1;
    ctx->pc = old_pc;
    *next = link;
    return 0;
}

int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t link, uint32_t* next) {
    ctx->pc = 0;
    const ExecPhase saved_phase = g_exec_phase;
    g_exec_phase = ExecPhase::StaticCall;
    // The bridge offered this call to the translation before it got here: the dispatcher does not offer it again.
    if (g_xlate_hooks.on_dispatch) g_xlate_offered_target = target;
    psx_dispatch_call(ctx, target, link);
    g_xlate_offered_target = 0;
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    ctx->pc = link;
    dirty_ram_pump(ctx, link, 5, true);
    if (g_psx_call_bail) return 1;
    if (ctx->pc == 0) {
        if (link == 0) {
            *next = 0;
            return 0;
        }
        ctx->pc = link;
        ++g_async_rfe_fire_count;
    }
    if (same_physical(ctx->pc, link)) {
        ctx->pc = 0;
        *next = link;
        return 0;
    }
    return 1;
}

int interp_call_bridge(CPUState* ctx, uint32_t pc, uint32_t target, uint32_t link, uint32_t* next, bool jalr,
                       uint32_t link_reg) {
    // A call between interpreted functions is a dispatch too: the callee's arguments are seen, and text they
    // point at redirected, before the callee runs, whichever way it runs below.
    if (const auto xlate_on_dispatch = g_xlate_hooks.on_dispatch) xlate_on_dispatch(ctx, target);
    // The mod runtime sees it too: the game's entry point may be reached by an interpreted call, and the
    // executable's patches must be in RAM before the callee runs.
    if (const auto mod_on_dispatch = g_mod_hooks.on_dispatch) mod_on_dispatch(target);
    const uint32_t slot = jalr ? callret_begin(ctx, pc, target) : 0xFFFFFFFFu;
    const uint32_t pp = pc & 0x1FFFFFFFu;
    if (g_interp_plain_calls || g_ls_replay_active || g_precise_mode ||
        (s_span_hi && pp >= s_span_lo && pp < s_span_hi)) {
        ctx->pc = target;
        callret_end(slot, ctx, 1);
        return 1;
    }
    if (jalr && link_reg != 31) {
        ctx->pc = target;
        callret_end(slot, ctx, 14);
        return 1;
    }
    const uint32_t sp = ctx->gpr[29];
    ctx->pc = 0;
    int via_overlay = 0;
    int ran = interp_enter_compiled(ctx, target);
    if (!ran) {
        ctx->pc = 0;
        const auto call_native = g_overlay_hooks.call_native;
        ran = call_native ? call_native(ctx, target) : 0;
        via_overlay = ran;
    }
    if (!ran) {
        if (is_local_dirty_target(target) &&
            (jalr || dirty_ram_word_looks_decodable(fetch_word(target & 0x1FFFFFFCu)))) {
            ctx->pc = target;
            callret_end(slot, ctx, 14);
            return 1;
        }
        const int r = dispatch_nonlocal_call(ctx, target, link, next);
        callret_end(slot, ctx, g_nl_exit_code + ((g_nl_exit_code == 13 && r == 1) ? 256u : 0u));
        return r;
    }
    const uint32_t base = via_overlay ? 7 : 2;
    if (g_psx_call_bail) {
        callret_end(slot, ctx, base);
        return 1;
    }
    if (ctx->pc != 0) {
        callret_end(slot, ctx, base + 1);
        return 1;
    }
    if (psx_call_contract(ctx, link, sp)) {
        callret_end(slot, ctx, base + 2);
        return 1;
    }
    const int r = dirty_ram_finish_call_return(ctx, link, next);
    callret_end(slot, ctx, base + 3 + 256u * uint32_t(r));
    return r;
}

}  // extern "C"
