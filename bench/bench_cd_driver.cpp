// The boot ROM's CD-ROM driver reading 240P.EXE (194 sectors from sector 24) through A0:78 and A0:7E on the
// 240p disc, the controller at the console's pace (double speed): the generated kernel routines through the
// built-in backend's dispatch loop against every instruction interpreted (device interrupts taken where the
// native run takes them), in one process. Prints sectors per host second of each and the native speed as a
// multiple of the interpreted one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_kernel.h"
#include "bench/support/callgrind_zone.h"
#include "bench/support/pairs.h"
#include "bios/bios.h"
#include "disc/cdrom.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_boot.h"
#include "tests/support/lockstep_interrupts.h"
#include "support/inputs.h"

namespace {

constexpr double kSectors = 194;
const char* const kDisc = ZP_SHARED_DIR "/fixtures/discs/240p/240pTestSuitePS1.cue";
CPUState s_ctx;

const std::vector<uint8_t>& program() {
    static const std::vector<uint8_t> exe = [] { return bench_inputs::bytes(ZP_GUEST_DIR "/cd_bench.exe"); }();
    return exe;
}

void prepare() {
    bench_kernel_at_load();
    bench_machine_with_disc(&s_ctx, kDisc);
    bench_kernel_enter(&s_ctx);
    bench_load_program(program());
    s_ctx.gpr[31] = kBenchProgramReturn;
}

uint32_t run_native() { return bench_program_native(&s_ctx); }

uint32_t run_interpreted() { return bench_program_interpreted(&s_ctx, 2000000000ull, ZP_ROM_DIR); }

// Host seconds of one whole read (set-up excluded); 0 when the read failed.
template <typename Fn>
double seconds_per_read(Fn fn, const char* zone) {
    prepare();
    uint32_t read = 0;
    const double d = bench_pairs::seconds_of([&] {
        const bench_zone::Zone z(zone);
        read = fn();
    });
    return read == 194 ? d : 0;
}

void BM_CdDriverRead(benchmark::State& state) {
    // Without its disc the driver would wait for a disc for ever.
    if (!std::filesystem::is_regular_file(kDisc)) {
        std::printf("CD-ROM driver: skipped, the disc fixture %s is missing\n", kDisc);
        state.SkipWithError("disc fixture missing");
        for (auto _ : state) {
        }
        return;
    }
    const PsxBiosBackend& interpreted = bench_register_rom_backends(ZP_ROM_DIR);
    bench_pairs::Medians m;
    bool failed = false;
    for (auto _ : state) {
        m = bench_pairs::alternate(
            [&] {
                psx_bios_activate(&ZidiZEDO_psx_bios_backend);
                const double d = seconds_per_read(run_native, "native");
                failed |= d == 0;
                return d;
            },
            [&] {
                psx_bios_activate(&interpreted);
                const double d = seconds_per_read(run_interpreted, "interpreted");
                failed |= d == 0;
                return d;
            },
            3);
    }
    if (failed) {
        state.SkipWithError("the read did not complete");
        return;
    }
    const double native = m.native_s, interp = m.interpreted_s;
    state.counters["native_sectors_per_s"] = kSectors / native;
    state.counters["interpreted_sectors_per_s"] = kSectors / interp;
    state.counters["native_speedup"] = m.ratio();
    std::printf("CD-ROM driver, 194 sectors: native %.0f sectors/s (aim: at least 3,437), interpreted %.0f sectors/s\n",
                kSectors / native, kSectors / interp);
    bench_pairs::print_ratio_aim("CD-ROM driver, 194 sectors", m, 5.4);
}
BENCHMARK(BM_CdDriverRead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
