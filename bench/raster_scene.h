// The rasteriser benchmarks' frame: textured (4-bit CLUT) and gouraud triangles spread over a 320 x 240 screen,
// the same on every run, drawn through the renderer interface so any back end can draw it.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"

namespace raster_scene {

struct Tri {
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
    bool textured;
};

constexpr int kTriangles = 2000;

// A small deterministic generator so every run draws the same frame.
inline uint32_t next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

inline std::vector<Tri> make_frame() {
    std::vector<Tri> tris;
    uint32_t s = 12345;
    for (int i = 0; i < kTriangles; ++i) {
        Tri t{};
        t.textured = (i & 1) == 0;
        const int cx = int(next(s) % 320), cy = int(next(s) % 240);
        const int size = 8 + int(next(s) % 33);
        for (int k = 0; k < 3; ++k) {
            t.x[k] = cx + int(next(s) % uint32_t(size)) - size / 2;
            t.y[k] = cy + int(next(s) % uint32_t(size)) - size / 2;
            t.u[k] = int(next(s) % 64);
            t.v[k] = int(next(s) % 64);
            t.c[k] = next(s) & 0xFFFFFF;
        }
        tris.push_back(t);
    }
    return tris;
}

inline void draw(const Tri& t) {
    if (t.textured)
        gr_draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1], t.u[1], t.v[1], t.c[1],
                                         t.x[2], t.y[2], t.u[2], t.v[2], t.c[2], 0, 480, 5, 0);
    else
        gr_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
}

// The screen's drawing area and the CLUT and texture page the textured triangles read, written through the
// current back end so a GPU back end receives them as uploads.
inline void setup_textures() {
    gr_set_draw_area(0, 0, 319, 239);
    std::vector<uint16_t> clut(16);
    for (int i = 0; i < 16; ++i) clut[size_t(i)] = uint16_t(i ? 0x1000 + i * 0x421 : 0);
    gr_vram_transfer_in(0, 480, 16, 1, clut.data());
    std::vector<uint16_t> page(64 * 256);
    for (int v = 0; v < 256; ++v)
        for (int w = 0; w < 64; ++w) page[size_t(v) * 64 + size_t(w)] = uint16_t(0x1234 * (v + w + 1));
    gr_vram_transfer_in(320, 0, 64, 256, page.data());
}

}  // namespace raster_scene
