// Cycle freeze, uncharged windows, cycle replay and the guest cycle profile: clock modes for host features that
// run guest code which must not cost guest time, and a periodic sampler of where guest time goes.
#include <cstdio>
#include <cstdlib>

#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/overlay_hooks.h"
#include "platform/atomic_file.h"
#include "platform/env.h"
#include "timing/timing_internal.h"

extern "C" {

// Set from the start of a freeze or uncharged window until its end or its thaw. Both begin
// functions refuse while it is set, because there is only one saved start, limit and callback to
// share.
int g_psx_guest_time_frozen = 0;
int g_psx_cycle_replay_active = 0;
uint32_t g_psx_last_block = 0;

}  // extern "C"

namespace {

constexpr uint32_t kServiceStep = 0x4000;
// Must stay a power of two: a slot is found by masking the sequence number with capacity minus
// one, here 0x7FFFF.
constexpr uint32_t kProfileCapacity = 524288;

uint64_t s_freeze_start = 0;
// Zero means no limit, and the limit check then returns at once.
uint64_t s_freeze_limit = 0;
void (*s_freeze_overrun)(uint64_t) = nullptr;
uint8_t s_uncharged_active = 0;
// Remembers that the window outran its budget, so its end keeps the clock instead of winding it
// back.
uint8_t s_uncharged_thawed = 0;
uint64_t s_cycle_replay_live = 0;

GuestCycleProfileSample s_gcp[kProfileCapacity];
// Counts the samples ever recorded and doubles as the next sequence number; only the slot index
// wraps, not this.
uint64_t s_gcp_total = 0;
uint32_t s_gcp_period = 0;

// Has to run before start_frozen, which clears the batch, accumulator pointer and service flag
// saved here. The accumulator is kept as pointer and value, so its contents can be put back too.
void save_clock(CycleClockSnapshot* s) {
    s->cycle_count = psx_cycle_count;
    s->next_service_cycle = psx_next_service_cycle;
    s->fast_limit = g_psx_cycle_fast_limit;
    s->batch = g_psx_cyc_batch;
    s->batch_limit = g_psx_cyc_batch_limit;
    s->local_acc = g_psx_cyc_local_acc;
    s->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    s->in_service = psx_in_device_service;
    s->native_nesting = g_psx_cyc_bb_defer;
    GuestCycleScaleSnapshot gcs;
    psx_guest_cycle_scale_snapshot(&gcs);
    s->gcs_fraction = gcs.fraction;
    s->gcs_gate_open = gcs.gate_open;
    s->gcs_ram_open = gcs.ram_open;
}

// The clock goes on counting while frozen: the limit and the uncharged count are both measured
// from s_freeze_start, and the cycles vanish only when an end function restores the old clock.
void start_frozen(uint64_t limit) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    s_freeze_start = psx_cycle_count;
    s_freeze_limit = limit;
    g_psx_guest_time_frozen = 1;
    psx_next_service_cycle = psx_cycle_count + kServiceStep;
    g_psx_cycle_fast_limit = 0;
    psx_switches_changed();
}

// Shared by both end functions. It leaves the clock and the service deadline alone, since a thawed
// window must keep its own. The storage behind a saved accumulator pointer must still be alive
// here, because its value is written back.
void restore_charges(const CycleClockSnapshot* s) {
    g_psx_cyc_batch = s->batch;
    g_psx_cyc_batch_limit = s->batch_limit;
    g_psx_cyc_local_acc = s->local_acc;
    if (s->local_acc) *s->local_acc = s->local_acc_value;
    psx_in_device_service = s->in_service;
    g_psx_cyc_bb_defer = s->native_nesting;
    psx_switches_changed();
}

// Installed as the cycle sample hook. Once the ring is full, each new sample overwrites the oldest
// one.
void gcp_record(uint64_t cycle, uint32_t weight) {
    GuestCycleProfileSample& g = s_gcp[s_gcp_total & (kProfileCapacity - 1)];
    g.cycle = cycle;
    g.frame = uint32_t(s_frame_count);
    g.block = g_psx_last_block;
    g.function = g_psx_last_fn_entry;
    g.ra = debug_guest_ra();
    g.native = g_overlay_hooks.get_inprogress ? g_overlay_hooks.get_inprogress() : 0;
    g.dispatch = g_debug_current_func_addr;
    g.weight = weight;
    g.phase = uint8_t(psx_exec_phase());
    g.flags = psx_get_in_exception() ? 1 : 0;
    ++s_gcp_total;
}

}  // namespace

extern "C" {

// Reaching the limit exactly is still allowed: with a start of 1000 and a limit of 500, a clock of
// 1500 passes and 1501 acts. An uncharged window thaws, while a plain freeze reports to its
// callback and stays frozen.
void psx_cycle_freeze_limit_check(void) {
    if (!s_freeze_limit || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
    if (s_uncharged_active) {
        // The window ran past its budget: its cycles become real and the devices catch up.
        g_psx_guest_time_frozen = 0;
        psx_switches_changed();
        // Disarms the check, so a window thaws at most once.
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        // A deadline of zero is already past, which makes the devices due at once.
        psx_next_service_cycle = 0;
        return;
    }
    void (*overrun)(uint64_t) = s_freeze_overrun;
    const uint64_t limit = s_freeze_limit;
    // Cleared before the call, so the callback runs at most once per freeze even if it leads back
    // into this check.
    s_freeze_overrun = nullptr;
    if (overrun) overrun(limit);
}

// Returns 0 and changes nothing when there is no snapshot or time is already frozen. Call the end
// function only after a 1, because it lifts the freeze without checking who began it.
int psx_cycle_freeze_begin(CycleClockSnapshot* s, uint64_t limit, void (*overrun)(uint64_t)) {
    if (!s || g_psx_guest_time_frozen) return 0;
    save_clock(s);
    start_frozen(limit);
    s_freeze_overrun = overrun;
    g_psx_render_pass_active = 1;
    return 1;
}

void psx_cycle_freeze_end(CycleClockSnapshot* s) {
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    psx_switches_changed();
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    // Without a snapshot the freeze is lifted but the clock stays where the window left it.
    if (!s) return;
    PSX_RELAXED_STORE(psx_cycle_count, s->cycle_count);
    psx_next_service_cycle = s->next_service_cycle;
    g_psx_cycle_fast_limit = s->fast_limit;
    restore_charges(s);
    GuestCycleScaleSnapshot gcs = {0, s->gcs_gate_open, s->gcs_ram_open};
    psx_guest_cycle_scale_restore(&gcs);
    // The gates went back with a zero fraction; the saved remainder returns only if the scale is
    // not 1 now, cut to its low 16 bits.
    g_psx_gcs_frac = psx_guest_cycle_scale() != 1 ? (s->gcs_fraction & 0xFFFFu) : 0;
}

int psx_cycle_uncharged_begin(CycleClockSnapshot* s, uint64_t budget) {
    if (!s || g_psx_guest_time_frozen) return 0;
    save_clock(s);
    start_frozen(budget);
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    return 1;
}

// Adds the batch because those cycles are charged but not yet in the clock.
uint64_t psx_cycle_uncharged_counted(void) {
    if (!s_uncharged_active) return 0;
    return psx_cycle_count + g_psx_cyc_batch - s_freeze_start;
}

// Returns 1 if the window's cycles were taken back, and 0 if they became real or no snapshot was
// given.
int psx_cycle_uncharged_end(CycleClockSnapshot* s) {
    const bool thawed = s_uncharged_thawed != 0;
    g_psx_guest_time_frozen = 0;
    psx_switches_changed();
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_freeze_limit = 0;
    if (!s) return 0;
    // After a thaw the devices have been made to follow the advanced clock, so winding it back
    // would run time backwards under them. The charges pending before the window are restored in
    // either case.
    if (!thawed) {
        PSX_RELAXED_STORE(psx_cycle_count, s->cycle_count);
        psx_next_service_cycle = s->next_service_cycle;
        g_psx_cycle_fast_limit = s->fast_limit;
    }
    restore_charges(s);
    return thawed ? 0 : 1;
}

// Works only inside a lockstep replay and does not nest, since a second begin would overwrite the
// saved live clock.
int psx_cycle_replay_begin(uint64_t start) {
    if (!g_ls_replay_active || g_psx_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    PSX_RELAXED_STORE(psx_cycle_count, start);
    g_psx_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    // Read before the live clock returns: the caller gets the cycle the replay reached.
    const uint64_t now = psx_cycle_count;
    if (g_psx_cycle_replay_active) {
        PSX_RELAXED_STORE(psx_cycle_count, s_cycle_replay_live);
        g_psx_cycle_replay_active = 0;
    }
    return now;
}

// ---- Guest cycle profile ---------------------------------------------------------------------------------

uint32_t guest_cycle_profile_install(void) {
    uint32_t period = 4096;
    // Base 0 accepts decimal, hex and octal, so 0x1000 also means 4096. Unset or empty keeps the
    // default, and text that is no number gives 0.
    if (const char* v = platform_env_string("PSX_GCP_PERIOD"); v && *v) period = uint32_t(std::strtoul(v, nullptr, 0));
    s_gcp_period = period;
    psx_cycle_sample_hook = gcp_record;
    psx_cycle_sample_period = period;
    return period;
}

uint32_t guest_cycle_profile_period(void) { return s_gcp_period; }
uint64_t guest_cycle_profile_total(void) { return s_gcp_total; }
uint32_t guest_cycle_profile_capacity(void) { return kProfileCapacity; }

// Only the newest 524288 sequences are still held. With 600000 recorded, 75712 is the oldest that
// succeeds and 75711 fails. A null output just asks whether the sample exists.
int guest_cycle_profile_get(uint64_t sequence, GuestCycleProfileSample* out) {
    if (sequence >= s_gcp_total || s_gcp_total - sequence > kProfileCapacity) return 0;
    if (out) *out = s_gcp[sequence & (kProfileCapacity - 1)];
    return 1;
}

uint64_t guest_cycle_profile_oldest(void) {
    return s_gcp_total > kProfileCapacity ? s_gcp_total - kProfileCapacity : 0;
}

namespace {
struct CsvJob {
    uint64_t first_frame, last_frame, lines, weights;
};
bool write_profile_csv(std::FILE* f, void* user) {
    CsvJob& job = *static_cast<CsvJob*>(user);
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
    for (uint64_t s = guest_cycle_profile_oldest(); s < s_gcp_total; ++s) {
        const GuestCycleProfileSample& g = s_gcp[s & (kProfileCapacity - 1)];
        // Both ends of the frame range are inclusive.
        if (g.frame < job.first_frame || g.frame > job.last_frame) continue;
        std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)s,
                     (unsigned long long)g.cycle, g.frame, g.weight, unsigned(g.phase), unsigned(g.flags), g.block,
                     g.function, g.ra, g.native, g.dispatch);
        ++job.lines;
        job.weights += g.weight;
    }
    return true;
}
}  // namespace

// The whole file goes to a temporary name beside its target (through a link to the link's target) and is
// renamed when complete: a failure leaves no file behind.
int guest_cycle_profile_write_csv(const char* path, uint64_t first_frame, uint64_t last_frame, uint64_t* count,
                                  uint64_t* weight_sum) {
    if (!path || !*path) return 0;
    CsvJob job{first_frame, last_frame, 0, 0};
    // The totals reach the caller only after a successful write; on failure both outputs are left
    // untouched.
    if (!platform_write_file_atomic_with(path, write_profile_csv, &job, nullptr)) return 0;
    if (count) *count = job.lines;
    if (weight_sum) *weight_sum = job.weights;
    return 1;
}

// The starvation watchdog has nothing to watch in this system.
void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_ring_reset(void) {}
uint64_t starvation_ring_total(void) { return 0; }

}  // extern "C"
