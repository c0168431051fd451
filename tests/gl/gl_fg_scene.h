// Recorded command streams for frame generation, run through the render thread's executor on the calling thread:
// the payloads as the recording back end writes them, and a ground grid under a moving camera whose every vertex
// has a frame-generation source.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gl/gl_fg.h"
#include "gl/gl_renderer.h"

namespace fgscene {

inline void exec(uint16_t op, std::vector<int32_t> words) {
    gl_renderer_exec_for_test(op, 0, words.data(), uint32_t(words.size() * 4));
}

inline void area(int x1, int y1, int x2, int y2) { exec(20, {x1, y1, x2, y2}); }
inline void flat(int x0, int y0, int x1, int y1, int x2, int y2, int colour) { exec(9, {x0, y0, x1, y1, x2, y2, colour}); }
inline void fill(int x, int y, int w, int h, int colour) { exec(7, {x, y, w, h, colour}); }
inline void rect(int x, int y, int w, int h, int colour) { exec(13, {x, y, w, h, colour}); }
inline void semi(int on, int mode) { exec(1, {on, mode}); }

inline void present(int x, int y, int w, int h) {
    int32_t head[20] = {};
    head[11] = x, head[12] = y, head[13] = w, head[14] = h;
    head[19] = 6;
    gl_renderer_exec_for_test(31, 0, head, sizeof head);
}

// The frame-generation source of the next triangle: keys, screen positions, view-space positions, distances.
inline void source(const uint32_t keys[3], const int xs[3], const int ys[3], const int32_t pos[3][3], const uint32_t h[3]) {
    gl_renderer_fg_source(keys, pos, h, xs, ys);  // recorded only while the render thread records
    uint8_t p[84];
    gl_renderer_fg_source_payload(keys, pos, h, xs, ys, p);
    gl_renderer_exec_for_test(38, 0, p, sizeof p);
}

// A ground grid seen by a camera that moves 6 units to the right per frame: every vertex has a source, so the
// camera fit of the two newest frames finds the motion.
inline void grid_frame(int y, int frame, int cols = 8, int rows = 6) {
    const int kCols = cols, kRows = rows;
    constexpr uint32_t kH = 160;
    std::vector<int> sxv(size_t(kRows * kCols)), syv(sxv.size());
    std::vector<int32_t> posv(sxv.size() * 3), fxv(sxv.size()), fyv(sxv.size());
    auto sx = [&](int r, int c) -> int& { return sxv[size_t(r * kCols + c)]; };
    auto sy = [&](int r, int c) -> int& { return syv[size_t(r * kCols + c)]; };
    auto pos = [&](int r, int c) { return &posv[size_t(r * kCols + c) * 3]; };
    auto fx = [&](int r, int c) -> int32_t& { return fxv[size_t(r * kCols + c)]; };
    auto fy = [&](int r, int c) -> int32_t& { return fyv[size_t(r * kCols + c)]; };
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const int32_t X = -210 + 420 * c / (kCols - 1) - 6 * frame, Y = -20 + 120 * r / (kRows - 1),
                          Z = 260 + 200 * r / (kRows - 1);
            pos(r, c)[0] = X, pos(r, c)[1] = Y, pos(r, c)[2] = Z;
            const double px = double(X) * kH / Z + 160, py = double(Y) * kH / Z + 120;
            fx(r, c) = int32_t(std::lround(px * 65536)), fy(r, c) = int32_t(std::lround((py + y) * 65536));
            sx(r, c) = int(std::lround(px)), sy(r, c) = int(std::lround(py)) + y;
        }
    area(0, y, 319, y + 239);
    fill(0, y, 320, 240, 0x0010);
    const uint32_t h[3] = {kH, kH, kH};
    for (int r = 0; r + 1 < kRows; ++r)
        for (int c = 0; c + 1 < kCols; ++c)
            for (int half = 0; half < 2; ++half) {
                const int v[3][2] = {{r, c}, {r, c + 1}, {r + 1, half ? c + 1 : c}};
                const int w[3][2] = {{r, c + 1}, {r + 1, c + 1}, {r + 1, c}};
                const int(*t)[2] = half ? w : v;
                uint32_t keys[3];
                int xs[3], ys[3];
                int32_t p[3][3];
                std::vector<int32_t> precise = {1};
                for (int k = 0; k < 3; ++k) {
                    const int rr = t[k][0], cc = t[k][1];
                    keys[k] = uint32_t(1000 + rr * kCols + cc);
                    xs[k] = sx(rr, cc), ys[k] = sy(rr, cc);
                    std::memcpy(p[k], pos(rr, cc), 12);
                    precise.push_back(fx(rr, cc));
                    precise.push_back(fy(rr, cc));
                }
                source(keys, xs, ys, p, h);
                exec(5, precise);
                flat(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], ((r * 7 + c * 3 + half) & 15) << 1 | 0x4000);
            }
}

}  // namespace fgscene
