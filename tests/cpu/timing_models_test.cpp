// The CPU timing models beside the interpreter: multiplier/divider and GTE latency, the instruction cache, the
// speed factor, and frozen or uncharged guest time.
#include <cstring>

#include "bus/bus.h"
#include "cpu/cpu_internal.h"
#include "cpu/icache.h"
#include "cpu/interpreter_internal.h"
#include "tests/support/exec_fixture.h"
#include "timing/timing_internal.h"

namespace {

// Latencies are checked as differences on the guest clock, so each test must start with the cache
// model on, the speed factor at its reset state and no gathered cycles waiting. A charge left over
// from an earlier test would otherwise show up in the first measured difference.
class TimingModels : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        // The variable has to go before the reload, because the model takes the switch over only
        // then; a value from the shell could otherwise turn the cache off for every test.
        unsetenv("PSX_ICACHE");
        psx_icache_reload_env_switches_for_test();
        psx_icache_reset();
        psx_guest_cycle_scale_reset_for_test();
        psx_cyc_batch_flush();
    }
    void TearDown() override {
        // Environment variables belong to the whole process, so a test that set PSX_ICACHE must
        // not leave it, or the switch read from it, to later fixtures.
        unsetenv("PSX_ICACHE");
        psx_icache_reload_env_switches_for_test();
        psx_guest_cycle_scale_reset_for_test();
        ExecMachine::TearDown();
    }
    uint64_t now() { return psx_get_cycle_count(); }
};

TEST_F(TimingModels, MultiplyLatencyFollowsTheOperandSize) {
    // The signed limits are not symmetric: -0x800 still costs 7 while 0x800 already costs 10.
    // Unsigned, the same negative values are huge, for example -1 is 0xFFFFFFFF, so they land in
    // the slowest class of 14.
    struct Case {
        int32_t rs;
        uint32_t s, u;
    } cases[] = {{0x7FF, 7, 7},   {0x800, 10, 10},  {0xFFFFF, 10, 10}, {0x100000, 14, 14},
                 {-0x800, 7, 14}, {-0x801, 10, 14}, {0, 7, 7},         {-1, 7, 14}};
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mult_latency_s(c.rs), c.s) << c.rs;
        EXPECT_EQ(psx_mult_latency_u(uint32_t(c.rs)), c.u) << c.rs;
    }
}

TEST_F(TimingModels, MfloWaitsForTheResult) {
    // A result due in one cycle is free, and a longer wait is charged in full. The wait also uses
    // up the load overlap without going below zero: 5 cycles take 7 down to 2, but 3 down to 0.
    struct Case {
        uint32_t due_in, charged;
        uint8_t overlap_before, overlap_after;
    } cases[] = {{0, 0, 3, 3}, {1, 0, 3, 3}, {5, 5, 7, 2}, {5, 5, 3, 0}};
    for (const Case& c : cases) {
        ctx.muldiv_ready_cycle = now() + c.due_in;
        // The index picks the counter that the stall eats into, so it must name the one filled on
        // the next line.
        ctx.load_counter_index = 4;
        ctx.load_counters[4] = c.overlap_before;
        const uint64_t before = now();
        psx_muldiv_stall(&ctx);
        EXPECT_EQ(now() - before, c.charged) << c.due_in;
        EXPECT_EQ(ctx.load_counters[4], c.overlap_after) << c.due_in;
        // The waived cycle is removed by pulling the ready time back to the present clock, so a
        // later read finds nothing left to wait for.
        if (c.due_in == 1) {
            EXPECT_EQ(ctx.muldiv_ready_cycle, now());
        }
    }
}

TEST_F(TimingModels, GteCommandWaitsForThePreviousOne) {
    EXPECT_EQ(psx_gte_cmd_latency(0x4A280030u), 22u);  // RTPT
    EXPECT_EQ(psx_gte_cmd_latency(0x4A180001u), 14u);  // RTPS
    EXPECT_EQ(psx_gte_cmd_latency(0x4A000002u), 0u);
    // The first command finds the unit idle and leaves the clock alone, ready at t0 + 22. The
    // second waits those 22 cycles and then adds its own 14, giving t0 + 36.
    const uint64_t t0 = now();
    psx_gte_set(&ctx, 22);
    EXPECT_EQ(ctx.gte_ready_cycle, t0 + 22);
    psx_gte_set(&ctx, 14);
    EXPECT_EQ(now(), t0 + 22);
    EXPECT_EQ(ctx.gte_ready_cycle, t0 + 36);
    // MFC2 while the command runs: waits, and retires its register with the wait as its latency.
    psx_gte_read(&ctx, 9);
    EXPECT_EQ(now(), t0 + 36);
    EXPECT_EQ(ctx.load_latency, 14u);
    EXPECT_EQ(ctx.pending_load_reg, 9u);
    // The first read already waited until the result was ready, so this one has no wait and
    // records a latency of 0.
    psx_gte_read(&ctx, 10);
    EXPECT_EQ(ctx.load_latency, 0u);
}

TEST_F(TimingModels, SpeedFactorScalesLatenciesWithACarriedFraction) {
    // The reciprocal is a 16.16 fraction, here one half. 37 cycles become 18 with 0x8000 carried;
    // the second 37 adds that carry and gives exactly 19. Both ready times count from t0, since
    // setting a latency neither moves the clock nor waits for the earlier one.
    psx_guest_cycle_scale_set(2);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x8000u);
    const uint64_t t0 = now();
    psx_muldiv_set(&ctx, 37);
    EXPECT_EQ(ctx.muldiv_ready_cycle, t0 + 18);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    psx_muldiv_set(&ctx, 37);
    EXPECT_EQ(ctx.muldiv_ready_cycle, t0 + 19);
}

TEST_F(TimingModels, SpeedFactorConfigurationAndGates) {
    struct Case {
        // Factors are held within 1 to 64, and the reciprocal is 0x10000 / n rounded down, so 3
        // gives 0x5555.
        uint32_t n, configured, recip;
    } cases[] = {{0, 1, 0x10000}, {100, 64, 0x400}, {3, 3, 0x5555}, {2, 2, 0x8000}};
    for (const Case& c : cases) {
        psx_guest_cycle_scale_set(c.n);
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.configured);
        EXPECT_EQ(g_psx_gcs_recip_q16, c.recip);
    }
    // Factor 3: three one-cycle charges make 0xFFFF, the fourth moves the clock.
    psx_guest_cycle_scale_set(3);
    const uint64_t t0 = now();
    for (int i = 0; i < 3; ++i) psx_cpu_charge(1);
    EXPECT_EQ(now(), t0);
    psx_cpu_charge(1);
    EXPECT_EQ(now(), t0 + 1);
    // The fourth charge makes 0xFFFF + 0x5555 = 0x15554: one whole cycle, and 0x5554 stays as the
    // carry.
    EXPECT_EQ(g_psx_gcs_frac, 0x5554u);
    psx_guest_cycle_scale_set(3);
    EXPECT_EQ(g_psx_gcs_frac, 0x5554u) << "the same factor keeps the carry";
    // The mod gate.
    psx_guest_cycle_scale_set_gated(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_mod_set_guest_cycle_scale_gate(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    // RAM conditions.
    psx_guest_cycle_scale_set_gated(0);
    // Both conditions are refused with 0: the first is a halfword at an odd address, the second
    // lies beyond the 8 MiB RAM window.
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1003, 2, 0xFFFF, 0), 0);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x900000, 4, 0xFFFF, 0), 0);
    // The reader answers 0x5A only for the physical address 0x2000, while the condition is added
    // as 0x80002000. The factor can return to 3 only if the segment bits are removed before the
    // read.
    psx_guest_cycle_scale_set_ram_reader([](uint32_t address, uint32_t) { return address == 0x2000 ? 0x5Au : 0u; });
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80002000u, 1, 0xFFFF, 0x5A), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u) << "a new condition drops to 1 until the next vertical blank";
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
}

TEST_F(TimingModels, InstructionCacheMissesRefillLines) {
    // The order matters, since each step meets the lines left by the one before. A cached miss
    // costs 3 plus one for each word from the requested one to the end of the line: 3 + 2 at
    // offset 8, 3 + 4 at offset 0.
    struct Step {
        uint32_t pc, cost;
    } steps[] = {
        {0x80010008u, 5},  // offset 8 of a line: words 0 and 1 stay invalid
        {0x8001000Cu, 0}, {0x80010000u, 7},
        {0x00010000u, 7},  // same line through another segment: the tag is the full address
        {0xBFC00000u, 4},  // uncached ROM: always 4, never filled
        {0xBFC00000u, 4},
    };
    for (const Step& s : steps) {
        const uint64_t before = now();
        psx_icache_fetch(&ctx, s.pc);
        EXPECT_EQ(now() - before, s.cost) << std::hex << s.pc;
    }
}

TEST_F(TimingModels, IsolatedCacheStoreWritesTagsAndValidBits) {
    // Bits 0 and 2 of the value 0x5 make words 0 and 2 valid. Each entry holds its word's address,
    // with 2 added when invalid, so word 1 reads 0x124 + 2 = 0x126.
    psx_icache_isc_store(0x804, 0x120, 0x5);
    EXPECT_EQ(g_psx_icache_tv[0x120 / 4 + 0], 0x120u);
    EXPECT_EQ(g_psx_icache_tv[0x120 / 4 + 1], 0x126u);
    EXPECT_EQ(g_psx_icache_tv[0x120 / 4 + 2], 0x128u);
    EXPECT_EQ(g_psx_icache_tv[0x120 / 4 + 3], 0x12Eu);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0) << "replay without a recording";
}

// Generated code gathers an uncached fetch's wait with its issue cycles in fast mode: it must charge what the
// model charges and end the load overlap as the model does, also when an isolated-cache store left a tag naming
// the uncached address (which the model then answers as a hit).
TEST_F(TimingModels, GeneratedUncachedFetchAgreesWithTheModel) {
    constexpr uint32_t kPc = 0xBFC00120u;
    struct Case {
        bool leftover_tag;
        uint32_t cost, index_after;
    } cases[] = {{false, 4, 0}, {true, 0, 5}};
    for (const Case& c : cases) {
        for (int generated = 0; generated < 2; ++generated) {
            // Both ways must start from the same cache and overlap state, so everything is set up
            // again on each pass.
            psx_icache_reset();
            if (c.leftover_tag) psx_icache_isc_store(0x804, kPc, 1);  // tag bit of word 0 valid: kPc itself
            std::memset(ctx.load_counters, 0, sizeof ctx.load_counters);
            // Three cycles of overlap are left in counter 5. A charged fetch ends the overlap and
            // moves the index to 0; the free hit leaves it at 5.
            ctx.load_counters[5] = 3;
            ctx.load_counter_index = 5;
            const uint64_t before = now();
            if (generated) {
                ++g_psx_cyc_bb_defer;
                PsxLocalTiming t;
                psx_lt_load(&ctx, &t);
                ASSERT_TRUE(t.mode & PSX_LT_FAST);
                psx_lt_fetch(&t, kPc);
                psx_lt_store(&ctx, &t);
                --g_psx_cyc_bb_defer;
                // The gathered cycles reach the clock only through this flush, which must come
                // after the deferral ends and before the clock is read.
                psx_cyc_batch_flush();
            } else {
                psx_icache_fetch(&ctx, kPc);
            }
            EXPECT_EQ(now() - before, c.cost) << c.leftover_tag << generated;
            EXPECT_EQ(ctx.load_counter_index, c.index_after) << c.leftover_tag << generated;
        }
    }
}

TEST_F(TimingModels, InstructionCacheOffCostsNothing) {
    setenv("PSX_ICACHE", "0", 1);
    psx_icache_reload_env_switches_for_test();
    psx_icache_reset();
    const uint64_t before = now();
    psx_icache_fetch(&ctx, 0x80010000u);
    psx_icache_fetch(&ctx, 0xBFC00000u);
    EXPECT_EQ(now(), before);
}

TEST_F(TimingModels, FreezeLeavesTheClockAsItWas) {
    CycleClockSnapshot s;
    const uint64_t t0 = now();
    ASSERT_EQ(psx_cycle_freeze_begin(&s, 0, nullptr), 1);
    CycleClockSnapshot inner;
    // Only one window can be open. A refused begin returns 0 and gets no matching end, so only the
    // outer snapshot is closed below.
    EXPECT_EQ(psx_cycle_freeze_begin(&inner, 0, nullptr), 0);
    EXPECT_EQ(psx_cycle_uncharged_begin(&inner, 0), 0);
    for (int i = 0; i < 50; ++i) psx_advance_cycles(1000);
    psx_cycle_freeze_end(&s);
    EXPECT_EQ(now(), t0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
}

// The overrun callback captures nothing, so it reports through these variables, which the test
// clears first.
uint64_t s_overrun_arg = 0;
int s_overrun_calls = 0;

TEST_F(TimingModels, FreezeLimitCallsTheOverrunOnce) {
    s_overrun_arg = 0;
    s_overrun_calls = 0;
    CycleClockSnapshot s;
    ASSERT_EQ(psx_cycle_freeze_begin(&s, 100000,
                                     [](uint64_t limit) {
                                         s_overrun_arg = limit;
                                         ++s_overrun_calls;
                                     }),
              1);
    // 300000 cycles go well past the limit of 100000, so a check repeated on later advances would
    // show up as extra calls.
    for (int i = 0; i < 300; ++i) psx_advance_cycles(1000);
    psx_cycle_freeze_end(&s);
    EXPECT_EQ(s_overrun_calls, 1);
    EXPECT_EQ(s_overrun_arg, 100000u);
}

TEST_F(TimingModels, UnchargedWindowUndoesOrThawsByBudget) {
    // With a budget of 10000, a run of 5000 is undone and end returns 1. A run of 30000 goes over,
    // so the time stays on the clock and end returns 0.
    struct Case {
        uint32_t run, result;
        bool kept;
    } cases[] = {{5000, 1, false}, {30000, 0, true}};
    for (const Case& c : cases) {
        CycleClockSnapshot s;
        const uint64_t t0 = now();
        ASSERT_EQ(psx_cycle_uncharged_begin(&s, 10000), 1);
        for (uint32_t i = 0; i < c.run / 100; ++i) psx_advance_cycles(100);
        EXPECT_EQ(psx_cycle_uncharged_end(&s), int(c.result));
        if (c.kept) {
            EXPECT_GE(now(), t0 + c.run);
        } else {
            EXPECT_EQ(now(), t0);
        }
    }
    EXPECT_EQ(psx_cycle_replay_begin(5), 0) << "cycle replay needs a lockstep replay";
}

}  // namespace

namespace {

class IdleSkip : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        psx_idle_skip_set_enabled(1);
        // The detector starts from the present clock, so that loop passes seen in an earlier test
        // do not count towards the learning phase.
        psx_idle_skip_reset_detector(psx_cycle_count);
    }
    void TearDown() override {
        psx_idle_skip_set_enabled(0);
        ExecMachine::TearDown();
    }
    // One pass of the guest's polling loop: 40 cycles, then the safe-point check at its pc.
    void iteration(bool stores) {
        psx_advance_cycles(40);
        // The store counter is how the detector learns that a pass did work.
        if (stores) ++g_guest_store_count;
        psx_idle_note_check(&ctx, 0x80010100u);
    }
};

TEST_F(IdleSkip, SixthIdenticalIterationJumpsToTheNextEvent) {
    const uint64_t skips = g_idle_skip_count, skipped = g_idle_skip_cycles;
    for (int i = 0; i < 5; ++i) iteration(false);
    EXPECT_EQ(g_idle_skip_count, skips) << "five checks only learn the loop";
    psx_advance_cycles(40);
    // The distance must be taken before the check, because the skip itself moves the clock.
    const uint32_t h = psx_idle_cycles_to_next_observable_event();
    const uint64_t before = psx_cycle_count;
    psx_idle_note_check(&ctx, 0x80010100u);
    EXPECT_EQ(g_idle_skip_count - skips, 1u);
    // Skips are whole passes, rounded up to reach the event: a distance of 100 would give 40 * 3 =
    // 120.
    const uint64_t expected = 40ull * ((h + 39) / 40);
    EXPECT_EQ(g_idle_skip_cycles - skipped, expected);
    EXPECT_GE(psx_cycle_count - before, expected);
    EXPECT_EQ(g_idle_skip_last_quantum, 40u);
}

TEST_F(IdleSkip, LoopThatStoresOrCountsDownToOneNeverSkipsTooFar) {
    const uint64_t skips = g_idle_skip_count;
    for (int i = 0; i < 10; ++i) iteration(true);
    EXPECT_EQ(g_idle_skip_count, skips) << "a loop that stores is doing work";
    // A countdown register holding 1 at the skip: nothing is left to skip.
    psx_idle_skip_reset_detector(psx_cycle_count);
    // Starting from 7, the register is down to 2 when the sixth check comes. The loop below never
    // goes under 1 by itself, so only a skip that takes too many passes could do so.
    ctx.gpr[9] = 7;
    for (int i = 0; i < 6; ++i) {
        psx_advance_cycles(40);
        psx_idle_note_check(&ctx, 0x80010100u);
        if (ctx.gpr[9] > 1) --ctx.gpr[9];
    }
    EXPECT_GE(ctx.gpr[9], 1u) << "the loop keeps at least one iteration to finish by itself";
}

TEST_F(TimingModels, GuestCycleProfileSamplesEveryPeriod) {
    unsetenv("PSX_GCP_PERIOD");
    EXPECT_EQ(guest_cycle_profile_install(), 4096u);
    const uint64_t total = guest_cycle_profile_total();
    // 40 * 1024 cycles are ten periods of 4096; one fewer sample is accepted because the first
    // period may not start with the loop.
    for (int i = 0; i < 40; ++i) psx_advance_cycles(1024);
    EXPECT_GE(guest_cycle_profile_total() - total, 9u);
    GuestCycleProfileSample s;
    // Samples are numbered from 0, so the newest is total - 1 and total itself is refused.
    EXPECT_EQ(guest_cycle_profile_get(guest_cycle_profile_total() - 1, &s), 1);
    EXPECT_EQ(guest_cycle_profile_get(guest_cycle_profile_total(), &s), 0);
    setenv("PSX_GCP_PERIOD", "0", 1);
    EXPECT_EQ(guest_cycle_profile_install(), 0u);
    const uint64_t none = guest_cycle_profile_total();
    for (int i = 0; i < 40; ++i) psx_advance_cycles(1024);
    EXPECT_EQ(guest_cycle_profile_total(), none);
    unsetenv("PSX_GCP_PERIOD");
    // The fixture does not reset the profile, so the default period is installed again for later
    // tests.
    guest_cycle_profile_install();
}

}  // namespace
