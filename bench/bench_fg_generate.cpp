// The cost of one generated frame against the real frame it is made from, on the camera scene of the frame-generation
// end-to-end test (tests/guest/fg_camera.h: ground, boxes, markers and HUD under a camera circling the origin, every
// projected vertex with a frame-generation source) drawn by Mesa's llvmpipe: the real frame is its command stream,
// as the GPU front end records it, run through the render thread's executor and presented; a generated frame is one
// tick of a job between the two newest frames, by replay and by reprojection. The aim for replay is at most 1.3
// times the real frame; reprojection is printed to catch regressions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <SDL_opengl.h>

#include "bench/gl_bench_window.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "tests/gl/gl_fg_scene.h"

namespace {

using namespace fgscene;

bool start() {
    static bool ok = [] {
        SDL_Window* w = gl_bench_window();
        if (!w) return false;
        GL_BACKEND.set_scale(1);
        if (!gl_renderer_init_context(w)) return false;
        gpu_reset_state(1);
        gr_install_backend_for_test(&GL_BACKEND, 1);
        gr_init(gpu_get_vram());
        return true;
    }();
    return ok;
}

// The method in force as the frame-generation report gives it (1 reprojection, 0 replay), -1 without a report.
int method_in_force() {
    char json[8192];
    const int n = gl_renderer_frame_gen_json(json, sizeof json);
    const char* at = n > 0 && size_t(n) < sizeof json ? std::strstr(json, "\"reproject\":") : nullptr;
    return at ? std::atoi(at + std::strlen("\"reproject\":")) : -1;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The real frame's cost: its commands and present with frame generation off, finished on the GPU.
double real_frame_seconds() {
    gl_renderer_set_frame_generation(0);
    double total = 0;
    const int warm = 2, reps = 8;
    for (int i = 0; i < warm + reps; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        camera_frame(i % 2 ? 256 : 0, i);
        present(0, i % 2 ? 256 : 0, 320, 240);
        glFinish();
        if (i >= warm) total += seconds_since(t0);
    }
    return total / reps;
}

void generated(benchmark::State& state, int method) {
    if (!start()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const double real = real_frame_seconds();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_fg_reset_for_test();
    gl_renderer_frame_gen_configure(120.0, 59.94);
    gl_renderer_set_frame_generation(1);
    gl_renderer_set_frame_generation_method(method);
    const uint64_t t = 3000000000000ull;
    gl_renderer_fg_clock_for_test(t);
    present(0, 0, 320, 240);
    present(0, 256, 320, 240);
    camera_frame(0, 0);
    present(0, 0, 320, 240);
    present(0, 0, 320, 240);
    camera_frame(256, 1);
    present(0, 256, 320, 240);
    // A long job on a slow clock: every tick draws one more frame early in the interval.
    gl_renderer_fg_job_for_test(1 << 30, t, 1000000000000ull, 1000);
    uint64_t generated0 = 0;
    gl_renderer_frame_gen_counts(&generated0, nullptr);
    double spent = 0;
    for (auto _ : state) {
        int pending = 0, k = 0, n = 0;
        uint64_t due = 0;
        gl_renderer_fg_job_state_for_test(&pending, &k, &n, &due);
        const auto t0 = std::chrono::steady_clock::now();
        fg_tick(nullptr, due);
        glFinish();
        spent += seconds_since(t0);
    }
    uint64_t generated1 = 0;
    gl_renderer_frame_gen_counts(&generated1, nullptr);
    const double per = spent / double(state.iterations());
    state.counters["real_ms"] = real * 1e3;
    state.counters["gen_ms"] = per * 1e3;
    state.counters["ratio"] = real > 0 ? per / real : 0;
    state.counters["drawn"] = double(generated1 - generated0) / double(state.iterations());
    state.counters["method"] = method_in_force();
    gl_renderer_set_frame_generation(0);
    gl_renderer_fg_clock_for_test(0);
    unsetenv("PSX_FRAME_GEN_FORCE");
}

void BM_GeneratedFrameReplay(benchmark::State& state) { generated(state, 0); }
void BM_GeneratedFrameReprojection(benchmark::State& state) { generated(state, 1); }

BENCHMARK(BM_GeneratedFrameReplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_GeneratedFrameReprojection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
