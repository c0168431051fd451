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
#include "bench/support/pairs.h"
#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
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
    psx_interp_run_for_test(&s_ctx, kKernelEntry, 100000000, &steps);
}

// Seconds of `runs` runs of `fn`, power-on excluded: one sample of the alternated pairs (one run under callgrind).
template <typename Fn>
double seconds_of_runs(Fn fn, int runs, const char* zone) {
    double total = 0;
    for (int i = 0; i < bench_zone::runs(runs); ++i) {
        power_on();
        total += bench_pairs::seconds_of([&] {
            const bench_zone::Zone z(zone);
            fn();
        });
    }
    return total;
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

// Both in turn in this process, alternated: medians of five samples of 20 runs each.
void BM_BootToKernelRatio(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    constexpr int kRuns = 20;
    bench_pairs::Medians m;
    for (auto _ : state)
        m = bench_pairs::alternate([] { return seconds_of_runs(run_native, kRuns, "native"); },
                                   [] { return seconds_of_runs(run_interpreted, kRuns, "interpreted"); });
    const int runs = bench_zone::runs(kRuns);
    state.counters["native_us"] = m.native_s * 1e6 / runs;
    state.counters["interpreted_us"] = m.interpreted_s * 1e6 / runs;
    state.counters["native_speedup"] = m.ratio();
    std::printf("reset to kernel start: native %.1f us, interpreted %.1f us per run\n", m.native_s * 1e6 / runs,
                m.interpreted_s * 1e6 / runs);
    bench_pairs::print_ratio_aim("reset to kernel start (20 runs a sample)", m, 8);
}
BENCHMARK(BM_BootToKernelRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- kernel calls -----------------------------------------------------------------------------------------

constexpr uint32_t kReturn = 0xBFC7FF00u;  // no code behind it: the loop returns there

// The loop program's text (a PS-X EXE: 2048-byte header, text at 0x80010000).
const std::vector<uint8_t>& loop_program() {
    static const std::vector<uint8_t> exe = [] { return bench_inputs::bytes(ZP_GUEST_DIR "/kernel_bench.exe"); }();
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
    psx_interp_run_for_test(&s_ctx, kReturn, 400000000, &steps);
}

template <typename Fn>
double seconds_of_loops(Fn fn, int runs, const char* zone) {
    double total = 0;
    for (int i = 0; i < bench_zone::runs(runs); ++i) {
        prepare_loop();
        total += bench_pairs::seconds_of([&] {
            const bench_zone::Zone z(zone);
            fn();
        });
    }
    return total;
}

void BM_KernelCallLoopRatio(benchmark::State& state) {
    constexpr int kRuns = 4;
    bench_pairs::Medians m;
    uint32_t ready_native = 0, ready_interp = 0;
    for (auto _ : state)
        m = bench_pairs::alternate(
            [&] {
                const double d = seconds_of_loops(loop_native, kRuns, "loop native");
                ready_native = s_ctx.gpr[2];
                return d;
            },
            [&] {
                const double d = seconds_of_loops(loop_interpreted, kRuns, "loop interpreted");
                ready_interp = s_ctx.gpr[2];
                return d;
            });
    const int runs = bench_zone::runs(kRuns);
    state.counters["native_us"] = m.native_s * 1e6 / runs;
    state.counters["interpreted_us"] = m.interpreted_s * 1e6 / runs;
    state.counters["native_speedup"] = m.ratio();
    std::printf("kernel-call loop (200 x heap and event calls, %u/%u delivered): native %.1f us, interpreted %.1f us\n",
                ready_native, ready_interp, m.native_s * 1e6 / runs, m.interpreted_s * 1e6 / runs);
    bench_pairs::print_ratio_aim("kernel-call loop (4 loops a sample)", m, 3);
}
BENCHMARK(BM_KernelCallLoopRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
