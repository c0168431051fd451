// The boot ROM's memory-card driver writing every frame of a card through B0:4E and reading it back through
// B0:4F (tests/guest/card_bench.c), the port model at the console's pace with its card in a file of a private
// folder (in memory where the host has one), removed at once: the generated kernel routines through the
// built-in backend's dispatch loop against every instruction interpreted (device interrupts taken where the
// native run takes them), in one process. Prints frames per host second of each, the native speed as a
// multiple of the interpreted one and as a multiple of the console's pace.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_kernel.h"
#include "bios/bios.h"
#include "sio/sio.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_boot.h"
#include "tests/support/lockstep_interrupts.h"
#include "support/inputs.h"

namespace {

constexpr double kFrames = 2048;  // 1,024 written, 1,024 read
// The console's pace: a transfer on a port at every other vertical blank, 60 a second.
constexpr double kConsoleFramesPerSecond = 30;
CPUState s_ctx;
std::string s_folder;

const std::vector<uint8_t>& program() {
    static const std::vector<uint8_t> exe = [] { return bench_inputs::bytes(ZP_GUEST_DIR "/card_bench.exe"); }();
    return exe;
}

void prepare() {
    bench_kernel_machine_with_devices(&s_ctx);
    std::filesystem::remove_all(s_folder);
    memcard_init_slots(s_folder.c_str(), nullptr);  // a new, formatted card in each slot
    bench_load_program(program());
    s_ctx.gpr[31] = kBenchProgramReturn;
}

uint32_t run_native() { return bench_program_native(&s_ctx); }

uint32_t run_interpreted() { return bench_program_interpreted(&s_ctx, 40000000000ull, ZP_ROM_DIR); }

// Host seconds of the whole run (set-up excluded); 0 when a frame did not come back as written.
template <typename Fn>
double seconds(Fn fn) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t good = fn();
    const auto t1 = std::chrono::steady_clock::now();
    if (good != 1024) return 0;
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_CardDriverAllFrames(benchmark::State& state) {
    const std::string templ = bench_private_folder("zp-bench-card");
    if (templ.empty()) {
        state.SkipWithError("no private folder for the card");
        return;
    }
    s_folder = templ + "/cards";
    const PsxBiosBackend& interpreted = bench_register_rom_backends(ZP_ROM_DIR);
    double native = 0, interp = 0;
    for (auto _ : state) {
        psx_bios_activate(&ZidiZEDO_psx_bios_backend);
        native = seconds(run_native);
        psx_bios_activate(&interpreted);
        interp = seconds(run_interpreted);
    }
    std::filesystem::remove_all(templ);
    if (native == 0 || interp == 0) {
        state.SkipWithError("a frame did not come back as written");
        return;
    }
    state.counters["native_frames_per_s"] = kFrames / native;
    state.counters["interpreted_frames_per_s"] = kFrames / interp;
    state.counters["native_speedup"] = interp / native;
    state.counters["native_console_multiple"] = kFrames / native / kConsoleFramesPerSecond;
    std::printf("Card driver, 1,024 frames written and read: native %.0f frames/s, interpreted %.0f frames/s, native "
                "%.2fx faster, %.1fx the console's pace\n",
                kFrames / native, kFrames / interp, interp / native, kFrames / native / kConsoleFramesPerSecond);
}
BENCHMARK(BM_CardDriverAllFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
