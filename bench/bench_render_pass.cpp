// A render pass's guest-side price on 2 MiB of RAM. BM_CheckpointRestore is the checkpoint and its restore with
// nothing run in between; BM_TwoRamCopies the two plain copies of guest RAM that it cannot beat; BM_GpuPassCheckpoint
// the GPU front end's share of it; BM_LocalView a
// whole local-view transaction with an empty callback on the OpenGL back end (llvmpipe through SDL's offscreen
// driver), and BM_LocalViewVerified the same with verification on (two state hashes and the VRAM check), whose
// cost beside the plain transaction is reported as a ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/gl_bench_window.h"
#include "bus/bus.h"
#include "diag/netplay_hooks.h"
#include "gl/gl_pass.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "mods/render_pass.h"
#include "support/aims.h"

namespace {

CPUState& machine() {
    static CPUState ctx = [] {
        CPUState c{};
        bench_boot_machine(&c);
        return c;
    }();
    return ctx;
}

void BM_CheckpointRestore(benchmark::State& state) {
    CPUState& ctx = machine();
    if (g_psx_ram_size != 0x200000u) return state.SkipWithError("not 2 MiB of RAM");
    for (auto _ : state) {
        if (!checkpoint_save(&ctx)) return state.SkipWithError("checkpoint refused");
        checkpoint_restore(&ctx);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CheckpointRestore);

// The GPU front end's part of the checkpoint (its registers and the widescreen engine's tables), on its own.
void BM_GpuPassCheckpoint(benchmark::State& state) {
    machine();
    for (auto _ : state) {
        if (!gpu_pass_checkpoint_save()) return state.SkipWithError("GPU checkpoint refused");
        gpu_pass_checkpoint_restore();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GpuPassCheckpoint);

void BM_TwoRamCopies(benchmark::State& state) {
    machine();
    std::vector<uint8_t> copy(g_psx_ram_size);
    uint8_t* ram = memory_get_ram_ptr();
    for (auto _ : state) {
        std::memcpy(copy.data(), ram, copy.size());
        benchmark::ClobberMemory();
        std::memcpy(ram, copy.data(), copy.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TwoRamCopies);

int empty_callback(CPUState*, void*, uint32_t) { return 1; }

// Local views run in a netplay session with a view to show; the benchmark stands in for it.
bool local_view_ready() {
    static bool ready = [] {
        machine();
        SDL_Window* w = gl_bench_window();
        if (!w || !gl_renderer_init_context(w)) return false;
        gl_bench_install_noise(0x7FFF);
        gl_renderer_set_cpu_auth_dual(1);
        g_netplay_hooks.active = [] { return 1; };
        render_pass_reset_session();
        return transaction_status(kRenderPassClassLocalView) == 0;
    }();
    return ready;
}

void run_local_views(benchmark::State& state, bool verify) {
    if (verify)
        setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    else
        unsetenv("PSX_RENDER_PASS_VERIFY");
    render_pass_reload_env_for_test();
    if (!local_view_ready()) return state.SkipWithError("no local views on this back end");
    const RenderPassRequest request{16, 0, 64, 48, 96, 64};
    for (auto _ : state)
        if (!render_transaction(&machine(), &request, empty_callback, nullptr, kRenderPassLocalView))
            return state.SkipWithError("the local view did not commit");
}

void BM_LocalView(benchmark::State& state) { run_local_views(state, false); }
BENCHMARK(BM_LocalView)->Unit(benchmark::kMicrosecond);
void BM_LocalViewVerified(benchmark::State& state) { run_local_views(state, true); }
BENCHMARK(BM_LocalViewVerified)->Unit(benchmark::kMicrosecond);

using bench_aims::time_of;
using bench_aims::Times;

}  // namespace

int main(int argc, char** argv) {
    return bench_aims::run_with_aims(
        argc, argv,
        {
            {"checkpoint + restore, 2 MiB RAM", "ms", 1.0, false,
             [](const Times& t, double* v) {
                 double ns = 0;
                 if (!time_of(t, "BM_CheckpointRestore", &ns)) return false;
                 *v = ns / 1e6;
                 return true;
             }},
            {"checkpoint + restore / two RAM copies", "x", 1.5, true,
             [](const Times& t, double* v) {
                 double a = 0, b = 0;
                 if (!time_of(t, "BM_CheckpointRestore", &a) || !time_of(t, "BM_TwoRamCopies", &b) || b <= 0)
                     return false;
                 *v = a / b;
                 return true;
             }},
            {"GPU front end's share / two RAM copies", "x", 0.5, true,
             [](const Times& t, double* v) {
                 double a = 0, b = 0;
                 if (!time_of(t, "BM_GpuPassCheckpoint", &a) || !time_of(t, "BM_TwoRamCopies", &b) || b <= 0)
                     return false;
                 *v = a / b;
                 return true;
             }},
            // Verification is off unless asked for; its price is reported, with a generous bound.
            {"verified / plain local view", "x", 10.0, true,
             [](const Times& t, double* v) {
                 double a = 0, b = 0;
                 if (!time_of(t, "BM_LocalViewVerified", &a) || !time_of(t, "BM_LocalView", &b) || b <= 0) return false;
                 *v = a / b;
                 return true;
             }},
        });
}
