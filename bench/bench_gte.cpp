// GTE command throughput: the projection, the heaviest lighting command and a register move round trip,
// as the interpreter issues them. Then a GTE-heavy guest loop (tests/guest/gte_bench.c: one RTPT per iteration)
// run by the interpreter with projection capture off and on, and the share of the guest instructions per second
// that capture keeps. The program is found beside the build's test programs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "bench/bench_machine.h"
#include "bench/support/aims.h"
#include "cpu/exceptions.h"
#include "gte/gte.h"
#include "psx_mod_plugin.h"

namespace {

CPUState make_context() {
    CPUState ctx{};
    const uint32_t ctrl[] = {0x00000FFE, 0x00000040, 0x0FF00000, 0x00200010, 0x00000FF0, 100,       0xFFFFFFCE,
                             3000,       0x08000400, 0x04000200, 0x02000100, 0x01000080, 0x00000800};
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
        gte_execute(&ctx, instruction);  // as the interpreter runs it, latency included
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

const BenchGuestProgram& gte_loop_program() {
    static const BenchGuestProgram p = [] {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        const std::string base =
            (std::filesystem::path(self).parent_path().parent_path() / "tests" / "guest" / "gte_bench").string();
        BenchGuestProgram q = bench_read_guest_program(base, {"guest_exit", "bench_passes"});
        if (!q.ok) std::fprintf(stderr, "bench_gte: cannot read %s.exe/.map (build guest_gte_bench)\n", base.c_str());
        return q;
    }();
    return p;
}

double g_capture_speed_kept[2] = {0, 0};

// Each iteration runs the program (passes x 4096 RTPT) once without capture and once as one captured frame: capture
// begins before it and ends after it, pairing every record with the previous run's (each with a changed matrix).
// `speed_kept` is the time without over the time with (the same guest instructions run in both). Argument 1 is 0
// for vertices of each pass's own, 1 for every pass at the same sites (8 candidates for every record to choose
// from at the frame's end).
void BM_GuestRtptLoopProjectionCapture(benchmark::State& state) {
    const BenchGuestProgram& p = gte_loop_program();
    if (!p.ok) {
        state.SkipWithError("guest program gte_bench not found");
        return;
    }
    static CPUState ctx;
    bench_boot_machine(&ctx);
    interrupts_init();
    dirty_ram_reset_for_boot();
    ctx.cop0[PSX_COP0_SR] = 0x40000000u;  // coprocessor 2 usable
    PSXProjectionHistory* history = psx_projection_create(0x40000);
    const uint32_t passes = uint32_t(state.range(0));
    const uint32_t shared_sites = uint32_t(state.range(1));
    std::memcpy(memory_get_ram_ptr() + 0x1F0004u, &shared_sites, 4);
    // Two captured frames first: every timed frame then has a previous one, and the records' pages are touched.
    for (int warm = 0; warm < 2; ++warm) {
        psx_projection_capture_begin(history);
        bench_run_interpreted_program(&ctx, p, passes);
        psx_projection_capture_end(history, 1, 1e9);
    }
    double off_seconds = 0, on_seconds = 0;
    uint64_t insns = 0;
    for (auto _ : state) {
        for (int on = 0; on < 2; ++on) {
            const uint64_t i0 = g_dirty_ram_insns_run;
            const auto t0 = std::chrono::steady_clock::now();
            if (on) psx_projection_capture_begin(history);
            bench_run_interpreted_program(&ctx, p, passes);
            if (on) psx_projection_capture_end(history, 1, 1e9);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            (on ? on_seconds : off_seconds) += s;
            if (on) insns += g_dirty_ram_insns_run - i0;
        }
    }
    PSXProjectionStats stats{};
    psx_projection_stats(history, &stats);
    psx_projection_destroy(history);
    g_capture_speed_kept[shared_sites] = on_seconds > 0 ? off_seconds / on_seconds : 0.0;
    state.counters["speed_kept"] = g_capture_speed_kept[shared_sites];
    state.counters["captured_guest_insns_per_s"] = insns / on_seconds;
    state.counters["records_per_frame"] = stats.captured;
    state.counters["changed_per_frame"] = stats.changed;
}
BENCHMARK(BM_GuestRtptLoopProjectionCapture)->Args({8, 0})->Args({8, 1})->MinTime(3)->Unit(benchmark::kMillisecond);

void print_aims() {
    if (const double r = g_capture_speed_kept[0]; r > 0)
        std::printf("aim: guest instructions per second kept with projection capture on: %.3f (aim >= 0.8) %s\n", r,
                    r >= 0.8 ? "met" : "MISSED");
    if (const double r = g_capture_speed_kept[1]; r > 0)
        std::printf("guest instructions per second kept with capture, 8 transforms at every site: %.3f (reported only; "
                    "each record chooses among 8)\n",
                    r);
}

}  // namespace

int main(int argc, char** argv) { return bench_aims::run_then_report(argc, argv, print_aims); }
