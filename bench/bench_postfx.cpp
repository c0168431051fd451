// The OpenGL present of a 640 x 480 display into a 640 x 480 window on Mesa's llvmpipe, at internal scales 1 and
// 2: presents per second plain, with the vibrant colour style, with bloom and with FXAA. Each frame draws one
// precise 3D triangle first, so every present has fresh content (and bloom fresh marks). Compare the effects'
// rates with the plain one of the same scale.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gl_bench_window.h"

namespace {

enum Effect { kPlain, kVibrant, kBloom, kFxaa };

void BM_GlPresentEffect(benchmark::State& state) {
    const int scale = int(state.range(0));
    const Effect effect = Effect(state.range(1));
    SDL_Window* w = gl_bench_window(640, 480);
    GL_BACKEND.set_scale(scale);
    if (!w || !gl_renderer_init_context(w)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    gl_bench_install_noise(0x7FFF);
    gl_renderer_set_bloom(effect == kBloom ? 1.0f : 0.0f);
    gl_renderer_set_post_aa(effect == kFxaa ? 1 : 0);
    gl_renderer_set_post_shader(effect == kVibrant ? ZP_POSTFX_DIR "/vibrant.pfx" : "");
    int frame = 0;
    for (auto _ : state) {
        const int o = frame++ % 64;
        gr_set_precise_triangle(1, (200 + o) << 16, 100 << 16, (400 + o) << 16, 120 << 16, (260 + o) << 16, 300 << 16);
        gr_set_depth_triangle(1, 1500, 1500, 1500);
        gr_draw_flat_triangle(200 + o, 100, 400 + o, 120, 260 + o, 300, 0x7FFF);
        gl_renderer_present_vram(0, 0, 640, 480, 0, 0);
    }
    state.counters["presents_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_post_aa(0);
    gl_renderer_set_post_shader("");
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}
BENCHMARK(BM_GlPresentEffect)
    ->ArgsProduct({{1, 2}, {kPlain, kVibrant, kBloom, kFxaa}})
    ->ArgNames({"scale", "effect"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
