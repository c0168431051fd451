// What the GPU front end and NCLIP get out of precise geometry: a precise position for a vertex word (from
// the shadow of the word it was read from, or from the geometry-correction cache), the precise word query,
// and the precise winding of the GTE's three screen positions. Every answer is checked against the integer
// the guest produced, so a stale or unrelated shadow never moves a vertex.
#include "gte/gte.h"
#include "gte/pgxp_internal.h"

namespace Kelvardin::GTE {

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// Whether one axis of a candidate stands for the integer i: 0 yes, 1 integer mismatch. `distance` receives
// its distance in pixels for the tolerance test.
int accept_axis(int32_t p, int i, uint32_t wrap_bits, bool off_pixel, double* distance) {
    const int64_t d = int64_t{p} - int64_t{i} * 65536;
    if (off_pixel) {
        if (d < -0xFFFF || d > 0x1FFFF) return 1;
        const double u = double(d) / 65536.0;
        *distance = u < 0.0 ? -u : (u > 1.0 ? u - 1.0 : 0.0);
        return 0;
    }
    const uint32_t sign = i < 0 ? 3u : 0u;
    if (g_pvs.preserve_projection && i >= -1023 && i <= 1022 && wrap_bits == sign) {
        if (d < -0x3FFFF || d > 0x4FFFF) return 1;  // four pixels below to five above
    } else if ((p >> 16) != i) {
        return 1;
    }
    *distance = d < 0 ? -double(d) / 65536.0 : double(d) / 65536.0;
    return 0;
}

// Moves a candidate by the difference between the GPU's 11-bit coordinate and the word's 16-bit one when the
// guest value left the 11-bit range and wrapped.
int32_t wrap_correct(int32_t candidate, int gpu, uint32_t half) {
    const int32_t word16 = int16_t(half);
    const int32_t word11 = int32_t(half << 21) >> 21;
    const uint32_t top = (half >> 11) & 0x1Fu;
    if (gpu == word11 && gpu != word16 && top != 0 && top != 0x1Fu)
        return candidate + int32_t(int16_t(uint16_t(gpu - word16))) * 65536;
    return candidate;
}

// The shared body of the counted and the probing vertex query.
int precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* ox, int32_t* oy, uint16_t* oz, bool count) {
    auto integer = [&](uint16_t z) {
        if (count) ++g_pv_stats.native;
        if (ox) *ox = x * 65536;
        if (oy) *oy = y * 65536;
        if (oz) *oz = z;
        return 0;
    };
    if (count) ++g_pv_stats.lookups;
    int32_t cx = 0, cy = 0;
    uint16_t flags = 0, z = 0;
    int source = 0;
    const PGXPValue* p = (address != kNoAddress && g_pvs.enabled) ? pv_word(address) : nullptr;
    if (p && pv_current(*p) && (p->flags & (kPvX | kPvY))) {
        if ((p->flags & 3) == 3 && p->value == word) {
            cx = p->x;
            cy = p->y;
            flags = p->flags;
            source = 2;
            z = (p->flags & kPvZ) ? p->z : 0;
        } else {
            if (count) ++g_pv_stats.value_mismatch;
            if (!g_pvs.position_fallback) return integer(0);
        }
    } else if (!g_pvs.position_fallback) {
        return integer(0);
    }
    if (source == 0) {
        const int hit = count ? gte_geometry_correction_lookup(word, &cx, &cy)
                              : gte_geometry_correction_lookup_probe(word, &cx, &cy);
        if (!hit) return integer(0);
        source = 1;
    }
    cx = wrap_correct(cx, x, word & 0xFFFFu);
    cy = wrap_correct(cy, y, word >> 16);
    switch (pgxp_accept(cx, cy, x, y, word, flags)) {
    case 0:
        if (count) {
            ++(source == 2 ? g_pv_stats.dataflow_hit : g_pv_stats.fallback_hit);
            if (z != 0) ++g_pv_stats.w_valid;
        }
        if (ox) *ox = cx;
        if (oy) *oy = cy;
        if (oz) *oz = z;
        return source;
    case 1:
        if (count) ++g_pv_stats.trunc_reject;
        return integer(0);
    default:
        if (count) {
            ++g_pv_stats.tolerance_reject;
            if (z != 0) ++g_pv_stats.depth_only;
        }
        return integer(z);
    }
}

}  // namespace

}  // namespace Kelvardin::GTE

using namespace Kelvardin::GTE;

extern "C" {

int pgxp_accept(int32_t x16, int32_t y16, int x, int y, uint32_t word, uint32_t flags) {
    double dx = 0.0, dy = 0.0;
    if (accept_axis(x16, x, (word >> 11) & 3u, (flags & kPvXOff) != 0, &dx) ||
        accept_axis(y16, y, (word >> 27) & 3u, (flags & kPvYOff) != 0, &dy))
        return 1;
    const double tolerance = g_pvs.tolerance;
    if (tolerance >= 0.0 && (dx > tolerance || dy > tolerance)) return 2;
    return 0;
}

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* px, int32_t* py, uint16_t* depth) {
    return precise_vertex(address, word, x, y, px, py, depth, true);
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y) {
    return precise_vertex(address, word, x, y, nullptr, nullptr, nullptr, false);
}

int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z) {
    if (!g_pvs.enabled) return 0;
    ++g_pv_stats.word_lookups;
    const PGXPValue* p = pv_word(address);
    if (!p || !pv_current(*p)) {
        ++g_pv_stats.word_untracked;
        pv_word_miss(address, word, p, 1);
        return 0;
    }
    if (p->value != word) {
        ++g_pv_stats.word_mismatch;
        pv_word_miss(address, word, p, 2);
        return 0;
    }
    if ((p->flags & 3) != 3) {
        ++g_pv_stats.word_partial;
        pv_word_miss(address, word, p, 3);
        return 0;
    }
    if (x16) *x16 = p->x;
    if (y16) *y16 = p->y;
    const uint16_t depth = (p->flags & kPvZ) ? p->z : 0;
    if (z) *z = depth;
    if (depth != 0) {
        ++g_pv_stats.word_hit;
        return 1;
    }
    ++g_pv_stats.word_no_z;
    pv_word_miss(address, word, p, 4);
    return 0;
}

int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* value) {
    if (!g_pvs.active) return 0;
    const uint32_t words[3] = {sxy0, sxy1, sxy2};
    int64_t x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        const PGXPValue& v = g_pv.gte[12 + k];
        if (!pv_current(v) || (v.flags & 3) != 3 || v.value != words[k]) return 0;
        if (pgxp_accept(v.x, v.y, int16_t(words[k]), int16_t(words[k] >> 16), words[k], v.flags) != 0) return 0;
        x[k] = v.x;
        y[k] = v.y;
    }
    const int64_t p = (y[2] - y[0]) * (x[1] - x[0]) + (x[0] - x[2]) * (y[1] - y[0]);
    if (value) *value = p;
    ++g_pv_stats.nclip_precise;
    return 1;
}

}  // extern "C"
