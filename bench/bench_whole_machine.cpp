// The whole machine on the demo disc for 900 frames (15 s of guest time at 60 frames a second), run by psx-exe-run
// from reset: once with the boot ROM's and the kernel's code interpreted (--interpret-bios, the lockstep runs'
// interpreted BIOS; the program itself is interpreted either way) and once with their generated routines, the two
// alternated in pairs, and the interpreted run's speed as a multiple of real time held against its aim. Each run is
// a process of its own, timed from spawn to exit. The machine's load average is printed beside the figures, since
// other programs on a shared machine take their share of both sides alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/pairs.h"

extern char** environ;

namespace {

constexpr int kFrames = 900;
constexpr double kGuestSeconds = kFrames / 60.0;

// Host seconds of one run, or a negative value when the run could not be made or failed.
double run_once(bool interpret_bios) {
    std::vector<std::string> args = {ZP_PSX_EXE_RUN,          "--bios",   "--disc",
                                     ZP_DEMO_DIR "/demo.cue", "--frames", std::to_string(kFrames)};
    if (interpret_bios) args.push_back("--interpret-bios");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    int status = 0;
    const double s = bench_pairs::seconds_of([&] {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) {
            status = -1;
            return;
        }
        if (waitpid(pid, &status, 0) != pid) status = -1;
    });
    posix_spawn_file_actions_destroy(&files);
    return status == 0 ? s : -1.0;
}

void BM_WholeMachineInterpretedBios(benchmark::State& state) {
    if (!std::filesystem::is_regular_file(ZP_PSX_EXE_RUN) ||
        !std::filesystem::is_regular_file(ZP_DEMO_DIR "/demo.cue")) {
        state.SkipWithError("psx-exe-run or the demo disc is not built");
        for (auto _ : state) {
        }
        return;
    }
    const std::string load_before = bench_pairs::load_average();
    bool failed = false;
    bench_pairs::Medians m;
    for (auto _ : state) {
        m = bench_pairs::alternate(
            [&] {
                const double s = run_once(false);
                failed = failed || s < 0;
                return s;
            },
            [&] {
                const double s = run_once(true);
                failed = failed || s < 0;
                return s;
            });
    }
    if (failed) {
        state.SkipWithError("a run of psx-exe-run failed");
        return;
    }
    const double interpreted_x = kGuestSeconds / m.interpreted_s, native_x = kGuestSeconds / m.native_s;
    state.counters["interpreted_x_real_time"] = interpreted_x;
    state.counters["native_x_real_time"] = native_x;
    std::printf("demo disc, %d frames (%.0f s of guest time), medians of %d alternated pairs; load average before %s, "
                "after %s\n",
                kFrames, kGuestSeconds, m.pairs, load_before.c_str(), bench_pairs::load_average().c_str());
    std::printf("generated BIOS routines: %.3f s, %.2fx real time\n", m.native_s, native_x);
    std::printf("aim: the whole machine with the BIOS interpreted: %.3f s, %.2fx real time (aim >= 5x) %s\n",
                m.interpreted_s, interpreted_x, interpreted_x >= 5 ? "met" : "MISSED");
    std::fflush(stdout);
}
BENCHMARK(BM_WholeMachineInterpretedBios)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
