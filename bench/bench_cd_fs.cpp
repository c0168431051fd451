// The boot ROM's CD-ROM file system on the 240p disc: 240P.EXE (397,312 bytes) read through open and read, in
// one read and in 194 reads of 2,048 bytes (tests/guest/cd_files.c runs the steps), the generated ROM and
// kernel routines through the built-in backend's dispatch loop against every instruction interpreted (device
// interrupts taken where the native run takes them); and the boot from reset to the hand-over to 240P.EXE,
// natively. Prints host and guest seconds and their ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_kernel.h"
#include "bios/bios.h"
#include "bus/bus.h"
#include "disc/cdrom.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_boot.h"
#include "tests/support/lockstep_interrupts.h"
#include "timing/timing.h"
#include "support/inputs.h"
#include "cpu/dispatch.h"

namespace {

constexpr double kGuestHz = 33868800.0;
constexpr uint32_t kExeBytes = 397312;
const char* const kDisc = ZP_SHARED_DIR "/fixtures/discs/240p/240pTestSuitePS1.cue";

// The script steps of tests/guest/cd_files.c.
enum : uint32_t { kEnd, kStart, kOpen, kRead, kClose = 6, kReads = 20 };
struct Op {
    uint32_t kind, a, b, c;
    char text[160];
};
struct Result {
    int32_t value;
    uint32_t rest[22];
};

CPUState s_ctx;

std::vector<uint8_t> file_bytes(const std::string& path) { return bench_inputs::bytes(path); }

uint32_t symbol(const std::string& name) {
    std::istringstream map(bench_inputs::text(ZP_GUEST_DIR "/cd_files.map"));
    std::string line;
    while (std::getline(map, line)) {
        std::istringstream in(line);
        std::string address, type, sym;
        if (in >> address >> type >> sym && sym == name) return uint32_t(std::stoul(address, nullptr, 16));
    }
    return 0;
}

Op step(uint32_t kind, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, const char* text = "") {
    Op o{};
    o.kind = kind;
    o.a = a;
    o.b = b;
    o.c = c;
    std::snprintf(o.text, sizeof o.text, "%s", text);
    return o;
}

// The kernel after start-up with the disc in the drive and the program's script in place.
void prepare(const std::vector<Op>& script) {
    bench_kernel_at_load();
    bench_machine_with_disc(&s_ctx, kDisc);
    bench_kernel_enter(&s_ctx);
    static const std::vector<uint8_t> exe = file_bytes(ZP_GUEST_DIR "/cd_files.exe");
    if (exe.size() > 2048) {
        std::memcpy(memory_get_ram_ptr() + 0x10000, exe.data() + 2048, exe.size() - 2048);
        dirty_ram_mark_executable_range(0x10000, uint32_t(exe.size() - 2048));
    }
    static const uint32_t at = symbol("script") & 0x1FFFFFu;
    std::memcpy(memory_get_ram_ptr() + at, script.data(), script.size() * sizeof(Op));
    s_ctx.gpr[31] = kBenchProgramReturn;
}

int32_t last_value(size_t steps) {
    static const uint32_t at = symbol("results") & 0x1FFFFFu;
    Result r;
    std::memcpy(&r, memory_get_ram_ptr() + at + (steps - 2) * sizeof(Result), sizeof r);
    return r.value;
}

void run_native() { bench_program_native(&s_ctx); }
void run_interpreted() { bench_program_interpreted(&s_ctx, 4000000000ull, ZP_ROM_DIR); }

struct Timing {
    double host = 0, guest = 0;
};

// Best host time of `runs` runs of the script, with the guest time of the run; zeros when the read failed.
template <typename Fn>
Timing time_script(const std::vector<Op>& script, Fn fn, int runs) {
    Timing best{1e9, 0};
    for (int i = 0; i < runs; ++i) {
        prepare(script);
        psx_cyc_batch_flush();
        const uint64_t c0 = psx_get_cycle_count();
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const auto t1 = std::chrono::steady_clock::now();
        psx_cyc_batch_flush();
        if (last_value(script.size()) != int32_t(kExeBytes)) return {};
        const double host = std::chrono::duration<double>(t1 - t0).count();
        if (host < best.host) best = {host, double(psx_get_cycle_count() - c0) / kGuestHz};
    }
    return best;
}

void read_exe(benchmark::State& state, const char* what, const std::vector<Op>& script) {
    const PsxBiosBackend& interpreted = bench_register_rom_backends(ZP_ROM_DIR);
    Timing native, interp;
    for (auto _ : state) {
        psx_bios_activate(&ZidiZEDO_psx_bios_backend);
        native = time_script(script, run_native, 3);
        psx_bios_activate(&interpreted);
        interp = time_script(script, run_interpreted, 2);
    }
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    if (native.host == 0 || interp.host == 0) {
        state.SkipWithError("240P.EXE was not read whole");
        return;
    }
    state.counters["native_host_s"] = native.host;
    state.counters["interpreted_host_s"] = interp.host;
    state.counters["guest_s"] = native.guest;
    state.counters["native_speedup"] = interp.host / native.host;
    std::printf("240P.EXE %s: guest %.3f s; native host %.4f s (%.1fx guest speed), interpreted host %.4f s; native "
                "%.2fx faster\n",
                what, native.guest, native.host, native.guest / native.host, interp.host, interp.host / native.host);
}

void BM_CdFsReadWhole(benchmark::State& state) {
    read_exe(state, "in one read",
             {step(kStart), step(kOpen, 0, 1, 0, "cdrom:\\240P.EXE;1"), step(kRead, 0, kExeBytes, 0x80100000u),
              step(kEnd)});
}
BENCHMARK(BM_CdFsReadWhole)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CdFsReadBySector(benchmark::State& state) {
    read_exe(state, "in 194 reads",
             {step(kStart), step(kOpen, 0, 1, 0, "cdrom:\\240P.EXE;1"), step(kReads, 0, 194, 0x80100000u), step(kEnd)});
}
BENCHMARK(BM_CdFsReadBySector)->Iterations(1)->Unit(benchmark::kMillisecond);

// From reset to the hand-over to 240P.EXE, natively: host seconds against the guest's.
void BM_CdFsBootToTheDiscsProgram(benchmark::State& state) {
    psx_bios_registry_reset_for_test();
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    Timing t;
    for (auto _ : state) {
        bench_machine_with_disc(&s_ctx, kDisc);
        s_ctx.gpr[29] = 0x801FFFF0u;  // the stack 240P.EXE is entered with: the loop's stop is met there
        const auto t0 = std::chrono::steady_clock::now();
        psx_dispatch_call(&s_ctx, PSX_RESET_VECTOR, 0x80010000u);
        const auto t1 = std::chrono::steady_clock::now();
        psx_cyc_batch_flush();
        t = {std::chrono::duration<double>(t1 - t0).count(), double(psx_get_cycle_count()) / kGuestHz};
    }
    state.counters["host_s"] = t.host;
    state.counters["guest_s"] = t.guest;
    std::printf("boot from reset to 240P.EXE: guest %.3f s, native host %.4f s (%.1fx guest speed)\n", t.guest, t.host,
                t.guest / t.host);
}
BENCHMARK(BM_CdFsBootToTheDiscsProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
