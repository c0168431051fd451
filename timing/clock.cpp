// Guest cycle clock: one 64-bit count of guest CPU cycles, the only time base of the devices. Devices are
// advanced lazily, when the count reaches the service deadline or before a device register is touched, in
// steps that never jump over any device's next event.
#include <cstdlib>

#include "diag/netplay_hooks.h"
#include "platform/env.h"
#include "timing/timing_internal.h"

extern "C" {

uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
uint32_t psx_in_device_service = 0;
uint64_t s_devices_synced_cycle = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint32_t g_event_step_conservative = 0;
uint64_t g_psx_cycle_fast_limit = 0;
uint32_t psx_cycle_sample_period = 0;
void (*psx_cycle_sample_hook)(uint64_t cycle, uint32_t periods) = nullptr;
uint32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_clock_answers_counting_down = 0;
uint32_t g_psx_device_changes = 0;
PsxDeadlineSet g_psx_deadline_set = {0, 0};
ExecPhase g_exec_phase = ExecPhase::Native;
// As the switches start: load delays, the poll-proof wait, the cache model and idle skipping not read yet.
uint32_t g_psx_switches = PSX_SW_NO_LOAD_DELAY | PSX_SW_POLL_PROOF | PSX_SW_ICACHE_UNREAD | PSX_SW_IDLE_SKIP;

}  // extern "C"

namespace {

// An empty slot: no event ever, nothing to step.
uint32_t no_event(uint32_t) {
    psx_clock_answer_counts_down();
    return 0xFFFFFFFFu;
}
void no_step(uint32_t) {}
constexpr TimedDevice kNoDevice = {no_event, no_event, no_step};

}  // namespace

// Every slot holds callable functions, so the stepping loop makes its calls without a test.
TimedDevice g_timed_devices[kMaxTimedDevices] = {kNoDevice, kNoDevice, kNoDevice, kNoDevice};

namespace {

constexpr uint32_t kDeadlineCap = 0x4000;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;
uint64_t s_next_cycle_sample = 0;
bool s_horizon_check = false;
uint64_t s_horizons_taken = 0;
uint64_t s_horizons_differed = 0;

inline uint64_t count() { return PSX_RELAXED_LOAD(psx_cycle_count); }
inline void set_count(uint64_t v) { PSX_RELAXED_STORE(psx_cycle_count, v); }

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// An extra timed device that tests install to watch the stepping rule.
uint32_t (*s_test_device_cycles)(void) = nullptr;
void (*s_test_device_advance)(uint32_t) = nullptr;

// The nearest event of any timed device, and whether every part of it counts down with the steps. The deadline
// keeps an overdue VBlank at one cycle, so that the first charge after an exception's exit serves it; the walk
// to a target inside an exception passes over it, since no step before the exit can serve it (a long stall
// there is one step, not one per cycle), and the horizon after such a step is then the deadline's, not this.
struct Horizon {
    uint32_t cycles;
    bool counts_down;
};

Horizon device_horizon(bool overdue_vblank_waits = false) {
    uint32_t h = interrupts_cycles_to_vblank();
    bool counts_down = true;
    if (h == 0 && overdue_vblank_waits) {
        h = 0xFFFFFFFFu;
        counts_down = false;
    }
    g_clock_answers_counting_down = 0;
    for (const TimedDevice& d : g_timed_devices) h = min_u32(h, d.cycles_to_event(0xFFFFFFFFu));
    counts_down = counts_down && g_clock_answers_counting_down == kMaxTimedDevices;
    // The sample event's answer is its distance to the next period boundary: it counts down.
    h = min_u32(h, psx_spu_sample_event_cycles_to_next());
    if (s_test_device_cycles) {
        h = min_u32(h, s_test_device_cycles());
        counts_down = false;
    }
    return {h == 0 ? 1 : h, counts_down};
}

// Advances every timed device by n cycles; the devices read the clock and see the cycle at the step's end.
void advance_all(uint32_t n) {
    set_count(count() + n);
    for (const TimedDevice& d : g_timed_devices) d.advance(n);
    interrupts_advance_cycles(n);
    psx_spu_sample_event_service();
    if (s_test_device_advance) s_test_device_advance(n);
}

void frozen_service() {
    psx_next_service_cycle = count() + kDeadlineCap;
    g_psx_cycle_fast_limit = 0;
    psx_cycle_freeze_limit_check();
}

void fold_pending_charges() {
    uint32_t* acc = g_psx_cyc_local_acc;
    if (acc) *acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_switches_changed();
}

}  // namespace

extern "C" {

ExecPhase psx_exec_phase(void) { return g_exec_phase; }

uint64_t psx_get_cycle_count(void) { return psx_cycle_count_now(); }

namespace {

uint32_t set_deadline(uint32_t horizon) {
    uint32_t d = min_u32(horizon, kDeadlineCap);
    uint64_t now = count();
    if (psx_cycle_sample_period && s_next_cycle_sample > now && s_next_cycle_sample - now < d)
        d = uint32_t(s_next_cycle_sample - now);
    psx_next_service_cycle = now + d;
    g_psx_deadline_set = {psx_next_service_cycle, g_psx_device_changes};
    return d;
}

}  // namespace

uint32_t psx_devices_recompute_deadline(void) { return set_deadline(device_horizon().cycles); }

void psx_devices_service_to_now(void) {
    if (g_psx_guest_time_frozen) {
        frozen_service();
        return;
    }
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    psx_switch_set(PSX_SW_IN_SERVICE, 1);

    const uint64_t target = count();
    // The horizon after the walk's last step, when that step fell short of a horizon that counts down.
    bool horizon_known = false;
    uint32_t next_horizon = 0;
    if (s_devices_synced_cycle < target) {
        set_count(s_devices_synced_cycle);
        // Events due before the walk; every step serves those it brings itself (interrupts_advance_cycles).
        interrupts_service_scheduled_events();
        while (count() < target) {
            uint32_t remaining = uint32_t(target - count());
            const Horizon horizon = device_horizon(psx_get_in_exception() != 0);
            uint32_t step = min_u32(horizon.cycles, remaining);
            if (step < 1) step = 1;
            if (step >= 2 && step == horizon.cycles) {
                // Let the event fall in a one-cycle step of its own.
                advance_all(horizon.cycles - 1);
                advance_all(1);
            } else {
                advance_all(step);
            }
            horizon_known = horizon.counts_down && step < horizon.cycles;
            if (horizon_known) next_horizon = horizon.cycles == 0xFFFFFFFFu ? 0xFFFFFFFFu : horizon.cycles - step;
        }
        s_devices_synced_cycle = target;
    }

    const uint32_t p = psx_cycle_sample_period;
    if (p && psx_cycle_sample_hook) {
        if (s_next_cycle_sample - 1 >= target + p) {
            s_next_cycle_sample = target + p;
        } else if (target >= s_next_cycle_sample) {
            uint64_t k = (target - s_next_cycle_sample) / p + 1;
            s_next_cycle_sample += k * p;
            psx_cycle_sample_hook(target, k > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(k));
            horizon_known = false;  // the sampler is outside code: ask afresh
        }
    }

    if (horizon_known) {
        ++s_horizons_taken;
        if (s_horizon_check && device_horizon().cycles != next_horizon) ++s_horizons_differed;
        set_deadline(next_horizon);
    } else {
        psx_devices_recompute_deadline();
    }
    psx_in_device_service = 0;
    psx_switch_set(PSX_SW_IN_SERVICE, 0);

    if (target >= s_next_watchdog) {
        s_next_watchdog = target + 0x10000;
        psx_cycles_watchdog_fire();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + 0x100000;
        psx_cycles_pc_sample_fire();
    }
}

void psx_devices_mmio_sync(void) {
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        frozen_service();
        return;
    }
    if (s_devices_synced_cycle == count())
        psx_devices_recompute_deadline();
    else
        psx_devices_service_to_now();
}

uint32_t psx_switches_from_sources(void) {
    uint32_t w = 0;
    const auto on = [&w](bool c, uint32_t bit) {
        if (c) w |= bit;
    };
    on(g_psx_gcs_recip_q16 != 0x10000u, PSX_SW_SCALED);
    on(g_ls_replay_active != 0, PSX_SW_REPLAY);
    on(g_event_step_conservative != 0, PSX_SW_CONSERVATIVE);
    on(psx_in_device_service != 0, PSX_SW_IN_SERVICE);
    on(g_psx_cyc_local_acc != nullptr, PSX_SW_LOCAL_ACC);
    on(g_psx_load_delay <= 0, PSX_SW_NO_LOAD_DELAY);
    on(g_ls_mode != 0, PSX_SW_LOCKSTEP);
    on(g_ds_recording != 0, PSX_SW_SHARDS);
    on(g_ram_read_watch_active != 0, PSX_SW_READ_WATCH);
    on(g_dma_exec_depth > 0, PSX_SW_DMA_RUNNING);
    on(g_mmio_poll_proof != 0, PSX_SW_POLL_PROOF);
    on(g_psx_pgxp_hooks != 0, PSX_SW_HOOKS);
    on(g_psx_icache_active > 0, PSX_SW_ICACHE_ON);
    on(g_psx_icache_active < 0, PSX_SW_ICACHE_UNREAD);
    on(g_psx_icache_uncached_tags != 0, PSX_SW_UNCACHED_TAGS);
    on(g_psx_precise_slice != 0, PSX_SW_SLICE);
    on(g_psx_guest_time_frozen != 0, PSX_SW_FROZEN);
    on(g_idle_skip_enabled != 0, PSX_SW_IDLE_SKIP);
    on(g_psx_irq_quick.in_exception != 0, PSX_SW_IN_EXCEPTION);
    on(g_psx_irq_quick.defer_switch_pending != 0, PSX_SW_DEFER_SWITCH);
    return w;
}

void psx_switches_changed(void) {
    const uint32_t count = (g_psx_switches & ~(PSX_SW_CHANGE_ONE - 1u)) + PSX_SW_CHANGE_ONE;
    g_psx_switches = count | psx_switches_from_sources();
}

namespace {

// What the steps may do, decoded from the switch word and whether native code runs.
uint32_t decode_switches(uint32_t w, bool native_running) {
    const bool fast = !(w & PSX_SW_NOT_FAST) && native_running;
    uint32_t m = 0;
    if (fast) m |= PSX_LT_FAST;
    if (fast && !(w & PSX_SW_NOT_QUICK)) m |= PSX_LT_QUICK;
    if (w & PSX_SW_HOOKS) m |= PSX_LT_HOOKS;
    if (w & PSX_SW_SLICE) m |= PSX_LT_SLICE;
    if (!(w & PSX_SW_NOT_IRQ_PLAIN)) m |= PSX_LT_IRQ_PLAIN;
    if (w & PSX_SW_ICACHE_UNREAD) {
        m |= PSX_LT_ICACHE_UNREAD;
    } else if (w & PSX_SW_ICACHE_ON) {
        m |= PSX_LT_ICACHE_ON;
        if (fast && !(w & PSX_SW_UNCACHED_TAGS)) m |= PSX_LT_UNCACHED_MISS;
    }
    return m;
}

// The last decoding: every routine asks at its entry, and the word seldom moves between two entries.
struct SwitchDecoding {
    uint32_t sw = 0;
    uint32_t native_running = 2;  // neither 0 nor 1: nothing decoded yet
    uint32_t mode = 0;
};
SwitchDecoding s_switch_decoding;

}  // namespace

PsxLtSwitches psx_lt_read_switches(void) {
    const uint32_t w = g_psx_switches;
    const uint32_t native_running = g_psx_cyc_bb_defer > 0 ? 1u : 0u;
    SwitchDecoding& d = s_switch_decoding;
    if (w != d.sw || native_running != d.native_running) {
        d.sw = w;
        d.native_running = native_running;
        d.mode = decode_switches(w, native_running != 0);
    }
    PsxLtSwitches s;
    s.sw = w;
    s.mode = d.mode;
    s.ram = g_psx_ram;
    s.ram_mask = g_psx_ram_mask;
    return s;
}

int psx_lt_service_then_check(const CPUState* ctx) {
    psx_devices_service_to_now();
    return psx_check_interrupts_quiet(ctx);
}

int psx_lt_end_block_general(const CPUState* ctx, uint32_t cycles, int fast) {
    if (cycles) {
        if (fast)
            psx_cyc_charge(cycles);
        else
            psx_cyc_charge_ones(cycles);
    }
    psx_cyc_batch_flush();
    return psx_check_interrupts_quiet(ctx);
}

// Issue cycles gathered by generated code outside fast mode, charged one by one as the steps would have
// charged them.
void psx_cyc_charge_ones(uint32_t count) {
    while (count--) psx_cyc_charge(1);
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (g_psx_cycle_replay_active) set_count(count() + n);
        return;
    }
    if (n == 0) return;
    if (g_psx_guest_time_frozen) {
        set_count(count() + n);
        if (count() >= psx_next_service_cycle) frozen_service();
        return;
    }
    if (g_event_step_conservative) {
        interrupts_service_scheduled_events();
        for (uint32_t i = 0; i < n; ++i) {
            advance_all(1);
            interrupts_service_scheduled_events();
        }
        s_devices_synced_cycle = count();
        psx_next_service_cycle = 0;
        return;
    }
    set_count(count() + n);
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || count() >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

void psx_cycles_resync_after_restore(CPUState* ctx) {
    fold_pending_charges();
    s_devices_synced_cycle = count();
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_switch_set(PSX_SW_IN_SERVICE, 0);
    psx_idle_skip_reset_detector(count());
    if (ctx && !g_boot_state_cpu_timing_restored) {
        ctx->muldiv_ready_cycle = count();
        ctx->gte_ready_cycle = count();
        for (uint8_t& c : ctx->load_counters) c = 0;
        ctx->load_counter_index = 0;
        ctx->retired_load_reg = PSX_NO_LOAD_REG;
        ctx->pending_load_reg = PSX_NO_LOAD_REG;
        ctx->load_latency = 0;
    }
    g_boot_state_cpu_timing_restored = 0;
}

void psx_cycles_reset_for_boot(void) {
    fold_pending_charges();
    set_count(0);
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_switch_set(PSX_SW_IN_SERVICE, 0);
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
}

const char* psx_event_step_conservative_env_init(void) {
    const char* v = platform_env_string("PSX_EVENT_STEP_CONSERVATIVE");
    if (v && v[0] == '1') g_event_step_conservative = 1;
    psx_switches_changed();
    return v;
}

void psx_clock_set_devices(const TimedDevice* devices, uint32_t count) {
    for (uint32_t i = 0; i < kMaxTimedDevices; ++i) {
        TimedDevice d = i < count && devices ? devices[i] : kNoDevice;
        if (!d.cycles_to_event) d.cycles_to_event = no_event;
        if (!d.cycles_to_irq) d.cycles_to_irq = no_event;
        if (!d.advance) d.advance = no_step;
        g_timed_devices[i] = d;
    }
}

void psx_clock_set_horizon_check_for_test(int on) { s_horizon_check = on != 0; }

void psx_clock_horizon_check_counts_for_test(uint64_t* taken, uint64_t* differed) {
    if (taken) *taken = s_horizons_taken;
    if (differed) *differed = s_horizons_differed;
}

void psx_clock_install_device_for_test(uint32_t (*cycles_to_event)(void), void (*advance)(uint32_t)) {
    s_test_device_cycles = cycles_to_event;
    s_test_device_advance = advance;
}

// The starvation watchdog and its pc sampler have no work in this build.
void psx_cycles_watchdog_fire(void) {}
void psx_cycles_pc_sample_fire(void) {}

}  // extern "C"
