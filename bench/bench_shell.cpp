// The boot shell on our own boot ROM from its copy in RAM to its return, with the 240p disc in the drive (the
// shell accepts it within its first second, so the run is its shortest: 5 x 60 + 1 frames), once through the
// built-in backend's dispatch loop (generated shell routines) and once interpreted; guest frames per host
// second for each, the native speed-up and the native speed against real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include "bench/bench_kernel.h"
#include "bench/support/callgrind_zone.h"
#include "bench/support/pairs.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "support/inputs.h"

namespace {

constexpr uint32_t kStartUp = 0x80030000u, kFrameCounter = 0x44DE0u;
const char* const kDisc = ZP_SHARED_DIR "/fixtures/discs/240p/240pTestSuitePS1.cue";

CPUState s_ctx;

struct Run {
    double host_s;
    uint32_t frames;
};

// The kernel at its load point, the disc in the drive and the shell's image copied as the kernel copies it.
void shell_at_entry() {
    bench_machine_with_disc(&s_ctx, kDisc);
    bench_kernel_enter(&s_ctx);
    static const std::vector<uint8_t> rom = [] { return bench_inputs::bytes(ZP_ROM_IMAGE); }();
    std::memcpy(memory_get_ram_ptr() + 0x30000, rom.data() + 0xA500, 0x13D44);
    s_ctx.gpr[31] = kBenchProgramReturn;
}

template <typename Body>
Run timed(Body body, const char* zone) {
    shell_at_entry();
    const auto t0 = std::chrono::steady_clock::now();
    {
        const bench_zone::Zone z(zone);
        body();
    }
    const auto t1 = std::chrono::steady_clock::now();
    uint32_t frames = 0;
    std::memcpy(&frames, memory_get_ram_ptr() + kFrameCounter, 4);
    return {std::chrono::duration<double>(t1 - t0).count(), frames};
}

Run run_native() {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    return timed([] { psx_dispatch_call(&s_ctx, kStartUp, kBenchProgramReturn); }, "native");
}

Run run_interpreted() {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    return timed(
        [] {
            s_ctx.pc = kStartUp;
            uint64_t steps = 0;
            while (s_ctx.pc != kBenchProgramReturn)
                if (psx_interp_run_for_test(&s_ctx, kBenchProgramReturn, 1000000000, &steps) != PSX_INTERP_STEP_LIMIT &&
                    s_ctx.pc != kBenchProgramReturn)
                    break;
        },
        "interpreted");
}

void BM_ShellIntro(benchmark::State& state) {
    // Without its disc the shell never accepts one and the run would not end.
    if (!std::filesystem::is_regular_file(kDisc)) {
        std::printf("boot shell: skipped, the disc fixture %s is missing\n", kDisc);
        state.SkipWithError("disc fixture missing");
        for (auto _ : state) {
        }
        return;
    }
    bench_kernel_at_load();
    Run native{}, interp{};
    bench_pairs::Medians m;
    for (auto _ : state) {
        m = bench_pairs::alternate(
            [&] {
                native = run_native();
                return native.host_s;
            },
            [&] {
                interp = run_interpreted();
                return interp.host_s;
            });
    }
    const double n = native.frames / m.native_s, i = interp.frames / m.interpreted_s;
    state.counters["native_frames_per_s"] = n;
    state.counters["interpreted_frames_per_s"] = i;
    state.counters["native_speedup"] = m.ratio();
    state.counters["native_x_real_time"] = n / 60.0;
    std::printf("boot shell, %u frames (native) / %u (interpreted): native %.0f frames/s, interpreted %.0f frames/s, "
                "native %.1fx real time\n",
                native.frames, interp.frames, n, i, n / 60.0);
    bench_pairs::print_ratio_aim("boot shell to its return", m, 3);
}
BENCHMARK(BM_ShellIntro)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
