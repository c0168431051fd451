// One render-pass transaction on the OpenGL back end under Mesa's llvmpipe (a CPU renderer: a regression guard,
// not a GPU figure): the backups of a 320 x 240 rectangle at 2x on every surface, a fill inside, and the restore.
// Backups kept from the last transaction of the same rectangle are reused; the aim is that reusing them costs no
// more than three quarters of making them afresh.
#include <fcntl.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench/support/aims.h"
#include "gl/gl_pass.h"
#include "gl/gl_renderer.h"
#include "gl_bench_window.h"

namespace {

double s_ms[2] = {0, 0};  // wall milliseconds per transaction: fresh backups, reused ones

bool start_quietly() {
    std::fflush(stdout);
    const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    gl_renderer_shutdown();
    GL_BACKEND.set_scale(2);
    const bool ok = gl_bench_window() && gl_renderer_init_context(gl_bench_window()) == 1;
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null_fd >= 0) close(null_fd);
    return ok;
}

// Stereo eyes need no blending source, so the transaction is the pass layer's alone.
void BM_PassTransaction(benchmark::State& state) {
    const int reuse = int(state.range(0));
    if (!start_quietly() || gl_renderer_stereo_unavailable() != 0) {
        state.SkipWithError("no OpenGL 3.3 context for render passes");
        return;
    }
    gl_bench_install_noise(0x7FFF);
    uint16_t word = 0;
    int height = 240;
    double total = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        // Fresh backups: the rectangle changes every time, so nothing kept can be reused.
        if (!reuse) height = height == 240 ? 239 : 240;
        const auto t0 = std::chrono::steady_clock::now();
        gl_renderer_stereo_begin(0, 0, 320, height, reuse);
        gr_fill_rect(16, 16, 64, 64, 0x001F);
        gl_renderer_stereo_end(0, 0);
        gl_renderer_fbo_peek(0, 0, 1, 1, &word);  // waits for the restore's drawing
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
    }
    benchmark::DoNotOptimize(word);
    if (n) s_ms[reuse] = total / double(n) * 1000.0;
    state.counters["ms"] = s_ms[reuse];
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}
BENCHMARK(BM_PassTransaction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void report() {
    if (s_ms[0] <= 0 || s_ms[1] <= 0) return;
    const double ratio = s_ms[1] / s_ms[0];
    std::printf("aim: %-44s %10.3f (aim <= 0.75) %s\n", "reused backups / fresh backups, per transaction", ratio,
                ratio <= 0.75 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) { return bench_aims::run_then_report(argc, argv, report); }
