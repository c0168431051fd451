// The pixel walk of a line, shared by every renderer so that they all light the same pixels: from the first
// end to the last, both included. `point(x, y, k)` gets each pixel with its step k along the major axis
// (0 at the first end, max(|dx|, |dy|) at the last).
//
// An x-major line (|dx| >= |dy|) steps x by one per pixel and y by the error term. A y-major line steps y by
// one per pixel and puts row t at x0 + floor((2·t·|dx| + |dy| - 1) / (2·|dy|)) toward x1: an exact half
// rounds back toward the first end, as the console draws it.
#pragma once

#include <cstdint>
#include <cstdlib>

template <class F>
void gpu_line_walk(int x0, int y0, int x1, int y1, F&& point) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    if (dy > dx) {
        const long long den = 2LL * dy;
        for (int t = 0; t <= dy; ++t) {
            const int off = int((2LL * t * dx + dy - 1) / den);
            point(x0 + sx * off, y0 + sy * t, t);
        }
        return;
    }
    int err = dx - dy;
    int x = x0, y = y0;
    for (int k = 0;; ++k) {
        point(x, y, k);
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        const bool step_y = dx >= e2, step_x = e2 >= -dy;
        if (step_y) y += sy;
        if (step_x) x += sx;
        err += (step_y ? dx : 0) - (step_x ? dy : 0);
    }
}

// The 24-bit colour at step k of n along a shaded line: each 8-bit channel steps from the first end's in 12-bit
// fixed point, (c0·2^12 + k·trunc((c1 − c0)·2^12 / n) + 0x800) >> 12, which stays between the two ends.
inline uint32_t gpu_line_shade(uint32_t c0, uint32_t c1, int k, int n) {
    if (n <= 0) return c0 & 0xFFFFFF;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int a = int((c0 >> shift) & 0xFF), b = int((c1 >> shift) & 0xFF);
        const int step = (b - a) * 4096 / n;
        out |= uint32_t((a * 4096 + k * step + 0x800) >> 12) << shift;
    }
    return out;
}
