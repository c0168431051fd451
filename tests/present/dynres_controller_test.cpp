// The two dynamic-resolution controllers driven by scripted samples on a simulated clock: the load of each
// frame follows the level through the same area model the controllers use, so a down step really lowers it
// unless the script says the load is not resolution-bound.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "present/dynres.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

// Load of one frame at a level: a + b·level², as a share of the period.
struct Load {
    double a, b;
    double at(int level) const { return a + b * level * level; }
};

struct VblankRun {
    DynresController ctl{};
    double now = 0.0;
    explicit VblankRun(int floor, int ceiling, int level, const DynresParams* params = nullptr) {
        dynres_init(&ctl, params, floor, ceiling, level);
    }
    // A frame costing `load` periods; `stretch` lengthens its interval beyond the cost (late frames).
    int frame(double load, double slack_override = -1.0, double stretch = 1.0) {
        DynresSample s{kPeriod, std::max(kPeriod, load * kPeriod) * stretch, load * kPeriod, 0};
        if (slack_override >= 0.0) s.busy_s = kPeriod - slack_override;
        now += s.interval_s;
        return dynres_sample(&ctl, now, &s);
    }
    // Runs frames until `done` or `seconds` pass; returns whether `done` became true.
    bool run(
        const Load& load, double seconds, const std::function<bool()>& done = [] { return false; }) {
        const double end = now + seconds;
        while (now < end) {
            frame(load.at(ctl.level));
            if (done()) return true;
        }
        return false;
    }
};

TEST(DynresVblank, BusyWindowsStepDownToThePredictedTargetAndTheNextWindowWaits) {
    VblankRun r(1, 4, 4);
    // 0.95 at level 4 with every frame late: the model puts level 3 at 0.95·(9/16·0.6 + 0.4) = 0.70 <= 0.8.
    for (int i = 0; i < 30; ++i) r.frame(0.95, -1.0, 1.2);
    EXPECT_EQ(r.ctl.windows, 1u);
    EXPECT_EQ(r.ctl.level, 3);
    EXPECT_STREQ(r.ctl.last_reason, "busy with late frames");
    EXPECT_EQ(r.ctl.downs, 1u);
    // The next window is just as busy but only watches the step; the one after verifies it (futile: the load
    // did not move) and schedules the undo instead of stepping again.
    for (int i = 0; i < 60; ++i) r.frame(0.95, -1.0, 1.2);
    EXPECT_EQ(r.ctl.level, 3);
    EXPECT_EQ(r.ctl.downs, 1u);
    EXPECT_STREQ(r.ctl.last_reason, "down step did not lower the load (not resolution-bound)");
}

TEST(DynresVblank, TwoHighWindowsAreBusyWithoutLateFrames) {
    VblankRun r(1, 4, 4);
    for (int i = 0; i < 30; ++i) r.frame(0.95);
    EXPECT_EQ(r.ctl.level, 4) << "one window above the high load is not yet busy";
    for (int i = 0; i < 30; ++i) r.frame(0.95);
    EXPECT_EQ(r.ctl.level, 3);
    EXPECT_STREQ(r.ctl.last_reason, "busy for two windows");
}

TEST(DynresVblank, FutileDownStepsAreUndoneAndBlockDownStepsForDoublingTimes) {
    VblankRun r(1, 4, 4);
    const Load flat{0.97, 0.0};  // not resolution-bound: no level lowers it
    // The sixth futile step comes more than 300 s after the fifth (its block alone is 480 s): back to 30 s.
    const double expected_block[] = {30, 60, 120, 240, 480, 30};
    for (double block : expected_block) {
        const uint64_t downs = r.ctl.downs, undos = r.ctl.undos;
        ASSERT_TRUE(r.run(flat, 600, [&] { return r.ctl.downs > downs; }));
        ASSERT_TRUE(r.run(flat, 5, [&] { return r.ctl.undo_level != 0; }));
        const double futile_at = r.now;
        EXPECT_NEAR(dynres_up_blocked_s(&r.ctl, 5, r.now), 0.0, 1e-12);
        EXPECT_NEAR(r.ctl.hist.down_blocked_until - futile_at, block, 1e-9);
        ASSERT_TRUE(r.run(flat, 3, [&] { return r.ctl.undos > undos; }));
        EXPECT_EQ(r.ctl.level, 4);
        EXPECT_STREQ(r.ctl.last_reason, "undo");
        EXPECT_GE(r.now - futile_at, 1.0);
        EXPECT_LT(r.now - futile_at, 1.6);
        // No down step while blocked, however busy.
        EXPECT_FALSE(r.run(flat, block - (r.now - futile_at) - 0.1, [&] { return r.ctl.downs > downs + 1; }));
    }
}

TEST(DynresVblank, RelapsesBlockTheLevelForDoublingTimesAndHoldingItResets) {
    VblankRun r(1, 2, 1);
    const Load light{0.0, 0.15};    // headroom at level 1, 0.6 at level 2
    const Load heavy{0.0, 0.2425};  // 0.97 at level 2: busy there, 0.24 at 1
    auto relapse = [&]() -> double {
        const uint64_t ups = r.ctl.ups, downs = r.ctl.downs;
        EXPECT_TRUE(r.run(light, 400, [&] { return r.ctl.ups > ups; }));
        EXPECT_TRUE(r.run(heavy, 5, [&] { return r.ctl.downs > downs; }));
        return dynres_up_blocked_s(&r.ctl, 2, r.now);
    };
    const double expected[] = {10, 20, 40, 80, 160, 160};
    for (double block : expected) EXPECT_NEAR(relapse(), block, 1e-9);
    EXPECT_EQ(r.ctl.relapses, 6u);

    // Held at level 2 for a minute (light enough not to be busy): the next relapse is blocked 10 s again.
    const uint64_t ups = r.ctl.ups;
    ASSERT_TRUE(r.run(light, 400, [&] { return r.ctl.ups > ups; }));
    r.run(light, 61);
    EXPECT_EQ(r.ctl.level, 2);
    const uint64_t downs = r.ctl.downs;
    ASSERT_TRUE(r.run(heavy, 5, [&] { return r.ctl.downs > downs; }));
    EXPECT_EQ(dynres_up_blocked_s(&r.ctl, 2, r.now), 0.0) << "a level held a minute is no relapse";
    EXPECT_NEAR(relapse(), 10.0, 1e-9);
}

TEST(DynresVblank, UpStepNeedsSixQualifyingWindowsThenAFrameWithSlack) {
    VblankRun r(1, 2, 1);
    for (int w = 0; w < 5; ++w)
        for (int i = 0; i < 30; ++i) r.frame(0.2);
    // A window with a late frame wipes the headroom gathered so far.
    for (int i = 0; i < 29; ++i) r.frame(0.2);
    r.frame(1.5);
    for (int w = 0; w < 5; ++w)
        for (int i = 0; i < 30; ++i) r.frame(0.2);
    EXPECT_FALSE(r.ctl.up_ready);
    for (int i = 0; i < 30; ++i) r.frame(0.2);
    EXPECT_TRUE(r.ctl.up_ready);
    EXPECT_EQ(r.ctl.level, 1);
    // 1 ms of slack cannot pay for a 4 ms scale change; 10 ms can.
    r.frame(0.0, 0.001);
    EXPECT_EQ(r.ctl.level, 1);
    EXPECT_EQ(r.frame(0.0, 0.010), 2);
    EXPECT_STREQ(r.ctl.last_reason, "headroom");
    EXPECT_EQ(r.ctl.ups, 1u);
}

TEST(DynresVblank, DiscardedFramesNeverCloseAWindow) {
    struct Case {
        const char* name;
        std::function<void(VblankRun&)> disturb;
        double quiet_s;  // how long the controller then stays deaf
        const char* reason;
    };
    const Case cases[] = {
        {"gap",
         [](VblankRun& r) {
             DynresSample s{kPeriod, 5 * kPeriod, kPeriod, 0};
             r.now += s.interval_s;
             dynres_sample(&r.ctl, r.now, &s);
         },
         1.0, "gap"},
        {"unsteady",
         [](VblankRun& r) {
             DynresSample s{kPeriod, kPeriod, kPeriod, 1};
             r.now += s.interval_s;
             dynres_sample(&r.ctl, r.now, &s);
         },
         0.0, "start"},
        {"hold", [](VblankRun& r) { dynres_hold(&r.ctl, r.now, 2.0); }, 2.0, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VblankRun r(1, 4, 4);
        for (int i = 0; i < 20; ++i) r.frame(0.97);
        c.disturb(r);
        EXPECT_EQ(r.ctl.held_windows, 1u);
        EXPECT_STREQ(r.ctl.last_reason, c.reason);
        const double until = r.now + c.quiet_s;
        while (r.now < until - kPeriod) r.frame(0.97);
        EXPECT_EQ(r.ctl.windows, 0u);
        // From here two full windows of the same load are needed again.
        for (int i = 0; i < 30; ++i) r.frame(0.97);
        EXPECT_EQ(r.ctl.level, 4);
        for (int i = 0; i < 31; ++i) r.frame(0.97);
        EXPECT_EQ(r.ctl.level, 3);
    }
}

TEST(DynresVblank, ForceClampsHoldsAndReleases) {
    VblankRun r(2, 4, 4);
    EXPECT_EQ(dynres_force(&r.ctl, 9), 4);
    EXPECT_EQ(dynres_force(&r.ctl, 1), 2);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(r.frame(1.5), 2);
    EXPECT_EQ(r.ctl.windows, 0u);
    EXPECT_EQ(dynres_force(&r.ctl, 0), 2);
    EXPECT_STREQ(r.ctl.last_reason, "force released");
    EXPECT_EQ(r.ctl.forced, 0);
}

TEST(DynresModel, PredictsByAreaShareAndLearnsTheShareFromSteps) {
    DynresController c{};
    dynres_init(&c, nullptr, 1, 8, 8);
    EXPECT_DOUBLE_EQ(dynres_predict(&c, 1.0, 4, 2), 0.25 * 0.6 + 0.4);
    EXPECT_DOUBLE_EQ(dynres_predict(&c, 0.7, 0, 2), 0.7);
    // A step 4 -> 2 that took the load from 0.8 to 0.2 says the cost is all area (clamped to 0.95).
    DynresPendingStep step{1, 1, 4, 2, 2, 0.8, 0.0, 0.0};
    double share = 0.6;
    dynres_learn_share(&share, 0.3, &step, 0.2);
    EXPECT_NEAR(share, 0.6 + (0.95 - 0.6) * 0.3, 1e-12);
    dynres_note_step_cost(&c, 0.014);
    EXPECT_NEAR(c.step_cost_s, 0.004 + 0.010 * 0.3, 1e-12);
    // Clamping at init: a floor below 2 is 1, the ceiling at most 32.
    dynres_init(&c, nullptr, 0, 40, 50);
    EXPECT_EQ(c.floor, 1);
    EXPECT_EQ(c.ceiling, 32);
    EXPECT_EQ(c.level, 32);
    EXPECT_EQ(dynres_up_blocked_s(&c, 33, 0.0), 0.0);
}

// ---- render-thread controller ----

constexpr int kRtWindowFrames = 15;  // 0.25 s at 60 Hz

struct RtRun {
    DynrtController ctl{};
    double now = 0.0;
    RtRun(int floor, int ceiling, int level, bool descent = true) {
        DynrtParams p;
        dynrt_default_params(&p);
        if (!descent) p.descent_s = 0.0;
        dynrt_init(&ctl, &p, floor, ceiling, level);
    }
    // One window of frames: render cost per frame and back-pressure as shares of the period, the interval
    // as a multiple of it, and how many of the guest frames the render thread finished.
    int window(double load, double bp = 0.0, double interval = 1.0, int rendered = kRtWindowFrames) {
        int level = ctl.level;
        for (int i = 0; i < kRtWindowFrames; ++i) {
            DynrtSample s{kPeriod,
                          interval * kPeriod,
                          i < rendered ? 1 : 0,
                          i < rendered ? load * kPeriod : 0.0,
                          bp * interval * kPeriod,
                          0,
                          0.0};
            now += s.interval_s;
            level = dynrt_sample(&ctl, now, &s);
        }
        return level;
    }
};

TEST(DynresRenderThread, ThinAndGuestBoundWindowsDoNotStep) {
    RtRun thin(1, 6, 6, false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(thin.window(2.0, 0.0, 1.0, 7), 6);
    EXPECT_EQ(thin.ctl.thin_windows, 4u);

    // Guest frames 20 % slow, nobody waiting, the render thread needs 0.95 of a period per frame: that is
    // under 90 % of the real interval, so the guest is the bottleneck.
    RtRun bound(1, 6, 6, false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bound.window(0.95, 0.0, 1.2), 6);
    EXPECT_EQ(bound.ctl.guest_bound, 1);
    EXPECT_EQ(bound.ctl.guest_bound_windows, 4u);
    EXPECT_STREQ(bound.ctl.last_reason, "guest-bound (no step)");
    // The same cost with the guest on time is over budget and steps.
    RtRun busy(1, 6, 6, false);
    busy.window(0.95);
    EXPECT_EQ(busy.window(0.95), 5);
}

TEST(DynresRenderThread, OverBudgetStepsAfterTheWindowsItsCauseNeeds) {
    struct Case {
        double load, bp;
        int first_step_window;  // 1-based window that steps
        const char* reason;
    };
    const Case cases[] = {
        {0.60, 0.05, 1, "queue full (render thread behind)"},
        {1.10, 0.00, 1, "render cost over the interval"},
        {0.90, 0.00, 2, "render cost over budget"},
        {0.99, 0.00, 2, "render cost over budget"},
        {0.80, 0.00, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "load " << c.load << " bp " << c.bp);
        RtRun r(1, 6, 6, false);
        int stepped_at = 0;
        for (int w = 1; w <= 3 && !stepped_at; ++w)
            if (r.window(c.load, c.bp) != 6) stepped_at = w;
        EXPECT_EQ(stepped_at, c.first_step_window);
        if (c.reason) {
            EXPECT_EQ(r.ctl.level, 5);
            EXPECT_STREQ(r.ctl.last_reason, c.reason);
        }
    }
}

TEST(DynresRenderThread, FastDescentJumpsByAreaWhileArmed) {
    RtRun r(1, 6, 6);
    EXPECT_EQ(r.window(1.2), 4);  // 16·1.2/36 = 0.53 <= 0.78 < 25·1.2/36
    EXPECT_EQ(r.ctl.fast_downs, 1u);
    EXPECT_STREQ(r.ctl.last_reason, "fast descent (predicted from area)");
    EXPECT_EQ(dynrt_descent_target(&r.ctl, 1.2, 6), 4);
    EXPECT_EQ(dynrt_descent_target(&r.ctl, 50.0, 6), 1);
    // The load went with the area: the step is verified, the first calm window disarms the used descent.
    r.window(1.2 * 16 / 36);
    r.window(1.2 * 16 / 36);
    EXPECT_FALSE(r.ctl.descent_armed);
    EXPECT_EQ(r.ctl.strike, 0);
    // Re-armed from outside (a savestate load), a heavy window jumps again.
    dynrt_arm_descent(&r.ctl);
    EXPECT_EQ(r.window(2.0), 2);
    EXPECT_EQ(r.ctl.fast_downs, 2u);
}

TEST(DynresRenderThread, AStepThatClearedAFullQueueIsNotFutile) {
    RtRun r(1, 6, 6, false);
    EXPECT_EQ(r.window(0.95, 0.08), 5);
    r.window(0.95, 0.0);
    r.window(0.95, 0.0);  // verifying: the cost did not move, but the queue is empty now
    EXPECT_EQ(r.ctl.strike, 0);
    EXPECT_STRNE(r.ctl.last_reason, "down step removed less than predicted (one strike)");

    // The same step with the queue still full afterwards is a strike.
    RtRun s(1, 6, 6, false);
    EXPECT_EQ(s.window(0.95, 0.08), 5);
    s.window(0.95, 0.08);
    s.window(0.95, 0.08);
    EXPECT_EQ(s.ctl.strike, 1);
}

TEST(DynresRenderThread, TwoStrikesUndoBothStepsAndBlockDownSteps) {
    RtRun r(1, 6, 6, false);
    const double flat = 1.1;  // not resolution-bound
    EXPECT_EQ(r.window(flat), 5);
    r.window(flat);
    EXPECT_EQ(r.window(flat), 4);  // verified futile: one strike, then over the interval again
    EXPECT_STREQ(r.ctl.last_reason, "render cost over the interval");
    EXPECT_EQ(r.ctl.strike, 1);
    r.window(flat);
    EXPECT_EQ(r.window(flat), 6);
    EXPECT_STREQ(r.ctl.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_EQ(r.ctl.undos, 1u);
    const double blocked_at = r.now;
    EXPECT_NEAR(r.ctl.hist.down_blocked_until - blocked_at, 20.0, 1e-9);
    while (r.now < blocked_at + 19.5) EXPECT_EQ(r.window(flat), 6);

    // A strike is forgotten after two seconds: the next futile step is a first strike again, nothing undone.
    RtRun e(1, 6, 6, false);
    e.window(flat);
    e.window(flat);
    e.window(flat);
    ASSERT_EQ(e.ctl.strike, 1);
    ASSERT_EQ(e.ctl.level, 4);
    dynrt_hold(&e.ctl, e.now, 0.0);  // drops the pending verification of 5 -> 4
    for (int i = 0; i < 10; ++i) e.window(0.6);
    EXPECT_EQ(e.ctl.strike, 0);
    EXPECT_EQ(e.window(flat), 3);
    e.window(flat);
    e.window(flat);
    EXPECT_EQ(e.ctl.strike, 1);
    EXPECT_EQ(e.ctl.undos, 0u);
}

TEST(DynresRenderThread, GapsHoldsAndForceDiscardTheWindow) {
    RtRun r(1, 6, 6, false);
    DynrtSample gap{kPeriod, 6 * kPeriod, 1, kPeriod, 0.0, 0, 0.0};
    // A long wait on a full queue is not a gap.
    DynrtSample waited{kPeriod, 6 * kPeriod, 1, kPeriod, 5.5 * kPeriod, 0, 0.0};
    r.now += waited.interval_s;
    dynrt_sample(&r.ctl, r.now, &waited);
    EXPECT_STREQ(r.ctl.last_reason, "start");
    r.now += gap.interval_s;
    dynrt_sample(&r.ctl, r.now, &gap);
    EXPECT_STREQ(r.ctl.last_reason, "gap");
    EXPECT_EQ(r.ctl.held_windows, 1u);
    for (int i = 0; i < 3; ++i) r.window(1.5);
    EXPECT_EQ(r.ctl.level, 6) << "held for a second";
    EXPECT_EQ(dynrt_force(&r.ctl, 3), 3);
    EXPECT_EQ(r.window(3.0), 3);
    EXPECT_EQ(dynrt_force(&r.ctl, -1), 3);
    EXPECT_EQ(r.ctl.forced, 0);
}

}  // namespace
