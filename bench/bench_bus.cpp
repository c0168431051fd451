// Guest RAM word reads and writes: through the bus functions directly and through the context's callbacks
// (what generated code does for stores and slow loads). Reports nanoseconds per access.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_machine.h"
#include "bus/bus.h"

namespace {

CPUState& booted_context() {
    static CPUState ctx;
    static bool booted = false;
    if (!booted) {
        bench_boot_machine(&ctx);
        booted = true;
    }
    return ctx;
}

constexpr uint32_t kBase = 0x80010000u;
constexpr uint32_t kSpan = 0x10000u;  // 64 KiB working set

void BM_BusReadWord(benchmark::State& state) {
    booted_context();
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        sum += psx_read_word(kBase + a);
        a = (a + 4) & (kSpan - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_BusWriteWord(benchmark::State& state) {
    booted_context();
    uint32_t a = 0, v = 0;
    for (auto _ : state) {
        psx_write_word(kBase + a, v++);
        a = (a + 4) & (kSpan - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CallbackReadWord(benchmark::State& state) {
    CPUState& ctx = booted_context();
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        sum += ctx.read_word(kBase + a);
        a = (a + 4) & (kSpan - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_CallbackWriteWord(benchmark::State& state) {
    CPUState& ctx = booted_context();
    uint32_t a = 0, v = 0;
    for (auto _ : state) {
        ctx.write_word(kBase + a, v++);
        a = (a + 4) & (kSpan - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// The inline timed load of generated code: RAM fast path with the load-delay scoreboard.
void BM_TimedLoadWord(benchmark::State& state) {
    CPUState& ctx = booted_context();
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        sum += psx_cyc_load_word(&ctx, kBase + a, 8, 1u << 8);
        a = (a + 4) & (kSpan - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_BusReadWord);
BENCHMARK(BM_BusWriteWord);
BENCHMARK(BM_CallbackReadWord);
BENCHMARK(BM_CallbackWriteWord);
BENCHMARK(BM_TimedLoadWord);
