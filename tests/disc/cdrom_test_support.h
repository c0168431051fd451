// A booted guest machine with the CD-ROM controller on the 240p disc, driven through its ports the way a
// guest driver does, with the guest clock stepped by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "tests/disc/disc_test_support.h"
#include "tests/support/guest_boot.h"
#include "timing/timing.h"

namespace cdrom_test {

constexpr uint32_t kPort = 0x1F801800u;
constexpr uint32_t kIstat = 0x1F801070u;
constexpr uint32_t kLatency = 5000;
constexpr uint32_t kSector1x = 451584;

inline std::string disc_240p() { return disc_test::shared_240p_cue().string(); }

// The last sector the drive delivered, as the debug server and the bus's debug ports read it.
inline int delivered_lba() {
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    return s.last_sector_lba;
}

// The image's 2048 user bytes of a sector (Mode 2 Form 1: after the 24-byte header and subheader).
inline std::vector<uint8_t> image_user_data(int lba) {
    static const std::vector<uint8_t> bin = disc_test::read_bytes(disc_test::shared_240p_bin());
    const size_t at = size_t(lba) * 2352 + 24;
    return std::vector<uint8_t>(bin.begin() + long(at), bin.begin() + long(at + 2048));
}

inline uint8_t bcd(int v) { return uint8_t((v / 10) * 16 + v % 10); }

// The drive's speed divisor from now on, set the way the program sets it: the game's divisor, taken up when the
// game starts (0 is instant, 1 the console's speed).
inline void set_drive_speed(int divisor) {
    cdrom_set_game_speed(divisor);
    cdrom_notify_game_started();
}

// A raw Mode 2 sector with its subheader. A data sector holds lba * 7 + i at user byte i; an audio sector's 18
// sound groups get the parameter byte in their 16 header bytes and the data byte in the rest.
inline std::vector<uint8_t> mode2_sector(int lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                                         uint8_t param = 0, uint8_t data = 0) {
    std::vector<uint8_t> s(2352, 0);
    for (int i = 1; i < 11; ++i) s[size_t(i)] = 0xFF;
    const int a = lba + 150;
    s[12] = bcd(a / 4500), s[13] = bcd((a / 75) % 60), s[14] = bcd(a % 75), s[15] = 2;
    const uint8_t sub[4] = {file, channel, submode, coding};
    for (int i = 0; i < 4; ++i) s[size_t(16 + i)] = s[size_t(20 + i)] = sub[i];
    if (submode & 0x04) {
        for (int g = 0; g < 18; ++g) {
            uint8_t* group = s.data() + 24 + 128 * g;
            for (int i = 0; i < 16; ++i) group[i] = param;
            for (int i = 16; i < 128; ++i) group[i] = data;
        }
    } else {
        for (int i = 0; i < 2048; ++i) s[size_t(24 + i)] = uint8_t(lba * 7 + i);
    }
    return s;
}

class Drive : public ::testing::Test {
protected:
    void SetUp() override {
        zp_test_boot_machine(&ctx);
        dma_init();
        spu_init();
        cdrom_set_game_speed(1);
        cdrom_set_instant_rate(32);
        cdrom_init(disc_path().empty() ? nullptr : disc_path().c_str());
        psx_devices_service_to_now();
        clear_istat();
    }
    virtual std::string disc_path() const { return disc_240p(); }

    static void run(uint64_t n) {
        psx_cycle_count += n;
        psx_devices_service_to_now();
    }
    static uint64_t now() { return psx_get_cycle_count(); }
    static void run_to(uint64_t t) {
        if (t > now()) run(t - now());
    }
    static bool cd_irq_raised() { return (psx_irq_get_stat() & 4u) != 0; }
    static void clear_istat() { mmio_write32(kIstat, 0); }

    static void put(uint32_t port, uint8_t v) { mmio_write8(kPort + port, v); }
    static uint8_t get(uint32_t port) { return uint8_t(mmio_read8(kPort + port)); }
    static uint8_t status() { return get(0); }
    static void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        put(0, 0);
        for (uint8_t p : params) put(2, p);
        put(1, cmd);
    }
    static uint8_t flag() {
        put(0, 1);
        return uint8_t(get(3) & 7);
    }
    static void ack(uint8_t bits = 0x1F) {
        put(0, 1);
        put(3, bits);
        clear_istat();
    }
    static std::vector<uint8_t> response() {
        std::vector<uint8_t> r;
        while (status() & 0x20) r.push_back(get(1));
        return r;
    }
    // Runs until the controller's interrupt reaches the interrupt controller; the cycles it took.
    static uint64_t wait_irq(uint64_t limit = 200000000ull) {
        const uint64_t start = now();
        while (!cd_irq_raised() && now() - start < limit) {
            const uint32_t next = cdrom_cycles_to_irq(0xFFFFFFFFu);
            run(next == 0 ? 1 : (next > 1000000 ? 1000000 : next));
        }
        return now() - start;
    }
    // The interrupt type and response bytes of the next interrupt, acknowledged.
    static std::pair<uint8_t, std::vector<uint8_t>> next_irq(uint64_t limit = 200000000ull) {
        wait_irq(limit);
        const uint8_t type = flag();
        std::vector<uint8_t> r = response();
        ack();
        return {type, r};
    }
    static std::pair<uint8_t, std::vector<uint8_t>> exchange(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        command(cmd, params);
        return next_irq();
    }

    CPUState ctx{};
};

}  // namespace cdrom_test
