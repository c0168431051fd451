// From reset to the boot routine's call of the boot-sequence driver (reset code, memory control, cache
// flush, kernel copy and data clear) on our own boot ROM: the generated BIOS routines through the built-in
// backend's dispatch loop against the interpreter, in one process, and the native speed as a multiple of the
// interpreter's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "core/core.h"
#include "tests/support/guest_boot.h"

namespace {

constexpr uint32_t kDriver = 0xBFC0912Cu;
CPUState s_ctx;

// Power-on state with sp already at the boot stack, so the dispatch loop's return to the driver call is met
// at the stack depth it started with.
void power_on() {
    zp_test_boot_machine(&s_ctx, ZP_ROM_IMAGE);
    s_ctx.gpr[29] = 0x801FFF00u;
    g_psx_cyc_bb_defer = 0;
}

void run_native() {
    psx_dispatch_call(&s_ctx, PSX_RESET_VECTOR, kDriver);
}

void run_interpreted() {
    s_ctx.pc = PSX_RESET_VECTOR;
    uint64_t steps = 0;
    psx_interp_run(&s_ctx, kDriver, 100000000, &steps);
}

// Seconds of one run of `fn`, power-on excluded, best of several.
template <typename Fn>
double seconds_per_run(Fn fn, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        power_on();
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void BM_BootToDriverNative(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    for (auto _ : state) {
        state.PauseTiming();
        power_on();
        state.ResumeTiming();
        run_native();
    }
    state.counters["guest_cycles"] = double(psx_get_cycle_count());
}
BENCHMARK(BM_BootToDriverNative)->Unit(benchmark::kMicrosecond);

void BM_BootToDriverInterpreted(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    for (auto _ : state) {
        state.PauseTiming();
        power_on();
        state.ResumeTiming();
        run_interpreted();
    }
    state.counters["guest_cycles"] = double(psx_get_cycle_count());
}
BENCHMARK(BM_BootToDriverInterpreted)->Unit(benchmark::kMicrosecond);

// Both in turn in this process: the ratio of the best interpreted run to the best native run.
void BM_BootToDriverRatio(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    double native = 0, interp = 0;
    for (auto _ : state) {
        native = seconds_per_run(run_native, 20);
        interp = seconds_per_run(run_interpreted, 20);
    }
    state.counters["native_us"] = native * 1e6;
    state.counters["interpreted_us"] = interp * 1e6;
    state.counters["native_speedup"] = interp / native;
    std::printf("reset to kernel start: native %.1f us, interpreted %.1f us, native %.2fx faster\n", native * 1e6,
                interp * 1e6, interp / native);
}
BENCHMARK(BM_BootToDriverRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
