// Software rasteriser texel fetch: texture window, 4/8-bit CLUT and 15-bit direct texels, the bilinear filter
// and the UV limits that keep it inside the texture area a primitive uses.
#include <cmath>

#include "gpu/sw_internal.h"

namespace sw {

// Turns texture coordinates into texels and works out, per primitive, the texel range that
// filtering may touch. The limit functions for triangles and rectangles reduce a primitive to an
// inclusive range and store it in g_uv_lim through one common setter. The bilinear fetch clamps
// its samples to that range and reads each through the point fetch, which applies the texture
// window, page and palette. The limits must therefore be set for the current primitive before its
// first filtered texel, or those of the previous one apply.
void set_uv_limits(int umin, int umax, int vmin, int vmax) {
    // Compared as bit patterns: a range reaching below 0 crosses the page edge too.
    if (uint32_t(umin ^ umax) < 256u) {
        g_uv_lim[0] = umin & 0xFF, g_uv_lim[2] = umax & 0xFF;
    } else {
        // A range of 250 to 260 xors to 510 and so crosses a page. Wrapped, its ends would be 250
        // and 4, a reversed range, so the full page is allowed instead.
        g_uv_lim[0] = 0, g_uv_lim[2] = 255;
    }
    if (uint32_t(vmin ^ vmax) < 256u) {
        g_uv_lim[1] = vmin & 0xFF, g_uv_lim[3] = vmax & 0xFF;
    } else {
        g_uv_lim[1] = 0, g_uv_lim[3] = 255;
    }
}

// Coverage leaves out the right and bottom edges, so the coordinate of a vertex there is never
// quite reached. With u running 0 to 64 over x 0 to 64, the last texel used is 63, and the limit
// is trimmed to match. A falling gradient trims the low end instead.
void tri_uv_limits(const int* xs, const int* ys, const int* us, const int* vs) {
    auto mn3 = [](const int* a) { return a[0] < a[1] ? (a[0] < a[2] ? a[0] : a[2]) : (a[1] < a[2] ? a[1] : a[2]); };
    auto mx3 = [](const int* a) { return a[0] > a[1] ? (a[0] > a[2] ? a[0] : a[2]) : (a[1] > a[2] ? a[1] : a[2]); };
    int umin = mn3(us), umax = mx3(us), vmin = mn3(vs), vmax = mx3(vs);
    if (!g_perspective_valid) {
        const long long a = (long long)(xs[1] - xs[0]) * (ys[2] - ys[0]) - (long long)(xs[2] - xs[0]) * (ys[1] - ys[0]);
        auto grad = [&](const int* c) -> long long {
            if (a == 0) return 0;
            const long long dx = (long long)c[0] * (ys[1] - ys[2]) + (long long)c[1] * (ys[2] - ys[0]) +
                                 (long long)c[2] * (ys[0] - ys[1]);
            const long long dy = (long long)c[0] * (xs[2] - xs[1]) + (long long)c[1] * (xs[0] - xs[2]) +
                                 (long long)c[2] * (xs[1] - xs[0]);
            // Only a coordinate that changes along one screen axis is trimmed; one that changes
            // along both yields 0 and keeps its full range. The area's sign then cancels the
            // winding.
            long long g = dx == 0 ? dy : (dy == 0 ? dx : 0);
            return a < 0 ? -g : g;
        };
        auto adjust = [](int& lo, int& hi, long long g) {
            if (g > 0 && hi > lo) --hi;
            if (g < 0 && hi > lo) ++lo;
        };
        adjust(umin, umax, grad(us));
        adjust(vmin, vmax, grad(vs));
    }
    set_uv_limits(umin, umax, vmin, vmax);
}

namespace {
// The span is signed: start 10 with span 4 covers 10..13, and with span -4 covers 7..10.
void range_of(int start, int span, int& lo, int& hi) {
    if (span > 0)
        lo = start, hi = start + span - 1;
    else if (span < 0)
        lo = start + span + 1, hi = start;
    else
        lo = hi = start;
}
// The end b is exclusive in either direction: 10 to 14 gives 10..13, and 10 to 6 gives 7..10.
void range_between(int a, int b, int& lo, int& hi) {
    if (b > a)
        lo = a, hi = b - 1;
    else if (b < a)
        lo = b + 1, hi = a;
    else
        lo = hi = a;
}
}  // namespace

void rect_uv_limits(int u, int v, int w, int h) {
    int ul, uh, vl, vh;
    range_of(u, w, ul, uh);
    range_of(v, h, vl, vh);
    set_uv_limits(ul, uh, vl, vh);
}

void rect_scaled_uv_limits(int u0, int v0, int u1, int v1) {
    int ul, uh, vl, vh;
    range_between(u0, u1, ul, uh);
    range_between(v0, v1, vl, vh);
    set_uv_limits(ul, uh, vl, vh);
}

}  // namespace sw

using namespace sw;

extern "C" {

uint16_t texel_fetch(int u, int v, int texpage, int clut_x, int clut_y) {
    if (g_tw_mask_x | g_tw_mask_y) {
        // Masked bits are replaced by the offset's: mask 3 and offset 1 turn u = 20 into 12.
        u = (u & ~(g_tw_mask_x * 8)) | ((g_tw_off_x & g_tw_mask_x) * 8);
        v = (v & ~(g_tw_mask_y * 8)) | ((g_tw_off_y & g_tw_mask_y) * 8);
    }
    const int row = ((texpage & 0x10 ? 256 : 0) + v) & 511;
    const int page_x = (texpage & 0xF) * 64;
    const uint16_t* line = g_vram + size_t(row) * 1024;
    if (texpage & 0x100) return line[(page_x + u) & 1023];
    const uint16_t* clut = g_vram + size_t(clut_y & 511) * 1024;
    if (((texpage >> 7) & 3) == 1) {
        // Two indices share a halfword, low byte first: u = 5 reads the high byte of halfword 2.
        const uint16_t word = line[(page_x + u / 2) & 1023];
        const int index = (word >> (8 * (u & 1))) & 0xFF;
        return clut[(clut_x + index) & 1023];
    }
    // Four indices share a halfword, lowest bits first: u = 6 takes bits 8 to 11 of halfword 1.
    const uint16_t word = line[(page_x + u / 4) & 1023];
    const int index = (word >> (4 * (u & 3))) & 0xF;
    return clut[(clut_x + index) & 1023];
}

uint16_t texel_fetch_bilinear(float u, float v, int texpage, int clut_x, int clut_y) {
    const float fu = std::floor(u), fv = std::floor(v);
    const int wu = int((u - fu) * 256.0f);
    const int wv = int((v - fv) * 256.0f);
    const int iu = int(fu), iv = int(fv);
    int ub = iu & 0xFF, vb = iv & 0xFF;
    // Texel centres lie at .5, so the neighbour is on whichever side of the centre the sample
    // falls. For u = 10.25 it is texel 9, with a quarter of the weight.
    int un = (iu + (wu < 128 ? -1 : 1)) & 0xFF;
    int vn = (iv + (wv < 128 ? -1 : 1)) & 0xFF;
    if (!(g_tw_mask_x | g_tw_mask_y)) {
        auto cu = [](int c) { return c < g_uv_lim[0] ? g_uv_lim[0] : (c > g_uv_lim[2] ? g_uv_lim[2] : c); };
        auto cv = [](int c) { return c < g_uv_lim[1] ? g_uv_lim[1] : (c > g_uv_lim[3] ? g_uv_lim[3] : c); };
        ub = cu(ub), un = cu(un), vb = cv(vb), vn = cv(vn);
    }
    const uint16_t t00 = texel_fetch(ub, vb, texpage, clut_x, clut_y);
    // A transparent nearest texel makes the whole result transparent, so cut-out shapes keep their
    // outline. Past this point w[0] is at least 128 * 128, which keeps the divisor p above zero.
    if (t00 == 0) return 0;
    const uint16_t t10 = texel_fetch(un, vb, texpage, clut_x, clut_y);
    const uint16_t t01 = texel_fetch(ub, vn, texpage, clut_x, clut_y);
    const uint16_t t11 = texel_fetch(un, vn, texpage, clut_x, clut_y);
    const int gu = std::abs(wu - 128), gv = std::abs(wv - 128);
    const int hu = 256 - gu, hv = 256 - gv;
    const uint16_t t[4] = {t00, t10, t01, t11};
    int w[4] = {hu * hv, hv * gu, hu * gv, gu * gv};
    // Transparent neighbours lose their weight, and dividing by the remaining sum stops them from
    // darkening the edge.
    for (int i = 1; i < 4; ++i)
        if (t[i] == 0) w[i] = 0;
    long long p = 0, r = 0, g = 0, b = 0, semi = 0;
    for (int i = 0; i < 4; ++i) {
        p += w[i];
        r += (long long)(t[i] & 0x1F) * w[i];
        g += (long long)((t[i] >> 5) & 0x1F) * w[i];
        b += (long long)((t[i] >> 10) & 0x1F) * w[i];
        if (t[i] & 0x8000) semi += w[i];
    }
    uint16_t out = uint16_t((r / p) | (g / p) << 5 | (b / p) << 10);
    // The semi-transparency bit cannot be averaged, so it is set when texels holding at least half
    // the weight carry it.
    if (2 * semi >= p) out |= 0x8000;
    return out;
}

}  // extern "C"
