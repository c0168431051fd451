// A whole data track through the CD-ROM controller and DMA channel 3 at the fastest route (instant mode at
// 4,096 sectors per frame), driven through the ports as a guest driver would: ReadN, then for every
// data-ready interrupt an acknowledge and a one-sector DMA transfer into RAM. Reports sectors per host
// second and the multiple of the console's 150 sectors per second at double speed.
//
// The disc is the shared 240p test disc; ZP_CDROM_BENCH_DISC names another image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_machine.h"
#include "devices/dma.h"
#include "disc/cdrom.h"

namespace {

constexpr uint32_t kPort = 0x1F801800u;

std::string disc_path() {
    if (const char* env = std::getenv("ZP_CDROM_BENCH_DISC"); env && *env) return env;
    return std::string(ZP_SHARED_DIR) + "/fixtures/discs/240p/240pTestSuitePS1.cue";
}

void put(uint32_t port, uint32_t v) { mmio_write8(kPort + port, v); }
uint32_t get(uint32_t port) { return mmio_read8(kPort + port); }

void step_to_event() {
    const uint32_t next = cdrom_cycles_to_irq(0xFFFFFFFFu);
    psx_cycle_count += next == 0 ? 1 : (next > 4096 ? 4096 : next);
    psx_devices_service_to_now();
}

// The interrupt type once one is set; acknowledged.
uint32_t wait_and_ack() {
    put(0, 1);
    uint32_t type;
    while ((type = get(3) & 7) == 0) step_to_event();
    put(3, 0x1F);
    mmio_write32(0x1F801070u, 0);
    return type;
}

void dma_sector(uint32_t address) {
    put(0, 0);
    put(3, 0x80);
    mmio_write32(0x1F8010B0u, address);
    mmio_write32(0x1F8010B4u, 0);
    mmio_write32(0x1F8010B8u, 0x11000000u);
    while (mmio_read32(0x1F8010B8u) & 0x01000000u) {
        psx_cycle_count += 64;
        psx_devices_service_to_now();
    }
}

void BM_CdromStreamWholeTrack(benchmark::State& state) {
    CPUState ctx{};
    bench_boot_machine(&ctx);
    dma_init();
    const std::string path = disc_path();
    cdrom_init(path.c_str());
    if (!cdrom_has_disc()) {
        state.SkipWithError(("cannot open " + path).c_str());
        return;
    }
    const int sectors = cdrom_mounted_sector_count();
    mmio_write32(0x1F8010F0u, mmio_read32(0x1F8010F0u) | 0x8000u);
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);
    int64_t delivered = 0;
    for (auto _ : state) {
        put(0, 0), put(2, 0x80), put(1, 0x0E);  // Setmode: double speed
        wait_and_ack();
        put(0, 0), put(2, 0x00), put(2, 0x02), put(2, 0x00), put(1, 0x02);  // Setloc 00:02:00
        wait_and_ack();
        put(0, 0), put(1, 0x06);  // ReadN
        wait_and_ack();
        // Sectors that arrive while a transfer runs refill it without an interrupt, so the loop ends on the
        // last sector read, or on the read error one past the end of the image.
        for (int n = 0, last = -1; last < sectors - 1; ++n) {
            if (wait_and_ack() != 1) break;
            dma_sector(0x10000u + uint32_t(n % 64) * 0x800u);
            last = cdrom_get_delivered_lba();
        }
        put(0, 0), put(1, 0x09);  // Pause
        wait_and_ack();
        wait_and_ack();
        delivered += sectors;
    }
    state.counters["sectors_per_second"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
    state.counters["x_console_2x"] = benchmark::Counter(double(delivered) / 150.0, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CdromStreamWholeTrack)->Unit(benchmark::kMillisecond);

}  // namespace
