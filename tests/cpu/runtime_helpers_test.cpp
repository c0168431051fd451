#include <gtest/gtest.h>

#include "tests/support/core_fixture.h"

namespace {

class RuntimeHelpers : public GuestMachine {
protected:
    void SetUp() override {
        GuestMachine::SetUp();
        g_psx_load_delay = 1;
    }
    // Cycles charged by one instruction step that touches the registers in mask.
    uint64_t step(uint32_t mask = 0) {
        uint64_t before = psx_get_cycle_count();
        psx_cyc_step(&ctx, mask);
        return psx_get_cycle_count() - before;
    }
    uint64_t load(uint32_t rt, uint32_t address = 0x80000100u) {
        uint64_t before = psx_get_cycle_count();
        psx_cyc_load_word(&ctx, address, rt, 1u << rt);
        return psx_get_cycle_count() - before;
    }
};

TEST_F(RuntimeHelpers, IndependentInstructionsHideUnderALoad) {
    EXPECT_EQ(load(8), 8u);  // issue 1 + 7 for an isolated load
    EXPECT_EQ(step(), 1u);   // the delay slot: the load retires only at the end of this step
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step(), 0u) << "free step " << i;
    EXPECT_EQ(step(), 1u);  // the seventh instruction after the load pays again
}

TEST_F(RuntimeHelpers, UsingTheLoadedRegisterEndsTheOverlap) {
    load(8);
    EXPECT_EQ(step(1u << 8), 1u);  // the delay slot may read r8 without ending the overlap
    EXPECT_EQ(step(1u << 8), 0u);  // issues free, then clears the counter
    EXPECT_EQ(step(), 1u);
}

TEST_F(RuntimeHelpers, BackToBackLoads) {
    EXPECT_EQ(load(8), 8u);
    EXPECT_EQ(load(9), 6u);  // 1 + 5: follows another load, cancels the first overlap
    EXPECT_EQ(ctx.retired_load_reg, 8);
    EXPECT_EQ(ctx.pending_load_reg, 9);
    // Same destination: the older load retires into the sink slot.
    EXPECT_EQ(load(9), 6u);
    EXPECT_EQ(ctx.retired_load_reg, 0);
}

TEST_F(RuntimeHelpers, LoadsOutsideRamTakeTheSlowPath) {
    psx_write_word(0x1F800010u, 0x1234u);
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0x1F800010u, 8, 1u << 8), 0x1234u);
    EXPECT_EQ(ctx.load_latency, 0u);  // scratchpad timing came from the slow path
    psx_write_half(0x80000200u, 0xBEEFu);
    EXPECT_EQ(psx_cyc_load_half(&ctx, 0x80000200u, 9, 1u << 9), 0xBEEFu);
}

TEST_F(RuntimeHelpers, UnalignedLoadsAndStores) {
    psx_write_word(0x80000400u, 0x44332211u);
    struct Case {
        uint32_t offset;
        uint32_t lwl, lwr;
    };
    const uint32_t old = 0xAABBCCDDu;
    const Case cases[] = {
        {0, 0x11BBCCDDu, 0x44332211u},
        {1, 0x2211CCDDu, 0xAA443322u},
        {2, 0x332211DDu, 0xAABB4433u},
        {3, 0x44332211u, 0xAABBCC44u},
    };
    // As generated code runs LWL and LWR: a timed load of the aligned word, then the merge by the low bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const uint32_t address = 0x80000400u + c.offset;
        const uint32_t word = psx_cyc_load_word(&ctx, address & ~3u, 8, 1u << 8);
        EXPECT_EQ(psx_lwl_merge(word, address, old), c.lwl);
        EXPECT_EQ(psx_lwr_merge(word, address, old), c.lwr);
    }

    struct StoreCase {
        uint32_t offset;
        uint32_t swl, swr;
    };
    const uint32_t v = 0x11223344u;
    const StoreCase stores[] = {
        {0, 0xAABBCC11u, 0x11223344u},
        {1, 0xAABB1122u, 0x223344DDu},
        {2, 0xAA112233u, 0x3344CCDDu},
        {3, 0x11223344u, 0x44BBCCDDu},
    };
    for (const auto& c : stores) {
        SCOPED_TRACE(c.offset);
        psx_write_word(0x80000500u, old);
        psx_swl(&ctx, 0x80000500u + c.offset, v);
        EXPECT_EQ(psx_read_word(0x80000500u), c.swl);
        psx_write_word(0x80000500u, old);
        psx_swr(&ctx, 0x80000500u + c.offset, v);
        EXPECT_EQ(psx_read_word(0x80000500u), c.swr);
    }
}

}  // namespace
