// SPU sample generation speed: all 24 voices keyed on looping ADPCM data at different pitches, every voice
// feeding the reverb with the reverb unit writing its work area. Reports how many seconds of output one
// host second produces ("audio_s_per_s"); the console needs 1.0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/support/median.h"
#include "bench/support/pairs.h"
#include "devices/spu.h"
#include "psx_runtime.h"

namespace {

constexpr uint32_t kSamplesPerSecond = 44100;
constexpr uint32_t kCyclesPerSample = 768;

void spu_write16(uint32_t address, uint16_t value) { spu_write(address, value); }

// Four blocks of a sine period with filter 1, the last looping back to the first.
void upload_sample(uint32_t address) {
    uint8_t* ram = spu_get_ram_ptr();
    for (int block = 0; block < 4; ++block) {
        uint8_t* b = ram + address + 16 * block;
        b[0] = 0x14;  // filter 1, shift 4
        b[1] = block == 0 ? 0x04 : (block == 3 ? 0x03 : 0x00);
        for (int i = 0; i < 14; ++i) {
            const double t = (block * 28 + 2 * i) / 112.0 * 2 * 3.14159265358979;
            const int lo = int(std::lround(3 * std::sin(t))) & 0xF;
            const int hi = int(std::lround(3 * std::sin(t + 0.05))) & 0xF;
            b[2 + i] = uint8_t(lo | (hi << 4));
        }
    }
}

void setup_all_voices_with_reverb() {
    spu_init();
    for (int v = 0; v < 24; ++v) {
        const uint32_t address = 0x1000u + 0x40u * uint32_t(v);
        upload_sample(address);
        const uint32_t r = 0x1F801C00u + 16u * uint32_t(v);
        spu_write16(r + 0x0, 0x1000);
        spu_write16(r + 0x2, uint16_t(v % 2 ? 0x8040 : 0x1000));  // some voices sweep
        spu_write16(r + 0x4, uint16_t(0x0600 + 0x90 * v));
        spu_write16(r + 0x6, uint16_t(address / 8));
        spu_write16(r + 0x8, 0x8A0F);
        spu_write16(r + 0xA, 0x5FC8);
        spu_write16(r + 0xE, uint16_t(address / 8));
    }
    spu_write16(0x1F801D80u, 0x3FFF);
    spu_write16(0x1F801D82u, 0x3FFF);
    spu_write16(0x1F801D84u, 0x3000);
    spu_write16(0x1F801D86u, 0x3000);
    spu_write16(0x1F801D98u, 0xFFFF);
    spu_write16(0x1F801D9Au, 0x00FF);
    // A room-like reverb in the top 32 KiB of sound RAM.
    const uint16_t reverb[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300,
                                 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000,
                                 0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
    for (int i = 0; i < 32; ++i) spu_write16(0x1F801DC0u + 2u * uint32_t(i), reverb[i]);
    spu_write16(0x1F801DA2u, 0xF000);
    spu_write16(0x1F801DAAu, 0xC080);
    spu_write16(0x1F801D88u, 0xFFFF);
    spu_write16(0x1F801D8Au, 0x00FF);
}

// Each repetition's seconds of output per host second: the aim takes their median.
std::vector<double> g_audio_rates;

void BM_SpuAllVoicesWithReverb(benchmark::State& state) {
    psx_cycle_count = 0;
    setup_all_voices_with_reverb();
    spu_catch_up();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        psx_cycle_count += uint64_t(kSamplesPerSecond) * kCyclesPerSample;  // one second of guest time
        spu_catch_up();
        spu_output_flush();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (seconds > 0) g_audio_rates.push_back(double(state.iterations()) / seconds);
    SpuDebugInfo info;
    spu_debug_info(&info);
    if (info.active_mask != 0xFFFFFFu) state.SkipWithError("not every voice kept playing");
    state.counters["audio_s_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpuAllVoicesWithReverb)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // All 24 voices with reverb must be mixed at least as fast as the console plays them.
    if (!g_audio_rates.empty()) {
        const double x = bench_stats::median(g_audio_rates);
        std::printf("aim: 24 voices with reverb: %.1f s of output per host second (median of %zu; aim >= 1) %s\n", x,
                    g_audio_rates.size(), x >= 1 ? "met" : "MISSED");
    }
    std::printf("load average: %s\n", bench_pairs::load_average().c_str());
    return 0;
}
