// The dispatch loop over the test backend: boot through native routines, calls with return addresses, the kernel
// call vectors, the kernel-bless and interpreter-first rules, and the backend registry.
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/scheduler.h"
#include "cpu/traps.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {

// The reset routine: calls the init routine and resumes at 0xBFC00010 when it returns.
void rom_reset(CPUState* ctx) {
    enter(0xBFC00000);
    if (take_resume(ctx) == 0) {
        events().push_back(0x1000);
        run_block(ctx, 4);
        ctx->gpr[29] = 0x801FFF00u;
        ctx->gpr[4] = 41;
        ctx->gpr[31] = 0xBFC00010u;  // JAL 0xBFC00100
        leave(ctx, 0xBFC00100u);
        return;
    }
    events().push_back(0x1010);
    events().push_back(ctx->gpr[2]);
    run_block(ctx, 2);
    leave(ctx, 0);  // the boot ends here
}

// Calls the kernel routine in RAM and returns to its caller through ra.
void rom_init(CPUState* ctx) {
    enter(0xBFC00100);
    if (take_resume(ctx) == 0) {
        events().push_back(0x1100);
        ctx->gpr[16] = ctx->gpr[31];
        ctx->gpr[31] = 0xBFC00108u;  // JAL 0x80000500
        leave(ctx, 0x80000500u);
        return;
    }
    events().push_back(0x1108);
    ctx->gpr[31] = ctx->gpr[16];
    leave(ctx, ctx->gpr[31]);  // JR ra
}

void kernel_inc(CPUState* ctx) {
    enter(0x80000500);
    events().push_back(0x500);
    ctx->gpr[2] = ctx->gpr[4] + 1;
    leave(ctx, ctx->gpr[31]);
}

void just_return(CPUState* ctx) {
    enter(0);
    events().push_back(ctx->gpr[8]);
    leave(ctx, ctx->gpr[31]);
}

int s_interp_target = 0;
int interp_stand_in(CPUState* ctx, uint32_t target, uint32_t) {
    s_interp_target = int(target);
    events().push_back(0xD1D1D1D1u);
    ctx->pc = 0;
    return 1;
}

}  // namespace

class Dispatch : public ExecMachine {};

TEST_F(Dispatch, BootRunsThroughCallsReturnsAndResumePoints) {
    copy_kernel_to_ram();
    add_row(0x1FC00000, rom_reset);
    add_row(0x1FC00010, resume_stub<0xBFC00010u, rom_reset>);
    add_row(0x1FC00100, rom_init);
    add_row(0x1FC00108, resume_stub<0xBFC00108u, rom_init>);
    add_row(0x500, kernel_inc);
    const uint64_t hits_before = g_dispatch_static_hits;

    ASSERT_EQ(ctx.pc, PSX_RESET_VECTOR);
    psx_scheduler_run(&ctx);

    EXPECT_EQ(events(), (std::vector<uint32_t>{0x1000, 0x1100, 0x500, 0x1108, 0x1010, 42}));
    EXPECT_EQ(g_dispatch_static_hits - hits_before, 5u);
    EXPECT_EQ(g_sched_escape.code, 3u);
    EXPECT_EQ(g_psx_dispatch_depth, 0u);
    KernelBlessStats stats;
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.blessed, 1u);
    EXPECT_EQ(psx_get_cycle_count(), 6u);
}

TEST_F(Dispatch, CallWithReturnAddressFinishesThereAndClearsPc) {
    copy_kernel_to_ram();
    add_row(0x500, kernel_inc);
    ctx.gpr[4] = 7;
    ctx.gpr[31] = 0xBFC0F000u;
    psx_dispatch_call(&ctx, 0x80000500u, 0xBFC0F000u);
    EXPECT_EQ(ctx.gpr[2], 8u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0u);
}

namespace {
// Returns to the caller's address one stack frame deeper: the same routine used recursively.
void recurse_down(CPUState* ctx) {
    enter(0);
    events().push_back(1);
    ctx->gpr[29] -= 0x10;
    leave(ctx, 0x80002100u);
}
// The code at the return address: pops the frame and returns again.
void at_return_address(CPUState* ctx) {
    enter(0);
    events().push_back(2);
    ctx->gpr[29] += 0x10;
    leave(ctx, 0x80002100u);
}
// Ends without a next address while ra points elsewhere: a bail, flattened at the outermost level.
void ends_without_pc(CPUState* ctx) {
    enter(0);
    events().push_back(3);
    ctx->gpr[31] = 0x80002200u;
    leave(ctx, 0);
}
void returns_to_caller(CPUState* ctx) {
    enter(0);
    events().push_back(4);
    ctx->gpr[31] = 0x80002100u;
    leave(ctx, 0x80002100u);
}
}  // namespace

TEST_F(Dispatch, ReturnAddressReachedAtAnotherStackDepthKeepsRunning) {
    add_row(0x2000, recurse_down);
    add_row(0x2100, at_return_address);
    ctx.gpr[29] = 0x801FF000u;
    ctx.gpr[31] = 0x80002100u;
    psx_dispatch_call(&ctx, 0x80002000u, 0x80002100u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ctx.gpr[29], 0x801FF000u);
}

TEST_F(Dispatch, RoutineEndingWithoutPcInsideACallIsFlattenedAtTheOutermostLevel) {
    add_row(0x2000, ends_without_pc);
    add_row(0x2200, returns_to_caller);
    const uint64_t first = g_psx_bail_first, flattened = g_psx_bail_flattened;
    ctx.gpr[29] = 0x801FF000u;
    psx_dispatch_call(&ctx, 0x80002000u, 0x80002100u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(g_psx_bail_first - first, 1u);
    EXPECT_EQ(g_psx_bail_flattened - flattened, 1u);
    EXPECT_EQ(g_psx_call_bail, 0u);
}

TEST_F(Dispatch, KernelCallVectorsAreEmulatedInPlace) {
    struct Case {
        uint32_t words[4];
        uint32_t target;
        uint64_t cycles;
    };
    const Case cases[] = {
        // LUI/ADDIU/JR/NOP: four steps and the refill of the vector's cache line (7 cycles).
        {{0x3C088000u, 0x25080540u, 0x01000008u, 0}, 0x80000540u, 11},
        {{0x24080540u, 0x01000008u, 0, 0}, 0x00000540u, 3},  // ADDIU t0,zero/JR/NOP/NOP: the line is cached
    };
    copy_kernel_to_ram();
    add_row(0x540, just_return);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        events().clear();
        for (int i = 0; i < 4; ++i) poke(0x800000B0u + 4u * i, c.words[i]);
        const uint64_t before = psx_get_cycle_count();
        ctx.gpr[31] = 0;
        psx_dispatch(&ctx, 0xB0);
        EXPECT_EQ(events(), (std::vector<uint32_t>{c.target}));  // the routine saw t0 set to the target
        EXPECT_EQ(psx_get_cycle_count() - before, c.cycles);
    }
}

TEST_F(Dispatch, OverwrittenKernelBodyGoesToTheInterpreter) {
    copy_kernel_to_ram();
    add_row(0x500, kernel_inc);
    dirty_ram_install_dispatch_for_test(interp_stand_in);
    KernelBlessStats before;
    psx_kernel_bless_stats(&before);
    ctx.gpr[31] = 0;
    psx_dispatch(&ctx, 0x80000500u);
    ASSERT_EQ(events(), (std::vector<uint32_t>{0x500}));

    psx_write_word(0x80000504u, 0xDEADBEEFu);  // the game overwrites the kernel routine
    events().clear();
    psx_dispatch(&ctx, 0x80000500u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0xD1D1D1D1u}));
    EXPECT_EQ(uint32_t(s_interp_target), 0x80000500u);
    KernelBlessStats stats;
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.mismatched, 1u);
    EXPECT_EQ(stats.invalidations - before.invalidations, 1u);
}

TEST_F(Dispatch, ShellRunsNativelyBeforeTheGameStartsAndInterpretedAfter) {
    test_image().shell_entry = 0x80030000u;
    ASSERT_EQ(psx_bios_activate(&test_backend()), 1);
    add_row(0x1FC0A500u, just_return);  // the shell's entry, keyed at its ROM copy
    dirty_ram_install_dispatch_for_test(interp_stand_in);
    ctx.gpr[8] = 0x5E11;
    ctx.gpr[31] = 0;
    const uint64_t misses = psx_segment_miss_total();

    psx_dispatch(&ctx, 0x80030000u);
    psx_dispatch(&ctx, 0xA0030000u);  // the same code through KSEG1: a segment miss of the BIOS
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x5E11, 0x5E11}));
    EXPECT_EQ(psx_segment_miss_total() - misses, 1u);

    fntrace_restore_game_started(1);
    events().clear();
    psx_dispatch(&ctx, 0x80030000u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0xD1D1D1D1u}));
}

namespace {
template <uint32_t N>
void note_and_stop(CPUState* ctx) {
    enter(0);
    events().push_back(N);
    leave(ctx, 0);
}
}  // namespace

// The loop remembers the rows it found; a row that moved, a table that grew and another table holding the same
// key must still each run the routine their table names for the address.
TEST_F(Dispatch, EveryTableAnswersWithItsOwnRowAfterRowsMove) {
    add_row(0x2000, note_and_stop<1>);
    add_row(0x2100, note_and_stop<2>);
    const PsxDispatchEntry other[] = {{0x2100, 0, note_and_stop<4>}, {0x2200, 0, note_and_stop<5>}};
    test_dispatch(&ctx, 0x80002100u);
    add_row(0x2080, note_and_stop<3>);  // the row for 0x2100 moves up one place
    test_dispatch(&ctx, 0x80002100u);
    test_dispatch(&ctx, 0x80002080u);
    dirty_ram_install_dispatch_for_test(interp_stand_in);  // takes what no row answers
    psx_dispatch_table_run(other, 2, &ctx, 0x80002100u, 0);
    psx_dispatch_table_run(other, 2, &ctx, 0x80002200u, 0);
    psx_dispatch_table_run(other, 1, &ctx, 0x80002200u, 0);  // beyond the count given: no row of this table
    test_dispatch(&ctx, 0x80002100u);
    table().assign({{0x2000, 0, note_and_stop<6>}, {0x2100, 0, note_and_stop<7>}});  // same places, new routines
    test_dispatch(&ctx, 0x80002100u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{2, 2, 3, 4, 5, 0xD1D1D1D1u, 2, 7}));
}

TEST_F(Dispatch, UnknownTargetEndsTheRunWithItsFatalText) {
    EXPECT_EXIT(psx_dispatch(&ctx, 0x80005000u), ::testing::ExitedWithCode(1),
                "FAIL-FAST unknown dispatch: addr=0x80005000 phys=0x00005000 ra=0x00000000");
}

TEST_F(Dispatch, UnknownTargetWithoutFailFastStopsTheLoop) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    traps_reload_env_switches_for_test();
    const uint64_t logged = crash_trace_unknown_seq_get();
    psx_dispatch(&ctx, 0x80005000u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
    EXPECT_EQ(crash_trace_unknown_seq_get() - logged, 1u);
}

TEST(BiosRegistry, RegistersOnceRefusesTheNinthAndFindsById) {
    psx_bios_registry_reset_for_test();
    static PsxBiosImage images[9];
    static PsxBiosBackend backends[9];
    static char ids[9][8];
    for (int i = 0; i < 9; ++i) {
        std::snprintf(ids[i], sizeof ids[i], "B%d", i);
        images[i] = PsxBiosImage{};
        images[i].id = ids[i];
        images[i].built_in = i == 3;
        backends[i] = PsxBiosBackend{&images[i], nullptr, nullptr, nullptr, 0, nullptr, 0};
    }
    // Seeding puts the built-in backend first; seven more fit.
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
    EXPECT_EQ(psx_bios_registry_get(0), &ZidiZEDO_psx_bios_backend);
    EXPECT_EQ(psx_bios_register(&backends[0]), 1);
    EXPECT_EQ(psx_bios_register(&backends[0]), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 2u);
    for (int i = 1; i < 7; ++i) EXPECT_EQ(psx_bios_register(&backends[i]), 1);
    EXPECT_EQ(psx_bios_register(&backends[7]), 0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(psx_bios_registry_get(uint32_t(i) + 1), &backends[i]) << i;
    EXPECT_EQ(psx_bios_registry_get(8), nullptr);
    EXPECT_EQ(psx_bios_find("B5"), &backends[5]);
    EXPECT_EQ(psx_bios_find("B7"), nullptr);
    EXPECT_EQ(psx_bios_find("ZIDIZEDO"), &ZidiZEDO_psx_bios_backend);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_bundled(), &ZidiZEDO_psx_bios_backend);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);

    // Without an active backend, dispatch runs nothing.
    psx_bios_registry_reset_for_test();
    CPUState ctx{};
    psx_dispatch(&ctx, 0xBFC00000u);
    EXPECT_EQ(ctx.pc, 0u);
}
