#include <vector>

#include "device_fixture.h"
#include "mods/mod_runtime.h"

namespace {

class OrderingTable : public DeviceMachine {
protected:
    void SetUp() override {
        DeviceMachine::SetUp();
        store(kDpcr, kAllChannelsEnabled);
    }
    void clear_table(uint32_t address, uint32_t entries) {
        store(madr(6), address);
        store(bcr(6), entries);
        store(chcr(6), 0x11000002u);
    }
    // Starts a walk at the address through the guest's store; the store returns when the walk is over.
    void walk(uint32_t address) {
        store(madr(2), address);
        store(chcr(2), 0x01000401u);
    }
    bool busy(int ch) { return load(chcr(ch)) & (1u << 24); }
};

TEST_F(OrderingTable, ClearBuildsALinkedEmptyTable) {
    clear_table(0x1000, 4);
    EXPECT_EQ(ram_get(0x1000), 0x000FFCu);
    EXPECT_EQ(ram_get(0x0FFC), 0x000FF8u);
    EXPECT_EQ(ram_get(0x0FF8), 0x000FF4u);
    EXPECT_EQ(ram_get(0x0FF4), 0xFFFFFFu);
    EXPECT_EQ(load(madr(6)), 0x1000u);
    EXPECT_FALSE(busy(6));

    clear_table(0x2000, 1);
    EXPECT_EQ(ram_get(0x2000), 0xFFFFFFu);
    EXPECT_EQ(ram_get(0x1FFC), 0u);
}

TEST_F(OrderingTable, WalkOfAnEmptyTableHoldsTheCpuForItsCost) {
    clear_table(0x1000, 4);
    store(kDicr, 0x00840000u);
    ack_all_irqs();
    const uint64_t before = psx_cycle_count;
    walk(0x1000);
    EXPECT_EQ(psx_cycle_count - before, 4u);  // one cycle per empty node
    EXPECT_TRUE(DeviceEnds::gp0.empty());
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(load(madr(2)), 0xFFFFFFu);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(istat() & (1u << 3));
    DmaHoldTotals totals;
    const DmaHoldRecord* ring;
    dma_debug_get_gpu_hold(&totals, &ring);
    EXPECT_EQ(totals.holds, 1u);
    EXPECT_EQ(totals.cycles, 4u);
    EXPECT_EQ(ring[0].steps, 4u);
    EXPECT_EQ(ring[0].still_active, 0);
}

TEST_F(OrderingTable, HoldFoldsTheOpenCycleBatch) {
    clear_table(0x1000, 2);
    psx_devices_service_to_now();
    g_psx_cyc_batch = 7;  // cycles native code charged before its store and not applied yet
    const uint64_t before = psx_cycle_count;
    dma_write(madr(2), 0x1000);
    dma_write(chcr(2), 0x01000401u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    // The batch's cycles are held with the walk's first event; the two-node walk fits inside them.
    EXPECT_EQ(psx_cycle_count - before, 8u);
    EXPECT_FALSE(dma_gpu_linked_list_active());
}

// The walker alone, with operations that record what it does.
struct Recorded {
    static inline std::vector<std::pair<uint32_t, uint32_t>> emitted;
    static inline std::vector<uint32_t> nodes;
    static inline int completions = 0;
    static inline bool aborted = false;
    static const GpuListWalkerOps* ops() {
        static const GpuListWalkerOps o = {
            nullptr,
            [](void*, uint32_t a) { return psx_read_word(a); },
            nullptr,
            [](void*, uint32_t node, uint32_t) {
                nodes.push_back(node);
                return true;
            },
            [](void*, uint32_t a, uint32_t w) {
                emitted.push_back({a, w});
            },
            [](void*, bool was_aborted) {
                ++completions;
                aborted = was_aborted;
            },
            nullptr,
        };
        return &o;
    }
};

TEST_F(OrderingTable, PacketNodeCostsOneCyclePerWordPlusItsHeader) {
    Recorded::emitted.clear();
    Recorded::completions = 0;
    ram_put(0x3000, 0x03FFFFFFu);
    ram_put(0x3004, 0xAAAA0001u);
    ram_put(0x3008, 0xAAAA0002u);
    ram_put(0x300C, 0xAAAA0003u);
    GpuListWalker w{};
    dma_gpu_ll_start(&w, 0x3000, kGpuListNodeLimit);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u);
    dma_gpu_ll_advance(&w, 3, Recorded::ops(), nullptr);
    EXPECT_TRUE(w.active);
    EXPECT_EQ(Recorded::emitted.size(), 2u);
    dma_gpu_ll_advance(&w, 1, Recorded::ops(), nullptr);
    EXPECT_FALSE(w.active);
    EXPECT_EQ(Recorded::completions, 1);
    EXPECT_FALSE(Recorded::aborted);
    EXPECT_EQ(Recorded::emitted, (std::vector<std::pair<uint32_t, uint32_t>>{{0x3004, 0xAAAA0001u},
                                                                             {0x3008, 0xAAAA0002u},
                                                                             {0x300C, 0xAAAA0003u}}));
    EXPECT_EQ(w.steps, 4u);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
}

TEST_F(OrderingTable, PacketsReachGp0InAddressOrderAnnouncedByTheirAddress) {
    clear_table(0x1000, 3);
    // Hang a two-word packet between the top two slots.
    ram_put(0x4000, 0x02000FFCu);
    ram_put(0x4004, 0x11110000u);
    ram_put(0x4008, 0x22220000u);
    ram_put(0x1000, 0x004000u);
    const uint64_t before = psx_cycle_count;
    walk(0x1000);
    EXPECT_EQ(psx_cycle_count - before, 1u + 3u + 1u + 1u);
    EXPECT_EQ(DeviceEnds::gp0,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x4004, 0x11110000u}, {0x4008, 0x22220000u}}));
}

// Started from inside a device service there is no CPU hold, so the walk stays in progress.
class WalkInProgress : public OrderingTable {
protected:
    void start_without_hold(uint32_t address) {
        store(madr(2), address);
        psx_in_device_service = 1;
        dma_write(chcr(2), 0x01000401u);
        psx_in_device_service = 0;
    }
    DmaGpuOtStats stats() {
        DmaGpuOtStats s;
        dma_debug_get_gpu_ot_stats(&s);
        return s;
    }
};

TEST_F(WalkInProgress, SecondStartStartsNothing) {
    clear_table(0x1000, 8);
    start_without_hold(0x1000);
    ASSERT_TRUE(dma_gpu_linked_list_active());
    dma_advance(3);
    psx_in_device_service = 1;
    dma_write(chcr(2), 0x01000401u);
    psx_in_device_service = 0;
    EXPECT_EQ(stats().walks_started, 1u);
    EXPECT_EQ(stats().starts_during_walk, 1u);
    dma_advance(4);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    dma_advance(1);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(stats().last_nodes, 8u);
    EXPECT_EQ(load(madr(2)), 0xFFFFFFu);
}

TEST_F(WalkInProgress, CancelStopsWithoutCompletion) {
    clear_table(0x1000, 8);
    store(kDicr, 0x00840000u);
    ack_all_irqs();
    start_without_hold(0x1000);
    dma_advance(2);
    dma_write(chcr(2), 0x00000401u);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    dma_advance(100);
    EXPECT_EQ(load(madr(2)), 0x1000u);
    EXPECT_EQ(dma_get_dicr(), 0x00840000u);
    EXPECT_FALSE(istat() & (1u << 3));
    EXPECT_EQ(stats().walks_cancelled, 1u);
    EXPECT_EQ(stats().cancels[0].nodes, 2u);
    EXPECT_EQ(stats().walks_completed, 0u);
}

TEST_F(WalkInProgress, DisabledChannelPausesTheWalk) {
    clear_table(0x1000, 4);
    start_without_hold(0x1000);
    store(kDpcr, kAllChannelsEnabled & ~(1u << 11));
    dma_advance(10);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    store(kDpcr, kAllChannelsEnabled);
    dma_advance(4);
    EXPECT_FALSE(dma_gpu_linked_list_active());
}

TEST_F(OrderingTable, LoopingListStopsAtTheNodeLimitAndStillCompletes) {
    ram_put(0x2000, 0x00002000u);  // an empty node that links to itself
    store(kDicr, 0x00840000u);
    ack_all_irqs();
    const uint64_t before = psx_cycle_count;
    walk(0x2000);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(psx_cycle_count - before, uint64_t(kGpuListNodeLimit) + 1);
    EXPECT_EQ(load(madr(2)), 0x2000u);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(istat() & (1u << 3));
}

// Each GP0 word the list hands over stands for some drawing; up to two whole VRAMs' worth per walk is free,
// beyond that the GPU keeps the walk waiting one cycle per two pixels.
TEST_F(OrderingTable, DrawingBeyondTheWalksAllowanceCostsGuestTime) {
    constexpr uint64_t kAllowance = 2u * 1024u * 512u;
    struct Case {
        uint64_t pixels_per_word;
        uint32_t words;
        uint64_t extra_cycles;
    };
    const Case cases[] = {
        {0, 8, 0},
        {kAllowance / 8, 8, 0},                     // exactly the allowance
        {kAllowance / 8, 10, 2 * kAllowance / 16},  // two words beyond it
        {3, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels_per_word << " pixels per word, " << c.words << " words");
        DeviceEnds::reset();
        DeviceEnds::draw_pixels_per_word = c.pixels_per_word;
        ram_put(0x4000, (c.words << 24) | 0x5000u);  // a packet, then an empty end node
        for (uint32_t i = 0; i < c.words; ++i) ram_put(0x4004 + 4 * i, 0x02000000u | i);
        ram_put(0x5000, 0x00FFFFFFu);
        const uint64_t before = psx_cycle_count;
        walk(0x4000);
        EXPECT_FALSE(dma_gpu_linked_list_active());
        // One cycle to the first header, one per word, one for the end node; the GPU's share on top.
        EXPECT_EQ(psx_cycle_count - before, c.words + 2 + c.extra_cycles);
        EXPECT_EQ(DeviceEnds::gp0.size(), c.words);
    }
}

// A table looping on itself through large drawings: the starting store returns after a frame of guest time,
// the walk goes on in device time and still ends at the node limit, completing the channel.
TEST_F(OrderingTable, SelfLoopingListOfLargeDrawsReleasesTheCpuAfterAFrameAndStillEnds) {
    constexpr uint32_t kPixelsPerWord = 4096;
    DeviceEnds::draw_pixels_per_word = kPixelsPerWord;
    ram_put(0x2000, 0x04002000u);  // four words, then the same node again
    for (uint32_t i = 0; i < 4; ++i) ram_put(0x2004 + 4 * i, 0x64000000u);
    store(kDicr, 0x00840000u);
    ack_all_irqs();
    const uint64_t before = psx_cycle_count;
    walk(0x2000);
    const uint64_t held = psx_cycle_count - before;
    EXPECT_GE(held, g_psx_vblank_cycles);
    EXPECT_LE(held, g_psx_vblank_cycles + 1 + kPixelsPerWord / 2);  // at most one word's step past the frame
    EXPECT_TRUE(dma_gpu_linked_list_active());
    EXPECT_TRUE(busy(2));
    EXPECT_FALSE(istat() & (1u << 3));
    DmaHoldTotals totals;
    const DmaHoldRecord* ring;
    dma_debug_get_gpu_hold(&totals, &ring);
    EXPECT_EQ(totals.holds, 1u);
    EXPECT_EQ(ring[0].still_active, 1);

    int frames = 0;
    while (dma_gpu_linked_list_active() && frames < 100000) {
        run(g_psx_vblank_cycles);
        ++frames;
    }
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_GT(frames, 1);
    DmaGpuOtStats stats;
    dma_debug_get_gpu_ot_stats(&stats);
    EXPECT_EQ(stats.last_nodes, kGpuListNodeLimit);
    EXPECT_EQ(load(madr(2)), 0x2000u);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(istat() & (1u << 3));
}

TEST_F(OrderingTable, RenderPassFinishesTheWalkInsideTheStore) {
    clear_table(0x1000, 16);
    const uint64_t before = psx_cycle_count;
    g_psx_render_pass_active = 1;
    dma_write(madr(2), 0x1000);
    dma_write(chcr(2), 0x01000401u);
    g_psx_render_pass_active = 0;
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(psx_cycle_count, before);  // no guest time passed
    EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
    EXPECT_FALSE(dma_read(chcr(2)) & (1u << 24));
}

}  // namespace
