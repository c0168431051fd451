// Flat screen-space triangles without a precise source (HUD elements, sprites drawn as triangles, overlays)
// cannot follow the camera fit. When the same one appears in both real frames a little apart, it moves on
// screen instead; the small moving ones are marked for the generated frames. And one view of the camera fit
// as the affine map of its placement at a phase, for consumers that transform points themselves.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gl/fg/fg_core.h"

namespace {

constexpr int kCandidates = 8;  // keyless triangles of the other frame examined for a counterpart
constexpr float kHudSize = 48;  // largest width and height of a triangle that is marked as moving HUD

bool keyless(const FgPrim& p) { return p.src_key[0] == 0 && p.src_key[1] == 0 && p.src_key[2] == 0; }

}  // namespace

extern "C" {

void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, double phase, float* x, float* y, float tolerance) {
    if (!(phase < 1) || !(phase > 0) || !a || !b || a->count == 0 || !a->prims) return;
    const float f = float(phase);
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < a->count; ++i) {
        const FgPrim& pa = a->prims[i];
        if (!keyless(pa)) continue;
        const FgPrim* counterpart = nullptr;
        int examined = 0;
        for (uint32_t j = cursor; j < b->count && examined < kCandidates; ++j) {
            const FgPrim& pb = b->prims[j];
            if (!keyless(pb)) continue;
            ++examined;
            if (pb.prim_key == pa.prim_key && pb.view_key == pa.view_key) {
                counterpart = &pb;
                cursor = j + 1;
                break;
            }
        }
        if (!counterpart) continue;
        bool moved = false, near = true;
        for (int k = 0; k < 3; ++k) {
            const float ddx = counterpart->sx[k] - pa.sx[k], ddy = counterpart->sy[k] - pa.sy[k];
            near = near && std::fabs(ddx) <= tolerance && std::fabs(ddy) <= tolerance;
            moved = moved || ddx != 0 || ddy != 0;
        }
        if (!near || !moved) continue;
        for (int k = 0; k < 3; ++k) {
            x[3 * size_t(i) + k] = pa.sx[k] + (counterpart->sx[k] - pa.sx[k]) * f;
            y[3 * size_t(i) + k] = pa.sy[k] + (counterpart->sy[k] - pa.sy[k]) * f;
        }
    }
}

void fg_hud_match(const FgPrimList* a, const FgPrimList* b, float tolerance, uint8_t* flags) {
    if (!a || !flags) return;
    std::memset(flags, 0, a->count);
    if (!b || a->count == 0 || !a->prims) return;
    if (size_t(a->count) > std::numeric_limits<size_t>::max() / 3 / (2 * sizeof(float))) return;
    const size_t n = 3 * size_t(a->count);
    float* x = static_cast<float*>(FrameGen::alloc(2 * n * sizeof(float)));
    if (!x) return;
    float* y = x + n;
    for (uint32_t i = 0; i < a->count; ++i)
        for (int k = 0; k < 3; ++k) {
            x[3 * size_t(i) + k] = a->prims[i].sx[k];
            y[3 * size_t(i) + k] = a->prims[i].sy[k];
        }
    fg_hud_lerp(a, b, 0.5, x, y, tolerance);
    for (uint32_t i = 0; i < a->count; ++i) {
        const FgPrim& p = a->prims[i];
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        if (!(w <= kHudSize) || !(h <= kHudSize)) continue;
        for (int k = 0; k < 3; ++k) {
            const size_t j = 3 * size_t(i) + k;
            if (!(x[j] == p.sx[k]) || !(y[j] == p.sy[k])) flags[i] = 1;  // NaN counts as moved
        }
    }
    std::free(x);
}

int fg_view_affine(const FgCamFit* fit, int view, double phase, float m[9], float t[3]) {
    if (!fit || view < 0 || uint32_t(view) >= fit->views || view >= 4) return 0;
    const FgCamView& cv = fit->view[view];
    const double q[4] = {cv.qw, cv.qx, cv.qy, cv.qz};
    double r[9], pq[4], p[9];
    FrameGen::quat_matrix(q, r);
    FrameGen::partial_quat(q, phase, pq);
    FrameGen::quat_matrix(pq, p);
    // M = P Rᵀ, t = phase T − M T: a point of the placed frame back to the other frame, then forward by the
    // phase's share of the motion.
    double md[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            md[3 * i + j] = p[3 * i] * r[3 * j] + p[3 * i + 1] * r[3 * j + 1] + p[3 * i + 2] * r[3 * j + 2];
    const double tt[3] = {cv.tx, cv.ty, cv.tz};
    for (int i = 0; i < 3; ++i) {
        t[i] = float(phase * tt[i] - (md[3 * i] * tt[0] + md[3 * i + 1] * tt[1] + md[3 * i + 2] * tt[2]));
        for (int j = 0; j < 3; ++j) m[3 * i + j] = float(md[3 * i + j]);
    }
    return 1;
}

}  // extern "C"
