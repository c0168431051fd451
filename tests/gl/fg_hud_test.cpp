// Keyless triangles interpolated on screen between their two real frames, the marks on small moving ones,
// and the per-view affine map against the placement it stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gl/fg/fg_core.h"
#include "tests/gl/fg_scene.h"

using namespace fgtest;

namespace {

const View kView{{0, 0, 320, 240}, 260, {}};
const View kOther{{0, 0, 160, 240}, 260, {}};

void hud(FgPrimList* l, const View& v, uint32_t cmd, float x, float y, float w = 20, float h = 12) {
    const float xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h};
    add_hud(l, v, cmd, xs, ys);
}

// A triangle with a precise source: never a HUD counterpart.
void keyed(FgPrimList* l, const View& v, uint32_t cmd) {
    FgPrim p{};
    p.prim_key = v.prim_key(cmd);
    p.view_key = v.key();
    p.src_key[0] = 5;
    fg_prims_add(l, &p);
}

struct Screen {
    std::vector<float> x, y;
    explicit Screen(const FgPrimList& l) {
        for (uint32_t i = 0; i < l.count; ++i)
            for (int k = 0; k < 3; ++k) {
                x.push_back(l.prims[i].sx[k]);
                y.push_back(l.prims[i].sy[k]);
            }
    }
};

TEST(FgHud, MovesCorrespondingKeylessTriangles) {
    struct Case {
        const char* name;
        double phase;
        float tolerance;
        float want_shift;
    } cases[] = {
        {"2 px at a quarter, tolerance 24", 0.25, 24, 0.5f},
        {"2 px is beyond tolerance 1", 0.25, 1, 0},
        {"exactly the tolerance", 0.5, 2, 1.0f},
        {"phase 0 does nothing", 0, 24, 0},
        {"phase 1 does nothing", 1, 24, 0},
    };
    for (const Case& c : cases) {
        Lists l;
        hud(&l.a, kView, 1, 100, 50);
        hud(&l.b, kView, 1, 102, 50);
        hud(&l.a, kView, 2, 10, 10);  // identical in both frames
        hud(&l.b, kView, 2, 10, 10);
        Screen s(l.a);
        fg_hud_lerp(&l.a, &l.b, c.phase, s.x.data(), s.y.data(), c.tolerance);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s.x[k], l.a.prims[0].sx[k] + c.want_shift) << c.name;
            EXPECT_EQ(s.y[k], l.a.prims[0].sy[k]) << c.name;
            EXPECT_EQ(s.x[3 + k], l.a.prims[1].sx[k]) << c.name;
        }
    }
}

TEST(FgHud, FindsCounterpartsInOrderWithinEightKeylessCandidates) {
    // Four triangles in both frames, in the same order; before each counterpart B has `extra` other keyless
    // triangles, keyed ones (which do not count) and the same command in another view: with six extra, the
    // counterpart is the eighth keyless candidate.
    struct Case {
        int extra;
        bool found;
    } cases[] = {{0, true}, {3, true}, {6, true}, {7, false}};
    for (const Case& c : cases) {
        Lists l;
        for (uint32_t t = 0; t < 4; ++t) hud(&l.a, kView, 10 + t, 20.0f * t, 100);
        for (uint32_t t = 0; t < 4; ++t) {
            for (int e = 0; e < c.extra; ++e) {
                hud(&l.b, kView, 1000 + 10 * t + e, 300, 200);
                keyed(&l.b, kView, 10 + t);
            }
            hud(&l.b, kOther, 10 + t, 20.0f * t + 1, 100);  // same command in another view: no counterpart
            hud(&l.b, kView, 10 + t, 20.0f * t + 2, 100);
        }
        Screen s(l.a);
        fg_hud_lerp(&l.a, &l.b, 0.5, s.x.data(), s.y.data(), 24);
        for (uint32_t t = 0; t < 4; ++t)
            EXPECT_EQ(s.x[3 * t], l.a.prims[t].sx[0] + (c.found ? 1.0f : 0.0f)) << c.extra << " extra, triangle " << t;
    }
}

TEST(FgHud, MarksOnlySmallMovingTriangles) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Lists l;
    hud(&l.a, kView, 1, 100, 50);  // 20 x 12, moves: marked
    hud(&l.b, kView, 1, 103, 50);
    hud(&l.a, kView, 2, 10, 10);  // still: not marked
    hud(&l.b, kView, 2, 10, 10);
    hud(&l.a, kView, 3, 10, 200, 60, 10);  // 60 x 10, moves: too wide to mark
    hud(&l.b, kView, 3, 14, 200, 60, 10);
    hud(&l.a, kView, 4, 200, 10, 48, 48);  // 48 x 48 moves: marked
    hud(&l.b, kView, 4, 200, 11, 48, 48);
    hud(&l.a, kView, 5, 250, 100);  // moves beyond the tolerance: not marked
    hud(&l.b, kView, 5, 290, 100);
    hud(&l.a, kView, 6, 150, 150);  // a NaN counterpart is beyond any tolerance
    hud(&l.b, kView, 6, nan, 150);
    keyed(&l.a, kView, 7);  // keyed: not HUD
    keyed(&l.b, kView, 7);
    std::vector<uint8_t> flags(l.a.count, 7);
    fg_hud_match(&l.a, &l.b, 24, flags.data());
    const std::vector<uint8_t> want = {1, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(flags, want);
    // Without working arrays, or without the other frame, nothing is marked; the flags are still cleared.
    {
        AllocLimit limit(0);
        std::vector<uint8_t> flags0(l.a.count, 7);
        fg_hud_match(&l.a, &l.b, 24, flags0.data());
        EXPECT_EQ(flags0, std::vector<uint8_t>(l.a.count, 0));
    }
    std::vector<uint8_t> none(l.a.count, 7);
    fg_hud_match(&l.a, nullptr, 24, none.data());
    EXPECT_EQ(none, std::vector<uint8_t>(l.a.count, 0));
}

TEST(FgViewAffine, MapsPointsWhereThePlacementPutsThem) {
    // A fitted view from a real pair of frames.
    Lists l;
    PointGrid a, b;
    const double axis[3] = {0.3, 0.9, 0.3};
    const double len = std::sqrt(0.99);
    const double ax[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
    double r[9];
    axis_angle(ax, 0.2, r);
    const double t[3] = {5, -3, 12};
    for (int j = 0; j <= 10; ++j)
        for (int i = 0; i <= 10; ++i) {
            const double p[3] = {20.0 * i - 100, 15.0 * j - 75, 150 + 7.0 * ((i * 3 + j) % 5)};
            double q[3];
            mat_vec(r, p, q);
            a.push_back({p[0], p[1], p[2]});
            b.push_back({q[0] + t[0], q[1] + t[1], q[2] + t[2]});
        }
    backdrop(&l.a, kView, a);
    backdrop(&l.b, kView, b);
    FitRun run = run_fit(l.a, l.b);
    ASSERT_EQ(run.result, 1);
    FgCamFit& fit = run.fit;
    const std::vector<FgVertMatch>& m = run.matches;

    for (double phase : {0.0, 0.3, 0.75}) {
        float mm[9], tt[3];
        ASSERT_EQ(fg_view_affine(&fit, 0, phase, mm, tt), 1);
        std::vector<float> x(3 * l.b.count), y(3 * l.b.count);
        fg_cam_place(&l.b, &fit, m.data(), phase, x.data(), y.data(), nullptr);
        for (uint32_t i = 0; i < l.b.count; ++i)
            for (int k = 0; k < 3; ++k) {
                const float* p = l.b.prims[i].pos[k];
                double q[3];
                for (int row = 0; row < 3; ++row)
                    q[row] = mm[3 * row] * p[0] + mm[3 * row + 1] * p[1] + mm[3 * row + 2] * p[2] + tt[row];
                double sx, sy;
                kView.project(q, &sx, &sy);
                ASSERT_NEAR(x[3 * i + k], sx, 0.01) << phase;
                ASSERT_NEAR(y[3 * i + k], sy, 0.01) << phase;
            }
        if (phase == 0.0) {
            // At phase 0 the map takes a point back to the other frame: the older list's positions.
            for (uint32_t i = 0; i < l.b.count; ++i)
                for (int k = 0; k < 3; ++k) {
                    const float* p = l.b.prims[i].pos[k];
                    for (int row = 0; row < 3; ++row)
                        EXPECT_NEAR(mm[3 * row] * p[0] + mm[3 * row + 1] * p[1] + mm[3 * row + 2] * p[2] + tt[row],
                                    l.a.prims[i].pos[k][row], 1e-3);
                }
        }
    }

    float mm[9], tt[3];
    EXPECT_EQ(fg_view_affine(&fit, 1, 0.5, mm, tt), 0);  // view index equal to the number of views
    EXPECT_EQ(fg_view_affine(&fit, -1, 0.5, mm, tt), 0);
    EXPECT_EQ(fg_view_affine(nullptr, 0, 0.5, mm, tt), 0);
    fit.ok = 0;  // the fit's own verdict is not consulted
    EXPECT_EQ(fg_view_affine(&fit, 0, 0.5, mm, tt), 1);
}

}  // namespace
