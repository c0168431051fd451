// The camera fit against frames of a synthetic scene under known camera motions, the fit's refusals, and its
// building blocks (source order, gathering, the closed-form rigid fit).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gl/fg/fg_core.h"
#include "tests/gl/fg_scene.h"

using namespace fgtest;

namespace {

// The tests draw pairs of frames into two triangle lists, run the camera fit on them and compare
// the reported motion, counts and per-vertex kinds with what the scene was built from. Whole-scene
// tests take their frames from make_frames, while limit and refusal tests build theirs from a
// PointSet, usually altered by moved and projected into a view by add_points. A point is
// recognised in both frames by its source key, so the helpers carry keys over unchanged when they
// move points. The last tests call the rigid fit, the vertex ordering, the gathering, the list
// growth and the hash directly.
constexpr double kPi = 3.14159265358979323846;

std::vector<View> two_views() {
    View top{{0, 0, 320, 120}, 260, {}};
    View bottom{{0, 120, 320, 240}, 200, {}};
    // The second view looks at the same world from the side and a little above.
    const double up[3] = {0, 1, 0};
    axis_angle(up, 0.4, bottom.pose.r);
    bottom.pose.t[0] = -30;
    bottom.pose.t[1] = -10;
    bottom.pose.t[2] = 20;
    return {top, bottom};
}

// Normalising three Gaussian draws gives a direction with no preferred axis, which three uniform
// draws would not. Very short draws are thrown away so that the division below never blows up
// rounding noise or divides by zero.
void random_axis(std::mt19937& rng, double axis[3]) {
    std::normal_distribution<double> n(0, 1);
    double len = 0;
    do {
        for (int k = 0; k < 3; ++k) axis[k] = n(rng);
        len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    } while (len < 1e-3);
    for (int k = 0; k < 3; ++k) axis[k] /= len;
}

struct Motion {
    double axis[3];
    double angle;
    double shift[3];
};

// Frame A under the views' poses, frame B after each view's camera motion.
void make_frames(Lists& l, std::vector<View> views, const std::vector<Motion>& motions, const SceneOptions& o) {
    // The views come in by value because their poses are overwritten below, so the caller's copies
    // stay as they were. The older frame must be drawn before that happens. There must be at least
    // one motion for each view.
    frame(&l.a, views, o, false);
    for (size_t v = 0; v < views.size(); ++v) {
        double q[9];
        axis_angle(motions[v].axis, motions[v].angle, q);
        // The motion is composed onto the pose the older frame was drawn with, so what the fit
        // should recover is this step from the older camera to the newer one and not the newer
        // pose itself.
        views[v].pose = views[v].pose.then(q, motions[v].shift);
    }
    frame(&l.b, views, o, true);
}

// The expected kind of each vertex of the newer frame.
uint8_t expected_kind(const FgPrim& p, int k) {
    // The order of the tests matters. A corner of the moving box is an object whatever triangle it
    // sits in, then come the spike's tip and the keyless vertices, and only what is left follows
    // the camera. A triangle with keys (a, b, 0) therefore expects a neighbour at its third
    // vertex, while (0, 0, 0) is HUD and expects all three unchanged.
    const uint32_t key = p.src_key[k];
    for (int c = 0; c < 8; ++c)
        if (key == source_key(kMovingModel, uint32_t(c))) return FG_OBJECT;
    if (key == source_key(kSpikeModel, 2)) return FG_NEIGHBOUR;  // new tip beside object corners
    if (key == 0) {
        // The shadow's keyless corner sits beside object corners; HUD triangles have no placed vertex.
        const bool hud = p.src_key[0] == 0 && p.src_key[1] == 0 && p.src_key[2] == 0;
        return hud ? FG_UNCHANGED : FG_NEIGHBOUR;
    }
    return FG_CAMERA;
}

// Compares two runs for exact equality, floating-point results included, because the same input
// has to give the same bits and a tolerance would hide a dependence on leftover state. A failed
// ASSERT here leaves only this helper, and the calling test goes on.
void expect_same(const FitRun& x, const FitRun& y) {
    ASSERT_EQ(x.result, y.result);
    EXPECT_EQ(x.fit.ok, y.fit.ok);
    EXPECT_EQ(x.fit.views, y.fit.views);
    EXPECT_EQ(x.fit.place_camera, y.fit.place_camera);
    EXPECT_EQ(x.fit.place_object, y.fit.place_object);
    EXPECT_EQ(x.fit.place_neighbour, y.fit.place_neighbour);
    for (uint32_t v = 0; v < x.fit.views; ++v) {
        const FgCamView &a = x.fit.view[v], &b = y.fit.view[v];
        EXPECT_EQ(a.pairs, b.pairs);
        EXPECT_EQ(a.inliers, b.inliers);
        EXPECT_EQ(a.qw, b.qw);
        EXPECT_EQ(a.qx, b.qx);
        EXPECT_EQ(a.qy, b.qy);
        EXPECT_EQ(a.qz, b.qz);
        EXPECT_EQ(a.tx, b.tx);
        EXPECT_EQ(a.ty, b.ty);
        EXPECT_EQ(a.tz, b.tz);
    }
    // The sizes have to agree before the loop, which indexes both arrays by the length of the
    // first.
    ASSERT_EQ(x.matches.size(), y.matches.size());
    for (size_t i = 0; i < x.matches.size(); ++i) {
        EXPECT_EQ(x.matches[i].kind, y.matches[i].kind) << i;
        EXPECT_EQ(x.matches[i].view, y.matches[i].view) << i;
        EXPECT_EQ(x.matches[i].matched, y.matches[i].matched) << i;
    }
}

// Median of the newer frame's keyed depths in one view, as a scale for translation errors.
double median_z(const FgPrimList& l, uint32_t view_key) {
    // Keyless vertices are left out. With an even number of depths this takes the upper of the two
    // middle ones, for example index 2 of 4, and a view without keyed vertices gives 0.
    std::vector<double> z;
    for (uint32_t i = 0; i < l.count; ++i)
        if (l.prims[i].view_key == view_key)
            for (int k = 0; k < 3; ++k)
                if (l.prims[i].src_key[k]) z.push_back(l.prims[i].pos[k][2]);
    std::sort(z.begin(), z.end());
    return z.empty() ? 0 : z[z.size() / 2];
}

TEST(FgCamFit, RecoversEveryViewsCameraMotion) {
    std::mt19937 rng(20261217);
    std::uniform_real_distribution<double> unit(-1, 1);
    // Rotation angle and translation length. The scene's median depth is about 250 in both views; the
    // translations run mostly across the view, so that the newer frame's median stays above twice them.
    const struct {
        double angle, shift;
    } cases[] = {{0.0, 0}, {0.01, 10}, {0.1, 50}, {0.2, 100}, {0.3, 100}, {0.3, 60}, {0.25, 110}, {0.15, 30}};
    SceneOptions still;
    // Without the moving box every pair follows the camera, which is why the checks below can
    // demand that all pairs are inliers and that no vertex is placed as an object.
    still.moving_box = false;
    for (const auto& c : cases) {
        const double angle = c.angle;
        std::vector<Motion> motions(2);
        for (Motion& m : motions) {
            random_axis(rng, m.axis);
            m.angle = angle;
            // The direction is drawn with a small depth part and then scaled to unit length, so
            // the translation is exactly c.shift long whatever was drawn.
            double dir[3] = {unit(rng), unit(rng), 0.2 * unit(rng)};
            const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            for (int k = 0; k < 3; ++k) m.shift[k] = c.shift * dir[k] / len;
        }
        Lists l;
        make_frames(l, two_views(), motions, still);
        const FitRun r = run_fit(l.a, l.b);
        ASSERT_EQ(r.result, 1) << "angle " << angle << ": " << (r.fit.reason ? r.fit.reason : "");
        ASSERT_EQ(r.fit.views, 2u);
        for (uint32_t v = 0; v < 2; ++v) {
            const FgCamView& cv = r.fit.view[v];
            const Motion& m = motions[v];
            // The expected unit quaternion as w, x, y, z, built from half the angle: a turn of 0.3
            // has w = cos 0.15 = 0.9888 and an axis part of length sin 0.15 = 0.1494. Since w is
            // positive for every angle in the table, comparing component by component needs no
            // care for q and -q being the same rotation. Motions are looked up by view index, so
            // this relies on the fit listing the views in the order of two_views.
            const double want[4] = {std::cos(angle / 2), m.axis[0] * std::sin(angle / 2),
                                    m.axis[1] * std::sin(angle / 2), m.axis[2] * std::sin(angle / 2)};
            SCOPED_TRACE(testing::Message() << "angle " << angle << " view " << v);
            EXPECT_EQ(cv.ok, 1);
            EXPECT_NEAR(cv.qw, want[0], 1e-4);
            EXPECT_NEAR(cv.qx, want[1], 1e-4);
            EXPECT_NEAR(cv.qy, want[2], 1e-4);
            EXPECT_NEAR(cv.qz, want[3], 1e-4);
            // Translation errors grow with the scene's depth, so the tolerance does too: at a
            // median depth of 250 it is 0.025 units.
            const double d = median_z(l.b, cv.view_key);
            EXPECT_NEAR(cv.tx, m.shift[0], 1e-4 * d);
            EXPECT_NEAR(cv.ty, m.shift[1], 1e-4 * d);
            EXPECT_NEAR(cv.tz, m.shift[2], 1e-4 * d);
            EXPECT_EQ(cv.inliers, cv.pairs);
        }
        EXPECT_EQ(r.fit.place_object, 0u);
    }
}

TEST(FgCamFit, MovingBoxIsAnObjectAndItsNeighboursBorrow) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 4; ++trial) {
        std::vector<Motion> motions(2);
        for (Motion& m : motions) {
            random_axis(rng, m.axis);
            // The four trials turn each view by 0.01 to 0.04 and shift it sideways by 0 to 4.5,
            // well inside the limits at which the fit refuses a camera.
            m.angle = 0.01 * (trial + 1);
            m.shift[0] = 1.5 * trial;
            m.shift[1] = -1;
            m.shift[2] = 2;
        }
        Lists l;
        make_frames(l, two_views(), motions, SceneOptions{});
        const FitRun r = run_fit(l.a, l.b);
        ASSERT_EQ(r.result, 1) << (r.fit.reason ? r.fit.reason : "");
        uint32_t counts[4] = {};
        for (uint32_t i = 0; i < l.b.count; ++i)
            for (int k = 0; k < 3; ++k) {
                // Matches lie three to a triangle in the order of the newer list, so vertex k of
                // triangle i is entry 3 * i + k.
                const FgVertMatch& m = r.matches[3 * i + k];
                const int view = l.b.prims[i].view_key == r.fit.view[0].view_key ? 0 : 1;
                ASSERT_EQ(m.kind, expected_kind(l.b.prims[i], k))
                    << "trial " << trial << " triangle " << i << " vertex " << k;
                // The kind is used as an index, so the tallies compared with the fit's own totals
                // below rely on the order unchanged, camera, object, neighbour, starting at 0.
                counts[m.kind] += 1;
                if (m.kind != FG_UNCHANGED) {
                    EXPECT_EQ(m.view, view);
                }
                if (m.kind == FG_OBJECT) {
                    EXPECT_EQ(m.matched, 1);
                    // The other position is the same corner in the older frame.
                    bool found = false;
                    // A corner is shared by several triangles, so any older triangle of the same
                    // view that holds it will do. The positions are compared exactly: the fit has
                    // to hand back the stored older position and not a recomputed one.
                    for (uint32_t j = 0; j < l.a.count && !found; ++j)
                        for (int c = 0; c < 3; ++c)
                            found =
                                found || (l.a.prims[j].src_key[c] == l.b.prims[i].src_key[k] &&
                                          l.a.prims[j].view_key == l.b.prims[i].view_key &&
                                          l.a.prims[j].pos[c][0] == m.other[0] &&
                                          l.a.prims[j].pos[c][1] == m.other[1] && l.a.prims[j].pos[c][2] == m.other[2]);
                    EXPECT_TRUE(found);
                }
            }
        EXPECT_EQ(r.fit.place_unchanged, counts[0]);
        EXPECT_EQ(r.fit.place_camera, counts[1]);
        EXPECT_EQ(r.fit.place_object, counts[2]);
        EXPECT_EQ(r.fit.place_neighbour, counts[3]);
        EXPECT_GT(counts[2], 0u);

        // A second run on the same lists must repeat the first bit for bit, which also shows that
        // the first run left its input as it found it.
        expect_same(r, run_fit(l.a, l.b));
    }
}

// Points of one view under the identity camera, each its own source, on a plane or in a slab.
struct PointSet {
    // Three floats for each entry of keys, so point i starts at 3 * i. Whatever adds a point has
    // to extend both arrays.
    std::vector<float> pts;  // x, y, z
    std::vector<uint32_t> keys;
};

// The same arguments give the same points. The seed also goes into the source keys, so that slabs
// with different seeds stand for different sources and do not pair with each other.
PointSet slab(int n, uint32_t seed, double z_lo, double z_hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> xy(-100, 100), z(z_lo, z_hi);
    PointSet s;
    for (int i = 0; i < n; ++i) {
        s.pts.push_back(float(xy(rng)));
        s.pts.push_back(float(xy(rng)));
        s.pts.push_back(float(z(rng)));
        s.keys.push_back(source_key(77, uint32_t(i), seed));
    }
    return s;
}

// One triangle per three points (the last one repeats points when the count is not a multiple of three).
void add_points(FgPrimList* list, const View& view, const PointSet& s) {
    // With 100 points the loop makes 34 triangles, and the last one holds point 99 three times.
    // Gathering drops such repeats, so the fit still counts 100 vertices. An empty set adds
    // nothing.
    const size_t n = s.keys.size();
    for (size_t i = 0; i < n; i += 3) {
        FgPrim p{};
        p.index = list->count;
        p.prim_key = view.prim_key(uint32_t(i));
        p.view_key = view.key();
        std::memcpy(p.view_rect, view.rect, sizeof p.view_rect);
        for (int k = 0; k < 3; ++k) {
            const size_t j = std::min(i + k, n - 1);
            p.src_key[k] = s.keys[j];
            for (int a = 0; a < 3; ++a) p.pos[k][a] = s.pts[3 * j + a];
            p.proj[k] = float(view.h);
            // Perspective projection about the view's centre: x = 50 at depth 200 with h = 260
            // lands 65 pixels to the right of it. The points are taken as already in camera space,
            // so the view's pose is not applied and no depth may be 0.
            p.sx[k] = float(p.pos[k][0] * view.h / p.pos[k][2] + view.cx());
            p.sy[k] = float(p.pos[k][1] * view.h / p.pos[k][2] + view.cy());
        }
        fg_prims_add(list, &p);
    }
}

// Rotates first and then translates, keeping the keys so that each point pairs with its origin.
// The work is done in double but stored as float, which is what limits how closely a fit can get
// back to the motion.
PointSet moved(const PointSet& s, const double r[9], const double t[3]) {
    PointSet m = s;
    for (size_t i = 0; i < s.keys.size(); ++i) {
        const double p[3] = {s.pts[3 * i], s.pts[3 * i + 1], s.pts[3 * i + 2]};
        double q[3];
        mat_vec(r, p, q);
        for (int a = 0; a < 3; ++a) m.pts[3 * i + a] = float(q[a] + t[a]);
    }
    return m;
}

// Two separate rectangles, so that points added under one are gathered apart from points added
// under the other. Both keep the default pose, since add_points takes camera-space positions.
const View kMain{{0, 0, 320, 240}, 260, {}};
const View kSide{{320, 0, 400, 60}, 260, {}};

TEST(FgCamFit, RefusesFramesWithoutUsableViews) {
    const PointSet s = slab(60, 1, 100, 300);
    {
        SCOPED_TRACE("no keyed triangles");
        Lists l;
        const float x[3] = {0, 10, 0}, y[3] = {0, 0, 10};
        for (uint32_t c = 0; c < 5; ++c) {
            add_hud(&l.a, kMain, c, x, y);
            add_hud(&l.b, kMain, c, x, y);
        }
        const FitRun r = run_fit(l.a, l.b);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.fit.ok, 0);
        EXPECT_STREQ(r.fit.reason, "no projections");
        for (const FgVertMatch& m : r.matches) EXPECT_EQ(m.kind, FG_UNCHANGED);
    }
    {
        SCOPED_TRACE("empty newer list");
        Lists l;
        add_points(&l.a, kMain, s);
        const FitRun r = run_fit(l.a, l.b);
        EXPECT_EQ(r.result, 0);
        EXPECT_STREQ(r.fit.reason, "no projections");
    }
    {
        SCOPED_TRACE("a fifth view");
        Lists l;
        for (int v = 0; v < 5; ++v) {
            // Five rectangles, each 64 wide and side by side, give five different views holding
            // the same points. The fit refuses the whole frame and fills in none of its views, so
            // even the first one reads as zero below.
            const View view{{float(64 * v), 0, float(64 * v + 64), 64}, 260, {}};
            add_points(&l.a, view, s);
            add_points(&l.b, view, s);
        }
        const FitRun r = run_fit(l.a, l.b);
        EXPECT_EQ(r.result, 0);
        EXPECT_STREQ(r.fit.reason, "too many views");
        EXPECT_EQ(r.fit.views, 0u);
        EXPECT_EQ(r.fit.view[0].pairs, 0u);
        EXPECT_EQ(r.fit.view[0].view_key, 0u);
        for (const FgVertMatch& m : r.matches) {
            EXPECT_EQ(m.kind, FG_UNCHANGED);
            EXPECT_EQ(m.view, -1);
            EXPECT_EQ(m.matched, 0);
        }
    }
}

TEST(FgCamFit, PairsOnlyClearlyNearestCandidates) {
    // A key that occurs twice in the older frame pairs only when the nearer candidate is at most half as far
    // as the other.
    struct Case {
        // Distances of the two older candidates from the newer vertex, along x on opposite sides.
        // At 1.0 against 1.9 half the farther distance is 0.95, so the vertex stays unpaired,
        // while 1.0 against 2.0 just passes. The third case swaps the two to show that list order
        // does not matter, and the last is a tie.
        double near, far;
        bool paired;
    } cases[] = {{1.0, 1.9, false}, {1.0, 2.0, true}, {2.0, 1.0, true}, {1.0, 1.0, false}};
    const PointSet s = slab(30, 2, 100, 300);
    for (const Case& c : cases) {
        Lists l;
        add_points(&l.a, kMain, s);
        add_points(&l.b, kMain, s);
        PointSet twin;
        const float q[3] = {10, 20, 200};
        const uint32_t key = source_key(88, 1);
        // The third vertex has a key of its own and stays put between the frames, so it always
        // pairs. The newer triangle lists it twice, which still counts once. Together with the
        // slab that makes 31 pairs, or 32 when the doubled key pairs too.
        twin.pts = {q[0] + float(c.near), q[1], q[2], q[0] - float(c.far), q[1], q[2], q[0], q[1], q[2] + 3};
        twin.keys = {key, key, source_key(88, 2)};
        add_points(&l.a, kMain, twin);
        PointSet target;
        target.pts = {q[0], q[1], q[2], q[0], q[1], q[2] + 3, q[0], q[1], q[2] + 3};
        target.keys = {key, source_key(88, 2), source_key(88, 2)};
        add_points(&l.b, kMain, target);
        const FitRun r = run_fit(l.a, l.b);
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(r.fit.view[0].pairs, 30u + 1u + (c.paired ? 1u : 0u)) << c.near << " vs " << c.far;
    }
}

TEST(FgCamFit, AcceptanceLimits) {
    const double yaxis[3] = {0, 1, 0}, none[3] = {0, 0, 0};
    const PointSet deep = slab(100, 3, 100, 300);
    // 100 pairs of which `followers` follow the camera and the rest jump about.
    auto with_followers = [&](int followers) {
        PointSet b = deep;
        std::mt19937 rng(99);
        std::uniform_real_distribution<double> jump(15, 40), sign(0, 1);
        // Each point past the followers is moved by 15 to 40 units along every axis with a random
        // sign, at least 25 units in all, and independently of the others, so that no second
        // camera motion explains them.
        for (int i = followers; i < 100; ++i)
            for (int a = 0; a < 3; ++a) b.pts[3 * i + a] += float(jump(rng) * (sign(rng) < 0.5 ? -1 : 1));
        return b;
    };
    auto rotated = [&](double angle) {
        double r[9];
        axis_angle(yaxis, angle, r);
        return moved(deep, r, none);
    };
    auto shifted = [&](double dx) {
        // A plane at one depth: its median is that depth exactly.
        PointSet flat = deep;
        for (size_t i = 0; i < flat.keys.size(); ++i) flat.pts[3 * i + 2] = 200;
        const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {dx, 0, 0};
        return std::make_pair(flat, moved(flat, id, t));
    };
    // Each pair of neighbouring cases brackets one limit: half of the pairs following the camera,
    // a turn between 0.34 and 0.36, and a shift of about half the median depth, which is 100 for
    // the plane at 200.
    struct Case {
        const char* name;
        PointSet a, b;
        const char* reason;  // null: accepted
        uint32_t inliers;    // 0: not checked
    };
    const Case cases[] = {
        {"49 of 100 follow", deep, with_followers(49), "few inliers", 49},
        {"50 of 100 follow", deep, with_followers(50), nullptr, 50},
        {"turned 0.36 rad", deep, rotated(0.36), "camera turned too far", 100},
        {"turned 0.34 rad", deep, rotated(0.34), nullptr, 100},
        {"shifted 101 at depth 200", shifted(101).first, shifted(101).second, "camera moved too far", 100},
        {"shifted 99 at depth 200", shifted(99).first, shifted(99).second, nullptr, 100},
    };
    for (const Case& c : cases) {
        Lists l;
        add_points(&l.a, kMain, c.a);
        add_points(&l.b, kMain, c.b);
        const FitRun r = run_fit(l.a, l.b);
        SCOPED_TRACE(c.name);
        // The pair and inlier counts are filled in for refused views as well, so a refusal can be
        // told apart by its numbers. Only the vertices fall back to unchanged.
        EXPECT_EQ(r.fit.view[0].pairs, 100u);
        if (c.inliers) {
            EXPECT_EQ(r.fit.view[0].inliers, c.inliers);
        }
        if (c.reason) {
            EXPECT_EQ(r.result, 0);
            EXPECT_STREQ(r.fit.reason, c.reason);
            EXPECT_STREQ(r.fit.view[0].reason, c.reason);
            for (const FgVertMatch& m : r.matches) EXPECT_EQ(m.kind, FG_UNCHANGED);
        } else {
            EXPECT_EQ(r.result, 1);
            EXPECT_EQ(r.fit.reason, nullptr);
            EXPECT_EQ(r.fit.place_camera + r.fit.place_object > 0, true);
        }
    }
}

TEST(FgCamFit, TiedMotionsGoToTheFirstSampledHypothesis) {
    // Half the pairs follow one camera, half another: both explain 50 of 100, so the first hypothesis the
    // sampling draws from either group wins. The sampling order is fixed: a 32-bit linear congruential
    // sequence seeded from the pair count, three draws per iteration.
    const PointSet s = slab(100, 8, 100, 300);
    const double yaxis[3] = {0, 1, 0}, none[3] = {0, 0, 0}, shift[3] = {4, 0, 0};
    double turn[9];
    axis_angle(yaxis, 0.2, turn);
    const PointSet follows_a = moved(s, std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}.data(), shift);
    const PointSet follows_b = moved(s, turn, none);
    PointSet b = follows_a;
    for (size_t i = 50; i < 100; ++i)
        for (int a = 0; a < 3; ++a) b.pts[3 * i + a] = follows_b.pts[3 * i + a];
    // Pairs come in source-key order.
    std::vector<std::pair<uint32_t, int>> order;
    for (size_t i = 0; i < 100; ++i) order.push_back({s.keys[i], i < 50 ? 0 : 1});
    std::sort(order.begin(), order.end());
    int first_group = -1;
    uint32_t state = 100u ^ 0x9E3779B9u;
    for (int it = 0; it < 64 && first_group < 0; ++it) {
        uint32_t idx[3];
        for (uint32_t& k : idx) {
            // The state wraps at 32 bits. Dropping the low 8 bits before the remainder matters,
            // because the lowest bits of such a sequence repeat after very few steps. The seed,
            // the constants and the draws per iteration have to stay in step with the fit, or this
            // replay predicts the wrong winner.
            state = state * 1664525u + 1013904223u;
            k = (state >> 8) % 100u;
        }
        // Three different pairs from one group reproduce that group's motion and explain 50 pairs.
        // Repeated or mixed draws are passed over. About one iteration in four is usable, so 64
        // are ample, and the assertion below catches the case where none was.
        const bool distinct = idx[0] != idx[1] && idx[0] != idx[2] && idx[1] != idx[2];
        const int g = order[idx[0]].second;
        if (distinct && order[idx[1]].second == g && order[idx[2]].second == g) first_group = g;
    }
    ASSERT_GE(first_group, 0);
    Lists l;
    add_points(&l.a, kMain, s);
    add_points(&l.b, kMain, b);
    const FitRun r = run_fit(l.a, l.b);
    ASSERT_EQ(r.result, 1);
    const FgCamView& v = r.fit.view[0];
    EXPECT_EQ(v.inliers, 50u);
    // The two motions are easy to tell apart: the first has no turn and a shift of 4 along x, the
    // second a turn of 0.2 about y, whose quaternion has y = sin 0.1, and no shift.
    if (first_group == 0) {
        EXPECT_NEAR(v.qw, 1.0, 1e-6);
        EXPECT_NEAR(v.tx, 4.0, 1e-3);
    } else {
        EXPECT_NEAR(v.qy, std::sin(0.1), 1e-6);
        EXPECT_NEAR(v.tx, 0.0, 1e-3);
    }
}

TEST(FgCamFit, OutOfMemoryFailsAViewNotTheProcess) {
    Lists l;
    const std::vector<Motion> motions = {{{0, 1, 0}, 0.05, {2, 0, 1}}, {{1, 0, 0}, 0.02, {0, 1, 0}}};
    make_frames(l, two_views(), motions, SceneOptions{});
    // Each view takes one allocation for its working arrays.
    struct Case {
        // With no allocation both views fail, and allowing partial fits does not help because
        // nothing is left to keep. With one, the first view succeeds, yet the fit as a whole
        // succeeds only if partial results are allowed. With two, everything works.
        int64_t allocations;
        int allow_partial;
        int want;
        int view0_ok, view1_ok;
    } cases[] = {{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 1, 1, 0}, {2, 0, 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allocations << " allocations, partial " << c.allow_partial);
        FgCamParams p;
        fg_cam_defaults(&p);
        p.allow_partial = c.allow_partial;
        FitRun r;
        {
            // The limit lives only for this block, so the expectations after it can allocate
            // freely.
            AllocLimit limit(c.allocations);
            r = run_fit(l.a, l.b, p);
        }
        EXPECT_EQ(r.result, c.want);
        EXPECT_EQ(r.fit.view[0].ok, c.view0_ok);
        EXPECT_EQ(r.fit.view[1].ok, c.view1_ok);
        if (!c.view0_ok) {
            EXPECT_STREQ(r.fit.view[0].reason, "out of memory");
        }
        if (!c.view1_ok) {
            EXPECT_STREQ(r.fit.view[1].reason, "out of memory");
        }
        if (!c.want) {
            EXPECT_STREQ(r.fit.reason, "out of memory");
        }
        for (uint32_t i = 0; i < l.b.count; ++i)
            for (int k = 0; k < 3; ++k) {
                const FgVertMatch& m = r.matches[3 * i + k];
                const bool view0 = l.b.prims[i].view_key == r.fit.view[0].view_key;
                // Vertices are left alone when the whole fit failed, even those of a first view
                // that was solved, and also when only their own view failed.
                if (!c.want || (!view0 && !c.view1_ok)) {
                    EXPECT_EQ(m.kind, FG_UNCHANGED);
                }
            }
    }
    // A list that cannot grow stays as it was.
    Lists g;
    FgPrim prim{};
    // Fills the first block of 1024 entries to the brim, so the next add has to grow the list.
    // Once memory is available again the same call must succeed, which shows that the failed
    // attempt left the list usable.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(fg_prims_add(&g.a, &prim), 1);
    const FgPrim* before = g.a.prims;
    {
        AllocLimit limit(0);
        EXPECT_EQ(fg_prims_add(&g.a, &prim), 0);
    }
    EXPECT_EQ(g.a.prims, before);
    EXPECT_EQ(g.a.count, 1024u);
    EXPECT_EQ(g.a.capacity, 1024u);
    EXPECT_EQ(fg_prims_add(&g.a, &prim), 1);
}

TEST(FgCamFit, SmallFailingViewIsIgnoredAndPartialFitsKeepTheRest) {
    const PointSet big = slab(90, 4, 100, 300);
    struct Case {
        const char* name;
        // Points are packed three to a triangle, so 23 points make 8 triangles, the last repeating
        // a point, and 72 make 24. The small view fails for its pair count alone and leaves no
        // trace in the overall result.
        int side_points;  // the side view's pairs
        int allow_partial;
        int want;
        const char* reason;
    } cases[] = {
        {"23 pairs in 8 triangles: ignored", 23, 0, 1, nullptr},
        {"24 triangles turned too far: fails the fit", 72, 0, 0, "camera turned too far"},
        {"failing large view with partial fits allowed", 72, 1, 1, "camera turned too far"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lists l;
        add_points(&l.a, kMain, big);
        add_points(&l.b, kMain, big);
        PointSet side = slab(c.side_points, 5, 100, 300);
        add_points(&l.a, kSide, side);
        // A side view whose camera turned too far.
        const double axis[3] = {0, 1, 0}, none[3] = {0, 0, 0};
        double turn[9];
        axis_angle(axis, 0.5, turn);
        // The small side view is left unturned, so its only reason to fail is having few pairs.
        // The large one is turned by 0.5, beyond the limit shown in AcceptanceLimits.
        add_points(&l.b, kSide, c.side_points == 23 ? side : moved(side, turn, none));
        const FitRun r = run_fit(l.a, l.b, [&] {
            FgCamParams p;
            fg_cam_defaults(&p);
            p.allow_partial = c.allow_partial;
            return p;
        }());
        ASSERT_EQ(r.fit.views, 2u);
        EXPECT_EQ(r.result, c.want);
        EXPECT_EQ(r.fit.view[0].ok, 1);
        EXPECT_EQ(r.fit.view[1].ok, 0);
        if (c.side_points == 23) {
            EXPECT_STREQ(r.fit.view[1].reason, "few pairs");
        } else {
            EXPECT_STREQ(r.fit.view[1].reason, c.reason);
        }
        // A reason does not mean that the fit failed: in the last case the result is 1 and the
        // reason still names what went wrong with the view that was dropped.
        if (c.reason) {
            EXPECT_STREQ(r.fit.reason, c.reason);
        } else {
            EXPECT_EQ(r.fit.reason, nullptr);
        }
        if (c.want) {
            for (uint32_t i = 0; i < l.b.count; ++i)
                for (int k = 0; k < 3; ++k) {
                    const FgVertMatch& m = r.matches[3 * i + k];
                    const uint8_t want = l.b.prims[i].view_key == kSide.key() ? FG_UNCHANGED : FG_CAMERA;
                    EXPECT_EQ(m.kind, want);
                }
        }
    }
}

TEST(FgCamFit, IdenticalFramesGiveTheIdentity) {
    const PointSet s = slab(40, 6, 50, 500);
    Lists l;
    add_points(&l.a, kMain, s);
    add_points(&l.b, kMain, s);
    const FitRun r = run_fit(l.a, l.b);
    ASSERT_EQ(r.result, 1);
    const FgCamView& v = r.fit.view[0];
    // Equal input must give exactly no rotation, so these are compared without a tolerance. The
    // translation may keep a trace of rounding.
    EXPECT_EQ(v.qw, 1.0);
    EXPECT_EQ(v.qx, 0.0);
    EXPECT_EQ(v.qy, 0.0);
    EXPECT_EQ(v.qz, 0.0);
    EXPECT_NEAR(v.tx, 0.0, 1e-9);
    EXPECT_NEAR(v.ty, 0.0, 1e-9);
    EXPECT_NEAR(v.tz, 0.0, 1e-9);
    // The 40 points fill 14 triangles with 42 corners. The two repeated corners are dropped,
    // leaving 40 vertices.
    EXPECT_EQ(v.verts, 40u);
    EXPECT_EQ(v.pairs, 40u);
    EXPECT_EQ(v.inliers, 40u);
}

TEST(FgRigidFit, RecoversKnownMotions) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const PointSet s = slab(12, 7, 10, 90);
    std::vector<uint32_t> idx(12);
    for (uint32_t i = 0; i < 12; ++i) idx[i] = i;
    struct Case {
        double angle;
        double t[3];
    } cases[] = {{0, {0, 0, 0}}, {0, {5, -3, 2}}, {0.5, {0, 0, 0}}, {1.5, {10, 20, -30}}, {3.0, {1, 1, 1}}};
    for (const Case& c : cases) {
        double axis[3];
        random_axis(rng, axis);
        double r[9];
        axis_angle(axis, c.angle, r);
        const PointSet m = moved(s, r, c.t);
        double out[7];
        ASSERT_EQ(FrameGen::fit_rigid(s.pts.data(), m.pts.data(), idx.data(), 12, out), 1);
        SCOPED_TRACE(c.angle);
        // The output holds the quaternion as w, x, y, z and then the translation. A quaternion and
        // its negative are the same rotation, so the sign is settled by w not being negative; a
        // turn of 3.0 comes close to that border with w = cos 1.5 = 0.07.
        EXPECT_GE(out[0], 0.0);
        EXPECT_NEAR(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3], 1.0, 1e-12);
        double got[9];
        FrameGen::quat_matrix(out, got);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[k], r[k], 1e-5);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[4 + k], c.t[k], 1e-3);
    }
    // Only the indexed points count.
    PointSet m = moved(s, std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}.data(), std::array<double, 3>{}.data());
    // Throws point 0 far off. The index list below leaves it out, so the fit has to stay at the
    // exact identity.
    m.pts[0] += 1000;
    const uint32_t rest[3] = {3, 5, 7};
    double out[7];
    ASSERT_EQ(FrameGen::fit_rigid(s.pts.data(), m.pts.data(), rest, 3, out), 1);
    EXPECT_EQ(out[0], 1.0);
}

TEST(FgSourceOrder, KeysThenPositionsWithNaNAfter) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        // The first field is compared as an unsigned key, so 0xFFFFFFFF sorts after 2, and x, y
        // and z decide between equal keys in that order. The last field takes no part: 7 and 8
        // compare as equal. A NaN that is reached gives 1 whichever side it is on, even against
        // another NaN.
        FgSrcVert a, b;
        int want;
    } cases[] = {
        {{1, 5, 5, 5, 0}, {2, 0, 0, 0, 0}, -1},
        {{0xFFFFFFFF, 0, 0, 0, 0}, {2, 9, 9, 9, 0}, 1},
        {{3, 1, 9, 9, 0}, {3, 2, 0, 0, 0}, -1},
        {{3, 1, 2, 9, 0}, {3, 1, 3, 0, 0}, -1},
        {{3, 1, 2, 3, 0}, {3, 1, 2, 2, 0}, 1},
        {{3, 1, 2, 3, 7}, {3, 1, 2, 3, 8}, 0},
        {{3, nan, 2, 3, 0}, {3, 1, 2, 3, 0}, 1},
        {{3, 1, 2, 3, 0}, {3, nan, 2, 3, 0}, 1},
        {{3, 1, nan, 3, 0}, {3, 1, nan, 3, 0}, 1},
        {{3, 0, nan, 3, 0}, {3, 1, 2, 3, 0}, -1},  // decided before the NaN is reached
    };
    for (const Case& c : cases) EXPECT_EQ(FrameGen::src_cmp(c.a, c.b), c.want) << c.a.key << " " << c.a.x;
}

TEST(FgSourceOrder, GatherSortsAndDropsSharedVertices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Lists l;
    FgPrim p{};
    p.view_key = 5;
    // Key 0 marks a vertex without a source and is skipped. Keys 9 and 4 occur in two triangles at
    // the same position and merge, whereas key 2 occurs at x = 3 twice and once with a NaN, which
    // equals nothing and so stays as an entry of its own.
    const uint32_t keys[3][3] = {{9, 4, 0}, {4, 9, 2}, {2, 2, 7}};
    const float xs[3][3] = {{1, 1, 0}, {1, 1, 3}, {nan, 3, 0}};
    for (int t = 0; t < 3; ++t) {
        for (int k = 0; k < 3; ++k) {
            p.src_key[k] = keys[t][k];
            p.pos[k][0] = xs[t][k];
            p.pos[k][2] = 10;
        }
        fg_prims_add(&l.a, &p);
    }
    p.view_key = 6;  // another view: not gathered
    fg_prims_add(&l.a, &p);
    // Sized for every corner of every triangle in the list, the most that gathering can write.
    std::vector<FgSrcVert> out(3 * l.a.count);
    const uint32_t n = FrameGen::gather(&l.a, 5, out.data());
    // Keys 9 and 4 once each, key 2 at x = 3 once and with a NaN x once, key 7 once.
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(out[0].key, 2u);
    EXPECT_EQ(out[0].x, 3.0f);
    EXPECT_EQ(out[1].key, 2u);
    EXPECT_TRUE(std::isnan(out[1].x));
    EXPECT_EQ(out[2].key, 4u);
    EXPECT_EQ(out[3].key, 7u);
    EXPECT_EQ(out[4].key, 9u);
}

TEST(FgPrims, GrowKeepAndHash) {
    Lists l;
    FgPrim p{};
    for (uint32_t i = 0; i < 2500; ++i) {
        p.index = i;
        ASSERT_EQ(fg_prims_add(&l.a, &p), 1);
    }
    EXPECT_EQ(l.a.count, 2500u);
    // The capacity doubles from 1024 through 2048 to 4096, so 2500 adds grow the list twice, and
    // the loop below checks that the entries survived the moves.
    EXPECT_EQ(l.a.capacity, 4096u);
    for (uint32_t i = 0; i < 2500; ++i) ASSERT_EQ(l.a.prims[i].index, i);
    fg_prims_reset(&l.a);
    // A reset empties the list but keeps its memory for the next frame; only freeing gives the
    // block back.
    EXPECT_EQ(l.a.count, 0u);
    EXPECT_EQ(l.a.capacity, 4096u);
    fg_prims_free_for_test(&l.a);
    EXPECT_EQ(l.a.prims, nullptr);
    EXPECT_EQ(l.a.capacity, 0u);

    // FNV-1a over the words' bytes, least significant first: "abcd" "efgh".
    const uint32_t words[2] = {0x64636261, 0x68676665};
    EXPECT_EQ(fg_hash(0x811C9DC5u, words, 2), 0x76daaa8du);
    EXPECT_EQ(fg_hash(0x811C9DC5u, words, 0), 0x811C9DC5u);
    // Hashing word by word, with each result as the next seed, gives the same value as hashing
    // both at once, so a key can be built up in steps. Hashing no words returns the seed.
    EXPECT_EQ(fg_hash(fg_hash(0x811C9DC5u, words, 1), words + 1, 1), 0x76daaa8du);
}

}  // namespace
