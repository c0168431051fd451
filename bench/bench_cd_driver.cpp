// The boot ROM's CD-ROM driver reading 240P.EXE (194 sectors from sector 24) through A0:78 and A0:7E on the
// 240p disc, the controller at the console's pace (double speed): the generated kernel routines through the
// built-in backend's dispatch loop against every instruction interpreted (device interrupts taken where the
// native run takes them), in one process. Prints sectors per host second of each and the native speed as a
// multiple of the interpreted one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_kernel.h"
#include "bench/support/callgrind_zone.h"
#include "bios/bios.h"
#include "disc/cdrom.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_boot.h"
#include "tests/support/lockstep_interrupts.h"
#include "support/inputs.h"

namespace {

constexpr double kSectors = 194;
CPUState s_ctx;

const std::vector<uint8_t>& program() {
    static const std::vector<uint8_t> exe = [] {
        return bench_inputs::bytes(ZP_GUEST_DIR "/cd_bench.exe");
    }();
    return exe;
}

void prepare() {
    bench_kernel_at_load();
    bench_machine_with_disc(&s_ctx, ZP_SHARED_DIR "/fixtures/discs/240p/240pTestSuitePS1.cue");
    bench_kernel_enter(&s_ctx);
    bench_load_program(program());
    s_ctx.gpr[31] = kBenchProgramReturn;
}

uint32_t run_native() { return bench_program_native(&s_ctx); }

uint32_t run_interpreted() { return bench_program_interpreted(&s_ctx, 2000000000ull, ZP_ROM_DIR); }

// Host seconds of one whole read (set-up excluded), best of `runs`; 0 when the read failed.
template <typename Fn>
double seconds_per_read(Fn fn, int runs, const char* zone) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto t0 = std::chrono::steady_clock::now();
        uint32_t read;
        {
            const bench_zone::Zone z(zone);
            read = fn();
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (read != 194) return 0;
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void BM_CdDriverRead(benchmark::State& state) {
    const PsxBiosBackend& interpreted = bench_register_rom_backends(ZP_ROM_DIR);
    double native = 0, interp = 0;
    for (auto _ : state) {
        psx_bios_activate(&ZidiZEDO_psx_bios_backend);
        native = seconds_per_read(run_native, bench_zone::runs(3), "native");
        psx_bios_activate(&interpreted);
        interp = seconds_per_read(run_interpreted, bench_zone::runs(2), "interpreted");
    }
    if (native == 0 || interp == 0) {
        state.SkipWithError("the read did not complete");
        return;
    }
    state.counters["native_sectors_per_s"] = kSectors / native;
    state.counters["interpreted_sectors_per_s"] = kSectors / interp;
    state.counters["native_speedup"] = interp / native;
    std::printf("CD-ROM driver, 194 sectors: native %.0f sectors/s, interpreted %.0f sectors/s, native %.2fx faster "
                "(aim: at least 5.4x and 3,437 sectors/s)\n",
                kSectors / native, kSectors / interp, interp / native);
}
BENCHMARK(BM_CdDriverRead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
