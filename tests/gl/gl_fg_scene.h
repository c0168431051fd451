// Recorded command streams for frame generation, run through the render thread's executor on the calling thread:
// the payloads as the recording back end writes them, a ground grid under a moving camera whose every vertex has a
// frame-generation source, and the camera scene of tests/guest/fg_camera.h as the GPU front end records it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gl/fg/fg.h"
#include "gl/gl_renderer.h"
#include "tests/guest/fg_camera.h"

namespace fgscene {

inline void exec(uint16_t op, std::vector<int32_t> words) {
    gl_renderer_exec_for_test(op, 0, words.data(), uint32_t(words.size() * 4));
}

inline void area(int x1, int y1, int x2, int y2) { exec(20, {x1, y1, x2, y2}); }
inline void flat(int x0, int y0, int x1, int y1, int x2, int y2, int colour) {
    exec(9, {x0, y0, x1, y1, x2, y2, colour});
}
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
inline void source(const uint32_t keys[3], const int xs[3], const int ys[3], const int32_t pos[3][3],
                   const uint32_t h[3]) {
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

// A 0xBBGGRR colour of the camera scene as a 15-bit colour.
inline int colour15(uint32_t bgr) {
    return int(((bgr & 0xFF) >> 3) | (((bgr >> 8) & 0xFF) >> 3) << 5 | ((bgr >> 16) >> 3) << 10);
}

// One quad of the camera scene in frame f (world corners in the order of a four-point polygon), drawn into the
// buffer at (0, y) as two flat triangles with the sources the GTE would have noted.
inline void camera_quad(int y, int f, const int (*corner)[3], int colour) {
    int pos[3], rt[9], tr[3];
    fgcam_pose(f, pos, rt, tr);
    int xs[4], ys[4];
    int32_t view[4][3];
    uint32_t keys[4];
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i)
            view[k][i] = int32_t((int64_t(tr[i]) * 4096 + int64_t(rt[3 * i]) * corner[k][0] +
                                  int64_t(rt[3 * i + 1]) * corner[k][1] + int64_t(rt[3 * i + 2]) * corner[k][2]) >>
                                 12);
        xs[k] = int(std::lround(160.0 + double(view[k][0]) * FGCAM_H / view[k][2]));
        ys[k] = int(std::lround(120.0 + double(view[k][1]) * FGCAM_H / view[k][2])) + y;
        keys[k] =
            1u + uint32_t((corner[k][0] + 512) * 1024 + (corner[k][1] + 512)) * 1024u + uint32_t(corner[k][2] + 512);
    }
    const uint32_t h[3] = {FGCAM_H, FGCAM_H, FGCAM_H};
    for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 2, 3}}) {
        uint32_t k3[3];
        int x3[3], y3[3];
        int32_t p3[3][3];
        for (int v = 0; v < 3; ++v) {
            k3[v] = keys[tri[v]], x3[v] = xs[tri[v]], y3[v] = ys[tri[v]];
            std::memcpy(p3[v], view[tri[v]], 12);
        }
        source(k3, x3, y3, p3, h);
        flat(x3[0], y3[0], x3[1], y3[1], x3[2], y3[2], colour);
    }
}

// Frame f of the camera scene in the buffer at (0, y): the ground as flat checks, the boxes' visible faces far
// boxes first, the markers and the HUD, as tests/guest/fg_camera.c draws it (the ground there is textured).
inline void camera_frame(int y, int f) {
    area(0, y, 319, y + 239);
    fill(0, y, 320, 240, colour15(FGCAM_SKY_RGB));
    const int half = FGCAM_TILES * FGCAM_TILE / 2;
    for (int row = 0; row < FGCAM_TILES; ++row)
        for (int col = 0; col < FGCAM_TILES; ++col) {
            const int x0 = -half + col * FGCAM_TILE, z0 = -half + row * FGCAM_TILE;
            const int x1 = x0 + FGCAM_TILE, z1 = z0 + FGCAM_TILE;
            const int c[4][3] = {{x0, 0, z0}, {x1, 0, z0}, {x0, 0, z1}, {x1, 0, z1}};
            camera_quad(y, f, c, int((row + col) & 1 ? FGCAM_TEXEL_A : FGCAM_TEXEL_B));
        }
    int cam[3], rt[9], tr[3];
    fgcam_pose(f, cam, rt, tr);
    int order[FGCAM_BOXES];
    for (int i = 0; i < FGCAM_BOXES; ++i) order[i] = i;
    auto dist = [&](int i) {
        const int dx = fgcam_box[i][0] - cam[0], dz = fgcam_box[i][1] - cam[2];
        return dx * dx + dz * dz;
    };
    std::stable_sort(order, order + FGCAM_BOXES, [&](int a, int b) { return dist(a) > dist(b); });
    for (int i : order) {
        short faces[5][4][3];
        int seen[5];
        fgcam_box_faces(i, cam, faces, seen);
        for (int k = 0; k < 5; ++k) {
            int c[4][3];
            for (int v = 0; v < 4; ++v)
                for (int a = 0; a < 3; ++a) c[v][a] = faces[k][v][a];
            if (seen[k]) camera_quad(y, f, c, colour15(fgcam_box_rgb[k]));
        }
    }
    for (int m = 0; m < FGCAM_MARKERS; ++m) {
        const int x = fgcam_marker[m][0], my = fgcam_marker[m][1], z = fgcam_marker[m][2], h = FGCAM_MARKER_HALF;
        const int c[4][3] = {{x - h, my, z - h}, {x + h, my, z - h}, {x - h, my, z + h}, {x + h, my, z + h}};
        camera_quad(y, f, c, colour15(fgcam_marker_rgb[m]));
    }
    rect(FGCAM_HUD_RECT_X, y + FGCAM_HUD_RECT_Y, FGCAM_HUD_RECT_W, FGCAM_HUD_RECT_H, colour15(FGCAM_HUD_RECT_RGB));
    const int hx = FGCAM_HUD_TRI_X + 2 * (f % FGCAM_HUD_PERIOD), hy = y + FGCAM_HUD_TRI_Y, leg = FGCAM_HUD_TRI_LEG;
    flat(hx, hy, hx + leg, hy, hx, hy + leg, colour15(FGCAM_HUD_TRI_RGB));
}

}  // namespace fgscene
