// A whole data track through the CD-ROM controller and DMA channel 3 at the fastest route (instant mode at
// 4,096 sectors per frame), driven through the ports as a guest driver would: ReadN, then for every
// data-ready interrupt an acknowledge and a one-sector DMA transfer into RAM. Reports sectors per host
// second and the multiple of the console's 150 sectors per second at double speed; and the same stream with a
// committed mod plan of 1,000 disc writes and 100 overlays on sectors the stream does not read, which every
// sector read looks up, against the aim of keeping 95% of the rate without a plan.
//
// The disc is the shared 240p test disc; ZP_CDROM_BENCH_DISC names another image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/support/aims.h"
#include "devices/dma.h"
#include "disc/cdrom.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "platform/env.h"

namespace {

constexpr uint32_t kPort = 0x1F801800u;

std::string disc_path() {
    if (const char* env = platform_env_string("ZP_CDROM_BENCH_DISC"); env && *env) return env;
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

// A committed plan whose disc writes (half raw, half user) and overlays lie on sectors past the image's end,
// with the drive's disc layer on; or no plan at all.
void commit_plan(int image_sectors, bool on) {
    KelvardinV4::RuntimeMods& s = KelvardinV4::mod_runtime_state();
    s.plan = KelvardinV4::ModResolution{};
    s.initialized = on;
    s.disc_layer_enabled = on;
    s.disc_plan_rejected = false;
    if (on) {
        using KelvardinV4::ModPatchTarget;
        s.plan.ok = true;
        s.plan.fingerprint = std::string(64, '0');
        const uint64_t first = uint64_t(image_sectors) + 16;
        for (uint64_t i = 0; i < 1000; ++i) {
            KelvardinV4::ModResolution::Write w;
            w.target = i % 2 ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
            w.offset = (first + i) * (i % 2 ? 2352 : 2048) + 100;
            w.expected = {0, 0, 0, 0};
            w.replace = {1, 2, 3, 4};
            s.plan.writes.push_back(w);
        }
        const auto payload = std::make_shared<const std::vector<uint8_t>>(3000, uint8_t(0x5A));
        for (uint64_t i = 0; i < 100; ++i) {
            KelvardinV4::ModResolution::Overlay o;
            o.target = i % 2 ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
            o.offset = (first + 1000 + 2 * i) * (i % 2 ? 2352 : 2048);
            o.payload = payload;
            s.plan.overlays.push_back(o);
        }
    }
    KelvardinV4::mod_build_disc_indices(s);
}

void stream_whole_track(benchmark::State& state, bool with_plan) {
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
    commit_plan(sectors, with_plan);
    mmio_write32(0x1F8010F0u, mmio_read32(0x1F8010F0u) | 0x8000u);
    cdrom_set_game_speed(0);  // instant, as the game's divisor taken up at its start
    cdrom_notify_game_started();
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
            CdromDebugSnapshot snap{};
            cdrom_debug_snapshot(&snap);
            last = snap.last_sector_lba;
        }
        put(0, 0), put(1, 0x09);  // Pause
        wait_and_ack();
        wait_and_ack();
        delivered += sectors;
    }
    state.counters["sectors_per_second"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
    state.counters["x_console_2x"] = benchmark::Counter(double(delivered) / 150.0, benchmark::Counter::kIsRate);
    commit_plan(sectors, false);
}

void BM_CdromStreamWholeTrack(benchmark::State& state) { stream_whole_track(state, false); }
void BM_CdromStreamWholeTrackModPlan(benchmark::State& state) { stream_whole_track(state, true); }

BENCHMARK(BM_CdromStreamWholeTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdromStreamWholeTrackModPlan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const std::vector<bench_aims::Aim> aims = {
        // Both runs stream the same sectors, so the rate's share is the inverse ratio of their times.
        {"sectors/s lost to a 1,100-patch mod plan", "%", 5, true,
         [](const bench_aims::Times& t, double* v) {
             double plain = 0, plan = 0;
             if (!bench_aims::time_of(t, "BM_CdromStreamWholeTrack", &plain) ||
                 !bench_aims::time_of(t, "BM_CdromStreamWholeTrackModPlan", &plan) || plan <= 0)
                 return false;
             *v = (1.0 - plain / plan) * 100.0;
             return true;
         }},
    };
    return bench_aims::run_with_aims(argc, argv, aims);
}
