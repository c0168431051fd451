// Guest thread switches over the kernel's TCBs: the deterministic method (context saved into the TCB, escape to
// the scheduler loop) and the fiber method (one host fiber per guest thread) give the same guest-visible run.
#include "cpu/scheduler.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {

constexpr uint32_t kTcbA = 0x80007100u, kTcbB = 0x800071C0u;

// ChangeThread through the game's system-call stub: a0 = 3, a1 = the TCB; the stub returns through ra either way.
void change_thread(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    ctx->gpr[4] = 3;
    ctx->gpr[5] = target;
    ctx->gpr[31] = return_pc;
    psx_syscall(ctx, 0);
    leave(ctx, ctx->gpr[31]);
}

void thread_a(CPUState* ctx) {
    enter(0xBFC00300u);
    switch (take_resume(ctx)) {
    case 0:
        events().push_back(0xA0);
        ctx->gpr[16] = 0x1111;
        change_thread(ctx, kTcbB, 0xBFC00308u);
        return;
    case 0xBFC00308u:
        events().push_back(0xA8);
        events().push_back(ctx->gpr[16]);
        change_thread(ctx, kTcbB, 0xBFC00310u);
        return;
    default:
        events().push_back(0xAF);
        events().push_back(ctx->gpr[16]);
        leave(ctx, 0);
    }
}

void thread_b(CPUState* ctx) {
    enter(0xBFC00400u);
    if (take_resume(ctx) == 0) {
        events().push_back(0xB0);
        events().push_back(ctx->gpr[16]);
        ctx->gpr[16] = 0x2222;
        change_thread(ctx, kTcbA, 0xBFC00408u);
        return;
    }
    events().push_back(0xB8);
    events().push_back(ctx->gpr[16]);
    leave(ctx, 0);
}

void boot_only(CPUState* ctx) {
    enter(0xBFC00000u);
    events().push_back(0xB007);
    leave(ctx, 0);
}

}  // namespace

class Scheduler : public ExecMachine, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        setenv("PSX_HLE_SCHEDULER", GetParam(), 1);
        ExecMachine::SetUp();
        setup_threads({0xBFC00300u, 0xBFC00400u});
        add_row(0x1FC00300, thread_a);
        add_row(0x1FC00308, resume_stub<0xBFC00308u, thread_a>);
        add_row(0x1FC00310, resume_stub<0xBFC00310u, thread_a>);
        add_row(0x1FC00400, thread_b);
        add_row(0x1FC00408, resume_stub<0xBFC00408u, thread_b>);
    }
};

TEST_P(Scheduler, ThreadsSwitchBackAndForthKeepingTheirRegisters) {
    ASSERT_EQ(psx_hle_scheduler_enabled(), GetParam()[0] == '1');
    psx_scheduler_run(&ctx);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0xA0, 0xB0, 0, 0xA8, 0x1111, 0xB8, 0x2222, 0xAF, 0x1111}));
    EXPECT_EQ(g_sched_escape.code, 3u);
    EXPECT_EQ(peek(kTcbA + 0x08 + 4 * 16), 0x1111u);
    EXPECT_EQ(peek(kTcbB + 0x08 + 4 * 16), 0x2222u);
}

TEST_P(Scheduler, ChangeThreadEdgeCases) {
    ctx.gpr[16] = 0x5555;
    // To the running thread: nothing changes and the caller continues in place.
    ctx.gpr[4] = 3;
    ctx.gpr[5] = kTcbA;
    ctx.pc = 0xBFC00320u;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(psx_sched_current_tcb(&ctx), kTcbA);
    // To a closed TCB: the caller resumes from its own TCB (which the fiber method has just saved).
    poke(kTcbB, 0x1000);
    poke(kTcbA + 0x88, 0xBFC00330u);
    poke(kTcbA + 0x08 + 4 * 16, 0x9999);
    ctx.gpr[31] = 0xBFC00330u;
    ctx.gpr[5] = kTcbB;
    EXPECT_EQ(psx_syscall(&ctx, 0), 1);
    EXPECT_EQ(ctx.pc, 0xBFC00330u);
    EXPECT_EQ(ctx.gpr[16], psx_hle_scheduler_enabled() ? 0x9999u : 0x5555u);
    EXPECT_EQ(psx_sched_current_tcb(&ctx), kTcbA);
}

INSTANTIATE_TEST_SUITE_P(Methods, Scheduler, ::testing::Values("1", "0"),
                         [](const auto& info) { return std::string(info.param[0] == '1' ? "Hle" : "Fibers"); });

TEST_F(ExecMachine, SchedulerSwitchesAndTcbRules) {
    // With no TCB table the loop dispatches ctx.pc (the BIOS boot) and ends when it runs out.
    ctx.pc = 0xBFC00000u;
    add_row(0x1FC00000, boot_only);
    psx_scheduler_run(&ctx);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0xB007}));

    setup_threads({0xBFC00300u});
    EXPECT_TRUE(psx_sched_tcb_valid(&ctx, kTcbA));
    EXPECT_TRUE(psx_sched_tcb_valid(&ctx, kTcbB));
    EXPECT_FALSE(psx_sched_tcb_valid(&ctx, kTcbA + 4));
    EXPECT_FALSE(psx_sched_tcb_valid(&ctx, kTcbA + 0xC0 * 4));
    EXPECT_FALSE(psx_is_dispatchable(0));
    EXPECT_FALSE(psx_is_dispatchable(PSX_EXCEPTION_RETURN_SENTINEL));

    setenv("PSX_FIBER_STACK_KB", "100", 1);
    psx_scheduler_reset_for_test();
    EXPECT_EQ(psx_sched_fiber_stack_bytes_for_test(), 256u * 1024u);
    setenv("PSX_FIBER_STACK_KB", "300", 1);
    psx_scheduler_reset_for_test();
    EXPECT_EQ(psx_sched_fiber_stack_bytes_for_test(), 300u * 1024u);
    unsetenv("PSX_FIBER_STACK_KB");

    // An empty switch keeps the configured default; "0" selects fibers; anything else HLE.
    const struct {
        const char* value;
        int default_flag, expected;
    } cases[] = {{"", 0, 0}, {"", 1, 1}, {"0", 1, 0}, {"yes", 0, 1}};
    for (const auto& c : cases) {
        psx_scheduler_reset_for_test();
        setenv("PSX_HLE_SCHEDULER", c.value, 1);
        psx_hle_scheduler_set_default(c.default_flag);
        EXPECT_EQ(psx_hle_scheduler_enabled(), c.expected) << '"' << c.value << '"';
    }
}

TEST_F(ExecMachine, PersistedSentinelInATcbStopsTheRun) {
    setup_threads({PSX_EXCEPTION_RETURN_SENTINEL});
    EXPECT_EXIT(
        psx_scheduler_run(&ctx), ::testing::ExitedWithCode(1),
        "fatal: exception sentinel 0x80000048 persisted in TCB 0x80007100 resume PC \\(restore_context_from_tcb\\)");
    EXPECT_EXIT(psx_save_context_to_tcb(&ctx, kTcbA, PSX_EXCEPTION_RETURN_SENTINEL), ::testing::ExitedWithCode(1),
                "\\(save_context_to_tcb\\)");
    EXPECT_EXIT(psx_scheduler_resume_at(0), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x00000000");
}

namespace {
void resumes_elsewhere(CPUState* ctx) {
    enter(0xBFC00600u);
    events().push_back(0x60);
    psx_scheduler_resume_at(0xBFC00700u);  // a savestate restore: the loop resumes there
}
void asks_for_lobby(CPUState* ctx) {
    enter(0xBFC00700u);
    events().push_back(0x70);
    psx_request_return_to_lobby();
}
}  // namespace

TEST_F(ExecMachine, SavestateResumeAndReturnToLobbyEscapeToTheLoop) {
    add_row(0x1FC00600, resumes_elsewhere);
    add_row(0x1FC00700, asks_for_lobby);
    ctx.pc = 0xBFC00600u;
    psx_scheduler_run(&ctx);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x60, 0x70}));
    EXPECT_EQ(g_sched_escape.code, 4u);
    EXPECT_TRUE(psx_return_to_lobby_requested());
    EXPECT_TRUE(psx_scheduler_top_level_resume_active());
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);  // nesting state is reset after every escape
    EXPECT_EQ(g_psx_dispatch_depth, 0u);
    psx_clear_return_to_lobby();
    psx_scheduler_top_level_resume_clear();
}
