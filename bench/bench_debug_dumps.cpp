// The largest device dumps of the debug server over loopback: the serial port's byte ring with 262,144 bytes, the
// CD-ROM controller's event trace with 65,536 events and DMA channel 3's history with 8,192 records, each filled
// through the devices (sectors of the shared 240p disc read and moved to RAM) and asked for whole. A thread plays the
// emulation thread and answers at its polls. Each reply is timed from the connect to the close, then the same bytes are
// sent over a plain loopback socket; the figures are the reply's time (aim: within 1 s) and its bytes per second as a
// ratio to the plain socket's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/support/loopback.h"
#include "bus/bus.h"
#include "cpu/exceptions.h"
#include "debug/debug_server.h"
#include "debug/debug_transport.h"
#include "devices/dma.h"
#include "disc/cdrom.h"
#include "sio/sio.h"
#include "timing/timing.h"

namespace {

struct Dump {
    const char* name;
    const char* line;
};

const Dump kDumps[] = {
    {"sio_trace 262144", "{\"cmd\":\"sio_trace\",\"id\":1,\"count\":262144}\n"},
    {"cdrom_trace_dump 65536", "{\"cmd\":\"cdrom_trace_dump\",\"id\":1,\"count\":65536}\n"},
    {"dma_cdrom_history 8192", "{\"cmd\":\"dma_cdrom_history\",\"id\":1,\"count\":8192}\n"},
};

struct Figures {
    double reply_ms = 0, plain_ms = 0;
    size_t bytes = 0;
};
Figures g_figures[3];

// A plain loopback server: accepts one connection, reads its request line, sends `bytes` and closes.
struct PlainServer {
    int listener = -1;
    unsigned port = 0;
    std::thread thread;
    explicit PlainServer(const std::string& bytes) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread = std::thread([this, &bytes] {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            char c = 0;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
            }
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += size_t(n);
            }
            ::close(fd);
        });
    }
    ~PlainServer() {
        if (thread.joinable()) thread.join();
        if (listener >= 0) ::close(listener);
    }
};

constexpr uint32_t kCdPort = 0x1F801800u;

void run_cycles(uint64_t n) {
    psx_cycle_count += n;
    psx_devices_service_to_now();
}

// The controller's next interrupt, acknowledged; its type (0 when none came).
uint8_t next_cd_irq() {
    for (int i = 0; i < 100000 && !(psx_irq_get_stat() & 4u); ++i) {
        const uint32_t next = cdrom_cycles_to_irq(0xFFFFFFFFu);
        run_cycles(next == 0 ? 1 : (next > 1000000 ? 1000000 : next));
    }
    mmio_write8(kCdPort, 1);
    const uint8_t type = uint8_t(mmio_read8(kCdPort + 3) & 7);
    while (mmio_read8(kCdPort) & 0x20) mmio_read8(kCdPort + 1);
    mmio_write8(kCdPort + 3, 0x1F);
    mmio_write32(0x1F801070u, 0);
    return type;
}

void cd_command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
    mmio_write8(kCdPort, 0);
    for (uint8_t p : params) mmio_write8(kCdPort + 2, p);
    mmio_write8(kCdPort + 1, cmd);
}

// The delivered sector into RAM through channel 3, as a guest driver takes it after its data interrupt.
void dma_sector_to(uint32_t address) {
    mmio_write8(kCdPort, 0);
    mmio_write8(kCdPort + 3, 0x80);
    dma_write(0x1F8010B0u, address);
    dma_write(0x1F8010B4u, 0x00010200u);
    dma_write(0x1F8010B8u, 0x11000000u);
    for (int i = 0; i < 64 && (dma_read(0x1F8010B8u) & 0x01000000u); ++i) run_cycles(4096);
}

// The rings filled through the devices: bytes through the serial port; 8,192 sectors of the 240p disc read in
// runs of 256 (the disc holds 369) and moved by channel 3, which also fills the controller's event trace. False
// when a ring did not reach its size.
bool fill_rings() {
    static CPUState ctx;
    bench_boot_machine(&ctx);
    interrupts_init();
    dma_init();
    sio_init();
    for (uint32_t i = 0; i < 262144; ++i) sio_process_byte(uint8_t(i));
    cdrom_set_game_speed(1);
    cdrom_set_instant_rate(32);
    cdrom_init((std::string(ZP_SHARED_DIR) + "/fixtures/discs/240p/240pTestSuitePS1.cue").c_str());
    psx_devices_service_to_now();
    mmio_write32(0x1F801070u, 0);
    dma_write(0x1F8010F0u, dma_get_dpcr() | 0x00008000u);
    for (uint32_t run = 0; run < 32; ++run) {
        cd_command(0x02, {0x00, 0x02, 0x16});
        next_cd_irq();
        cd_command(0x06);
        next_cd_irq();
        for (uint32_t i = 0; i < 256; ++i) {
            if (next_cd_irq() != 1) break;
            dma_sector_to(0x00010000u + (i & 0xFF) * 0x800u);
        }
        cd_command(0x09);
        for (int k = 0; k < 8 && next_cd_irq() != 2; ++k) {
        }
    }
    const DmaCdromHistoryRecord* dma = nullptr;
    const CdromTraceRecord* cd = nullptr;
    const uint32_t sio = sio_get_trace(nullptr, nullptr);
    const uint64_t cd_total = cdrom_debug_get_trace(&cd), dma_total = dma_debug_get_cdrom_history(&dma);
    if (sio < 262144 || cd_total < 65536 || dma_total < 8192) {
        std::fprintf(stderr, "bench_debug_dumps: rings hold %u bytes, %llu events, %llu records\n", sio,
                     (unsigned long long)cd_total, (unsigned long long)dma_total);
        return false;
    }
    return true;
}

void BM_DebugDump(benchmark::State& state) {
    static const bool filled = fill_rings();
    if (!filled) {
        state.SkipWithError("the rings were not filled");
        return;
    }
    const Dump& dump = kDumps[state.range(0)];
    static const unsigned port = bench_debug_server_listen();
    if (!port) {
        state.SkipWithError("the debug server did not start");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread emulation([&] {
        while (!stop.load()) {
            debug_server_poll();
            std::this_thread::yield();
        }
    });
    std::vector<double> ms;
    std::string reply;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        reply = bench_loopback_round_trip(port, dump.line);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (reply.size() < 1024) state.SkipWithError("a short reply");
    }
    stop.store(true);
    emulation.join();
    std::vector<double> plain;
    for (int i = 0; i < 5; ++i) {
        PlainServer server(reply);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string copy = bench_loopback_round_trip(server.port, "plain\n");
        plain.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (copy.size() != reply.size()) state.SkipWithError("the plain socket lost bytes");
    }
    std::sort(ms.begin(), ms.end());
    std::sort(plain.begin(), plain.end());
    Figures& f = g_figures[state.range(0)];
    f.reply_ms = ms.empty() ? 0 : ms[ms.size() / 2];
    f.plain_ms = plain[plain.size() / 2];
    f.bytes = reply.size();
    state.counters["reply_ms"] = f.reply_ms;
    state.counters["MiB"] = double(f.bytes) / (1 << 20);
    state.counters["vs_plain"] = f.reply_ms > 0 ? f.plain_ms / f.reply_ms : 0;
    state.SetLabel(dump.name);
}
BENCHMARK(BM_DebugDump)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    debug_server_shutdown();
    for (int i = 0; i < 3; ++i) {
        const Figures& f = g_figures[i];
        if (f.bytes == 0) continue;
        const double rate = f.bytes / (f.reply_ms / 1000.0) / (1 << 20);
        std::printf("aim: %s, %.1f MiB over loopback: median %.1f ms (aim < 1000 ms) %s; %.0f MiB/s, %.2f of a plain "
                    "loopback socket's %.0f MiB/s\n",
                    kDumps[i].name, double(f.bytes) / (1 << 20), f.reply_ms, f.reply_ms < 1000.0 ? "met" : "MISSED",
                    rate, f.plain_ms / f.reply_ms, f.bytes / (f.plain_ms / 1000.0) / (1 << 20));
    }
    return 0;
}
