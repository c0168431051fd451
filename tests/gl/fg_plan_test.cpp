// Planning in-between frames and the records that take generation back: slots, plans, deadlines and phases;
// the breaker's back-offs, the cost model's smoothing and probes, the ceiling's trips and recovery, and the
// guest pacing check. All of it is plain arithmetic on the caller's records, driven with explicit times.
#include <gtest/gtest.h>

#include <vector>

#include "gl/fg/fg_core.h"

namespace {

TEST(FgPlan, SlotsPerGuestInterval) {
    struct Case {
        double interval, hz;
        int32_t slots;
        double plan_hz;  // 0: hz unchanged
    } cases[] = {
        {1 / 59.94, 60, 1, 59.94},  // 59.94 Hz content on a 60 Hz panel: one refresh, not two
        {2 / 59.94, 60, 2, 59.94},   {1 / 30.0, 144, 5, 150},
        {2 / 59.94, 144, 5, 149.85}, {64.5, 1, 64, 64 / 64.5},  // no k below 64 covers 0.985 of the interval
        {63.5, 1, 63, 63 / 63.5},    {0, 60, 0, 0},
        {1 / 60.0, 0, 0, 0},         {-1, 60, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fg_slots(c.interval, c.hz), c.slots) << c.interval << " s at " << c.hz << " Hz";
        const double want = c.plan_hz ? c.plan_hz : c.hz;
        EXPECT_NEAR(fg_plan_hz(c.interval, c.hz), want, 1e-9) << c.interval << " s at " << c.hz << " Hz";
    }
}

TEST(FgPlan, FramesPerInterval) {
    const double i30 = 2 / 59.94;
    const double h30 = fg_plan_hz(i30, 144);
    struct Case {
        const char* name;
        double interval, hz, real_cost, gen_cost, share;
        int32_t cap, want;
    } cases[] = {
        {"30 fps on 144 Hz, 8 ms real, 3 ms generated", i30, h30, 0.008, 0.003, 0.85, 15, 4},
        {"the ceiling caps it", i30, h30, 0.008, 0.003, 0.85, 2, 2},
        {"room for three", i30, h30, 0.008, 0.006, 0.85, 15, 3},
        {"no room for one", i30, h30, 0.008, 0.021, 0.85, 15, 0},
        {"one slot: nothing to fill", 1 / 60.0, 60, 0, 0.001, 0.85, 15, 0},
        {"1.49 refreshes round to one slot", 1.49, 1, 0, 0.001, 0.85, 15, 0},
        {"1.5 refreshes round to two", 1.5, 1, 0, 0.001, 0.85, 15, 1},
        {"no panel rate", i30, 0, 0.008, 0.003, 0.85, 15, 0},
        {"no interval", 0, 144, 0.008, 0.003, 0.85, 15, 0},
        {"ceiling 0", i30, h30, 0.008, 0.003, 0.85, 0, 0},
        {"real work fills the budget", i30, h30, 0.03, 0.001, 0.85, 15, 0},
        {"a negative real cost counts as none", i30, h30, -1, 0.003, 0.85, 15, 4},
        {"a tiny generation cost is no overflow", i30, h30, 0.008, 1e-300, 0.85, 15, 4},
        // No estimate: one trial frame exactly when the budget reaches a third of interval x share.
        {"no estimate, budget a third", 0.125, 64, 0.0625, 0, 0.75, 15, 1},
        {"no estimate, budget under a third", 0.125, 64, 0.0625 + 1e-9, 0, 0.75, 15, 0},
        {"no estimate, plenty", 0.125, 64, 0, -1, 0.75, 15, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fg_plan(c.interval, c.hz, c.real_cost, c.gen_cost, c.share, c.cap), c.want) << c.name;
}

TEST(FgPlan, StepsDeadlinesAndPhases) {
    EXPECT_DOUBLE_EQ(fg_step_s(0.1, 144, 4), 1 / 144.0);
    EXPECT_DOUBLE_EQ(fg_step_s(0.1, 0, 4), 0.02);
    EXPECT_DOUBLE_EQ(fg_step_s(0.1, 0, 0), 0.1);
    EXPECT_DOUBLE_EQ(fg_step_s(-0.1, 0, 0), 0.0);

    const uint64_t now = 1000000000, p = 6944444;
    struct Due {
        const char* name;
        uint64_t last, now, period, want;
    } dues[] = {
        {"unset", 0, now, p, now + p},
        {"missed by half a period: re-anchored", now - p / 2, now, p, now + p},
        {"missed by less than half: keeps the cadence", now - p / 2 + 1, now, p, now + p / 2 + 1},
        {"due now", now, now, p, now + p},
        {"in the future", now + 5, now, p, now + p},
        {"odd period halves down", now - 500, now, 1001, now + 1001},
        {"odd period, inside", now - 499, now, 1001, now + 502},
    };
    for (const Due& d : dues) EXPECT_EQ(fg_next_due(d.last, d.now, d.period), d.want) << d.name;

    struct Phase {
        uint64_t elapsed, step, flip;
        double want;
    } phases[] = {
        {0, 250, 1000, 0.25},  {250, 250, 1000, 0.5},
        {0, 984, 1000, 0.984}, {0, 985, 1000, 0},  // exactly 0.985: no time left
        {900, 250, 1000, 0},   {5, 5, 0, 0},
    };
    for (const Phase& ph : phases)
        EXPECT_EQ(fg_clock_phase(ph.elapsed, ph.step, ph.flip), ph.want) << ph.elapsed << "+" << ph.step;
}

TEST(FgBreaker, BacksOffExponentiallyWithinTheRepeatWindow) {
    // Replay's constants.
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 8.0, 2.0);
    EXPECT_EQ(fg_breaker_open(&b, -1e20), 1);
    EXPECT_EQ(b.reason, nullptr);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 10.0, "guest late"), 0.5);
    EXPECT_EQ(fg_breaker_open(&b, 10.4), 0);
    EXPECT_EQ(fg_breaker_open(&b, 10.5), 1);
    // A trip while backing off only counts.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 10.2, "queue backed up"), 10.5);
    EXPECT_EQ(b.trips, 2);
    EXPECT_STREQ(b.reason, "queue backed up");
    EXPECT_DOUBLE_EQ(b.backoff, 0.5);
    // 1.5 s after the first trip: doubled.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 11.5, "guest late"), 1.0);
    EXPECT_DOUBLE_EQ(b.allowed_at, 12.5);
    // 3 s after the second back-off ended: back to the first back-off.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 15.5, "guest late"), 0.5);
    EXPECT_EQ(b.trips, 4);

    // Reprojection's constants: trips as soon as allowed never back off beyond 1 s.
    fg_breaker_init(&b, 0.1, 1.0, 1.0);
    std::vector<double> got;
    double t = 0;
    for (int i = 0; i < 7; ++i) {
        got.push_back(fg_breaker_trip(&b, t, "behind"));
        t = b.allowed_at;
    }
    const std::vector<double> want = {0.1, 0.2, 0.4, 0.8, 1.0, 1.0, 1.0};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
}

TEST(FgCost, SmoothsClampsAndSkipsColdSamples) {
    FgCostModel m;
    fg_cost_init(&m, 2.0, 16.0);
    EXPECT_EQ(fg_cost_estimate(&m, 0, 0.01), 0.0);  // no estimate yet
    fg_cost_add(&m, 0, 0.01);                       // ignored
    fg_cost_add(&m, -1, 0.01);
    EXPECT_EQ(m.samples, 0);
    fg_cost_add(&m, 0.004, 0.01);
    EXPECT_DOUBLE_EQ(m.estimate, 0.004);  // the first sample, unsmoothed
    fg_cost_add(&m, 0.005, 0.01);
    EXPECT_DOUBLE_EQ(m.estimate, 0.2 * 0.005 + 0.8 * 0.004);

    struct Case {
        int clamp;
        double factor;
    } cases[] = {{1, 1.6}, {0, 2.8}};
    for (const Case& c : cases) {
        fg_cost_init(&m, 2.0, 16.0);
        fg_cost_add(&m, 0.001, 0.1);
        m.clamp = c.clamp;
        fg_cost_add(&m, 0.010, 0.1);
        EXPECT_NEAR(m.estimate, c.factor * 0.001, 1e-15) << "clamp " << c.clamp;
    }

    fg_cost_init(&m, 2.0, 16.0);
    fg_cost_cold(&m, 2);
    fg_cost_cold(&m, 1);  // never lowers what is left
    fg_cost_add(&m, 0.5, 0.1);
    fg_cost_add(&m, 0.5, 0.1);
    EXPECT_EQ(m.cold_skipped, 2);
    EXPECT_EQ(m.estimate, 0.0);
    fg_cost_add(&m, 0.003, 0.1);
    EXPECT_DOUBLE_EQ(m.estimate, 0.003);
    EXPECT_EQ(m.samples, 1);
}

TEST(FgCost, ProbesOverBudgetAtDoublingIntervals) {
    FgCostModel m;
    fg_cost_init(&m, 2.0, 16.0);
    const double budget = 0.005;
    fg_cost_add(&m, 0.010, budget);
    EXPECT_DOUBLE_EQ(m.over_since, -1);  // adding alone does not start the over-budget clock
    std::vector<double> probes;
    for (int step = 0; step <= 2 * 50; ++step) {
        const double t = step * 0.5;
        const double e = fg_cost_estimate(&m, t, budget);
        if (e == 0) {
            probes.push_back(t);
            EXPECT_EQ(m.probing, 1);
            // While the probe is out, the estimate stands.
            EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, t + 0.25, budget), 0.010);
            fg_cost_add(&m, 0.010, budget);  // the probe fails
        }
    }
    const std::vector<double> want = {2, 6, 14, 30, 46};
    EXPECT_EQ(probes, want);
    EXPECT_EQ(m.probes, 5);
    EXPECT_DOUBLE_EQ(m.probe_interval, 16.0);

    // A passing probe resets the interval and clears the over-budget clock.
    EXPECT_EQ(fg_cost_estimate(&m, 62, budget), 0.0);
    fg_cost_add(&m, 0.004, budget);
    EXPECT_DOUBLE_EQ(m.probe_interval, 2.0);
    EXPECT_DOUBLE_EQ(m.over_since, -1);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 62.5, budget), 0.004);

    // A probe whose sample never comes is given up after its interval and the clock restarts.
    fg_cost_init(&m, 2.0, 16.0);
    fg_cost_add(&m, 0.010, budget);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 0, budget), 0.010);
    EXPECT_EQ(fg_cost_estimate(&m, 2, budget), 0.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 3.9, budget), 0.010);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 4, budget), 0.010);
    EXPECT_EQ(m.probing, 0);
    EXPECT_DOUBLE_EQ(m.over_since, 4.0);
    EXPECT_EQ(fg_cost_estimate(&m, 6, budget), 0.0);
    // Back under budget.
    fg_cost_init(&m, 2.0, 16.0);
    fg_cost_add(&m, 0.010, budget);
    fg_cost_estimate(&m, 0, budget);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 1, 0.02), 0.010);
    EXPECT_DOUBLE_EQ(m.over_since, -1);
}

TEST(FgCeiling, TripsAndRecoversOneSlotPerStep) {
    struct Case {
        int32_t start, slots, want;
    } trips[] = {{15, 1, 1}, {15, 2, 1}, {15, 6, 5}, {15, 0, 15}, {15, -3, 15}, {5, 20, 5}, {5, 5, 4}};
    for (const Case& c : trips) {
        FgCeiling ceil;
        fg_ceiling_init(&ceil, 15, 2.0);
        ceil.current = c.start;
        fg_ceiling_trip(&ceil, c.slots, 100.0);
        EXPECT_EQ(ceil.current, c.want) << c.start << " tripped at " << c.slots;
    }

    FgCeiling ceil;
    fg_ceiling_init(&ceil, 15, 2.0);
    EXPECT_EQ(fg_ceiling_get(&ceil, 0), 15);
    fg_ceiling_trip(&ceil, 1, 0.0);
    const struct {
        double t;
        int32_t want;
    } steps[] = {{1.9, 1}, {2.0, 2}, {5.9, 3}, {6.0, 4}, {6.5, 4}, {1000, 15}};
    for (const auto& s : steps) EXPECT_EQ(fg_ceiling_get(&ceil, s.t), s.want) << s.t;

    // A trip above the ceiling restarts its recovery clock.
    fg_ceiling_init(&ceil, 15, 2.0);
    fg_ceiling_trip(&ceil, 6, 0.0);
    EXPECT_EQ(fg_ceiling_get(&ceil, 1.0), 5);
    fg_ceiling_trip(&ceil, 20, 1.5);
    EXPECT_EQ(fg_ceiling_get(&ceil, 3.0), 5);
    EXPECT_EQ(fg_ceiling_get(&ceil, 3.5), 6);
}

TEST(FgPace, LateGuestFrames) {
    FgPace p{};
    const double interval = 0.25, tolerance = 0.5;
    EXPECT_EQ(fg_pace_note(&p, 5.0, 0, tolerance), 0);
    EXPECT_EQ(p.started, 0);
    const struct {
        double now;
        int late;
        double expected;
    } notes[] = {
        {1.0, 0, 1.25},  // first: only anchors
        {1.25, 0, 1.5},  // on time
        {2.25, 1, 2.5},  // more than the tolerance late: re-anchored on now
        {2.0, 0, 2.25},  // more than one interval early: re-anchored on now
        {2.5, 0, 2.5},   // a little late: the cadence holds
        {3.0, 0, 2.75},  // exactly at the tolerance is not late
        {3.3, 1, 3.55},
    };
    for (const auto& n : notes) {
        EXPECT_EQ(fg_pace_note(&p, n.now, interval, tolerance), n.late) << n.now;
        EXPECT_DOUBLE_EQ(p.expected, n.expected) << n.now;
    }
}

}  // namespace
