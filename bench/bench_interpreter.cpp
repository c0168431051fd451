// The MIPS interpreter on a compute-bound guest program (tests/guest/interp_bench.c: a table-driven CRC-32 over
// 8 KiB of RAM and an insertion sort), run through the dirty-RAM dispatch with every diagnostic at its default.
// Reports guest instructions per host second and guest cycles per host second as a multiple of the console's
// 33.8688 MHz. The program is found beside the build's test programs; ZP_INTERP_BENCH_EXE overrides the path.
// The precise-geometry pair runs the same program with tracking off and on (and on in CPU mode) and prints the
// slowdown tracking costs. The widescreen trio runs it with no cull sites and with every site list full of sites
// outside its code, or with automatic cull detection on, and prints the share of the speed kept; a lookup in a
// full list is timed alone. The mod-hook pair runs it with no plug-in hooks and with 16 function-entry or 16
// instruction hooks at addresses it never reaches, and prints the share of the speed kept.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/support/aims.h"
#include "bench/support/pairs.h"
#include "bus/bus.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "cpu/interpreter_blocks.h"
#include "debug/debug_transport.h"
#include "diag/diag_state.h"
#include "widescreen/widescreen.h"
#include "gte/pgxp.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"
#include "platform/env.h"
#include "timing/timing.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

using Program = BenchGuestProgram;

std::string program_base() {
    if (const char* v = platform_env_string("ZP_INTERP_BENCH_EXE"); v && *v) {
        std::string s = v;
        return s.size() > 4 && s.substr(s.size() - 4) == ".exe" ? s.substr(0, s.size() - 4) : s;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "interp_bench";
    self[n] = 0;
    return (std::filesystem::path(self).parent_path().parent_path() / "tests" / "guest" / "interp_bench").string();
}

const Program& program() {
    static Program p = [] {
        Program q;
        const std::string base = program_base();
        q = bench_read_guest_program(base, {"guest_exit", "bench_passes"});
        if (!q.ok)
            std::fprintf(stderr, "bench_interpreter: cannot read %s.exe/.map (build guest_interp_bench)\n",
                         base.c_str());
        return q;
    }();
    return p;
}

void boot_machine(CPUState* ctx) {
    bench_boot_machine(ctx);
    interrupts_init();
    dirty_ram_reset_for_boot();
    ctx->cop0[PSX_COP0_SR] = 0;
}

// Whether the program is there; otherwise the benchmark is marked skipped.
bool program_or_skip(benchmark::State& state) {
    if (program().ok) return true;
    state.SkipWithError("guest program interp_bench not found");
    return false;
}

void BM_InterpreterComputeLoop(benchmark::State& state) {
    if (!program_or_skip(state)) return;
    const Program& p = program();
    static CPUState ctx;
    boot_machine(&ctx);
    uint64_t insns = 0, cycles = 0;
    for (auto _ : state) {
        const uint64_t i0 = g_dirty_ram_insns_run, c0 = psx_get_cycle_count();
        bench_run_interpreted_program(&ctx, p, uint32_t(state.range(0)));
        insns += g_dirty_ram_insns_run - i0;
        cycles += psx_get_cycle_count() - c0;
    }
    state.counters["guest_insns_per_s"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
    state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    state.counters["x_console_speed"] = benchmark::Counter(double(cycles) / kConsoleHz, benchmark::Counter::kIsRate);
    state.counters["insns_per_run"] = double(insns) / double(state.iterations());
}
BENCHMARK(BM_InterpreterComputeLoop)->Arg(8)->Unit(benchmark::kMillisecond);

// The aims of the compute loop, by time, from samples of four runs (8 passes each, as the figures before were
// taken): the guest cycles per host second of the median of five samples with precise geometry off, one after
// another, against ten times the console; then samples with tracking off and on alternated in pairs (in one
// process, so that the machine's other load falls on both alike) and the ratio of their medians, the cost of
// tracking, against the 1.35x it had (a sample after a tracking run starts with the caches the tracking left, so
// these pairs are not the speed figure). The load average is printed beside the figures. Last, samples without
// and with decoded blocks (the quick runs decoding every instruction as it comes, or running decoded blocks whole)
// alternated in pairs give what the blocks gain, with tracking off and on.
struct ComputeLoopAims {
    bool ran = false;
    double cycles_per_s = 0, precise_cost = 0;
    int pairs = 0;
    std::string load;
    bench_pairs::Medians blocks;           // decoded blocks off ("native" side) and on, alternated
    bench_pairs::Medians blocks_tracking;  // the same with precise geometry's tracking on
};
ComputeLoopAims g_compute_aims;

void BM_InterpreterComputeLoopAims(benchmark::State& state) {
    if (!program_or_skip(state)) return;
    const Program& p = program();
    static CPUState ctx;
    boot_machine(&ctx);
    uint64_t cycles_off = 0;
    const std::string load_before = bench_pairs::load_average();
    // The CPU time of this thread: what other programs take of the machine is left out (they still slow the
    // caches and the clock a little, alike for both sides).
    auto run = [&](bool tracking, bool blocks = true) {
        interp_set_block_cache_for_test(blocks);
        pgxp_set_enabled(tracking);
        const uint64_t c0 = psx_get_cycle_count();
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        for (int k = 0; k < 4; ++k) bench_run_interpreted_program(&ctx, p, 8);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        const double s = double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec);
        if (!tracking && blocks) cycles_off = psx_get_cycle_count() - c0;
        pgxp_set_enabled(0);
        interp_set_block_cache_for_test(1);
        return s;
    };
    bench_pairs::Medians m;
    double off_s = 0;
    for (auto _ : state) {
        std::vector<double> off;
        for (int k = 0; k < bench_zone::runs(5); ++k) off.push_back(run(false));
        off_s = bench_stats::median(off);
        m = bench_pairs::alternate([&] { return run(false); }, [&] { return run(true); });
        g_compute_aims.blocks = bench_pairs::alternate([&] { return run(false, false); }, [&] { return run(false); });
        g_compute_aims.blocks_tracking =
            bench_pairs::alternate([&] { return run(true, false); }, [&] { return run(true); });
    }
    g_compute_aims.ran = true;
    g_compute_aims.cycles_per_s = off_s > 0 ? double(cycles_off) / off_s : 0;
    g_compute_aims.precise_cost = m.ratio();
    g_compute_aims.pairs = m.pairs;
    g_compute_aims.load = load_before + " before, " + bench_pairs::load_average() + " after";
    state.counters["guest_cycles_per_s"] = g_compute_aims.cycles_per_s;
    state.counters["precise_cost"] = g_compute_aims.precise_cost;
}
BENCHMARK(BM_InterpreterComputeLoopAims)->Iterations(1)->Unit(benchmark::kMillisecond);

// Precise geometry off, on, and on in CPU mode (argument 0, 1, 2): each iteration runs the program once with
// tracking off and once in the chosen mode, and the counter `slowdown` is the ratio of their times.
void BM_InterpreterPreciseGeometry(benchmark::State& state) {
    if (!program_or_skip(state)) return;
    const Program& p = program();
    static CPUState ctx;
    boot_machine(&ctx);
    const int mode = int(state.range(0));
    double off_seconds = 0, on_seconds = 0;
    for (auto _ : state) {
        for (int on = 0; on < 2; ++on) {
            pgxp_set_enabled(on && mode > 0);
            pgxp_set_cpu_mode(on && mode == 2);
            const auto t0 = std::chrono::steady_clock::now();
            bench_run_interpreted_program(&ctx, p, uint32_t(state.range(1)));
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            (on ? on_seconds : off_seconds) += s;
        }
    }
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    state.counters["slowdown"] = off_seconds > 0 ? on_seconds / off_seconds : 0.0;
    state.SetLabel(mode == 0 ? "tracking off" : mode == 1 ? "tracking on" : "tracking on, CPU mode");
}
BENCHMARK(BM_InterpreterPreciseGeometry)->Args({0, 8})->Args({1, 8})->Args({2, 8})->Unit(benchmark::kMillisecond);

// The tool entry the generator's lockstep tests use: every call interpreted, one step at a time.
void BM_InterpreterToolEntry(benchmark::State& state) {
    if (!program_or_skip(state)) return;
    const Program& p = program();
    static CPUState ctx;
    boot_machine(&ctx);
    uint64_t steps_total = 0;
    for (auto _ : state) {
        const uint32_t load = bench_le32(p.exe, 0x18);
        std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFFFu), p.exe.data() + 2048, p.exe.size() - 2048);
        uint32_t passes = uint32_t(state.range(0));
        std::memcpy(memory_get_ram_ptr() + (p.symbols.at("bench_passes") & 0x1FFFFFFFu), &passes, 4);
        ctx.pc = bench_le32(p.exe, 0x10);
        ctx.gpr[29] = 0x801FFF00u;
        uint64_t steps = 0;
        psx_interp_run_for_test(&ctx, p.symbols.at("guest_exit"), ~0ull, &steps);
        steps_total += steps;
    }
    state.counters["guest_steps_per_s"] = benchmark::Counter(double(steps_total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterToolEntry)->Arg(8)->Unit(benchmark::kMillisecond);

// 256 sites in every address list, all far from the program's code.
void fill_site_lists(bool on) {
    std::vector<uint32_t> sites;
    for (uint32_t i = 0; on && i < 256; ++i) sites.push_back(0x80180000u + 4 * i);
    const uint32_t* a = sites.data();
    const int n = int(sites.size());
    gpu_ws_set_explicit_cull_sites(a, n, a, n, a, n);
    gpu_ws_set_bias_lower_cull_sites(a, n);
    gpu_ws_set_slti_lower_cull_sites(a, n);
    gpu_ws_set_negsub_cull_sites(a, n);
    gpu_ws_set_vxrange_cull_sites(a, n);
    gpu_ws_set_depth_cull_sites(a, n);
    gpu_ws_set_plane_nx_sites(a, n);
    gpu_ws_set_xclip_load_sites(a, n);
    gpu_ws_set_branch_cull_sites(a, n, a, n, a, n);
    gpu_ws_set_clip_edge_x_load_sites(a, n, 320);
}

// Argument 0: full site lists; 1: automatic cull detection on (lists empty). Each iteration runs the program once
// without sites and once with them; `speed_kept` is the time without over the time with.
void BM_InterpreterWithWidescreenSites(benchmark::State& state) {
    if (!program_or_skip(state)) return;
    const Program& p = program();
    static CPUState ctx;
    boot_machine(&ctx);
    gpu_ws_reset_for_test();
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    const bool automatic = state.range(0) == 1;
    double off_seconds = 0, on_seconds = 0;
    for (auto _ : state) {
        for (int on = 0; on < 2; ++on) {
            fill_site_lists(on && !automatic);
            gpu_ws_set_auto_hooks(on && automatic, 0);
            const auto t0 = std::chrono::steady_clock::now();
            bench_run_interpreted_program(&ctx, p, uint32_t(state.range(1)));
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            (on ? on_seconds : off_seconds) += s;
        }
    }
    gpu_ws_reset_for_test();
    state.counters["speed_kept"] = on_seconds > 0 ? off_seconds / on_seconds : 0.0;
    state.SetLabel(automatic ? "automatic cull detection" : "every list 256 sites");
}
BENCHMARK(BM_InterpreterWithWidescreenSites)->Args({0, 8})->Args({1, 8})->Unit(benchmark::kMillisecond);

// One question to a full list, for an address the list holds and one it does not (alternating).
void BM_WidescreenSiteLookupFullList(benchmark::State& state) {
    fill_site_lists(true);
    uint32_t pc = 0x80180000u;
    int hits = 0;
    for (auto _ : state) {
        hits += psx_ws_is_cull_slti_site(pc);
        pc ^= 0x00000402u;  // a listed site, then an unlisted odd address
        benchmark::DoNotOptimize(hits);
    }
    fill_site_lists(false);
}
BENCHMARK(BM_WidescreenSiteLookupFullList);

// A plan of one plug-in with 16 hooks of one kind (argument 0: function entries, 1: instructions), all at
// addresses the program never reaches; each iteration runs the program once with the tables empty and once
// built, and `speed_kept` is the time without over the time with.
double g_mod_hook_speed_kept[2] = {0, 0};

void activate_bench_hooks(int kind) {
    using namespace KelvardinV4;
    mod_clear_plugins_for_test();
    for (uint32_t i = 0; i < 16; ++i) {
        if (kind == 0)
            mod_register_function_entry_plugin("bench.hooks", 0x801F0000u + 16 * i, [](CPUState*, uint32_t) {});
        else
            mod_register_instruction_plugin("bench.hooks", 0x001F0000u + 16 * i, 0, [](CPUState*, uint32_t) {});
    }
    RuntimeMods& s = mod_runtime_state();
    s.initialized = true;
    s.plan = ModResolution();
    s.plan.ok = true;
    s.plan.plugins.push_back({"bench.hooks", "bench", "hooks"});
    mod_runtime_activate_plugins();
}

void deactivate_bench_hooks() {
    using namespace KelvardinV4;
    clear_function_entry_hooks();
    RuntimeMods& s = mod_runtime_state();
    s.initialized = false;
    s.plan = ModResolution();
    mod_clear_plugins_for_test();
}

void BM_InterpreterWithModHooks(benchmark::State& state) {
    if (!program_or_skip(state)) return;
    const Program& p = program();
    static CPUState ctx;
    boot_machine(&ctx);
    const int kind = int(state.range(0));
    double off_seconds = 0, on_seconds = 0;
    for (auto _ : state) {
        for (int on = 0; on < 2; ++on) {
            if (on)
                activate_bench_hooks(kind);
            else
                deactivate_bench_hooks();
            const auto t0 = std::chrono::steady_clock::now();
            bench_run_interpreted_program(&ctx, p, uint32_t(state.range(1)));
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            (on ? on_seconds : off_seconds) += s;
        }
    }
    deactivate_bench_hooks();
    g_mod_hook_speed_kept[kind] = on_seconds > 0 ? off_seconds / on_seconds : 0.0;
    state.counters["speed_kept"] = g_mod_hook_speed_kept[kind];
    state.SetLabel(kind == 0 ? "16 function-entry hooks" : "16 instruction hooks");
}
BENCHMARK(BM_InterpreterWithModHooks)->Args({0, 8})->Args({1, 8})->Unit(benchmark::kMillisecond);

// The debug server off and listening with no client: each iteration runs the program once with the server not
// started and once while it listens (its network thread waiting in accept, its sampler looking every
// millisecond); `speed_kept` is the ratio of their speeds.
double g_debug_server_speed_kept = 0;

// Starts the server on a free port with its LISTENING line kept out of the report.
void quiet_server_init() {
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 1), close(null);
    debug_server_init(0);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
}

void BM_InterpreterWithDebugServerListening(benchmark::State& state) {
    if (!program_or_skip(state)) return;
    const Program& p = program();
    static CPUState ctx;
    boot_machine(&ctx);
    double off_seconds = 0, on_seconds = 0;
    for (auto _ : state) {
        for (int on = 0; on < 2; ++on) {
            if (on) quiet_server_init();
            const auto t0 = std::chrono::steady_clock::now();
            bench_run_interpreted_program(&ctx, p, uint32_t(state.range(0)));
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            (on ? on_seconds : off_seconds) += s;
            if (on) debug_server_shutdown();
        }
    }
    g_debug_server_speed_kept = on_seconds > 0 ? off_seconds / on_seconds : 0.0;
    state.counters["speed_kept"] = g_debug_server_speed_kept;
}
BENCHMARK(BM_InterpreterWithDebugServerListening)->Arg(8)->Unit(benchmark::kMillisecond);

// The share of the guest instructions per second kept with hooks the program never reaches.
void print_aims() {
    if (const ComputeLoopAims& a = g_compute_aims; a.ran) {
        std::printf("compute loop, medians of 5 samples and of %d alternated pairs (tracking off, on); load average "
                    "%s\n",
                    a.pairs, a.load.c_str());
        const double x = a.cycles_per_s / kConsoleHz;
        std::printf("aim: compute loop: %.1f M guest cycles per second, %.2fx the console (aim >= 10x) %s\n",
                    a.cycles_per_s / 1e6, x, x >= 10 ? "met" : "MISSED");
        std::printf("aim: precise geometry's cost on the compute loop: %.3fx (aim <= 1.35x) %s\n", a.precise_cost,
                    a.precise_cost <= 1.35 ? "met" : "MISSED");
        for (const bench_pairs::Medians* b : {&a.blocks, &a.blocks_tracking})
            std::printf("compute loop%s without decoded blocks %.3f ms, with them %.3f ms (medians of %d alternated "
                        "pairs): %.2fx faster\n",
                        b == &a.blocks ? "" : " with tracking on", b->native_s * 1e3, b->interpreted_s * 1e3, b->pairs,
                        b->interpreted_s > 0 ? b->native_s / b->interpreted_s : 0);
    }
    if (const double r = g_debug_server_speed_kept; r > 0) {
        std::printf("aim: speed kept with the debug server listening idle: %.3f (aim >= 0.98) %s\n", r,
                    r >= 0.98 ? "met" : "MISSED");
        // The listening server's phase sampler takes its sample every millisecond from its own thread.
        std::printf("aim: speed kept with the phase sampler running (a core to spare): %.3f (aim >= 0.99) %s\n", r,
                    r >= 0.99 ? "met" : "MISSED");
    }
    if (const double r = g_mod_hook_speed_kept[0]; r > 0)
        std::printf("aim: speed kept with 16 function-entry hooks: %.3f (aim >= 0.95) %s\n", r,
                    r >= 0.95 ? "met" : "MISSED");
    if (const double r = g_mod_hook_speed_kept[1]; r > 0)
        std::printf("speed kept with 16 instruction hooks: %.3f (reported only; no quick runs with them)\n", r);
}

}  // namespace

int main(int argc, char** argv) { return bench_aims::run_then_report(argc, argv, print_aims); }
