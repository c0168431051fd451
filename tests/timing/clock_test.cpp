#include <gtest/gtest.h>

#include <vector>

#include "tests/support/core_fixture.h"

namespace {

// A timed device whose next event the test sets; it records every step it is advanced by.
struct FakeDevice {
    static inline uint64_t event_at = UINT64_MAX;  // absolute cycle of the next event
    static inline std::vector<uint32_t> steps;
    static inline int nested_services = 0;
    static inline bool service_from_inside = false;

    static uint32_t cycles_to_event() {
        if (event_at == UINT64_MAX) return 0xFFFFFFFFu;
        return event_at > psx_cycle_count ? uint32_t(event_at - psx_cycle_count) : 0;
    }
    static void advance(uint32_t n) {
        steps.push_back(n);
        if (psx_cycle_count >= event_at) event_at = UINT64_MAX;  // the event fired
        if (service_from_inside) {
            uint64_t before = psx_cycle_count;
            psx_devices_service_to_now();  // must return at once
            psx_cyc_charge(5);             // goes straight into the count
            nested_services += psx_cycle_count == before + 5;
        }
    }
};

class Clock : public GuestMachine {
protected:
    void SetUp() override {
        GuestMachine::SetUp();
        FakeDevice::event_at = UINT64_MAX;
        FakeDevice::steps.clear();
        FakeDevice::nested_services = 0;
        FakeDevice::service_from_inside = false;
        psx_clock_install_device_for_test(FakeDevice::cycles_to_event, FakeDevice::advance);
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
        g_event_step_conservative = 0;
        psx_cycles_reset_for_boot();
    }
    void TearDown() override {
        psx_clock_install_device_for_test(nullptr, nullptr);
        g_event_step_conservative = 0;
        g_ls_replay_active = 0;
    }
};

TEST_F(Clock, WalkLandsEveryEventInAStepOfItsOwn) {
    psx_devices_service_to_now();
    FakeDevice::steps.clear();
    FakeDevice::event_at = 100;
    psx_cycle_count = 150;  // cycles charged past the event
    psx_devices_service_to_now();
    // 99 cycles, then the event's own cycle, then the rest cut short by the target.
    EXPECT_EQ(FakeDevice::steps, (std::vector<uint32_t>{99, 1, 50}));
    EXPECT_EQ(psx_cycle_count, 150u);
    EXPECT_EQ(s_devices_synced_cycle, 150u);
}

TEST_F(Clock, ServiceWhenAlreadySyncedOnlyRecomputesTheDeadline) {
    psx_devices_service_to_now();
    FakeDevice::steps.clear();
    FakeDevice::event_at = 40;
    psx_devices_service_to_now();
    EXPECT_TRUE(FakeDevice::steps.empty());
    EXPECT_EQ(psx_next_service_cycle, 40u);
}

TEST_F(Clock, DeadlineIsCappedAndBoundedBySampling) {
    EXPECT_EQ(psx_devices_recompute_deadline(), 0x4000u);  // nothing pending
    EXPECT_EQ(psx_next_service_cycle, 0x4000u);

    static int samples = 0;
    samples = 0;
    psx_cycle_sample_period = 4096;
    psx_cycle_sample_hook = [](uint64_t, uint32_t periods) { samples += int(periods); };
    psx_devices_service_to_now();  // arms the first sample one period ahead
    EXPECT_EQ(psx_next_service_cycle, 4096u);
    psx_cycle_count = 4096 * 3 + 10;
    psx_devices_service_to_now();
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(psx_next_service_cycle, 4096u * 4);
}

TEST_F(Clock, NestedServiceReturnsAtOnce) {
    psx_devices_service_to_now();
    FakeDevice::service_from_inside = true;
    psx_cycle_count = 10;
    psx_devices_service_to_now();
    EXPECT_EQ(FakeDevice::nested_services, 1);
}

TEST_F(Clock, BatchesStayBelowTheDeadline) {
    psx_devices_service_to_now();
    FakeDevice::event_at = 10;
    psx_devices_recompute_deadline();
    ASSERT_EQ(psx_next_service_cycle, 10u);
    FakeDevice::steps.clear();
    for (int i = 0; i < 9; ++i) psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 9u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 9u);
    EXPECT_TRUE(FakeDevice::steps.empty());
    psx_cyc_charge(1);  // reaches the deadline: the whole batch applies and the devices run
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_FALSE(FakeDevice::steps.empty());

    // Inside native code the batch stays open whatever the deadline.
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 100; ++i) psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 100u);
    psx_cyc_batch_flush();
    g_psx_cyc_bb_defer = 0;
    EXPECT_EQ(psx_cycle_count, 110u);
}

TEST_F(Clock, ConservativeSteppingGoesOneCycleAtATime) {
    g_event_step_conservative = 1;
    psx_cyc_charge(100);
    EXPECT_EQ(FakeDevice::steps.size(), 100u);
    for (uint32_t s : FakeDevice::steps) EXPECT_EQ(s, 1u);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
}

TEST_F(Clock, StallInsideAnExceptionWithVBlankOverdueIsOneStep) {
    psx_devices_service_to_now();
    FakeDevice::steps.clear();
    const uint32_t irqs_before = g_irq.i_stat & 1u;
    g_psx_irq_quick.in_exception = 1;
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles);  // the VBlank is due, but waits for the exit
    psx_advance_cycles(100000);
    g_psx_irq_quick.in_exception = 0;
    EXPECT_EQ(FakeDevice::steps, (std::vector<uint32_t>{100000}));
    EXPECT_EQ(g_irq.i_stat & 1u, irqs_before);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), g_psx_vblank_cycles + 100000);
    // The first charge after the exit serves it.
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 1);
    g_irq.i_stat = 0;
    psx_cyc_charge(1);
    EXPECT_EQ(g_irq.i_stat & 1u, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 100001u);
}

TEST_F(Clock, LockstepReplayWithoutCycleReplayFreezesTheCount) {
    g_ls_replay_active = 1;
    psx_cyc_charge(50);
    psx_advance_cycles(20);
    EXPECT_EQ(psx_cycle_count, 0u);
    g_ls_replay_active = 0;
}

// Slots left empty or holding null functions, and missing event services, are absent devices: the walk still
// lands every other event in a step of its own, and VBlank still comes without a GPU or serial ports.
TEST_F(Clock, AbsentDevicesAndServices) {
    const TimedDevice null_device = {nullptr, nullptr, nullptr};
    for (uint32_t count : {0u, 1u}) {
        psx_clock_set_devices(&null_device, count);
        g_scheduled_event_services = {};
        psx_cycles_reset_for_boot();
        interrupts_set_cycles_since_vblank(0);
        g_irq.i_stat = 0;
        g_irq.i_mask = 0;
        psx_devices_service_to_now();
        FakeDevice::steps.clear();
        FakeDevice::event_at = 100;
        psx_cycle_count = 150;
        psx_devices_service_to_now();
        EXPECT_EQ(FakeDevice::steps, (std::vector<uint32_t>{99, 1, 50})) << count;
        EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu) << count;
        psx_advance_cycles(g_psx_vblank_cycles);
        EXPECT_EQ(g_irq.i_stat & 1u, 1u) << count;
    }
    boot();  // the bus installs the real devices again
}

TEST_F(Clock, ResyncAfterRestore) {
    psx_cycle_count = 5000;
    ctx.pending_load_reg = 7;
    ctx.load_counters[7] = 3;
    ctx.load_latency = 9;
    g_psx_cyc_batch = 3;
    psx_cycles_resync_after_restore(&ctx);
    EXPECT_EQ(psx_next_service_cycle, 0u);  // the next charge services at once
    EXPECT_EQ(s_devices_synced_cycle, 5000u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(ctx.pending_load_reg, PSX_NO_LOAD_REG);
    EXPECT_EQ(ctx.retired_load_reg, PSX_NO_LOAD_REG);
    EXPECT_EQ(ctx.load_counters[7], 0);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 5000u);
    FakeDevice::steps.clear();
    FakeDevice::event_at = 5100;
    psx_cyc_charge(1);
    EXPECT_EQ(FakeDevice::steps, (std::vector<uint32_t>{1}));
}

TEST_F(Clock, SpeedFactorScalesCharges) {
    g_psx_gcs_recip_q16 = 0x4000;  // factor 4
    for (int i = 0; i < 4; ++i) psx_cyc_charge(1);
    EXPECT_EQ(psx_get_cycle_count(), 1u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);  // no batch is ever opened
    g_psx_cyc_bb_defer = 0;
    g_psx_gcs_recip_q16 = 0x10000;
    g_psx_gcs_frac = 0;
}

}  // namespace
