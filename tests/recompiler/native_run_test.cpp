// Generated units of the rc_edges guest routines, in the game form and in the BIOS form, run on a fresh
// machine through the game lookup, the BIOS-form dispatch rows and the execution core's dispatch loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "cpu/precise_slice.h"
#include "tests/recompiler/guest_image.h"

extern "C" {
const PsxGameTables* edg_psx_game_tables(void);
const PsxDispatchEntry* edb_psx_dispatch_rows(uint32_t* count);
void edg_func_80020000(CPUState* ctx);
void edg_func_80020580(CPUState* ctx);
void edb_func_00020040_cont_A0020054(CPUState* ctx);
}

namespace {

constexpr uint32_t kBuffer = 0x80028000u;

enum class Via { Game, BiosRows };

struct Case {
    const char* name;
    uint32_t entry;
    uint32_t a0;
    std::vector<std::pair<int, uint32_t>> regs;  // register number, expected value
};

uint32_t ram_word(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return v;
}

class NativeRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rc_test::read_exe(RC_EDGES_EXE, &image));
        rc_test::boot_machine(&ctx);
        rc_test::load_text(image);
        psx_game_tables_install(edg_psx_game_tables());
        rows = edb_psx_dispatch_rows(&row_count);
        g_psx_precise_slice = 0;
        psx_switches_changed();
        // The counted loop reads two words of the buffer.
        psx_write_word(kBuffer, 3);
        psx_write_word(kBuffer + 4, 5);
    }
    void TearDown() override {
        psx_game_tables_install(nullptr);
        g_psx_precise_slice = 0;
        psx_switches_changed();
        unsetenv("PSX_PRECISE_ALWAYS");
        psx_precise_slice_reload_env_switches_for_test();
    }

    // Runs from entry with ra = 0 until the routine returns; answers the first address without native code.
    uint32_t run(Via via, uint32_t entry) {
        ctx.gpr[31] = 0;
        ctx.gpr[29] = 0x801FFF00u;
        auto none = [](CPUState*, uint32_t) {};
        if (via == Via::Game) return rc_test::run_from(&ctx, entry, rc_test::run_game_native, none);
        auto bios = [this](CPUState* c, uint32_t a) {
            PsxGuestFn fn = rc_test::find_row(rows, row_count, a & 0x1FFFFFFFu);
            if (!fn) return false;
            fn(c);
            return true;
        };
        return rc_test::run_from(&ctx, entry, bios, none);
    }

    rc_test::GuestImage image;
    CPUState ctx{};
    const PsxDispatchEntry* rows = nullptr;
    uint32_t row_count = 0;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        {"branch_delay", 0x80020000u, 0, {{2, 0x600D}, {8, 5}, {9, 1}}},
        {"jalr_delay", 0x80020040u, 0, {{2, 0x77}, {3, 0x78}, {10, 0x800200C0u}, {31, 0x80020054u}}},
        {"run_on", 0x80020100u, 0, {{2, 11}, {3, 2}}},
        {"region_case0", 0x80020200u, 0, {{2, 0x110}}},
        {"region_case1", 0x80020200u, 1, {{2, 0x120}}},
        {"syscall", 0x80020540u, 0, {{3, 1}, {2, 1}}},
        {"loop", 0x80020580u, 0, {{2, 20 * 3 + 5}, {8, 0}, {10, 5}}},
        {"cop0", 0x80020700u, 0, {{8, 0x401}, {10, 0x3F}, {12, 0x300}, {13, 0x33F}}},
        {"gte", 0x80020680u, 0, {{12, 0x00100020u}, {10, 0x40000000u}}},  // SQR (unshifted) of IR1 = -0x8000
        {"cop_enabled", 0x80020780u, 0, {{2, 0x5A}, {3, 0x5B}, {8, 0x401}, {10, 0xB0000401u}}},
        {"alu",
         0x80020300u,
         0,
         {{9, 0x5678},
          {10, 0x78},
          {11, 0x78},
          {12, 0x7800},
          {14, 0xFFFFFFFFu},
          {15, 0xFFFFFFFFu},
          {17, 0xC3D4FFFFu},
          {18, 0xA1B2C3D4u},
          {19, 0x12345678u},
          {20, 0x8F7E6D5Cu},
          {21, 0xB3E71A4Cu},
          {22, 0xA1B2C3D0u},
          {23, 0xF0F0u},
          {1, 0x1234FFFFu},
          {5, 1},
          {6, 0}}},
    };
    return c;
}

TEST_F(NativeRun, EachCaseGivesTheGuestResultInBothForms) {
    for (Via via : {Via::Game, Via::BiosRows}) {
        for (const Case& c : cases()) {
            SetUp();
            ctx.gpr[4] = c.a0;
            // Interrupts and the interrupt line enabled: entering the critical section answers 1.
            ctx.cop0[PSX_COP0_SR] = 0x401;
            EXPECT_EQ(run(via, c.entry), 0u) << c.name;
            for (auto [r, v] : c.regs)
                EXPECT_EQ(ctx.gpr[r], v) << c.name << " r" << r << (via == Via::Game ? " (game)" : " (bios)");
            EXPECT_EQ(g_psx_cyc_bb_defer, 0) << c.name;
        }
    }
}

TEST_F(NativeRun, MultiplyDivideAndPartialStoresReachMemory) {
    ctx.cop0[PSX_COP0_SR] = 1;
    ASSERT_EQ(run(Via::Game, 0x80020300u), 0u);
    const int64_t product = int64_t(-300) * 70000;
    const uint64_t uproduct = uint64_t(uint32_t(-300)) * 70000u;
    const std::pair<uint32_t, uint32_t> words[] = {
        {0, 0xFFFFFFFFu},
        {4, 5},
        {8, 1},
        {12, 0xFFFFFFFBu},  // DIV by 0, non-negative and negative
        {16, 0x80000000u},
        {20, 0},
        {24, 0xFFFFFFFFu},
        {28, 7},  // 0x80000000 / -1; DIVU by 0
        {32, uint32_t(product)},
        {36, uint32_t(uint64_t(product) >> 32)},
        {40, uint32_t(uproduct)},
        {44, uint32_t(uproduct >> 32)},
        {48, uint32_t(-3)},
        {52, uint32_t(-2)},
        {56, uint32_t(-17 >> 3)},
        {60, 0x10},
        {64, 1},
        {68, 0x78005678u},
        {80, 0x0000A1B2u},
        {84, 0xC3D40000u},
    };
    for (auto [offset, value] : words) EXPECT_EQ(ram_word(kBuffer + offset), value) << "offset " << offset;
    EXPECT_GT(ctx.muldiv_ready_cycle, 0u);
}

TEST_F(NativeRun, BothFormsLeaveTheSameMachineState) {
    for (const Case& c : cases()) {
        struct State {
            CPUState ctx;
            uint64_t cycles;
            std::vector<uint8_t> buffer;
        } after[2];
        for (int f = 0; f < 2; ++f) {
            SetUp();
            ctx.gpr[4] = c.a0;
            ctx.cop0[PSX_COP0_SR] = 1;
            run(f == 0 ? Via::Game : Via::BiosRows, c.entry);
            after[f] = {ctx, psx_get_cycle_count(), {}};
            after[f].buffer.assign(memory_get_ram_ptr() + 0x28000, memory_get_ram_ptr() + 0x28100);
        }
        EXPECT_EQ(0, std::memcmp(after[0].ctx.gpr, after[1].ctx.gpr, sizeof ctx.gpr)) << c.name;
        EXPECT_EQ(after[0].ctx.hi, after[1].ctx.hi) << c.name;
        EXPECT_EQ(after[0].ctx.lo, after[1].ctx.lo) << c.name;
        EXPECT_EQ(0, std::memcmp(after[0].ctx.cop0, after[1].ctx.cop0, sizeof ctx.cop0)) << c.name;
        EXPECT_EQ(0, std::memcmp(after[0].ctx.load_counters, after[1].ctx.load_counters, 33)) << c.name;
        EXPECT_EQ(after[0].cycles, after[1].cycles) << c.name;
        EXPECT_EQ(after[0].buffer, after[1].buffer) << c.name;
    }
}

TEST_F(NativeRun, ReservedWordRaisesTheExceptionInPlace) {
    struct {
        uint32_t sr, vector, sr_after;
    } const rows_[] = {{0x00400005u, 0xBFC00180u, 0x00400014u}, {0x00000005u, 0x80000080u, 0x00000014u}};
    for (auto r : rows_) {
        SetUp();
        ctx.cop0[PSX_COP0_SR] = r.sr;
        ctx.cop0[PSX_COP0_CAUSE] = 0x80000000u | (8u << 2);
        EXPECT_EQ(run(Via::Game, 0x80020500u), r.vector);
        EXPECT_EQ(ctx.gpr[2], 3u);  // the word after the reserved one never ran
        EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80020504u);
        EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 10u << 2);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], r.sr_after);
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
        // The reserved word takes one issue step: one cycle more than the interpreter's run up to it.
        psx_cyc_batch_flush();
        const uint64_t native_cycles = psx_get_cycle_count();
        SetUp();
        ctx.cop0[PSX_COP0_SR] = r.sr;
        ctx.pc = 0x80020500u;
        uint64_t steps = 0;
        ASSERT_EQ(psx_interp_run_for_test(&ctx, 0x80020504u, 10, &steps), PSX_INTERP_OK);
        psx_cyc_batch_flush();
        EXPECT_EQ(native_cycles, psx_get_cycle_count() + 1);
    }
}

// Coprocessors 1 and 3, and the loads and stores of 0, 1 and 3, exist only as the coprocessor-unusable
// exception while SR does not enable them: Cause names the coprocessor, EPC the word (the branch, with the
// branch-delay bit set, for a word in a branch's delay slot), and nothing after it runs.
TEST_F(NativeRun, AbsentCoprocessorRaisesCoprocessorUnusable) {
    struct {
        uint32_t entry, cop, epc;
    } const rows_[] = {
        {0x80020800u, 1, 0x80020804u}, {0x80020810u, 3, 0x80020814u}, {0x80020820u, 0, 0x80020824u},
        {0x80020830u, 1, 0x80020834u}, {0x80020840u, 3, 0x80020844u}, {0x80020850u, 0, 0x80020854u},
        {0x80020860u, 1, 0x80020864u}, {0x80020870u, 3, 0x80020874u}, {0x80020880u, 3, 0x80020884u},
    };
    struct {
        uint32_t sr, vector, sr_after;
    } const modes[] = {{0x00400005u, 0xBFC00180u, 0x00400014u}, {0x00000005u, 0x80000080u, 0x00000014u}};
    for (Via via : {Via::Game, Via::BiosRows})
        for (auto m : modes)
            for (auto r : rows_) {
                SetUp();
                ctx.cop0[PSX_COP0_SR] = m.sr;
                ctx.cop0[PSX_COP0_CAUSE] = 0xB0000000u | (8u << 2);  // branch delay and another coprocessor
                const std::string where =
                    std::to_string(r.entry - 0x80020000u) + (via == Via::Game ? " game" : " bios");
                EXPECT_EQ(run(via, r.entry), m.vector) << where;
                EXPECT_EQ(ctx.gpr[2], r.entry == 0x80020880u ? 2u : 1u) << where;
                EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], r.epc) << where;
                const uint32_t branch_delay = r.entry == 0x80020880u ? 0x80000000u : 0u;
                EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], branch_delay | r.cop << 28 | 11u << 2) << where;
                EXPECT_EQ(ctx.cop0[PSX_COP0_SR], m.sr_after) << where;
                EXPECT_EQ(g_psx_cyc_bb_defer, 0) << where;
            }
}

TEST_F(NativeRun, RegionEntriesShareOneBody) {
    ctx.gpr[4] = 1;
    ASSERT_EQ(run(Via::Game, 0x80020200u), 0u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80020260u);  // the case entry's stub, not the region's start
    // A resume point of the shared body enters it whatever entry the run began at.
    ctx.gpr[2] = 5;
    ASSERT_EQ(run(Via::Game, 0x8002026Cu), 0u);
    EXPECT_EQ(ctx.gpr[2], 0x105u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80020260u);
    // Every point of the region is refused once any of its words changes.
    psx_write_word(0x800202E0u, 0x24020099u);
    for (uint32_t a : {0x80020200u, 0x80020240u, 0x80020260u, 0x8002026Cu})
        EXPECT_EQ(psx_game_text_native_ok(a), 0) << std::hex << a;
    EXPECT_EQ(psx_game_text_native_ok(0x80020300u), 1);
}

TEST_F(NativeRun, RunOnIntoARefusedFunctionLeavesItsEntryInPc) {
    psx_write_word(0x80020110u, 0x24030063u);  // a word of the following function changes in RAM
    EXPECT_EQ(psx_game_text_native_ok(0x80020108u), 0);
    EXPECT_EQ(psx_game_text_native_ok(0x80020100u), 1);
    EXPECT_EQ(run(Via::Game, 0x80020100u), 0x80020108u);  // handed back to the dispatch loop
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(ctx.gpr[3], 2u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(NativeRun, ExitKeepsANegativeNestingCountAndFlushesAtZero) {
    // With the idle-skip switch read, every block end's check is quiet and the routine runs to its return in
    // one call (a full check would leave for the dispatch loop at the block it goes on to).
    psx_idle_skip_is_enabled();
    const struct { int32_t before, after; } counts[] = {{-1, 0}, {-3, -2}, {0, 0}, {2, 2}};
    for (auto c : counts) {
        g_psx_cyc_bb_defer = c.before;
        ctx.pc = 0;
        ctx.gpr[31] = 0;
        edg_func_80020000(&ctx);
        EXPECT_EQ(g_psx_cyc_bb_defer, c.after) << c.before;
        EXPECT_EQ(ctx.gpr[2], 0x600Du);
    }
    g_psx_cyc_bb_defer = 0;
}

TEST_F(NativeRun, ResumeAtABlockStartRerunsItsSliceTest) {
    // With slicing forced on, every block start hands its block to the interpreter, which runs it up to the
    // next address the dispatch loop can resume.
    setenv("PSX_PRECISE_ALWAYS", "1", 1);
    psx_precise_slice_reload_env_switches_for_test();
    g_psx_precise_slice = 1;
    psx_switches_changed();
    ctx.gpr[25] = kBuffer;
    ctx.gpr[8] = 2;
    ctx.gpr[2] = 0;
    const uint64_t fired = g_slice_fired;
    ctx.pc = 0x80020590u;  // the loop head: a resume point
    edg_func_80020580(&ctx);
    EXPECT_EQ(g_slice_fired, fired + 1);
    EXPECT_EQ(g_slice_last_block, 0x80020590u);
    EXPECT_EQ(ctx.pc, 0x80020590u);  // one iteration interpreted, back at the loop head
    EXPECT_EQ(ctx.gpr[8], 1u);
    EXPECT_EQ(ctx.gpr[2], 3u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    // Resuming there again runs the block's slice test again before anything of the block.
    edg_func_80020580(&ctx);
    EXPECT_EQ(g_slice_fired, fired + 2);
    EXPECT_EQ(g_slice_last_block, 0x80020590u);
    EXPECT_EQ(ctx.gpr[8], 0u);
    // A fresh entry asks for the entry block first.
    ctx.pc = 0;
    edg_func_80020580(&ctx);
    EXPECT_EQ(g_slice_last_block, 0x80020580u);
}

TEST_F(NativeRun, DecliningSliceTestsAndFullChecksGoOnInsideTheRoutine) {
    psx_idle_skip_is_enabled();  // the switch read: block ends' checks are quiet
    auto fresh_loop = [&] {
        ctx.pc = 0;
        ctx.gpr[31] = 0;
        ctx.gpr[2] = 0;
    };
    // Slicing on with no event within reach: every block's test declines and the block runs natively.
    g_psx_precise_slice = 1;
    psx_switches_changed();
    const uint64_t fired = g_slice_fired;
    fresh_loop();
    edg_func_80020580(&ctx);
    EXPECT_EQ(g_slice_fired, fired);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.gpr[2], 65u);  // 20 times 3, then 5
    g_psx_precise_slice = 0;
    psx_switches_changed();
    // Idle skipping makes every block end's check a full one; the routine still runs to its return.
    psx_idle_skip_set_enabled(1);
    fresh_loop();
    edg_func_80020580(&ctx);
    psx_idle_skip_set_enabled(0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.gpr[2], 65u);
    // Otherwise a check that is not quiet (here the one that runs the periodic polls) leaves for the dispatch
    // loop at the block it goes on to, where the routine resumes.
    g_psx_irq_quick.fast_maintenance = 0x3FFFu;
    fresh_loop();
    edg_func_80020580(&ctx);
    EXPECT_EQ(ctx.pc, 0x80020590u);
    EXPECT_EQ(ctx.gpr[8], 19u);
    edg_func_80020580(&ctx);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.gpr[2], 65u);
}

TEST_F(NativeRun, ContinuationStubsResumeBiosRoutines) {
    ctx.gpr[2] = 1;
    ctx.gpr[16] = 0;
    ctx.pc = 0xDEADBEEFu;  // whatever pc holds, the stub names its own resume key
    edb_func_00020040_cont_A0020054(&ctx);
    EXPECT_EQ(ctx.gpr[3], 2u);
    EXPECT_EQ(ctx.pc, 0u);  // returned through s0 = 0
    EXPECT_EQ(g_psx_last_fn_entry, 0x00020040u);
    // The execution core's dispatch loop runs a call and its return through the rows and stubs.
    ctx.gpr[31] = 0;
    psx_dispatch_table_run(rows, row_count, &ctx, 0x80020040u, 0);
    EXPECT_EQ(ctx.gpr[2], 0x77u);
    EXPECT_EQ(ctx.gpr[3], 0x78u);
    // A branch into another routine continues at that routine's stub.
    ctx.gpr[4] = 0;
    psx_dispatch_table_run(rows, row_count, &ctx, 0x80020200u, 0);
    EXPECT_EQ(ctx.gpr[2], 0x110u);
}

TEST_F(NativeRun, PatchRangeRunsNativelyOnlyWhileUnchanged) {
    ctx.cop0[PSX_COP0_SR] = 1;
    ASSERT_EQ(run(Via::BiosRows, 0x80020300u), 0u);
    EXPECT_EQ(ram_word(kBuffer), 0xFFFFFFFFu);  // mflo after DIV 5 by 0
    // The guest rewrites the range's first word (mflo t1 -> mfhi t1): the routine hands the range back.
    SetUp();
    psx_write_word(0x80020310u, 0x00004810u);
    ctx.cop0[PSX_COP0_SR] = 1;
    ASSERT_EQ(run(Via::BiosRows, 0x80020300u), 0x80020310u);
    EXPECT_EQ(rc_test::find_row(rows, row_count, 0x00020310u), nullptr);  // no row inside the range
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    // The interpreter runs the rewritten words; the routine resumes after the range through its stub.
    ctx.pc = 0x80020310u;
    ASSERT_EQ(psx_interp_run_for_test(&ctx, 0x80020318u, 100, nullptr), PSX_INTERP_OK);
    ASSERT_NE(rc_test::find_row(rows, row_count, 0x00020318u), nullptr);
    EXPECT_EQ(run(Via::BiosRows, 0x80020318u), 0u);
    EXPECT_EQ(ram_word(kBuffer), 5u);     // the rewritten instruction's result
    EXPECT_EQ(ctx.gpr[22], 0xA1B2C3D0u);  // and the rest of the routine ran natively
}

// A store callback that changes a switch on its first call: the speed factor goes to 4, as a mod's RAM gate
// does when the guest writes the word it watches.
void (*s_plain_write_word)(uint32_t, uint32_t) = nullptr;
int s_stores_seen = 0;
void write_word_then_scale(uint32_t address, uint32_t value) {
    s_plain_write_word(address, value);
    if (s_stores_seen++ == 0) psx_guest_cycle_scale_set(4);
}

TEST_F(NativeRun, ASwitchChangedInsideAStoreCallbackHoldsForTheRestOfTheRoutine) {
    // The arithmetic case stores its first result early in one long block; everything after the store is charged at
    // the new speed factor by the interpreter, and generated code must see the change at its next instruction.
    uint64_t cycles[3];
    for (int f = 0; f < 3; ++f) {
        SetUp();
        ctx.cop0[PSX_COP0_SR] = 1;
        s_plain_write_word = ctx.write_word;
        s_stores_seen = 0;
        if (f < 2) ctx.write_word = write_word_then_scale;
        const uint64_t start = psx_get_cycle_count();
        if (f == 1) {
            ctx.gpr[31] = 0;
            ctx.gpr[29] = 0x801FFF00u;
            ctx.pc = 0x80020300u;
            uint64_t steps = 0;
            psx_interp_run_for_test(&ctx, 0, 100000, &steps);
        } else {
            run(Via::Game, 0x80020300u);
        }
        psx_cyc_batch_flush();
        cycles[f] = psx_get_cycle_count() - start;
        ctx.write_word = s_plain_write_word;
        psx_guest_cycle_scale_set(1);
    }
    EXPECT_EQ(cycles[0], cycles[1]) << "native against interpreted, the factor changed by the first store";
    EXPECT_LT(cycles[0] * 2, cycles[2]) << "the rest of the routine ran at the factor of 4";
}

}  // namespace
