// Projection capture on a guest program (tests/guest/proj_capture.c) run by the interpreter: two real frames of
// RTPT and RTPS from two call sites with matrices that move, paired at the frame's end, then re-run inside a
// cycle freeze (the flag a render pass raises) with matrices blended between the frames. The screen positions
// expected are projected on a host context from the blended matrix.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "cpu/dispatch.h"
#include "diag/mod_hooks.h"
#include "gte/gte.h"
#include "mods/mod_runtime_state.h"
#include "psx_mod_plugin.h"
#include "tests/mods/motion_test_alloc.h"
#include "tests/support/exec_fixture.h"
#include "tests/support/guest_program.h"
#include "timing/timing.h"

namespace {

constexpr uint32_t kStop = 0x80001F00u;
constexpr uint32_t kRtpt = 0x4A080030u, kRtps = 0x4A180001u;  // as the guest issues them

// A rotation about y by the angle, in 4.12, with its translation.
PSXMotionMatrix turned(double angle, int32_t tx, int32_t ty, int32_t tz) {
    const int16_t c = int16_t(std::lround(4096 * std::cos(angle))), s = int16_t(std::lround(4096 * std::sin(angle)));
    PSXMotionMatrix m{};
    const int16_t r[9] = {c, 0, s, 0, 4096, 0, int16_t(-s), 0, c};
    std::memcpy(m.m, r, sizeof r);
    m.t[0] = tx;
    m.t[1] = ty;
    m.t[2] = tz;
    return m;
}

using Objects = std::array<PSXMotionMatrix, 3>;
using Screen = std::array<uint32_t, 4>;  // SXY0-2 after RTPT, SXY2 after RTPS

// The guest's projections of one object done on a host context: the triangle, then the fourth corner.
Screen project_on_host(const PSXMotionMatrix& m) {
    const GteCommandHook saved = g_psx_projection_command;
    g_psx_projection_command = nullptr;
    CPUState c{};
    const uint16_t* e = reinterpret_cast<const uint16_t*>(m.m);
    for (uint32_t i = 0; i < 4; ++i) gte_write_ctrl(&c, i, e[2 * i] | uint32_t(e[2 * i + 1]) << 16);
    gte_write_ctrl(&c, 4, e[8]);
    for (uint32_t i = 0; i < 3; ++i) gte_write_ctrl(&c, 5 + i, uint32_t(m.t[i]));
    gte_write_ctrl(&c, 24, 160u << 16);
    gte_write_ctrl(&c, 25, 120u << 16);
    gte_write_ctrl(&c, 26, 300);
    const uint32_t vxy[3] = {0xFF9CFF9Cu, 0xFF9C0064u, 0x0064FF9Cu};
    for (uint32_t v = 0; v < 3; ++v) {
        gte_write_data(&c, 2 * v, vxy[v]);
        gte_write_data(&c, 2 * v + 1, 0);
    }
    gte_execute(&c, kRtpt);
    Screen s = {gte_read_data(&c, 12), gte_read_data(&c, 13), gte_read_data(&c, 14), 0};
    gte_write_data(&c, 0, 0x00640064u);
    gte_write_data(&c, 1, 0);
    gte_execute(&c, kRtps);
    s[3] = gte_read_data(&c, 14);
    g_psx_projection_command = saved;
    return s;
}

PSXMotionMatrix blend(const PSXMotionMatrix& from, const PSXMotionMatrix& to, double t) {
    PSXMotionMatrix out{};
    EXPECT_EQ(psx_motion_blend_matrix(&from, &to, t, 1.2, &out), 1);
    return out;
}

PSXProjectionStats stats_of(const PSXProjectionHistory* h) {
    PSXProjectionStats s;
    std::memset(&s, 0xEE, sizeof s);
    psx_projection_stats(h, &s);
    return s;
}

// The first frame: objects 0 and 1 drawn from the loop's call site, object 2 from the one after it.
const Objects kFrame1 = {turned(0.1, 0, 0, 1000), turned(0.5, 200, 0, 1200), turned(0.3, -50, 0, 900)};

class ProjectionCapture : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        program = load_guest_program("proj_capture", &ctx);
        history = psx_projection_create(64);
        ASSERT_NE(history, nullptr);
    }
    void TearDown() override {
        psx_projection_destroy(history);
        g_psx_projection_command = nullptr;
        ExecMachine::TearDown();
    }
    void set_objects(const Objects& objects) {
        std::memcpy(memory_get_ram_ptr() + (program.sym("guest_objects") & 0x1FFFFFFFu), objects.data(),
                    sizeof objects);
    }
    void set_loop_count(int32_t n) {
        std::memcpy(memory_get_ram_ptr() + (program.sym("guest_loop_count") & 0x1FFFFFFFu), &n, 4);
    }
    std::array<Screen, 3> screen() {
        std::array<Screen, 3> s;
        std::memcpy(s.data(), memory_get_ram_ptr() + (program.sym("guest_screen") & 0x1FFFFFFFu), sizeof s);
        return s;
    }
    void draw() {
        std::memset(memory_get_ram_ptr() + (program.sym("guest_screen") & 0x1FFFFFFFu), 0, sizeof(Screen) * 3);
        uint8_t* frames = memory_get_ram_ptr() + (program.sym("guest_frames") & 0x1FFFFFFFu);
        uint32_t before, after;
        std::memcpy(&before, frames, 4);
        ctx.gpr[31] = kStop;
        psx_dispatch_call(&ctx, program.sym("draw_frame"), kStop);
        std::memcpy(&after, frames, 4);
        ASSERT_EQ(after, before + 1) << "draw_frame ran to its end";
    }
    // A real frame: the objects placed, capture around the game's drawing.
    void real_frame(PSXProjectionHistory* h, const Objects& objects, uint32_t frames = 1, double step = 64) {
        set_objects(objects);
        psx_projection_capture_begin(h);
        draw();
        psx_projection_capture_end(h, frames, step);
    }
    // An in-between image: the same drawing re-run inside a render pass with a replay at alpha.
    std::array<Screen, 3> in_between(uint32_t alpha) {
        CycleClockSnapshot clock{};
        EXPECT_EQ(psx_cycle_freeze_begin(&clock, 0, nullptr), 1);
        psx_projection_replay_begin(history, alpha);
        draw();
        psx_projection_replay_end(history);
        psx_cycle_freeze_end(&clock);
        return screen();
    }

    GuestProgram program;
    PSXProjectionHistory* history = nullptr;
};

// Frame 2 swaps the loop's two objects (each moved a little): pairing by nearest matrix finds each its twin,
// where pairing in order would have met a step of 200.
TEST_F(ProjectionCapture, PairsEachSiteWithTheNearestMatrixAndReplaysTheBlend) {
    const Objects frame2 = {turned(0.6, 210, 0, 1200), turned(0.2, 10, -8, 1000), kFrame1[2]};
    real_frame(history, kFrame1);
    real_frame(history, frame2);
    const PSXProjectionStats s = stats_of(history);
    EXPECT_EQ(s.captured, 6u);
    EXPECT_EQ(s.blended, 6u);
    EXPECT_EQ(s.changed, 4u) << "object 2 kept its matrix";
    EXPECT_EQ(s.unmatched, 0u);
    EXPECT_EQ(s.rejected, 0u);
    EXPECT_EQ(s.overflow, 0u);
    const std::array<Screen, 3> real = screen();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(real[i], project_on_host(frame2[i])) << "the real frame, object " << i;
    EXPECT_EQ(g_psx_projection_command, nullptr) << "unhooked at the frame's end";

    const std::array<Screen, 3> mid = in_between(0x8000);
    EXPECT_EQ(mid[0], project_on_host(blend(kFrame1[1], frame2[0], 0.5)));
    EXPECT_EQ(mid[1], project_on_host(blend(kFrame1[0], frame2[1], 0.5)));
    EXPECT_EQ(mid[2], real[2]) << "an unchanged matrix is never substituted";
    EXPECT_NE(mid[0], real[0]);
    EXPECT_EQ(stats_of(history).replayed, 4u);
    EXPECT_EQ(g_psx_projection_command, nullptr);
}

// Object 0 of frame 2 lies as near to both of frame 1's objects at the loop's site: the earlier record is its twin,
// which leaves the later one to object 1.
TEST_F(ProjectionCapture, EqualDistancesGoToTheEarlierRecord) {
    const Objects frame1 = {turned(0.2, -10, 0, 1000), turned(0.2, 10, 0, 1000), kFrame1[2]};
    const Objects frame2 = {turned(0.2, 0, 0, 1000), turned(0.2, 30, 0, 1000), kFrame1[2]};
    real_frame(history, frame1);
    real_frame(history, frame2);
    EXPECT_EQ(stats_of(history).blended, 6u);
    const std::array<Screen, 3> mid = in_between(0x8000);
    EXPECT_EQ(mid[0], project_on_host(blend(frame1[0], frame2[0], 0.5)));
    EXPECT_EQ(mid[1], project_on_host(blend(frame1[1], frame2[1], 0.5)));
    EXPECT_NE(mid[0], project_on_host(blend(frame1[1], frame2[0], 0.5)));
}

TEST_F(ProjectionCapture, OutsideARenderPassAReplayChangesNothing) {
    const Objects frame2 = {turned(0.15, 5, 0, 1000), turned(0.55, 205, 0, 1200), turned(0.35, -45, 0, 900)};
    real_frame(history, kFrame1);
    real_frame(history, frame2);
    const std::array<Screen, 3> real = screen();

    psx_projection_replay_begin(history, 0x8000);
    EXPECT_EQ(g_psx_projection_command, nullptr) << "refused outside a pass";
    draw();
    EXPECT_EQ(screen(), real);

    // A pass that ends without its replay's end: the next projection outside it unhooks the replay.
    CycleClockSnapshot clock{};
    ASSERT_EQ(psx_cycle_freeze_begin(&clock, 0, nullptr), 1);
    psx_projection_replay_begin(history, 0x8000);
    EXPECT_EQ(g_psx_projection_command, psx_projection_command);
    psx_cycle_freeze_end(&clock);
    draw();
    EXPECT_EQ(screen(), real);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats_of(history).replayed, 0u);
}

// Within one replay each record is substituted once: drawn twice, the second drawing finds every twin used. A
// transform whose matrix is not the one recorded in the real frame is left alone.
TEST_F(ProjectionCapture, AReplaySubstitutesEachRecordOnceAndOnlyForTheRecordedMatrix) {
    const Objects frame2 = {turned(0.15, 5, 0, 1000), turned(0.55, 205, 0, 1200), turned(0.35, -45, 0, 900)};
    real_frame(history, kFrame1);
    real_frame(history, frame2);
    const std::array<Screen, 3> real = screen();

    CycleClockSnapshot clock{};
    ASSERT_EQ(psx_cycle_freeze_begin(&clock, 0, nullptr), 1);
    psx_projection_replay_begin(history, 0x8000);
    draw();
    EXPECT_EQ(screen()[2], project_on_host(blend(kFrame1[2], frame2[2], 0.5)));
    draw();
    EXPECT_EQ(screen(), real) << "every twin already used";
    psx_projection_replay_end(history);
    EXPECT_EQ(stats_of(history).replayed, 6u);

    Objects moved = frame2;
    moved[1].t[0] += 1;  // the game loads another matrix than in the real frame
    set_objects(moved);
    psx_projection_replay_begin(history, 0x8000);
    draw();
    psx_projection_replay_end(history);
    psx_cycle_freeze_end(&clock);
    EXPECT_EQ(screen()[1], project_on_host(moved[1]));
    EXPECT_EQ(screen()[0], project_on_host(blend(kFrame1[0], frame2[0], 0.5)));
    EXPECT_EQ(stats_of(history).replayed, 4u);
}

// Object 2 changes between the frames as each case says (the loop's objects keep their matrices).
TEST_F(ProjectionCapture, PairsThatMovedTooFarOrFramesOutOfRangeAreNotBlended) {
    struct Case {
        const char* what;
        PSXMotionMatrix object2;
        uint32_t frames;
        double step;
        uint32_t blended, changed, unmatched, rejected;
    };
    const PSXMotionMatrix& c1 = kFrame1[2];
    const Case cases[] = {
        {"frames 9", turned(0.35, -45, 0, 900), 9, 64, 0, 0, 6, 0},
        {"frames 0", turned(0.35, -45, 0, 900), 0, 64, 0, 0, 6, 0},
        {"frames 8", turned(0.35, -45, 0, 900), 8, 64, 6, 2, 0, 0},
        {"y steps 65 with step 64", turned(0.3, -50, 65, 900), 1, 64, 4, 0, 0, 2},
        {"z steps -65 with step 64", turned(0.3, -50, 0, 835), 1, 64, 4, 0, 0, 2},
        {"y steps 65 over two frames of 64", turned(0.3, -50, 65, 900), 2, 64, 6, 2, 0, 0},
        {"turned 1.25 rad further", turned(0.3 + 1.25, -50, 0, 900), 1, 64, 4, 0, 0, 2},
        {"turned 1.1 rad further", turned(0.3 + 1.1, -50, 0, 900), 1, 64, 6, 2, 0, 0},
    };
    for (const Case& c : cases) {
        psx_projection_invalidate(history);
        real_frame(history, kFrame1);
        real_frame(history, {kFrame1[0], kFrame1[1], c.object2}, c.frames, c.step);
        const std::array<Screen, 3> real = screen();
        const PSXProjectionStats s = stats_of(history);
        EXPECT_EQ(s.captured, 6u) << c.what;
        EXPECT_EQ(s.blended, c.blended) << c.what;
        EXPECT_EQ(s.changed, c.changed) << c.what;
        EXPECT_EQ(s.unmatched, c.unmatched) << c.what;
        EXPECT_EQ(s.rejected, c.rejected) << c.what;

        const std::array<Screen, 3> mid = in_between(0x8000);
        if (c.changed)
            EXPECT_EQ(mid[2], project_on_host(blend(c1, c.object2, 0.5))) << c.what;
        else
            EXPECT_EQ(mid[2], real[2]) << c.what << ": not blended";
        EXPECT_EQ(stats_of(history).replayed, c.changed) << c.what;
    }
}

TEST_F(ProjectionCapture, ReplayAlphaIsCappedAtOne) {
    const Objects frame2 = {kFrame1[0], kFrame1[1], turned(0.5, 10, 20, 950)};
    real_frame(history, kFrame1);
    real_frame(history, frame2);
    struct Case {
        uint32_t alpha;
        double t;
    };
    for (const Case& c : {Case{0x4000, 0.25}, {0xC000, 0.75}, {0x10000, 1.0}, {0x20000, 1.0}, {0xFFFFFFFFu, 1.0}}) {
        EXPECT_EQ(in_between(c.alpha)[2], project_on_host(blend(kFrame1[2], frame2[2], c.t))) << std::hex << c.alpha;
        EXPECT_EQ(stats_of(history).replayed, 2u);
    }
}

// A frame that recorded more than the capacity, or nothing, leaves no valid previous frame.
TEST_F(ProjectionCapture, OverflowAndEmptyFramesGiveTheNextFrameNoPairs) {
    PSXProjectionHistory* small = psx_projection_create(4);
    ASSERT_NE(small, nullptr);
    struct Step {
        const char* what;
        int32_t loop_count;  // objects drawn from the loop (each call records 2)
        uint32_t captured, overflow, unmatched, blended;
    };
    const Step steps[] = {
        {"first frame", 1, 4, 0, 4, 0},        {"six records in four", 2, 4, 2, 4, 0},
        {"after the overflow", 1, 4, 0, 4, 0}, {"paired again", 1, 4, 0, 0, 4},
        {"nothing drawn", -1, 0, 0, 0, 0},     {"after the empty frame", 1, 4, 0, 4, 0},
    };
    for (const Step& step : steps) {
        set_objects(kFrame1);
        psx_projection_capture_begin(small);
        if (step.loop_count >= 0) {
            set_loop_count(step.loop_count);
            draw();
        }
        psx_projection_capture_end(small, 1, 64);
        const PSXProjectionStats s = stats_of(small);
        EXPECT_EQ(s.captured, step.captured) << step.what;
        EXPECT_EQ(s.overflow, step.overflow) << step.what;
        EXPECT_EQ(s.unmatched, step.unmatched) << step.what;
        EXPECT_EQ(s.blended, step.blended) << step.what;
    }
    psx_projection_destroy(small);
}

TEST_F(ProjectionCapture, TheSessionResetAtActivationForgetsEveryHistoryAndRemovesTheHook) {
    PSXProjectionHistory* other = psx_projection_create(8);
    real_frame(history, kFrame1);
    real_frame(other, kFrame1);
    psx_projection_capture_begin(history);
    EXPECT_EQ(g_psx_projection_command, psx_projection_command);
    KelvardinV4::mod_runtime_activate_plugins();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    for (PSXProjectionHistory* h : {history, other}) {
        EXPECT_EQ(stats_of(h).captured, 0u);
        real_frame(h, kFrame1);
        EXPECT_EQ(stats_of(h).unmatched, 6u) << "the frame before the reset is forgotten";
    }
    psx_projection_destroy(other);
}

TEST_F(ProjectionCapture, HooksFollowTheHistoryThatOwnsThem) {
    // Capture does not start inside a render pass.
    CycleClockSnapshot clock{};
    ASSERT_EQ(psx_cycle_freeze_begin(&clock, 0, nullptr), 1);
    psx_projection_capture_begin(history);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    psx_cycle_freeze_end(&clock);

    PSXProjectionHistory* other = psx_projection_create(8);
    psx_projection_capture_begin(history);
    psx_projection_invalidate(other);
    psx_projection_capture_end(other, 1, 64);
    psx_projection_destroy(other);
    EXPECT_EQ(g_psx_projection_command, psx_projection_command) << "another history leaves the hook alone";
    psx_projection_invalidate(history);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    psx_projection_capture_begin(history);
    psx_projection_destroy(history);
    history = nullptr;
    EXPECT_EQ(g_psx_projection_command, nullptr);

    // The reset removes whatever hook is installed.
    g_psx_projection_command = [](CPUState*, uint32_t) { return 0; };
    psx_projection_reset_session();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats_of(nullptr).captured, 0u);
    psx_projection_stats(nullptr, nullptr);
    psx_projection_capture_begin(nullptr);
    psx_projection_capture_end(nullptr, 1, 1);
    psx_projection_replay_begin(nullptr, 1);
    psx_projection_replay_end(nullptr);
    EXPECT_EQ(psx_projection_command(&ctx, kRtps), 0) << "no history active";
}

TEST(ProjectionCreate, CapacityAndAllocationFailures) {
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(0x40001), nullptr);
    PSXProjectionHistory* largest = psx_projection_create(0x40000);
    EXPECT_NE(largest, nullptr);
    psx_projection_destroy(largest);
    for (int nth = 1;; ++nth) {
        PSXProjectionHistory* h = nullptr;
        motion_test_fail_allocation(nth);
        try {
            h = psx_projection_create(100);
        } catch (...) {
            motion_test_fail_allocation(0);
            FAIL() << "an exception left psx_projection_create at allocation " << nth;
        }
        const bool failed = motion_test_allocation_failed();
        motion_test_fail_allocation(0);
        if (!failed) {
            EXPECT_NE(h, nullptr);
            EXPECT_GT(nth, 1);
            psx_projection_destroy(h);
            break;
        }
        EXPECT_EQ(h, nullptr) << "allocation " << nth << " failed";
    }
}

}  // namespace
