// The boot ROM's memory-card file system: the initialisation, A0:55 (tests/guest/card_fs_bench.c), over two
// cards with files; and an 8 KiB file created, written and read back synchronously through the kernel's file
// calls on bu00: (tests/guest/card_files_bench.c). The port model runs at the console's pace with the cards'
// files in a private folder (in memory where the host has one), removed at once: the generated ROM and kernel
// routines through the built-in backend's dispatch loop against every instruction interpreted (device
// interrupts taken where the native run takes them), in one process. Prints host and guest seconds of each
// and the native speed as a multiple of the interpreted one.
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
#include "timing/timing.h"
#include "support/inputs.h"

namespace {

constexpr double kGuestHz = 33868800.0;
CPUState s_ctx;
std::string s_folder;
std::vector<uint8_t> s_program;

std::vector<uint8_t> program(const char* name) {
    return bench_inputs::bytes(std::string(ZP_GUEST_DIR "/") + name + ".exe");
}

// A formatted card with a one-block file in entry 0 and a two-block file in entries 1 and 2.
void write_card(const std::string& path) {
    std::vector<uint8_t> image(kMemcardImageBytes);
    memcard_format(image.data());
    auto entry = [&](uint32_t n, uint32_t state, uint32_t size, uint16_t next, const char* name) {
        uint8_t* f = image.data() + 128 * (1 + n);
        std::memset(f, 0, 128);
        std::memcpy(f, &state, 4);
        std::memcpy(f + 4, &size, 4);
        std::memcpy(f + 8, &next, 2);
        std::memcpy(f + 10, name, std::strlen(name));
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= f[i];
        f[127] = x;
    };
    entry(0, 0x51, 8192, 0xFFFF, "BENCH-ONE");
    entry(1, 0x51, 16384, 2, "BENCH-TWO");
    entry(2, 0x53, 0, 0xFFFF, "");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
}

void prepare() {
    bench_kernel_machine_with_devices(&s_ctx);
    std::filesystem::remove_all(s_folder);
    std::filesystem::create_directories(s_folder);
    write_card(s_folder + "/card1.mcd");
    write_card(s_folder + "/card2.mcd");
    memcard_init_slots(s_folder.c_str(), nullptr);
    bench_load_program(s_program);
    s_ctx.gpr[31] = kBenchProgramReturn;
}

uint32_t run_native() { return bench_program_native(&s_ctx); }

uint32_t run_interpreted() { return bench_program_interpreted(&s_ctx, 40000000000ull, ZP_ROM_DIR); }

struct Timing {
    double host = 0, guest = 0;
};

// Host and guest seconds of the whole run (set-up excluded); zeros when the program's answer is not `expected`.
template <typename Fn>
Timing seconds(Fn fn, uint32_t expected) {
    prepare();
    psx_cyc_batch_flush();
    const uint64_t c0 = psx_get_cycle_count();
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t answer = fn();
    const auto t1 = std::chrono::steady_clock::now();
    psx_cyc_batch_flush();
    if (answer != expected) return {};
    return {std::chrono::duration<double>(t1 - t0).count(), double(psx_get_cycle_count() - c0) / kGuestHz};
}

void run_program(benchmark::State& state, const char* name, uint32_t expected, const char* what) {
    const std::string templ = bench_private_folder("zp-bench-card-fs");
    if (templ.empty()) {
        state.SkipWithError("no private folder for the cards");
        return;
    }
    s_folder = templ + "/cards";
    const PsxBiosBackend& interpreted = bench_register_rom_backends(ZP_ROM_DIR);
    s_program = program(name);
    Timing native, interp;
    for (auto _ : state) {
        psx_bios_activate(&ZidiZEDO_psx_bios_backend);
        native = seconds(run_native, expected);
        psx_bios_activate(&interpreted);
        interp = seconds(run_interpreted, expected);
    }
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    std::filesystem::remove_all(templ);
    if (native.host == 0 || interp.host == 0) {
        state.SkipWithError("the program's answer was wrong");
        return;
    }
    state.counters["guest_s"] = native.guest;
    state.counters["native_host_s"] = native.host;
    state.counters["interpreted_host_s"] = interp.host;
    state.counters["native_speedup"] = interp.host / native.host;
    std::printf("%s: guest %.3f s; native host %.4f s (%.1fx guest speed), interpreted host %.4f s (%.1fx guest "
                "speed); native %.2fx faster\n",
                what, native.guest, native.host, native.guest / native.host, interp.host, interp.guest / interp.host,
                interp.host / native.host);
}

// The directory caches hold two files of each card afterwards.
void BM_CardFsInit(benchmark::State& state) {
    run_program(state, "card_fs_bench", 4, "A0:55 over two cards with files");
}
BENCHMARK(BM_CardFsInit)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every byte comes back as written.
void BM_CardFileRoundTrip(benchmark::State& state) {
    run_program(state, "card_files_bench", 8192, "an 8 KiB file on bu00: written and read back");
}
BENCHMARK(BM_CardFileRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
