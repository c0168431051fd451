// One dynamic-resolution controller sample: both controllers run once per guest VBlank on the main thread. And
// the OpenGL internal-scale change under Mesa's llvmpipe (a CPU renderer: a regression guard, not a GPU figure),
// each step as a ratio to one frame of the benchmark scene drawn at the scale it leaves.
#include <fcntl.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gl_bench_window.h"
#include "present/dynres.h"
#include "raster_scene.h"

namespace {

void BM_DynresVblankSample(benchmark::State& state) {
    DynresController ctl;
    dynres_init(&ctl, nullptr, 1, 8, 8);
    const double period = 1.0 / 60.0;
    double now = 0.0;
    int i = 0;
    for (auto _ : state) {
        // A load that swings across the busy line every few seconds keeps windows closing and steps happening.
        const double load = (i++ / 300) % 2 ? 0.97 : 0.3;
        const DynresSample s{period, period, load * period, 0};
        now += period;
        benchmark::DoNotOptimize(dynres_sample(&ctl, now, &s));
    }
}
BENCHMARK(BM_DynresVblankSample);

void BM_DynresRenderThreadSample(benchmark::State& state) {
    DynrtController ctl;
    dynrt_init(&ctl, nullptr, 1, 8, 8);
    const double period = 1.0 / 60.0;
    double now = 0.0;
    int i = 0;
    for (auto _ : state) {
        const double load = (i++ / 300) % 2 ? 1.1 : 0.3;
        const DynrtSample s{period, period, 1, load * period, 0.0, 0, 0.0};
        now += period;
        benchmark::DoNotOptimize(dynrt_sample(&ctl, now, &s));
    }
}
BENCHMARK(BM_DynresRenderThreadSample);

// Runs f with the renderer's log lines kept out of the benchmark table.
template <class F>
auto quietly(F f) {
    std::fflush(stdout);
    const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    auto result = f();
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null_fd >= 0) close(null_fd);
    return result;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One frame of the scene, finished on the surface.
double scene_frame_s(const std::vector<raster_scene::Tri>& tris) {
    uint16_t word = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const raster_scene::Tri& t : tris) raster_scene::draw(t);
    gl_renderer_fbo_peek(0, 0, 1, 1, &word);
    benchmark::DoNotOptimize(word);
    return seconds_since(t0);
}

// Steps between scales a and b (a < b) and back, alternately; each step is timed until its work is done.
void BM_DynresScaleStep(benchmark::State& state) {
    const int a = int(state.range(0)), b = int(state.range(1));
    const bool ok = quietly([&] {
        gl_renderer_shutdown();
        GL_BACKEND.set_scale(b);
        gl_renderer_set_dynamic_resolution(1);
        return gl_bench_window() && gl_renderer_init_context(gl_bench_window()) == 1;
    });
    if (!ok || gl_renderer_dynamic_resolution_ceiling() != b) {
        state.SkipWithError("no OpenGL 3.3 context with dynamic resolution");
        return;
    }
    gpu_reset_state(1);
    gr_install_backend_for_test(&GL_BACKEND, 1);
    gr_init(gpu_get_vram());
    gr_set_draw_area(0, 0, 1023, 511);
    raster_scene::setup_textures();
    const std::vector<raster_scene::Tri> tris = raster_scene::make_frame();
    double frame_s[2] = {0.0, 0.0}, step_s[2] = {0.0, 0.0};
    uint64_t steps[2] = {0, 0};
    uint16_t word = 0;
    for (int k = 0; k < 2; ++k) {  // the frame at each scale, best of three
        gl_renderer_step_internal_scale_now(k ? b : a);
        for (int i = 0; i < 3; ++i) {
            const double f = scene_frame_s(tris);
            if (i == 0 || f < frame_s[k]) frame_s[k] = f;
        }
    }
    int at = b;
    for (auto _ : state) {
        const int to = at == a ? b : a;
        const auto t0 = std::chrono::steady_clock::now();
        gl_renderer_step_internal_scale_now(to);
        gl_renderer_fbo_peek(0, 0, 1, 1, &word);  // waits for the step's drawing
        const int from_high = at == b ? 1 : 0;
        step_s[from_high] += seconds_since(t0);
        ++steps[from_high];
        at = to;
    }
    // Ratio of a step to one frame at the scale it leaves: down from b, up from a.
    if (steps[1]) state.counters["down_ratio"] = step_s[1] / double(steps[1]) / frame_s[1];
    if (steps[0]) state.counters["up_ratio"] = step_s[0] / double(steps[0]) / frame_s[0];
    if (steps[1]) state.counters["down_ms"] = step_s[1] / double(steps[1]) * 1000.0;
    if (steps[0]) state.counters["up_ms"] = step_s[0] / double(steps[0]) * 1000.0;
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
    gl_renderer_set_dynamic_resolution(0);
}
BENCHMARK(BM_DynresScaleStep)->Args({1, 2})->Args({2, 4})->Args({3, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
