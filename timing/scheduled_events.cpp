// The two device events the execution core schedules itself: the VBlank interrupt that ends every guest frame,
// and the SPU sample events that let the host audio pump run in the middle of a frame. Both are stepped by the
// guest clock's device service. Also the NTSC/PAL video timing constants.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "platform/env.h"
#include "timing/timing_internal.h"

extern "C" {

uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint64_t g_last_sio_progress_cycle = 0;

uint64_t g_spu_sample_deadline_queries = 0;
uint64_t g_spu_sample_mode_rejects = 0;
uint64_t g_spu_sample_pump_null_rejects = 0;
uint64_t g_spu_sample_ctrl_rejects = 0;
uint64_t g_spu_sample_enabled_queries = 0;
uint32_t g_spu_sample_last_query_phase = 0;
uint32_t g_spu_sample_last_query_delta = 0;
uint64_t g_spu_sample_service_checks = 0;
uint64_t g_spu_sample_enabled_services = 0;
uint32_t g_spu_sample_last_service_phase = 0;
uint64_t g_spu_sample_raw_boundaries = 0;
uint64_t g_spu_sample_deferred_mismatches = 0;
uint64_t g_spu_sample_service_pumps = 0;
ScheduledEventServices g_scheduled_event_services = {};

}  // extern "C"

namespace {

constexpr uint32_t kSpuSamplePeriod = 768;

uint32_t s_pal = 0;
uint32_t s_timing_generation = 0;
uint32_t s_cycles_since_vblank = 0;
uint32_t s_last_sio_seq_seen = 0;
std::atomic<void (*)(void)> s_midframe_audio_pump{nullptr};
int s_spu_sample_events = -1;

bool spu_sample_events_enabled() {
    if (s_spu_sample_events < 0) {
        const char* v = platform_env_string("PSX_SPU_SAMPLE_EVENTS");
        s_spu_sample_events = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
    }
    return s_spu_sample_events == 1;
}

// SPUCNT bit 6, read without bringing the SPU up to now: the horizon and the service run at cycles that are
// not yet final, and the SPU must not mix audio up to them.
bool spu_sample_control_on() {
    uint16_t (*const control)(void) = g_scheduled_event_services.spu_control;
    return control && (control() & 0x40u) != 0;
}

// The serial ports' progress counter; without ports it stays where it was last seen.
uint32_t sio_seq_or(uint32_t unchanged) {
    uint32_t (*const seq)(void) = g_scheduled_event_services.sio_seq;
    return seq ? seq() : unchanged;
}

}  // namespace

extern "C" {

int psx_video_timing_set_pal(int pal) {
    const uint32_t want = pal ? 1u : 0u;
    if (want == s_pal) return 0;
    s_pal = want;
    g_psx_vblank_cycles = want ? 677376u : 564480u;
    g_psx_hblank_cycles = want ? 2157u : 2146u;
    g_psx_lines_per_frame = want ? 314u : 263u;
    ++s_timing_generation;
    psx_devices_note_change();  // the VBlank and the counters' line clock move
    return 1;
}

int psx_video_timing_is_pal(void) { return int(s_pal); }
uint32_t psx_video_timing_generation(void) { return s_timing_generation; }

uint32_t interrupts_cycles_to_vblank(void) {
    return s_cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - s_cycles_since_vblank;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t n) { s_cycles_since_vblank = n; }

void interrupts_advance_cycles(uint32_t n) {
    s_cycles_since_vblank += n;
    interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void) {
    const uint32_t seq = sio_seq_or(s_last_sio_seq_seen);
    if (seq != s_last_sio_seq_seen) {
        s_last_sio_seq_seen = seq;
        g_last_sio_progress_cycle = psx_get_cycle_count();
    }
    if (psx_get_in_exception()) return;
    while (s_cycles_since_vblank >= g_psx_vblank_cycles) {
        // A memory-card exchange that keeps progressing holds VBlank back until it finishes or stalls.
        int (*const card_active)(void) = g_scheduled_event_services.sio_card_active;
        if (card_active && card_active() &&
            psx_get_cycle_count() - g_last_sio_progress_cycle < 10ull * g_psx_vblank_cycles)
            return;
        s_cycles_since_vblank -= g_psx_vblank_cycles;
        interrupts_reset_dispatch_count();
        const uint64_t now = psx_get_cycle_count();
        event_ring_record_aux(EVR_DEQ, 0x10, uint32_t(now));
        event_ring_record_aux(EVR_ENQ, 0x10, uint32_t(now + (g_psx_vblank_cycles - s_cycles_since_vblank)));
        g_irq.i_stat |= 1u;
        psx_irq_refresh_cause_ip2();
        device_trace_note(IRQ_VBLANK, 0);
        ++g_vblank_raise_count;
        event_ring_record(EVR_ISTAT_RAISE, IRQ_VBLANK);
        if (void (*const tick)(void) = g_scheduled_event_services.vblank_tick) tick();
        // A pending SIGINT/SIGTERM the host shell's frame did not take leaves here through the normal exit.
        psx_crash_trace_soft_exit_poll();
        psx_guest_cycle_scale_vblank();
        if (void (*pump)(void) = s_midframe_audio_pump.load(std::memory_order_acquire)) pump();
    }
}

uint32_t cycles_to_next_event(void) {
    const uint32_t mask = g_irq.i_mask;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](uint32_t v) {
        if (v < best) best = v;
    };
    if (mask & 1u) take(interrupts_cycles_to_vblank());
    for (const TimedDevice& d : g_timed_devices) take(d.cycles_to_event(mask));
    return best;
}

void psx_set_midframe_audio_pump(void (*pump)(void)) { s_midframe_audio_pump.store(pump, std::memory_order_release); }

uint32_t psx_spu_sample_event_cycles_to_next(void) {
    ++g_spu_sample_deadline_queries;
    if (!spu_sample_events_enabled()) {
        ++g_spu_sample_mode_rejects;
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_audio_pump.load(std::memory_order_acquire)) {
        ++g_spu_sample_pump_null_rejects;
        return 0xFFFFFFFFu;
    }
    if (!spu_sample_control_on()) {
        ++g_spu_sample_ctrl_rejects;
        return 0xFFFFFFFFu;
    }
    const uint32_t phase = uint32_t(psx_get_cycle_count() % kSpuSamplePeriod);
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = kSpuSamplePeriod - phase;
    ++g_spu_sample_enabled_queries;
    return kSpuSamplePeriod - phase;
}

void psx_spu_sample_event_service(void) {
    ++g_spu_sample_service_checks;
    void (*pump)(void) = s_midframe_audio_pump.load(std::memory_order_acquire);
    if (!spu_sample_events_enabled() || !pump) return;
    const bool on = spu_sample_control_on();
    const uint64_t raw = PSX_RELAXED_LOAD(psx_cycle_count);
    if (on) {
        ++g_spu_sample_enabled_services;
        g_spu_sample_last_service_phase = uint32_t(raw % kSpuSamplePeriod);
    }
    const bool now_on_boundary = psx_get_cycle_count() % kSpuSamplePeriod == 0;
    if (raw % kSpuSamplePeriod == 0) {
        ++g_spu_sample_raw_boundaries;
        if (!now_on_boundary) ++g_spu_sample_deferred_mismatches;
    }
    if (on && now_on_boundary) {
        ++g_spu_sample_service_pumps;
        pump();
    }
}

void scheduled_events_reset(void) {
    s_cycles_since_vblank = 0;
    scheduled_events_rebase_sio_progress();
}

void scheduled_events_rebase_sio_progress(void) {
    s_last_sio_seq_seen = sio_seq_or(s_last_sio_seq_seen);
    g_last_sio_progress_cycle = psx_get_cycle_count();
}

void scheduled_events_reload_env_switches_for_test(void) { s_spu_sample_events = -1; }

}  // extern "C"
