// The render-pass layer's arithmetic without a GL context: phase planning, the pass budget and cost tracker, the
// present-cost average, generation slots and image selection, the VRAM write policy and the CPU journal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <limits>
#include <vector>

#include "gl/gl_pass.h"
#include "gl/gl_pass_internal.h"

namespace {

constexpr double kMs = 1000.0;  // ticks per millisecond on a microsecond clock

// Cost 0 and budget -1 leave the count uncapped by cost, so a test starts from a plan that takes
// all its presents and then tightens one field. The limit of 16 equals the size of the phase
// arrays the tests pass in.
PassPhasePlan window_plan(double start, double length, double first_present, double interval) {
    PassPhasePlan p{};
    p.window_start = start;
    p.window_length = length;
    p.next_present = first_present;
    p.present_interval = interval;
    p.pass_cost = 0;
    p.budget = -1;
    p.max_phases = 16;
    return p;
}

// Presents fall at 100.1, 108.1, 116.1, 124.1 and 132.1 ms in a window from 100 to 133 ms. The one
// at 100.1 is just 0.1 / 33 = 0.003 into the window and is dropped, which leaves four.
TEST(PassPlan, PresentsInsideTheWindowBecomePhasesSkippingOneTooCloseToTheFrame) {
    // A 33 ms window with presents every 8 ms from 0.1 ms after its start.
    PassPhasePlan p = window_plan(100 * kMs, 33 * kMs, 100.1 * kMs, 8 * kMs);
    uint32_t phases[16] = {}, wanted = 0;
    ASSERT_EQ(render_pass_plan_phases(&p, phases, &wanted), 4);
    EXPECT_EQ(wanted, 4u);
    const double expected[4] = {8.1 / 33, 16.1 / 33, 24.1 / 33, 32.1 / 33};
    // Phases are fractions of the window in 65536ths, so a tolerance of one unit accepts rounding
    // either way.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(phases[i] / 65536.0, expected[i], 1.0 / 65536) << i;
    // A present due before the window is carried forward to the first one after its start.
    p.next_present = 100.1 * kMs - 5 * 8 * kMs;
    uint32_t again[16] = {};
    // Starting at 60.1 ms, five steps of 8 ms reach 100.1 ms again, so the phases must be equal to
    // the unit, not merely near.
    ASSERT_EQ(render_pass_plan_phases(&p, again, &wanted), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(again[i], phases[i]);
}

TEST(PassPlan, LimitsSpreadTheirPicksAndABudgetCapsTheCount) {
    // Seven presents in the window: at 1/8, 2/8, ... 7/8.
    struct Case {
        const char* label;
        uint32_t max_phases;
        // A budget of -1 sets no cap. With a known cost the count is the whole passes that fit,
        // 2.5 / 1 giving 2. Cost 0 means not yet measured: any credit then buys a single pass, and
        // a budget of 0 buys none.
        double budget, cost;
        // The picks sit in the middle of equal shares of the seven presents: index (2i + 1) * 7 /
        // (2n), rounded down, gives 1, 3, 5 for n = 3, then 1, 5 for n = 2 and 3 for n = 1.
        // Eighths are the index plus one.
        std::vector<int> picks;  // eighths
    } const cases[] = {
        {"every phase", 16, -1, 0, {1, 2, 3, 4, 5, 6, 7}},
        {"three of seven", 3, -1, 0, {2, 4, 6}},  // indices 1, 3, 5
        {"budget for two", 16, 2.5 * kMs, 1 * kMs, {2, 6}},
        {"unmeasured cost with credit", 16, 1, 0, {4}},
        {"no credit", 16, 0, 1 * kMs, {}},
    };
    for (const Case& c : cases) {
        PassPhasePlan p = window_plan(0, 8 * kMs, 1 * kMs, 1 * kMs);
        p.max_phases = c.max_phases;
        p.budget = c.budget;
        p.pass_cost = c.cost;
        uint32_t phases[16] = {}, wanted = 0;
        const int n = render_pass_plan_phases(&p, phases, &wanted);
        // The wanted count is taken before the limits, so it stays 7 even where no pass is
        // granted. The present at 8 ms falls on the window's end and is not counted.
        EXPECT_EQ(wanted, 7u) << c.label;
        ASSERT_EQ(n, int(c.picks.size())) << c.label;
        // One eighth of the window is 65536 / 8 = 8192 phase units.
        for (int i = 0; i < n; ++i) EXPECT_EQ(phases[i], uint32_t(c.picks[size_t(i)]) * 8192u) << c.label << i;
    }
}

TEST(PassPlan, BadPlansPlanNothing) {
    // Starting at 99 shows that a rejected plan writes 0 to the wanted count and does not leave it
    // alone.
    uint32_t phases[16] = {}, wanted = 99;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // In turn: no length, no interval, an endless window, a start that is not a number, and a
    // sound plan whose first present at 12 comes after the window's end at 10.
    PassPhasePlan bad[] = {window_plan(0, 0, 1, 1), window_plan(0, 10, 1, 0), window_plan(0, inf, 1, 1),
                           window_plan(nan, 10, 1, 1), window_plan(0, 10, 12, 1)};
    for (const PassPhasePlan& p : bad) {
        EXPECT_EQ(render_pass_plan_phases(&p, phases, &wanted), 0);
        EXPECT_EQ(wanted, 0u);
    }
    PassPhasePlan none = window_plan(0, 10, 1, 1);
    none.max_phases = 0;
    EXPECT_EQ(render_pass_plan_phases(&none, phases, &wanted), 0);
    EXPECT_EQ(render_pass_plan_phases(nullptr, phases, &wanted), 0);
}

// The rows fit (spare + prior) * fraction, with negative times taken as 0, the fraction held to at
// most 1 and the result to at most the frame. (10 + 5) * 0.8 = 12; a spare of -10 leaves 5 * 0.8 =
// 4; a fraction of 1.5 counts as 1 and gives 10; 200 is cut to 100.
TEST(PassPlan, BudgetTakesSpareAndPriorPassTimeUpToTheFrame) {
    struct Case {
        double spare, prior, frame, fraction, budget;
    } const cases[] = {
        {10, 5, 100, 0.8, 12}, {-10, 5, 100, 0.8, 4}, {10, -5, 100, 1.5, 10},
        {200, 0, 100, 1, 100}, {10, 5, 0, 0.8, 0},    {10, 5, 100, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(render_pass_budget(c.spare, c.prior, c.frame, c.fraction), c.budget)
            << c.spare << "," << c.prior;
}

TEST(PassCost, ThreeSamplesGiveTheMedianThenAnAverage) {
    PassCostTracker t{};
    for (double s : {5.0, 9.0}) render_pass_cost_add(&t, s, 0);
    // An estimate of 0 stands for no estimate yet, the same value the planner takes as an
    // unmeasured cost.
    EXPECT_EQ(render_pass_cost_estimate(&t), 0.0);  // still warming
    render_pass_cost_add(&t, 7.0, 0);
    EXPECT_EQ(render_pass_cost_estimate(&t), 7.0);
    // After the warm-up a sample moves the estimate a quarter of the way: 7 + (11 - 7) / 4 = 8.
    render_pass_cost_add(&t, 11.0, 0);
    EXPECT_EQ(render_pass_cost_estimate(&t), 8.0);
    // Bad samples are ignored.
    render_pass_cost_add(&t, -1.0, 0);
    render_pass_cost_add(&t, std::nan(""), 0);
    render_pass_cost_add(&t, std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ(render_pass_cost_estimate(&t), 8.0);
}

// Making textures inflates a pass's time, so such samples are set aside. The cap lets a run in
// which every pass makes textures still get measured, and the counted sample clears the skip
// count.
TEST(PassCost, PassesThatMadeTexturesAreSkippedEightTimesAtMost) {
    PassCostTracker t{};
    for (int i = 0; i < 8; ++i) render_pass_cost_add(&t, 100.0, 1);
    EXPECT_EQ(t.sample_count, 0u);
    EXPECT_EQ(t.skipped, 8u);
    render_pass_cost_add(&t, 100.0, 1);  // the ninth counts
    EXPECT_EQ(t.sample_count, 1u);
    EXPECT_EQ(t.skipped, 0u);
}

TEST(PassCost, RewarmsEveryThirtyPlansAndBacksOffWhileTheCostStays) {
    PassCostTracker t{};
    // Three equal samples complete a warm-up, so the estimate becomes v itself.
    auto warm = [&](double v) {
        for (int i = 0; i < 3; ++i) render_pass_cost_add(&t, v, 0);
    };
    // The count includes the plan that reports the re-measure. The loop ends when the tracker
    // reports one, so it must be warm before this is called.
    auto plans_until_rewarm = [&]() {
        int n = 1;
        while (!render_pass_cost_note_plan(&t)) ++n;
        return n;
    };
    EXPECT_EQ(render_pass_cost_note_plan(&t), 0);  // cold: nothing to re-measure
    warm(10);
    EXPECT_EQ(plans_until_rewarm(), 30);
    EXPECT_EQ(render_pass_cost_estimate(&t), 0.0);  // cold again
    warm(10);                                       // unchanged: the interval doubles from 30 to 60
    EXPECT_EQ(plans_until_rewarm(), 60);
    // 9 is above 0.75 * 10 = 7.5, so it still counts as unchanged and 60 doubles to 120. The 6
    // that follows is below 0.75 * 9 = 6.75 and resets the interval.
    warm(9);
    EXPECT_EQ(plans_until_rewarm(), 120);
    warm(6);  // at most 0.75 x the estimate before: back to 30
    EXPECT_EQ(plans_until_rewarm(), 30);
    // The interval stops growing at 960.
    t = PassCostTracker{};
    // Setting the fields by hand stands in for the 30 + 60 + 120 + 240 + 480 plans it would take
    // to get here.
    t.rewarm_interval = 480;
    t.previous_estimate = 10;
    warm(10);
    EXPECT_EQ(t.rewarm_interval, 960u);
    t.previous_estimate = 10;
    // Clearing the sample count makes the tracker cold again, so the next three samples finish
    // another warm-up, where a doubling would give 1920.
    t.sample_count = 0;
    warm(10);
    EXPECT_EQ(t.rewarm_interval, 960u);
}

// An old value of 0 or less means no average yet, and the sample is taken whole. Otherwise it
// counts for a quarter, 8 + (4 - 8) / 4 = 7, and a negative, infinite or NaN sample leaves the
// average as it was.
TEST(PassCost, PresentCostAverage) {
    struct Case {
        double old_value, sample, result;
    } const cases[] = {
        {0, 8, 8}, {-1, 8, 8}, {8, 4, 7}, {8, -1, 8}, {8, std::numeric_limits<double>::infinity(), 8},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(render_pass_ema(c.old_value, c.sample), c.result) << c.sample;
    EXPECT_DOUBLE_EQ(render_pass_ema(8, std::nan("")), 8);
}

// The limit goes by area: 2560 x 1920 has four times the pixels of 1280 x 960 and gets 4 images
// instead of 17. A zero width also gives 17. The last two checks pin the step from two images to
// one to a single pixel.
TEST(PassGenerations, ImageLimitFollowsTheCaptureSize) {
    EXPECT_EQ(glr::pass_image_limit(1280, 960), 17u);
    EXPECT_EQ(glr::pass_image_limit(2560, 1920), 4u);
    EXPECT_EQ(glr::pass_image_limit(0, 960), 17u);
    EXPECT_EQ(glr::pass_image_limit(11184810, 1), 2u);
    EXPECT_EQ(glr::pass_image_limit(11184811, 1), 1u);  // too large for a generation of two
}

TEST(PassGenerations, OldestAndWriteSlots) {
    const uint64_t stamps[3] = {7, 3, 5};
    struct Oldest {
        // Bit i of the mask marks slot i as valid, and the count bounds the slots looked at: 0b101
        // compares stamps 7 and 5 and picks slot 2, while 0b111 with a count of 1 sees slot 0
        // alone. Nothing to pick gives -1.
        uint32_t mask, count;
        int slot;
    } const oldest[] = {{0b111, 3, 1}, {0b101, 3, 2}, {0b001, 3, 0}, {0, 3, -1}, {0b111, 0, -1}, {0b111, 1, 0}};
    for (const Oldest& c : oldest)
        EXPECT_EQ(render_pass_generation_oldest(c.mask, stamps, c.count), c.slot) << c.mask << "/" << c.count;
    const uint64_t tied[3] = {4, 4, 4};
    // Equal stamps go to the lowest valid slot.
    EXPECT_EQ(render_pass_generation_oldest(0b110, tied, 3), 1);
    struct Write {
        // The current slot is not handed out for writing even when it is the oldest: with slot 1
        // current, its stamp of 3 is passed over for slot 2 with 5.
        uint32_t current, mask, count;
        int slot;
    } const writes[] = {
        {0, 0b001, 3, 1},                      // the first free slot but the current one
        {1, 0b011, 3, 2},  {0, 0b111, 3, 1},   // every other slot valid: the oldest of them
        {1, 0b111, 3, 2},  {0, 0b000, 1, -1},  // only the current slot exists
        {0, 0b000, 0, -1},
    };
    for (const Write& c : writes)
        EXPECT_EQ(render_pass_generation_write(c.current, c.mask, stamps, c.count), c.slot)
            << c.current << "/" << c.mask;
}

TEST(PassGenerations, FlipMatch) {
    struct Case {
        int inverted;
        // Each set holds the origin x and y, the present path, then width and height. Uninverted,
        // all five must agree; inverted, an equal origin is refused and a different one accepted.
        int32_t a[5], b[5];
        int match;
    } const cases[] = {
        {0, {0, 0, 0, 640, 480}, {0, 0, 0, 640, 480}, 1},
        {1, {0, 0, 0, 640, 480}, {0, 0, 0, 640, 480}, 0},
        {1, {0, 0, 0, 640, 480}, {0, 256, 0, 640, 480}, 1},  // a double buffer: the other origin is shown
        {0, {0, 0, 0, 640, 480}, {0, 256, 0, 640, 480}, 0},
        {0, {0, 0, 1, 640, 480}, {0, 0, 0, 640, 480}, 0},  // another present path
        {0, {0, 0, 0, 640, 480}, {0, 0, 0, 640, 448}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_pass_gen_flip_matches(c.inverted, c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.b[0], c.b[1],
                                               c.b[2], c.b[3], c.b[4]),
                  c.match)
            << c.inverted << " " << c.b[1];
}

TEST(PassGenerations, SelectionBracketsThePhase) {
    // Image phases in 65536ths, ascending. For phase 0.6 the position is 39321.6, so the weight of
    // the upper image is 6553.6 / 32767, about 0.2.
    const uint32_t alphas[3] = {0, 32768, 65535};
    struct Case {
        double phase;
        // Holding shows the lower image unblended: phase 0.25 gives image 0 with weight 0 instead
        // of an even mix of 0 and 1.
        int hold;
        uint32_t lower, upper;
        float weight;
    } const cases[] = {
        {0.0, 0, 0, 0, 0.0f},   {0.5, 0, 1, 1, 0.0f},  {0.6, 0, 1, 2, float((0.6 * 65536 - 32768) / 32767)},
        {0.25, 0, 0, 1, 0.5f},  {0.25, 1, 0, 0, 0.0f}, {1.5, 0, 2, 2, 0.0f},
        {0.499, 0, 1, 1, 0.0f},  // within 1/256 of an image: that image alone
    };
    for (const Case& c : cases) {
        // Values no case expects, so an output left unwritten shows up.
        uint32_t lo = 9, hi = 9;
        float w = -1;
        ASSERT_EQ(render_pass_gen_select_mode(alphas, 3, c.phase, c.hold, &lo, &hi, &w), 1) << c.phase;
        EXPECT_EQ(lo, c.lower) << c.phase;
        EXPECT_EQ(hi, c.upper) << c.phase;
        EXPECT_NEAR(w, c.weight, 1e-5) << c.phase;
    }
    uint32_t lo = 0, hi = 0;
    float w = 0;
    EXPECT_EQ(render_pass_gen_select(alphas, 3, 4.5, &lo, &hi, &w), 0);
    EXPECT_EQ(render_pass_gen_select(alphas, 3, std::nan(""), &lo, &hi, &w), 0);
    EXPECT_EQ(render_pass_gen_select(alphas, 0, 0.5, &lo, &hi, &w), 0);
    EXPECT_EQ(render_pass_select(alphas, 3, 4.5, &lo, &hi, &w), 1);  // without the age test
    EXPECT_EQ(lo, 2u);
}

// The policy takes the rectangle by address and may hand it back clipped or enlarged, so callers
// must go on with the returned values.
struct Write {
    int x, y, w, h;
};

// Result 0 lets the write go ahead, 1 asks for a backup of the returned rectangle first, and 2
// refuses. The pass covers 320 x 240 at the origin, so a write from x 300 to 340 sticks out and
// needs a backup. Clipping comes first: (-4, 500, 10, 20) in a 1024 x 512 VRAM becomes (0, 500, 6,
// 12).
TEST(PassVramPolicy, WritesAgainstThePassRectangleAndTheJournal) {
    PassVramJournal j{};
    j.count = 1;
    j.entries[0] = {600, 0, 100, 100, nullptr, 0};
    struct Case {
        const char* label;
        Write in;
        int allow_journal, policy;
        Write out;
    } const cases[] = {
        {"inside", {10, 10, 20, 20}, 1, 0, {10, 10, 20, 20}},
        {"empty", {900, 400, 0, 5}, 1, 0, {900, 400, 0, 5}},
        {"outside VRAM", {1030, 10, 5, 5}, 1, 0, {1030, 10, 5, 5}},
        {"partly outside", {300, 10, 40, 10}, 1, 1, {300, 10, 40, 10}},
        {"outside, no journal", {400, 10, 4, 4}, 0, 2, {400, 10, 4, 4}},
        {"in a journalled area", {610, 10, 50, 50}, 1, 0, {610, 10, 50, 50}},
        {"clipped to VRAM", {-4, 500, 10, 20}, 1, 1, {0, 500, 6, 12}},
        {"clipped into the pass", {-4, -4, 10, 10}, 1, 0, {0, 0, 6, 6}},
    };
    for (const Case& c : cases) {
        Write w = c.in;
        EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, c.allow_journal, &w.x, &w.y, &w.w, &w.h),
                  c.policy)
            << c.label;
        EXPECT_EQ(w.x, c.out.x) << c.label;
        EXPECT_EQ(w.y, c.out.y) << c.label;
        EXPECT_EQ(w.w, c.out.w) << c.label;
        EXPECT_EQ(w.h, c.out.h) << c.label;
    }
    // The 64th entry backs up the whole VRAM; with 64 entries nothing more can be journalled.
    j.count = 63;
    Write w{400, 10, 4, 4};
    // Growing the last entry from 4 x 4 to the whole VRAM means later writes fall in a journalled
    // area and need no further entry.
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &w.x, &w.y, &w.w, &w.h), 1);
    EXPECT_EQ(w.x, 0);
    EXPECT_EQ(w.y, 0);
    EXPECT_EQ(w.w, 1024);
    EXPECT_EQ(w.h, 512);
    j.count = 64;
    w = {400, 10, 4, 4};
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &w.x, &w.y, &w.w, &w.h), 2);
}

// The second backup saves the 2s just written over the first area, so the rollback has to go from
// newest to oldest. In the other order row 2 would end with 2s at x 2 to 5 instead of the original
// 1s.
TEST(PassJournal, RollbackPutsBackTheOldestPixelsOfOverlappingAreas) {
    std::vector<uint16_t> vram(size_t(16) * 8, 1);
    PassVramJournal j{};
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 16, 2, 2, 4, 2), 0);
    for (int x = 2; x < 6; ++x) vram[2 * 16 + size_t(x)] = 2;  // the write after the first backup
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 16, 0, 2, 16, 4), 1);
    for (uint16_t& p : vram) p = 3;
    render_pass_journal_rollback(&j, vram.data(), 16);
    EXPECT_EQ(j.count, 0u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // Rows 2 to 5 were backed up across the full width and return to 1; the other rows
            // were in no backup and keep the 3.
            const uint16_t want = (y < 2 || y >= 6) ? 3 : 1;
            EXPECT_EQ(vram[size_t(y) * 16 + x], want) << x << "," << y;
        }
    // An empty area and a full journal both give -1, where success gives the index of the new
    // entry.
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 16, 0, 0, 0, 4), -1);
    j.count = 64;
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 16, 0, 0, 1, 1), -1);
    j.count = 0;
    render_pass_journal_free(&j);
    // The count is already 0 here, so it no longer tells which entries had buffers; freeing has to
    // clear the whole array.
    for (const auto& e : j.entries) {
        EXPECT_EQ(e.pixels, nullptr);
        EXPECT_EQ(e.capacity, 0u);
    }
}

// The debug switch is read by the first availability check, context or not, and told once.
TEST(PassAvailability, TheRefusalSwitchIsReadOnceAndToldOnce) {
    // The variable must be set before the first availability check in the process, since later
    // checks do not read it again.
    setenv("PSX_RENDER_PASS_REFUSE", "yes", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 1);  // no context
    EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    // Two refused checks, one line of output: the exact comparison would fail on a repeat.
    EXPECT_EQ(said, "kelvardin: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    unsetenv("PSX_RENDER_PASS_REFUSE");
    // Any nonzero request comes back as 1. The closing call with 0 turns the refusal off again, so
    // it does not carry over to tests run later in the same process.
    EXPECT_EQ(gl_renderer_pass_force_refuse(5), 1);
    EXPECT_EQ(gl_renderer_pass_force_refuse(0), 0);
}

}  // namespace
