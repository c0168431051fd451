// The boot ROM's pad driver at 600 vertical blanks: its handler run as the kernel's dispatch runs it, with a
// digital pad on each port exchanged in full and the reports converted into a button word, the port model at
// the console's pace. The generated kernel routines through the built-in backend against every instruction
// interpreted, in one process. Prints host microseconds per vertical blank spent in the handler for each and
// the native speed as a multiple of the interpreted one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench/bench_kernel.h"
#include "bench/support/callgrind_zone.h"
#include "bench/support/pairs.h"
#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "sio/sio.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_boot.h"

namespace {

constexpr uint32_t kReturn = 0xBFC7FF00u;  // no code behind it: the handler returns there
constexpr uint32_t kHandler = 0x3E6Cu;
constexpr uint32_t kWord = 0x100000u;  // the button word
constexpr int kFrames = 600;
CPUState s_ctx;

void set_word(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }

// The kernel after start-up with the driver set up as B0:15 leaves it, a pad on each port.
void prepare() {
    bench_kernel_machine_with_devices(&s_ctx);
    for (uint32_t port = 0; port < 2; ++port) {
        sio_set_pad_connected(port, true);
        sio_set_pad_type(port, PSX_PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_state_slot(port, uint16_t(0x7FFE >> port));
    }
    set_word(0xAEDC, 0xAF1C);
    set_word(0xAEE0, 0xAEF8);
    set_word(0xAEC0, 0);
    set_word(0xAEC4, 0);
    set_word(0x4C64, kWord);
    set_word(0xAEE8, 1);
    set_word(0xAEC8, 1);
    s_ctx.cop0[PSX_COP0_SR] = 0;
}

void enter() {
    s_ctx.gpr[29] = 0x801FFF00u;
    s_ctx.gpr[31] = kReturn;
    s_ctx.gpr[4] = 1;
}

void run_native() {
    enter();
    psx_dispatch_call(&s_ctx, kHandler, kReturn);
}

void run_interpreted() {
    enter();
    s_ctx.pc = kHandler;
    uint64_t steps = 0;
    psx_interp_run_for_test(&s_ctx, kReturn, 100000000, &steps);
}

// Host seconds of kFrames handler runs; 0 when a frame was not converted.
template <typename Fn>
double seconds_of_frames(Fn fn, const char* zone) {
    prepare();
    const double d = bench_pairs::seconds_of([&] {
        const bench_zone::Zone z(zone);
        for (int f = 0; f < kFrames; ++f) fn();
    });
    return psx_read_word(0x80000000u | kWord) == 0xFF3FFE7Fu ? d : 0;
}

void BM_PadDriverVerticalBlanks(benchmark::State& state) {
    bench_kernel_at_load();
    bench_pairs::Medians m;
    for (auto _ : state)
        m = bench_pairs::alternate([] { return seconds_of_frames(run_native, "native"); },
                                   [] { return seconds_of_frames(run_interpreted, "interpreted"); });
    if (m.native_s == 0 || m.interpreted_s == 0) {
        state.SkipWithError("the reports were not converted");
        return;
    }
    const double native = m.native_s * 1e6 / kFrames, interp = m.interpreted_s * 1e6 / kFrames;
    state.counters["native_us_per_vblank"] = native;
    state.counters["interpreted_us_per_vblank"] = interp;
    state.counters["native_speedup"] = m.ratio();
    std::printf("Pad driver, %d vertical blanks, both ports: native %.2f us, interpreted %.2f us per vertical blank in "
                "the handler\n",
                kFrames, native, interp);
    bench_pairs::print_ratio_aim("pad driver, vertical-blank handler", m, 3);
}
BENCHMARK(BM_PadDriverVerticalBlanks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
