// The GPU routines of the A0 table: a 256 x 256 image uploaded by DMA (A0:47) and a display list of 1,000
// nodes (A0:4B), each followed by the wait (A0:4E), the generated ROM routines through the built-in backend's
// dispatch loop against every instruction interpreted. Prints host microseconds per call of each and the native
// speed as a multiple of the interpreted one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "bench/bench_kernel.h"
#include "bios/bios.h"
#include "bus/bus.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_boot.h"
#include "tests/support/lockstep_interrupts.h"
#include "support/inputs.h"

namespace {

constexpr int kNodes = 1000;
CPUState s_ctx;

const std::vector<uint8_t>& program() {
    static const std::vector<uint8_t> exe = [] { return bench_inputs::bytes(ZP_GUEST_DIR "/gpu_bench.exe"); }();
    return exe;
}

void put_word(uint32_t address, uint32_t value) { std::memcpy(memory_get_ram_ptr() + address, &value, 4); }

void prepare(uint32_t which) {
    bench_kernel_at_load();
    zp_test_boot_machine(&s_ctx, ZP_ROM_IMAGE);
    g_psx_cyc_bb_defer = 0;
    zp_test_power_on_devices();
    bench_kernel_enter(&s_ctx);
    bench_load_program(program());
    for (uint32_t k = 0; k < 256 * 256 / 2; ++k) put_word(0x100000u + 4 * k, 0x00010001u * (k & 0x7FFFu));
    for (uint32_t n = 0; n < kNodes; ++n) {
        const uint32_t at = 0x140000u + 16 * n;
        put_word(at, 3u << 24 | (n + 1 == kNodes ? 0xFFFFFFu : at + 16));
        put_word(at + 4, 0x02000000u | (n * 0x010203u & 0xFFFFFFu));
        put_word(at + 8, (n % 32) << 20 | (n % 64) << 4);
        put_word(at + 12, 8u << 16 | 16u);
    }
    s_ctx.gpr[4] = which;
    s_ctx.gpr[31] = kBenchProgramReturn;
}

uint32_t run_native() { return bench_program_native(&s_ctx); }

uint32_t run_interpreted() { return bench_program_interpreted(&s_ctx, 2000000000ull, ZP_ROM_DIR); }

// Host seconds of one call and its wait, best of `runs`; -1 when the wait did not answer 0.
template <typename Fn>
double seconds_per_call(Fn fn, uint32_t which, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        prepare(which);
        const auto t0 = std::chrono::steady_clock::now();
        const uint32_t answer = fn();
        const auto t1 = std::chrono::steady_clock::now();
        if (answer != 0) return -1;
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void BM_GpuRoutines(benchmark::State& state) {
    const PsxBiosBackend& interpreted = bench_register_rom_backends(ZP_ROM_DIR);
    const char* names[2] = {"256 x 256 upload by DMA", "1,000-node list"};
    for (auto _ : state) {
        for (uint32_t which = 0; which < 2; ++which) {
            psx_bios_activate(&ZidiZEDO_psx_bios_backend);
            const double native = seconds_per_call(run_native, which, 5);
            psx_bios_activate(&interpreted);
            const double interp = seconds_per_call(run_interpreted, which, 3);
            if (native < 0 || interp < 0) {
                state.SkipWithError("the wait did not answer 0");
                return;
            }
            state.counters[which ? "list_speedup" : "upload_speedup"] = interp / native;
            std::printf("%s with its wait: native %.1f us, interpreted %.1f us, native %.2fx faster\n", names[which],
                        native * 1e6, interp * 1e6, interp / native);
        }
    }
}
BENCHMARK(BM_GpuRoutines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
