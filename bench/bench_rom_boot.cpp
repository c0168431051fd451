// From reset to the kernel's entry (reset code, memory control, cache flush, kernel copy and data clear, the
// boot-sequence driver and boot main) on our own boot ROM: the generated BIOS routines through the built-in
// backend's dispatch loop against the interpreter, in one process, and the native speed as a multiple of the
// interpreter's. Then a kernel-call-heavy guest loop (heap and event calls) on the kernel that start-up left
// in place, the kernel's routines native against interpreted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "bench/bench_kernel.h"
#include "bench/support/callgrind_zone.h"
#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/cpu.h"
#include "tests/support/guest_boot.h"
#include "timing/timing.h"
#include "support/inputs.h"

namespace {

constexpr uint32_t kKernelEntry = 0xBFC07390u;  // boot main's call of the boot entry
CPUState s_ctx;

// Power-on state with sp already where the kernel entry finds it (boot stack less the driver's and boot main's
// frames), so the dispatch loop's return there is met at the stack depth it started with.
void power_on() {
    zp_test_boot_machine(&s_ctx, ZP_ROM_IMAGE);
    s_ctx.gpr[29] = 0x801FFED0u;
    g_psx_cyc_bb_defer = 0;
}

__attribute__((noinline)) void run_native() { psx_dispatch_call(&s_ctx, PSX_RESET_VECTOR, kKernelEntry); }

__attribute__((noinline)) void run_interpreted() {
    s_ctx.pc = PSX_RESET_VECTOR;
    uint64_t steps = 0;
    psx_interp_run(&s_ctx, kKernelEntry, 100000000, &steps);
}

// Seconds of one run of `fn`, power-on excluded, best of several.
template <typename Fn>
double seconds_per_run(Fn fn, int runs, const char* zone) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        power_on();
        const auto t0 = std::chrono::steady_clock::now();
        {
            const bench_zone::Zone z(zone);
            fn();
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void BM_BootToKernelNative(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    for (auto _ : state) {
        state.PauseTiming();
        power_on();
        state.ResumeTiming();
        run_native();
    }
    state.counters["guest_cycles"] = double(psx_get_cycle_count());
}
BENCHMARK(BM_BootToKernelNative)->Unit(benchmark::kMicrosecond);

void BM_BootToKernelInterpreted(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    for (auto _ : state) {
        state.PauseTiming();
        power_on();
        state.ResumeTiming();
        run_interpreted();
    }
    state.counters["guest_cycles"] = double(psx_get_cycle_count());
}
BENCHMARK(BM_BootToKernelInterpreted)->Unit(benchmark::kMicrosecond);

// Both in turn in this process: the ratio of the best interpreted run to the best native run.
void BM_BootToKernelRatio(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    double native = 0, interp = 0;
    for (auto _ : state) {
        native = seconds_per_run(run_native, bench_zone::runs(20), "native");
        interp = seconds_per_run(run_interpreted, bench_zone::runs(20), "interpreted");
    }
    state.counters["native_us"] = native * 1e6;
    state.counters["interpreted_us"] = interp * 1e6;
    state.counters["native_speedup"] = interp / native;
    std::printf("reset to kernel start: native %.1f us, interpreted %.1f us, native %.2fx faster (aim: at least 5x)\n",
                native * 1e6, interp * 1e6, interp / native);
}
BENCHMARK(BM_BootToKernelRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- kernel calls -----------------------------------------------------------------------------------------

constexpr uint32_t kReturn = 0xBFC7FF00u;  // no code behind it: the loop returns there

// The loop program's text (a PS-X EXE: 2048-byte header, text at 0x80010000).
const std::vector<uint8_t>& loop_program() {
    static const std::vector<uint8_t> exe = [] {
        return bench_inputs::bytes(ZP_GUEST_DIR "/kernel_bench.exe");
    }();
    return exe;
}

void prepare_loop() {
    const std::vector<uint8_t>& exe = loop_program();
    bench_kernel_enter(&s_ctx);
    if (exe.size() > 2048) {
        std::memcpy(memory_get_ram_ptr() + 0x10000, exe.data() + 2048, exe.size() - 2048);
        dirty_ram_mark_executable_range(0x10000, uint32_t(exe.size() - 2048));
    }
    s_ctx.gpr[31] = kReturn;
}

__attribute__((noinline)) void loop_native() { psx_dispatch_call(&s_ctx, 0x80010000u, kReturn); }

__attribute__((noinline)) void loop_interpreted() {
    s_ctx.pc = 0x80010000u;
    uint64_t steps = 0;
    psx_interp_run(&s_ctx, kReturn, 400000000, &steps);
}

template <typename Fn>
double seconds_per_loop(Fn fn, int runs, const char* zone) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        prepare_loop();
        const auto t0 = std::chrono::steady_clock::now();
        {
            const bench_zone::Zone z(zone);
            fn();
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void BM_KernelCallLoopRatio(benchmark::State& state) {
    double native = 0, interp = 0;
    uint32_t ready_native = 0, ready_interp = 0;
    for (auto _ : state) {
        native = seconds_per_loop(loop_native, bench_zone::runs(10), "loop native");
        ready_native = s_ctx.gpr[2];
        interp = seconds_per_loop(loop_interpreted, bench_zone::runs(10), "loop interpreted");
        ready_interp = s_ctx.gpr[2];
    }
    state.counters["native_us"] = native * 1e6;
    state.counters["interpreted_us"] = interp * 1e6;
    state.counters["native_speedup"] = interp / native;
    std::printf("kernel-call loop (200 x heap and event calls, %u/%u delivered): native %.1f us, interpreted %.1f "
                "us, native %.2fx faster\n",
                ready_native, ready_interp, native * 1e6, interp * 1e6, interp / native);
}
BENCHMARK(BM_KernelCallLoopRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
