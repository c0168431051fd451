// Interrupt delivery at block ends: VBlank at the NTSC and PAL periods entering the kernel's RAM vector as a
// nested dispatch, the state the handler sees, the return through the escape point, masking, the gates of the
// safe-point check, and the deferred thread switch.
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/scheduler.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {

struct Seen {
    uint32_t epc, cause, sr, in_exception;
    uint64_t cycle;
};
std::vector<Seen> s_seen;
uint32_t s_ack_mask = 1;  // I_STAT bits the handler acknowledges
bool s_switch_threads = false;

// The kernel's exception handler: notes what it sees, clobbers a register, acknowledges, returns by RFE.
void exception_handler(CPUState* ctx) {
    enter(0x80001000u);
    s_seen.push_back({ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_CAUSE], ctx->cop0[PSX_COP0_SR],
                      uint32_t(psx_get_in_exception()), psx_get_cycle_count()});
    events().push_back(0xE0);
    ctx->gpr[8] = 0xBAD;
    if (s_ack_mask) psx_write_word(0x1F801070u, ~s_ack_mask);
    if (s_switch_threads) {
        // What the kernel does when an event wakes another thread: the interrupted thread's context goes to its
        // TCB and the other thread becomes current.
        psx_sched_save_context(ctx, 0x80007100u, ctx->cop0[PSX_COP0_EPC]);
        psx_sched_set_current_tcb(ctx, 0x800071C0u);
    }
    psx_rfe_mark_escape();
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    leave(ctx, ctx->cop0[PSX_COP0_EPC]);
}

uint64_t s_block_cycles = 1000;
uint64_t s_stop_cycle = 0;

// A guest loop: one block per entry, each ending at the resume point 0xBFC00204.
void spin(CPUState* ctx) {
    enter(0xBFC00200u);
    take_resume(ctx);
    ctx->gpr[8] = 0x7777;
    run_block(ctx, uint32_t(s_block_cycles));
    EXPECT_EQ(ctx->gpr[8], 0x7777u);
    leave(ctx, psx_get_cycle_count() >= s_stop_cycle ? 0 : 0xBFC00204u);
}

}  // namespace

class Interrupts : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        s_seen.clear();
        s_ack_mask = 1;
        s_switch_threads = false;
        s_block_cycles = 1000;
        install_exception_vector();
        add_row(0x1000, exception_handler);
        add_row(0x1FC00200, spin);
        add_row(0x1FC00204, resume_stub<0xBFC00204u, spin>);
        ctx.cop0[PSX_COP0_SR] = 0x401;  // IEc and IM2
    }
    void run_until(uint64_t cycle) {
        s_stop_cycle = cycle;
        psx_dispatch(&ctx, 0xBFC00200u);
    }
};

TEST_F(Interrupts, VBlankIsDeliveredAtBlockEndsEveryFrameInBothStandards) {
    for (int pal = 0; pal < 2; ++pal) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        SetUp();
        psx_video_timing_set_pal(pal);
        const uint64_t period = pal ? 677376 : 564480;
        psx_write_word(0x1F801074u, 1);
        run_until(3 * period + 5 * s_block_cycles);

        ASSERT_EQ(s_seen.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            const Seen& s = s_seen[k];
            EXPECT_GE(s.cycle, (k + 1) * period);
            EXPECT_LT(s.cycle, (k + 1) * period + s_block_cycles);
            EXPECT_EQ(s.epc, 0xBFC00204u);
            EXPECT_EQ(s.cause & 0x7Cu, 0u);       // exception code 0: interrupt
            EXPECT_EQ(s.cause & 0x400u, 0x400u);  // IP2: the hardware line is pending
            EXPECT_EQ(s.sr & 0x3Fu, 0x04u);       // pushed: interrupts off, the old IEc one level up
            EXPECT_EQ(s.in_exception, 1u);
        }
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
        EXPECT_EQ(psx_get_in_exception(), 0);
        EXPECT_EQ(g_psx_dispatch_depth, 0u);
        EXPECT_EQ(g_vblank_raise_count, 3u);
    }
}

TEST_F(Interrupts, MaskedLineStaysPendingUntilUnmasked) {
    run_until(564480 + 2000);
    EXPECT_TRUE(s_seen.empty());
    EXPECT_EQ(psx_irq_get_stat() & 1u, 1u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);

    psx_write_word(0x1F801074u, 1);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0x400u);
    const uint64_t unmasked_at = psx_get_cycle_count();
    run_until(unmasked_at + 3000);
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_LT(s_seen[0].cycle, unmasked_at + s_block_cycles + 1);
    EXPECT_EQ(psx_irq_get_stat() & 1u, 0u);
}

TEST_F(Interrupts, SafePointGates) {
    struct Case {
        const char* name;
        uint32_t sr, i_mask, raise, cause_sw;
        size_t deliveries;
        int quiet;
    };
    const Case cases[] = {
        {"delivered", 0x401, 1, 1, 0, 1, 0},
        {"stat without mask", 0x401, 0, 1, 0, 0, 1},
        {"IEc clear", 0x400, 1, 1, 0, 0, 1},
        {"IM2 clear, hardware line", 0x001, 1, 1, 0, 0, 1},
        {"IM2 clear, software interrupt", 0x101, 0, 0, 0x100, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ctx.cop0[PSX_COP0_SR] = c.sr;
        ctx.cop0[PSX_COP0_CAUSE] |= c.cause_sw;
        s_ack_mask = c.raise;
        if (c.cause_sw) s_ack_mask = 0;
        psx_write_word(0x1F801074u, c.i_mask);
        if (c.raise) psx_irq_raise(IRQ_VBLANK, 0);
        psx_irq_arm_compiled_resume_pc(0xBFC00204u);
        // Generated code answers the quiet cases in line: only where the full check delivers nothing, and
        // counting exactly what the full check counts.
        const PsxIrqQuick before = g_psx_irq_quick;
        const int quiet = psx_check_interrupts_quiet(&ctx);
        const PsxIrqQuick answered = g_psx_irq_quick;
        g_psx_irq_quick = before;
        psx_check_interrupts_at(&ctx, 0xBFC00204u);
        if (c.cause_sw) ctx.cop0[PSX_COP0_CAUSE] &= ~c.cause_sw;
        EXPECT_EQ(s_seen.size(), c.deliveries);
        EXPECT_EQ(quiet, c.quiet);
        if (quiet) {
            EXPECT_EQ(answered.path_entry, g_psx_irq_quick.path_entry);
            EXPECT_EQ(answered.path_fast_sr, g_psx_irq_quick.path_fast_sr);
            EXPECT_EQ(answered.path_fast_none, g_psx_irq_quick.path_fast_none);
            EXPECT_EQ(answered.fast_maintenance, g_psx_irq_quick.fast_maintenance);
        }
    }
}

TEST_F(Interrupts, QuietAnswerLeavesExceptionsAndPollsToTheFullCheck) {
    psx_write_word(0x1F801074u, 1);
    psx_irq_raise(IRQ_VBLANK, 0);
    ctx.cop0[PSX_COP0_SR] = 0x400;  // pending but masked: quiet
    EXPECT_EQ(psx_check_interrupts_quiet(&ctx), 1);
    // The check whose count reaches the maintenance polls runs in full.
    const uint32_t saved = g_psx_irq_quick.fast_maintenance;
    g_psx_irq_quick.fast_maintenance = 0x3FFFu;
    EXPECT_EQ(psx_check_interrupts_quiet(&ctx), 0);
    g_psx_irq_quick.fast_maintenance = saved;
    // Inside an exception, and with cycles still in the batch, the full check decides.
    g_psx_irq_quick.in_exception = 1;
    EXPECT_EQ(psx_check_interrupts_quiet(&ctx), 0);
    g_psx_irq_quick.in_exception = 0;
    g_psx_cyc_batch = 3;
    EXPECT_EQ(psx_check_interrupts_quiet(&ctx), 0);
    g_psx_cyc_batch = 0;
}

TEST_F(Interrupts, HandlerThatAcknowledgesNothingIsNotReenteredDuringTheCooldown) {
    s_ack_mask = 0;
    psx_write_word(0x1F801074u, 1);
    psx_irq_raise(IRQ_VBLANK, 0);
    psx_check_interrupts_at(&ctx, 0xBFC00204u);
    ASSERT_EQ(s_seen.size(), 1u);
    psx_check_interrupts_at(&ctx, 0xBFC00204u);
    EXPECT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(psx_irq_last_outcome_for_test(), 0x202);
    psx_advance_cycles(0x2000);
    psx_check_interrupts_at(&ctx, 0xBFC00204u);
    EXPECT_EQ(s_seen.size(), 2u);
}

TEST_F(Interrupts, ResumeAddressZeroEntersTheHandlerWithTheSentinel) {
    psx_write_word(0x1F801074u, 1);
    poke(0x80000048u, 0x12345678u);
    psx_irq_raise(IRQ_VBLANK, 0);
    ctx.gpr[8] = 0x7777;
    psx_check_interrupts(&ctx);  // no block-edge pc latched
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].epc, PSX_EXCEPTION_RETURN_SENTINEL);
    EXPECT_EQ(peek(0x80000048u), 0u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    const IrqContextRecord* rec = psx_irqctx_get(g_irqctx_seq - 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->escape_reason, 3u);
    EXPECT_EQ(rec->same_thread, 0u);
    EXPECT_EQ(ctx.gpr[8], 0xBADu);  // nothing to resume, so the interrupted registers are not put back
}

namespace {

void thread_a(CPUState* ctx) {
    enter(0xBFC00300u);
    if (take_resume(ctx) == 0) {
        events().push_back(0xA0);
        // A nested native call: the overlay and HLE paths run guest code this way.
        ctx->gpr[31] = 0xBFC00308u;
        psx_dispatch_call(ctx, 0xBFC00500u, 0xBFC00308u);
        events().push_back(0xA8);
        leave(ctx, 0);
        return;
    }
    events().push_back(0xA9);
    leave(ctx, 0);
}

void inner(CPUState* ctx) {
    enter(0xBFC00500u);
    if (take_resume(ctx) == 0) {
        events().push_back(0x50);
        psx_irq_raise(IRQ_VBLANK, 0);
        leave(ctx, 0xBFC00504u);
        return;
    }
    events().push_back(0x54);
    leave(ctx, ctx->gpr[31]);
}

void thread_b(CPUState* ctx) {
    enter(0xBFC00400u);
    events().push_back(0xB0);
    leave(ctx, 0);
}

}  // namespace

TEST_F(Interrupts, ThreadSwitchMadeByAHandlerInsideNestedCodeIsDeferred) {
    setup_threads({0xBFC00300u, 0xBFC00400u});
    add_row(0x1FC00300, thread_a);
    add_row(0x1FC00308, resume_stub<0xBFC00308u, thread_a>);
    add_row(0x1FC00400, thread_b);
    add_row(0x1FC00500, inner);
    add_row(0x1FC00504, resume_stub<0xBFC00504u, inner>);
    s_switch_threads = true;
    psx_write_word(0x1F801074u, 1);

    psx_scheduler_run(&ctx);

    // The interrupted thread finished its nested block before the switch happened at the next check.
    EXPECT_EQ(events(), (std::vector<uint32_t>{0xA0, 0x50, 0xE0, 0x54, 0xB0}));
    EXPECT_EQ(peek(tcb(0) + 0x88), 0xBFC00308u);
    EXPECT_EQ(psx_sched_current_tcb(&ctx), tcb(1));
}

TEST_F(Interrupts, ThreadSwitchWithoutDeferralEscapesAtOnce) {
    setenv("PSX_DEFER_SWITCH", "0", 1);
    interrupts_reload_env_switches_for_test();
    setup_threads({0xBFC00300u, 0xBFC00400u});
    add_row(0x1FC00300, thread_a);
    add_row(0x1FC00400, thread_b);
    add_row(0x1FC00500, inner);
    s_switch_threads = true;
    psx_write_word(0x1F801074u, 1);

    psx_scheduler_run(&ctx);

    EXPECT_EQ(events(), (std::vector<uint32_t>{0xA0, 0x50, 0xE0, 0xB0}));
    EXPECT_EQ(peek(tcb(0) + 0x88), 0xBFC00504u);  // the kernel saved the interrupted pc
}

TEST_F(Interrupts, VideoTimingAndVBlankScheduling) {
    const uint32_t generation = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_generation(), generation + 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);

    // Advancing by two frames at once raises two VBlanks in one call.
    const uint64_t raised = g_vblank_raise_count;
    interrupts_advance_cycles(2 * 564480 + 5);
    EXPECT_EQ(g_vblank_raise_count - raised, 2u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 564480u - 5);
    EXPECT_EQ(psx_irq_get_stat() & 1u, 1u);

    // With VBlank unmasked, the idle query sees it as the next interrupt source.
    psx_write_word(0x1F801074u, 0);
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    psx_write_word(0x1F801074u, 1);
    EXPECT_EQ(cycles_to_next_event(), 564480u - 5);
}
