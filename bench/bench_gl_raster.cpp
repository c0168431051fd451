// The software rasteriser's benchmark frame drawn through the OpenGL back end under Mesa's llvmpipe (a CPU
// renderer: these figures guard against regressions, they are not GPU figures), at internal scales 1 and 4,
// beside the software rasteriser drawing the same frame. Each iteration draws the frame and waits until the GPU
// surface holds it.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "gl_bench_window.h"
#include "raster_scene.h"

namespace {

void report(benchmark::State& state) {
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SoftwareFrame(benchmark::State& state) {
    gr_install_backend_for_test(nullptr, 0);
    sw_renderer_set_scale(1);
    gpu_reset_state(1);
    raster_scene::setup_textures();
    const std::vector<raster_scene::Tri> tris = raster_scene::make_frame();
    for (auto _ : state) {
        for (const raster_scene::Tri& t : tris) raster_scene::draw(t);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_SoftwareFrame)->Unit(benchmark::kMillisecond);

void BM_OpenGlFrame(benchmark::State& state) {
    const int scale = int(state.range(0));
    gl_renderer_shutdown();
    GL_BACKEND.set_scale(scale);
    // The renderer's start-up lines would break the benchmark table.
    std::fflush(stdout);
    const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    const int ok = gl_bench_window() ? gl_renderer_init_context(gl_bench_window()) : 0;
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (saved >= 0) close(saved);
    if (null_fd >= 0) close(null_fd);
    if (!ok) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    gl_renderer_set_dithering(0);
    gpu_reset_state(1);
    gr_install_backend_for_test(&GL_BACKEND, 1);
    gr_init(gpu_get_vram());
    gl_renderer_restage_vram_after_savestate();
    raster_scene::setup_textures();
    const std::vector<raster_scene::Tri> tris = raster_scene::make_frame();
    uint16_t word = 0;
    for (auto _ : state) {
        for (const raster_scene::Tri& t : tris) raster_scene::draw(t);
        gl_renderer_fbo_peek(0, 0, 1, 1, &word);  // the frame is on the surface once a word of it is read back
        benchmark::DoNotOptimize(word);
    }
    report(state);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}
BENCHMARK(BM_OpenGlFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
