// BIOS-call HLE and boot skip: the plan, the event calls carried out over guest event control blocks, the
// one-time shell skip, and the ring of kernel calls.
#include "cpu/dispatch.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {
void kernel_b0(CPUState* ctx) {
    enter(0);
    events().push_back(ctx->gpr[9]);
    leave(ctx, ctx->gpr[31]);
}
void shell(CPUState* ctx) {
    enter(0);
    events().push_back(0x5E11);
    leave(ctx, ctx->gpr[31]);
}
constexpr uint32_t kEvcbTable = 0x80008000u;
}  // namespace

class BiosHle : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        test_image().deliver_event_return = 0x80000DE0u;
        test_image().shell_entry = 0x80030000u;
        ASSERT_EQ(psx_bios_activate(&test_backend()), 1);
        poke(0xA0000120u, kEvcbTable);
        poke(0xA0000124u, 4 * 28);
        add_row(0xB0, kernel_b0);
        add_row(0x1FC0A500u, shell);
    }
    uint32_t call_b0(uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        ctx.gpr[9] = function;
        ctx.gpr[4] = a0;
        ctx.gpr[5] = a1;
        ctx.gpr[6] = a2;
        ctx.gpr[7] = a3;
        ctx.gpr[31] = 0;
        psx_dispatch(&ctx, 0xB0);
        return ctx.gpr[2];
    }
};

TEST(BiosHlePlan, RefusesShortcutsWithoutAnchors) {
    struct Case {
        BiosHlePlanRequest request;
        BiosHlePlan expected;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // HLE calls wanted, no anchor: refused; boot skip follows
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // the real intro is kept
        {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},  // boot skip wanted without its anchor
        {{0, 0, 1, 0, 1, 0}, {0, 0, 0, 0}},  // boot skip not permitted
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        BiosHlePlan out;
        psx_bios_hle_plan(&out, &c.request);
        EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0);
    }
}

TEST_F(BiosHle, EventCallsAreCarriedOutOverTheGuestTable) {
    psx_bios_hle_configure(1, 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    EXPECT_EQ(call_b0(8, 0xF0000011u, 0x20, 0x2000, 0), 0xF1000000u);
    EXPECT_EQ(call_b0(8, 0xF0000011u, 0x40, 0x2000, 0), 0xF1000001u);
    EXPECT_EQ(call_b0(12, 0xF1000000u), 1u);
    EXPECT_EQ(peek(kEvcbTable + 4), 0x2000u);
    EXPECT_EQ(call_b0(11, 0xF1000000u), 0u);  // enabled, not ready: nothing changes
    EXPECT_EQ(call_b0(7, 0xF0000011u, 0x20), 0u);
    EXPECT_EQ(peek(kEvcbTable + 4), 0x4000u);
    EXPECT_EQ(call_b0(11, 0xF1000000u), 1u);
    EXPECT_EQ(peek(kEvcbTable + 4), 0x2000u);
    EXPECT_EQ(call_b0(8, 1, 1, 0x2000, 0), 0xF1000002u);
    EXPECT_EQ(call_b0(8, 1, 2, 0x2000, 0), 0xF1000003u);
    EXPECT_EQ(call_b0(8, 1, 3, 0x2000, 0), 0xFFFFFFFFu);  // the table is full
    EXPECT_EQ(call_b0(9, 0xF1000003u), 1u);
    EXPECT_EQ(peek(kEvcbTable + 3 * 28 + 4), 0u);
    EXPECT_TRUE(events().empty());  // none reached the recompiled kernel
    call_b0(10, 0xF1000000u);       // WaitEvent is left to the kernel
    EXPECT_EQ(events(), (std::vector<uint32_t>{10}));
}

TEST_F(BiosHle, WithoutTheAnchorCallsAreOnlyRecorded) {
    test_image().deliver_event_return = 0;
    ASSERT_EQ(psx_bios_activate(&test_backend()), 1);
    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(psx_bios_hle_enabled(), 0u);
    const uint64_t seq = psx_hle_ring_seq();
    call_b0(8, 1, 1, 0x2000, 0);
    call_b0(8, 1, 1, 0x2000, 0);
    EXPECT_EQ(events(), (std::vector<uint32_t>{8, 8}));
    ASSERT_EQ(psx_hle_ring_seq() - seq, 1u);  // the repeated call counts hits
    const HleRingEntry* e = psx_hle_ring_entry(seq);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hits, 2u);
    EXPECT_EQ(e->kind, 0u);
}

TEST_F(BiosHle, BootSkipReturnsFromTheShellOnce) {
    psx_bios_hle_configure(0, 1);
    ctx.gpr[31] = 0;
    ctx.gpr[2] = 0x99;
    psx_dispatch(&ctx, 0x80030000u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(ctx.gpr[2], 0u);
    EXPECT_TRUE(psx_bios_hle_boot_turbo_active());
    psx_dispatch(&ctx, 0x80030000u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x5E11}));
}
