// Software rasteriser throughput at 1x: a fixed frame of textured (4-bit CLUT) and gouraud triangles spread
// over a 320 x 240 screen. Reports pixels per second and how many such frames fit in one 60 Hz frame time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "raster_scene.h"

namespace {

using raster_scene::draw;
using raster_scene::make_frame;
using raster_scene::Tri;

void setup_vram() {
    gr_install_backend_for_test(nullptr, 0);
    sw_renderer_set_scale(1);
    gpu_reset_state(1);
    raster_scene::setup_textures();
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
