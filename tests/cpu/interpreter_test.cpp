// The MIPS interpreter on real guest code built by the cross compiler: the instruction-set tour, the load
// delay of kernel code, delay-slot rules, guest exceptions and traps.
#include <cstring>
#include <vector>

#include "tests/support/exec_fixture.h"
#include "cpu/interpreter_internal.h"
#include "widescreen/widescreen.h"
#include "tests/support/guest_program.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"

namespace {

constexpr uint32_t kStop = 0x80001F00u;  // a return address nothing else uses

class Interpreter : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        dirty_ram_reset_for_boot();
        dirty_ram_reload_env_switches_for_test();
        dirty_ram_ld_delay_discard();
        psx_guest_cycle_scale_reset_for_test();
        psx_idle_skip_set_enabled(0);
    }
    // Copies the words of [from, to) of a loaded program to another guest address.
    void copy_code(uint32_t from, uint32_t to, uint32_t dest) {
        uint8_t* ram = memory_get_ram_ptr();
        std::memmove(ram + (dest & 0x1FFFFFFFu), ram + (from & 0x1FFFFFFFu), to - from);
        dirty_ram_mark_executable_range(dest, to - from);
    }
    int run(uint32_t pc, uint64_t max_steps = 100000) {
        ctx.pc = pc;
        ctx.gpr[31] = kStop;
        return psx_interp_run_for_test(&ctx, kStop, max_steps, nullptr);
    }
};

TEST_F(Interpreter, InstructionSetTourPassesEveryCheck) {
    const GuestProgram p = load_guest_program("interp_ops", &ctx);
    uint64_t steps = 0;
    ASSERT_EQ(psx_interp_run_for_test(&ctx, p.sym("guest_exit"), 1000000, &steps), PSX_INTERP_OK);
    EXPECT_EQ(peek(p.sym("guest_done")), 1u);
    const uint32_t result = peek(p.sym("guest_result"));
    EXPECT_EQ(result, 0u) << "failures " << (result >> 16) << ", first failing check " << (result & 0xFFFF);
    EXPECT_EQ(peek(p.sym("checks_run")), 89u);
}

TEST_F(Interpreter, InstructionSetTourThroughTheDispatchLoop) {
    const GuestProgram p = load_guest_program("interp_ops", &ctx);
    const uint64_t blocks = g_dirty_ram_blocks_run;
    psx_dispatch_call(&ctx, p.entry, p.sym("guest_exit"));
    EXPECT_EQ(peek(p.sym("guest_done")), 1u);
    EXPECT_EQ(peek(p.sym("guest_result")), 0u);
    // The calls of the tour are local to dirty code: the whole program is one interpreted run.
    EXPECT_EQ(g_dirty_ram_blocks_run - blocks, 1u);
    EXPECT_EQ(g_exec_phase, ExecPhase::Native);
    EXPECT_EQ(g_dirty_interp_active, 0);
}

// Reporting to the precise-geometry hooks observes only: the tour passes with the same steps and cycles.
TEST_F(Interpreter, PreciseGeometryReportsLeaveTheRunUnchanged) {
    uint64_t steps[2] = {}, cycles[2] = {};
    for (int on = 0; on < 2; ++on) {
        SetUp();
        const GuestProgram p = load_guest_program("interp_ops", &ctx);
        g_psx_pgxp_hooks = on;
        const uint64_t c0 = psx_get_cycle_count();
        const int r = psx_interp_run_for_test(&ctx, p.sym("guest_exit"), 1000000, &steps[on]);
        cycles[on] = psx_get_cycle_count() - c0;
        g_psx_pgxp_hooks = 0;
        ASSERT_EQ(r, PSX_INTERP_OK);
        EXPECT_EQ(peek(p.sym("guest_result")), 0u);
        EXPECT_EQ(peek(p.sym("checks_run")), 89u);
    }
    EXPECT_EQ(steps[0], steps[1]);
    EXPECT_EQ(cycles[0], cycles[1]);
}

// A load in kernel code (below 64 KiB) delivers its value one instruction late; elsewhere at once.
TEST_F(Interpreter, LoadDelayAppliesOnlyToKernelCode) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    poke(0x80002000u, 0xCAFEBABEu);
    struct Case {
        uint32_t at;
        uint32_t v0;
    } cases[] = {{0x80001000u, 0x1111u}, {0x80120000u, 0xCAFEBABEu}};
    for (const Case& c : cases) {
        copy_code(p.sym("ld_delay_probe"), p.sym("ld_delay_probe_end"), c.at);
        ctx.gpr[4] = 0x80002000u;
        ASSERT_EQ(run(c.at), PSX_INTERP_OK) << std::hex << c.at;
        EXPECT_EQ(ctx.gpr[2], c.v0) << std::hex << c.at;
        EXPECT_EQ(ctx.gpr[3], 0xCAFEBABEu) << std::hex << c.at;
    }
}

TEST_F(Interpreter, LwlInTheLoadDelaySlotMergesIntoTheLoadedValue) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    poke(0x80002000u, 0x44332211u);
    poke(0x80002004u, 0x88776655u);
    for (uint32_t at : {0x80001000u, 0x80120000u}) {
        copy_code(p.sym("ld_delay_lwl"), p.sym("ld_delay_lwl_end"), at);
        ctx.gpr[4] = 0x80002000u;
        ASSERT_EQ(run(at), PSX_INTERP_OK);
        EXPECT_EQ(ctx.gpr[8], 0x66552211u) << std::hex << at;
    }
}

TEST_F(Interpreter, JumpInABranchDelaySlotIsRecordedAndTheBranchStillGoes) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    const uint32_t at = p.sym("delay_branch");
    const uint64_t aborts = g_dirty_ram_aborts;
    ctx.pc = at;
    EXPECT_EQ(psx_interp_step(&ctx), PSX_INTERP_UNSUPPORTED);
    uint32_t pc = 0, insn = 0;
    const char* reason = psx_interp_unsupported(&pc, &insn);
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, "control-transfer in delay slot");
    EXPECT_EQ(pc, at + 4);
    EXPECT_EQ(insn >> 26, 2u);   // the J
    EXPECT_EQ(ctx.pc, at + 12);  // the branch's own target
    EXPECT_EQ(g_dirty_ram_aborts - aborts, 1u);
}

// Misaligned jump targets, loads and stores raise the guest's address-error exception.
TEST_F(Interpreter, AddressErrorsEnterTheExceptionVector) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    struct Case {
        const char* routine;
        uint32_t fault_offset;  // of the faulting instruction from the routine
        uint32_t bad_address;
        uint32_t code;
    } cases[] = {
        {"misaligned_jr", 8, 0x80010002u, 4},
        {"misaligned_lw", 0, 0x80100001u, 4},
        {"misaligned_sh", 0, 0x80100001u, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        ctx.cop0[PSX_COP0_SR] = 0x401;
        ctx.cop0[PSX_COP0_CAUSE] = 0x80000000u;
        ctx.gpr[4] = 0x80100000u;
        ctx.pc = p.sym(c.routine);
        ASSERT_EQ(psx_interp_run_for_test(&ctx, 0x80000080u, 10, nullptr), PSX_INTERP_OK);
        EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], p.sym(c.routine) + c.fault_offset);
        EXPECT_EQ(ctx.cop0[8], c.bad_address);
        EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], c.code << 2) << "branch-delay bit cleared, code set";
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x404u) << "interrupt-enable and mode stack pushed";
    }
    // With BEV set the exception goes to the ROM vector.
    ctx.cop0[PSX_COP0_SR] = PSX_SR_BEV;
    ctx.pc = p.sym("misaligned_lw");
    ASSERT_EQ(psx_interp_step(&ctx), PSX_INTERP_OK);
    EXPECT_EQ(ctx.pc, 0xBFC00180u);
}

TEST_F(Interpreter, SyscallEnterCriticalSectionIsCarriedOutInPlace) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ASSERT_EQ(run(p.sym("syscall_enter_critical")), PSX_INTERP_OK);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(ctx.gpr[3], 0x101u) << "execution went on after the SYSCALL";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 1u, 0u);
}

TEST_F(Interpreter, BreakEndsTheRunWithItsCrashText) {
    const GuestProgram p = load_guest_program("interp_edges", &ctx);
    char expected[64];
    // The assembler puts `break 0x123` in the upper code field; the trap reports bits 6-25 of the word.
    std::snprintf(expected, sizeof expected, "BREAK @ PC=0x%08X, code=0x48C00", p.sym("break_here"));
    EXPECT_EXIT(run(p.sym("break_here")), ::testing::ExitedWithCode(1), expected);
}

// Reserved SPECIAL functions do nothing; a reserved primary opcode raises the reserved-instruction exception.
TEST_F(Interpreter, ReservedEncodings) {
    poke(0x80120000u, 0x00000001u);  // SPECIAL function 0x01
    poke(0x80120004u, 0xFC000000u);  // primary opcode 0x3F
    ctx.pc = 0x80120000u;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    const CPUState before = ctx;
    EXPECT_EQ(psx_interp_step(&ctx), PSX_INTERP_OK);
    EXPECT_EQ(ctx.pc, 0x80120004u);
    EXPECT_EQ(std::memcmp(ctx.gpr, before.gpr, sizeof ctx.gpr), 0);
    EXPECT_EQ(psx_interp_step(&ctx), PSX_INTERP_OK);
    EXPECT_EQ(ctx.pc, 0x80000080u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80120004u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 10u << 2);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x404u);
    EXPECT_EQ(std::memcmp(ctx.gpr, before.gpr, sizeof ctx.gpr), 0);
}

TEST_F(Interpreter, DecodableWordClassification) {
    struct Case {
        uint32_t word;
        int decodable;
    } cases[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFDu, 0}, {0x00000000u, 1}, {0x00000001u, 0}, {0x03E00008u, 1},
                 {0x0000000Cu, 1}, {0x04110000u, 1}, {0x04020000u, 0}, {0x8C820000u, 1}, {0xC8000000u, 1},
                 {0x4C000000u, 0}, {0x9C000000u, 0}, {0xE8000000u, 1}, {0xEC000000u, 0}};
    for (const Case& c : cases) EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.decodable) << std::hex << c.word;
}

uint32_t s_handler_epc = 0, s_handler_cause = 0;
void software_interrupt_handler(CPUState* ctx) {
    exec_test::enter(0x80001000u);
    s_handler_epc = ctx->cop0[PSX_COP0_EPC];
    s_handler_cause = ctx->cop0[PSX_COP0_CAUSE];
    ctx->cop0[PSX_COP0_CAUSE] &= ~0x300u;
    psx_rfe_mark_escape();
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    exec_test::leave(ctx, ctx->cop0[PSX_COP0_EPC]);
}

// MTC0 to Cause raising a software interrupt while SR enables it takes it at the next instruction.
TEST_F(Interpreter, SoftwareInterruptFromMtc0IsTakenAtTheNextInstruction) {
    install_exception_vector();
    exec_test::add_row(0x1000, software_interrupt_handler);
    s_handler_epc = 0;
    ctx.gpr[8] = 0x100;
    ctx.cop0[PSX_COP0_SR] = 0x101;
    uint32_t next = 0;
    exec_one_fetched(&ctx, 0x80120000u, 0x40886800u, &next);  // mtc0 t0, Cause
    EXPECT_EQ(s_handler_epc, 0x80120004u);
    EXPECT_EQ(s_handler_cause & 0x37Cu, 0x100u) << "interrupt exception with the software bit";
}

}  // namespace

namespace {

// The scrolling-backdrop idiom: camera X (scratchpad 0x1F800176) times 0x66666667, the high word shifted right
// by 5, then two ADDIU from the result with different immediates.
TEST_F(Interpreter, BackdropSitesAreFoundByScanningTheCode) {
    struct Case {
        uint16_t imm1, imm2;
        int kind1, kind2, value;
    } cases[] = {{0, 256, 1, 2, 256}, {64, 64, 0, 0, 0}};
    uint32_t base = 0x80120000u;
    for (const Case& c : cases) {
        const uint32_t code[] = {
            0x3C081F80u,              // lui   t0, 0x1F80
            0x95090176u,              // lhu   t1, 0x176(t0)
            0x3C0A6666u,              // lui   t2, 0x6666
            0x354A6667u,              // ori   t2, t2, 0x6667
            0x01490018u,              // mult  t2, t1
            0x00005810u,              // mfhi  t3
            0x000B6143u,              // sra   t4, t3, 5
            0x25900000u | c.imm1,     // addiu s0, t4, imm1
            0x25910000u | c.imm2,     // addiu s1, t4, imm2
            0x03E00008u,          0,  // jr ra; nop
        };
        for (uint32_t i = 0; i < sizeof code / 4; ++i) poke(base + 4 * i, code[i]);
        int value = -1;
        EXPECT_EQ(ws_backdrop_site_at(base + 28, &value), c.kind1);
        if (c.kind1) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(ws_backdrop_site_at(base + 32, &value), c.kind2);
        EXPECT_EQ(ws_backdrop_site_at(base + 24, &value), 0);
        base += 0x1000;
    }
}

// Cull sites configured in the widescreen engine: at 16:9 projection (X margin 53) the interpreter widens the
// game's instruction at a site and nowhere else; at 4:3 the site runs as the game wrote it.
TEST_F(Interpreter, CullSitesWidenTheGamesTestsOnlyWithAMargin) {
    constexpr uint32_t kCode = 0x80040000u;
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        void (*configure)(uint32_t site);
        int32_t a0;
        uint32_t v0_wide, v0_plain;
    };
    const Case cases[] = {
        {"slti v0, a0, 320 at 372",
         {0x28820140u, 0x03E00008u, 0},
         [](uint32_t site) { gpu_ws_set_explicit_cull_sites(nullptr, 0, &site, 1, nullptr, 0); },
         372,
         1,
         0},
        {"bltz a0 at -40",
         {0x04800003u, 0x24020000u, 0x03E00008u, 0, 0x03E00008u, 0x24020001u},
         [](uint32_t site) { gpu_ws_set_branch_cull_sites(&site, 1, nullptr, 0, nullptr, 0); },
         -40,
         0,
         1},
        {"subu v0, zero, a0 at 10",
         {0x00041023u, 0x03E00008u, 0},
         [](uint32_t site) { gpu_ws_set_negsub_cull_sites(&site, 1); },
         10,
         uint32_t(-63),
         uint32_t(-10)},
    };
    for (const Case& c : cases) {
        for (int wide = 0; wide < 2; ++wide) {
            SetUp();
            gpu_ws_reset_for_test();
            for (size_t i = 0; i < c.words.size(); ++i) poke(kCode + 4 * uint32_t(i), c.words[i]);
            dirty_ram_mark_executable_range(kCode, uint32_t(4 * c.words.size()));
            c.configure(kCode);
            if (wide) {
                gpu_ws_configure(16, 9, 0, 0, 1);
                gpu_ws_set_full_2d(1);
            }
            ctx.gpr[4] = uint32_t(c.a0);
            ctx.gpr[2] = 0xDEADu;
            ASSERT_EQ(run(kCode), PSX_INTERP_OK) << c.what;
            EXPECT_EQ(ctx.gpr[2], wide ? c.v0_wide : c.v0_plain) << c.what << (wide ? " at 16:9" : " at 4:3");
        }
    }
    gpu_ws_reset_for_test();
}

}  // namespace
