// Host frame timing: the wall-clock pacer that holds each host frame to its period, the schedule that spreads
// several presents over one guest frame with their interpolation phases, and the tracker that learns the
// guest's own frame rate from its display flips. Times are host performance-counter ticks.
#pragma once

#include <cstdint>

extern "C" {

struct FramePacer {
    uint64_t deadline;  // the next frame deadline; 0 = none yet
};

struct FrameInterpolationSchedule {
    double frame_end_next;
    double next_due;
    double span_start;
    double span_end;
    double period;  // 0 = schedule off
    double phase_from;
    double phase_to;
};

struct FrameFlipTracker {
    uint32_t counter;  // vblanks since the last flip, saturating at 65535
    uint32_t cadence;  // vblanks per displayed guest frame, 1..4 (0 counts as 1)
    uint32_t flips;    // flips seen, saturating
};

// The clock every presentation timer reads; the default is SDL's performance counter, its millisecond tick
// and the execution core's host sleep. Tests install their own.
struct PresentClock {
    uint64_t (*counter)(void);
    uint64_t (*frequency)(void);
    uint64_t (*ticks_ms)(void);
    void (*sleep_ms)(uint32_t ms);
};
// Installs a clock (null restores the default); the OpenGL renderer takes its times on it too.
void present_set_clock_for_test(const PresentClock* clock);
uint64_t present_clock_counter(void);
uint64_t present_clock_frequency(void);
uint64_t present_clock_ticks_ms(void);
void present_clock_sleep_ms(uint32_t ms);

void frame_pacer_wait(FramePacer* pacer, double period_ms);
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap_ticks);

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* schedule);
bool frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* schedule, uint64_t now, uint64_t frequency,
                                              double guest_fps, double display_fps, double phase_from, double phase_to);
bool frame_interpolation_schedule_next(FrameInterpolationSchedule* schedule, uint64_t now, uint64_t* present_time,
                                       float* phase);
bool frame_interpolation_schedule_due(FrameInterpolationSchedule* schedule, uint64_t now, double limit, uint64_t* time);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* schedule);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* schedule);

void frame_flip_tracker_reset(FrameFlipTracker* tracker);
bool frame_flip_is_new_frame(int changed_a, int changed_b, int changed_c, int x, int y, int prev_x, int prev_y);
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* tracker, int flipped, double* phase_from, double* phase_to);

}  // extern "C"
