// The wall-clock pacer, the present schedule and the flip tracker against an injected clock.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl/frame_pacer.h"

namespace {

// A clock that advances only when the code sleeps or spins: every counter read moves time by `spin` ticks.
struct FakeClock {
    uint64_t now = 0;
    // Has to be non-zero for a test that busy-waits: at 0 each counter read returns the same value
    // and the wait never ends.
    uint64_t spin = 0;
    std::vector<uint32_t> sleeps;
};
// Global because the clock callbacks are plain functions with no context argument to carry state.
FakeClock g_clock;

uint64_t fake_counter() {
    // Returns the time before advancing it, so the first read sees exactly the `now` a test has
    // set; the on-the-deadline case relies on that.
    const uint64_t t = g_clock.now;
    g_clock.now += g_clock.spin;
    return t;
}
uint64_t fake_frequency() { return 1000000; }  // 1 tick = 1 us
uint64_t fake_ticks_ms() { return g_clock.now / 1000; }
void fake_sleep(uint32_t ms) {
    g_clock.sleeps.push_back(ms);
    g_clock.now += uint64_t(ms) * 1000;
}
const PresentClock kFake = {fake_counter, fake_frequency, fake_ticks_ms, fake_sleep};

// Swaps the fake clock in around each test and resets it first, so time and recorded sleeps don't
// carry over.
class FrameTiming : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = FakeClock{};
        present_set_clock_for_test(&kFake);
    }
    void TearDown() override { present_set_clock_for_test(nullptr); }
};

TEST_F(FrameTiming, PacerDeadlines) {
    // Period 10 ms = 10,000 ticks.
    struct Case {
        const char* name;
        uint64_t deadline, now;
        // When 13 periods late, 230,000 becomes 240,000, one period after now. When 11 late, the
        // deadline moves only from 100,000 to 110,000, although now is already 210,000.
        uint64_t want_deadline;
        bool waits;
    } cases[] = {
        {"first wait only sets the deadline", 0, 50000, 60000, false},
        {"13 periods late re-bases on now", 100000, 100000 + 13 * 10000, 100000 + 14 * 10000, false},
        {"11 periods late keeps the cadence", 100000, 100000 + 11 * 10000, 110000, false},
        {"exactly on the deadline", 100000, 100000, 110000, false},
        {"early: waits for the deadline", 100000, 95000, 110000, true},
    };
    for (const Case& c : cases) {
        g_clock.now = c.now;
        g_clock.spin = 1;
        g_clock.sleeps.clear();
        FramePacer p{c.deadline};
        frame_pacer_wait(&p, 10.0);
        EXPECT_EQ(p.deadline, c.want_deadline) << c.name;
        // An early wait may overshoot the deadline but not end before it; the other cases are only
        // checked for not sleeping.
        if (c.waits)
            EXPECT_GE(g_clock.now, c.deadline) << c.name;
        else
            EXPECT_TRUE(g_clock.sleeps.empty()) << c.name;
    }
}

TEST_F(FrameTiming, PacerSleepsOneShortThenSpins) {
    // 7.5 ms early: sleep 6 ms (7 - 1), then 0 ms remain below 2 ms, spin to the deadline.
    g_clock.now = 92500;
    // The sleep ends at 98,500, which leaves 1,500 ticks, or about 150 reads of 10 ticks each. The
    // upper bound below allows ten reads of overshoot.
    g_clock.spin = 10;
    FramePacer p{100000};
    frame_pacer_wait(&p, 10.0);
    ASSERT_EQ(g_clock.sleeps.size(), 1u);
    EXPECT_EQ(g_clock.sleeps[0], 6u);
    EXPECT_GE(g_clock.now, 100000u);
    EXPECT_LT(g_clock.now, 100000u + 100);
}

TEST_F(FrameTiming, SleepMilliseconds) {
    struct Case {
        uint64_t now, deadline, freq, cap;
        // Whole milliseconds less one, never below 0: 1,500 ticks give 0, 2,000 give 1. The cap is
        // in ticks and applies before the subtraction, so 5,000 gives 4. A passed deadline or a
        // zero frequency gives 0.
        uint32_t want;
    } cases[] = {
        {10, 5, 1000000, 100000, 0},   {0, 100000, 0, 100000, 0},      {0, 1500, 1000000, 100000, 0},
        {0, 2000, 1000000, 100000, 1}, {0, 10000, 1000000, 100000, 9}, {0, 100000, 1000000, 5000, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.cap), c.want) << c.now << " " << c.deadline;
}

TEST_F(FrameTiming, ScheduleBeginRejectsRates) {
    struct Case {
        // Equal rates pass, but a guest faster than the display doesn't. NaN needs its own case
        // because every ordered comparison with it is false.
        double guest, display;
        bool ok;
    } cases[] = {{60, 30, false},   {60, 60, true},   {0.5, 60, false}, {1001, 2000, false},
                 {60, 1001, false}, {NAN, 60, false}, {30, 120, true}};
    for (const Case& c : cases) {
        // Filled with non-zero values so that the zero period checked below must come from the
        // rejected call.
        FrameInterpolationSchedule s{1, 2, 3, 4, 5, 0.5, 0.7};
        EXPECT_EQ(frame_interpolation_schedule_begin_phase(&s, 1000, 1000000, c.guest, c.display, 0.0, 1.0), c.ok)
            << c.guest << " " << c.display;
        if (!c.ok) {
            EXPECT_EQ(s.period, 0.0);
        }
    }
    EXPECT_FALSE(frame_interpolation_schedule_begin_phase(nullptr, 0, 1000000, 60, 60, 0.0, 1.0));
}

TEST_F(FrameTiming, ScheduleSpreadsPresentsOverTheSpan) {
    FrameInterpolationSchedule s{};
    // 30 fps guest on a 120 Hz display: four presents per guest frame, phases 0.25 apart.
    ASSERT_TRUE(frame_interpolation_schedule_begin_phase(&s, 1000000, 1200000, 30, 120, 0.0, 1.0));
    std::vector<float> phases;
    // The time passed to the loop stays at the start, yet all four presents come out: this call
    // doesn't wait for them to fall due.
    uint64_t t = 0;
    float ph = 0;
    while (frame_interpolation_schedule_next(&s, 1000000, &t, &ph)) phases.push_back(ph);
    ASSERT_EQ(phases.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(phases[i], 0.25f * (i + 1), 1e-6) << i;
    // One guest frame is 1,200,000 / 30 = 40,000 ticks, with presents 10,000 apart.
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 1000000u + 40000u);
    // The next guest frame continues the cadence from the old span end.
    ASSERT_TRUE(frame_interpolation_schedule_begin_phase(&s, 1040000, 1200000, 30, 120, 0.0, 1.0));
    EXPECT_EQ(s.span_start, 1040000.0);
}

TEST_F(FrameTiming, SchedulePhasesAreOrdered) {
    FrameInterpolationSchedule s{};
    ASSERT_TRUE(frame_interpolation_schedule_begin_phase(&s, 100, 600, 60, 60, 0.8, 0.3));
    EXPECT_EQ(s.phase_from, 0.8);
    // An end phase below the start is raised to it, 0.3 to 0.8, so phases can't run backwards.
    // With equal rates the single present then shows 0.8.
    EXPECT_EQ(s.phase_to, 0.8);
    uint64_t t;
    float ph;
    ASSERT_TRUE(frame_interpolation_schedule_next(&s, 100, &t, &ph));
    EXPECT_FLOAT_EQ(ph, 0.8f);
    EXPECT_FALSE(frame_interpolation_schedule_next(&s, 100, &t, &ph));
}

TEST_F(FrameTiming, ScheduleDueSkipsMissedPresentsUpToTheLimit) {
    FrameInterpolationSchedule s{};
    ASSERT_TRUE(
        frame_interpolation_schedule_begin_phase(&s, 0, 1000, 10, 100, 0.0, 1.0));  // period 10 ticks, frame 100
    uint64_t when = 0;
    EXPECT_FALSE(frame_interpolation_schedule_due(&s, 5, 1e9, &when));
    EXPECT_TRUE(frame_interpolation_schedule_due(&s, 35, 1e9, &when));
    // At tick 35 the presents at 10 and 20 are skipped in favour of the newest one due, at 30.
    EXPECT_EQ(when, 30u);
    EXPECT_TRUE(frame_interpolation_schedule_due(&s, 35, 1e9, &when)) << "stays due until consumed";
    frame_interpolation_schedule_consume(&s);
    // After consuming 30, the next present is at 40, still ahead of 35.
    EXPECT_FALSE(frame_interpolation_schedule_due(&s, 35, 1e9, &when));
    // Time has reached 100, but the present at 40 lies beyond the limit of 35.
    EXPECT_FALSE(frame_interpolation_schedule_due(&s, 100, 35, &when)) << "the limit caps the catch-up";
}

TEST_F(FrameTiming, FlipTrackerLearnsTheCadence) {
    FrameFlipTracker t;
    frame_flip_tracker_reset(&t);
    double from, to;
    // A new picture every 2nd vblank: after the second flip the phases are 0-0.5 and 0.5-1.
    const int flips[] = {1, 0, 1, 0, 1, 0};
    std::vector<std::pair<double, double>> got;
    for (int f : flips) {
        frame_flip_tracker_vblank(&t, f, &from, &to);
        got.emplace_back(from, to);
    }
    EXPECT_EQ(t.cadence, 2u);
    // Checked on the third flip and the vblank after it, once the two-vblank gap has been
    // measured.
    EXPECT_EQ(got[4], std::make_pair(0.0, 0.5));
    EXPECT_EQ(got[5], std::make_pair(0.5, 1.0));
    // Flips every 6 vblanks: the cadence saturates at 4.
    frame_flip_tracker_reset(&t);
    // 13 vblanks put flips at 0, 6 and 12, so the gap of six is seen twice.
    for (int i = 0; i < 13; ++i) frame_flip_tracker_vblank(&t, i % 6 == 0, &from, &to);
    EXPECT_EQ(t.cadence, 4u);
    // A null tracker is accepted: it returns 0 and `to` reads 1.0, the full phase.
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &from, &to), 0u);
    EXPECT_EQ(to, 1.0);
    // With the first three arguments zero, (1, 0) against (0, 0) counts as a new frame, while (5,
    // 6) against (5, 6) doesn't.
    EXPECT_TRUE(frame_flip_is_new_frame(0, 0, 0, 1, 0, 0, 0));
    EXPECT_FALSE(frame_flip_is_new_frame(0, 0, 0, 5, 6, 5, 6));
}

}  // namespace
