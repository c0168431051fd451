// The dirty-RAM dispatch and mixed execution on guest code: interpreted calls into native code coming back in
// line, the instruction guard and chained continuation, the recursion guard, idle skip over a busy-wait loop,
// the speed factor, guest spans, precise slicing and the lockstep verifier catching a different run.
#include <cstring>
#include <iterator>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/icache.h"
#include "cpu/interpreter.h"
#include "cpu/interpreter_blocks.h"
#include "cpu/interpreter_internal.h"
#include "cpu/lockstep.h"
#include "cpu/precise_slice.h"
#include "devices/dma.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/overlay_hooks.h"
#include "tests/support/exec_fixture.h"
#include "tests/support/guest_program.h"
#include "timing/timing.h"

namespace {

constexpr uint32_t kStop = 0x80001F00u;

class DirtyDispatch : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        dirty_ram_reset_for_boot();
        // The per-entry counters are kept for the whole process; each case counts its own dispatches.
        std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
        dirty_ram_reload_env_switches_for_test();
        dirty_ram_ld_delay_discard();
        interp_calls_reload_env_switches_for_test();
        psx_guest_cycle_scale_reset_for_test();
        psx_idle_skip_set_enabled(0);
        exec_test::native_target_calls = 0;
    }
    void TearDown() override {
        psx_game_tables_install(nullptr);
        psx_idle_skip_set_enabled(0);
        psx_guest_cycle_scale_reset_for_test();
        unsetenv("PSX_RECURSION_LIMIT");
        ExecMachine::TearDown();
    }
    // The game's text window over the program, with native code for native_target only.
    void install_native_target(const GuestProgram& p) {
        install_native_function(p.sym("native_target"), exec_test::native_target_fn);
    }
    // Runs a routine through the dispatch loop until it returns to kStop.
    void call(uint32_t routine) {
        ctx.gpr[31] = kStop;
        psx_dispatch_call(&ctx, routine, kStop);
    }
};

TEST_F(DirtyDispatch, InterpretedCallIntoNativeCodeComesBackInLine) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx, false);
    // Only the caller's page holds code written at run time; native_target's page is unchanged text.
    dirty_ram_mark_executable_range(p.load, p.sym("native_target") - p.load);
    install_native_target(p);
    const uint64_t blocks = g_dirty_ram_blocks_run, handoffs = g_dirty_ram_native_handoffs;
    const uint32_t sp = ctx.gpr[29];
    call(p.sym("call_native"));
    EXPECT_EQ(exec_test::native_target_calls, 1);
    EXPECT_EQ(ctx.gpr[2], 8u) << "native result plus the interpreted instruction after the call";
    EXPECT_EQ(ctx.gpr[29], sp);
    EXPECT_EQ(g_dirty_ram_blocks_run - blocks, 1u) << "the interpreted run never left the dirty dispatch";
    EXPECT_EQ(g_dirty_ram_native_handoffs - handoffs, 0u);
    EXPECT_EQ(g_mixed_depth, 0);
}

// A machine built without the mod runtime and the overlay pipeline (their hook tables left null) runs the same
// calls, also when a mod flag is raised with no runtime behind it.
struct AbsentCase {
    const char* what;
    int function_entry_hooks;
    int instruction_hooks;
};
void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.what; }

class DirtyDispatchAbsent : public DirtyDispatch, public ::testing::WithParamInterface<AbsentCase> {
protected:
    void SetUp() override {
        DirtyDispatch::SetUp();
        mods_ = g_mod_hooks;
        overlay_ = g_overlay_hooks;
        g_mod_hooks = {};
        g_overlay_hooks = {};
        g_psx_mod_function_entry_hooks = GetParam().function_entry_hooks;
        g_psx_mod_instruction_hooks = GetParam().instruction_hooks;
    }
    void TearDown() override {
        g_psx_mod_function_entry_hooks = 0;
        g_psx_mod_instruction_hooks = 0;
        g_mod_hooks = mods_;
        g_overlay_hooks = overlay_;
        DirtyDispatch::TearDown();
    }
    ModHooks mods_{};
    OverlayHooks overlay_{};
};

TEST_P(DirtyDispatchAbsent, InterpretedCallsRunAsWithBothPresent) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx, false);
    dirty_ram_mark_executable_range(p.load, p.sym("native_target") - p.load);
    install_native_target(p);
    call(p.sym("call_native"));
    EXPECT_EQ(exec_test::native_target_calls, 1);
    EXPECT_EQ(ctx.gpr[2], 8u);
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(p.sym("call_native")), 1);

    poke(p.sym("native_target") + 4, 0x24020009u);  // li v0, 9: the native code no longer matches
    call(p.sym("call_native"));
    EXPECT_EQ(exec_test::native_target_calls, 1);
    EXPECT_EQ(ctx.gpr[2], 10u);
}

const AbsentCase kAbsentCases[] = {{"flags_down", 0, 0}, {"flags_raised", 1, 1}};
INSTANTIATE_TEST_SUITE_P(NullTables, DirtyDispatchAbsent, ::testing::ValuesIn(kAbsentCases),
                         [](const ::testing::TestParamInfo<AbsentCase>& info) { return std::string(info.param.what); });

TEST_F(DirtyDispatch, CalleeWhoseTextChangedIsInterpreted) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    install_native_target(p);
    // The game rewrites native_target's delay-slot word: li v0, 9. Its native code no longer matches.
    poke(p.sym("native_target") + 4, 0x24020009u);
    call(p.sym("call_native"));
    EXPECT_EQ(exec_test::native_target_calls, 0);
    EXPECT_EQ(ctx.gpr[2], 10u) << "the changed native_target ran in the interpreter";
}

TEST_F(DirtyDispatch, ContractBreakingNativeCalleeRaisesACallBail) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx, false);
    dirty_ram_mark_executable_range(p.load, p.sym("native_target") - p.load);
    install_native_target(p);
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0x80010000u;
    const uint64_t first = g_psx_bail_first;
    // The callee leaves sp 8 bytes lower: the contract check sees it.
    ctx.gpr[29] -= 8;
    EXPECT_EQ(psx_call_contract(&ctx, 0x80010000u, 0x801FFF00u), 1);
    EXPECT_EQ(g_psx_bail_first - first, 1u);
    EXPECT_EQ(g_psx_call_bail, 1u);
    EXPECT_EQ(ctx.pc, 0x80010000u);
    // Back at the frame the bail unwinds to, it is resolved.
    ctx.gpr[29] = 0x801FFF00u;
    EXPECT_EQ(psx_call_contract(&ctx, 0x80010000u, 0x801FFF00u), 0);
    EXPECT_EQ(g_psx_call_bail, 0u);
}

TEST_F(DirtyDispatch, EndlessLoopYieldsAtTheInstructionGuardAndChains) {
    poke(0x80120000u, 0x1000FFFFu);  // b .
    poke(0x80120004u, 0);
    const uint64_t insns = g_dirty_ram_insns_run;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, 0x80120000u, 0), 1);
    EXPECT_EQ(g_dirty_ram_insns_run - insns, 2000000u);
    EXPECT_EQ(ctx.pc, 0x80120000u);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    const DirtyBlockEntry* e = dirty_ram_block_entry_find_for_test(0x120000u);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fresh_entries, 1u);
    EXPECT_EQ(e->instructions, 1000000u);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, 0x80120000u, 0), 1);
    EXPECT_EQ(e->dispatches, 2u);
    EXPECT_EQ(e->fresh_entries, 1u) << "the second dispatch continues the first";
}

TEST_F(DirtyDispatch, CleanKernelCodeIsRefusedUnlessInsideASpan) {
    // Written straight into RAM: the kernel page stays clean.
    const uint32_t code[2] = {0x03E00008u, 0};  // jr ra; nop
    std::memcpy(memory_get_ram_ptr() + 0x1000, code, sizeof code);
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80001000u, 0), 0);
    dirty_ram_span_set(0x1000u, 0x1008u);
    ctx.gpr[31] = kStop;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80001000u, 0), 1);
    EXPECT_EQ(ctx.pc, kStop);
    dirty_ram_span_set(0, 0);
}

TEST_F(DirtyDispatch, SentinelEndsTheRunWithPcZeroAndLatchesOnce) {
    const uint32_t latched = g_pczero_latched;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, PSX_EXCEPTION_RETURN_SENTINEL, 0), 1);
    EXPECT_EQ(ctx.pc, 0u);
    if (!latched) {
        EXPECT_EQ(g_pczero_addr, PSX_EXCEPTION_RETURN_SENTINEL);
    }
    EXPECT_EQ(g_pczero_latched, 1u);
}

TEST_F(DirtyDispatch, RecursionLimitIsReadWithItsFloor) {
    struct Case {
        const char* value;
        int limit;
    } cases[] = {{"5", 32}, {"40", 40}, {"", 256}};
    for (const Case& c : cases) {
        setenv("PSX_RECURSION_LIMIT", c.value, 1);
        dirty_ram_reload_env_switches_for_test();
        EXPECT_EQ(dirty_ram_recursion_limit_for_test(), c.limit) << c.value;
    }
}

// A function that calls itself through the dispatcher (unchanged game text, so the call is not local) nests
// dispatches until the guard ends the run.
TEST_F(DirtyDispatch, RunawaySelfCallTripsTheRecursionGuard) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx, false);
    // A text window without functions (and without a program's words: the window alone).
    PsxGameTables t{};
    t.text_lo = 0x10000;
    t.text_hi = 0x12000;
    psx_game_tables_install(&t);
    EXPECT_EXIT(
        {
            setenv("PSX_RECURSION_LIMIT", "40", 1);
            dirty_ram_reload_env_switches_for_test();
            call(p.sym("self_call"));
        },
        ::testing::ExitedWithCode(1), "dispatch recursion guard tripped");
}

// Idle skip jumps a countdown loop to the next event; the loop ends as it would have, at about the same cycle.
TEST_F(DirtyDispatch, IdleSkipShortensABusyWaitToTheNextEvent) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    struct Run {
        uint64_t instructions, cycles, skips;
        uint32_t a1;
    } runs[2];
    for (int skip = 0; skip < 2; ++skip) {
        SetUp();
        load_guest_program("interp_edges", &ctx);
        psx_idle_skip_set_enabled(skip);
        const uint64_t insns = g_dirty_ram_insns_run, cycles = psx_get_cycle_count(), skips = g_idle_skip_count;
        ctx.gpr[5] = 300000;
        call(p.sym("countdown"));
        runs[skip] = {g_dirty_ram_insns_run - insns, psx_get_cycle_count() - cycles, g_idle_skip_count - skips,
                      ctx.gpr[5]};
    }
    EXPECT_EQ(runs[0].skips, 0u);
    EXPECT_GE(runs[0].instructions, 600000u);
    EXPECT_GE(runs[1].skips, 1u);
    EXPECT_LT(runs[1].instructions, 1000u);
    EXPECT_EQ(runs[1].a1, runs[0].a1) << "the loop ran out as it would have";
    EXPECT_NEAR(double(runs[1].cycles), double(runs[0].cycles), 1000.0);
    EXPECT_EQ(g_idle_skip_last_pc, p.sym("countdown"));
}

TEST_F(DirtyDispatch, SpeedFactorScalesChargedCycles) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    uint64_t cycles[2];
    const uint32_t factors[2] = {1, 4};
    for (int i = 0; i < 2; ++i) {
        psx_guest_cycle_scale_set(factors[i]);
        const uint64_t before = psx_get_cycle_count();
        ctx.gpr[5] = 20000;
        call(p.sym("countdown"));
        cycles[i] = psx_get_cycle_count() - before;
    }
    EXPECT_GE(cycles[0], 40000u);
    EXPECT_NEAR(double(cycles[1]) * 4, double(cycles[0]), 16.0);
}

// Shadow validation: a recorded interpreted run, then a replay by a run that stores something else.
uint32_t s_replay_offset = 0;
void replay_store_sum(CPUState* ctx) {
    const uint32_t a = ctx->read_word(ctx->gpr[4]), b = ctx->read_word(ctx->gpr[5]);
    ctx->write_word(ctx->gpr[6], a + b + s_replay_offset);
}

TEST_F(DirtyDispatch, LockstepVerifierCatchesADifferentRun) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    poke(0x80100000u, 40);
    poke(0x80100004u, 2);
    ctx.gpr[4] = 0x80100000u;
    ctx.gpr[5] = 0x80100004u;
    ctx.gpr[6] = 0x80100008u;
    ctx.gpr[31] = kStop;
    ctx.pc = p.sym("store_sum");
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ASSERT_EQ(psx_interp_run_for_test(&ctx, kStop, 100, nullptr), PSX_INTERP_OK);
    int count = 0, saw_exception = 1;
    ASSERT_EQ(ls_shadow_record_end(&count, &saw_exception), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(saw_exception, 0);
    EXPECT_EQ(peek(0x80100008u), 42u);

    struct Case {
        uint32_t offset;
        int clean;
    } cases[] = {{0, 1}, {1, 0}};
    for (const Case& c : cases) {
        poke(0x80100008u, 0);
        s_replay_offset = c.offset;
        ASSERT_EQ(ls_shadow_replay_begin(), 1);
        replay_store_sum(&ctx);
        int consumed = 0, kind = 0, pc = 0, address = 0, expected = 0, actual = 0;
        EXPECT_EQ(ls_shadow_replay_end(&consumed, &kind, &pc, &address, &expected, &actual), c.clean);
        EXPECT_EQ(consumed, 3);
        EXPECT_EQ(peek(0x80100008u), 0u) << "a replay never writes memory";
        if (!c.clean) {
            EXPECT_EQ(kind, 3);
            EXPECT_EQ(uint32_t(address), 0x80100008u);
            EXPECT_EQ(expected, 43);
            EXPECT_EQ(actual, 42);
        }
    }
    // The interpreter itself replays its own recording cleanly.
    ctx.pc = p.sym("store_sum");
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    ASSERT_EQ(psx_interp_run_for_test(&ctx, kStop, 100, nullptr), PSX_INTERP_OK);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ctx.gpr[2], 42u);
}

TEST_F(DirtyDispatch, SpanRunsToItsEndAndReportsFailures) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    const uint32_t countdown = p.sym("countdown");
    ctx.gpr[5] = 3;
    ASSERT_EQ(dirty_ram_run_span(&ctx, countdown, countdown + 8, 1000), 1);
    EXPECT_EQ(ctx.gpr[5], 0xFFFFFFFFu);
    struct Case {
        uint32_t start, end;
        uint64_t budget;
        uint32_t reason;
    } cases[] = {
        {countdown, countdown, 1000, 6},                                    // empty span
        {countdown, (countdown + 16) | 0x20000000u, 1000, 6},               // KSEG0 start, KSEG1 end
        {countdown, countdown + 8, 0, 4},                                   // budget exhausted
        {p.sym("delay_branch") + 12, p.sym("delay_branch") + 20, 1000, 2},  // jr ra leaves the span
    };
    for (const Case& c : cases) {
        ctx.gpr[5] = 100;
        ctx.gpr[31] = kStop;
        EXPECT_EQ(dirty_ram_run_span(&ctx, c.start, c.end, c.budget), 0);
        SpanRunFailure f;
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(f.reason, c.reason) << std::hex << c.start;
        uint32_t lo = 1, hi = 1;
        dirty_ram_span_get(&lo, &hi);
        EXPECT_EQ(hi, 0u);
    }
}

TEST_F(DirtyDispatch, PreciseSlicingOffRunsEveryBlockNatively) {
    const uint64_t fired = g_slice_fired;
    EXPECT_EQ(psx_slice_block_impl(&ctx, 0x80120000u, 10, 1), 0);
    EXPECT_EQ(g_slice_fired, fired);
}

TEST_F(DirtyDispatch, AlwaysSlicingInterpretsUntilADispatchableAddress) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    setenv("PSX_PRECISE_ALWAYS", "1", 1);
    psx_precise_slice_reload_env_switches_for_test();
    g_psx_precise_slice = 1;
    ctx.gpr[5] = 3;
    const uint64_t fired = g_slice_fired;
    EXPECT_EQ(psx_slice_block_impl(&ctx, p.sym("countdown"), 2, 0), 1);
    EXPECT_EQ(g_slice_fired - fired, 1u);
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(g_slice_exit_want, 1u);
    EXPECT_EQ(ctx.pc, p.sym("countdown")) << "the loop's back edge is the first dispatchable address";
    EXPECT_EQ(ctx.gpr[5], 2u);
    g_psx_precise_slice = 0;
    unsetenv("PSX_PRECISE_ALWAYS");
    psx_precise_slice_reload_env_switches_for_test();
}

TEST_F(DirtyDispatch, CrossingProbeWatchList) {
    struct Case {
        const char* list;
        int count;
    } cases[] = {{"0x8001A954; 0x80046264", 2}, {"x80010000", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        dirty_ram_xprobe_watch_set(c.list);
        EXPECT_EQ(dirty_ram_xprobe_watch_count(), c.count) << (c.list ? c.list : "null");
    }
    std::string many;
    for (int i = 0; i < 33; ++i) many += std::to_string(0x1000 + 4 * i) + ",";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
    dirty_ram_xprobe_watch_set("0x8001A954");
    EXPECT_EQ(g_xprobe_watch(0xA001A954u), 1);
    EXPECT_EQ(dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80010008u, 0), 1);
    char json[8192];
    const int n = dirty_ram_xprobe_json(json, sizeof json);
    EXPECT_GT(n, 0);
    EXPECT_NE(std::string(json).find("\"tgt\":\"0x8001A954\""), std::string::npos);
    dirty_ram_xprobe_watch_set(nullptr);
}

}  // namespace

// The dirty-RAM loop takes its own way through the instructions (no per-step calls, gathered bookkeeping), yet
// the one-step tool entry must leave exactly what it leaves: registers, multiplier, load scoreboard, memory and
// the cycle count, on the compute program the benchmark runs, on the instruction-set tour and on a loop that
// straddles two pages, also under a speed factor and from uncached addresses (every fetch waits).
TEST_F(DirtyDispatch, LoopLeavesWhatSingleStepsLeave) {
    // The straddling loop: 100 passes of a body that crosses into the next page and branches back.
    constexpr uint32_t kStraddleAt = 0x80120FF0u;
    const uint32_t straddle[] = {
        0x24020000u,  // addiu v0, zero, 0
        0x24080064u,  // addiu t0, zero, 100
        0x24420003u,  // loop: addiu v0, v0, 3
        0x8FA90000u,  // lw t1, 0(sp)
        0x00491021u,  // addu v0, v0, t1   (the next page)
        0x2508FFFFu,  // addiu t0, t0, -1
        0x1500FFFBu,  // bne t0, zero, loop
        0x00000000u,  // nop
        0x03E00008u,  // jr ra
        0x00000000u,  // nop
    };
    struct Result {
        CPUState ctx;
        uint64_t cycles, instructions;
        std::vector<uint8_t> ram;
    };
    struct Case {
        const char* program;  // null: the straddling loop
        uint32_t factor;
        uint32_t segment;     // where the program is entered: KSEG0 as linked, or KSEG1
        bool irregular_line;  // a tag-test store leaves the loop's first line valid but for its third word
    } cases[] = {{"interp_bench", 1, 0x80000000u, false}, {"interp_bench", 3, 0x80000000u, false},
                 {"interp_bench", 1, 0xA0000000u, false}, {"interp_ops", 1, 0x80000000u, false},
                 {"interp_ops", 3, 0x80000000u, false},   {nullptr, 1, 0x80000000u, false},
                 {nullptr, 1, 0x80000000u, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program ? c.program : "straddle") + " factor " + std::to_string(c.factor) +
                     " segment " + std::to_string(c.segment >> 28) + (c.irregular_line ? " irregular line" : ""));
        Result runs[2];
        for (int stepped = 0; stepped < 2; ++stepped) {
            SetUp();
            psx_guest_cycle_scale_set(c.factor);
            uint32_t exit = kStop;
            if (c.program) {
                const GuestProgram p = load_guest_program(c.program, &ctx);
                if (p.symbols.count("bench_passes")) poke(p.sym("bench_passes"), 2);
                exit = (p.sym("guest_exit") & 0x1FFFFFFFu) | c.segment;
            } else {
                for (size_t i = 0; i < std::size(straddle); ++i) poke(kStraddleAt + 4 * uint32_t(i), straddle[i]);
                poke(0x801FFF00u, 5);
                ctx.pc = kStraddleAt;
                ctx.gpr[29] = 0x801FFF00u;
                ctx.gpr[31] = kStop;
            }
            ctx.pc = (ctx.pc & 0x1FFFFFFFu) | c.segment;
            if (c.irregular_line) {
                // Words 0 and 1 hit and word 2 (the loop's head) after them misses: its fetch must still ask.
                psx_icache_isc_store(0x804u, kStraddleAt, 0xBu);
                EXPECT_EQ(g_psx_icache_irregular_lines, 1);
            }
            const uint64_t insns = g_dirty_ram_insns_run, cycles = psx_get_cycle_count();
            if (stepped) {
                ASSERT_EQ(psx_interp_run_for_test(&ctx, exit, ~0ull, nullptr), PSX_INTERP_OK);
            } else {
                while (ctx.pc != exit && ctx.pc != 0) ASSERT_EQ(dirty_ram_dispatch(&ctx, ctx.pc, exit), 1);
            }
            psx_cyc_batch_flush();
            runs[stepped] = {ctx, psx_get_cycle_count() - cycles, g_dirty_ram_insns_run - insns,
                             std::vector<uint8_t>(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000)};
        }
        const Result &loop = runs[0], &step = runs[1];
        EXPECT_GT(loop.instructions, 500u);
        EXPECT_EQ(loop.instructions, step.instructions);
        EXPECT_EQ(loop.cycles, step.cycles);
        EXPECT_EQ(loop.ctx.pc, step.ctx.pc);
        EXPECT_EQ(0, std::memcmp(loop.ctx.gpr, step.ctx.gpr, sizeof ctx.gpr));
        EXPECT_EQ(loop.ctx.hi, step.ctx.hi);
        EXPECT_EQ(loop.ctx.lo, step.ctx.lo);
        EXPECT_EQ(0, std::memcmp(loop.ctx.cop0, step.ctx.cop0, sizeof ctx.cop0));
        EXPECT_EQ(0, std::memcmp(loop.ctx.load_counters, step.ctx.load_counters, sizeof ctx.load_counters));
        EXPECT_EQ(loop.ctx.load_counter_index, step.ctx.load_counter_index);
        EXPECT_EQ(loop.ctx.pending_load_reg, step.ctx.pending_load_reg);
        EXPECT_EQ(loop.ctx.retired_load_reg, step.ctx.retired_load_reg);
        EXPECT_EQ(loop.ctx.muldiv_ready_cycle, step.ctx.muldiv_ready_cycle);
        EXPECT_TRUE(loop.ram == step.ram) << "guest RAM differs";
    }
}

// Code changed while it is being interpreted runs as changed: a word the running loop itself overwrites, and a
// word rewritten between two runs by a DMA transfer or by a loader copying over it.
TEST_F(DirtyDispatch, ChangedCodeRunsTheNewInstruction) {
    constexpr uint32_t kCode = 0x80120000u;
    constexpr uint32_t kAddOne = 0x24420001u, kAddSixteen = 0x24420010u;  // addiu v0, v0, 1 / 16
    // Two passes over the word at +0x08; the first pass replaces it with addiu v0, v0, 16.
    const uint32_t self_modifying[] = {
        0x24020000u,  // addiu v0, zero, 0
        0x240A0002u,  // addiu t2, zero, 2
        kAddOne,      // loop: the word replaced
        0x3C088012u,  // lui t0, 0x8012
        0x3C092442u,  // lui t1, 0x2442
        0x35290010u,  // ori t1, t1, 0x10
        0xAD090008u,  // sw t1, 8(t0)
        0x254AFFFFu,  // addiu t2, t2, -1
        0x1540FFF9u,  // bne t2, zero, loop
        0x00000000u,  // nop
        0x03E00008u,  // jr ra
        0x00000000u,  // nop
    };
    for (size_t i = 0; i < std::size(self_modifying); ++i) poke(kCode + 4 * uint32_t(i), self_modifying[i]);
    ctx.gpr[31] = kStop;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, kCode, kStop), 1);
    EXPECT_EQ(ctx.pc, kStop);
    EXPECT_EQ(ctx.gpr[2], 17u) << "the second pass ran the stored instruction";

    struct Case {
        const char* how;
        void (*rewrite)(uint32_t address, uint32_t word);
    } cases[] = {
        {"DMA",
         [](uint32_t address, uint32_t word) {
             ASSERT_TRUE(dma_host_cdrom_write(address, reinterpret_cast<const uint8_t*>(&word), 4, -1));
         }},
        {"loader",
         [](uint32_t address, uint32_t word) {
             std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &word, 4);
             dirty_ram_mark_executable_range(address, 4);
         }},
    };
    for (const Case& c : cases) {
        poke(kCode, kAddOne);
        poke(kCode + 4, 0x03E00008u);  // jr ra
        poke(kCode + 8, 0);
        ctx.gpr[2] = 0;
        ctx.gpr[31] = kStop;
        ASSERT_EQ(dirty_ram_dispatch(&ctx, kCode, kStop), 1) << c.how;
        EXPECT_EQ(ctx.gpr[2], 1u) << c.how;
        c.rewrite(kCode, kAddSixteen);
        ctx.gpr[31] = kStop;
        ASSERT_EQ(dirty_ram_dispatch(&ctx, kCode, kStop), 1) << c.how;
        EXPECT_EQ(ctx.gpr[2], 17u) << c.how << ": the rewritten word ran";
    }
}

// A store into a page that holds executed code makes the core forget which of its words ran and were dispatched
// to, wherever in the page they lie; the next page keeps its own.
TEST_F(DirtyDispatch, StoreIntoAnExecutedPageForgetsItsWords) {
    const uint32_t routines[] = {0x80120000u, 0x80120FF8u, 0x80121000u};  // the last one in the next page
    for (uint32_t at : routines) {
        poke(at, 0x03E00008u);  // jr ra
        poke(at + 4, 0);
    }
    for (uint32_t at : routines) {
        ctx.gpr[31] = kStop;
        ASSERT_EQ(dirty_ram_dispatch(&ctx, at, kStop), 1);
    }
    auto has = [](const uint32_t* map, uint32_t address) {
        const uint32_t p = address & 0x1FFFFFFFu;
        return ((map[p >> 7] >> ((p >> 2) & 31)) & 1u) != 0;
    };
    for (uint32_t at : routines) {
        EXPECT_TRUE(has(g_dirty_ram_exec_pc_bitmap, at)) << std::hex << at;
        EXPECT_TRUE(has(g_dirty_ram_exec_pc_bitmap, at + 4)) << std::hex << at;
        EXPECT_TRUE(has(g_dirty_ram_dispatch_pc_bitmap, at)) << std::hex << at;
        EXPECT_TRUE(has(g_dirty_ram_dispatch_seg_bitmap[1], at)) << std::hex << at;
    }
    poke(0x80120800u, 0x12345678u);
    for (uint32_t at : {routines[0], routines[1]}) {
        EXPECT_FALSE(has(g_dirty_ram_exec_pc_bitmap, at)) << std::hex << at;
        EXPECT_FALSE(has(g_dirty_ram_exec_pc_bitmap, at + 4)) << std::hex << at;
        EXPECT_FALSE(has(g_dirty_ram_dispatch_pc_bitmap, at)) << std::hex << at;
        EXPECT_FALSE(has(g_dirty_ram_dispatch_seg_bitmap[1], at)) << std::hex << at;
    }
    EXPECT_EQ((g_dirty_ram_exec_page_bitmap[0x120 >> 5] >> (0x120 & 31)) & 1u, 0u);
    EXPECT_TRUE(has(g_dirty_ram_exec_pc_bitmap, routines[2]));
    EXPECT_TRUE(has(g_dirty_ram_dispatch_pc_bitmap, routines[2]));
    // Executed again, the page's words are remembered again, and a second store forgets them again.
    ctx.gpr[31] = kStop;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, routines[1], kStop), 1);
    EXPECT_TRUE(has(g_dirty_ram_exec_pc_bitmap, routines[1]));
    poke(0x80120800u, 0);
    EXPECT_FALSE(has(g_dirty_ram_exec_pc_bitmap, routines[1]));
    EXPECT_FALSE(has(g_dirty_ram_dispatch_pc_bitmap, routines[1]));
}

// Decoded blocks give way to changed code: a loop hot enough to run from its decoded blocks is rewritten by a store
// of the guest's own, by a DMA transfer and by a loader copying another loop over it, and each time the next run
// runs the new instructions, leaving what the one-step tool entry leaves (registers, scoreboard, memory, cycles).
TEST_F(DirtyDispatch, DecodedBlocksGiveWayToChangedCode) {
    struct Case {
        const char* how;
        uint32_t expect;      // the program's result (store), or the second run's sum
        uint64_t min_blocks;  // blocks run whole: in both runs (store), in the run after the change
    } cases[] = {{"store", (300u << 16) | 900u, 550}, {"DMA", 900u, 250}, {"loader", 1800u, 250}};
    struct Result {
        CPUState ctx;
        uint64_t cycles, instructions, block_runs;
        uint32_t value;
        std::vector<uint8_t> ram;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Result runs[2];
        for (int stepped = 0; stepped < 2; ++stepped) {
            SetUp();
            const GuestProgram p = load_guest_program("code_change", &ctx);
            const uint64_t insns = g_dirty_ram_insns_run, cycles = psx_get_cycle_count(),
                           blocks = g_dirty_ram_block_runs;
            auto run_to = [&](uint32_t exit) {
                if (stepped) {
                    ASSERT_EQ(psx_interp_run_for_test(&ctx, exit, ~0ull, nullptr), PSX_INTERP_OK);
                } else {
                    while (ctx.pc != exit && ctx.pc != 0) ASSERT_EQ(dirty_ram_dispatch(&ctx, ctx.pc, exit), 1);
                }
            };
            uint32_t value = 0;
            uint64_t blocks_after_change = 0;
            if (std::string(c.how) == "store") {
                run_to(p.sym("guest_exit"));
                value = peek(p.sym("guest_result"));
                blocks_after_change = g_dirty_ram_block_runs;
            } else {
                auto call_hot = [&] {
                    ctx.pc = p.sym("hot_loop");
                    ctx.gpr[31] = kStop;
                    run_to(kStop);
                };
                call_hot();
                EXPECT_EQ(ctx.gpr[2], 300u);
                const uint64_t before_change = g_dirty_ram_block_runs;
                if (std::string(c.how) == "DMA") {
                    const uint32_t word = 0x24420003u;  // addiu v0, v0, 3
                    ASSERT_TRUE(
                        dma_host_cdrom_write(p.sym("hot_patch"), reinterpret_cast<const uint8_t*>(&word), 4, -1));
                } else {
                    const uint32_t from = p.sym("hot_loop_alt") & 0x1FFFFFu, to = p.sym("hot_loop") & 0x1FFFFFu;
                    uint8_t* ram = memory_get_ram_ptr();
                    std::memmove(ram + to, ram + from, p.sym("hot_loop_end") - p.sym("hot_loop"));
                    dirty_ram_mark_executable_range(p.sym("hot_loop"), p.sym("hot_loop_end") - p.sym("hot_loop"));
                }
                call_hot();
                value = ctx.gpr[2];
                blocks_after_change = g_dirty_ram_block_runs - before_change;
            }
            psx_cyc_batch_flush();
            runs[stepped] = {ctx,
                             psx_get_cycle_count() - cycles,
                             g_dirty_ram_insns_run - insns,
                             stepped ? 0 : blocks_after_change - (std::string(c.how) == "store" ? blocks : 0),
                             value,
                             std::vector<uint8_t>(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000)};
        }
        const Result &loop = runs[0], &step = runs[1];
        EXPECT_EQ(loop.value, c.expect) << "the changed code ran";
        EXPECT_EQ(step.value, c.expect);
        EXPECT_GT(loop.block_runs, c.min_blocks) << "the loop ran from decoded blocks after the change";
        EXPECT_EQ(loop.instructions, step.instructions);
        EXPECT_EQ(loop.cycles, step.cycles);
        EXPECT_EQ(0, std::memcmp(loop.ctx.gpr, step.ctx.gpr, sizeof ctx.gpr));
        EXPECT_EQ(0, std::memcmp(loop.ctx.load_counters, step.ctx.load_counters, sizeof ctx.load_counters));
        EXPECT_EQ(loop.ctx.load_counter_index, step.ctx.load_counter_index);
        EXPECT_EQ(loop.ctx.pending_load_reg, step.ctx.pending_load_reg);
        EXPECT_EQ(loop.ctx.retired_load_reg, step.ctx.retired_load_reg);
        EXPECT_TRUE(loop.ram == step.ram) << "guest RAM differs";
    }
}

// The tool entry's blocks (psx_interp_run_block, the interpreted BIOS backend's) run RAM code from decoded blocks and
// the quick runs, and end exactly where its steps end them: after every transfer, at the stop pc and at the step
// limit, whatever cuts a decoded block. The guest program misses the cache at block starts (two loops sharing their
// lines), leaves RAM inside a block (the scratchpad), multiplies, calls by JAL and JALR and rewrites code it runs.
// Step by step, quick runs one instruction at a time and decoded blocks must give the same block ends (each call's
// result, steps, last instruction, pc and clock: where the caller takes interrupts), and leave the same registers,
// scoreboard, clock, instruction count, RAM, cache tags and executed-code record.
TEST_F(DirtyDispatch, ToolBlocksFromDecodedBlocksEndWhereTheStepsEndThem) {
    struct End {
        int reason;
        uint64_t steps;
        uint32_t last_pc, last_word, pc;
        uint64_t cycle;
        bool operator==(const End& o) const {
            return reason == o.reason && steps == o.steps && last_pc == o.last_pc && last_word == o.last_word &&
                   pc == o.pc && cycle == o.cycle;
        }
    };
    struct Run {
        std::vector<End> ends;
        CPUState ctx;
        uint64_t cycles, instructions, block_runs;
        uint32_t result, exit;
        std::vector<uint8_t> ram;
        std::vector<uint32_t> tags, executed;
    };
    // How the caller cuts the run: no limit, a small step limit, a stop inside alias_a's loop body.
    enum Cut { kWhole, kSteps, kStop };
    auto run = [&](int mode, Cut cut) {
        SetUp();
        dirty_ram_set_quick_runs_for_test(mode != 0);
        interp_set_block_cache_for_test(mode == 2);
        const GuestProgram p = load_guest_program("block_ends", &ctx);
        EXPECT_EQ(g_psx_icache_active, 1);
        const uint32_t exit = p.sym("guest_exit"), inside = p.sym("alias_a") + 0x24;
        // The exit spins instead of breaking: a run that went past a stop still ends there.
        const uint32_t spin[2] = {0x1000FFFFu, 0};
        std::memcpy(memory_get_ram_ptr() + (exit & 0x1FFFFFu), spin, sizeof spin);
        const uint64_t insns = g_dirty_ram_insns_run, cycles = psx_get_cycle_count(), blocks = g_dirty_ram_block_runs;
        Run out;
        int stops = 0;  // the stop is given until it was met 300 times (the loop body runs 480 times), then the exit
        while (((ctx.pc ^ exit) & 0x1FFFFFFFu) != 0 && ctx.pc != 0 && out.ends.size() < 200000) {
            const bool at_stop = cut == kStop && ctx.pc == inside;
            stops += at_stop;
            const bool stopping = cut == kStop && stops < 300;
            PsxInterpBlock b{};
            // From the stop, one step on past it.
            const int r = psx_interp_run_block(&ctx, stopping && !at_stop ? inside : exit,
                                               at_stop         ? 1
                                               : cut == kSteps ? 3
                                                               : ~0ull,
                                               nullptr, &b);
            psx_cyc_batch_flush();
            out.ends.push_back({r, b.steps, b.last_pc, b.last_word, ctx.pc, psx_get_cycle_count()});
            if (r == PSX_INTERP_UNSUPPORTED || r == PSX_INTERP_PC_ZERO) break;
        }
        out.ctx = ctx;
        out.cycles = psx_get_cycle_count() - cycles;
        out.instructions = g_dirty_ram_insns_run - insns;
        out.block_runs = g_dirty_ram_block_runs - blocks;
        out.result = peek(p.sym("guest_result"));
        out.exit = exit;
        out.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
        out.tags.assign(std::begin(g_psx_icache_tv), std::end(g_psx_icache_tv));
        out.executed.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + (0x200000 >> 7));
        dirty_ram_set_quick_runs_for_test(1);
        interp_set_block_cache_for_test(1);
        return out;
    };
    for (const Cut cut : {kWhole, kSteps, kStop}) {
        SCOPED_TRACE(cut == kWhole ? "whole" : cut == kSteps ? "three steps at a time" : "stop inside a block");
        const Run step = run(0, cut);
        EXPECT_EQ(step.ends.back().pc, step.exit) << "the program ran to its end";
        for (const int mode : {1, 2}) {
            SCOPED_TRACE(mode == 1 ? "quick runs" : "decoded blocks");
            const Run quick = run(mode, cut);
            EXPECT_EQ(quick.result, step.result);
            ASSERT_EQ(quick.ends.size(), step.ends.size());
            for (size_t i = 0; i < step.ends.size(); ++i)
                ASSERT_TRUE(quick.ends[i] == step.ends[i])
                    << "block " << i << " ends at " << std::hex << quick.ends[i].last_pc << " pc " << quick.ends[i].pc
                    << " cycle " << std::dec << quick.ends[i].cycle << ", steps at " << std::hex << step.ends[i].last_pc
                    << " pc " << step.ends[i].pc << " cycle " << std::dec << step.ends[i].cycle;
            EXPECT_EQ(quick.cycles, step.cycles);
            EXPECT_EQ(quick.instructions, step.instructions);
            EXPECT_EQ(0, std::memcmp(quick.ctx.gpr, step.ctx.gpr, sizeof ctx.gpr));
            EXPECT_EQ(quick.ctx.hi, step.ctx.hi);
            EXPECT_EQ(quick.ctx.lo, step.ctx.lo);
            EXPECT_EQ(0, std::memcmp(quick.ctx.load_counters, step.ctx.load_counters, sizeof ctx.load_counters));
            EXPECT_EQ(quick.ctx.load_counter_index, step.ctx.load_counter_index);
            EXPECT_EQ(quick.ctx.pending_load_reg, step.ctx.pending_load_reg);
            EXPECT_EQ(quick.ctx.retired_load_reg, step.ctx.retired_load_reg);
            EXPECT_TRUE(quick.ram == step.ram) << "guest RAM differs";
            EXPECT_TRUE(quick.tags == step.tags) << "cache tags differ";
            EXPECT_TRUE(quick.executed == step.executed) << "executed-code record differs";
            if (mode == 2 && cut != kSteps) {
                EXPECT_GT(quick.block_runs, 1500u) << "blocks ran whole";
            }
        }
    }
}
