// A booted guest machine for device tests, with the DMA channels' device ends replaced by recorders.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/timers.h"
#include "tests/support/guest_boot.h"
#include "timing/timing.h"

// What the DMA channels hand to the devices and take from them.
struct DeviceEnds {
    static inline std::vector<std::pair<uint32_t, uint32_t>> gp0;  // (source, word)
    // The source port sets this ahead of the words, and the GP0 port pairs each word with the
    // value it finds, so a word is recorded under the last address announced.
    static inline uint32_t gp0_source = 0;
    static inline std::deque<uint32_t> gpuread;
    static inline std::vector<uint32_t> spu_written;
    static inline uint32_t spu_read_next = 0;
    static inline std::deque<uint32_t> cdrom_words;
    // Together with a non-empty queue this gates the ready port: a test can queue words, hold them
    // back with false, and release them later.
    static inline bool cdrom_ready = true;
    static inline uint32_t sector_words = 512;
    static inline int32_t setloc_lba = -1;
    // Each pair is an address and a length in bytes: a transfer of 8 words to 0x10000 records
    // {0x10000, 32}.
    static inline std::vector<std::pair<uint32_t, uint32_t>> captures_before;
    static inline std::vector<std::pair<uint32_t, uint32_t>> captures_on;
    static inline uint64_t draw_pixels_per_word = 0;  // drawing each GP0 word stands for
    // Running total that falls only in reset(): at 0x40000 pixels per word, five GP0 words bring
    // it to 0x140000.
    static inline uint64_t draw_work = 0;

    // The recorders are static and outlive a test, so words left by one test or table case would
    // be counted in the next without this.
    static void reset() {
        gp0.clear();
        gp0_source = 0;
        gpuread.clear();
        spu_written.clear();
        spu_read_next = 0;
        cdrom_words.clear();
        cdrom_ready = true;
        sector_words = 512;
        setloc_lba = -1;
        captures_before.clear();
        captures_on.clear();
        draw_pixels_per_word = 0;
        draw_work = 0;
    }

    static const DmaDevicePorts* ports() {
        // Entries are positional and must keep the order of the members of DmaDevicePorts. The
        // lambdas capture nothing, which is why their state is static, and the table is static so
        // that the returned pointer stays valid.
        static const DmaDevicePorts p = {
            [](uint32_t w) {
                gp0.push_back({gp0_source, w});
                draw_work += draw_pixels_per_word;
            },
            [](uint32_t s) { gp0_source = s; },
            []() -> uint32_t {
                // front() on an empty deque is undefined, so a read beyond the queued words yields
                // 0.
                if (gpuread.empty()) return 0;
                uint32_t w = gpuread.front();
                gpuread.pop_front();
                return w;
            },
            [](uint32_t, uint32_t) {},
            [](uint32_t w) -> uint32_t {
                spu_written.push_back(w);
                return 0;
            },
            []() -> uint32_t { return spu_read_next++; },
            []() -> bool { return cdrom_ready && !cdrom_words.empty(); },
            []() -> uint32_t {
                // No check for an empty queue here: the caller must have seen the ready port
                // return true for this word.
                uint32_t w = cdrom_words.front();
                cdrom_words.pop_front();
                return w;
            },
            []() -> uint32_t { return sector_words; },
            []() -> int32_t { return setloc_lba; },
            [](uint32_t a, uint32_t n) {
                captures_before.push_back({a, n});
            },
            [](uint32_t a, uint32_t n, const uint8_t*) {
                captures_on.push_back({a, n});
            },
            []() -> uint64_t { return draw_work; },
            nullptr,  // the DMA records show no CD-ROM position
            nullptr,  // nor a sector
        };
        return &p;
    }
};

class DeviceMachine : public ::testing::Test {
protected:
    void SetUp() override {
        zp_test_boot_machine(&ctx);
        dma_init();
        mdec_init();
        timers_init();
        DeviceEnds::reset();
        // Connected after the reset, so a test starts with empty recorders.
        dma_set_device_ports_for_test(DeviceEnds::ports());
        psx_devices_service_to_now();
    }
    void TearDown() override { dma_set_device_ports_for_test(nullptr); }

    // Guest time passes: n cycles charged, the devices serviced up to now.
    static void run(uint32_t n) {
        // All n cycles are charged before one service call, so tests pin an exact completion time
        // with run(n - 1) and then run(1).
        psx_cycle_count += n;
        psx_devices_service_to_now();
    }
    static uint32_t istat() { return psx_irq_get_stat(); }
    // A 0 bit written to the interrupt status register clears that interrupt and a 1 bit leaves
    // it, so 0 clears them all.
    static void ack_all_irqs() { mmio_write32(0x1F801070u, 0); }
    static void store(uint32_t address, uint32_t value) { mmio_write32(address, value); }
    static uint32_t load(uint32_t address) { return mmio_read32(address); }
    static void ram_put(uint32_t address, uint32_t value) { psx_write_word(address, value); }
    static uint32_t ram_get(uint32_t address) { return psx_read_word(address); }

    CPUState ctx{};
};

// Channel register addresses.
constexpr uint32_t madr(int ch) { return 0x1F801080u + 16u * uint32_t(ch); }
// Channels lie 16 bytes apart: for channel 2, madr is 0x1F8010A0, bcr 0x1F8010A4 and chcr
// 0x1F8010A8.
constexpr uint32_t bcr(int ch) { return madr(ch) + 4; }
constexpr uint32_t chcr(int ch) { return madr(ch) + 8; }
constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kDicr = 0x1F8010F4u;
// Four bits per channel for seven channels, the top one of each four being the enable: channel 4's
// is bit 4 * 4 + 3 = 19.
constexpr uint32_t kAllChannelsEnabled = 0x0FFFFFFFu;
