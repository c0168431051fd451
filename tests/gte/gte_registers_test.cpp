// GTE register moves: stored forms, write side effects, canonical reads, out-of-range register numbers.
#include <cstring>
#include <vector>

#include "gte/gte_internal.h"
#include "gte_test_util.h"

namespace {

using gte_test::GteTest;

// One write followed by a read of the same register. The control flag selects which of the two
// register files reg refers to.
struct MoveCase {
    const char* what;
    bool control;
    uint32_t reg;
    uint32_t value;
    uint32_t expected;  // what the same register reads back
};

// GoogleTest finds this by argument type and prints the label in failure messages; without it the
// struct would appear as raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }

class GteMoves : public GteTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(GteMoves, StoresTheCanonicalForm) {
    const MoveCase& c = GetParam();
    if (c.control) {
        ctrl(c.reg, c.value);
        EXPECT_EQ(ctrl(c.reg), c.expected) << c.what;
    } else {
        data(c.reg, c.value);
        EXPECT_EQ(data(c.reg), c.expected) << c.what;
    }
}

// Registers holding one 16-bit value read back sign- or zero-extended whatever the upper half of
// the write was. FLAG drops its low 12 bits and derives bit 31 from the error bits: bit 17 turns
// 0x00020000 into 0x80020000, while bits 12 and 22 do not set it. LZCR reads 32 because LZCS is
// still 0. The labels pass through case_name() because GoogleTest accepts just letters, digits and
// underscores in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Registers, GteMoves,
    ::testing::Values(MoveCase{"VXY0 raw", false, 0, 0x80017FFF, 0x80017FFF},
                      MoveCase{"VZ0 sign-extended", false, 1, 0x0001FFFF, 0xFFFFFFFF},
                      MoveCase{"VZ2 positive", false, 5, 0xABCD1234, 0x00001234},
                      MoveCase{"RGBC raw", false, 6, 0xDEADBEEF, 0xDEADBEEF},
                      MoveCase{"OTZ zero-extended", false, 7, 0xFFFF8000, 0x00008000},
                      MoveCase{"IR0 sign-extended", false, 8, 0x00018000, 0xFFFF8000},
                      MoveCase{"IR1 small", false, 9, 0x00007000, 0x00007000},
                      MoveCase{"IR1 wraps to 16 bits", false, 9, 0x00018000, 0xFFFF8000},
                      MoveCase{"SZ1 zero-extended", false, 17, 0xFFFFFFFF, 0x0000FFFF},
                      MoveCase{"RES1 raw", false, 23, 0x12345678, 0x12345678},
                      MoveCase{"MAC0 raw", false, 24, 0x80000000, 0x80000000},
                      MoveCase{"IRGB keeps 15 bits", false, 28, 0xFFFFFFFF, 0x00007FFF},
                      MoveCase{"ORGB ignores writes", false, 29, 0x1234, 0x00000000},
                      MoveCase{"LZCS raw", false, 30, 0xF0000000, 0xF0000000},
                      MoveCase{"LZCR ignores writes", false, 31, 5, 32},
                      MoveCase{"RT11RT12 raw", true, 0, 0x8000FFFF, 0x8000FFFF},
                      MoveCase{"RT33 sign-extended", true, 4, 0x00008000, 0xFFFF8000},
                      MoveCase{"TRX raw", true, 5, 0x80000000, 0x80000000},
                      MoveCase{"L33 sign-extended", true, 12, 0x12348000, 0xFFFF8000},
                      MoveCase{"LB3 sign-extended", true, 20, 0x00017FFF, 0x00007FFF},
                      MoveCase{"OFX raw", true, 24, 0xFFFF0001, 0xFFFF0001},
                      MoveCase{"H sign-extended", true, 26, 0x00008000, 0xFFFF8000},
                      MoveCase{"DQA sign-extended", true, 27, 0x00008000, 0xFFFF8000},
                      MoveCase{"DQB raw", true, 28, 0x80000001, 0x80000001},
                      MoveCase{"ZSF3 sign-extended", true, 29, 0x00008000, 0xFFFF8000},
                      MoveCase{"ZSF4 sign-extended", true, 30, 0x00008000, 0xFFFF8000},
                      MoveCase{"FLAG all ones", true, 31, 0xFFFFFFFF, 0xFFFFF000},
                      MoveCase{"FLAG bit 12 alone is no error", true, 31, 0x00001000, 0x00001000},
                      MoveCase{"FLAG bit 22 alone is no error", true, 31, 0x00400000, 0x00400000},
                      MoveCase{"FLAG bit 17 is an error", true, 31, 0x00020000, 0x80020000},
                      MoveCase{"FLAG bit 31 alone is recomputed", true, 31, 0x80000000, 0x00000000}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return gte_test::case_name(info.param.what); });

TEST_F(GteTest, SxypWritePushesTheScreenFifo) {
    data(12, 0xA);
    data(13, 0xB);
    data(14, 0xC);
    EXPECT_EQ(data(15), 0xCu);  // SXYP reads SXY2
    // Writing SXYP shifts the FIFO: 0xA drops out, 0xB and 0xC move down one place and 0xD becomes
    // the newest entry.
    data(15, 0xD);
    EXPECT_EQ(data(12), 0xBu);
    EXPECT_EQ(data(13), 0xCu);
    EXPECT_EQ(data(14), 0xDu);
    EXPECT_EQ(data(15), 0xDu);
    data(14, 0xE);  // a direct SXY2 write moves SXYP too, without a push
    EXPECT_EQ(data(13), 0xCu);
    EXPECT_EQ(data(15), 0xEu);
}

TEST_F(GteTest, IrgbWriteSetsIrAndBothColourRegisters) {
    // Each 5-bit component is multiplied by 0x80 on its way into IR: 31 * 0x80 = 0xF80.
    data(28, 0x7FFF);
    EXPECT_EQ(data(9), 0xF80u);
    EXPECT_EQ(data(10), 0xF80u);
    EXPECT_EQ(data(11), 0xF80u);
    EXPECT_EQ(data(28), 0x7FFFu);
    EXPECT_EQ(data(29), 0x7FFFu);
    // Different values per component prove the order: bits 0 to 4 go to IR1, 5 to 9 to IR2 and 10
    // to 14 to IR3.
    data(28, (3u << 10) | (2u << 5) | 1u);
    EXPECT_EQ(data(9), 0x80u);
    EXPECT_EQ(data(10), 0x100u);
    EXPECT_EQ(data(11), 0x180u);
    data(29, 0);  // ORGB is computed, not written
    EXPECT_EQ(data(29), (3u << 10) | (2u << 5) | 1u);
}

TEST_F(GteTest, IrWritesRecomputeThePackedColour) {
    struct Case {
        uint32_t ir;
        // Each IR is divided by 0x80 and clamped to 0..31. 0xF7F still gives 30 and 0xF80 gives
        // 31; 0x7FFF would give 255 and is held at 31; 0xFFFF and 0x8000 are negative as 16-bit
        // values and give 0.
        uint32_t component;
    } cases[] = {{0xFFFF, 0}, {0x8000, 0}, {0x7F, 0}, {0x80, 1}, {0xF7F, 30}, {0xF80, 31}, {0x7FFF, 31}};
    for (const Case& c : cases) {
        data(9, c.ir);
        // A zero in the middle component shows that a clamped neighbour does not spill into its
        // five bits.
        data(10, 0);
        data(11, c.ir);
        EXPECT_EQ(data(28), c.component | (c.component << 10)) << std::hex << c.ir;
        EXPECT_EQ(data(29), data(28));
    }
}

// LZCR counts how many leading bits equal the top bit, so ones are counted for a negative value:
// 0xFFFF0000 gives 16 and 0x80000000 gives 1. All zeros or all ones give 32.
TEST_F(GteTest, LeadingBitCount) {
    struct Case {
        uint32_t lzcs;
        uint32_t lzcr;
    } cases[] = {{0, 32},         {0xFFFFFFFF, 32}, {0x0000FFFF, 16}, {1, 31},
                 {0x40000000, 1}, {0xFFFFFFFE, 31}, {0x80000000, 1},  {0xFFFF0000, 16}};
    for (const Case& c : cases) {
        data(30, c.lzcs);
        EXPECT_EQ(data(31), c.lzcr) << std::hex << c.lzcs;
    }
}

TEST_F(GteTest, RegisterNumbersBeyondTheFileReadZeroAndIgnoreWrites) {
    data(3, 0x1234);
    ctrl(5, 0x5678);
    // 259 wraps to register 3, whereas 32 to 255 stay out of range after the wrap and read as 0.
    EXPECT_EQ(gte_read_data(&ctx, 256 + 3), 0x1234u);  // taken modulo 256
    EXPECT_EQ(gte_read_data(&ctx, 32), 0u);
    EXPECT_EQ(gte_read_data(&ctx, 255), 0u);
    EXPECT_EQ(gte_read_ctrl(&ctx, 32), 0u);
    // The snapshot covers the whole CPU state, not just the GTE words, so a stray write that
    // landed in a neighbouring field would show up too.
    CPUState before = ctx;
    gte_write_data(&ctx, 32, 0xFFFFFFFF);
    gte_write_ctrl(&ctx, 40, 0xFFFFFFFF);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

// The words go straight into the arrays, bypassing gte_write_data() and its side effects, so
// derived registers can disagree with their sources. Canonicalisation must trust the sources: SXY2
// over SXYP, the IR registers over the packed colour, and LZCS over LZCR.
TEST_F(GteTest, CanonicalisationAfterALoadFixesEveryDerivedWord) {
    // Words as a savestate from elsewhere might hold them.
    ctx.gte_data[1] = 0x00018000;  // VZ0
    ctx.gte_data[7] = 0xFFFF1234;  // OTZ
    // The upper half is dropped, leaving 0xF80, which packs to 31. IR2 and IR3 are zero, so both
    // IRGB and ORGB must become exactly 31 in place of the stale 0x1234.
    ctx.gte_data[9] = 0x00010F80;  // IR1
    ctx.gte_data[14] = 0x00050006;
    ctx.gte_data[15] = 0x99999999;  // SXYP out of step with SXY2
    ctx.gte_data[18] = 0xFFFFFFFF;  // SZ2
    ctx.gte_data[28] = 0x1234;
    // 31 leading zeros stand before the single set bit, so the stale LZCR of 0 must become 31.
    ctx.gte_data[30] = 0x00000001;
    ctx.gte_data[31] = 0;
    ctx.gte_ctrl[26] = 0x00018000;  // H
    gte_canonicalize_cpu_state(&ctx);
    EXPECT_EQ(ctx.gte_data[1], 0xFFFF8000u);
    EXPECT_EQ(ctx.gte_data[7], 0x1234u);
    EXPECT_EQ(ctx.gte_data[9], 0x0F80u);
    EXPECT_EQ(ctx.gte_data[15], 0x00050006u);
    EXPECT_EQ(ctx.gte_data[18], 0xFFFFu);
    EXPECT_EQ(ctx.gte_data[28], 31u);
    EXPECT_EQ(ctx.gte_data[29], 31u);
    EXPECT_EQ(ctx.gte_data[31], 31u);
    EXPECT_EQ(ctx.gte_ctrl[26], 0xFFFF8000u);
}

// Every command loads the context's registers into a working file and stores them back: after each of a varied
// sequence of register writes the round trip gives back every word and the file's reads agree with the
// context's. The moves on a working file (nothing in the program calls them) follow the same rules: the same
// writes made through them leave the same registers.
TEST(GteStateMoves, WorkingFileRoundTripAndMovesMatchTheContext) {
    using namespace Kelvardin::GTE;
    // A fixed seed makes a failing step repeatable. It must not be 0, because this xorshift
    // generator would then return 0 for ever.
    uint32_t seed = 0x2468ACE1u;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    // Values at the edges of the 16-bit and 32-bit signed ranges, where extension and clamping
    // change their result; purely random words would seldom hit them.
    const uint32_t patterns[] = {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x00008000, 0x00007FFF, 0xFFFF8000};
    CPUState ctx{};
    GTEState moved{};
    // Both sides start from the same loaded state, so registers that have not been written yet
    // already agree.
    state_load(moved, &ctx);
    for (int step = 0; step < 4000; ++step) {
        const bool control = next() & 1;
        const uint32_t reg = next() % 32;
        // About one write in four takes an edge value and the others a random word.
        const uint32_t value = (next() & 3) ? next() : patterns[next() % 7];
        if (control) {
            gte_write_ctrl(&ctx, reg, value);
            gte_ctc2(moved, reg, value);
        } else {
            gte_write_data(&ctx, reg, value);
            gte_mtc2(moved, reg, value);
        }
        // A fresh file and a fresh context at each step mean that a register forgotten by the load
        // or the store keeps its initial value instead of a correct one from an earlier step.
        GTEState s{};
        state_load(s, &ctx);
        CPUState back{};
        state_store(s, &back);
        for (uint32_t n = 0; n < 32; ++n) {
            // Three comparisons meet here: the loaded file against the context, the stored copy
            // against the context, and the file written through its own moves. That last one is
            // never reloaded, so a wrong side effect such as a missed FIFO push stays visible in
            // later steps.
            ASSERT_EQ(gte_mfc2(s, n), gte_read_data(&ctx, n)) << "data " << n << " after step " << step;
            ASSERT_EQ(back.gte_data[n], gte_read_data(&ctx, n)) << "data " << n << " after step " << step;
            ASSERT_EQ(back.gte_ctrl[n], gte_read_ctrl(&ctx, n)) << "control " << n << " after step " << step;
            ASSERT_EQ(gte_mfc2(moved, n), gte_read_data(&ctx, n)) << "moved data " << n << " after step " << step;
            ASSERT_EQ(gte_cfc2(moved, n), gte_read_ctrl(&ctx, n)) << "moved control " << n << " after step " << step;
        }
    }
}

}  // namespace
