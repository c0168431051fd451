// The read stream over the 240p disc: sector timing at each speed setting, the bytes the guest reads
// through port 2 and DMA channel 3, deferred and lost data-ready interrupts, and read errors.
#include "tests/disc/cdrom_test_support.h"

using namespace cdrom_test;

namespace {

using Bytes = std::vector<uint8_t>;

class CdromStream : public Drive {
protected:
    // Setloc to the LBA, then ReadN; returns the cycle of the command.
    uint64_t start_read(int lba, uint8_t mode = 0x00, uint8_t cmd = 0x06) {
        exchange(0x0E, {mode});
        const int a = lba + 150;
        auto b = [](int v) { return uint8_t((v / 10) * 16 + v % 10); };
        exchange(0x02, {b(a / 4500), b((a / 75) % 60), b(a % 75)});
        const uint64_t t = now();
        command(cmd);
        EXPECT_EQ(next_irq().first, 3);
        return t;
    }
    static Bytes read_port2(size_t n) {
        put(0, 0);
        put(3, 0x80);
        Bytes out;
        for (size_t i = 0; i < n; ++i) out.push_back(get(2));
        return out;
    }
    // Moves the current sector into guest RAM through DMA channel 3.
    void dma_sector(uint32_t address) {
        put(0, 0);
        put(3, 0x80);
        mmio_write32(0x1F8010F0u, mmio_read32(0x1F8010F0u) | 0x8000u);
        mmio_write32(0x1F8010B0u, address);
        mmio_write32(0x1F8010B4u, 0);  // the word count comes from the sector
        mmio_write32(0x1F8010B8u, 0x11000000u);
        run(3000);
    }
    static Bytes ram(uint32_t address, size_t n) {
        Bytes out(n);
        std::memcpy(out.data(), memory_get_ram_ptr() + address, n);
        return out;
    }
};

TEST_F(CdromStream, FirstSectorAndPeriodBySpeed) {
    struct Case {
        const char* name;
        int divisor;
        int instant;
        uint8_t mode;
        uint64_t first, period;
        // An accelerated stream holds its delay while the guest has an interrupt unacknowledged: here the
        // 5,000 cycles of latency before each acknowledge.
        bool accelerated;
    };
    const Case cases[] = {
        {"single speed", 1, 32, 0x00, 903168, 451584, false},
        {"double speed", 1, 32, 0x80, 451584, 225792, false},
        {"divisor 4", 4, 32, 0x00, 225792, 112896, true},
        {"instant 32 per frame", 0, 32, 0x00, 17640, 17640, true},
        {"instant at the floor", 0, 4096, 0x00, 500, 500, true},
        {"XA mode ignores the divisor", 4, 32, 0x40, 903168, 451584, false},
        {"XA mode double speed", 4, 32, 0xC0, 451584, 225792, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(disc_240p().c_str());
        set_drive_speed(c.divisor);
        cdrom_set_instant_rate(c.instant);
        const uint64_t t = start_read(16, c.mode);
        wait_irq();
        const uint64_t held = c.accelerated ? kLatency : 0;
        EXPECT_EQ(now() - t, c.first + held + kLatency);
        EXPECT_EQ(flag(), 1);
        const uint64_t t1 = now();
        ack();
        wait_irq();
        EXPECT_EQ(now() - t1, c.period + held);
        ack();
    }
    set_drive_speed(1);
    cdrom_set_instant_rate(32);
}

TEST_F(CdromStream, SectorsReachTheGuestAsTheImageHoldsThem) {
    start_read(16);
    for (int lba = 16; lba < 20; ++lba) {
        SCOPED_TRACE(lba);
        EXPECT_EQ(next_irq().second, Bytes{0x22});
        put(0, 0);
        put(3, 0x00);
        EXPECT_EQ(status() & 0x40, 0);  // no data until the request bit is set
        EXPECT_EQ(read_port2(2048), image_user_data(lba));
        EXPECT_EQ(get(2), 0);  // past the sector's end
        EXPECT_EQ(delivered_lba(), lba);
    }
}

TEST_F(CdromStream, ClearingTheRequestBitRewindsTheSector) {
    start_read(16);
    next_irq();
    const Bytes head = read_port2(64);
    put(0, 0);
    put(3, 0x00);
    EXPECT_EQ(read_port2(64), head);
}

TEST_F(CdromStream, DmaChannel3MovesTheSectorIntoRam) {
    start_read(23);
    next_irq();
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    dma_sector(0x10000);
    EXPECT_EQ(ram(0x10000, 2048), image_user_data(23));
    EXPECT_FALSE(cdrom_dma_ready());
    next_irq();
    dma_sector(0x20000);
    EXPECT_EQ(ram(0x20000, 2048), image_user_data(24));
}

TEST_F(CdromStream, WholeSectorModeDeliversHeaderSubheaderAndData) {
    start_read(24, 0x20);
    next_irq();
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
    dma_sector(0x30000);
    const Bytes got = ram(0x30000, 2340);
    const Bytes bin = disc_test::read_bytes(disc_test::shared_240p_bin());
    EXPECT_EQ(got, Bytes(bin.begin() + 24 * 2352 + 12, bin.begin() + 24 * 2352 + 2352));
}

TEST_F(CdromStream, ReadSAtTheNextPositionKeepsTheStream) {
    const uint64_t t = start_read(16);
    next_irq();  // LBA 16 delivered; the stream reads 17 next
    exchange(0x02, {0x00, 0x02, 0x17});
    const uint64_t before = now();
    command(0x1B);
    EXPECT_EQ(wait_irq(), kLatency);
    EXPECT_EQ(flag(), 3);
    ack();
    wait_irq();
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(now() - t, 903168u + 451584u + kLatency);  // the stream's own rhythm went on
    EXPECT_LT(before, now());
    EXPECT_EQ(read_port2(2048), image_user_data(17));
}

TEST_F(CdromStream, UnacknowledgedSectorsAreDeferredThenLost) {
    set_drive_speed(4);
    start_read(16);
    wait_irq();
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    const uint64_t lost0 = s.int1_lost;
    // The guest never acknowledges: each sector waits one console-speed period, then its own delay runs.
    run(451584 + 112896);
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.dataready_deferred, 1);
    EXPECT_EQ(s.int1_lost, lost0);
    run(451584 + 112896);
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.int1_lost, lost0 + 1);
    // After the acknowledge the newest deferred sector arrives 500 cycles later, plus the latency.
    ack();
    const uint64_t t = now();
    wait_irq();
    EXPECT_EQ(now() - t, 500u + kLatency);
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(read_port2(2048), image_user_data(18));
    set_drive_speed(1);
}

TEST_F(CdromStream, UnreadableSectorIsAReadErrorNotZeros) {
    start_read(369);  // one past the image's last sector
    const auto [type, bytes] = next_irq();
    EXPECT_EQ(type, 5);
    EXPECT_EQ(bytes, (Bytes{0x07, 0x04}));
    EXPECT_FALSE(cdrom_data_read_active());
    run(2000000);
    EXPECT_FALSE(cd_irq_raised());
}

// The guest leaves the first sector's INT1 unacknowledged while the stream runs into the image's end: the
// second sector's INT1 is deferred, then the third sector cannot be read. The deferred sector still arrives,
// with its own data, and the read error follows it as soon as the guest acknowledges, announced to the
// scheduler rather than waiting for some other device's service.
TEST_F(CdromStream, ReadErrorBehindADeferredSectorKeepsTheSectorAndIsAnnounced) {
    start_read(367);
    wait_irq();
    EXPECT_EQ(flag(), 1);
    run(2 * kSector1x);  // LBA 368 is deferred, then LBA 369 fails
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.dataready_deferred, 1);
    EXPECT_FALSE(cdrom_data_read_active());

    ack();
    uint64_t t = now();
    wait_irq();
    EXPECT_EQ(now() - t, 500u + kLatency);
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(response(), Bytes{0x22});
    EXPECT_EQ(read_port2(2048), image_user_data(368));

    ack();
    t = now();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), kLatency);
    wait_irq();
    EXPECT_EQ(now() - t, uint64_t(kLatency));
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (Bytes{0x07, 0x04}));
    ack();
    run(2000000);
    EXPECT_FALSE(cd_irq_raised());
}

TEST_F(CdromStream, WarmRouteServesItsSectorsAtItsRate) {
    const int lbas[] = {16, 17};
    cdrom_register_warm_route(200, lbas, 2, 64);
    exchange(0x02, {0x00, 0x04, 0x50});  // LBA 200 arms the route
    const uint64_t t = start_read(16);   // its first LBA activates it
    wait_irq();
    // The route's delay also holds while ReadN's acknowledge is outstanding.
    EXPECT_EQ(now() - t, kLatency + uint64_t(564480 / 64) + kLatency);
    char json[512];
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"active\":1"), std::string::npos) << json;
    exchange(0x02, {0x00, 0x02, 0x30});  // off the route: abandoned
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"active\":0"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"mismatches\":1"), std::string::npos) << json;
}

}  // namespace

namespace {

// The project's own game image in its raw Mode 1 and cooked forms.
class CdromMode1 : public CdromStream {
protected:
    std::string disc_path() const override { return (disc_test::fixtures() / "game_mode1.cue").string(); }
    static Bytes cooked_sector(int lba) {
        const Bytes iso = disc_test::read_bytes(disc_test::fixtures() / "game.iso");
        return Bytes(iso.begin() + lba * 2048, iso.begin() + (lba + 1) * 2048);
    }
};

class CdromCooked : public CdromMode1 {
protected:
    std::string disc_path() const override { return (disc_test::fixtures() / "game.iso").string(); }
};

TEST_F(CdromMode1, RawMode1SectorsDeliverTheirUserData) {
    start_read(16);
    next_irq();
    EXPECT_EQ(read_port2(2048), cooked_sector(16));
    exchange(0x09);
    next_irq();
    EXPECT_EQ(exchange(0x10).second, (Bytes{0x00, 0x02, 0x16, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(CdromCooked, WholeSectorModeOnACookedImageMakesUpTheHeader) {
    start_read(16, 0x20);
    next_irq();
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515u);
    Bytes want = {0x00, 0x02, 0x16, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes user = cooked_sector(16);
    want.insert(want.end(), user.begin(), user.end());
    EXPECT_EQ(read_port2(2060), want);
    EXPECT_EQ(get(2), 0);
}

}  // namespace

namespace {

TEST_F(CdromStream, SeekThenReadStartsAtTheTarget) {
    exchange(0x02, {0x00, 0x02, 0x20});             // LBA 20
    EXPECT_EQ(exchange(0x15).second, Bytes{0x42});  // seeking
    EXPECT_EQ(next_irq(), (std::pair<uint8_t, Bytes>{2, {0x22}}));
    command(0x06);
    EXPECT_EQ(next_irq().first, 3);
    EXPECT_EQ(next_irq().first, 1);
    EXPECT_EQ(read_port2(2048), image_user_data(20));
    EXPECT_EQ(next_irq().first, 1);
    EXPECT_EQ(read_port2(2048), image_user_data(21));
}

}  // namespace
