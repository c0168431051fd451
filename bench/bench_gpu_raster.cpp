// Software rasteriser throughput at 1x: a fixed frame of textured (4-bit CLUT) and gouraud triangles spread
// over a 320 x 240 screen. Reports pixels per second and how many such frames fit in one 60 Hz frame time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"

namespace {

struct Tri {
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
    bool textured;
};

constexpr int kTriangles = 2000;

// A small deterministic generator so every run draws the same frame.
uint32_t next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

std::vector<Tri> make_frame() {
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

void draw(const Tri& t) {
    if (t.textured)
        gr_draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1], t.u[1], t.v[1], t.c[1],
                                         t.x[2], t.y[2], t.u[2], t.v[2], t.c[2], 0, 480, 5, 0);
    else
        gr_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
}

void setup_vram() {
    gr_install_backend_for_test(nullptr, 0);
    sw_renderer_set_scale(1);
    gpu_reset_state(1);
    gr_set_draw_area(0, 0, 319, 239);
    uint16_t* vram = gpu_get_vram();
    for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = uint16_t(i ? 0x1000 + i * 0x421 : 0);
    for (int v = 0; v < 256; ++v)
        for (int w = 0; w < 64; ++w) vram[v * 1024 + 320 + w] = uint16_t(0x1234 * (v + w + 1));
}

// Pixels each triangle covers, counted once by drawing it alone onto a cleared screen.
int64_t frame_pixels(const std::vector<Tri>& tris) {
    uint16_t* vram = gpu_get_vram();
    int64_t total = 0;
    for (const Tri& t : tris) {
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) vram[y * 1024 + x] = 0xFFFF;
        draw(t);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) total += vram[y * 1024 + x] != 0xFFFF;
    }
    return total;
}

void BM_SoftwareRasterFrame(benchmark::State& state) {
    setup_vram();
    const std::vector<Tri> tris = make_frame();
    const int64_t pixels = frame_pixels(tris);
    for (auto _ : state) {
        for (const Tri& t : tris) draw(t);
        benchmark::ClobberMemory();
    }
    state.counters["pixels_per_frame"] = double(pixels);
    state.counters["pixels_per_second"] =
        benchmark::Counter(double(pixels) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames_per_60Hz_frame"] =
        benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoftwareRasterFrame)->Unit(benchmark::kMillisecond);

}  // namespace
