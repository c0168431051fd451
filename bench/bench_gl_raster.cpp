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

// Starts the GL back end at `scale` (window mode forced when asked) with the renderer's start-up lines kept out
// of the benchmark table; false when no context can be had.
bool start(int scale, bool window_mode) {
    gl_renderer_shutdown();
    GL_BACKEND.set_scale(scale);
    if (window_mode) setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    std::fflush(stdout);
    const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    const int ok = gl_bench_window() ? gl_renderer_init_context(gl_bench_window()) : 0;
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (saved >= 0) close(saved);
    if (null_fd >= 0) close(null_fd);
    unsetenv("PSX_GL_HIRES_WINDOW");
    if (!ok) return false;
    gl_renderer_set_dithering(0);
    gpu_reset_state(1);
    gr_install_backend_for_test(&GL_BACKEND, 1);
    gr_init(gpu_get_vram());
    gl_renderer_restage_vram_after_savestate();
    raster_scene::setup_textures();
    return true;
}

// The frame drawn with nothing else going on (mode 0), with a native-wide target of 428 columns current for the
// frame buffer at column 0 (mode 1), or in high-resolution-window mode with the display's tile made (mode 2).
void frame(benchmark::State& state, int scale, int mode) {
    if (!start(scale, mode == 2)) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    std::fflush(stdout);
    const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    if (mode == 1) {
        gr_wide_configure(428, 54);
        gr_wide_set_target(0);
    }
    if (mode == 2) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (saved >= 0) close(saved);
    if (null_fd >= 0) close(null_fd);
    const std::vector<raster_scene::Tri> tris = raster_scene::make_frame();
    uint16_t word = 0;
    for (auto _ : state) {
        for (const raster_scene::Tri& t : tris) raster_scene::draw(t);
        gl_renderer_fbo_peek(0, 0, 1, 1, &word);  // the frame is on the surface once a word of it is read back
        benchmark::DoNotOptimize(word);
    }
    report(state);
    gr_wide_configure(0, 0);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}

void BM_OpenGlFrame(benchmark::State& state) { frame(state, int(state.range(0)), 0); }
BENCHMARK(BM_OpenGlFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Against BM_OpenGlFrame/2: the wide pass (aim: at most 2.2 times) and window mode (aim: at most 1.5 times).
void BM_OpenGlFrameWideTarget(benchmark::State& state) { frame(state, 2, 1); }
BENCHMARK(BM_OpenGlFrameWideTarget)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenGlFrameWindowMode(benchmark::State& state) { frame(state, 2, 2); }
BENCHMARK(BM_OpenGlFrameWindowMode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
