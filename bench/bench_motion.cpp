// Motion sets on a booted machine, in rounds (matrices, vectors, matrices, ...; each figure the median of its
// rounds): one frame's prepare (sorting the frame's entries, pairing them with the previous
// frame's) plus apply (blending every pair and writing it back to guest memory), for 4,096 entries tracked in
// shuffled address order that move a little every frame: matrices (type 1, the heaviest: a quaternion blend and
// twelve guest writes each) or vectors (type 3: three words each).
#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/support/aims.h"
#include "psx_mod_plugin.h"

namespace {

constexpr uint32_t kBase = 0x80100000u;  // 32-byte matrices from here

void write_vector(uint32_t address, uint32_t frame, uint32_t i) {
    for (uint32_t k = 0; k < 3; ++k) psx_mod_write_word(address + 4 * k, frame * (k + 1) + i);
}

void write_matrix(uint32_t address, uint32_t frame, uint32_t i) {
    const double a = 0.01 * frame + 0.001 * i;
    PSXMotionMatrix m{};
    const int16_t c = int16_t(std::lround(4096 * std::cos(a))), s = int16_t(std::lround(4096 * std::sin(a)));
    const int16_t r[9] = {c, int16_t(-s), 0, s, c, 0, 0, 0, 4096};
    for (int k = 0; k < 9; ++k) m.m[k] = r[k];
    m.t[0] = int32_t(frame * 3 + i);
    m.t[1] = -int32_t(frame * 2);
    m.t[2] = 1000 + int32_t(i);
    psx_motion_write_matrix(address, &m, 1);
}

void BM_MotionPrepareApply(benchmark::State& state, uint32_t type) {
    static CPUState ctx;
    bench_boot_machine(&ctx);
    const uint32_t n = 4096;
    PSXMotionSet* set = psx_motion_set_create(n);
    // A fixed shuffle of the tracking order, so that every prepare sorts.
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    uint32_t seed = 12345;
    for (uint32_t i = n; i > 1; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(order[i - 1], order[(seed >> 8) % i]);
    }
    const PSXMotionLimits limits = {64, 1.0};
    uint32_t frame = 0, pairs = 0;
    auto track_frame = [&] {
        psx_motion_begin(set, ++frame);
        for (uint32_t i : order) {
            if (type == PSX_MOTION_MATRIX)
                write_matrix(kBase + 32 * i, frame, i);
            else
                write_vector(kBase + 32 * i, frame, i);
            psx_motion_track(set, type, kBase + 32 * i, psx_motion_identity(i, 0, 0));
        }
    };
    track_frame();
    psx_motion_prepare(set, &limits, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        track_frame();
        state.ResumeTiming();
        pairs = psx_motion_prepare(set, &limits, nullptr);
        psx_motion_apply(set, 0.5);
    }
    psx_motion_set_destroy(set);
    state.counters["pairs"] = pairs;
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
// Registered in rounds from main: matrices and vectors in turn.
constexpr const char* kMatrices = "BM_MotionPrepareApply/4096/1";
constexpr const char* kVectors = "BM_MotionPrepareApply/4096/3";

// What apply's guest writes cost alone: 4,096 matrices written back through the plug-ins' write path (nine halfwords
// and three words each), the floor under the matrix figure above (no aim of its own).
void BM_MotionMatrixWritesAlone(benchmark::State& state) {
    static CPUState ctx;
    bench_boot_machine(&ctx);
    PSXMotionMatrix m{};
    for (auto _ : state)
        for (uint32_t i = 0; i < 4096; ++i) {
            m.t[0] = int32_t(i);
            psx_motion_write_matrix(kBase + 32 * i, &m, 1);
        }
}
BENCHMARK(BM_MotionMatrixWritesAlone)->Unit(benchmark::kMicrosecond);

// The median over the rounds, in milliseconds.
bool milliseconds_of(const bench_aims::Times& t, const char* name, double* v) {
    return bench_aims::median_over_rounds(
        t,
        [name](const bench_aims::RoundTime& time, double* ms) {
            double ns = 0;
            if (!time(name, &ns)) return false;
            *ms = ns / 1e6;
            return true;
        },
        v);
}

}  // namespace

int main(int argc, char** argv) {
    for (int r = 0; r < bench_aims::kRounds; ++r)
        for (const auto& [name, type] :
             {std::pair{kMatrices, PSX_MOTION_MATRIX}, std::pair{kVectors, PSX_MOTION_VECTOR}})
            benchmark::RegisterBenchmark(bench_aims::round_name(name, r).c_str(), [type =
                                                                                       type](benchmark::State& state) {
                BM_MotionPrepareApply(state, type);
            })->Unit(benchmark::kMicrosecond);
    return bench_aims::run_with_aims(
        argc, argv,
        {{"motion prepare plus apply, 4,096 matrices", "ms", 1.0, false,
          [](const bench_aims::Times& t, double* v) { return milliseconds_of(t, kMatrices, v); }},
         {"motion prepare plus apply, 4,096 vectors", "ms", 1.0, false,
          [](const bench_aims::Times& t, double* v) { return milliseconds_of(t, kVectors, v); }}});
}
