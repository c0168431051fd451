// MDEC decoding speed: a stream of colour macroblocks pushed through the channel 0 bulk input and drained
// through the channel 1 word interface. Reports macroblocks per second and the ratio to the console's
// full-motion-video rate (a 320x240 frame at 30 frames per second: 9,000 macroblocks of 16x16 per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/support/median.h"
#include "bench/support/pairs.h"
#include "devices/mdec.h"

namespace {

constexpr double kConsoleMacroblocksPerSecond = 9000.0;
// Each repetition's macroblocks per second, by colour depth (15, 24): the aims take their median.
std::vector<double> g_rates[2];
constexpr uint32_t kMacroblocksPerDecode = 300;  // one 320x240 frame

// A video-like stream: every block has its DC word, a few low-frequency AC words and the end marker.
std::vector<uint32_t> frame_stream(uint32_t command_depth_bits) {
    std::vector<uint16_t> halves;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (uint32_t mb = 0; mb < kMacroblocksPerDecode; ++mb) {
        for (int block = 0; block < 6; ++block) {
            halves.push_back(uint16_t((4u << 10) | (next() & 0x3FF)));  // quantiser 4, any DC
            const int ac = 4 + int(next() % 12);
            for (int i = 0; i < ac; ++i) halves.push_back(uint16_t(((next() % 3) << 10) | (next() % 64)));
            halves.push_back(0xFE00);
        }
    }
    if (halves.size() % 2) halves.push_back(0xFE00);
    std::vector<uint32_t> words;
    words.push_back(0x20000000u | command_depth_bits | uint32_t(halves.size() / 2));
    for (size_t i = 0; i < halves.size(); i += 2) words.push_back(halves[i] | (uint32_t(halves[i + 1]) << 16));
    return words;
}

void upload_tables() {
    std::vector<uint32_t> words{0x40000001u};
    for (int i = 0; i < 32; ++i) words.push_back(0x0A080604u);
    words.push_back(0x60000000u);
    // A DCT basis scaled like the tables games upload (values up to about 0x5A82).
    static const int16_t basis[8] = {0x5A82, 0x7D8A, 0x7641, 0x6A6D, 0x5A82, 0x471C, 0x30FB, 0x18F8};
    for (int i = 0; i < 64; i += 2) {
        uint16_t a = uint16_t(basis[(i * 3) % 8] >> 1), b = uint16_t(basis[((i + 1) * 5) % 8] >> 1);
        words.push_back(a | (uint32_t(b) << 16));
    }
    mdec_dma_write_words(words.data(), uint32_t(words.size()));
}

void decode_frames(benchmark::State& state, uint32_t depth_bits, uint32_t bytes_per_macroblock) {
    const auto t0 = std::chrono::steady_clock::now();
    mdec_init();
    upload_tables();
    const std::vector<uint32_t> stream = frame_stream(depth_bits);
    std::vector<uint32_t> out(kMacroblocksPerDecode * bytes_per_macroblock / 4);
    for (auto _ : state) {
        uint32_t taken = mdec_dma_write_words(stream.data(), uint32_t(stream.size()));
        uint32_t got = 0;
        while (mdec_dma_read_ready() && got < out.size()) out[got++] = mdec_dma_read_word();  // as the DMA takes them
        benchmark::DoNotOptimize(taken);
        benchmark::DoNotOptimize(out.data());
        if (got * 4 != kMacroblocksPerDecode * bytes_per_macroblock) state.SkipWithError("short output");
    }
    const double macroblocks = double(state.iterations()) * kMacroblocksPerDecode;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (seconds > 0) g_rates[bytes_per_macroblock == 512 ? 0 : 1].push_back(macroblocks / seconds);
    state.SetItemsProcessed(int64_t(macroblocks));
    state.counters["macroblocks_per_s"] = benchmark::Counter(macroblocks, benchmark::Counter::kIsRate);
    state.counters["x_console_rate"] =
        benchmark::Counter(macroblocks / kConsoleMacroblocksPerSecond, benchmark::Counter::kIsRate);
}

void BM_MdecDecode15Bit(benchmark::State& state) { decode_frames(state, 3u << 27, 512); }
void BM_MdecDecode24Bit(benchmark::State& state) { decode_frames(state, 2u << 27, 768); }

BENCHMARK(BM_MdecDecode15Bit)->Iterations(2000)->Repetitions(5);
BENCHMARK(BM_MdecDecode24Bit)->Iterations(2000)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The console decodes about 9,000 macroblocks a second: a movie plays at speed while decoding keeps up.
    const char* const depth[2] = {"15-bit", "24-bit"};
    for (int d = 0; d < 2; ++d) {
        if (g_rates[d].empty()) continue;
        const double x = bench_stats::median(g_rates[d]) / kConsoleMacroblocksPerSecond;
        std::printf("aim: MDEC %s decode: %.0f macroblocks/s, %.1fx the console (median of %zu; aim >= 1x) %s\n",
                    depth[d], x * kConsoleMacroblocksPerSecond, x, g_rates[d].size(), x >= 1 ? "met" : "MISSED");
    }
    std::printf("load average: %s\n", bench_pairs::load_average().c_str());
    return 0;
}
