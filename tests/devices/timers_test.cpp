/*
 * Checks the three guest counters from their registers at 0x1F801100 up to their interrupts and
 * snapshots. A test writes a target and a mode, lets cycles pass, then compares the count, the
 * reached flags, the interrupt status or the tally of firings. Tests of the interrupt status drive
 * the machine with store and run, while others call timers_write and timers_advance directly.
 * Writing the mode restarts the count, so a preset count has to be stored after it.
 */
#include <vector>

#include "device_fixture.h"

namespace {

constexpr uint32_t value_reg(int c) { return 0x1F801100u + 16u * uint32_t(c); }
constexpr uint32_t mode_reg(int c) { return value_reg(c) + 4; }
constexpr uint32_t target_reg(int c) { return value_reg(c) + 8; }

class RootCounters : public DeviceMachine {
protected:
    // The mode goes in last because its write restarts the count, so the target is already in
    // place when counting begins.
    static void program(int c, uint32_t mode, uint32_t target) {
        store(target_reg(c), target);
        store(mode_reg(c), mode);
    }
    static uint32_t value(int c) { return timers_read(value_reg(c)); }
    // Asks the debug call rather than the mode register, whose read clears the reached flags in
    // bits 11 and 12.
    static uint32_t peek_mode(int c) {
        uint32_t m;
        timers_get_debug(uint32_t(c), nullptr, nullptr, &m, nullptr);
        return m;
    }
    static uint64_t fired(int c) { return g_timer_irq_fired[c]; }
};

struct SourceCase {
    int counter;
    uint32_t mode;
    uint32_t cycles_per_tick;
};

TEST_F(RootCounters, EachSourceTicksAtItsRate) {
    const SourceCase cases[] = {
        {0, 0x000, 1}, {0, 0x100, 5}, {1, 0x000, 1}, {1, 0x100, 2146},
        {2, 0x000, 1}, {2, 0x100, 1}, {2, 0x200, 8}, {2, 0x300, 8},
    };
    for (const SourceCase& s : cases) {
        SCOPED_TRACE(::testing::Message() << "counter " << s.counter << " mode " << s.mode);
        timers_write(mode_reg(s.counter), s.mode);
        // One cycle short of the third tick: at 5 cycles per tick, 14 cycles give 2 whole ticks
        // and the next cycle completes the third.
        timers_advance(3 * s.cycles_per_tick - 1);
        EXPECT_EQ(value(s.counter), 2u);
        timers_advance(1);
        EXPECT_EQ(value(s.counter), 3u);
    }
}

// Tick-by-tick stepping (no caller in the running system): counters on the guest clock advance by the ticks,
// counter 2 in eighths by an eighth of them, and a counter on another clock not at all.
TEST_F(RootCounters, TickByTickStepping) {
    timers_write(mode_reg(0), 0x100);  // the dot clock: not stepped
    timers_write(mode_reg(1), 0x000);
    timers_write(mode_reg(2), 0x200);
    timers_tick(60);
    EXPECT_EQ(value(0), 0u);
    EXPECT_EQ(value(1), 60u);
    EXPECT_EQ(value(2), 7u);
}

TEST_F(RootCounters, RepeatingResetOnTarget) {
    const uint64_t before = fired(0);
    // Mode 0x58 sets bit 3 (back to zero at the target), bit 4 (interrupt at the target) and bit 6
    // (repeat). The period is exactly 100 cycles: firings at 100 and 200, then 50 more.
    program(0, 0x0058, 100);
    run(250);
    EXPECT_EQ(fired(0) - before, 2u);
    EXPECT_EQ(value(0), 50u);
    EXPECT_TRUE(istat() & (1u << 4));
}

TEST_F(RootCounters, OneShotFallsSilentAfterItsInterrupt) {
    const uint64_t before = fired(0);
    program(0, 0x0018, 100);
    run(250);
    EXPECT_EQ(fired(0) - before, 1u);
    EXPECT_EQ(timers_read(mode_reg(0)) & 0x70u, 0u);
}

TEST_F(RootCounters, ToggleModeRaisesEveryOtherTarget) {
    const uint64_t before = fired(1);
    program(1, 0x00D8, 10);
    run(10);
    EXPECT_EQ(fired(1) - before, 1u);
    EXPECT_TRUE(istat() & (1u << 5));
    // Each firing flips bit 10, and the line is raised on the flip to 0: cycles 10 and 30 raise
    // it, cycle 20 only flips the bit back.
    EXPECT_EQ(peek_mode(1) & (1u << 10), 0u);
    ack_all_irqs();
    run(10);
    EXPECT_EQ(fired(1) - before, 2u);  // counted, but no line raised
    EXPECT_FALSE(istat() & (1u << 5));
    EXPECT_NE(peek_mode(1) & (1u << 10), 0u);
    run(10);
    EXPECT_TRUE(istat() & (1u << 5));
    EXPECT_EQ(peek_mode(1) & (1u << 10), 0u);
}

TEST_F(RootCounters, InterruptLandsOnItsExactCycle) {
    program(2, 0x0010, 50);
    run(49);
    EXPECT_FALSE(istat() & (1u << 6));
    run(1);
    EXPECT_TRUE(istat() & (1u << 6));
}

TEST_F(RootCounters, ReadingTheModeAcknowledgesTheReachedFlags) {
    program(0, 0x0000, 5);
    store(value_reg(0), 0xFFF0);
    run(16);  // passes 0xFFFF to 0 without reaching the target
    uint32_t m = timers_read(mode_reg(0));
    EXPECT_NE(m & (1u << 12), 0u);
    EXPECT_EQ(timers_read(mode_reg(0)) & 0x1800u, 0u);
    run(5);
    EXPECT_NE(timers_read(mode_reg(0)) & (1u << 11), 0u);
    EXPECT_EQ(timers_read(mode_reg(0)) & 0x1800u, 0u);
}

TEST_F(RootCounters, WrapInterrupt) {
    const uint64_t before = fired(0);
    program(0, 0x0060, 0x8000);
    store(value_reg(0), 0xFFF0);
    run(15);
    EXPECT_EQ(fired(0), before);
    run(1);
    EXPECT_EQ(fired(0) - before, 1u);
    EXPECT_EQ(value(0), 0u);
}

TEST_F(RootCounters, TargetZeroFiresWhenTheCountWraps) {
    const uint64_t before = fired(0);
    // The count starts out equal to the target, yet that is no match: it has to arrive at 0 by
    // counting, 65,536 cycles later.
    program(0, 0x0050, 0);
    run(0xFFFF);
    EXPECT_EQ(fired(0), before);
    run(1);
    EXPECT_EQ(fired(0) - before, 1u);
    EXPECT_EQ(value(0), 0u);
}

TEST_F(RootCounters, CyclesToInterruptCountsTheFraction) {
    timers_write(target_reg(0), 1000);
    timers_write(mode_reg(0), 0x0110);
    timers_advance(3);
    EXPECT_EQ(value(0), 0u);
    // 1000 ticks of 5 cycles make 5000, less the 3 cycles already spent in the current tick.
    EXPECT_EQ(timers_cycles_to_irq(1u << 4), 4997u);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 0xFFFFFFFFu);  // counter 0's line masked
}

TEST_F(RootCounters, ValueWriteKeepsFractionAndFlags) {
    timers_write(target_reg(0), 2);
    timers_write(mode_reg(0), 0x0100);
    timers_advance(12);  // two ticks, two cycles towards the third
    ASSERT_EQ(value(0), 2u);
    timers_write(value_reg(0), 0);
    // The 2 cycles left from before the write and these 3 make one tick of 5. Had the write
    // dropped the fraction, the count would still be 0.
    timers_advance(3);
    EXPECT_EQ(value(0), 1u);
    EXPECT_NE(timers_read(mode_reg(0)) & (1u << 11), 0u);
}

TEST_F(RootCounters, HalfwordsAtOddOffsetsAreNotRegisters) {
    timers_write(target_reg(1), 0x1234);
    EXPECT_EQ(timers_read(target_reg(1) + 2), 0u);
    timers_write(target_reg(1) + 2, 0x5555);
    EXPECT_EQ(timers_read(target_reg(1)), 0x1234u);
    EXPECT_EQ(timers_read(0x1F801130u), 0u);
}

TEST_F(RootCounters, SnapshotRoundTripAndRefusals) {
    program(0, 0x0158, 300);
    program(1, 0x00D8, 7);
    program(2, 0x0230, 0x9000);
    run(1234);
    std::vector<uint8_t> a(kTimersSnapshotBytes), b(kTimersSnapshotBytes);
    timers_snapshot_write(a.data());
    timers_init();
    ASSERT_EQ(timers_snapshot_read(a.data(), kTimersSnapshotBytes), 1);
    timers_snapshot_write(b.data());
    EXPECT_EQ(a, b);

    struct Damage {
        const char* name;
        uint32_t offset;
        uint8_t byte;
    };
    const Damage damages[] = {
        {"toggle state 2", 24, 2},
        {"counter 0 fraction of a whole dot", 36, 5},
        {"counter 2 fraction of a whole eighth", 44, 8},
        {"mode bits beyond the register", 9, 0x40},
    };
    // The refusals start from the initial state, which differs from snapshot a, so a load that
    // stopped halfway would show in the comparison.
    timers_init();
    std::vector<uint8_t> before(kTimersSnapshotBytes), after(kTimersSnapshotBytes);
    timers_snapshot_write(before.data());
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bad = a;
        // Only this byte differs from a snapshot that loads. A dot lasts 5 cycles, so its fraction
        // runs from 0 to 4 and 5 is refused; an eighth allows 0 to 7.
        bad[d.offset] = d.byte;
        EXPECT_EQ(timers_snapshot_read(bad.data(), kTimersSnapshotBytes), 0);
        timers_snapshot_write(after.data());
        EXPECT_EQ(before, after);
    }
    EXPECT_EQ(timers_snapshot_read(a.data(), kTimersSnapshotBytes - 1), 0);
}

}  // namespace
