#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/core_fixture.h"

namespace {

class Mmio : public GuestMachine {
protected:
    void SetUp() override {
        GuestMachine::SetUp();
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_POLL_PROOF");
        mmio_reload_env_switches_for_test();
    }
    void set_istat(uint32_t bits) {
        psx_write_word(0x1F801070u, 0);  // acknowledge everything
        psx_irq_set_stat_bits_for_test(bits);
    }
};

// Whether an access of each width reaches a register or counts as open bus.
struct WidthCase {
    uint32_t address;
    int width;
    bool is_write;
    bool open_bus;
};

TEST_F(Mmio, WidthTablesDecideWhatIsOpenBus) {
    const WidthCase cases[] = {
        {0x1F801814u, 2, false, true},                                  // GPUSTAT answers word reads only
        {0x1F801814u, 4, false, false}, {0x1F801810u, 1, true, true},   // GP0 takes words only
        {0x1F801800u, 2, false, true},                                  // CD-ROM has no halfword access
        {0x1F801800u, 1, false, false}, {0x1F801050u, 1, false, true},  // serial port 1 has no byte reads
        {0x1F801040u, 1, false, false}, {0x1F801100u, 1, false, true},  // root counters: no byte reads
        {0x1F801C00u, 1, true, true},                                   // SPU: no byte writes
        {0x1F801C00u, 2, true, false},  {0x1F802041u, 4, true, false},  // expansion 2: ignored without counting
        {0x1F802041u, 2, true, true},                                   // ... but halfwords are open bus
        {0x1F802000u, 1, false, false}, {0x1F801900u, 4, false, true},  // nothing lives there
        {0x1F801822u, 2, false, false},                                 // MDEC halfword lanes
        {0x1F801074u, 2, false, false}, {0x1F801077u, 2, false, true},  // past the last halfword of I_MASK
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "0x" << c.address << " width " << c.width << (c.is_write ? " write" : " read"));
        uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
        uint32_t v = 0;
        if (c.is_write) {
            if (c.width == 4) psx_write_word(c.address, 0);
            if (c.width == 2) psx_write_half(c.address, 0);
            if (c.width == 1) psx_write_byte(c.address, 0);
        } else {
            if (c.width == 4) v = psx_read_word(c.address);
            if (c.width == 2) v = psx_read_half(c.address);
            if (c.width == 1) v = psx_read_byte(c.address);
        }
        uint64_t delta = c.is_write ? g_io_openbus_writes - writes : g_io_openbus_reads - reads;
        EXPECT_EQ(delta, c.open_bus ? 1u : 0u);
        if (c.open_bus && !c.is_write) {
            EXPECT_EQ(v, 0u);
        }
    }
}

TEST_F(Mmio, KeptRegistersMergeLanes) {
    psx_write_word(0x1F801010u, 0x11223344u);
    psx_write_byte(0x1F801011u, 0xAAu);
    psx_write_half(0x1F801012u, 0xBBCCu);
    EXPECT_EQ(psx_read_word(0x1F801010u), 0xBBCCAA44u);
    EXPECT_EQ(psx_read_byte(0x1F801013u), 0xBBu);
    psx_write_word(0x1F801060u, 0x00000B88u);
    psx_write_byte(0x1F801062u, 0x01u);
    EXPECT_EQ(psx_read_word(0x1F801060u), 0x00010B88u);
    EXPECT_EQ(psx_read_half(0x1F801060u), 0x0B88u);
}

TEST_F(Mmio, InterruptStatusAcknowledgeRules) {
    set_istat(0x9);  // VBlank and DMA pending
    uint64_t acks = g_vblank_ack_count;
    psx_write_word(0x1F801070u, 0xFFFFFFFEu);
    EXPECT_EQ(psx_irq_get_stat(), 0x8u);
    EXPECT_EQ(g_vblank_ack_count, acks + 1);

    set_istat(0x7FF);
    psx_write_word(0x1F801070u, 0xFFFF0000u);  // zero bits 0..10 clear them all
    EXPECT_EQ(psx_irq_get_stat(), 0u);

    set_istat(0x7FF);
    psx_write_half(0x1F801072u, 0x0000u);  // upper lane holds bits 16..31: nothing changes
    EXPECT_EQ(psx_irq_get_stat(), 0x7FFu);
    psx_write_byte(0x1F801071u, 0x00u);  // byte lane 1 clears bits 8..10 only
    EXPECT_EQ(psx_irq_get_stat(), 0x0FFu);
    EXPECT_EQ(psx_read_byte(0x1F801070u), 0xFFu);
}

TEST_F(Mmio, InterruptMaskWritesAndTrace) {
    psx_write_word(0x1F801074u, 0xFFFFFFFFu);
    EXPECT_EQ(psx_irq_get_mask(), 0x7FFu);  // only eleven lines exist
    psx_write_word(0x1F801074u, 0x0FFu);
    int next = 0, total = 0;
    memory_get_imask_trace(&next, &total);
    int total_before = total;
    uint32_t bit7_clear = memory_get_imask_bit7_clear_count();

    psx_write_byte(0x1F801075u, 0x02u);  // sets bit 9, clears 8 and 10, keeps 0..7
    EXPECT_EQ(psx_irq_get_mask(), 0x2FFu);
    const ImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
    EXPECT_EQ(total, total_before + 1);
    const ImaskTraceEntry& e = ring[(next + kImaskTraceSize - 1) % kImaskTraceSize];
    EXPECT_EQ(e.width, 8);
    EXPECT_EQ(e.old_mask, 0x0FFu);
    EXPECT_EQ(e.new_mask, 0x2FFu);

    psx_write_half(0x1F801074u, 0x0000u);  // bit 7 falls
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), bit7_clear + 1);
}

TEST_F(Mmio, CauseFollowsPendingEnabledInterrupts) {
    set_istat(0);
    psx_write_word(0x1F801074u, 0x8u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);
    psx_irq_raise(IRQ_DMA, 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0x400u);
    psx_write_word(0x1F801070u, ~0x8u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);
    psx_irq_raise(IRQ_VBLANK, 0);  // pending but masked
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);
}

// Which register reads service the devices first. Each case starts from devices serviced to the current cycle
// (the deadline just set), lets 40 cycles pass, then reads: only a read whose answer and effects are the same at
// every cycle before the next device event may skip the service, and only while nothing but time has passed.
struct ServiceCase {
    const char* what;
    void (*between)();  // what happens after the service and before the read
    uint32_t address;
    int width;
    bool serviced;
};

void nothing() {}
void a_device_changed() { psx_devices_note_change(); }
void a_register_written() { psx_write_word(0x1F801010u, 0x1234u); }
void a_counter_value_read() { psx_read_half(0x1F801110u); }
void a_counter_mode_read() { psx_read_half(0x1F801114u); }
void a_cd_status_read() { psx_read_byte(0x1F801800u); }
void pal_timing() { psx_video_timing_set_pal(!psx_video_timing_is_pal()); }

TEST_F(Mmio, OnlyReadsThatDependOnTheDevicesServiceThem) {
    const ServiceCase cases[] = {
        {"I_MASK", nothing, 0x1F801074u, 4, false},
        {"I_STAT", nothing, 0x1F801070u, 2, false},
        {"memory control", nothing, 0x1F801010u, 4, false},
        {"RAM size", nothing, 0x1F801060u, 4, false},
        {"serial port status", nothing, 0x1F801044u, 2, false},
        {"serial port data", nothing, 0x1F801040u, 1, false},
        {"GPUSTAT", nothing, 0x1F801814u, 4, false},
        {"root counter 0 value", nothing, 0x1F801100u, 2, true},
        {"root counter 1 mode", nothing, 0x1F801114u, 4, true},
        {"CD-ROM status", nothing, 0x1F801800u, 1, true},
        {"DMA control", nothing, 0x1F8010F0u, 4, true},
        {"SPU status", nothing, 0x1F801DAEu, 2, true},
        {"GPUREAD", nothing, 0x1F801810u, 4, true},
        {"I_MASK after a device forgot its next event", a_device_changed, 0x1F801074u, 4, true},
        {"I_MASK after a register write", a_register_written, 0x1F801074u, 4, true},
        {"I_MASK after a root counter's value read", a_counter_value_read, 0x1F801074u, 4, false},
        {"I_MASK after a root counter's mode read", a_counter_mode_read, 0x1F801074u, 4, true},
        {"I_MASK after a CD-ROM read", a_cd_status_read, 0x1F801074u, 4, true},
        {"I_MASK after the video timing changed", pal_timing, 0x1F801074u, 4, true},
        {"I_MASK after the video timing changed back", pal_timing, 0x1F801074u, 4, true},
    };
    g_plp_cycle_diag = 1;
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        psx_devices_mmio_sync();
        c.between();
        psx_cyc_charge(40);
        ASSERT_LT(psx_get_cycle_count(), psx_next_service_cycle) << "the deadline must lie ahead for the case";
        g_plp_svc_calls = 0;
        if (c.width == 4) psx_read_word(c.address);
        if (c.width == 2) psx_read_half(c.address);
        if (c.width == 1) psx_read_byte(c.address);
        EXPECT_EQ(g_plp_svc_calls, c.serviced ? 1u : 0u);
    }
    g_plp_cycle_diag = 0;
}

// A skipped service is made whole by the next: the root counter, read after a run of reads that skip, counts
// every cycle since, as it does when each of those reads serviced the devices.
TEST_F(Mmio, ACounterReadAfterSkippedServicesCountsEveryCycle) {
    uint32_t value[2];
    for (int horizon = 0; horizon < 2; ++horizon) {
        mmio_set_register_horizon_for_test(horizon);
        psx_write_half(0x1F801104u, 0x0000u);  // counter 0: system clock, free running, restarted at 0
        for (int i = 0; i < 20; ++i) {
            psx_cyc_charge(30);
            psx_read_word(0x1F801074u);
        }
        value[horizon] = psx_read_half(0x1F801100u);
    }
    mmio_set_register_horizon_for_test(1);
    EXPECT_EQ(value[0], value[1]);
    EXPECT_GE(value[1], 600u);
}

// A write that brings a device's event nearer than the deadline set before it: the reads that poll afterwards must
// not keep that deadline, so the root counter's interrupt is taken at the same cycle with or without the reads
// that skip the service.
TEST_F(Mmio, AnEventAWriteBringsNearIsServicedOnTimeWhileReadsPoll) {
    uint64_t raised_at[2] = {0, 0};
    for (int horizon = 0; horizon < 2; ++horizon) {
        mmio_set_register_horizon_for_test(horizon);
        psx_write_word(0x1F801070u, 0);  // acknowledge everything
        psx_write_word(0x1F801074u, 0x10u);
        psx_devices_mmio_sync();
        psx_write_half(0x1F801108u, 100);      // counter 0's target
        psx_write_half(0x1F801104u, 0x0010u);  // interrupt at the target, system clock, restarted at 0
        const uint64_t start = psx_get_cycle_count();
        for (int i = 0; i < 100 && !raised_at[horizon]; ++i) {
            psx_cyc_charge(7);
            psx_read_word(0x1F801074u);
            if (psx_irq_get_stat() & 0x10u) raised_at[horizon] = psx_get_cycle_count() - start;
        }
        psx_write_half(0x1F801104u, 0x0000u);
    }
    mmio_set_register_horizon_for_test(1);
    EXPECT_NE(raised_at[0], 0u);
    EXPECT_EQ(raised_at[1], raised_at[0]);
}

// Timed loads through the slow path: cycles charged for each region.
class LoadTiming : public Mmio {
protected:
    uint64_t cycles_of(uint32_t (*load)(CPUState*, uint32_t, uint32_t, uint32_t), uint32_t address) {
        uint64_t before = psx_get_cycle_count();
        load(&ctx, address, 8, 1u << 8);
        return psx_get_cycle_count() - before;
    }
};

TEST_F(LoadTiming, ByteLoadFromRam) {
    EXPECT_EQ(cycles_of(psx_cyc_load_byte, 0x80000100u), 8u);  // step 1, base 2, wait 3, isolated 2
    EXPECT_EQ(cycles_of(psx_cyc_load_byte, 0x80000104u), 6u);  // right after another load
}

TEST_F(LoadTiming, SpuWordLoadAndWaitSwitch) {
    EXPECT_EQ(cycles_of(psx_cyc_load_word_slow, 0x1F801C00u), 1u + 2 + 36 + 2);
    EXPECT_EQ(cycles_of(psx_cyc_load_half_slow, 0x1F801C00u), 1u + 2 + 16);  // follows a load: no surcharge
    EXPECT_EQ(cycles_of(psx_cyc_load_word_slow, 0x1F800000u), 1u);           // scratchpad costs its step only

    setenv("PSX_MMIO_WAIT", "0", 1);
    mmio_reload_env_switches_for_test();
    ctx.pending_load_reg = PSX_NO_LOAD_REG;
    ctx.retired_load_reg = PSX_NO_LOAD_REG;
    EXPECT_EQ(cycles_of(psx_cyc_load_word_slow, 0x1F801C00u), 1u + 2 + 2);
    unsetenv("PSX_MMIO_WAIT");
}

TEST_F(LoadTiming, LoadDelayOffChargesNothing) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    mmio_reload_env_switches_for_test();
    EXPECT_EQ(cycles_of(psx_cyc_load_word_slow, 0x1F801C00u), 0u);
    EXPECT_EQ(cycles_of(psx_cyc_load_byte, 0x80000000u), 0u);
    EXPECT_EQ(cycles_of(psx_cyc_load_word, 0x80000000u), 0u);
    unsetenv("PSX_LOAD_DELAY");
}

TEST_F(LoadTiming, PollProofSurchargesRamLoads) {
    setenv("PSX_POLL_PROOF", "10", 1);
    mmio_reload_env_switches_for_test();
    EXPECT_EQ(cycles_of(psx_cyc_load_byte, 0x80000000u), 8u + 10);
    ctx.pending_load_reg = PSX_NO_LOAD_REG;
    ctx.retired_load_reg = PSX_NO_LOAD_REG;
    EXPECT_EQ(cycles_of(psx_cyc_load_word_slow, 0x1F801C00u), 1u + 2 + 36 + 2);  // I/O: no surcharge
    unsetenv("PSX_POLL_PROOF");
}

}  // namespace
