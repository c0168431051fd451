// The function-entry trace and the game-started marker.
#include "cpu/dispatch.h"
#include "cpu/fntrace.h"
#include "cpu/game_start.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {
void returns(CPUState* ctx) {
    enter(0);
    leave(ctx, 0);
}
}  // namespace

class FunctionTrace : public ExecMachine {};

TEST_F(FunctionTrace, GameIsMarkedStartedOnceAtItsEntry) {
    add_row(0x10000, returns);
    add_row(0x20000, returns);
    fntrace_set_game_range(0x80010000u);
    poke(0x80000000u, 0x11111111u);
    ctx.gpr[31] = 0;
    psx_dispatch(&ctx, 0x80020000u);
    EXPECT_FALSE(fntrace_is_game_started());
    EXPECT_EQ(peek(0x80000000u), 0x11111111u);

    psx_dispatch(&ctx, 0xA0010000u);  // any segment of the entry counts
    EXPECT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(peek(0x80000000u), 0u);  // the boot scratch words are cleared when the game starts

    poke(0x80000000u, 0x22222222u);
    psx_dispatch(&ctx, 0x80010000u);
    EXPECT_EQ(peek(0x80000000u), 0x22222222u);  // marked once only
}

// Without a configured game, the kernel's jump to a program it executes (a dispatch whose return address is the
// execute routine's, the program's record in s0 naming the target) marks the game started; the program's entry
// and text range become the game's. A configured entry keeps the game's start at that entry.
TEST_F(FunctionTrace, WithoutAConfiguredGameTheKernelsJumpToAProgramStartsIt) {
    constexpr uint32_t kReturn = 0xBFC06694u, kRecord = 0x80008558u;
    struct Case {
        const char* what;
        uint32_t configured, ra, record_pc;
        bool started;
        uint32_t entry, text, size;
    } cases[] = {
        {"the execute routine's jump", 0, kReturn, 0x80010000u, true, 0x80010000u, 0x80010000u, 0x6000u},
        {"another return address", 0, 0x80001000u, 0x80010000u, false, 0, 0, 0},
        {"a record naming another entry", 0, kReturn, 0x80020000u, false, 0, 0, 0},
        {"a configured entry elsewhere", 0x80030000u, kReturn, 0x80010000u, false, 0x80030000u, 0, 0},
    };
    for (const Case& c : cases) {
        fntrace_reset_for_test();
        fntrace_set_exec_return(kReturn);
        if (c.configured) fntrace_set_game_range(c.configured);
        EXPECT_EQ(fntrace_game_start_knowable(), 1);
        poke(kRecord, c.record_pc);
        poke(kRecord + 8, 0x80010000u);
        poke(kRecord + 12, 0x6000u);
        poke(0x80000000u, 0x11111111u);
        ctx.gpr[16] = kRecord;
        ctx.gpr[31] = c.ra;
        dirty_ram_mark_executable_range(0x80010000u, 0x6000u);  // what the kernel loaded
        fntrace_record(&ctx, 0x80010000u);
        EXPECT_EQ(fntrace_is_game_started() != 0, c.started) << c.what;
        if (!c.configured) {
            EXPECT_TRUE(dirty_ram_is_dirty(0x80010000u)) << c.what << ": the program has no native code";
        }
        EXPECT_EQ(peek(0x80000000u), c.started ? 0u : 0x11111111u) << c.what;
        EXPECT_EQ(fntrace_game_entry(), c.entry) << c.what;
        uint32_t text = 1, size = 1;
        fntrace_game_text_for_test(&text, &size);
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(size, c.size) << c.what;
    }
    // Once started, a later program the game executes changes nothing.
    fntrace_reset_for_test();
    fntrace_set_exec_return(kReturn);
    poke(kRecord, 0x80010000u);
    ctx.gpr[16] = kRecord;
    ctx.gpr[31] = kReturn;
    fntrace_record(&ctx, 0x80010000u);
    poke(kRecord, 0x80040000u);
    fntrace_record(&ctx, 0x80040000u);
    EXPECT_EQ(fntrace_game_entry(), 0x80010000u);
    // A BIOS whose execute routine is not known leaves the start unseen.
    fntrace_reset_for_test();
    fntrace_set_exec_return(0);
    EXPECT_EQ(fntrace_game_start_knowable(), 0);
    fntrace_record(&ctx, 0x80010000u);
    EXPECT_FALSE(fntrace_is_game_started());
}

// A configured entry whose code was not generated runs interpreted: at the game's start what the kernel loaded
// stays dirty for the dirty-RAM dispatch, and one line says so.
TEST_F(FunctionTrace, AConfiguredEntryWithoutNativeCodeRunsInterpreted) {
    fntrace_set_game_range(0x80010000u);
    dirty_ram_mark_executable_range(0x80010000u, 0x5000u);
    ctx.gpr[31] = 0;
    testing::internal::CaptureStdout();
    fntrace_record(&ctx, 0x80010000u);
    fntrace_record(&ctx, 0x80010000u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fntrace_is_game_started());
    EXPECT_TRUE(dirty_ram_is_dirty(0x80010000u));
    EXPECT_EQ(out, "kelvardin: the game's entry 0x80010000 has no native code; the game runs interpreted\n");
}

TEST_F(FunctionTrace, FunctionEntryTraceRecordsArmedTargetsAndFreezesAtAWildJump) {
    fntrace_arm(0x80001234u);
    fntrace_arm(0x80001234u);
    EXPECT_EQ(fntrace_arm_count(), 1u);
    for (uint32_t i = 0; i < 40; ++i) fntrace_arm(0x80002000u + 4 * i);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    fntrace_arm(0);
    setenv("PSX_FNTRACE_TEST_ARM", "0x80012000, all", 1);
    fntrace_arm_from_env("PSX_FNTRACE_TEST_ARM");
    EXPECT_EQ(fntrace_arm_get(0), 0x80012000u);
    unsetenv("PSX_FNTRACE_TEST_ARM");

    const uint64_t before = g_fntrace_seq;
    ctx.gpr[4] = 0xA0;
    fntrace_record(&ctx, 0x80012000u);
    fntrace_record(&ctx, 0x00000010u);  // a wild jump: recorded, then the trace freezes
    fntrace_record(&ctx, 0x80012000u);
    EXPECT_EQ(g_fntrace_seq - before, 2u);
    EXPECT_EQ(g_fntrace_ring[(g_fntrace_seq - 1) & (kFnTraceRingSize - 1)].target, 0x10u);
    EXPECT_EQ(g_fntrace_ring[before & (kFnTraceRingSize - 1)].a0, 0xA0u);
}

// Whether a dispatch is recorded follows the arming as it changes between dispatches: nothing armed records
// nothing, and arming after a dispatch that recorded nothing records again. The switch is read once.
TEST_F(FunctionTrace, RecordingFollowsTheArmingBetweenDispatches) {
    struct Case {
        const char* what;
        const char* fntrace_all;  // the switch as the first dispatch reads it, or unset
        void (*arm)();
        uint32_t target;
        uint64_t recorded;
    };
    const Case cases[] = {
        {"nothing armed", nullptr, [] {}, 0x80012000u, 0},
        {"an armed address", nullptr, [] { fntrace_arm(0x80012000u); }, 0x80012000u, 1},
        {"another address than the armed one", nullptr, [] { fntrace_arm(0x80012000u); }, 0x80013000u, 0},
        {"record-all", nullptr, [] { fntrace_arm(0xFFFFFFFFu); }, 0x80013000u, 1},
        {"record-all cleared", nullptr,
         [] {
             fntrace_arm(0xFFFFFFFFu);
             fntrace_arm(0);
         },
         0x80013000u, 0},
        {"the switch on", "1", [] {}, 0x80013000u, 1},
        {"the switch off", "0", [] {}, 0x80013000u, 0},
        {"the switch set after it was read", nullptr, [] { setenv("PSX_FNTRACE_ALL", "1", 1); }, 0x80013000u, 0},
    };
    for (const Case& c : cases) {
        fntrace_reset_for_test();
        if (c.fntrace_all) setenv("PSX_FNTRACE_ALL", c.fntrace_all, 1);
        fntrace_record(&ctx, 0x80011000u);  // a dispatch before the arming
        c.arm();
        const uint64_t before = g_fntrace_seq;
        fntrace_record(&ctx, c.target);
        fntrace_record(&ctx, c.target);
        EXPECT_EQ(g_fntrace_seq - before, 2 * c.recorded) << c.what;
        unsetenv("PSX_FNTRACE_ALL");
    }
    fntrace_reset_for_test();
}
