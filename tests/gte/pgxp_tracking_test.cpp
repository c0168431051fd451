// Precise geometry's value tracking: shadows followed through loads, stores, coprocessor moves, ALU
// instructions and multiplies, the GTE screen-position shadows, generations and the table allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gte/gte.h"
#include "gte/pgxp.h"
#include "psx_runtime.h"
#include "tests/gte/gte_test_util.h"
#include "tests/support/guest_boot.h"

namespace {

// Signed 16.16 pixels, so a negative position works too: px(-200.25) is -13123584.
constexpr int32_t px(double pixels) { return int32_t(pixels * 65536.0); }
// Goes through uint16_t, so a negative half stays within its own 16 bits: word(100, -200) is
// 0xFF380064.
constexpr uint32_t word(int16_t x, int16_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// The mask matters for negative immediates: without it uint32_t(-1) would fill the register and
// opcode fields with ones.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm = 0) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
// The primary opcode stays 0, which is the group where the low six bits choose the instruction.
uint32_t r_type(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
// rs_field picks the move: 0 is MFC2, 2 CFC2, 4 MTC2 and 6 CTC2. rt is the CPU register, rd the
// GTE register.
uint32_t cop2_move(uint32_t rs_field, uint32_t rt, uint32_t rd) {
    return 0x12u << 26 | rs_field << 21 | rt << 16 | rd << 11;
}

// These are primary opcodes for i_type. The later enum has function codes for r_type, and numbers
// recur between them: kLH and kADDU are both 0x21, so the wrong builder gives another instruction.
enum : uint32_t { kLB = 0x20, kLH = 0x21, kLW = 0x23, kLHU = 0x25, kSB = 0x28, kSH = 0x29, kSW = 0x2B, kSWC2 = 0x3A };
enum : uint32_t { kADDIU = 0x09, kANDI = 0x0C, kORI = 0x0D, kLUI = 0x0F };
enum : uint32_t {
    kSLL = 0x00,
    kSRL = 0x02,
    kMFLO = 0x12,
    kMULT = 0x18,
    kADDU = 0x21,
    kSUBU = 0x23,
    kAND = 0x24,
    kOR = 0x25,
    kSLT = 0x2A
};

// A cached-segment address. Masked with 0x1FFFFFFF it becomes physical 0x00010000, the form
// pgxp_invalidate_word is given below.
constexpr uint32_t kWord = 0x80010000u;

// In flags, bit 1 says x is precise, bit 2 that y is, bit 4 that there is a depth, and 0x10 marks
// an off-pixel value. `current` is separate: a plain shadow is current with flags 0, a stale one
// is not current at all.
struct Shadow {
    int current = 0;
    uint32_t value = 0, flags = 0, z = 0;
    int32_t x = 0, y = 0;
};

// Besides the general registers, index 32 reads HI and 33 reads LO.
Shadow reg_shadow(uint32_t r) {
    Shadow s;
    pgxp_debug_shadow(1, r, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.z);
    return s;
}
Shadow word_shadow(uint32_t address) {
    Shadow s;
    pgxp_debug_shadow(0, address, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.z);
    return s;
}

// The word table is 153 MiB: when it cannot be had, precise geometry stays off and says why.
TEST(PgxpAllocation, FailedWordTableLeavesTrackingOffWithAMessage) {
    pgxp_reset_for_test();  // no table yet, whatever ran before
    // Must follow the reset: a table that already existed would let the enable succeed without
    // allocating.
    gte_fail_allocations_for_test(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pgxp_set_enabled(1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(g_psx_pgxp_hooks, 0);
    EXPECT_NE(err.find("precise geometry"), std::string::npos) << err;
    // A second capture, because switching geometry correction on reports the failure with a
    // message of its own.
    testing::internal::CaptureStderr();
    EXPECT_EQ(gte_geometry_correction_set(1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("geometry correction"), std::string::npos);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    gte_fail_allocations_for_test(0);
    // Once memory is available again the same call succeeds, so a failed attempt does not block
    // later ones.
    EXPECT_EQ(pgxp_set_enabled(1), 1);
    pgxp_set_enabled(0);
}

// Shadows are built through the hooks themselves, not written into the tables. The seeding helpers
// are public because the table's lambdas call them from outside the class.
class PgxpTracking : public ::testing::Test {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        pgxp_reset_for_test();
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        // The modes are set here and not inherited, since the expected flags depend on them: the
        // same ADDIU is plain without CPU mode and precise with it.
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_tolerance(0.5f);
    }
    void TearDown() override { pgxp_set_enabled(0); }

public:
    // Register r holds `value` with the precise halves x and y (flags 7 with a depth, else 3).
    void seed_reg(uint32_t r, uint32_t value, int32_t x, int32_t y, uint32_t z = 0) {
        // Goes by way of SXY2 and a reported MFC2, so each seeding also overwrites the shadow of
        // SXY2.
        pgxp_seed_gte_sxy_for_test(2, value, x, y, z, 1);
        psx_pgxp_cop2(&ctx, cop2_move(0, r, 14), value, 0);
    }
    // The word at `address` holds `value` with the precise halves x and y.
    void seed_word(uint32_t address, uint32_t value, int32_t x, int32_t y, uint32_t z = 0) {
        // The same detour with SWC2, which leaves the CPU registers' shadows alone.
        pgxp_seed_gte_sxy_for_test(2, value, x, y, z, 1);
        psx_pgxp_cop2(&ctx, i_type(kSWC2, 0, 14), value, address);
    }
    // Register r holds `value` with no precise data.
    void plain_reg(uint32_t r, uint32_t value) { psx_pgxp_alu(&ctx, r_type(kSLT, 0, 0, r), value, 0, 0); }

    CPUState ctx{};
};

// One instruction sequence and the shadow it must leave in kWord or register 9. Depth is checked
// only through its bit in flags, not by value.
struct TrackCase {
    const char* name;
    bool cpu_mode;
    std::function<void(PgxpTracking&, CPUState*)> run;
    bool word_result;  // the result is the shadow of kWord, else of register 9
    uint32_t flags;
    // A half is compared only when its flag bit is set, so the 0 in rows without that bit is a
    // filler and no expectation.
    int32_t x, y;
    uint32_t value;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, so the tracking
// fixture and its helpers can be reused.
class PgxpPropagation : public PgxpTracking, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(PgxpPropagation, DestinationShadow) {
    const TrackCase& c = GetParam();
    // Set after SetUp, which switched CPU mode off, and before run, whose seeding hooks already
    // work under it.
    pgxp_set_cpu_mode(c.cpu_mode);
    c.run(*this, &ctx);
    const Shadow s = c.word_result ? word_shadow(kWord) : reg_shadow(9);
    // Holds for the plain rows too: the tracker must know the value and know that nothing precise
    // belongs to it.
    EXPECT_TRUE(s.current);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.flags, c.flags);
    if (c.flags & 1) {
        EXPECT_EQ(s.x, c.x) << s.x / 65536.0 << " px";
    }
    if (c.flags & 2) {
        EXPECT_EQ(s.y, c.y) << s.y / 65536.0 << " px";
    }
}

const TrackCase kTrackCases[] = {
    // Loads.
    {"LwKeepsXWhenOnlyTheHighHalfChanged", false,
     [](PgxpTracking& t, CPUState* c) {
         // Memory now holds 201 where the shadow has 200. The low half still matches and keeps x,
         // while y and the depth are dropped, leaving flags 1.
         t.seed_word(kWord, word(100, 200), px(100.5), px(200.25), 50);
         psx_pgxp_load(c, i_type(kLW, 4, 9), kWord, word(100, 201));
     },
     false, 1, px(100.5), 0, word(100, 201)},
    {"LwOfAnUnchangedWordKeepsDepth", false,
     [](PgxpTracking& t, CPUState* c) {
         t.seed_word(kWord, word(100, 200), px(100.5), px(200.25), 50);
         psx_pgxp_load(c, i_type(kLW, 4, 9), kWord, word(100, 200));
     },
     false, 7, px(100.5), px(200.25), word(100, 200)},
    {"LhOfTheHighHalfMovesYIntoX", false,
     [](PgxpTracking& t, CPUState* c) {
         // The upper half of the sign-extended 0xFFFFFF38 is 0xFFFF, or -1. It is known exactly,
         // hence y = -65536, which is -1.0 in 16.16.
         t.seed_word(kWord, word(100, -200), px(100.5), px(-200.25));
         psx_pgxp_load(c, i_type(kLH, 4, 9), kWord + 2, uint32_t(-200));
     },
     false, 3, px(-200.25), -65536, uint32_t(-200)},
    {"LhuOfAChangedHalfKeepsOnlyTheExtension", false,
     [](PgxpTracking& t, CPUState* c) {
         // 101 does not match the shadow's 100, so x goes. The zero extension is known whatever
         // was loaded, so y = 0 stays valid.
         t.seed_word(kWord, word(100, 200), px(100.5), px(200.25));
         psx_pgxp_load(c, i_type(kLHU, 4, 9), kWord, 101);
     },
     false, 2, 0, 0, 101},
    {"LbIsPlain", false,
     [](PgxpTracking& t, CPUState* c) {
         t.seed_word(kWord, word(100, 200), px(100.5), px(200.25));
         psx_pgxp_load(c, i_type(kLB, 4, 9), kWord, 100);
     },
     false, 0, 0, 0, 100},
    {"LoadFromBiosRomIsPlain", false,
     [](PgxpTracking& t, CPUState* c) {
         // Register 9 first gets a precise shadow of the very value that is loaded. If the load
         // left it alone, flags 3 would remain.
         t.seed_reg(9, word(1, 2), px(1.5), px(2.5));
         psx_pgxp_load(c, i_type(kLW, 4, 9), 0xBFC00000u, word(1, 2));
     },
     false, 0, 0, 0, word(1, 2)},
    // Stores.
    {"SwOfAChangedHighHalfKeepsX", false,
     [](PgxpTracking& t, CPUState* c) {
         // The register's shadow is for halves 3 and 4 but 0x00050003 is stored: the 5 disagrees,
         // so y and the depth go.
         t.seed_reg(8, 0x00040003u, px(3.25), px(4.5), 9);
         psx_pgxp_store(c, i_type(kSW, 4, 8), kWord, 0x00050003u);
     },
     true, 1, px(3.25), 0, 0x00050003u},
    {"SwOfR0IsAPlainZero", false,
     [](PgxpTracking& t, CPUState* c) {
         t.seed_word(kWord, word(100, 200), px(100.5), px(200.25));
         psx_pgxp_store(c, i_type(kSW, 4, 0), kWord, 0);
     },
     true, 0, 0, 0, 0},
    {"ShReplacesTheLowHalfFromTheRegister", false,
     [](PgxpTracking& t, CPUState* c) {
         // x comes from the register and y stays from the word. The depth belonged to the old
         // pair, so flags fall from 7 to 3.
         t.seed_word(kWord, word(100, 200), px(100.5), px(200.25), 40);
         t.seed_reg(8, 101, px(101.75), 0);
         psx_pgxp_store(c, i_type(kSH, 4, 8), kWord, 101);
     },
     true, 3, px(101.75), px(200.25), word(101, 200)},
    {"ShOverAStaleWordStartsFromItsHalf", false,
     [](PgxpTracking& t, CPUState* c) {
         // kWord was not seeded, so only the stored half is known. The register's x of 7.5 becomes
         // the word's y, and the other half counts as 0.
         t.seed_reg(8, 7, px(7.5), 0);
         psx_pgxp_store(c, i_type(kSH, 4, 8), kWord + 2, 7);
     },
     true, 2, 0, px(7.5), word(0, 7)},
    {"SbInTheLowHalfDropsX", false,
     [](PgxpTracking& t, CPUState* c) {
         // Byte 1 of the low half 0x0064 becomes 0x12, giving 0x1264. A half that is partly
         // overwritten loses its precision, the other keeps it.
         t.seed_word(kWord, word(100, 200), px(100.5), px(200.25), 40);
         psx_pgxp_store(c, i_type(kSB, 4, 8), kWord + 1, 0x12);
     },
     true, 2, 0, px(200.25), word(0x1264, 200)},
    {"SbInTheHighHalfDropsY", false,
     [](PgxpTracking& t, CPUState* c) {
         // Byte 3 is the top of the high half: 0x00C8 becomes 0x01C8.
         t.seed_word(kWord, word(100, 200), px(100.5), px(200.25), 40);
         psx_pgxp_store(c, i_type(kSB, 4, 8), kWord + 3, 0x01);
     },
     true, 1, px(100.5), 0, word(100, 0x01C8)},
    {"CpuModeSwOfAScalarStoresItsFraction", true,
     [](PgxpTracking& t, CPUState* c) {
         // 2.5 * 4 gives the scalar 10.0 for the integer 8, and adding -1 makes it 9.0 for 7. That
         // is 2 above the stored value, just outside the range (-1, 2) in which a scalar reaches
         // memory, so the word ends up plain.
         t.seed_reg(8, 2, px(2.5), 0);
         t.plain_reg(10, 4);
         psx_pgxp_muldiv(c, r_type(kMULT, 8, 10, 0), 0, 8, 2, 4);  // LO scalar 10.0
         psx_pgxp_alu(c, r_type(kMFLO, 0, 0, 11), 8, 8, 0);
         psx_pgxp_alu(c, i_type(kADDIU, 11, 11, uint32_t(-1)), 7, 8, uint32_t(-1));  // scalar 9.0 for 7
         psx_pgxp_store(c, i_type(kSW, 4, 11), kWord, 7);
     },
     true, 0, 0, 0, 7},
    // ALU.
    {"OriFromR0", false,
     [](PgxpTracking&, CPUState* c) { psx_pgxp_alu(c, i_type(kORI, 0, 9, 0x1234), 0x1234, 0, 0x1234); }, false, 3,
     0x1234 << 16, 0, 0x1234},
    {"Lui", false, [](PgxpTracking&, CPUState* c) { psx_pgxp_alu(c, i_type(kLUI, 0, 9, 0x40), 0x400000, 0, 0); }, false,
     3, 0, 0x40 << 16, 0x400000},
    {"AddiuOutsideCpuModeIsPlain", false,
     [](PgxpTracking& t, CPUState* c) {
         // The value 15 is right, but outside CPU mode arithmetic is not followed, so the precise
         // 10.25 is given up.
         t.seed_reg(8, word(10, 20), px(10.25), px(20));
         psx_pgxp_alu(c, i_type(kADDIU, 8, 9, 5), word(15, 20), word(10, 20), 5);
     },
     false, 0, 0, 0, word(15, 20)},
    {"AddiuInCpuModeMovesThePreciseX", true,
     [](PgxpTracking& t, CPUState* c) {
         // The immediate moves integer and precise x alike: 10.25 + 5 = 15.25. y is untouched
         // because nothing carries out of the low half.
         t.seed_reg(8, word(10, 20), px(10.25), px(20));
         psx_pgxp_alu(c, i_type(kADDIU, 8, 9, 5), word(15, 20), word(10, 20), 5);
     },
     false, 3, px(15.25), px(20), word(15, 20)},
    {"AddiuOfZeroCopiesWithDepth", false,
     [](PgxpTracking& t, CPUState* c) {
         // Adding 0 is a register move, which is followed in either mode. The pair is unchanged,
         // so its depth stays with it.
         t.seed_reg(8, word(10, 20), px(10.25), px(20.5), 30);
         psx_pgxp_alu(c, i_type(kADDIU, 8, 9, 0), word(10, 20), word(10, 20), 0);
     },
     false, 7, px(10.25), px(20.5), word(10, 20)},
    {"SrlBy16InCpuModeMovesYIntoX", true,
     [](PgxpTracking& t, CPUState* c) {
         // y moves down into x, and the zeros shifted in make y an exact 0, so both bits are set.
         t.seed_reg(8, word(10, 20), px(10.25), px(20.5));
         psx_pgxp_alu(c, r_type(kSRL, 0, 8, 9, 16), 20, word(10, 20), 16);
     },
     false, 3, px(20.5), 0, 20},
    {"SrlBy16OutsideCpuModeIsPlain", false,
     [](PgxpTracking& t, CPUState* c) {
         t.seed_reg(8, word(10, 20), px(10.25), px(20.5));
         psx_pgxp_alu(c, r_type(kSRL, 0, 8, 9, 16), 20, word(10, 20), 16);
     },
     false, 0, 0, 0, 20},
    {"SllBy16InCpuModeMovesXIntoY", true,
     [](PgxpTracking& t, CPUState* c) {
         // The mirror image: x moves up into y and the low half becomes an exact 0.
         t.seed_reg(8, 10, px(10.25), 0);
         psx_pgxp_alu(c, r_type(kSLL, 0, 8, 9, 16), word(0, 10), 10, 16);
     },
     false, 3, 0, px(10.25), word(0, 10)},
    {"AdduWithR0CopiesTheOperand", false,
     [](PgxpTracking& t, CPUState* c) {
         t.seed_reg(8, word(10, 20), px(10.25), px(20.5), 30);
         psx_pgxp_alu(c, r_type(kADDU, 8, 0, 9), word(10, 20), word(10, 20), 0);
     },
     false, 7, px(10.25), px(20.5), word(10, 20)},
    {"AdduOfTwoOffsetsInCpuMode", true,
     [](PgxpTracking& t, CPUState* c) {
         // Both halves are added separately, the plain operand counting as integers: 10.25 + 3 =
         // 13.25 and 20.5 + 1 = 21.5.
         t.seed_reg(8, word(10, 20), px(10.25), px(20.5));
         t.plain_reg(10, word(3, 1));
         psx_pgxp_alu(c, r_type(kADDU, 8, 10, 9), word(13, 21), word(10, 20), word(3, 1));
     },
     false, 3, px(13.25), px(21.5), word(13, 21)},
    {"SubuWithABorrowOutOfTheLowHalfIsPlain", true,
     [](PgxpTracking& t, CPUState* c) {
         // The low half goes from 0x8000 to 0x7FFF, from -32768 to 32767 when read as signed. The
         // precise x would be -32768.5, which neither matches the result nor fits 16.16, so
         // nothing is kept.
         t.seed_reg(8, word(-32768, 20), px(-32767.5), px(20.5));
         t.plain_reg(10, 1);
         psx_pgxp_alu(c, r_type(kSUBU, 8, 10, 9), word(-32768, 20) - 1, word(-32768, 20), 1);
     },
     false, 0, 0, 0, word(-32768, 20) - 1},
    {"OrWithR0CopiesTheOperand", false,
     [](PgxpTracking& t, CPUState* c) {
         t.seed_reg(8, word(10, 20), px(10.25), px(20.5));
         psx_pgxp_alu(c, r_type(kOR, 0, 8, 9), word(10, 20), 0, word(10, 20));
     },
     false, 3, px(10.25), px(20.5), word(10, 20)},
    {"AndWithALowMaskKeepsXAndZeroesY", false,
     [](PgxpTracking& t, CPUState* c) {
         // The mask passes the low half whole, so x survives. The high half is cleared to a known
         // 0 and therefore stays valid.
         t.seed_reg(8, word(10, 20), px(10.25), px(20.5));
         t.plain_reg(10, 0xFFFF);
         psx_pgxp_alu(c, r_type(kAND, 8, 10, 9), 10, word(10, 20), 0xFFFF);
     },
     false, 3, px(10.25), 0, 10},
    {"AndiClearingBitsBelowBit11DropsX", false,
     [](PgxpTracking& t, CPUState* c) {
         // 11 & 0xFFFE is 10, so 11.25 no longer describes the low half. ANDI zero-extends its
         // immediate, which makes y an exact 0.
         t.seed_reg(8, word(11, 20), px(11.25), px(20.5));
         psx_pgxp_alu(c, i_type(kANDI, 8, 9, 0xFFFE), 10, word(11, 20), 0xFFFE);
     },
     false, 2, 0, 0, 10},
    {"SltIsPlain", false,
     [](PgxpTracking& t, CPUState* c) {
         // The result is a truth value and no coordinate. plain_reg relies on this: it reports an
         // SLT to give a register a value without precision.
         t.seed_reg(8, word(10, 20), px(10.25), px(20.5));
         psx_pgxp_alu(c, r_type(kSLT, 8, 0, 9), 0, word(10, 20), 0);
     },
     false, 0, 0, 0, 0},
    // Coprocessor moves.
    {"MtcToSxypThenMfcFromSxy2", false,
     [](PgxpTracking& t, CPUState* c) {
         // Writing register 15 pushes the screen FIFO, so the pair is read back from 14, the
         // newest entry. Its depth makes the round trip too, hence flags 7.
         t.seed_reg(8, word(5, 6), px(5.5), px(6.5), 12);
         gte_write_data(c, 15, word(5, 6));
         psx_pgxp_cop2(c, cop2_move(4, 8, 15), word(5, 6), 0);
         psx_pgxp_cop2(c, cop2_move(0, 9, 14), word(5, 6), 0);
     },
     false, 7, px(5.5), px(6.5), word(5, 6)},
    {"CfcOutsideCpuModeIsPlain", false,
     [](PgxpTracking& t, CPUState* c) {
         // A control register written and read back. The value returns, but outside CPU mode no
         // precision goes with it.
         t.seed_reg(8, word(5, 6), px(5.5), px(6.5));
         psx_pgxp_cop2(c, cop2_move(6, 8, 0), word(5, 6), 0);
         psx_pgxp_cop2(c, cop2_move(2, 9, 0), word(5, 6), 0);
     },
     false, 0, 0, 0, word(5, 6)},
};

INSTANTIATE_TEST_SUITE_P(Cases, PgxpPropagation, ::testing::ValuesIn(kTrackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// MULT of a precise 2.5 (integer 2) by 4 gives LO = 8 with the exact 10.0, and MFLO carries it on.
TEST_F(PgxpTracking, MultKeepsTheExactProductInCpuMode) {
    pgxp_set_cpu_mode(1);
    // Only the shadow knows about the extra half: the integer multiply gives 2 * 4 = 8, the exact
    // one 2.5 * 4 = 10.0.
    seed_reg(8, 2, px(2.5), 0);
    plain_reg(10, 4);
    psx_pgxp_muldiv(&ctx, r_type(kMULT, 8, 10, 0), 0, 8, 2, 4);
    double v = 0;
    ASSERT_EQ(pgxp_get_scalar_for_test(1, 33, &v, nullptr), 1);
    EXPECT_EQ(v, 10.0);
    EXPECT_EQ(pgxp_get_scalar_for_test(1, 32, nullptr, nullptr), 0);  // HI never gets one
    psx_pgxp_alu(&ctx, r_type(kMFLO, 0, 0, 11), 8, 8, 0);
    ASSERT_EQ(pgxp_get_scalar_for_test(1, 11, &v, nullptr), 1);
    EXPECT_EQ(v, 10.0);
    // Outside CPU mode nothing is kept.
    pgxp_set_cpu_mode(0);
    // LO still holds 10.0 from before. The same multiply must clear it, or a later MFLO would pick
    // up an old scalar.
    psx_pgxp_muldiv(&ctx, r_type(kMULT, 8, 10, 0), 0, 8, 2, 4);
    EXPECT_EQ(pgxp_get_scalar_for_test(1, 33, nullptr, nullptr), 0);
}

// MVMVA in CPU mode carries exact inputs (here IR1's scalar) through the matrix product to MAC and IR;
// outside CPU mode, or when an IR saturated, nothing is kept.
TEST_F(PgxpTracking, MvmvaCarriesExactScalars) {
    pgxp_set_cpu_mode(1);
    seed_reg(8, 2, px(2.5), 0);
    plain_reg(10, 4);
    psx_pgxp_muldiv(&ctx, r_type(kMULT, 8, 10, 0), 0, 8, 2, 4);
    psx_pgxp_alu(&ctx, r_type(kMFLO, 0, 0, 11), 8, 8, 0);             // r11 = 8, exactly 10.0
    // Each of these registers holds a diagonal element in its low half, and ctx starts zeroed, so
    // the other elements are 0.
    for (uint32_t n : {0u, 2u, 4u}) gte_write_ctrl(&ctx, n, 0x1000);  // RT = identity
    // The register gets its integer first, then the MTC2 report ties r11's exact 10.0 to the same
    // 8.
    gte_write_data(&ctx, 9, 8);
    psx_pgxp_cop2(&ctx, cop2_move(4, 11, 9), 8, 0);  // MTC2 r11, IR1
    gte_write_data(&ctx, 10, 3);
    // Large, but still below the 16-bit limit of 0x7FFF, so IR3 does not saturate and the scalars
    // may be kept.
    gte_write_data(&ctx, 11, 0x7000);
    gte_execute(&ctx, gte_test::command_word(0x12, 1, 0, 0, 3, 3));  // MVMVA RT * IR, no translation
    double v = 0;
    ASSERT_EQ(pgxp_get_scalar_for_test(2, 25, &v, nullptr), 1);  // MAC1
    EXPECT_EQ(v, 10.0);
    ASSERT_EQ(pgxp_get_scalar_for_test(2, 9, &v, nullptr), 1);  // IR1
    EXPECT_EQ(v, 10.0);
    // IR2 was written without a scalar. Its integer 3 counts as exact, so the product gets one as
    // well.
    ASSERT_EQ(pgxp_get_scalar_for_test(2, 26, &v, nullptr), 1);  // MAC2: all-integer inputs, still exact
    EXPECT_EQ(v, 3.0);
    // Another command drops the IR and MAC scalars.
    gte_execute(&ctx, gte_test::command_word(0x28));  // SQR
    EXPECT_EQ(pgxp_get_scalar_for_test(2, 25, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_get_scalar_for_test(2, 9, nullptr, nullptr), 0);
}

// A scalar within (-1, 2) of a 16-bit value reaches memory as a fractional x with the off-pixel bit when its
// integer part differs from the value.
TEST_F(PgxpTracking, CpuModeStoreOfANearScalar) {
    pgxp_set_cpu_mode(1);
    // 3.5 * 2 is 7.0 where the integer product is 6. The difference of 1 lies inside the range,
    // unlike the 2 in the store case of the table above.
    seed_reg(8, 3, px(3.5), 0);
    plain_reg(10, 2);
    psx_pgxp_muldiv(&ctx, r_type(kMULT, 8, 10, 0), 0, 6, 3, 2);  // LO 6, scalar 7.0
    psx_pgxp_alu(&ctx, r_type(kMFLO, 0, 0, 11), 6, 6, 0);
    psx_pgxp_store(&ctx, i_type(kSW, 4, 11), kWord, 6);
    const Shadow s = word_shadow(kWord);
    // 0x13 is precise x and y (3) plus the off-pixel bit (0x10), set because 7 is not the stored
    // 6.
    EXPECT_EQ(s.flags, 0x13u);
    EXPECT_EQ(s.x, px(7.0));
}

TEST_F(PgxpTracking, SxypWriteShiftsTheFifoAndLeavesPlainShadows) {
    // Three different entries, so a shift in the wrong direction or by the wrong number of places
    // shows up.
    pgxp_seed_gte_sxy_for_test(0, word(1, 1), px(1.5), px(1.5), 0, 1);
    pgxp_seed_gte_sxy_for_test(1, word(2, 2), px(2.5), px(2.5), 0, 1);
    pgxp_seed_gte_sxy_for_test(2, word(3, 3), px(3.5), px(3.5), 0, 1);
    // Entry 1 moves to 0 and 2 to 1, and the written word becomes the newest. Entry 3 reads the
    // same as entry 2.
    pgxp_gte_reg_written(15, word(9, 9));
    struct Want {
        uint32_t i, value;
        int valid;
        int32_t x;
    } want[] = {{0, word(2, 2), 1, px(2.5)}, {1, word(3, 3), 1, px(3.5)}, {2, word(9, 9), 0, 0}, {3, word(9, 9), 0, 0}};
    for (const Want& w : want) {
        uint32_t value;
        int32_t x;
        int valid;
        pgxp_get_gte_sxy_for_test(w.i, &value, &x, nullptr, nullptr, &valid);
        EXPECT_EQ(value, w.value) << "SXY" << w.i;
        EXPECT_EQ(valid, w.valid) << "SXY" << w.i;
        // An entry that is not valid has no precise x to compare.
        if (w.valid) {
            EXPECT_EQ(x, w.x) << "SXY" << w.i;
        }
    }
}

TEST_F(PgxpTracking, EnablingTwiceStartsOneGeneration) {
    // SetUp already enabled tracking, so it is switched off first to make the next call a real
    // change of state.
    pgxp_set_enabled(0);
    const uint32_t g = pgxp_generation_for_test();
    EXPECT_EQ(pgxp_set_enabled(1), 1);
    EXPECT_EQ(pgxp_generation_for_test(), g + 1);
    // Already on, so nothing happens. A new generation here would throw away shadows that are
    // still good.
    EXPECT_EQ(pgxp_set_enabled(1), 1);
    EXPECT_EQ(pgxp_generation_for_test(), g + 1);
}

TEST_F(PgxpTracking, GenerationWrapZeroesEveryTable) {
    seed_word(kWord, word(100, 200), px(100.5), px(200.25));
    seed_reg(9, word(1, 2), px(1.5), px(2.5));
    // Jumps to the last number before the wrap. The register shadow above keeps its older
    // generation, while the word is rewritten under the new one.
    pgxp_set_generation_for_test(0xFFFFFFFFu);
    pgxp_seed_gte_sxy_for_test(2, word(3, 4), px(3.5), px(4.5), 0, 1);
    psx_pgxp_cop2(&ctx, i_type(kSWC2, 0, 14), word(3, 4), kWord);
    pgxp_invalidate_all();
    // The counter goes to 1, not 0. The tables must be zeroed at this point, or a cell stamped
    // long ago would look current once the count reached its number again.
    EXPECT_EQ(pgxp_generation_for_test(), 1u);
    for (const Shadow& s : {word_shadow(kWord), reg_shadow(9)}) {
        EXPECT_FALSE(s.current);
        EXPECT_EQ(s.value, 0u);
        EXPECT_EQ(s.x, 0);
    }
}

TEST_F(PgxpTracking, UntrackedWritesAndSuppressionStaleOrPauseTracking) {
    seed_word(kWord, word(100, 200), px(100.5), px(200.25));
    // Takes the physical address yet makes the shadow stale that was written through kWord, so
    // both forms reach the same cell.
    pgxp_invalidate_word(kWord & 0x1FFFFFFFu);
    EXPECT_FALSE(word_shadow(kWord).current);

    EXPECT_EQ(pgxp_suppress_end(), 0);  // without a begin: nothing
    const uint32_t g = pgxp_generation_for_test();
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_active(), 0);
    EXPECT_EQ(g_psx_pgxp_hooks, 0);
    // While suppressed the request is only remembered. The matching end carries it out, moving the
    // generation by exactly one.
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_generation_for_test(), g);  // deferred
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_EQ(pgxp_generation_for_test(), g + 1);
    EXPECT_EQ(g_psx_pgxp_hooks, 1);
}

// The ALU hook (generated code's, and the interpreter's quick runs') goes through its inline common cases
// (pgxp_alu_quick). Random streams of ALU steps over a few aliasing registers, from states with precise, exact,
// off-pixel, depth-carrying, stale and mismatching shadows and CPU-mode scalars, must leave the register shadows
// and scalars exactly as the hook worked out in full leaves them (both runs start from one state through a
// checkpoint).
class PgxpInlineAlu : public PgxpTracking {
protected:
    uint32_t rnd() {
        // The low bits of such a generator repeat soonest, so the shift drops them. 31 bits are
        // left and bit 31 is never set, which is why any_value combines two draws for a full word.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(seed >> 33);
    }
    // A value whose halves are small (screen-like) half the time.
    uint32_t any_value() {
        switch (rnd() % 4) {
        case 0: return rnd() ^ (rnd() << 16);
        case 1: return rnd() % 0x10000u;
        case 2: return uint32_t(int32_t(int16_t(rnd())));
        default: return word(int16_t(int32_t(rnd() % 640) - 320), int16_t(int32_t(rnd() % 480) - 240));
        }
    }
    // Six registers including r0, so sources and destination often coincide and a step must read
    // its operands' shadows before it writes.
    uint32_t any_reg() { return rnd() % 6; }

    // Gives register r a random kind of shadow through the hooks.
    void prepare(uint32_t r, bool cpu_mode) {
        const uint32_t v = any_value();
        // The model value changes even if the switch below leaves the shadow alone. This is how
        // mismatching shadows arise.
        regs[r] = v;
        const int32_t fx = int32_t(rnd() % 0x10000u), fy = int32_t(rnd() % 0x10000u);
        switch (rnd() % 6) {
        case 0: seed_reg(r, v, lo(v) * 65536 + fx, hi(v) * 65536 + fy, rnd() % 2 ? rnd() % 0x10000u : 0); break;
        case 1: seed_reg(r, v, lo(v) * 65536, hi(v) * 65536); break;                    // exact halves
        // x lies up to a pixel below its integer and y 1.5 pixels above (0x18000 / 65536), so the
        // halves do not agree with the value.
        case 2: seed_reg(r, v, lo(v) * 65536 - fx, hi(v) * 65536 + 0x18000, 5); break;  // disagreeing halves
        case 3: plain_reg(r, v); break;
        case 4:
            if (cpu_mode) {  // an exact product in LO, moved out: a current scalar
                const uint32_t a = any_value(), b = rnd() % 8;
                seed_reg(r, a, lo(a) * 65536 + fx, hi(a) * 65536);
                // The operands are multiplied as signed numbers in 64 bits, then split into the HI
                // and LO words that the hook expects.
                const uint64_t p = uint64_t(int64_t(int32_t(a)) * int32_t(b));
                psx_pgxp_muldiv(&ctx, r_type(0x18, r, 0, 0), uint32_t(p >> 32), uint32_t(p), a, b);
                regs[r] = uint32_t(p);
                psx_pgxp_alu(&ctx, r_type(kMFLO, 0, 0, r), regs[r], regs[r], 0);
            }
            break;
        default: break;  // whatever it held
        }
        // One time in eight a bit flips without a report, so the shadow holds another value than
        // the operand the next step passes.
        if (rnd() % 8 == 0) regs[r] ^= 1u << (rnd() % 32);  // changed behind the tracking's back
        regs[0] = 0;
    }

    // One random ALU step on the model registers: the instruction and its hook operands.
    struct Step {
        uint32_t insn, result, a, b;
        // False for a step that would write r0. The test then leaves out the hook call.
        bool reports;
    };
    Step step() {
        static const uint32_t kFuncts[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x11, 0x13, 0x20,
                                           0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
        const uint32_t rs = any_reg(), rt = any_reg(), rd = any_reg();
        const uint32_t s = regs[rs], t = regs[rt];
        // 18 function codes and the 8 immediate opcodes 0x08 to 0x0F make 26 equally likely picks.
        const uint32_t pick = rnd() % 26;
        Step st{};
        if (pick < 18) {
            const uint32_t f = kFuncts[pick];
            // A shift by 16 moves one whole half into the other, the case the tracker follows, so
            // it is drawn far more often than chance would give.
            const uint32_t sa = rnd() % 3 == 0 ? 16 : rnd() % 32;
            st.insn = r_type(f, rs, rt, rd, sa);
            // Codes up to 0x03 shift by the instruction's own field, 0x04 to 0x07 by the low five
            // bits of rs.
            const uint32_t amount = f <= 0x03 ? sa : s & 31;
            uint32_t r = 0;
            switch (f) {
            case 0x00:
            case 0x04: r = t << amount; break;
            case 0x02:
            case 0x06: r = t >> amount; break;
            case 0x03:
            case 0x07: r = uint32_t(int32_t(t) >> amount); break;
            case 0x11:
            // MTHI and MTLO write no general register, so the model stays as it is and the step is
            // reported whatever rd holds.
            case 0x13: st.result = s, st.a = s, st.b = 0, st.reports = true; return st;
            case 0x20:
            case 0x21: r = s + t; break;
            case 0x22:
            case 0x23: r = s - t; break;
            case 0x24: r = s & t; break;
            case 0x25: r = s | t; break;
            case 0x26: r = s ^ t; break;
            case 0x27: r = ~(s | t); break;
            case 0x2A: r = int32_t(s) < int32_t(t); break;
            default: r = s < t; break;
            }
            st.reports = rd != 0;
            if (rd) regs[rd] = r;
            st.result = r;
            // Shifts report rt as the first operand. The second is the amount, or for variable
            // shifts the whole of rs, not masked to five bits.
            st.a = f <= 0x07 ? t : s;
            st.b = f <= 0x03 ? sa : f <= 0x07 ? s : t;
            return st;
        }
        const uint32_t op = 0x08 + (pick - 18);
        // Zero is common because adding or ORing 0 is a move, and small numbers are favoured
        // because they often leave the high half alone.
        const uint32_t imm = rnd() % 3 == 0 ? 0 : rnd() % 4 == 0 ? rnd() % 16 : rnd() & 0xFFFFu;
        // The add and compare opcodes up to 0x0B sign-extend, even the unsigned compare. The
        // logical ones use the immediate zero-extended, so the operand passed to the hook differs
        // too.
        const uint32_t simm = uint32_t(int32_t(int16_t(imm)));
        st.insn = i_type(op, rs, rt, imm);
        uint32_t r = 0;
        switch (op) {
        case 0x08:
        case 0x09: r = s + simm; break;
        case 0x0A: r = int32_t(s) < int32_t(simm); break;
        case 0x0B: r = s < simm; break;
        case 0x0C: r = s & imm; break;
        case 0x0D: r = s | imm; break;
        case 0x0E: r = s ^ imm; break;
        default: r = imm << 16; break;
        }
        st.reports = rt != 0;
        if (rt) regs[rt] = r;
        st.result = r;
        // LUI reads no register and reports 0 for both operands.
        st.a = op == 0x0F ? 0 : s;
        st.b = op == 0x0F ? 0 : op <= 0x0B ? simm : imm;
        return st;
    }

    struct State {
        Shadow shadow[34];
        int scalar_current[34];
        double scalar[34];
        int32_t integer[34];
    };
    State capture() {
        // Zeroed, so a register without a scalar does not carry random bytes into the comparison.
        State s{};
        for (uint32_t r = 0; r < 34; ++r) {
            s.shadow[r] = reg_shadow(r);
            s.scalar_current[r] = pgxp_get_scalar_for_test(1, r, &s.scalar[r], &s.integer[r]);
        }
        return s;
    }

    static int32_t lo(uint32_t v) { return int16_t(v); }
    static int32_t hi(uint32_t v) { return int16_t(v >> 16); }

    uint64_t seed = 0x5EEDu;
    uint32_t regs[6] = {};
};

TEST_F(PgxpInlineAlu, InlineFormsLeaveWhatTheHookLeaves) {
    int inline_done = 0, hook_done = 0;
    for (const bool cpu_mode : {false, true})
        for (const bool preserve : {false, true}) {
            pgxp_set_cpu_mode(cpu_mode);
            pgxp_set_preserve_projection(preserve);
            for (int stream = 0; stream < 600; ++stream) {
                // Now and then a new generation makes the existing shadows stale at once, so
                // registers that are not prepared again enter the stream without a usable one.
                if (rnd() % 50 == 0) pgxp_invalidate_all();
                // Starts at 1 because r0 must stay zero. About one register in three keeps what
                // the previous stream left.
                for (uint32_t r = 1; r < 6; ++r)
                    if (rnd() % 3) prepare(r, cpu_mode);
                if (rnd() % 4 == 0) psx_pgxp_alu(&ctx, r_type(0x11, 1 + rnd() % 5, 0, 0), 0, 0, 0);  // MTHI

                Step steps[12];
                // All steps are drawn before either run. step() advances regs, so drawing them
                // during the runs would give the two runs different instructions and values.
                for (Step& s : steps) s = step();
                pgxp_checkpoint_begin();
                // A false result only counts the step as not done inline. Nothing else carries it
                // out here, so pgxp_alu_quick must have completed it either way.
                for (const Step& s : steps)
                    if (s.reports) (pgxp_alu_quick(&ctx, s.insn, s.result, s.a, s.b) ? inline_done : hook_done) += 1;
                // Has to be taken before the rollback, which puts back the state both runs start
                // from.
                const State quick = capture();
                pgxp_checkpoint_rollback();
                // The second run is not rolled back, so its shadows go with the advanced regs into
                // the next stream.
                for (const Step& s : steps)
                    if (s.reports) pgxp_alu_full(&ctx, s.insn, s.result, s.a, s.b);
                const State hook = capture();

                for (uint32_t r = 0; r < 34; ++r) {
                    SCOPED_TRACE(testing::Message() << "cpu mode " << cpu_mode << ", preserve " << preserve
                                                    << ", stream " << stream << ", register " << r);
                    const Shadow &q = quick.shadow[r], &h = hook.shadow[r];
                    ASSERT_EQ(q.current, h.current);
                    ASSERT_EQ(q.value, h.value);
                    ASSERT_EQ(q.flags, h.flags);
                    ASSERT_EQ(q.x, h.x);
                    ASSERT_EQ(q.y, h.y);
                    ASSERT_EQ(q.z, h.z);
                    ASSERT_EQ(quick.scalar_current[r], hook.scalar_current[r]);
                    if (hook.scalar_current[r]) {
                        // Compared exactly, without a tolerance: both ways must do the same
                        // arithmetic, not merely come close.
                        ASSERT_EQ(quick.scalar[r], hook.scalar[r]);
                        ASSERT_EQ(quick.integer[r], hook.integer[r]);
                    }
                }
            }
        }
    // Both ways were taken often.
    EXPECT_GT(inline_done, 10000);
    // Four mode pairs of 600 streams with 12 steps make 28800, less those aimed at r0. The lower
    // limits keep the comparison from passing with one of the two ways hardly used.
    EXPECT_GT(hook_done, 3000);
}

}  // namespace
