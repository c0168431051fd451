// A synthetic 3D scene for the frame-generation tests: a ground grid, boxes at several depths, one box that
// moves on its own (with a spike whose tip is new in the newer frame and a keyless shadow corner), and
// keyless HUD triangles, seen through up to four views, each with its own camera pose. Frames are projected
// as the geometry coprocessor's sources describe them: screen = x * H / z + the view's centre.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gl/fg/fg_core.h"

namespace fgtest {

// Row-major rotation of `angle` radians about a unit axis.
inline void axis_angle(const double axis[3], double angle, double r[9]) {
    const double q[4] = {std::cos(angle / 2), axis[0] * std::sin(angle / 2), axis[1] * std::sin(angle / 2),
                         axis[2] * std::sin(angle / 2)};
    FrameGen::quat_matrix(q, r);
}

inline void mat_mul(const double a[9], const double b[9], double out[9]) {
    double t[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::memcpy(out, t, sizeof t);
}

inline void mat_vec(const double m[9], const double v[3], double out[3]) {
    double t[3];
    for (int i = 0; i < 3; ++i) t[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
    std::memcpy(out, t, sizeof t);
}

// World to view space: v = R w + t.
struct Pose {
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double t[3] = {0, 0, 0};

    void apply(const double w[3], double out[3]) const {
        mat_vec(r, w, out);
        for (int k = 0; k < 3; ++k) out[k] += t[k];
    }
    // This pose followed by a camera motion v -> Q v + T (in view space).
    Pose then(const double q[9], const double tr[3]) const {
        Pose p;
        mat_mul(q, r, p.r);
        mat_vec(q, t, p.t);
        for (int k = 0; k < 3; ++k) p.t[k] += tr[k];
        return p;
    }
};

struct View {
    float rect[4];
    double h;  // projection distance
    Pose pose;

    double cx() const { return (rect[0] + rect[2]) / 2.0; }
    double cy() const { return (rect[1] + rect[3]) / 2.0; }
    uint32_t key() const {
        const uint32_t w[4] = {uint32_t(int32_t(rect[0])), uint32_t(int32_t(rect[1])), uint32_t(int32_t(rect[2])),
                               uint32_t(int32_t(rect[3]))};
        return fg_hash(0x811C9DC5u, w, 4);
    }
    uint32_t prim_key(uint32_t command) const {
        const uint32_t w[4] = {uint32_t(int32_t(rect[0])), uint32_t(int32_t(rect[1])), uint32_t(int32_t(rect[2])),
                               uint32_t(int32_t(rect[3]))};
        return fg_hash(command, w, 4);
    }
    void project(const double v[3], double* sx, double* sy) const {
        *sx = v[0] * h / v[2] + cx();
        *sy = v[1] * h / v[2] + cy();
    }
};

// A world-space vertex with its source key (0 = none).
struct WorldVertex {
    double w[3];
    uint32_t key;
};
struct WorldTri {
    WorldVertex v[3];
    uint32_t command;
};

inline uint32_t source_key(uint32_t model, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    const uint32_t w[4] = {model, a, b, c};
    const uint32_t h = fg_hash(0x811C9DC5u, w, 4);
    return h ? h : 1;
}

// Appends the triangle, with every vertex projected through the view.
inline void add_tri(FgPrimList* list, const View& view, const WorldTri& t) {
    FgPrim p{};
    p.index = list->count;
    p.prim_key = view.prim_key(t.command);
    p.view_key = view.key();
    std::memcpy(p.view_rect, view.rect, sizeof p.view_rect);
    for (int k = 0; k < 3; ++k) {
        double v[3], sx, sy;
        view.pose.apply(t.v[k].w, v);
        view.project(v, &sx, &sy);
        p.src_key[k] = t.v[k].key;
        p.sx[k] = float(sx);
        p.sy[k] = float(sy);
        for (int a = 0; a < 3; ++a) p.pos[k][a] = float(v[a]);
        p.proj[k] = float(view.h);
    }
    fg_prims_add(list, &p);
}

// A keyless flat triangle given on screen, relative to the view's rectangle.
inline void add_hud(FgPrimList* list, const View& view, uint32_t command, const float sx[3], const float sy[3]) {
    FgPrim p{};
    p.index = list->count;
    p.prim_key = view.prim_key(command);
    p.view_key = view.key();
    std::memcpy(p.view_rect, view.rect, sizeof p.view_rect);
    for (int k = 0; k < 3; ++k) {
        p.sx[k] = sx[k];
        p.sy[k] = sy[k];
        p.pos[k][2] = 1;
    }
    fg_prims_add(list, &p);
}

struct Box {
    uint32_t model;
    double centre[3];
    double half;
};

inline void box_corner(const Box& b, int c, const double offset[3], WorldVertex* out) {
    const double s[3] = {(c & 1) ? 1.0 : -1.0, (c & 2) ? 1.0 : -1.0, (c & 4) ? 1.0 : -1.0};
    for (int k = 0; k < 3; ++k) out->w[k] = b.centre[k] + offset[k] + s[k] * b.half;
    out->key = source_key(b.model, uint32_t(c));
}

inline void add_box(std::vector<WorldTri>& tris, const Box& b, const double offset[3]) {
    static constexpr int kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                         {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    uint32_t cmd = b.model << 8;
    for (const auto& f : kFaces) {
        WorldTri t1{}, t2{};
        box_corner(b, f[0], offset, &t1.v[0]);
        box_corner(b, f[1], offset, &t1.v[1]);
        box_corner(b, f[2], offset, &t1.v[2]);
        box_corner(b, f[0], offset, &t2.v[0]);
        box_corner(b, f[2], offset, &t2.v[1]);
        box_corner(b, f[3], offset, &t2.v[2]);
        t1.command = cmd++;
        t2.command = cmd++;
        tris.push_back(t1);
        tris.push_back(t2);
    }
}

constexpr uint32_t kGroundModel = 1, kMovingModel = 9, kSpikeModel = 10;
constexpr double kMovingCentre[3] = {0, 20, 160};

// The world of one frame. `newer` selects the newer frame's moving-box position and spike tip.
struct SceneOptions {
    double moving_offset[3] = {4, 0, -3};  // where the moving box is in the newer frame
    bool moving_box = true;
    int grid = 16;  // ground quads per side
};

inline std::vector<WorldTri> world(const SceneOptions& o, bool newer) {
    std::vector<WorldTri> tris;
    const int n = o.grid;
    // Ground: y = 40, x in [-200, 200], z in [80, 480].
    auto ground = [&](int i, int j) {
        WorldVertex v;
        v.w[0] = -200 + 400.0 * i / n;
        v.w[1] = 40;
        v.w[2] = 80 + 400.0 * j / n;
        v.key = source_key(kGroundModel, uint32_t(i), uint32_t(j));
        return v;
    };
    uint32_t cmd = 1;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            tris.push_back({{ground(i, j), ground(i + 1, j), ground(i + 1, j + 1)}, cmd++});
            tris.push_back({{ground(i, j), ground(i + 1, j + 1), ground(i, j + 1)}, cmd++});
        }
    const double still[3] = {0, 0, 0};
    const Box boxes[] = {{2, {-60, 20, 120}, 10},
                         {3, {50, 10, 200}, 15},
                         {4, {-20, 0, 300}, 20},
                         {5, {80, 5, 400}, 25}};
    for (const Box& b : boxes) add_box(tris, b, still);
    if (o.moving_box) {
        const Box mb = {kMovingModel, {kMovingCentre[0], kMovingCentre[1], kMovingCentre[2]}, 8};
        const double* off = newer ? o.moving_offset : still;
        add_box(tris, mb, off);
        // A spike on the top face whose tip is modelled anew in the newer frame (a new source key).
        WorldTri spike{};
        box_corner(mb, 0, off, &spike.v[0]);
        box_corner(mb, 1, off, &spike.v[1]);
        for (int k = 0; k < 3; ++k) spike.v[2].w[k] = kMovingCentre[k] + off[k];
        spike.v[2].w[1] -= 16;
        spike.v[2].key = source_key(kSpikeModel, newer ? 2u : 1u);
        spike.command = 0x900;
        tris.push_back(spike);
        // A shadow triangle: two box corners and a keyless corner on the ground.
        WorldTri shadow{};
        box_corner(mb, 2, off, &shadow.v[0]);
        box_corner(mb, 3, off, &shadow.v[1]);
        shadow.v[2] = {{kMovingCentre[0] + off[0] + 20, 40, kMovingCentre[2] + off[2]}, 0};
        shadow.command = 0x901;
        tris.push_back(shadow);
    }
    return tris;
}

// The frame as seen through the views, with two keyless HUD triangles per view (one still, one moving by
// `hud_shift` pixels in x in the newer frame).
inline void frame(FgPrimList* list, const std::vector<View>& views, const SceneOptions& o, bool newer,
                  float hud_shift = 2) {
    const std::vector<WorldTri> tris = world(o, newer);
    for (const View& v : views) {
        for (const WorldTri& t : tris) add_tri(list, v, t);
        const float x0 = v.rect[0] + 8, y0 = v.rect[1] + 8, d = newer ? hud_shift : 0;
        const float still_x[3] = {x0, x0 + 20, x0}, still_y[3] = {y0, y0, y0 + 12};
        const float move_x[3] = {x0 + 40 + d, x0 + 60 + d, x0 + 40 + d};
        add_hud(list, v, 0xF00, still_x, still_y);
        add_hud(list, v, 0xF01, move_x, still_y);
    }
}

// A split screen: the top half looks down the ground, the bottom half looks at it from the side.
inline std::vector<View> split_views() {
    View top{{0, 0, 320, 120}, 260, {}};
    View bottom{{0, 120, 320, 240}, 200, {}};
    const double up[3] = {0, 1, 0};
    axis_angle(up, -0.3, bottom.pose.r);
    bottom.pose.t[0] = 20;
    bottom.pose.t[2] = 40;
    return {top, bottom};
}

// View-space points on an 11 x 11 grid, row by row, each its own source.
using PointGrid = std::vector<std::array<double, 3>>;

inline void backdrop(FgPrimList* list, const View& view, const PointGrid& g) {
    auto vertex = [&](int i, int j, FgPrim& p, int k) {
        const std::array<double, 3>& v = g[size_t(j) * 11 + size_t(i)];
        double sx, sy;
        view.project(v.data(), &sx, &sy);
        p.src_key[k] = source_key(50, uint32_t(i), uint32_t(j));
        p.sx[k] = float(sx);
        p.sy[k] = float(sy);
        for (int a = 0; a < 3; ++a) p.pos[k][a] = float(v[a]);
        p.proj[k] = float(view.h);
    };
    uint32_t cmd = 0;
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
            for (int half = 0; half < 2; ++half) {
                FgPrim p{};
                p.index = list->count;
                p.prim_key = view.prim_key(cmd++);
                p.view_key = view.key();
                std::memcpy(p.view_rect, view.rect, sizeof p.view_rect);
                vertex(i, j, p, 0);
                vertex(i + 1, j + half, p, 1);
                vertex(half ? i : i + 1, j + 1, p, 2);
                fg_prims_add(list, &p);
            }
}

// A fit of the newer list against the older one; every match entry starts out as garbage.
struct FitRun {
    FgCamFit fit{};
    std::vector<FgVertMatch> matches;
    int result = 0;
};

inline FitRun run_fit(const FgPrimList& first, const FgPrimList& second, const FgCamParams& params) {
    FitRun r;
    r.matches.assign(3 * size_t(second.count ? second.count : 1), FgVertMatch{9, 9, 9, {9, 9, 9}});
    r.result = fg_cam_fit(&first, &second, &params, &r.fit, r.matches.data());
    return r;
}

inline FitRun run_fit(const FgPrimList& first, const FgPrimList& second) {
    FgCamParams p;
    fg_cam_defaults(&p);
    return run_fit(first, second, p);
}

// Working-array allocations fail after the first n while this lives.
struct AllocLimit {
    explicit AllocLimit(int64_t n) { fg_fail_allocations_after_for_test(n); }
    ~AllocLimit() { fg_fail_allocations_after_for_test(-1); }
};

struct Lists {
    FgPrimList a{}, b{};
    ~Lists() {
        fg_prims_free_for_test(&a);
        fg_prims_free_for_test(&b);
    }
};

}  // namespace fgtest
