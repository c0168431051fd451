// Native generated code against the interpreter on the interpreter benchmark's guest program (a CRC-32 and
// a sort, compute-bound): guest instructions per second of each, and the native code's speed as a multiple of
// the interpreter's. The generated unit of the program is built with the generator's tests; without them
// this benchmark has nothing to run and says so.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "tests/recompiler/guest_image.h"

#ifdef RC_BENCH_EXE
extern "C" const PsxGameTables* ibn_psx_game_tables(void);
#else
#define RC_BENCH_EXE ""
#define RC_BENCH_MAP ""
static const PsxGameTables* ibn_psx_game_tables(void) { return nullptr; }
#endif

namespace {

struct Program {
    bool ok = false;
    rc_test::GuestImage image;
    uint32_t start = 0, exit_at = 0;
    uint64_t instructions = 0;  // guest instructions of one run, delay slots included
    double interp_seconds = 0;  // one interpreted run
};

CPUState s_ctx;

void prepare(const Program& p, bool native) {
    rc_test::boot_machine(&s_ctx);
    rc_test::load_text(p.image);
    psx_game_tables_install(native ? ibn_psx_game_tables() : nullptr);
    // The program ends in a BREAK loop; natively, a changed word there makes the lookup refuse it.
    if (native) psx_write_word(p.exit_at, 0x0000004Du);
    s_ctx.gpr[28] = p.image.gp;
    s_ctx.gpr[29] = p.image.sp ? p.image.sp : 0x801FFF00u;
    s_ctx.gpr[31] = 0;
}

bool is_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    return (op >= 1 && op <= 7) || (op == 0 && ((w & 0x3F) == 8 || (w & 0x3F) == 9));
}

const Program& program() {
    static Program p = [] {
        Program q;
        if (!ibn_psx_game_tables() || !rc_test::read_exe(RC_BENCH_EXE, &q.image)) return q;
        q.start = rc_test::map_symbol(RC_BENCH_MAP, "_start");
        q.exit_at = rc_test::map_symbol(RC_BENCH_MAP, "guest_exit");
        if (!q.start || !q.exit_at) return q;
        // Count the guest instructions of one run by stepping it in the interpreter.
        prepare(q, false);
        s_ctx.pc = q.start;
        const uint8_t* ram = memory_get_ram_ptr();
        // One step at a time (calls are plain jumps while the interpreter's run drives).
        while (s_ctx.pc != q.exit_at && s_ctx.pc != 0) {
            q.instructions += is_transfer(rc_test::read_word_le(ram, s_ctx.pc & 0x1FFFFFu)) ? 2 : 1;
            const int r = psx_interp_run_for_test(&s_ctx, q.exit_at, 1, nullptr);
            if (r != PSX_INTERP_OK && r != PSX_INTERP_STEP_LIMIT) return q;
        }
        // The interpreter's time for one run: the best of a few, as the native side is measured warm too.
        q.ok = true;
        for (int k = 0; k < 5; ++k) {
            prepare(q, false);
            s_ctx.pc = q.start;
            const auto t0 = std::chrono::steady_clock::now();
            psx_interp_run_for_test(&s_ctx, q.exit_at, ~0ull, nullptr);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (k == 0 || t < q.interp_seconds) q.interp_seconds = t;
            q.ok = q.ok && s_ctx.pc == q.exit_at;
        }
        return q;
    }();
    return p;
}

double run_interpreted(const Program& p) {
    prepare(p, false);
    s_ctx.pc = p.start;
    const auto t0 = std::chrono::steady_clock::now();
    psx_interp_run_for_test(&s_ctx, p.exit_at, ~0ull, nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_NativeGeneratedCode(benchmark::State& state) {
    const Program& p = program();
    if (!p.ok) {
        state.SkipWithError("the generated unit of the benchmark program is not built (tests off)");
        return;
    }
    // Each iteration also runs the interpreter once, untimed by the framework: the ratio compares the best
    // runs of both taken in the same stretch of time, so a machine that gets busier or quieter during the
    // benchmark moves both sides alike.
    double seconds = 0, best = 0, interp_best = p.interp_seconds;
    for (auto _ : state) {
        state.PauseTiming();
        const double ti = run_interpreted(p);
        interp_best = ti < interp_best ? ti : interp_best;
        prepare(p, true);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const uint32_t left = rc_test::run_from(&s_ctx, p.start, rc_test::run_game_native, [](CPUState*, uint32_t) {});
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds += t;
        best = (best == 0 || t < best) ? t : best;
        benchmark::DoNotOptimize(left);
    }
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(double(p.instructions) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["times_interpreter"] = interp_best / best;
    state.counters["best_run_ms"] = 1000.0 * best;
    state.counters["interp_best_run_ms"] = 1000.0 * interp_best;
    state.counters["mean_run_ms"] = 1000.0 * seconds / double(state.iterations());
    psx_game_tables_install(nullptr);
}
BENCHMARK(BM_NativeGeneratedCode)->Unit(benchmark::kMillisecond);

void BM_InterpreterSameProgram(benchmark::State& state) {
    const Program& p = program();
    if (!p.ok) {
        state.SkipWithError("the benchmark program is not built (tests off)");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        prepare(p, false);
        s_ctx.pc = p.start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(psx_interp_run_for_test(&s_ctx, p.exit_at, ~0ull, nullptr));
    }
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(double(p.instructions) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterSameProgram)->Unit(benchmark::kMillisecond);

}  // namespace
