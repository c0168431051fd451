// The OpenGL render thread's gain on whole frames. A frame is the interpreter running a guest compute loop
// (tests/guest/interp_bench.c) followed by drawing the rasteriser benchmarks' scene and presenting it; the loop's
// passes are chosen once so that emulating takes about as long as drawing alone. Frames per second without the
// render thread are measured beside frames per second with it (one and two frames in flight), and `speedup` is
// their ratio: 2 is the ceiling of two equal halves run side by side.
//
// BM_PresentThread needs a real window: under `xvfb-run -s "-screen 0 1280x960x24"` it draws a scene that costs
// about as much as a swap of the 1280x960 window and compares swaps on a present thread against swaps on the
// render thread. Without DISPLAY it is skipped.
#include <benchmark/benchmark.h>
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/raster_scene.h"
#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/exceptions.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth_ring.h"
#include "platform/env.h"
#include "present/present.h"
#include "timing/timing.h"
#include "support/aims.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames run after a start before timing begins: the first frames pay for one-time work (the present
// thread's slots and its context's shaders).
constexpr int kWarmUp = 5;

// ---- the guest loop ------------------------------------------------------------------------------------------------

using Program = BenchGuestProgram;

const Program& program() {
    static Program p = [] {
        Program q;
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        const std::string base =
            (std::filesystem::path(self).parent_path().parent_path() / "tests" / "guest" / "interp_bench").string();
        q = bench_read_guest_program(base, {"guest_exit", "bench_passes"});
        return q;
    }();
    return p;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

CPUState s_ctx;

// One frame's emulation: the program from its entry to its exit with `passes` passes of its loop.
void emulate(uint32_t passes) {
    const Program& p = program();
    const uint32_t load = le32(p.exe, 0x18);
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFFFu), p.exe.data() + 2048, p.exe.size() - 2048);
    dirty_ram_mark_executable_range(load, uint32_t(p.exe.size() - 2048));
    std::memcpy(memory_get_ram_ptr() + (p.symbols.at("bench_passes") & 0x1FFFFFFFu), &passes, 4);
    s_ctx.pc = le32(p.exe, 0x10);
    s_ctx.gpr[28] = le32(p.exe, 0x14);
    s_ctx.gpr[29] = 0x801FFF00u;
    const uint32_t exit = p.symbols.at("guest_exit");
    while (s_ctx.pc != exit && s_ctx.pc != 0)
        if (!dirty_ram_dispatch(&s_ctx, s_ctx.pc, exit)) break;
}

// ---- the aims ----------------------------------------------------------------------------------------------------
// Whole frames with one frame in flight at least 1.4 times as fast as without the render thread; swaps on the
// present thread at least 1.1 times as fast as on the render thread. This run's ratios, printed at the end.
constexpr double kAimOneInFlight = 1.4, kAimPresentThread = 1.1;
double g_frames_speedup[3] = {}, g_present_speedup = 0;

// ---- the renderer ----------------------------------------------------------------------------------------------------

// The renderer's start-up lines stay out of the benchmark table.
struct QuietStdout {
    int saved, null_fd;
    QuietStdout() : saved((std::fflush(stdout), dup(1))), null_fd(open("/dev/null", O_WRONLY)) {
        if (null_fd >= 0) dup2(null_fd, 1);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved >= 0) dup2(saved, 1), close(saved);
        if (null_fd >= 0) close(null_fd);
    }
};

// One window per kind: the hidden offscreen one for whole frames, a real X window for the present thread. A
// change of kind restarts SDL's video with the other driver (the renderer has been shut down by then).
SDL_Window* make_window(bool x11, int w, int h) {
    static SDL_Window* window = nullptr;
    static int kind = -1;
    if (kind == int(x11)) return window;
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    if (kind >= 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    kind = int(x11);
    setenv("SDL_VIDEODRIVER", x11 ? "x11" : "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    configure_core_gl_context_attributes();
    window = SDL_CreateWindow("bench_render_thread", 0, 0, w, h, SDL_WINDOW_OPENGL | (x11 ? 0 : SDL_WINDOW_HIDDEN));
    // Swaps into a window the server has not mapped yet cost next to nothing: the calibration waits for it.
    for (int i = 0; x11 && window && i < 200; ++i) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 10) && e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED)
            break;
    }
    return window;
}

bool start_gl(SDL_Window* window, int scale) {
    QuietStdout quiet;
    GL_BACKEND.set_scale(scale);
    gl_renderer_set_swap_interval(0);
    if (!window || !gl_renderer_init_context(window)) return false;
    gl_renderer_set_dithering(0);
    gpu_reset_state(1);
    gr_install_backend_for_test(&GL_BACKEND, 1);
    gr_init(gpu_get_vram());
    raster_scene::setup_textures();
    return true;
}

void stop_gl() {
    QuietStdout quiet;
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_thread(0, 3);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}

// Draws the scene `copies` times and presents the display, ending the render thread's frame when it runs.
void draw_frame(const std::vector<raster_scene::Tri>& tris, int copies) {
    for (int c = 0; c < copies; ++c)
        for (const raster_scene::Tri& t : tris) raster_scene::draw(t);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    if (gl_renderer_render_thread_active()) gl_renderer_render_thread_frame_boundary();
}

// Seconds per frame over `frames` frames, the render thread's work finished at the end.
double seconds_per_frame(int frames, uint32_t passes, const std::vector<raster_scene::Tri>& tris, int copies) {
    const auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
        if (passes) emulate(passes);
        draw_frame(tris, copies);
    }
    if (gl_renderer_render_thread_active()) {
        gl_renderer_render_thread_sync("bench");
        pt_drain_for_test();  // the frames still queued for the present thread count too
        gl_renderer_render_thread_frame_boundary();
    } else {
        gl_renderer_fbo_peek(0, 0, 1, 1, &gpu_get_vram()[0]);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / frames;
}

// The passes that make emulating about as long as drawing one frame alone.
uint32_t matched_passes(const std::vector<raster_scene::Tri>& tris, double* draw_ms, double* emulate_ms) {
    seconds_per_frame(3, 0, tris, 1);
    const double draw = seconds_per_frame(10, 0, tris, 1);
    emulate(1);
    const auto t0 = Clock::now();
    emulate(4);
    const double per_pass = std::chrono::duration<double>(Clock::now() - t0).count() / 4;
    const uint32_t passes = uint32_t(std::max(1.0, draw / per_pass + 0.5));
    *draw_ms = draw * 1e3;
    *emulate_ms = per_pass * passes * 1e3;
    return passes;
}

void BM_RenderThreadFrames(benchmark::State& state) {
    if (!program().ok) {
        state.SkipWithError("guest program interp_bench not found (build guest_interp_bench)");
        return;
    }
    bench_boot_machine(&s_ctx);
    interrupts_init();
    dirty_ram_reset_for_boot();
    s_ctx.cop0[PSX_COP0_SR] = 0;
    if (!start_gl(make_window(false, 320, 240), 1)) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    const int in_flight = int(state.range(0));
    const std::vector<raster_scene::Tri> tris = raster_scene::make_frame();
    double draw_ms = 0, emulate_ms = 0;
    const uint32_t passes = matched_passes(tris, &draw_ms, &emulate_ms);
    constexpr int kFrames = 30;
    double off = 0, on = 0;
    for (auto _ : state) {
        off += seconds_per_frame(kFrames, passes, tris, 1);
        {
            QuietStdout quiet;
            gl_renderer_render_thread_start(in_flight);
        }
        seconds_per_frame(kWarmUp, passes, tris, 1);
        on += seconds_per_frame(kFrames, passes, tris, 1);
        gl_renderer_render_thread_stop();
    }
    const double n = double(state.iterations());
    state.counters["draw_ms"] = draw_ms;
    state.counters["emulate_ms"] = emulate_ms;
    state.counters["fps_without"] = n / off;
    state.counters["fps_with"] = n / on;
    state.counters["speedup"] = off / on;
    if (in_flight == 1) state.counters["aim_speedup"] = kAimOneInFlight;
    if (in_flight >= 1 && in_flight <= 2) g_frames_speedup[in_flight] = off / on;
    stop_gl();
}
BENCHMARK(BM_RenderThreadFrames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Swaps of a 1280x960 window on a present thread against swaps on the render thread, as much of the scene drawn
// (at scale 1) as costs about as much as a swap.
void BM_PresentThread(benchmark::State& state) {
    const char* display = platform_env_string("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("needs a display (run under xvfb-run at 1280x960)");
        return;
    }
    if (!start_gl(make_window(true, 1280, 960), 1)) {
        state.SkipWithError("no OpenGL 3.3 context on the display");
        return;
    }
    std::vector<raster_scene::Tri> tris = raster_scene::make_frame();
    double present_ms = 0, slot_wait_ms = 0;  // the present thread's copy and swap; the render thread's slot waits
    auto run_scene = [&](const std::vector<raster_scene::Tri>& scene, bool present_thread, int copies, int frames) {
        {
            QuietStdout quiet;
            gl_renderer_set_present_thread(present_thread ? 1 : 0, int(state.range(0)));
            gl_renderer_render_thread_start(2);
        }
        seconds_per_frame(kWarmUp, 0, scene, copies);  // slots made, the present context's shaders compiled
        const double s = seconds_per_frame(frames, 0, scene, copies);
        gl_renderer_render_thread_stop();
        if (present_thread) {
            char buf[512] = {};
            gl_renderer_present_thread_json(buf, sizeof buf);
            const std::string j = buf;
            auto number = [&](const char* name) {
                const size_t at = j.find(std::string("\"") + name + "\":");
                return at == std::string::npos ? 0.0 : std::atof(j.c_str() + at + std::strlen(name) + 3);
            };
            present_ms = number("swap_ms_avg"), slot_wait_ms = number("wait_ms") / (frames + kWarmUp);
        }
        return s;
    };
    auto run = [&](bool present_thread, int copies, int frames) {
        return run_scene(tris, present_thread, copies, frames);
    };
    // A swap's cost: a frame with one small triangle drawn (a frame with nothing drawn is the picture already
    // shown, which is neither drawn nor swapped again); then as much of the scene (whole copies, or a share of
    // one) as costs about the same.
    const raster_scene::Tri small{{0, 2, 0}, {0, 0, 2}, {}, {}, {0x808080, 0x808080, 0x808080}, false};
    const std::vector<raster_scene::Tri> dot(1, small);
    run_scene(dot, false, 1, 5);
    const double swap = run_scene(dot, false, 1, 20);
    // A scene that costs less than the swap's noise would ask for thousands of copies: 16 at most.
    constexpr int kMaxCopies = 16;
    const double one = std::max(run(false, 1, 10) - swap, swap / kMaxCopies);
    const int copies = std::max(1, int(swap / one + 0.5));
    if (swap < one) tris.resize(std::max<size_t>(1, size_t(double(tris.size()) * swap / one)));
    constexpr int kFrames = 40;
    double without = 0, with = 0;
    for (auto _ : state) {
        without += run(false, copies, kFrames);
        with += run(true, copies, kFrames);
    }
    const double n = double(state.iterations());
    state.counters["swap_ms"] = swap * 1e3;
    state.counters["scene_triangles"] = double(copies) * double(tris.size());
    state.counters["fps_swaps_on_render_thread"] = n / without;
    state.counters["fps_present_thread"] = n / with;
    state.counters["speedup"] = without / with;
    state.counters["aim_speedup"] = kAimPresentThread;
    g_present_speedup = without / with;
    state.counters["present_ms"] = present_ms;
    state.counters["slot_wait_ms"] = slot_wait_ms;
    stop_gl();
}
BENCHMARK(BM_PresentThread)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One reading of the renderer's clock, taken around every render-thread frame, command batch and wait: SDL's
// performance counter read directly (0), through the renderer's clock on its default (1) and with a clock
// installed, as tests install the presentation's (2).
uint64_t g_bench_ticks = 0;
void BM_RenderThreadClock(benchmark::State& state) {
    const int how = int(state.range(0));
    if (how == 2) rt_set_clock([] { return ++g_bench_ticks; }, [] { return uint64_t(1000000); });
    uint64_t sum = 0;
    for (auto _ : state) {
        sum += how == 0 ? uint64_t(double(SDL_GetPerformanceCounter()) * 1e9 / double(SDL_GetPerformanceFrequency()))
                        : rt_now_ns();
    }
    benchmark::DoNotOptimize(sum);
    rt_set_clock(nullptr, nullptr);
}
BENCHMARK(BM_RenderThreadClock)->Arg(0)->Arg(1)->Arg(2);

void print_aims() {
    auto line = [](const char* what, double ratio, double aim) {
        if (ratio > 0)
            std::printf("aim: %s at least %.1fx: %.2fx (%s)\n", what, aim, ratio, ratio >= aim ? "met" : "not met");
        else
            std::printf("aim: %s at least %.1fx: not measured in this run\n", what, aim);
    };
    line("render thread, one frame in flight,", g_frames_speedup[1], kAimOneInFlight);
    line("present thread", g_present_speedup, kAimPresentThread);
}

}  // namespace

int main(int argc, char** argv) { return bench_aims::run_then_report(argc, argv, print_aims); }
