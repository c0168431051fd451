/*
 * Times host frames against one replaceable clock table, reached through a single atomic pointer.
 * The pacer carries only a deadline from call to call. The interpolation schedule opens a span per
 * guest frame, then gives out present times either through next, which advances by itself, or
 * through due followed by consume. The flip tracker turns each vblank into a phase range of the
 * kind the schedule's begin call takes.
 */
#include "gl/frame_pacer.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "gl/gl_renderer.h"
#include "timing/timing.h"

namespace {

uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
uint64_t sdl_ticks() { return SDL_GetTicks64(); }
void core_sleep(uint32_t ms) { psx_host_sleep_ms(ms); }

const PresentClock kSdlClock = {sdl_counter, sdl_frequency, sdl_ticks, core_sleep};
std::atomic<const PresentClock*> s_clock{&kSdlClock};

// The negated test sends NaN to 0 along with zero and negatives.
double clamp_phase(double v) {
    if (!(v > 0.0)) return 0.0;
    return v > 1.0 ? 1.0 : v;
}

}  // namespace

extern "C" {

// Only the pointer is kept, so an installed table must outlive its use.
void present_set_clock_for_test(const PresentClock* clock) {
    s_clock.store(clock ? clock : &kSdlClock);
    // The renderer times its frames and the waits for its render thread on the same clock: SDL's counter by
    // default, like the presentation's, or the clock installed here.
    gl_renderer_set_host_clock(clock ? clock->counter : nullptr, clock ? clock->frequency : nullptr);
}
uint64_t present_clock_counter(void) { return s_clock.load()->counter(); }
uint64_t present_clock_frequency(void) { return s_clock.load()->frequency(); }
uint64_t present_clock_ticks_ms(void) { return s_clock.load()->ticks_ms(); }
void present_clock_sleep_ms(uint32_t ms) { s_clock.load()->sleep_ms(ms); }

// Deadlines advance from the previous deadline, not from the moment of waking, so one late wake
// does not lengthen the average period. With 1,000,000 ticks a second and 20 ms, a deadline of
// 100000 reached at 100300 still gives 120000 next.
void frame_pacer_wait(FramePacer* pacer, double period_ms) {
    if (!pacer) return;
    const uint64_t freq = present_clock_frequency();
    const uint64_t period = uint64_t(period_ms / 1000.0 * double(freq));
    const uint64_t now = present_clock_counter();
    const uint64_t d = pacer->deadline;
    if (d == 0 || now >= d + 12 * period) {
        // First frame, or so far behind that catching up would run frames back to back: start afresh.
        pacer->deadline = now + period;
        return;
    }
    // Late by less than 12 periods: no wait, and only one period is added, so the next calls also
    // return at once until the deadline is ahead again.
    if (d <= now) {
        pacer->deadline = d + period;
        return;
    }
    // Sleep in whole milliseconds, one short of the remaining time, then spin the rest: sleeps are coarse.
    for (uint32_t ms = frame_pacing_sleep_ms(now, d, freq, period); ms != 0;
         ms = frame_pacing_sleep_ms(present_clock_counter(), d, freq, period))
        present_clock_sleep_ms(ms);
    while (present_clock_counter() < d) {
    }
    pacer->deadline = d + period;
}

// Stops one millisecond short and answers 0 below 2 ms. At 1,000,000 ticks a second, 16700 ticks
// left make 16 ms and so a sleep of 15; 1700 left give 0 and the caller spins.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap_ticks) {
    if (now >= deadline || frequency == 0) return 0;
    const uint64_t ms = std::min(deadline - now, cap_ticks) * 1000 / frequency;
    return ms >= 2 ? uint32_t(ms - 1) : 0;
}

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s) *s = FrameInterpolationSchedule{};
}

bool frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                              double guest_fps, double display_fps, double phase_from,
                                              double phase_to) {
    if (!s) return false;
    const bool rates_ok = frequency != 0 && std::isfinite(guest_fps) && std::isfinite(display_fps) &&
                          guest_fps >= 1.0 && guest_fps <= 1000.0 && display_fps <= 1000.0 && guest_fps <= display_fps;
    const double frame = rates_ok ? double(frequency) / guest_fps : 0.0;
    const double period = rates_ok ? double(frequency) / display_fps : 0.0;
    if (!rates_ok || frame < 1.0 || period < 1.0) {
        frame_interpolation_schedule_reset(s);
        return false;
    }
    const double n = double(now);
    // A guest frame that is on time starts its span where the last one was predicted to end, so
    // jitter in the call does not reach the phases. Otherwise the span restarts at now: with a
    // frame of 1000 ticks and a predicted end of 5000, calls from 4000 to 9000 continue and others
    // restart.
    if (s->frame_end_next <= 0.0 || s->frame_end_next > n + frame || n > s->frame_end_next + 4.0 * frame) {
        s->span_start = n;
        s->frame_end_next = n + frame;
        s->next_due = n + period;
    } else {
        s->span_start = s->frame_end_next;
        s->frame_end_next = s->span_start + frame;
    }
    s->span_end = s->frame_end_next;
    s->period = period;
    const double from = clamp_phase(phase_from);
    s->phase_from = from;
    s->phase_to = std::max(from, clamp_phase(phase_to));
    while (s->next_due + period <= n) s->next_due += period;
    return true;
}

// Gives each present of the span once. For a span of 0 to 1000, a period of 400 and phases 0 to 1,
// timely calls after a restart yield 400 and 800 with phases 0.4 and 0.8; 1200 lies past the end
// and stays due for the next span.
bool frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present_time,
                                       float* phase) {
    if (!s || s->period <= 0.0 || s->next_due > s->span_end + 0.5) return false;
    double t = s->next_due;
    s->next_due += s->period;
    t = std::min(std::max(t, double(now)), s->span_end);
    double f = s->span_end > s->span_start ? (t - s->span_start) / (s->span_end - s->span_start) : 1.0;
    f = std::min(std::max(f, 0.0), 1.0);
    if (present_time) *present_time = uint64_t(std::floor(t + 0.5));
    if (phase) *phase = float(s->phase_from + (s->phase_to - s->phase_from) * f);
    return true;
}

// Skips presents already a whole period late, but not past limit: due at 100 with period 100 and
// now 350, it answers 300, or 200 when limit is 250. The present stays due until consume is
// called.
bool frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, double limit, uint64_t* time) {
    if (!s || s->period <= 0.0 || s->next_due <= 0.0) return false;
    const double n = double(now);
    if (n >= s->next_due + s->period && limit >= s->next_due + s->period) {
        while (n >= s->next_due + s->period && s->next_due + s->period <= limit) s->next_due += s->period;
    }
    if (n < s->next_due || limit < s->next_due) return false;
    if (time) *time = uint64_t(std::floor(s->next_due + 0.5));
    return true;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
    if (s && s->period > 0.0) s->next_due += s->period;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    if (!s || s->span_end <= 0.0) return 0;
    return uint64_t(std::floor(s->span_end + 0.5));
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
    if (t) *t = FrameFlipTracker{0, 1, 0};
}

bool frame_flip_is_new_frame(int changed_a, int changed_b, int changed_c, int x, int y, int prev_x, int prev_y) {
    return changed_a || changed_b || changed_c || x != prev_x || y != prev_y;
}

// The first flip teaches no cadence, as its counter did not start at a flip. With a flip every
// second vblank the counter reads 2 at the next flip, so the phases run 0 to 0.5, then 0.5 to 1; a
// missing flip holds them at 1.
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int flipped, double* phase_from, double* phase_to) {
    if (!t) {
        if (phase_from) *phase_from = 0.0;
        if (phase_to) *phase_to = 1.0;
        return 0;
    }
    if (t->cadence == 0) t->cadence = 1;
    uint32_t k;
    if (flipped) {
        if (t->flips >= 1) t->cadence = std::min<uint32_t>(std::max<uint32_t>(t->counter, 1), 4);
        if (t->flips != 0xFFFFFFFFu) ++t->flips;
        t->counter = 0;
        k = 0;
    } else {
        k = t->counter;
    }
    if (phase_from) *phase_from = clamp_phase(double(k) / t->cadence);
    if (phase_to) *phase_to = clamp_phase(double(k + 1) / t->cadence);
    t->counter = k == 65535 ? k : k + 1;
    return k;
}

}  // extern "C"
