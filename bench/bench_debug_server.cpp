// Round trips to the debug server over loopback while a guest runs: a thread plays the emulation thread, running
// the interpreter's compute program (tests/guest/interp_bench.c) again and again through the dirty-RAM dispatch,
// which polls the server at its safe points. Each of 1,000 iterations connects, sends one request line and reads
// the reply to the close; "ping" is answered by the network thread, "frame" waits for the emulation thread's next
// poll. The median round trip is printed beside its aim.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/support/loopback.h"
#include "bench/support/median.h"
#include "bench/support/served_guest.h"
#include "bus/bus.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_state.h"
#include "debug/debug_transport.h"
#include "timing/timing.h"

namespace {

using Program = BenchGuestProgram;

const Program& program() {
    static Program p = [] {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        const std::string base =
            (std::filesystem::path(self).parent_path().parent_path() / "tests" / "guest" / "interp_bench").string();
        Program q = bench_read_guest_program(base, {"guest_exit", "bench_passes"});
        if (!q.ok)
            std::fprintf(stderr, "bench_debug_server: cannot read %s.exe/.map (build guest_interp_bench)\n",
                         base.c_str());
        return q;
    }();
    return p;
}

double g_median_ms[2] = {0, 0};

void BM_DebugServerRoundTrip(benchmark::State& state) {
    ServedGuest guest(state, program());
    if (!guest.port) return;
    const unsigned port = guest.port;
    const char* line = state.range(0) ? "{\"cmd\":\"frame\",\"id\":1}\n" : "{\"cmd\":\"ping\",\"id\":1}\n";
    std::vector<double> ms;
    ms.reserve(1000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = bench_loopback_round_trip(port, line);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (reply.empty()) state.SkipWithError("no reply");
    }
    g_median_ms[state.range(0)] = bench_stats::median(ms);
    state.counters["median_ms"] = g_median_ms[state.range(0)];
    state.SetLabel(state.range(0) ? "frame (emulation thread)" : "ping (network thread)");
}
BENCHMARK(BM_DebugServerRoundTrip)->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The "frame" round trip with 40 connections open beside it that send nothing, against none: five pairs, the
// order inside each pair alternated, each half the median of 200 round trips; the medians of the five halves are
// compared.
double g_idle_ms[2] = {0, 0};  // none, forty idle

double median_frame_round_trip(unsigned port, int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        bench_loopback_round_trip(port, "{\"cmd\":\"frame\",\"id\":1}\n");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return bench_stats::median(ms);
}

std::vector<int> open_idle_connections(unsigned port, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            fds.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    return fds;
}

void BM_FrameBesideIdleConnections(benchmark::State& state) {
    ServedGuest guest(state, program());
    if (!guest.port) return;
    const unsigned port = guest.port;
    std::vector<double> halves[2];
    for (auto _ : state) {
        for (int pair = 0; pair < 5; ++pair) {
            for (int k = 0; k < 2; ++k) {
                const int idle = (pair & 1) ? 1 - k : k;
                std::vector<int> fds = idle ? open_idle_connections(port, 40) : std::vector<int>{};
                halves[idle].push_back(median_frame_round_trip(port, 200));
                for (int fd : fds) ::close(fd);
            }
        }
    }
    for (int i = 0; i < 2; ++i) g_idle_ms[i] = bench_stats::median(halves[i]);
    state.counters["none_ms"] = g_idle_ms[0];
    state.counters["idle40_ms"] = g_idle_ms[1];
    state.SetLabel("frame beside 40 idle connections");
}
BENCHMARK(BM_FrameBesideIdleConnections)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two largest ring resets (208 MiB and 128 MiB) on rings taken as the server takes them, with a run of
// records written at their start: the slowest call of each is printed beside its aim.
double g_reset_ms[2] = {0, 0};

void BM_RingReset(benchmark::State& state) {
    debug_state_allocate_rings();
    DebugTraceRing& ring = state.range(0) ? debug_traces().wtrace_all : debug_traces().call_focus;
    const char* line = state.range(0) ? "{\"cmd\":\"wtrace_all_reset\"}" : "{\"cmd\":\"call_focus_reset\"}";
    double worst = 0;
    for (auto _ : state) {
        if (ring.memory) {
            std::memset(ring.memory, 1, 1u << 20);
            ring.written = 1u << 20;
        }
        const auto t0 = std::chrono::steady_clock::now();
        debug_server_run_command_line(line);
        worst =
            std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    g_reset_ms[state.range(0)] = worst;
    state.counters["worst_ms"] = worst;
    state.SetLabel(state.range(0) ? "wtrace_all_reset" : "call_focus_reset");
}
BENCHMARK(BM_RingReset)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* names[2] = {"ping", "frame"};
    for (int i = 0; i < 2; ++i)
        if (g_median_ms[i] > 0)
            std::printf("aim: median %s round trip over loopback while the guest runs: %.3f ms (aim < 2 ms) %s\n",
                        names[i], g_median_ms[i], g_median_ms[i] < 2.0 ? "met" : "MISSED");
    if (g_idle_ms[0] > 0) {
        const double ratio = g_idle_ms[1] / g_idle_ms[0];
        std::printf("aim: median frame round trip with 40 idle connections open: %.3f ms against %.3f ms without "
                    "(%.2fx, aim within 1.2x) %s\n",
                    g_idle_ms[1], g_idle_ms[0], ratio, ratio <= 1.2 ? "met" : "MISSED");
    }
    const char* resets[2] = {"call_focus_reset", "wtrace_all_reset"};
    for (int i = 0; i < 2; ++i)
        if (g_reset_ms[i] > 0)
            std::printf("aim: slowest %s after 1 MiB of records: %.3f ms (aim < 10 ms) %s\n", resets[i], g_reset_ms[i],
                        g_reset_ms[i] < 10.0 ? "met" : "MISSED");
    return 0;
}
