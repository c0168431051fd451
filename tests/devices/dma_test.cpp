#include <cstring>
#include <vector>

#include "device_fixture.h"

namespace {

constexpr uint32_t kDmaLine = 1u << 3;

class Dma : public DeviceMachine {
protected:
    void SetUp() override {
        DeviceMachine::SetUp();
        store(kDpcr, kAllChannelsEnabled);
    }
    bool busy(int ch) { return load(chcr(ch)) & (1u << 24); }
    // Channel 5 moves its words and completes inside the store.
    void pio_transfer() {
        store(madr(5), 0x4000);
        store(bcr(5), 1);
        store(chcr(5), 0x01000001);
    }
};

TEST_F(Dma, ResetValues) {
    dma_init();
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);
    EXPECT_EQ(dma_get_dicr(), 0u);
    EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
    EXPECT_EQ(dma_read(madr(3) + 0xC), 0u);
    const uint64_t open_bus = g_io_openbus_reads;
    EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
    EXPECT_EQ(dma_read(madr(2) + 2), 0u);
    EXPECT_EQ(g_io_openbus_reads, open_bus + 2);
}

TEST_F(Dma, MasterFlagRisesWhenEnablingWithAFlagPending) {
    store(kDicr, 0x00900000u);  // channel 4 enabled, master enable
    store(madr(4), 0x2000);
    store(bcr(4), 1);
    store(chcr(4), 0x01000001);
    run(48);
    EXPECT_EQ(dma_get_dicr(), 0x90900000u);
    EXPECT_TRUE(istat() & kDmaLine);

    store(kDicr, 0);  // enables off: the flag stays, the master flag falls
    EXPECT_EQ(dma_get_dicr(), 0x10000000u);
    ack_all_irqs();
    store(kDicr, 0x00FF0000u);  // master enable with the flag still pending: the master flag rises
    EXPECT_TRUE(istat() & kDmaLine);
    EXPECT_EQ(dma_get_dicr(), 0x90FF0000u);
    ack_all_irqs();
    store(kDicr, 0x10FF0000u);  // writing 1 into flag 4 acknowledges it and keeps the enables
    EXPECT_EQ(dma_get_dicr(), 0x00FF0000u);
    EXPECT_FALSE(istat() & kDmaLine);
}

TEST_F(Dma, OnlyTheRisingEdgeRaisesTheLine) {
    store(kDicr, 0x00A00000u);  // channel 5 enabled, master enable
    pio_transfer();
    EXPECT_TRUE(istat() & kDmaLine);
    EXPECT_EQ(dma_get_dicr(), 0xA0A00000u);
    ack_all_irqs();
    pio_transfer();  // the master flag is already up
    EXPECT_FALSE(istat() & kDmaLine);
    store(kDicr, 0x20A00000u);  // acknowledge flag 5
    EXPECT_EQ(dma_get_dicr(), 0x00A00000u);
    pio_transfer();
    EXPECT_TRUE(istat() & kDmaLine);
}

TEST_F(Dma, CompletionWithoutEnableSetsNoFlag) {
    for (uint32_t dicr : {0x00800000u, 0x00200000u}) {  // master enable alone; channel enable alone
        SCOPED_TRACE(dicr);
        store(kDicr, dicr);
        ack_all_irqs();
        pio_transfer();
        EXPECT_FALSE(busy(5));
        EXPECT_EQ(dma_get_dicr(), dicr);
        EXPECT_FALSE(istat() & kDmaLine);
    }
}

TEST_F(Dma, ForceBitRaisesAndHoldsTheMasterFlag) {
    store(kDicr, 0x00A08000u);
    EXPECT_TRUE(istat() & kDmaLine);
    EXPECT_EQ(dma_get_dicr(), 0x80A08000u);
    ack_all_irqs();
    pio_transfer();  // sets flag 5, but the master flag was already up
    EXPECT_EQ(dma_get_dicr(), 0xA0A08000u);
    EXPECT_FALSE(istat() & kDmaLine);
}

TEST_F(Dma, NarrowStoresAreMaskedWrites) {
    store(kDicr, 0x0000007Fu);
    mmio_write16(0x1F8010F6u, 0x0080);  // the high half of DICR: mask 0xFFFF0000
    EXPECT_EQ(dma_get_dicr(), 0x0080007Fu);
    mmio_write8(madr(1) + 1, 0x12);
    EXPECT_EQ(load(madr(1)), 0x00001200u);
}

// Channels 2, 4 and 5 move their words inside the store; only the completion waits.
struct ImmediateCase {
    const char* name;
    int ch;
    uint32_t madr, bcr, chcr;
    uint32_t words;   // words that reach the device or RAM
    uint32_t cycles;  // until completion; 0 = inside the store
    uint32_t madr_after;
};

TEST_F(Dma, TransfersMovedAtOnceCompleteOnTheirCost) {
    const ImmediateCase cases[] = {
        {"gpu block", 2, 0x1000, 0x00040002, 0x01000201, 8, 8, 0x1020},
        {"gpu burst", 2, 0x1000, 0x00000005, 0x01000001, 5, 5, 0x1014},
        {"gpu burst decrementing", 2, 0x1010, 0x00000003, 0x01000003, 3, 3, 0x1004},
        {"gpu block to ram", 2, 0x1000, 0x00020002, 0x01000200, 4, 4, 0x1010},
        {"gpu burst to ram moves nothing", 2, 0x1000, 0x00000005, 0x01000000, 0, 0, 0x1000},
        {"gpu block of size 0", 2, 0x80001002, 0x00010000, 0x01000201, 0, 0, 0x1000},
        {"gpu blocks of size 0", 2, 0x1000, 0x00100000, 0x01000201, 0, 0, 0x1000},
        {"spu from ram", 4, 0x2000, 100, 0x01000001, 100, 4800, 0x2190},
        {"spu block count 0 means 1", 4, 0x2000, 0x00000010, 0x01000201, 16, 768, 0x2040},
        {"spu to ram", 4, 0x2000, 4, 0x01000000, 4, 192, 0x2010},
        {"pio to ram", 5, 0x3000, 4, 0x01000000, 4, 0, 0x3010},
    };
    for (const ImmediateCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceEnds::reset();
        for (uint32_t i = 0; i < 0x800; ++i) ram_put(0x1000 + i * 4, 0xA0000000u + i);
        for (uint32_t i = 0; i < 8; ++i) DeviceEnds::gpuread.push_back(0xC0DE0000u + i);
        DeviceEnds::spu_read_next = 0x5000;
        store(madr(c.ch), c.madr);
        store(bcr(c.ch), c.bcr);
        store(chcr(c.ch), c.chcr);

        const bool from_ram = c.chcr & 1;
        const bool down = c.chcr & 2;
        const uint32_t start = c.madr & 0x1FFFFC;
        if (c.ch == 2 && from_ram) {
            ASSERT_EQ(DeviceEnds::gp0.size(), c.words);
            for (uint32_t i = 0; i < c.words; ++i) {
                const uint32_t a = down ? start - 4 * i : start + 4 * i;
                EXPECT_EQ(DeviceEnds::gp0[i].first, a);
                EXPECT_EQ(DeviceEnds::gp0[i].second, ram_get(a));
            }
        } else if (c.ch == 2) {
            EXPECT_TRUE(DeviceEnds::gp0.empty());
            for (uint32_t i = 0; i < c.words; ++i) EXPECT_EQ(ram_get(start + 4 * i), 0xC0DE0000u + i);
        } else if (c.ch == 4 && from_ram) {
            ASSERT_EQ(DeviceEnds::spu_written.size(), c.words);
            EXPECT_EQ(DeviceEnds::spu_written[0], ram_get(start));
        } else {
            for (uint32_t i = 0; i < c.words; ++i) EXPECT_EQ(ram_get(start + 4 * i), c.ch == 4 ? 0x5000u + i : 0u);
        }
        EXPECT_EQ(load(madr(c.ch)), c.madr_after);
        if (c.cycles) {
            run(c.cycles - 1);
            EXPECT_TRUE(busy(c.ch));
            run(1);
        }
        EXPECT_FALSE(busy(c.ch));
    }
}

TEST_F(Dma, SpuCountZeroMovesAFullBank) {
    store(bcr(4), 0);
    store(chcr(4), 0x01000001);
    EXPECT_EQ(DeviceEnds::spu_written.size(), 65536u);
    run(65536u * 48 - 1);
    EXPECT_TRUE(busy(4));
    run(1);
    EXPECT_FALSE(busy(4));
}

TEST_F(Dma, CancelledTransferNeverCompletes) {
    store(kDicr, 0x00900000u);
    store(bcr(4), 100);
    store(chcr(4), 0x01000001);
    run(4000);
    store(chcr(4), 0x00000001);
    run(2000);
    EXPECT_EQ(dma_get_dicr(), 0x00900000u);
    EXPECT_FALSE(istat() & kDmaLine);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(Dma, DisabledChannelStaysBusyAndIsNotStartedLater) {
    store(kDpcr, kAllChannelsEnabled & ~(1u << 19));
    store(bcr(4), 4);
    store(chcr(4), 0x01000001);
    EXPECT_TRUE(DeviceEnds::spu_written.empty());
    EXPECT_EQ(load(chcr(4)), 0x01000001u);
    store(kDpcr, kAllChannelsEnabled);
    run(1000);
    EXPECT_TRUE(DeviceEnds::spu_written.empty());
    EXPECT_TRUE(busy(4));
}

TEST_F(Dma, CdromWordsArriveOnePerCycleWhileOffered) {
    DeviceEnds::sector_words = 8;
    DeviceEnds::setloc_lba = 150;
    for (uint32_t i = 0; i < 8; ++i) DeviceEnds::cdrom_words.push_back(0xCD000000u + i);
    DeviceEnds::cdrom_ready = false;
    const uint32_t log_before = cd_dma_log_get_total();  // the log lives for the whole run
    store(madr(3), 0x80010000u);
    store(bcr(3), 0);  // the count comes from the sector
    store(chcr(3), 0x11000000u);
    EXPECT_TRUE(dma_cdrom_transfer_active());
    run(5);
    EXPECT_EQ(ram_get(0x10000), 0u);
    DeviceEnds::cdrom_ready = true;
    run(3);
    EXPECT_EQ(ram_get(0x10008), 0xCD000002u);
    EXPECT_EQ(ram_get(0x1000C), 0u);
    EXPECT_TRUE(busy(3));
    run(4);
    EXPECT_TRUE(busy(3));
    run(1);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(load(chcr(3)), 0x00000000u);  // start and trigger bits cleared
    EXPECT_EQ(load(madr(3)), 0x10020u);
    EXPECT_EQ(DeviceEnds::captures_before, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10000, 32}}));
    EXPECT_EQ(DeviceEnds::captures_on, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10000, 32}}));
    ASSERT_EQ(cd_dma_log_get_total(), log_before + 1);
    int32_t lba;
    uint32_t address, length;
    cd_dma_log_get_entry(log_before, &lba, &address, &length);
    EXPECT_EQ(lba, 150);
    EXPECT_EQ(address, 0x10000u);
    EXPECT_EQ(length, 32u);
}

TEST_F(Dma, CdromFromRamStopsWithoutAFlag) {
    store(kDicr, 0x00880000u);
    store(bcr(3), 4);
    store(chcr(3), 0x11000001u);
    EXPECT_EQ(load(chcr(3)), 0x00000001u);
    EXPECT_EQ(dma_get_dicr(), 0x00880000u);
    EXPECT_FALSE(dma_cdrom_transfer_active());
}

TEST_F(Dma, CdromHistoryKeepsTheFirstAndLastWords) {
    for (uint32_t total : {10u, 40u}) {
        SCOPED_TRACE(total);
        for (uint32_t i = 1; i <= total; ++i) DeviceEnds::cdrom_words.push_back(i);
        store(madr(3), 0x20000);
        store(bcr(3), total);
        store(chcr(3), 0x11000000u);
        run(total);
        ASSERT_FALSE(busy(3));
        const DmaCdromHistoryRecord* ring;
        const uint64_t seq = dma_debug_get_cdrom_history(&ring);
        const DmaCdromHistoryRecord& r = ring[(seq - 1) & (kDmaCdromHistorySize - 1)];
        EXPECT_EQ(r.delivered_words, total);
        EXPECT_EQ(r.completed, 1);
        const uint32_t kept = total < 16 ? total : 16;
        ASSERT_EQ(r.first_count, kept);
        ASSERT_EQ(r.last_count, kept);
        for (uint32_t i = 0; i < kept; ++i) {
            EXPECT_EQ(r.first_words[i], i + 1);
            EXPECT_EQ(r.last_words[i], total - kept + i + 1);
        }
    }
}

TEST_F(Dma, MdecStreamsRunAtTheirWordCost) {
    // Channel 0: a quantisation-table command and its 32 parameter words, one cycle per word.
    ram_put(0x8000, 0x40000001u);
    for (uint32_t i = 1; i <= 32; ++i) ram_put(0x8000 + 4 * i, 0x01010101u);
    store(madr(0), 0x8000);
    store(bcr(0), 0x00010021u);
    store(chcr(0), 0x01000201u);
    run(20);
    store(chcr(0), 0x01000201u);  // rewriting the start bit does not restart the stream
    run(12);
    EXPECT_TRUE(busy(0));
    run(1);
    EXPECT_FALSE(busy(0));
    EXPECT_EQ(load(madr(0)), 0x8084u);

    // A 24-bit decode of one macroblock (six blocks of only their DC word) gives 192 output words.
    const uint32_t decode[] = {0x30000000u | 6u, 0xFE000000u, 0xFE000000u, 0xFE000000u,
                               0xFE000000u,      0xFE000000u, 0xFE000000u};
    for (uint32_t w : decode) mdec_write(0x1F801820u, w);
    ASSERT_TRUE(mdec_dma_read_ready());
    store(madr(1), 0x9000);
    store(bcr(1), 0x000C0010u);  // 16 words x 12 blocks
    store(chcr(1), 0x01000200u);
    run(192 * 14 - 1);
    EXPECT_TRUE(busy(1));
    run(1);
    EXPECT_FALSE(busy(1));
    EXPECT_EQ(ram_get(0x9000), 0x80808080u);  // all values 0, unsigned output
    EXPECT_EQ(ram_get(0x9000 + 191 * 4), 0x80808080u);
    EXPECT_FALSE(mdec_dma_read_ready());
}

TEST_F(Dma, MdecStreamInTheWrongDirectionEndsAtOnce) {
    store(kDicr, 0x00810000u);
    store(bcr(0), 4);
    store(chcr(0), 0x01000200u);  // channel 0 towards RAM
    run(1);
    EXPECT_FALSE(busy(0));
    EXPECT_EQ(dma_get_dicr(), 0x81810000u);
}

TEST_F(Dma, HostCdromWrite) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t log_before = cd_dma_log_get_total();
    EXPECT_FALSE(dma_host_cdrom_write(0x1002, bytes, 8, 10));
    EXPECT_FALSE(dma_host_cdrom_write(0x1000, bytes, 6, 10));
    EXPECT_FALSE(dma_host_cdrom_write(0x1000, nullptr, 8, 10));
    EXPECT_FALSE(dma_host_cdrom_write(0x1FFFFC, bytes, 8, 10));  // runs past the end of RAM
    EXPECT_TRUE(dma_host_cdrom_write(0x1000, bytes, 0, 10));
    EXPECT_EQ(cd_dma_log_get_total(), log_before);

    EXPECT_TRUE(dma_host_cdrom_write(0x80001000u, bytes, 8, 10));
    EXPECT_EQ(ram_get(0x1000), 0x04030201u);
    EXPECT_EQ(ram_get(0x1004), 0x08070605u);
    EXPECT_EQ(cd_dma_log_get_total(), log_before + 1);
    EXPECT_EQ(DeviceEnds::captures_on.size(), 1u);
    EXPECT_EQ(g_dma_cur_ch, -1);
    EXPECT_EQ(g_dma_exec_depth, 0);

    EXPECT_TRUE(dma_host_cdrom_write(0x1C0000, bytes, 8, 10));  // the excluded window
    EXPECT_EQ(cd_dma_log_get_total(), log_before + 1);
    EXPECT_EQ(DeviceEnds::captures_on.size(), 1u);
}

// A machine whose bus has not installed its tables (or a test that empties them) still runs its channels to
// completion, but they reach no guest memory; installing the tables gives the same transfers their RAM back.
TEST_F(Dma, WithoutTheBusTablesTransfersCompleteAndLeaveRamAlone) {
    struct Case {
        const char* name;
        int ch;
        uint32_t madr, bcr, chcr, checked;
    };
    const Case cases[] = {
        {"gpu block to ram", 2, 0x1000, 0x00020002, 0x01000200, 0x1000},
        {"spu to ram", 4, 0x2000, 4, 0x01000000, 0x2000},
        {"ordering-table clear", 6, 0x300C, 4, 0x11000002, 0x300C},
    };
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const GuestBusPort installed = g_guest_bus_port;
    for (const bool tables : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tables ? ", tables installed" : ", tables empty"));
            ram_put(c.checked, 0x5EED0000u);
            g_guest_bus_port = tables ? installed : GuestBusPort{};
            dma_set_device_ports(nullptr);
            dma_set_device_ports_for_test(nullptr);
            if (tables) bus_install_device_ports();
            store(madr(c.ch), c.madr);
            store(bcr(c.ch), c.bcr);
            store(chcr(c.ch), c.chcr);
            run(100000);
            EXPECT_FALSE(busy(c.ch));
            g_guest_bus_port = installed;
            EXPECT_EQ(ram_get(c.checked) == 0x5EED0000u, !tables);
        }
        SCOPED_TRACE(tables ? "host cd write, tables installed" : "host cd write, tables empty");
        ram_put(0x4000, 0x5EED0000u);
        g_guest_bus_port = tables ? installed : GuestBusPort{};
        EXPECT_TRUE(dma_host_cdrom_write(0x4000, bytes, 4, -1));
        g_guest_bus_port = installed;
        EXPECT_EQ(ram_get(0x4000) == 0x5EED0000u, !tables);
    }
    bus_install_device_ports();
    dma_set_device_ports_for_test(DeviceEnds::ports());
}

TEST_F(Dma, CdromLogKeepsTheLatestEntries) {
    const uint8_t bytes[4] = {};
    const uint32_t base = cd_dma_log_get_total();  // entries are numbered over the whole run
    for (uint32_t i = 0; i < 65537; ++i) ASSERT_TRUE(dma_host_cdrom_write(0x100, bytes, 4, int32_t(i)));
    int32_t lba = 0;
    uint32_t address = 0;
    cd_dma_log_get_entry(base, &lba, &address, nullptr);
    EXPECT_EQ(lba, -1);  // overwritten
    cd_dma_log_get_entry(base + 1, &lba, &address, nullptr);
    EXPECT_EQ(lba, 1);
    EXPECT_EQ(address, 0x100u);
    cd_dma_log_get_entry(base + 65537, &lba, nullptr, nullptr);
    EXPECT_EQ(lba, -1);
}

TEST_F(Dma, DicrWritesAreTracedInOrder) {
    const DmaTraceEntry* ring;
    const uint64_t before = dma_debug_get_trace(&ring);
    store(kDicr, 0x00800000u);
    store(kDicr, 0x00808000u);
    ASSERT_EQ(dma_debug_get_trace(&ring), before + 2);
    const DmaTraceEntry& a = ring[before & (kDmaTraceSize - 1)];
    const DmaTraceEntry& b = ring[(before + 1) & (kDmaTraceSize - 1)];
    EXPECT_EQ(a.kind, uint32_t('W'));
    EXPECT_EQ(b.kind, uint32_t('W'));
    EXPECT_EQ(a.channel, -1);
    EXPECT_EQ(a.address, 0x1F8010F4u);
    EXPECT_EQ(a.dicr_after, b.dicr_before);
    EXPECT_EQ(b.dicr_after, 0x80808000u);
}

// A transfer longer than RAM never ends the process: the first 2 MiB move inside the store, the rest in
// slices as guest time passes (at the channel's pace), addresses wrapping inside RAM; then it completes.
TEST_F(Dma, OverlongTransfersRunOverGuestTime) {
    struct Case {
        int ch;
        uint32_t bcr;
        uint32_t chcr;
        uint32_t cycles_per_word;
        uint32_t total;
    };
    const Case cases[] = {
        {4, 0x00090000u, 0x01000201u, 48, 0x90000},  // 9 blocks of 0x10000 words to the SPU
        {2, 0x01010800u, 0x01000201u, 1, 0x80800},   // 0x101 blocks of 0x800 words to the GPU
        {5, 0x000A0000u, 0x01000200u, 1, 0xA0000},   // 10 blocks of zeros written by PIO
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ch);
        DeviceEnds::reset();
        store(kDicr, 0x00800000u | (1u << (16 + k.ch)));
        ack_all_irqs();
        auto moved = [&]() -> size_t {
            if (k.ch == 4) return DeviceEnds::spu_written.size();
            if (k.ch == 2) return DeviceEnds::gp0.size();
            return size_t(((load(madr(k.ch)) - 0x1000u) & 0x1FFFFFu) / 4);
        };
        store(madr(k.ch), 0x1000);
        store(bcr(k.ch), k.bcr);
        store(chcr(k.ch), k.chcr);
        EXPECT_TRUE(busy(k.ch));
        if (k.ch != 5) {
            EXPECT_EQ(moved(), 0x80000u);
        }
        // 2 MiB of words came back round to the start address.
        EXPECT_EQ(load(madr(k.ch)), 0x1000u);
        uint32_t left = k.total - 0x80000u;
        run(0x80000u * k.cycles_per_word - 1);
        if (k.ch != 5) {
            EXPECT_EQ(moved(), 0x80000u);
        }
        run(1);
        const uint32_t slice = left < 0x10000u ? left : 0x10000u;
        if (k.ch != 5) {
            EXPECT_EQ(moved(), 0x80000u + slice);
        }
        EXPECT_EQ(load(madr(k.ch)), 0x1000u + 4 * slice);
        EXPECT_FALSE(istat() & kDmaLine);
        // Each later slice takes its own time; the last one completes the channel with its flag.
        for (int guard = 0; guard < 8 && busy(k.ch); ++guard) run(0x10000u * k.cycles_per_word);
        EXPECT_FALSE(busy(k.ch));
        if (k.ch != 5) {
            EXPECT_EQ(moved(), k.total);
        }
        EXPECT_EQ(load(madr(k.ch)), 0x1000u + ((4 * k.total) & 0x1FFFFFu));
        EXPECT_TRUE(istat() & kDmaLine);
        EXPECT_TRUE(dma_get_dicr() & (1u << (24 + k.ch)));
        store(kDicr, 0x7F000000u);
    }
}

// Words to the GPU that stand for more drawing than the allowance (two whole VRAMs' worth) stop the part there;
// the next part moves once the words and their drawing (two pixels per cycle) have had their time.
TEST_F(Dma, GpuBlockFloodingTheGpuMovesOverGuestTime) {
    constexpr uint64_t kAllowance = 2u * 1024u * 512u;
    DeviceEnds::draw_pixels_per_word = kAllowance / 4;
    store(kDicr, 0x00840000u);
    ack_all_irqs();
    store(madr(2), 0x1000);
    store(bcr(2), 0x00040004u);  // 4 blocks of 4 words
    store(chcr(2), 0x01000201u);
    EXPECT_EQ(DeviceEnds::gp0.size(), 5u);  // the fifth word passes the allowance
    EXPECT_EQ(load(madr(2)), 0x1014u);
    const uint32_t part_cycles = 5 + 5 * kAllowance / 4 / 2;
    run(part_cycles - 1);
    EXPECT_EQ(DeviceEnds::gp0.size(), 5u);
    run(1);
    EXPECT_EQ(DeviceEnds::gp0.size(), 10u);
    run(part_cycles);
    EXPECT_EQ(DeviceEnds::gp0.size(), 15u);
    run(part_cycles);
    EXPECT_EQ(DeviceEnds::gp0.size(), 16u);
    EXPECT_TRUE(busy(2));  // the last word, within the allowance, takes its own cycle
    EXPECT_FALSE(istat() & kDmaLine);
    run(1);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(istat() & kDmaLine);
    EXPECT_EQ(load(madr(2)), 0x1040u);
}

// The largest count a guest can ask for: the process goes on, words keep moving while guest time passes,
// and clearing the busy bit stops the rest.
TEST_F(Dma, LargestBlockCountIsCancellable) {
    store(madr(4), 0x1000);
    store(bcr(4), 0xFFFFFFFFu);
    store(chcr(4), 0x01000201u);
    EXPECT_EQ(DeviceEnds::spu_written.size(), 0x80000u);
    run(0x80000u * 48);
    EXPECT_EQ(DeviceEnds::spu_written.size(), 0x90000u);
    EXPECT_LE(dma_cycles_to_internal_event(), 0x10000u * 48);
    store(chcr(4), 0x00000201u);
    run(0x20000u * 48);
    EXPECT_EQ(DeviceEnds::spu_written.size(), 0x90000u);
    EXPECT_FALSE(busy(4));

    // A sector-sized CD-ROM transfer longer than RAM streams as the drive offers words.
    DeviceEnds::sector_words = 0x80001;
    for (int i = 0; i < 4; ++i) DeviceEnds::cdrom_words.push_back(i);
    store(bcr(3), 0);
    store(chcr(3), 0x11000000u);
    run(8);
    EXPECT_TRUE(busy(3));
    EXPECT_TRUE(DeviceEnds::cdrom_words.empty());
}

// A snapshot taken while a long transfer still moves carries it: loaded elsewhere, the rest moves and completes.
TEST_F(Dma, MovingTransferSurvivesASnapshot) {
    store(madr(2), 0x2000);
    store(bcr(2), 0x00110000u | 0x8000u);  // 0x11 blocks of 0x8000 words: 0x88000
    store(chcr(2), 0x01000201u);
    std::vector<uint8_t> section(dma_snapshot_bytes());
    dma_snapshot_write(section.data());
    dma_init();
    store(kDpcr, kAllChannelsEnabled);
    EXPECT_FALSE(busy(2));
    ASSERT_EQ(dma_snapshot_read(section.data(), uint32_t(section.size())), 1);
    EXPECT_TRUE(busy(2));
    DeviceEnds::gp0.clear();
    run(0x80000);
    EXPECT_EQ(DeviceEnds::gp0.size(), 0x8000u);
    run(0x8000);
    EXPECT_FALSE(busy(2));

    // A moving record is only valid on a channel that moves words by itself, and with words left.
    struct Bad {
        int ch;
        uint8_t pending;
        uint32_t words;
    };
    for (const Bad& bad : {Bad{3, 2, 5}, Bad{4, 3, 5}, Bad{4, 2, 0}}) {
        std::vector<uint8_t> damaged = section;
        uint8_t* rec = damaged.data() + 190 + 9 * bad.ch;
        rec[0] = bad.pending;
        std::memcpy(rec + 1, &bad.words, 4);
        EXPECT_EQ(dma_snapshot_read(damaged.data(), uint32_t(damaged.size())), 0) << bad.ch;
    }
}

// A stream banks at most the cycles of a whole-RAM transfer; a loaded section claiming more would be spent as
// one burst of billions of words, so it is refused.
TEST_F(Dma, BankedStreamCreditIsBounded) {
    std::vector<uint8_t> section(dma_snapshot_bytes());
    dma_snapshot_write(section.data());
    struct Case {
        const char* stream;
        size_t offset;  // of the credit field
        uint32_t credit;
        int accepted;
    };
    const Case cases[] = {
        {"MDEC in", 102, 0x80000u, 1},           {"MDEC in", 102, 0x80001u, 0}, {"MDEC out", 120, 14 * 0x80000u, 1},
        {"MDEC out", 120, 14 * 0x80000u + 1, 0}, {"CD-ROM", 138, 0x80000u, 1},  {"CD-ROM", 138, 0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> s = section;
        std::memcpy(s.data() + c.offset, &c.credit, 4);
        EXPECT_EQ(dma_snapshot_read(s.data(), uint32_t(s.size())), c.accepted) << c.stream << " " << c.credit;
    }
}

TEST_F(Dma, SnapshotRoundTripAndRefusals) {
    // A state with something in flight on every kind of record.
    store(kDicr, 0x00FF0000u | 0x7Fu);
    store(bcr(4), 10);
    store(chcr(4), 0x01000001u);  // delayed completion pending
    for (int i = 0; i < 4; ++i) DeviceEnds::cdrom_words.push_back(i);
    store(madr(3), 0x30000);
    store(bcr(3), 16);
    store(chcr(3), 0x11000000u);  // stream with words left
    store(bcr(0), 8);
    store(chcr(0), 0x01000001u);  // MDEC input stream
    run(2);
    ram_put(0x5000, 0x02FFFFFFu);
    ram_put(0x5004, 0x11111111u);
    ram_put(0x5008, 0x22222222u);
    store(madr(2), 0x5000);
    psx_in_device_service = 1;  // no CPU hold: the walk stays in progress
    dma_write(chcr(2), 0x01000401u);
    psx_in_device_service = 0;
    ASSERT_TRUE(dma_gpu_linked_list_active());

    std::vector<uint8_t> a(kDmaSnapshotBytes), b(kDmaSnapshotBytes);
    dma_snapshot_write(a.data());
    dma_init();
    ASSERT_EQ(dma_snapshot_read(a.data(), kDmaSnapshotBytes), 1);
    dma_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    EXPECT_TRUE(dma_gpu_linked_list_active());

    struct Damage {
        const char* name;
        uint32_t offset;
        uint32_t value;  // little-endian u32 (or a byte for single-byte fields)
        int width;
    };
    const Damage damages[] = {
        {"walker phase 4", 147, 4, 1},
        {"word index past the node", 166, 3, 4},
        {"node limit above the walker's", 178, 0x40001, 4},
        {"stream with more left than its total", 98, 9, 4},
        {"dicr bit 31 stored", 88, 0x80FF007Fu, 4},
        {"walk allowance paid beyond what it drew", 261, 1, 4},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bad = a;
        for (int i = 0; i < d.width; ++i) bad[d.offset + i] = uint8_t(d.value >> (8 * i));
        dma_init();  // a different current state, which a refused load must leave alone
        std::vector<uint8_t> before(kDmaSnapshotBytes), after(kDmaSnapshotBytes);
        dma_snapshot_write(before.data());
        EXPECT_EQ(dma_snapshot_read(bad.data(), kDmaSnapshotBytes), 0);
        dma_snapshot_write(after.data());
        EXPECT_EQ(before, after);
    }
    EXPECT_EQ(dma_snapshot_read(a.data(), kDmaSnapshotBytes - 1), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, kDmaSnapshotBytes), 0);

    // A state written before the section held the walk's drawing allowance still loads, walk and all.
    dma_init();
    ASSERT_EQ(dma_snapshot_read(a.data(), kDmaSnapshotBytesWithoutAllowance), 1);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    dma_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(dma_snapshot_read(a.data(), kDmaSnapshotBytesWithoutAllowance - 1), 0);
}

}  // namespace
