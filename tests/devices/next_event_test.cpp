// The clock asks the timed devices for their next events at every sync, and the devices remember their
// answers between syncs; the root counters also count lazily while none of them can interrupt. Nothing of
// that may show: a register write that brings an event nearer is seen by the very next sync, and a counter
// reads what it would have read had it counted every step.
#include "cpu/cpu.h"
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
        {"root counter interrupt on its target",
         [] {
             store(0x1F801108u, 100);
             store(0x1F801104u, 0x0058);
         },
         100},
        {"DMA completion",
         [] {
             store(kDpcr, kAllChannelsEnabled);
             store(madr(4), 0x2000);
             store(bcr(4), 100);
             store(chcr(4), 0x01000001);
         },
         100 * 48},
        {"serial byte on the wire",
         [] {
             mmio_write16(0x1F80104Au, 0x0003);
             mmio_write8(0x1F801040u, 0x01);
         },
         kSioByteCycles},
        // The controller presents its acknowledge 5,000 cycles after the command.
        {"CD-ROM acknowledge",
         [] {
             mmio_write8(0x1F801800u, 0);
             mmio_write8(0x1F801801u, 0x01);
         },
         5000},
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
