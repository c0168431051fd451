// One dynamic-resolution controller sample: both controllers run once per guest VBlank on the main thread.
#include <benchmark/benchmark.h>

#include "present/dynres.h"

namespace {

void BM_DynresVblankSample(benchmark::State& state) {
    DynresController ctl;
    dynres_init(&ctl, nullptr, 1, 8, 8);
    const double period = 1.0 / 60.0;
    double now = 0.0;
    int i = 0;
    for (auto _ : state) {
        // A load that swings across the busy line every few seconds keeps windows closing and steps happening.
        const double load = (i++ / 300) % 2 ? 0.97 : 0.3;
        const DynresSample s{period, period, load * period, 0};
        now += period;
        benchmark::DoNotOptimize(dynres_sample(&ctl, now, &s));
    }
}
BENCHMARK(BM_DynresVblankSample);

void BM_DynresRenderThreadSample(benchmark::State& state) {
    DynrtController ctl;
    dynrt_init(&ctl, nullptr, 1, 8, 8);
    const double period = 1.0 / 60.0;
    double now = 0.0;
    int i = 0;
    for (auto _ : state) {
        const double load = (i++ / 300) % 2 ? 1.1 : 0.3;
        const DynrtSample s{period, period, 1, load * period, 0.0, 0, 0.0};
        now += period;
        benchmark::DoNotOptimize(dynrt_sample(&ctl, now, &s));
    }
}
BENCHMARK(BM_DynresRenderThreadSample);

}  // namespace
