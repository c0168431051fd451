// The software present path headless: 1,000 frames of a 640 x 480 display through the per-VBlank driver
// into an SDL window on the dummy video driver, unpaced. Reports host frames per second.
// The OpenGL present path: the same display area presented into a 640 x 480 window (Mesa's llvmpipe through SDL's
// offscreen driver) at scales 1 and 2, drawn and swapped every time (a drawn cell forces it) or skipped unchanged.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gl_bench_window.h"
#include "present/present.h"

namespace {

void BM_SoftwarePresent640x480(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_Window* win = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!ren) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    present_set_window(win);
    present_set_sdl_renderer(ren);
    gpu_init();
    gpu_write_gp1(0x03000000u);                       // display on
    gpu_write_gp1(0x08000027u);                       // 640 wide, interlaced 480 lines
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));  // full vertical range
    uint16_t* vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(i * 2654435761u >> 17);
    sdl_vblank_present();  // follows the guest video standard once, so the periods below stay as set
    // Unpaced: a guest period of 0 keeps the cadence refresh from restoring a pacing period.
    const double guest_period = g_guest_frame_period_ms, period = g_frame_period_ms;
    g_guest_frame_period_ms = g_frame_period_ms = 0;
    constexpr int kFrames = 1000;
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f) sdl_vblank_present();
    state.counters["host_fps"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
    g_guest_frame_period_ms = guest_period, g_frame_period_ms = period;
    present_set_sdl_renderer(nullptr);
    present_release_sdl_resources();
    SDL_DestroyRenderer(ren);
    present_set_window(nullptr);
    SDL_DestroyWindow(win);
    // The OpenGL cases below need SDL's video started again on a GL-capable driver.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_VIDEODRIVER");
}
BENCHMARK(BM_SoftwarePresent640x480)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Runs `body` with standard output sent to /dev/null (the renderer's start-up and placement lines).
template <typename F>
void quietly(F body) {
    std::fflush(stdout);
    const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    body();
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null_fd >= 0) close(null_fd);
}

void gl_present(benchmark::State& state, bool drawn) {
    SDL_Window* window = gl_bench_window(640, 480);
    int ok = 0;
    quietly([&] {
        GL_BACKEND.set_scale(int(state.range(0)));
        gl_renderer_set_swap_interval(0);  // unpaced
        ok = window ? gl_renderer_init_context(window) : 0;
    });
    if (!ok) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    gl_bench_install_noise(0xFFFF);
    quietly([] {
        for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 640, 480, 0, 1);  // past any forced presents
    });
    uint16_t colour = 0;
    for (auto _ : state) {
        if (drawn) gr_draw_flat_rect(0, 0, 1, 1, ++colour & 0x7FFF);
        gl_renderer_present_vram(0, 0, 640, 480, 0, 1);
        glFinish();
    }
    state.counters["presents_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}

void BM_OpenGlPresent640x480(benchmark::State& state) { gl_present(state, true); }
BENCHMARK(BM_OpenGlPresent640x480)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_OpenGlPresentSkippedUnchanged(benchmark::State& state) { gl_present(state, false); }
BENCHMARK(BM_OpenGlPresentSkippedUnchanged)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
