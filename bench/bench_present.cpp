// The software present path headless: 1,000 frames of a 640 x 480 display through the per-VBlank driver
// into an SDL window on the dummy video driver, unpaced. Reports host frames per second.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>

#include "gpu/gpu.h"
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
    gpu_write_gp1(0x03000000u);                              // display on
    gpu_write_gp1(0x08000027u);                              // 640 wide, interlaced 480 lines
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));         // full vertical range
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
}
BENCHMARK(BM_SoftwarePresent640x480)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
