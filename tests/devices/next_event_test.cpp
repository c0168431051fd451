// The clock asks the timed devices for their next events at every sync, and the devices remember their
// answers between syncs; the root counters also count lazily while none of them can interrupt. Nothing of
// that may show: a register write that brings an event nearer is seen by the very next sync, and a counter
// reads what it would have read had it counted every step.
#include "bus/bus.h"
#include "cpu/exceptions.h"
#include "device_fixture.h"
#include "disc/cdrom.h"
#include "sio/sio.h"

namespace {

class NextEvent : public DeviceMachine {
protected:
    void SetUp() override {
        DeviceMachine::SetUp();
        fresh_devices();
    }
    static void fresh_devices() {
        interrupts_init();  // a whole frame to the next vertical blank
        timers_init();
        dma_init();
        sio_init();
        cdrom_init("");
        DeviceEnds::reset();
        psx_devices_service_to_now();
        ack_all_irqs();
    }
    // The writes that set each device going.
    static void dma_start(int ch, uint32_t block, uint32_t control) {
        store(kDpcr, kAllChannelsEnabled);
        store(madr(ch), 0x2000);
        store(bcr(ch), block);
        store(chcr(ch), control);
    }
    static void counter_start(int c, uint32_t target, uint32_t mode) {
        const uint32_t base = 0x1F801100u + 16u * uint32_t(c);
        store(base + 8u, target);
        store(base + 4u, mode);
    }
    static void serial_first_byte(uint16_t control) {
        mmio_write16(0x1F80104Au, control);
        mmio_write8(0x1F801040u, 0x01);
    }
    static void cd_getstat() {
        mmio_write8(0x1F801800u, 0);
        mmio_write8(0x1F801801u, 0x01);
    }
    // The deadline that the next device-register access leaves, in cycles from now.
    static uint32_t deadline_after_next_access() {
        psx_devices_mmio_sync();
        return uint32_t(psx_next_service_cycle - psx_cycle_count);
    }
};

struct NearerEventCase {
    const char* name;
    void (*write)();
    uint32_t within;  // cycles to the event the writes bring
};

TEST_F(NextEvent, ARegisterWriteThatBringsAnEventNearerIsSeenByTheNextSync) {
    const NearerEventCase cases[] = {
        {"root counter interrupt on its target", [] { counter_start(0, 100, 0x0058); }, 100},
        {"DMA completion", [] { dma_start(4, 100, 0x01000001); }, 100 * 48},
        {"serial byte on the wire", [] { serial_first_byte(0x0003); }, kSioByteCycles},
        // The controller presents its acknowledge 5,000 cycles after the command.
        {"CD-ROM acknowledge", cd_getstat, 5000},
    };
    for (const NearerEventCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_devices();
        // Two accesses with every device idle: the second finds the answers the first remembered.
        const uint32_t idle = deadline_after_next_access();
        ASSERT_GT(idle, c.within);
        ASSERT_EQ(deadline_after_next_access(), idle);
        c.write();
        EXPECT_LE(deadline_after_next_access(), c.within);
    }
}

struct HorizonCase {
    const char* name;
    void (*start)();
    bool taken;  // the walk's last horizon minus its step is taken at some syncs
    bool in_exception = false;
};

// After a step that falls short of the horizon, the clock takes the horizon minus the step instead of asking
// the devices again, where every device says its answer counts down. Each case keeps devices busy across many
// syncs of uneven lengths (interrupts acknowledged on the way, so that the events keep coming); a device that
// claims to count down when it does not shows as a horizon that differs from the devices' fresh answers.
TEST_F(NextEvent, AHorizonTakenFromTheLastOneIsTheDevicesOwnAnswer) {
    const HorizonCase cases[] = {
        {"every device idle", [] {}, true},
        {"root counter 0 on its target, repeating", [] { counter_start(0, 700, 0x0058); }, true},
        {"root counter 1 on scan lines, on its target", [] { counter_start(1, 3, 0x0158); }, true},
        {"root counter 2 at cycles / 8 on its target", [] { counter_start(2, 300, 0x0258); }, true},
        {"pad bytes on the wire and their acknowledges", [] { serial_first_byte(0x1003); }, true},
        {"DMA block to the GPU", [] { dma_start(2, 0x00100010, 0x01000201); }, false},
        {"CD-ROM command with its acknowledge", cd_getstat, false},
        // The walk passes over the overdue VBlank, which the deadline keeps at one cycle for the exit.
        {"an exception with the VBlank overdue", [] { interrupts_set_cycles_since_vblank(g_psx_vblank_cycles); }, false,
         true},
    };
    static const uint32_t kSteps[] = {1, 2, 7, 40, 3, 311, 1, 96, 1500, 5, 13, 2200, 64, 9};
    psx_clock_set_horizon_check_for_test(1);
    for (const HorizonCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_devices();
        c.start();
        g_psx_irq_quick.in_exception = c.in_exception;
        uint64_t taken0 = 0, differed0 = 0;
        psx_clock_horizon_check_counts_for_test(&taken0, &differed0);
        for (int round = 0; round < 40; ++round) {
            for (uint32_t n : kSteps) {
                psx_cycle_count += n;
                psx_devices_mmio_sync();
            }
            ack_all_irqs();
            if (round % 8 == 7) mmio_write8(0x1F801040u, 0x42);  // the pad exchange goes on
        }
        g_psx_irq_quick.in_exception = 0;
        uint64_t taken = 0, differed = 0;
        psx_clock_horizon_check_counts_for_test(&taken, &differed);
        EXPECT_EQ(differed, differed0);
        if (c.taken) {
            EXPECT_GT(taken, taken0);
        }
    }
    // A sync that lands on an event itself: the event's step leaves no horizon to count down from.
    fresh_devices();
    counter_start(0, 100, 0x0058);
    uint64_t differed0 = 0, differed = 0;
    psx_clock_horizon_check_counts_for_test(nullptr, &differed0);
    for (int event = 0; event < 3; ++event) {
        psx_cycle_count += 100;
        psx_devices_mmio_sync();
    }
    psx_clock_horizon_check_counts_for_test(nullptr, &differed);
    EXPECT_EQ(differed, differed0);
    EXPECT_NE(istat() & (1u << IRQ_TIMER0), 0u);
    psx_clock_set_horizon_check_for_test(0);
}

TEST_F(NextEvent, LazilyCountedCountersReadAsIfCountedEveryStep) {
    constexpr uint32_t kNtscLine = 2146, kPalLine = 2157;
    const int was_pal = psx_video_timing_is_pal();
    psx_video_timing_set_pal(0);
    ASSERT_EQ(g_psx_hblank_cycles, kNtscLine);
    store(0x1F801104u, 0x0000);  // counter 0: the cycle clock
    store(0x1F801114u, 0x0100);  // counter 1: scan lines
    store(0x1F801124u, 0x0200);  // counter 2: cycles / 8
    run(3 * kNtscLine);
    // The line length changes between two steps: the lines before it count at the old length.
    psx_video_timing_set_pal(1);
    run(2 * kPalLine);
    const uint32_t cycles = 3 * kNtscLine + 2 * kPalLine;
    uint32_t seen = 0;
    timers_get_debug(1, &seen, nullptr, nullptr, nullptr);  // the watchdog's view moves nothing
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(load(0x1F801100u), cycles & 0xFFFFu);
    EXPECT_EQ(load(0x1F801110u), 5u);
    EXPECT_EQ(load(0x1F801120u), cycles / 8);
    psx_video_timing_set_pal(was_pal);
}

}  // namespace
