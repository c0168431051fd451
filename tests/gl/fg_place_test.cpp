// Placement of a captured frame's vertices at a phase: the synthetic scene against poses the test
// interpolates itself, and small hand-made lists for depth limits, edge snapping, welding, frozen views and
// the strips a panning camera uncovers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gl/fg/fg_core.h"
#include "tests/gl/fg_scene.h"

using namespace fgtest;

namespace {

struct Placed {
    std::vector<float> x, y;
    float margins[16];
};

Placed place(const FgPrimList& list, FgCamFit& fit, const std::vector<FgVertMatch>& m, double phase) {
    Placed p;
    p.x.assign(3 * list.count, -1);
    p.y.assign(3 * list.count, -1);
    std::fill(std::begin(p.margins), std::end(p.margins), 99.0f);
    fg_cam_place(&list, &fit, m.data(), phase, p.x.data(), p.y.data(), p.margins);
    return p;
}

void expect_recorded(const FgPrimList& list, const Placed& p) {
    for (uint32_t i = 0; i < list.count; ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(p.x[3 * i + k], list.prims[i].sx[k]);
            EXPECT_EQ(p.y[3 * i + k], list.prims[i].sy[k]);
        }
    for (float f : p.margins) EXPECT_EQ(f, 0.0f);
}

TEST(FgPlace, SceneFollowsTheInterpolatedCamera) {
    std::mt19937 rng(3);
    std::normal_distribution<double> n(0, 1);
    for (int trial = 0; trial < 3; ++trial) {
        std::vector<View> views = split_views();
        const SceneOptions opts;
        Lists l;
        frame(&l.a, views, opts, false);
        std::vector<double> axes[2], angles(2);
        std::vector<View> newer = views;
        for (int v = 0; v < 2; ++v) {
            double axis[3] = {n(rng), n(rng), n(rng)};
            const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            for (double& a : axis) a /= len;
            axes[v].assign(axis, axis + 3);
            angles[v] = 0.01 + 0.015 * trial;
            const double shift[3] = {3.0 * trial - 2, 1, 2.0 + trial};
            double q[9];
            axis_angle(axis, angles[v], q);
            newer[v].pose = views[v].pose.then(q, shift);
            axes[v].insert(axes[v].end(), shift, shift + 3);
        }
        frame(&l.b, newer, opts, true);

        FitRun r = run_fit(l.a, l.b);
        ASSERT_EQ(r.result, 1);
        ASSERT_GT(r.fit.place_object, 0u);
        FgCamFit& fit = r.fit;
        const std::vector<FgVertMatch>& m = r.matches;

        const std::vector<WorldTri> older_world = world(opts, false), newer_world = world(opts, true);
        const size_t per_view = older_world.size() + 2;
        for (double phase : {0.0, 0.25, 0.5, 0.75}) {
            const Placed p = place(l.b, fit, m, phase);
            EXPECT_EQ(fit.clamped, 0u);
            for (uint32_t i = 0; i < l.b.count; ++i) {
                const int v = int(i / per_view);
                const size_t t = i % per_view;
                if (t >= older_world.size()) continue;  // HUD
                // The pose at this phase: the older pose followed by the phase's share of the motion.
                double q[9];
                axis_angle(axes[v].data(), angles[v] * phase, q);
                const double shift[3] = {axes[v][3] * phase, axes[v][4] * phase, axes[v][5] * phase};
                View at = views[v];
                at.pose = views[v].pose.then(q, shift);
                for (int k = 0; k < 3; ++k) {
                    const FgVertMatch& mt = m[3 * i + k];
                    double sx, sy;
                    if (mt.kind == FG_CAMERA) {
                        double vs[3];
                        at.pose.apply(older_world[t].v[k].w, vs);
                        at.project(vs, &sx, &sy);
                    } else if (mt.kind == FG_OBJECT) {
                        // A straight blend between the two recorded view-space positions.
                        double o[3], b[3], vs[3];
                        views[v].pose.apply(older_world[t].v[k].w, o);
                        newer[v].pose.apply(newer_world[t].v[k].w, b);
                        for (int a = 0; a < 3; ++a) vs[a] = o[a] + (b[a] - o[a]) * phase;
                        at.project(vs, &sx, &sy);
                    } else {
                        continue;
                    }
                    SCOPED_TRACE(testing::Message() << "trial " << trial << " phase " << phase << " view " << v
                                                    << " triangle " << t << " vertex " << k);
                    EXPECT_NEAR(p.x[3 * i + k], sx, 0.05);
                    EXPECT_NEAR(p.y[3 * i + k], sy, 0.05);
                }
            }
        }
        // Phase 1 is the recorded frame; so is any placement with a fit that failed.
        expect_recorded(l.b, place(l.b, fit, m, 1.0));
        expect_recorded(l.b, place(l.b, fit, m, 7.0));
        fit.ok = 0;
        expect_recorded(l.b, place(l.b, fit, m, 0.5));
    }
}

TEST(FgPlace, OutOfMemorySkipsStepsOrKeepsRecordedPositions) {
    std::vector<View> views = split_views();
    Lists l;
    frame(&l.a, views, SceneOptions{}, false);
    const double axis[3] = {0, 1, 0}, shift[3] = {3, 0, 2};
    double q[9];
    axis_angle(axis, 0.03, q);
    for (View& v : views) v.pose = v.pose.then(q, shift);
    frame(&l.b, views, SceneOptions{}, true);
    FitRun r = run_fit(l.a, l.b);
    ASSERT_EQ(r.result, 1);
    ASSERT_GT(r.fit.place_neighbour, 0u);
    FgCamFit& fit = r.fit;
    const std::vector<FgVertMatch>& m = r.matches;
    const Placed full = place(l.b, fit, m, 0.5);
    // The offsets, the edge grid (three arrays), the neighbours' table, the welding table and its slots.
    for (int64_t n = 0; n <= 7; ++n) {
        SCOPED_TRACE(n);
        fit.clamped = fit.guessed = 777;
        Placed p;
        {
            AllocLimit limit(n);
            p = place(l.b, fit, m, 0.5);
        }
        if (n == 0) {
            expect_recorded(l.b, p);
            EXPECT_EQ(fit.clamped, 777u);  // not written
            continue;
        }
        EXPECT_EQ(fit.clamped, 0u);
        size_t moved = 0, same = 0;
        for (size_t j = 0; j < p.x.size(); ++j) {
            ASSERT_TRUE(std::isfinite(p.x[j]) && std::isfinite(p.y[j]));
            moved += p.x[j] != l.b.prims[j / 3].sx[j % 3];
            same += p.x[j] == full.x[j] && p.y[j] == full.y[j];
        }
        EXPECT_GT(moved, p.x.size() / 2);
        if (n == 7) {
            EXPECT_EQ(same, p.x.size());
        }
    }
}

// ---- Hand-made lists -------------------------------------------------------------------------------------

const float kScreen[4] = {0, 0, 320, 240};

// A vertex given on screen at depth z with projection distance z, so that one view-space unit is one pixel.
struct V {
    float sx, sy;
    float z = 100;
    uint8_t kind = FG_CAMERA;
    int8_t view = 0;
    float off_x = 0, off_y = 0;  // an object vertex's own offset at phase 0
};

// An object vertex whose own offset at phase 0 is (off_x, off_y) pixels.
V object(float sx, float sy, float off_x = 0, float off_y = 0) {
    V v{sx, sy};
    v.kind = FG_OBJECT;
    v.off_x = off_x;
    v.off_y = off_y;
    return v;
}

struct Hand {
    FgPrimList list{};
    std::vector<FgVertMatch> m;
    FgCamFit fit{};

    Hand() {
        fit.ok = 1;
        fit.views = 1;
        fit.view[0].qw = 1;
        std::memcpy(fit.view[0].rect, kScreen, sizeof kScreen);
    }
    ~Hand() { fg_prims_free_for_test(&list); }

    void tri(const V (&v)[3], const float* rect = kScreen) {
        FgPrim p{};
        std::memcpy(p.view_rect, rect, sizeof p.view_rect);
        for (int k = 0; k < 3; ++k) {
            const float cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2;
            p.sx[k] = v[k].sx;
            p.sy[k] = v[k].sy;
            p.pos[k][0] = (v[k].sx - cx) * v[k].z / v[k].z;
            p.pos[k][1] = (v[k].sy - cy) * v[k].z / v[k].z;
            p.pos[k][2] = v[k].z;
            p.proj[k] = v[k].z;
            FgVertMatch mt{};
            mt.kind = v[k].kind;
            mt.view = v[k].kind ? v[k].view : -1;
            // At phase 0 an object vertex sits at its other position: offset = other - recorded (in pixels).
            mt.other[0] = p.pos[k][0] + v[k].off_x;
            mt.other[1] = p.pos[k][1] + v[k].off_y;
            mt.other[2] = p.pos[k][2];
            m.push_back(mt);
        }
        fg_prims_add(&list, &p);
    }
    Placed at(double phase) { return place(list, fit, m, phase); }
    float dx(const Placed& p, int j) const { return p.x[j] - list.prims[j / 3].sx[j % 3]; }
    float dy(const Placed& p, int j) const { return p.y[j] - list.prims[j / 3].sy[j % 3]; }
};

TEST(FgPlace, DepthLimits) {
    Hand h;
    h.fit.view[0].tx = 5;
    V near{10, 10, 0.5f}, far{40, 10, 200}, far2{40, 40, 200};
    h.tri({near, far, far2});
    // Moved towards the camera: a vertex at depth 100 would come to depth 10 at phase 0; it is held at 25.
    Hand c;
    c.fit.view[0].tz = 90;
    c.tri({{170, 120, 100}, {160, 120, 200}, {160, 150, 200}});
    Placed p = h.at(0);
    EXPECT_EQ(h.dx(p, 0), 0.0f);  // in front of the near plane: not moved
    EXPECT_EQ(h.dy(p, 0), 0.0f);
    EXPECT_NEAR(h.dx(p, 1), -5.0f, 1e-4);
    EXPECT_EQ(h.fit.clamped, 0u);

    p = c.at(0);
    // x 10 at depth 100 shows 10 px right of the centre; at depth 25 it shows 40 px right.
    EXPECT_NEAR(c.dx(p, 0), 30.0f, 1e-3);
    EXPECT_EQ(c.fit.clamped, 1u);
    // Half way the depth is 55: above the limit.
    p = c.at(0.5);
    EXPECT_NEAR(c.dx(p, 0), 10.0f * 100 / 55 - 10, 1e-3);
    EXPECT_EQ(c.fit.clamped, 0u);
}

TEST(FgPlace, NeighboursSnapToEdgesElseBorrowFromTheirTriangle) {
    struct Case {
        float off;   // how far the neighbour lies off the edge's middle
        float want;  // its x offset
    } cases[] = {{0.5f, 3.0f}, {0.0f, 3.0f}, {-0.7f, 3.0f}, {0.8f, 10.0f}, {-0.8f, 10.0f}};
    for (const Case& c : cases) {
        Hand h;
        h.tri({object(100, 100, 2), object(132, 100, 4), object(116, 140, 2)});
        V n{116, 100 + c.off};
        n.kind = FG_NEIGHBOUR;
        h.tri({n, object(200, 200, 10), object(220, 200, 10)});
        const Placed p = h.at(0);
        EXPECT_NEAR(h.dx(p, 3), c.want, 1e-4) << c.off;
        EXPECT_NEAR(h.dy(p, 3), 0.0f, 1e-4) << c.off;
        EXPECT_EQ(h.fit.guessed, 0u);
    }
}

TEST(FgPlace, WeldingSharesOffsetsPerPositionAndView) {
    Hand h;
    h.fit.views = 2;
    h.fit.view[1] = h.fit.view[0];
    const V other = object(90, 50), third = object(90, 90);
    h.tri({object(50, 50, 2), other, third});
    h.tri({object(50, 50, 6, 2), third, other});
    // The same screen position in another view keeps its own offset.
    V shared = object(50, 50, 10, 10);
    shared.view = 1;
    h.tri({shared, other, third});
    // A neighbour whose triangle's placed vertices disagree by more than a pixel is a guess.
    V n{200, 200};
    n.kind = FG_NEIGHBOUR;
    h.tri({n, object(250, 50, 5), other});
    const Placed p = h.at(0);
    EXPECT_NEAR(h.dx(p, 0), 4.0f, 1e-4);
    EXPECT_NEAR(h.dy(p, 0), 1.0f, 1e-4);
    EXPECT_NEAR(h.dx(p, 3), 4.0f, 1e-4);
    EXPECT_NEAR(h.dy(p, 3), 1.0f, 1e-4);
    EXPECT_NEAR(h.dx(p, 6), 10.0f, 1e-4);
    EXPECT_NEAR(h.dy(p, 6), 10.0f, 1e-4);
    EXPECT_NEAR(h.dx(p, 9), 2.5f, 1e-4);
    EXPECT_EQ(h.fit.guessed, 1u);
}

TEST(FgPlace, WeldingRoundsPositionsToSixteenthsTiesToEven) {
    // Two placed vertices weld when their positions round to the same 1/16 pixel, halves going to even.
    struct Case {
        float x0, x1;
        bool welded;
    } cases[] = {
        {10.0f, 10.03125f, true},      // 160 and 160.5 -> 160
        {10.125f, 10.09375f, true},    // 162 and 161.5 -> 162
        {10.0625f, 10.09375f, false},  // 161 and 161.5 -> 162
        {-10.0f, -10.03125f, true},    // -160 and -160.5 -> -160
        {10.0f, 10.1f, false},
    };
    for (const Case& c : cases) {
        Hand h;
        const V p = object(100, 100), q = object(120, 100);
        h.tri({object(c.x0, 50, 2), p, q});
        h.tri({object(c.x1, 50, 6), q, p});
        const Placed pl = h.at(0);
        EXPECT_NEAR(h.dx(pl, 0), c.welded ? 4.0f : 2.0f, 1e-4) << c.x0 << " " << c.x1;
        EXPECT_NEAR(h.dx(pl, 3), c.welded ? 4.0f : 6.0f, 1e-4) << c.x0 << " " << c.x1;
    }
}

TEST(FgPlace, NonFiniteValuesKeepRecordedPositions) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Hand h;
    h.fit.view[0].tx = 4;
    // A camera vertex whose view-space position is not finite, beside two that move.
    h.tri({{100, 100}, {140, 100}, {100, 140}});
    h.list.prims[0].pos[0][0] = nan;
    // An object vertex whose other position is not finite.
    h.tri({object(200, 100), {240, 100}, {200, 140}});
    h.m[3].other[1] = inf;
    // Neighbours off any usable screen position: infinite, NaN, and beyond what 1/16 pixels can count.
    V n1{inf, 10}, n2{nan, 20}, n3{1e30f, 30};
    n1.kind = n2.kind = n3.kind = FG_NEIGHBOUR;
    h.tri({n1, {10, 200}, {40, 200}});
    h.tri({n2, {10, 200}, {40, 200}});
    h.tri({n3, {10, 200}, {40, 200}});
    // A camera vertex recorded at an infinite screen position.
    h.tri({{inf, 60}, {60, 60}, {60, 90}});
    const Placed p = h.at(0.5);
    EXPECT_EQ(p.x[0], 100.0f);
    EXPECT_EQ(p.y[0], 100.0f);
    EXPECT_NEAR(h.dx(p, 1), -2.0f, 1e-4);
    EXPECT_EQ(p.x[3], 200.0f);
    EXPECT_EQ(p.y[3], 100.0f);
    EXPECT_EQ(p.x[6], inf);
    EXPECT_TRUE(std::isnan(p.x[9]));
    EXPECT_EQ(p.x[12], 1e30f);
    EXPECT_EQ(p.x[15], inf);
    EXPECT_NEAR(h.dx(p, 16), -2.0f, 1e-4);
    for (float f : p.margins) EXPECT_TRUE(std::isfinite(f));
}

TEST(FgPlace, SmallViewsFreezeWhenAsked) {
    const float small[4] = {400, 0, 410, 10};
    for (int freeze : {0, 1}) {
        Hand h;
        h.fit.views = 2;
        h.fit.freeze_small_views = freeze;
        h.fit.view[0].tx = 5;
        h.fit.view[1] = h.fit.view[0];
        std::memcpy(h.fit.view[1].rect, small, sizeof small);
        h.tri({{10, 10}, {60, 10}, {10, 60}});
        V a{402, 2}, b{408, 2}, c{402, 8};
        a.view = b.view = c.view = 1;
        h.tri({a, b, c}, small);
        const Placed p = h.at(0.5);
        EXPECT_NEAR(h.dx(p, 0), -2.5f, 1e-4);
        for (int j = 3; j < 6; ++j) EXPECT_NEAR(h.dx(p, j), freeze ? 0.0f : -2.5f, 1e-4) << freeze;
    }
}

TEST(FgPlace, PanningCameraUncoversItsStrips) {
    struct Pan {
        double tx, ty;
    } pans[] = {{-10, 6}, {8, -4}, {0, 0}};
    const View v{{0, 0, 320, 240}, 200, {}};
    for (const Pan& pan : pans) {
        // A backdrop at depth 200 whose newer frame reaches every edge of the view exactly.
        auto grid = [&](double shift_x, double shift_y) {
            PointGrid g;
            for (int j = 0; j <= 10; ++j)
                for (int i = 0; i <= 10; ++i) {
                    const double sx = 32.0 * i, sy = 24.0 * j;
                    g.push_back({(sx - 160) + shift_x, (sy - 120) + shift_y, 200.0});
                }
            return g;
        };
        Lists l;
        backdrop(&l.a, v, grid(-pan.tx, -pan.ty));
        backdrop(&l.b, v, grid(0, 0));
        FitRun r = run_fit(l.a, l.b);
        ASSERT_EQ(r.result, 1);
        for (double phase : {0.0, 0.5}) {
            const Placed p = place(l.b, r.fit, r.matches, phase);
            // Every vertex moves by -(1 - phase) x the pan.
            const double dx = -(1 - phase) * pan.tx, dy = -(1 - phase) * pan.ty;
            SCOPED_TRACE(testing::Message() << "pan " << pan.tx << "," << pan.ty << " phase " << phase);
            EXPECT_NEAR(p.margins[0], std::max(dx, 0.0), 1e-3);
            EXPECT_NEAR(p.margins[1], std::max(dy, 0.0), 1e-3);
            EXPECT_NEAR(p.margins[2], std::max(-dx, 0.0), 1e-3);
            EXPECT_NEAR(p.margins[3], std::max(-dy, 0.0), 1e-3);
            for (int k = 4; k < 16; ++k) EXPECT_EQ(p.margins[k], 0.0f);
        }
    }
}

}  // namespace
