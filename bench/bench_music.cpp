// The boot shell's music on our own boot ROM: the built-in module played for 60 guest seconds through the
// music poll, as the shell's vertical-blank callback polls it (twice a frame of 1/60 s of guest time here), with
// the shell routines generated (through the built-in backend's dispatch loop) against interpreted. Whole frames
// are timed: the guest time passing, the sound unit's catching up with it and the frame's polls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "devices/spu.h"
#include "tests/support/guest_boot.h"
#include "support/callgrind_zone.h"
#include "support/pairs.h"
#include "support/inputs.h"

namespace {

constexpr uint32_t kMusicStart = 0x80032740u, kMusicPoll = 0x80032798u;
constexpr uint32_t kReturn = 0xBFC7FF00u;  // no code behind it: each call returns there
constexpr uint32_t kGuestSeconds = 60, kFramesPerSecond = 60, kPollsPerFrame = 2;
constexpr uint32_t kTickAddress = 0x43D70u;  // trk_tick: it changes on every tick

CPUState s_ctx;

__attribute__((noinline)) void call_native(uint32_t entry) { psx_dispatch_call(&s_ctx, entry, kReturn); }

__attribute__((noinline)) void call_interpreted(uint32_t entry) {
    s_ctx.pc = entry;
    uint64_t steps = 0;
    psx_interp_run_for_test(&s_ctx, kReturn, 100000000, &steps);
}

uint32_t ram_word(uint32_t a) {
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + a, 4);
    return w;
}

struct Played {
    double seconds;  // host time spent in the polls
    uint32_t ticks;
    double idle_seconds = 0;  // of which in polls that ran no tick
};

// The shell's image in RAM as the kernel copies it, the music started, then 60 guest seconds of polls.
template <typename Call>
Played play(Call call, const char* zone) {
    zp_test_boot_machine(&s_ctx, ZP_ROM_IMAGE);
    g_psx_cyc_bb_defer = 0;
    const std::vector<uint8_t> rom = bench_inputs::bytes(ZP_ROM_IMAGE);
    std::memcpy(memory_get_ram_ptr() + 0x30000, rom.data() + 0xA500, 0x13D44);
    s_ctx.gpr[29] = 0x801FFF00u;
    s_ctx.gpr[31] = kReturn;
    spu_set_output_gate(nullptr);
    call(kMusicStart);
    Played p{0, 0};
    for (uint32_t frame = 0; frame < kGuestSeconds * kFramesPerSecond; ++frame) {
        const uint32_t tick = ram_word(kTickAddress);
        const auto t0 = std::chrono::steady_clock::now();
        {
            const bench_zone::Zone z(zone);
            for (uint32_t poll = 0; poll < kPollsPerFrame; ++poll) {
                psx_cyc_charge(33868800 / (kFramesPerSecond * kPollsPerFrame));
                psx_cyc_batch_flush();
                spu_catch_up();
                spu_output_flush();
                s_ctx.gpr[31] = kReturn;
                call(kMusicPoll);
            }
        }
        const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        p.seconds += d;
        if (ram_word(kTickAddress) != tick)
            ++p.ticks;
        else
            p.idle_seconds += d;
    }
    return p;
}

void BM_ShellMusicNative(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    Played p{};
    for (auto _ : state) p = play(call_native, "native");
    state.counters["ticks_per_host_second"] = p.ticks / p.seconds;
}
BENCHMARK(BM_ShellMusicNative)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ShellMusicInterpreted(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    Played p{};
    for (auto _ : state) p = play(call_interpreted, "interpreted");
    state.counters["ticks_per_host_second"] = p.ticks / p.seconds;
}
BENCHMARK(BM_ShellMusicInterpreted)->Iterations(3)->Unit(benchmark::kMillisecond);

// Both in turn in this process, alternated: frames per host second of each and the native speed-up.
void BM_ShellMusicRatio(benchmark::State& state) {
    psx_bios_activate(&ZidiZEDO_psx_bios_backend);
    Played native{}, interp{};
    bench_pairs::Medians m;
    for (auto _ : state) {
        m = bench_pairs::alternate(
            [&] {
                native = play(call_native, "native");
                return native.seconds;
            },
            [&] {
                interp = play(call_interpreted, "interpreted");
                return interp.seconds;
            });
    }
    const double frames = kGuestSeconds * kFramesPerSecond;
    state.counters["native_frames_per_s"] = frames / m.native_s;
    state.counters["interpreted_frames_per_s"] = frames / m.interpreted_s;
    state.counters["native_speedup"] = m.ratio();
    std::printf("shell music, %u guest seconds (%u frames, %u with a tick): native %.0f frames/s, interpreted %.0f "
                "frames/s (frames without a tick: native %.1f ms, interpreted %.1f ms of %.1f and %.1f)\n",
                kGuestSeconds, kGuestSeconds * kFramesPerSecond, native.ticks, frames / m.native_s,
                frames / m.interpreted_s, native.idle_seconds * 1e3, interp.idle_seconds * 1e3, native.seconds * 1e3,
                interp.seconds * 1e3);
    bench_pairs::print_ratio_aim("shell music, whole frames", m, 3);
}
BENCHMARK(BM_ShellMusicRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
