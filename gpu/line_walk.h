// The pixel walk of a line, shared by every renderer so that they all light the same pixels: from the first
// end to the last, both included, stepping x, y or both by the error term. `point(x, y, k)` gets each pixel
// with its index k along the walk.
#pragma once

#include <cstdlib>

template <class F>
void gpu_line_walk(int x0, int y0, int x1, int y1, F&& point) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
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
