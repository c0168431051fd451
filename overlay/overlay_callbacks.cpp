// The callback table every overlay unit and BIOS module receives, and the bodies of the slots that belong to
// the overlay pipeline: the nested guest call, the two interrupt-check wrappers with the suppression policy,
// the cycle charge and the bad-entry report.
#include <cstddef>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/icache.h"
#include "diag/diag_state.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "timing/timing.h"

#define PSX_OVERLAY_RUNTIME
#include "psx_overlay.h"

// The units see the runtime's context through their own copy of its layout: any drift is a build error.
static_assert(sizeof(::CPUState) == sizeof(OverlayCpuLayout), "overlay header: CPUState size");
static_assert(offsetof(::CPUState, pc) == offsetof(OverlayCpuLayout, pc), "overlay header: pc");
static_assert(offsetof(::CPUState, cop0) == offsetof(OverlayCpuLayout, cop0), "overlay header: cop0");
static_assert(offsetof(::CPUState, gte_ctrl) == offsetof(OverlayCpuLayout, gte_ctrl), "overlay header: gte");
static_assert(offsetof(::CPUState, read_word) == offsetof(OverlayCpuLayout, read_word), "overlay header: callbacks");
static_assert(offsetof(::CPUState, muldiv_ready_cycle) == offsetof(OverlayCpuLayout, muldiv_ready_cycle),
              "overlay header: stall cycles");
static_assert(offsetof(::CPUState, load_counters) == offsetof(OverlayCpuLayout, load_counters),
              "overlay header: scoreboard");
static_assert(offsetof(::CPUState, load_latency) == offsetof(OverlayCpuLayout, load_latency),
              "overlay header: load latency");
static_assert(sizeof(OverlayCallbacks) == PSX_OVERLAY_CALLBACK_SLOTS * sizeof(void*), "overlay header: 52 slots");
static_assert(offsetof(OverlayCallbacks, mod_instruction) == 51 * sizeof(void*), "overlay header: slot order");

extern "C" {
int g_native_bad_entry = 0;
}

namespace {

OverlayCallbacks s_callbacks{};
OverlayPgxpHooks s_pgxp_hooks{};

OverlayIrqPolicy s_irq{};
OverlayCheckCounters s_ci{};

// Table slots whose runtime operation has another signature, or none of its own in this build.
int slot_syscall(::CPUState* ctx) { return psx_syscall(ctx, 0); }
void slot_muldiv_set(::CPUState* ctx, uint32_t latency) { (void)psx_muldiv_set(ctx, latency); }
int32_t slot_ws_backdrop_x(int32_t x) { return psx_ws_backdrop_x(x); }
// The table's contract bounds the result to 0..0x7FFF whichever adjustment the engine applies.
uint32_t slot_ws_backdrop_value(uint32_t value, uint32_t increase, int32_t step) {
    const uint32_t v = psx_ws_backdrop_value(int(value), increase != 0 ? 1 : 0, step);
    return int32_t(v) < 0 ? 0u : (v > 0x7FFFu ? 0x7FFFu : v);
}
// The table gives the aspect-cone test three words where the result function takes five values: the object key;
// x (low half) and z (high half) as signed halfwords; y (low half) with the game's compare result in bit 16.
int32_t slot_ws_aspect_cone_result(uint32_t site_pc, uint32_t key, uint32_t x_z, uint32_t y_result) {
    return psx_ws_aspect_cone_result(site_pc, int(y_result >> 16 & 1u), key, int16_t(x_z), int16_t(x_z >> 16),
                                     int16_t(y_result));
}
// Compiled units carry the site logic themselves and ask the engine for the widened values, exactly as the
// interpreter does at the same guest instructions.
int32_t slot_ws_x_margin(void) { return psx_ws_x_margin(); }
void slot_ws_sprite_tag(::CPUState* ctx) { psx_ws_sprite_tag(ctx); }
int32_t slot_ws_cull_keep_result(int32_t result, int32_t keep) { return psx_ws_cull_keep_result(result, keep); }
int32_t slot_ws_angle_widen(int32_t half_angle) { return psx_ws_angle_widen(half_angle); }
int32_t slot_ws_masked_reject(int32_t reject, int32_t mask) {
    return psx_ws_masked_reject(uint32_t(reject), uint32_t(mask));
}
int32_t slot_ws_nclip_branch(uint32_t pc, uint32_t insn, int32_t mac0, int32_t taken) {
    return psx_ws_nclip_branch(pc, insn, mac0, taken);
}
int32_t slot_ws_cull_scale(int32_t value, int32_t half_extent) { return psx_ws_cull_scale(value, half_extent); }
int32_t slot_gte_nclip_exact_sign(int32_t mac0, uint32_t site) { return gte_nclip_exact_sign(mac0, site); }
int32_t slot_ws_player_x_bound(int32_t v) { return psx_ws_player_x_bound(v); }
int32_t slot_ws_depth_bound(int32_t v) { return psx_ws_depth_bound(v); }
int32_t slot_ws_plane_nx(int32_t v) { return psx_ws_plane_nx(v); }
int32_t slot_ws_xclip_bound(int32_t v) { return psx_ws_xclip_bound(v); }
int32_t slot_ws_screen_x_bound(int32_t v) { return psx_ws_screen_x_bound(v); }
uint32_t slot_mult_latency_s(int32_t x) { return psx_mult_latency_s(x); }

// The policy's rules 1 to 8: 1 when the check is skipped.
bool check_skipped(::CPUState* ctx) {
    if (g_call_unit_depth > 0) {
        ++s_ci.skip_unit;
        return true;
    }
    auto suppressed = [] {
        ++s_irq.suppressed;
        ++s_ci.skip_supp;
        return true;
    };
    if (psx_overlay_shadow_diff_active()) return suppressed();
    // Past the quick skips the clock matters: the running unit's counted cycles go to it first.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (s_irq.suppress) {
        if (s_irq.ratelimit == 0) return suppressed();
        if (++s_irq.callcount % s_irq.ratelimit != 0) return suppressed();
    }
    const uint32_t pending = *g_psx_irq_quick.i_stat & *g_psx_irq_quick.i_mask;
    if (s_irq.cdrom_only && pending == 4u) return suppressed();
    if (s_irq.budget_cycles) {
        const uint64_t now = psx_get_cycle_count();
        if (s_irq.last_check_cycle != ~0ull && now - s_irq.last_check_cycle < s_irq.budget_cycles) return suppressed();
        s_irq.last_check_cycle = now;
    }
    if (pending == 0) {
        ++s_ci.skip_none;
        return true;
    }
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (!(sr & 1u) || !(sr & 0x400u)) {
        ++s_ci.skip_sr;
        return true;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        ++s_ci.skip_deliv;
        return true;
    }
    ++s_ci.enter;
    return false;
}

// Rule 9: the check itself, without the CD-ROM interrupt while its deferral is on.
template <typename Check>
void run_check(Check check) {
    uint32_t* i_stat = const_cast<uint32_t*>(g_psx_irq_quick.i_stat);
    const bool hold_cdrom = s_irq.defer_cdrom && (*i_stat & 4u);
    if (hold_cdrom) *i_stat &= ~4u;
    check();
    if (hold_cdrom) *i_stat |= 4u;
}

}  // namespace

extern "C" {

int overlay_dispatch_call_probed(::CPUState* ctx, uint32_t target, uint32_t return_pc) {
    dirty_ram_xprobe_call_note(ctx, target, return_pc, 0);
    const ExecPhase phase = g_exec_phase;
    g_exec_phase = ExecPhase::StaticCall;
    psx_dispatch_call(ctx, target, return_pc);
    g_exec_phase = phase;
    return dirty_ram_xprobe_call_note(ctx, target, return_pc, 1);
}

void overlay_ci_wrapper(::CPUState* ctx) {
    if (check_skipped(ctx)) return;
    run_check([ctx] { psx_check_interrupts(ctx); });
}

void overlay_ci_at_wrapper(::CPUState* ctx, uint32_t resume_pc) {
    if (check_skipped(ctx)) return;
    // A resume at the caller's return address, or inside the running function, is no idle loop of its own.
    const bool quiet_idle = resume_pc == ctx->gpr[31] || overlay_active_covers(resume_pc);
    if (quiet_idle) ++g_idle_note_suppress;
    run_check([ctx, resume_pc] { psx_check_interrupts_at(ctx, resume_pc); });
    if (quiet_idle) --g_idle_note_suppress;
}

void overlay_cpu_charge(uint32_t cycles) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        const uint64_t t = uint64_t(cycles) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
        cycles = uint32_t(t >> 16);
        if (cycles == 0) return;
    }
    if (g_psx_cyc_batch) {
        const uint32_t b = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (uint32_t(b + cycles) >= b) {
            cycles += b;
        } else {
            psx_cycle_count += b;
            if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
                psx_devices_service_to_now();
        }
    }
    if (cycles == 0) return;
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(cycles);
        return;
    }
    psx_cycle_count += cycles;
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

// The function refused the entry; the dispatch that called it finds the flag and runs the interpreter. The owner and
// address are not kept: nothing in this program would read them.
void psx_native_bad_entry(::CPUState*, uint32_t, uint32_t) { g_native_bad_entry = 1; }

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter) {
    if (unit) *unit = s_ci.skip_unit;
    if (supp) *supp = s_ci.skip_supp;
    if (none) *none = s_ci.skip_none;
    if (sr) *sr = s_ci.skip_sr;
    if (deliv) *deliv = s_ci.skip_deliv;
    if (enter) *enter = s_ci.enter;
}

int overlay_loader_set_irq_suppress(int on, uint32_t ratelimit) {
    s_irq.suppress = on != 0;
    s_irq.ratelimit = ratelimit;
    s_irq.callcount = 0;
    s_irq.suppressed = 0;
    return on;
}

void overlay_loader_get_irq_suppress(int* on, uint32_t* ratelimit, uint64_t* suppressed) {
    if (on) *on = s_irq.suppress ? 1 : 0;
    if (ratelimit) *ratelimit = s_irq.ratelimit;
    if (suppressed) *suppressed = s_irq.suppressed;
}

OverlayIrqPolicy* overlay_irq_policy(void) { return &s_irq; }

void overlay_callbacks_reset_for_test(void) {
    s_irq = OverlayIrqPolicy{};
    s_ci = OverlayCheckCounters{};
    g_native_bad_entry = 0;
}

void overlay_pgxp_hooks_refresh(void) {
    if (g_psx_pgxp_hooks) {
        s_pgxp_hooks.load = psx_pgxp_load;
        s_pgxp_hooks.store = psx_pgxp_store;
        s_pgxp_hooks.alu = psx_pgxp_alu;
        s_pgxp_hooks.muldiv = psx_pgxp_muldiv;
        s_pgxp_hooks.cop2 = psx_pgxp_cop2;
    } else {
        s_pgxp_hooks = OverlayPgxpHooks{};
    }
}

const void* overlay_loader_callbacks(void) {
    OverlayCallbacks& t = s_callbacks;
    t.dispatch_call = overlay_dispatch_call_probed;
    t.check_interrupts = overlay_ci_wrapper;
    t.check_interrupts_at = overlay_ci_at_wrapper;
    t.cpu_charge = overlay_cpu_charge;
    t.gte_execute = gte_execute;
    t.syscall = slot_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    t.reserved7 = nullptr;
    t.restore_state_escape = psx_restore_state_escape;
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = slot_ws_backdrop_x;
    t.ws_x_margin = slot_ws_x_margin;
    t.ws_sprite_tag = slot_ws_sprite_tag;
    t.ws_backdrop_value = slot_ws_backdrop_value;
    t.native_bad_entry = psx_native_bad_entry;
    t.load_word_slow = psx_cyc_load_word_slow;
    t.load_half_slow = psx_cyc_load_half_slow;
    t.load_byte = psx_cyc_load_byte;
    t.lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = slot_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = slot_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = gte_read_data;
    t.gte_read_ctrl = gte_read_ctrl;
    t.gte_write_data = gte_write_data;
    t.gte_write_ctrl = gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = slot_ws_player_x_bound;
    t.gte_precision_store_word = gte_precision_store_word;
    t.ws_depth_bound = slot_ws_depth_bound;
    t.ws_plane_nx = slot_ws_plane_nx;
    t.ws_xclip_bound = slot_ws_xclip_bound;
    t.ws_cull_keep_result = slot_ws_cull_keep_result;
    t.ws_aspect_cone_result = slot_ws_aspect_cone_result;
    t.ws_angle_widen = slot_ws_angle_widen;
    t.game_text_native_ok = psx_game_text_native_ok;
    overlay_pgxp_hooks_refresh();
    t.pgxp_hooks = &s_pgxp_hooks;
    t.ws_screen_x_bound = slot_ws_screen_x_bound;
    t.mod_function_entry = psx_mod_function_entry;
    t.last_store_pc = &g_debug_last_store_pc;
    t.ws_masked_reject = slot_ws_masked_reject;
    t.ws_nclip_branch = slot_ws_nclip_branch;
    t.ws_cull_scale = slot_ws_cull_scale;
    t.gte_nclip_exact_sign = slot_gte_nclip_exact_sign;
    t.mod_instruction = psx_mod_instruction;
    return &s_callbacks;
}

}  // extern "C"
