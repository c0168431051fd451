// A high-resolution screenshot through the debug server against the PNG writer alone. A thread plays the
// emulation thread (the interpreter's compute program, polling the server at its safe points); the display is
// 320 x 240 of noise on the software renderer at internal scale 4, so "screenshot_hires" writes a 1280 x 960
// picture. The direct case writes the same picture with png_write_rgb into a file opened in process. The median
// of each is printed beside the aim: the command within 1.5 times the direct write.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/support/loopback.h"
#include "bench/support/median.h"
#include "bench/support/served_guest.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "hdtex/png_writer.h"
#include "timing/timing.h"

namespace {

constexpr int kScale = 4, kW = 320, kH = 240;

const BenchGuestProgram& program() {
    static BenchGuestProgram p = [] {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        const std::string base =
            (std::filesystem::path(self).parent_path().parent_path() / "tests" / "guest" / "interp_bench").string();
        return bench_read_guest_program(base, {"guest_exit", "bench_passes"});
    }();
    return p;
}

// The software renderer at scale 4 showing 320 x 240 of noise from VRAM (0, 0).
void show_noise() {
    gr_install_backend_for_test(nullptr, 0);
    sw_renderer_set_scale(kScale);
    gpu_reset_state(1);
    gr_init(gpu_get_vram());
    std::vector<uint16_t> words(size_t(kW) * kH);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 2654435761u >> 17) & 0x7FFF;
    gr_vram_transfer_in(0, 0, kW, kH, words.data());
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);
    gpu_write_gp1(0x07000000u | 0x10u | 0x100u << 10);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
}

std::string shot_path(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()) + ".png")).string();
}

double g_median_ms[2] = {0, 0};

// The same picture written with png_write_rgb into a file opened here.
void BM_PngWriteDirect(benchmark::State& state) {
    show_noise();
    std::vector<uint32_t> argb(size_t(kW) * kH * kScale * kScale);
    gr_render_display_hires(argb.data(), kW * kScale * 4, 0, 0, kW, kH);
    std::vector<uint8_t> rgb(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgb[3 * i] = uint8_t(argb[i] >> 16), rgb[3 * i + 1] = uint8_t(argb[i] >> 8), rgb[3 * i + 2] = uint8_t(argb[i]);
    }
    const std::string path = shot_path("bench_png_direct_");
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        FILE* f = std::fopen(path.c_str(), "wb");
        const int ok = f && png_write_rgb(f, rgb.data(), kW * kScale, kH * kScale);
        if (f) std::fclose(f);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!ok) state.SkipWithError("png_write_rgb failed");
    }
    std::remove(path.c_str());
    g_median_ms[0] = bench_stats::median(ms);
    state.counters["median_ms"] = g_median_ms[0];
}
BENCHMARK(BM_PngWriteDirect)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenshotHiresOverSocket(benchmark::State& state) {
    ServedGuest guest(state, program(), show_noise);
    if (!guest.port) return;
    const unsigned port = guest.port;
    const std::string path = shot_path("bench_shot_hires_");
    const std::string line = "{\"cmd\":\"screenshot_hires\",\"id\":1,\"path\":\"" + path + "\"}\n";
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = bench_loopback_round_trip(port, line.c_str());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (reply.find("\"scale\":4") == std::string::npos) state.SkipWithError(("unexpected reply " + reply).c_str());
    }
    std::remove(path.c_str());
    g_median_ms[1] = bench_stats::median(ms);
    state.counters["median_ms"] = g_median_ms[1];
}
BENCHMARK(BM_ScreenshotHiresOverSocket)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_median_ms[0] > 0 && g_median_ms[1] > 0) {
        const double ratio = g_median_ms[1] / g_median_ms[0];
        std::printf("aim: screenshot_hires at scale 4 over the socket %.2f ms against png_write_rgb %.2f ms: %.2fx "
                    "(aim <= 1.5x) %s\n",
                    g_median_ms[1], g_median_ms[0], ratio, ratio <= 1.5 ? "met" : "MISSED");
    }
    return 0;
}
