// The dispatch loop's cost per control transfer: native routines that return at once, each naming the next
// routine, over a table the size of the built-in BIOS table (one binary search per transfer). Every hook the
// loop gains later shows up here as a higher cost per transfer.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_machine.h"
#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "timing/timing.h"

namespace {

constexpr uint32_t kRows = 3990;
constexpr uint32_t kChain = 1024;  // transfers per dispatch
constexpr uint32_t kBase = 0x1FC00000u;

std::vector<PsxDispatchEntry> s_table;
uint32_t s_remaining = 0;

// Jumps to the next ROM routine (striding through the table) until the chain is done.
void hop(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    psx_cyc_step(ctx, 0);
    const uint32_t next = --s_remaining ? 0xBFC00000u + ((s_remaining * 37u) % kRows) * 4u : 0;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, next);
    ctx->pc = next;
    if (--g_psx_cyc_bb_defer <= 0) g_psx_cyc_bb_defer = 0;
}

void bench_dispatch(CPUState* ctx, uint32_t target) {
    psx_dispatch_table_run(s_table.data(), uint32_t(s_table.size()), ctx, target, 0);
}
void bench_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    psx_dispatch_table_run(s_table.data(), uint32_t(s_table.size()), ctx, target, return_pc);
}

CPUState& booted_context() {
    static CPUState ctx;
    static PsxBiosImage image = {0, 0, 0, 0, 0, kPsxBiosSize, 0, 0, "", "BENCH", 0};
    static PsxBiosBackend backend = {&image, bench_dispatch, bench_dispatch_call, nullptr, 0, nullptr, 0};
    static bool booted = false;
    if (!booted) {
        bench_boot_machine(&ctx);
        for (uint32_t i = 0; i < kRows; ++i) s_table.push_back({kBase + 4 * i, 0, hop});
        psx_bios_register(&backend);
        psx_bios_activate(&backend);
        interrupts_init();
        booted = true;
    }
    return ctx;
}

void BM_DispatchTransfer(benchmark::State& state) {
    CPUState& ctx = booted_context();
    for (auto _ : state) {
        s_remaining = kChain;
        psx_dispatch(&ctx, 0xBFC00000u);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChain);
    state.SetLabel("items = control transfers");
}
BENCHMARK(BM_DispatchTransfer);

}  // namespace
