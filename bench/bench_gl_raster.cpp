// The software rasteriser's benchmark frame drawn through the OpenGL back end under Mesa's llvmpipe (a CPU
// renderer: these figures guard against regressions, they are not GPU figures), at internal scales 1 and 4,
// beside the software rasteriser drawing the same frame. Each iteration draws the frame and waits until the GPU
// surface holds it.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "gl/gl_renderer.h"

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "gl_bench_window.h"
#include "raster_scene.h"
#include "support/aims.h"
#include "support/callgrind_zone.h"
#include "support/median.h"
#include "support/pairs.h"

namespace {

void report(benchmark::State& state) {
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Batches drawn so far, textured and untextured: a frame's share says how well primitives were batched.
double batches_drawn() {
    GlBatchDiag d{};
    const double textured = double(gl_renderer_batch_diag(&d));
    int ids[128];
    uint64_t counts[128];
    const int n = gl_renderer_batch_sites(1, ids, counts, 128);
    double flat = 0;
    for (int i = 0; i < n; ++i) flat += double(counts[i]);
    return textured + flat;
}

// Milliseconds per frame of the software frame and of each measurement of the OpenGL frame at each scale in this
// run, for the aims printed at the end.
double g_software_ms = 0;
std::vector<double> g_gl_ms[5];
std::vector<double> g_gl_cpu_ms[5];  // the same measurements' processor time per frame

// Google Benchmark calls a benchmark several times while it settles the iteration count; only the last call's
// figure is a measurement. The alternated arguments never repeat one after the other, so a call for another
// benchmark or scale ends the one before.
int g_pending_key = -1;
double g_pending_ms = 0, g_pending_cpu_ms = 0;
void commit_pending() {
    if (g_pending_key >= 1 && g_pending_key <= 4) {
        g_gl_ms[g_pending_key].push_back(g_pending_ms);
        g_gl_cpu_ms[g_pending_key].push_back(g_pending_cpu_ms);
    }
    g_pending_key = -1;
}
void note_frame(int key, double ms, double cpu_ms) {
    if (key != g_pending_key) commit_pending();
    g_pending_key = key, g_pending_ms = ms, g_pending_cpu_ms = cpu_ms;
}

void note_ms(benchmark::State& state, double* slot, double seconds) {
    if (state.iterations() > 0) *slot = seconds * 1e3 / double(state.iterations());
}

// Processor time of the whole process (the rasteriser's own threads too): on a loaded machine it varies far less
// than the time on the clock, so a change's effect shows in it first.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double note_cpu(benchmark::State& state, double cpu0) {
    if (state.iterations() <= 0) return 0;
    const double ms = (process_cpu_seconds() - cpu0) * 1e3 / double(state.iterations());
    state.counters["cpu_ms_per_frame"] = ms;
    return ms;
}

void BM_SoftwareFrame(benchmark::State& state) {
    gr_install_backend_for_test(nullptr, 0);
    sw_renderer_set_scale(1);
    gpu_reset_state(1);
    raster_scene::setup_textures();
    const std::vector<raster_scene::Tri> tris = raster_scene::make_frame();
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        for (const raster_scene::Tri& t : tris) raster_scene::draw(t);
        benchmark::ClobberMemory();
    }
    note_cpu(state, cpu0);
    note_ms(state, &g_software_ms, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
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
    // One frame untimed: the first draw of each program compiles it for the rasteriser, which would otherwise
    // be most of a one-iteration figure.
    for (const raster_scene::Tri& t : tris) raster_scene::draw(t);
    gl_renderer_fbo_peek(0, 0, 1, 1, &word);
    const double batches0 = batches_drawn();
    const double cpu0 = process_cpu_seconds();
    // Under callgrind (`--instr-atstart=no`) only the measured frames are counted, the rasteriser's threads with
    // them: a count that a loaded machine does not move.
    static const char* const kZones[3][5] = {{"", "frame_1x", "frame_2x", "", "frame_4x"},
                                             {"", "", "frame_wide_2x", "", ""},
                                             {"", "", "frame_window_2x", "", ""}};
    const char* zone = mode >= 0 && mode < 3 && scale >= 1 && scale <= 4 && kZones[mode][scale][0] ? kZones[mode][scale]
                                                                                                   : "frame_other";
    // Each frame is timed on its own: a frame the machine's other work held up (the rasteriser waits for the
    // slowest of its threads) moves a mean of the frames, not their median, which is the measurement the aims read.
    std::vector<double> frame_ms;
    frame_ms.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        const auto f0 = std::chrono::steady_clock::now();
        const bench_zone::Zone z(zone);
        for (const raster_scene::Tri& t : tris) raster_scene::draw(t);
        gl_renderer_fbo_peek(0, 0, 1, 1, &word);  // the frame is on the surface once a word of it is read back
        benchmark::DoNotOptimize(word);
        frame_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f0).count());
    }
    const double cpu_ms = note_cpu(state, cpu0);
    if (state.iterations() > 0) {
        const double median_ms = bench_stats::median(frame_ms);
        state.counters["median_ms_per_frame"] = median_ms;
        note_frame(mode == 0 ? scale : 10 * mode + scale, median_ms, cpu_ms);
    }
    if (state.iterations() > 0)
        state.counters["batches_per_frame"] = (batches_drawn() - batches0) / double(state.iterations());
    report(state);
    gr_wide_configure(0, 0);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}

void BM_OpenGlFrame(benchmark::State& state) { frame(state, int(state.range(0)), 0); }
// Five measurements of each scale, the scales alternated, so the ratios compare medians taken under the same load
// and the 1x frame's spread shows how steady it is.
BENCHMARK(BM_OpenGlFrame)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int round = 0; round < 5; ++round)
            for (int scale : {1, 2, 4}) b->Arg(scale);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Against BM_OpenGlFrame/2: the wide pass (aim: at most 2.2 times) and window mode (aim: at most 1.5 times).
void BM_OpenGlFrameWideTarget(benchmark::State& state) { frame(state, 2, 1); }
BENCHMARK(BM_OpenGlFrameWideTarget)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenGlFrameWindowMode(benchmark::State& state) { frame(state, 2, 2); }
BENCHMARK(BM_OpenGlFrameWindowMode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The aims beside this run's figures (medians of the five measurements, each the median of its frames) and the
// machine's load: the 1x frame within 10 times the
// software frame, the 4x frame within twice the 1x frame, and the slowest of the five 1x measurements within 20%
// of the fastest.
void print_aims() {
    commit_pending();
    const double one = bench_stats::median(g_gl_ms[1]), four = bench_stats::median(g_gl_ms[4]);
    if (g_software_ms <= 0 || one <= 0) return;
    const double r1 = one / g_software_ms;
    std::printf("aim: 1x frame within 10x software: %.2f ms / %.3f ms = %.1fx (%s)\n", one, g_software_ms, r1,
                r1 <= 10.0 ? "met" : "not met");
    if (four > 0) {
        const double r4 = four / one;
        std::printf("aim: 4x frame within 2x the 1x frame: %.2f ms / %.2f ms = %.2fx (%s)\n", four, one, r4,
                    r4 <= 2.0 ? "met" : "not met");
    }
    if (g_gl_ms[1].size() >= 2) {
        const auto [lo, hi] = std::minmax_element(g_gl_ms[1].begin(), g_gl_ms[1].end());
        const double swing = *hi / *lo;
        std::printf(
            "aim: 1x frame within 20%% from run to run: slowest %.2f ms / fastest %.2f ms of %zu = %.2fx (%s)\n", *hi,
            *lo, g_gl_ms[1].size(), swing, swing <= 1.2 ? "met" : "not met");
        // The processor time of the same frames, which the machine's load moves far less than the time on the clock
        // (a second line, not the verdict).
        const auto [cpu_lo, cpu_hi] = std::minmax_element(g_gl_cpu_ms[1].begin(), g_gl_cpu_ms[1].end());
        std::printf("  1x frame processor time from run to run: %.2f ms / %.2f ms = %.2fx\n", *cpu_hi, *cpu_lo,
                    *cpu_lo > 0 ? *cpu_hi / *cpu_lo : 0.0);
    }
    std::printf("load average: %s\n", bench_pairs::load_average().c_str());
}

}  // namespace

int main(int argc, char** argv) { return bench_aims::run_then_report(argc, argv, print_aims); }
