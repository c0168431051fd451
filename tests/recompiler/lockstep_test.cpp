// Lockstep against the interpreter: every rc_edges case, generated in the game form and in the BIOS form,
// must leave exactly the interpreter's registers, HI/LO, COP0, load scoreboard, memory and cycle count at
// every exit to the dispatch loop, and the game form at every block end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "tests/recompiler/cpu_compare.h"
#include "tests/recompiler/guest_image.h"

extern "C" {
const PsxGameTables* edg_psx_game_tables(void);
const PsxDispatchEntry* edb_psx_dispatch_rows(uint32_t* count);
const PsxGameTables* eps_psx_game_tables(void);
const PsxDispatchEntry* epb_psx_dispatch_rows(uint32_t* count);
const PsxGameTables* ibn_psx_game_tables(void);
}

namespace {

struct Snapshot {
    CPUState ctx;
    uint64_t cycles;
    std::vector<uint8_t> data;  // the routines' data buffer
};

constexpr uint32_t kData = 0x28000, kDataSize = 0x100;

Snapshot take(const CPUState& ctx) {
    Snapshot s{ctx, psx_get_cycle_count() + g_psx_cyc_batch, {}};
    s.data.assign(memory_get_ram_ptr() + kData, memory_get_ram_ptr() + kData + kDataSize);
    return s;
}

// Runs the interpreter to a native exit: the first arrival at the exit's address with at least its cycle count,
// since an exit at a loop head is reached once per iteration.
int interp_to(CPUState* ctx, const Snapshot& want, uint64_t* steps) {
    for (;;) {
        uint64_t n = 0;
        const int r = psx_interp_run_for_test(ctx, want.ctx.pc, 100000000, &n);
        *steps += n;
        psx_cyc_batch_flush();
        if (r != PSX_INTERP_OK || psx_get_cycle_count() + g_psx_cyc_batch >= want.cycles) return r;
        n = 0;
        psx_interp_run_for_test(ctx, 0xFFFFFFFFu, 1, &n);  // off the address, on to its next arrival
        *steps += n;
    }
}

struct LockCase {
    const char* name;
    uint32_t entry;
    uint32_t a0;
    uint32_t ends_at = 0;  // where the run leaves generated code: 0 when the case returns
};

// The exception cases end at the exception vector, where the test has no code.
const LockCase kCases[] = {
    {"branch_delay", 0x80020000u, 0},
    {"jalr_delay", 0x80020040u, 0},
    {"run_on", 0x80020100u, 0},
    {"region_case0", 0x80020200u, 0},
    {"region_case1", 0x80020200u, 1},
    {"alu", 0x80020300u, 0},
    {"syscall", 0x80020540u, 0},
    {"loop", 0x80020580u, 0},
    {"gte", 0x80020680u, 0},
    {"cop0", 0x80020700u, 0},
    {"cop_enabled", 0x80020780u, 0},
    {"cop1_unusable", 0x80020800u, 0, 0x80000080u},
    {"lwc0_unusable", 0x80020820u, 0, 0x80000080u},
    {"swc3_unusable", 0x80020870u, 0, 0x80000080u},
    {"unusable_in_delay_slot", 0x80020880u, 0, 0x80000080u},
    {"reserved", 0x80020500u, 0, 0x80000080u},
    {"reserved_in_delay_slot", 0x800208C0u, 0, 0x80000080u},
    {"cop2_command_unusable", 0x80020900u, 0, 0x80000080u},
    {"mtc2_unusable", 0x80020910u, 0, 0x80000080u},
    {"lwc2_unusable", 0x80020920u, 0, 0x80000080u},
    {"swc2_unusable", 0x80020930u, 0, 0x80000080u},
    {"mfc2_in_jal_slot", 0x80020940u, 0, 0x80000080u},
    {"gte_undefined", 0x80020980u, 0, 0x80000080u},
};

// What the exception cases leave for the kernel's handler, in either form and interpreted: EPC (the branch for
// a word in a delay slot, with Cause's branch-delay bit set), Cause's code and coprocessor, and the registers
// written before the exception.
struct Raised {
    uint32_t entry, epc, cause;
    std::vector<std::pair<uint32_t, uint32_t>> regs;
};
const Raised kRaised[] = {
    {0x80020500u, 0x80020504u, 10u << 2, {{2, 3}}},
    {0x800208C0u, 0x800208C4u, 0x80000000u | 10u << 2, {{2, 2}}},
    {0x80020880u, 0x80020884u, 0x80000000u | 3u << 28 | 11u << 2, {{2, 2}}},
    {0x80020900u, 0x80020904u, 2u << 28 | 11u << 2, {{2, 1}}},
    {0x80020910u, 0x80020914u, 2u << 28 | 11u << 2, {{2, 1}}},
    {0x80020920u, 0x80020924u, 2u << 28 | 11u << 2, {{2, 1}}},
    {0x80020930u, 0x80020934u, 2u << 28 | 11u << 2, {{2, 1}}},
    {0x80020940u, 0x80020944u, 0x80000000u | 2u << 28 | 11u << 2, {{2, 4}, {31, 0x8002094Cu}}},
    {0x80020980u, 0x800209B4u, 10u << 2, {{2, 0x1234}, {3, 0x1234}, {5, 0}, {6, 7}}},
};

// The routines as whole functions, and cut into parts of a few words over three units (parameter + kInParts).
constexpr int kInParts = 100;

// A software interrupt raised while interrupts are off makes every block end's check a full one, which game code
// leaves for the dispatch loop after: each block end is then an exit the interpreter is compared at.
void exit_at_every_block_end(CPUState* ctx) {
    ctx->cop0[PSX_COP0_SR] = 0x300u;
    ctx->cop0[PSX_COP0_CAUSE] = 0x100u;
}

class Lockstep : public ::testing::TestWithParam<int> {
protected:
    uint32_t speed_factor = 1;
    bool block_ends = false;
    const bool parts = GetParam() >= kInParts;
    const LockCase& lock_case() const { return kCases[GetParam() % kInParts]; }

    void fresh(const LockCase& c) {
        ASSERT_TRUE(rc_test::read_exe(RC_EDGES_EXE, &image));
        rc_test::boot_machine(&ctx);
        rc_test::load_text(image);
        psx_game_tables_install(parts ? eps_psx_game_tables() : edg_psx_game_tables());
        psx_write_word(0x80000000u | kData, 3);
        psx_write_word(0x80000000u | (kData + 4), 5);
        ctx.gpr[4] = c.a0;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0;
        ctx.cop0[PSX_COP0_SR] = 1;
        if (block_ends) exit_at_every_block_end(&ctx);
        psx_guest_cycle_scale_reset_for_test();
        psx_guest_cycle_scale_set(speed_factor);
        psx_cyc_batch_flush();
    }
    void TearDown() override {
        psx_game_tables_install(nullptr);
        psx_guest_cycle_scale_reset_for_test();
    }

    std::vector<Snapshot> native(const LockCase& c, bool bios) {
        fresh(c);
        std::vector<Snapshot> exits;
        uint32_t rows_n = 0;
        const PsxDispatchEntry* rows = parts ? epb_psx_dispatch_rows(&rows_n) : edb_psx_dispatch_rows(&rows_n);
        auto record = [&](CPUState* x, uint32_t) { exits.push_back(take(*x)); };
        auto via_rows = [&](CPUState* x, uint32_t a) {
            PsxGuestFn fn = rc_test::find_row(rows, rows_n, a & 0x1FFFFFFFu);
            if (!fn) return false;
            fn(x);
            return true;
        };
        const uint32_t left = bios ? rc_test::run_from(&ctx, c.entry, via_rows, record)
                                   : rc_test::run_from(&ctx, c.entry, rc_test::run_game_native, record);
        EXPECT_EQ(left, c.ends_at) << c.name;
        return exits;
    }

    void compare(const LockCase& c, bool bios) {
        const std::vector<Snapshot> exits = native(c, bios);
        ASSERT_FALSE(exits.empty());
        EXPECT_GT(exits.back().cycles, 0u);
        fresh(c);
        ctx.pc = c.entry;
        for (size_t k = 0; k < exits.size(); ++k) {
            const Snapshot& want = exits[k];
            uint64_t steps = 0;
            const int r = interp_to(&ctx, want, &steps);
            ASSERT_TRUE(r == PSX_INTERP_OK || r == PSX_INTERP_PC_ZERO) << c.name << " exit " << k << " result " << r;
            EXPECT_GT(steps, 0u) << c.name << " exit " << k;  // the interpreter ran this stretch itself
            const Snapshot got = take(ctx);
            const std::string where =
                std::string(c.name) + (bios ? " (bios)" : " (game)") + " exit " + std::to_string(k);
            rc_test::expect_same_cpu(got.ctx, want.ctx, where);
            EXPECT_EQ(got.data, want.data) << where;
            EXPECT_EQ(got.cycles, want.cycles) << where;
            if (::testing::Test::HasFailure()) return;
        }
    }
    rc_test::GuestImage image;
    CPUState ctx{};
};

TEST_P(Lockstep, GameFormMatchesTheInterpreterAtEveryExit) { compare(lock_case(), false); }
TEST_P(Lockstep, BiosFormMatchesTheInterpreterAtEveryExit) { compare(lock_case(), true); }
TEST_P(Lockstep, GameFormMatchesTheInterpreterAtEveryBlockEnd) {
    // The system-call case leaves a critical section, which would let the raised software interrupt in.
    if (std::string(lock_case().name) == "syscall") GTEST_SKIP() << "turns interrupts on";
    block_ends = true;
    compare(lock_case(), false);
}
// With a speed factor every charge is made on its own, in the steps' order, instead of gathering in a batch.
TEST_P(Lockstep, BothFormsMatchTheInterpreterUnderASpeedFactor) {
    speed_factor = 3;
    compare(lock_case(), false);
    compare(lock_case(), true);
}

// The values themselves, for the generated game and BIOS forms and the interpreter alike: the lockstep above
// shows the forms agree, this shows what they agree on.
TEST(ExceptionCases, LeaveTheBranchAndTheCauseForTheHandler) {
    rc_test::GuestImage image;
    ASSERT_TRUE(rc_test::read_exe(RC_EDGES_EXE, &image));
    uint32_t rows_n = 0;
    const PsxDispatchEntry* rows = edb_psx_dispatch_rows(&rows_n);
    auto via_rows = [&](CPUState* x, uint32_t a) {
        PsxGuestFn fn = rc_test::find_row(rows, rows_n, a & 0x1FFFFFFFu);
        if (!fn) return false;
        fn(x);
        return true;
    };
    for (const Raised& c : kRaised) {
        for (int form = 0; form < 3; ++form) {
            const char* names[] = {"game", "bios", "interpreted"};
            const std::string where = std::to_string(c.entry - 0x80020000u) + " " + names[form];
            CPUState ctx{};
            rc_test::boot_machine(&ctx);
            rc_test::load_text(image);
            psx_game_tables_install(edg_psx_game_tables());
            ctx.gpr[29] = 0x801FFF00u;
            ctx.cop0[PSX_COP0_SR] = 0x401;
            ctx.cop0[PSX_COP0_CAUSE] = 0x80000000u | (8u << 2);  // an earlier system call's, branch delay set
            uint32_t left = 0;
            if (form == 0) {
                left = rc_test::run_from(&ctx, c.entry, rc_test::run_game_native, [](CPUState*, uint32_t) {});
            } else if (form == 1) {
                left = rc_test::run_from(&ctx, c.entry, via_rows, [](CPUState*, uint32_t) {});
            } else {
                ctx.pc = c.entry;
                EXPECT_EQ(psx_interp_run_for_test(&ctx, 0x80000080u, 1000, nullptr), PSX_INTERP_OK) << where;
                left = ctx.pc;
            }
            psx_game_tables_install(nullptr);
            EXPECT_EQ(left, 0x80000080u) << where;
            EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], c.epc) << where;
            EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], c.cause) << where;
            EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3Fu, 0x4u) << where << ": the mode stack pushed";
            for (auto [r, v] : c.regs) EXPECT_EQ(ctx.gpr[r], v) << where << " r" << r;
        }
    }
}

constexpr int kCaseCount = int(sizeof kCases / sizeof kCases[0]);
static std::string case_name(const ::testing::TestParamInfo<int>& info) { return kCases[info.param % kInParts].name; }
INSTANTIATE_TEST_SUITE_P(RcEdges, Lockstep, ::testing::Range(0, kCaseCount), case_name);
// Every block boundary may hand over to another part: the parts keep the whole routine's exits and state.
INSTANTIATE_TEST_SUITE_P(RcEdgesInParts, Lockstep, ::testing::Range(kInParts, kInParts + kCaseCount), case_name);

// The interpreter benchmark's C program (CRC-32 and a sort, with calls, data and bss) generated from its
// symbol map: the whole run matches the interpreter at every exit, and the guest's own result agrees.
void run_benchmark_program_in_lockstep(uint32_t speed_factor, bool block_ends) {
    rc_test::GuestImage image;
    ASSERT_TRUE(rc_test::read_exe(RC_BENCH_EXE, &image));
    const uint32_t start = rc_test::map_symbol(RC_BENCH_MAP, "_start");
    const uint32_t exit_at = rc_test::map_symbol(RC_BENCH_MAP, "guest_exit");
    const uint32_t result = rc_test::map_symbol(RC_BENCH_MAP, "guest_result");
    ASSERT_NE(exit_at, 0u);
    CPUState ctx{};
    auto fresh = [&] {
        rc_test::boot_machine(&ctx);
        psx_guest_cycle_scale_reset_for_test();  // the fraction of a scaled charge starts afresh too
        psx_guest_cycle_scale_set(speed_factor);
        rc_test::load_text(image);
        psx_game_tables_install(ibn_psx_game_tables());
        // The program ends in a BREAK loop; a changed word there makes the lookup refuse it, so the run
        // stops at the first transfer that reaches it.
        psx_write_word(exit_at, 0x0000004Du);
        ctx.gpr[28] = image.gp;
        ctx.gpr[29] = image.sp ? image.sp : 0x801FFF00u;
        ctx.gpr[31] = 0;
        if (block_ends) exit_at_every_block_end(&ctx);
        psx_cyc_batch_flush();
    };
    fresh();
    std::vector<Snapshot> exits;
    std::vector<uint8_t> ram_after;
    const uint32_t left = rc_test::run_from(&ctx, start, rc_test::run_game_native,
                                            [&](CPUState* x, uint32_t) { exits.push_back(take(*x)); });
    EXPECT_EQ(left, exit_at);
    ram_after.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    const uint32_t native_result = rc_test::read_word_le(memory_get_ram_ptr(), result & 0x1FFFFFu);
    ASSERT_GE(exits.size(), 3u);  // the call of main, its return, the run-on into the exit loop, full checks
    if (block_ends) {
        EXPECT_GT(exits.size(), 10000u);  // every iteration of the program's loops
    }

    fresh();
    ctx.pc = start;
    for (size_t k = 0; k < exits.size(); ++k) {
        const Snapshot& want = exits[k];
        uint64_t steps = 0;
        const int r = interp_to(&ctx, want, &steps);
        ASSERT_TRUE(r == PSX_INTERP_OK || r == PSX_INTERP_PC_ZERO) << "exit " << k;
        const Snapshot got = take(ctx);
        ASSERT_EQ(got.ctx.pc, want.ctx.pc) << "exit " << k;
        ASSERT_EQ(0, std::memcmp(got.ctx.gpr, want.ctx.gpr, sizeof ctx.gpr)) << "exit " << k;
        ASSERT_EQ(got.ctx.hi, want.ctx.hi) << "exit " << k;
        ASSERT_EQ(got.ctx.lo, want.ctx.lo) << "exit " << k;
        ASSERT_EQ(0, std::memcmp(got.ctx.cop0, want.ctx.cop0, sizeof ctx.cop0)) << "exit " << k;
        ASSERT_EQ(got.cycles, want.cycles) << "exit " << k;
    }
    EXPECT_EQ(0, std::memcmp(ram_after.data(), memory_get_ram_ptr(), ram_after.size()));
    EXPECT_EQ(rc_test::read_word_le(memory_get_ram_ptr(), result & 0x1FFFFFu), native_result);
    psx_game_tables_install(nullptr);
}

TEST(LockstepProgram, InterpreterBenchmarkProgramMatchesAtEveryExit) {
    // Also under a speed factor, where every charge is made on its own instead of gathering in a batch.
    for (uint32_t factor : {1u, 3u}) {
        SCOPED_TRACE(factor);
        run_benchmark_program_in_lockstep(factor, false);
        psx_guest_cycle_scale_reset_for_test();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(LockstepProgram, InterpreterBenchmarkProgramMatchesAtEveryBlockEnd) {
    run_benchmark_program_in_lockstep(1, true);
    psx_guest_cycle_scale_reset_for_test();
}

}  // namespace
