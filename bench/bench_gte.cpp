// GTE command throughput: the projection, the heaviest lighting command and a register move round trip,
// as the interpreter issues them.
#include <benchmark/benchmark.h>

#include "gte/gte.h"

namespace {

CPUState make_context() {
    CPUState ctx{};
    const uint32_t ctrl[] = {0x00000FFE, 0x00000040, 0x0FF00000, 0x00200010, 0x00000FF0, 100, 0xFFFFFFCE, 3000, 0x08000400,
                             0x04000200, 0x02000100, 0x01000080, 0x00000800};
    for (uint32_t i = 0; i < sizeof ctrl / sizeof ctrl[0]; ++i) gte_write_ctrl(&ctx, i, ctrl[i]);
    for (uint32_t i = 16; i < 21; ++i) gte_write_ctrl(&ctx, i, 0x08000800);
    gte_write_ctrl(&ctx, 24, 160u << 16);
    gte_write_ctrl(&ctx, 25, 120u << 16);
    gte_write_ctrl(&ctx, 26, 300);
    gte_write_ctrl(&ctx, 27, 0xFFFFF000);
    gte_write_ctrl(&ctx, 28, 0x01400000);
    gte_write_data(&ctx, 0, 0x00400030);
    gte_write_data(&ctx, 1, 0x0020);
    gte_write_data(&ctx, 2, 0xFFC00030);
    gte_write_data(&ctx, 3, 0x0010);
    gte_write_data(&ctx, 4, 0x0040FFD0);
    gte_write_data(&ctx, 5, 0xFFF0);
    gte_write_data(&ctx, 6, 0x30808080);
    return ctx;
}

void run_command(benchmark::State& state, uint32_t instruction) {
    CPUState ctx = make_context();
    for (auto _ : state) {
        psx_hle_gte_execute(&ctx, instruction);
        benchmark::DoNotOptimize(ctx.gte_data[14]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Rtpt(benchmark::State& state) { run_command(state, 0x4A080030); }
void BM_Ncct(benchmark::State& state) { run_command(state, 0x4A08003F); }
void BM_Mvmva(benchmark::State& state) { run_command(state, 0x4A080012); }

void BM_RegisterMoves(benchmark::State& state) {
    CPUState ctx = make_context();
    uint32_t v = 1;
    for (auto _ : state) {
        gte_write_data(&ctx, 15, v);
        gte_write_data(&ctx, 9, v);
        v += gte_read_data(&ctx, 28) + gte_read_data(&ctx, 13);
    }
    benchmark::DoNotOptimize(v);
    state.SetItemsProcessed(state.iterations() * 4);
}

BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncct);
BENCHMARK(BM_Mvmva);
BENCHMARK(BM_RegisterMoves);

}  // namespace
