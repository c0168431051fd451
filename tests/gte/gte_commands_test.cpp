// GTE commands beyond the recorded vectors: FLAG and its error bit, the division, the documented quirks of
// MVMVA, GPL and the colour commands, NCLIP and the depth averages, the mod projection hook and the unused
// command numbers.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gte_test_util.h"
#include "mods/mod_runtime.h"

namespace {

using gte_test::command_word;
using gte_test::GteTest;

constexpr uint32_t RTPS = 0x01, NCLIP = 0x06, MVMVA = 0x12, DPCS = 0x10, INTPL = 0x11, NCDT = 0x16, CC = 0x1C,
                   SQR = 0x28, AVSZ3 = 0x2D, AVSZ4 = 0x2E, RTPT = 0x30, GPL = 0x3E;

uint32_t pack(int x, int y) { return (uint32_t(uint16_t(x))) | (uint32_t(uint16_t(y)) << 16); }

// ---- FLAG ----

struct FlagCase {
    const char* what;
    uint32_t ir1, ir2, ir3;
    int sf, lm;
    uint32_t flag;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.what; }

class GteSqrFlags : public GteTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(GteSqrFlags, SetsSaturationBitsAndTheErrorSummary) {
    const FlagCase& c = GetParam();
    ctrl(31, 0xFFFFFFFF);  // every command starts from a clear FLAG
    data(9, c.ir1);
    data(10, c.ir2);
    data(11, c.ir3);
    run(command_word(SQR, c.sf, c.lm));
    EXPECT_EQ(flag(), c.flag) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Summary, GteSqrFlags,
    ::testing::Values(FlagCase{"no saturation", 0x80, 0x80, 0x80, 0, 0, 0},
                      FlagCase{"IR1 saturated is an error", 0x7FFF, 0, 0, 0, 0, 0x81000000},
                      FlagCase{"IR2 saturated is an error", 0, 0x8000, 0, 0, 0, 0x80800000},
                      FlagCase{"IR3 saturated is not an error", 0, 0, 0x7FFF, 0, 0, 0x00400000},
                      FlagCase{"all three", 0x7FFF, 0x7FFF, 0x7FFF, 0, 0, 0x81C00000},
                      FlagCase{"sf keeps them in range", 0x1000, 0x1000, 0x1000, 1, 0, 0},
                      FlagCase{"without sf they saturate", 0x1000, 0x1000, 0x1000, 0, 0, 0x81C00000}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return gte_test::case_name(info.param.what); });

// ---- Perspective transform and the division ----

class GteProjection : public GteTest {
protected:
    // V0 straight ahead at depth z (identity rotation, no translation); H; DQA = 1 so that MAC0 = quotient.
    void setup(uint32_t h, int x, int y, int z) {
        identity_rotation();
        ctrl(24, 0);
        ctrl(25, 0);
        ctrl(26, h);
        ctrl(27, 1);
        ctrl(28, 0);
        data(0, pack(x, y));
        data(1, uint32_t(z));
    }
    uint32_t quotient() { return data(24); }
};

// The reciprocal is accurate to about 2^-15, so the quotient stays within 3 of the exact one.
TEST_F(GteProjection, DivisionIsCloseToTheExactQuotient) {
    const uint32_t hs[] = {1, 0x100, 0x1234, 0x7FFF, 0xFFFF};
    for (uint32_t h : hs) {
        for (uint32_t sz = h / 2 + 1; sz <= 0xFFFF; sz += 97) {
            setup(h, 0, 0, int(int16_t(sz)));
            data(1, sz);                    // the full 16-bit depth
            if (int16_t(sz) < 0) continue;  // V0.z is signed; depths above 0x7FFF come from translation
            run(command_word(RTPS));
            const double exact = double(h) * 65536.0 / double(sz);
            const double n = quotient();
            ASSERT_LE(std::fabs(n - std::min(exact, double(0x1FFFF))), 3.0) << "h " << h << " sz3 " << sz;
            ASSERT_EQ(flag() & (1u << 17), 0u);
        }
    }
}

TEST_F(GteProjection, DivisionOverflowSaturatesTheQuotient) {
    struct Case {
        uint32_t h;
        int z;
    } cases[] = {{0x8000, 0x4000}, {0x100, 0x80}, {1, 0}, {0xFFFF, 0x7FFF}};
    for (const Case& c : cases) {
        setup(c.h, 0, 0, c.z);
        run(command_word(RTPS));
        EXPECT_EQ(quotient(), 0x1FFFFu) << c.h << "/" << c.z;
        EXPECT_NE(flag() & (1u << 17), 0u);
        EXPECT_NE(flag() & 0x80000000u, 0u);
    }
}

TEST_F(GteProjection, HAboveSignedRangeIsUsedUnsigned) {
    setup(0x8000, 0, 0, 0x4001);
    EXPECT_EQ(ctrl(26), 0xFFFF8000u);
    run(command_word(RTPS));
    EXPECT_EQ(flag() & (1u << 17), 0u);
    EXPECT_NEAR(double(quotient()), 0x8000 * 65536.0 / 0x4001, 1.0);
}

TEST_F(GteProjection, ProjectsOntoTheScreen) {
    setup(0x100, 0x40, -0x20, 0x100);
    ctrl(24, 160u << 16);
    ctrl(25, 120u << 16);
    run(command_word(RTPS));
    EXPECT_EQ(quotient(), 0x10000u);
    EXPECT_EQ(data(14), pack(160 + 0x40, 120 - 0x20));
    EXPECT_EQ(data(15), data(14));
    EXPECT_EQ(data(19), 0x100u);  // SZ3
    EXPECT_EQ(data(8), 0x10u);    // IR0 = MAC0 >> 12
    EXPECT_EQ(flag(), 0u);
}

TEST_F(GteProjection, ScreenPositionsSaturate) {
    setup(0x1000, 0x7FFF, -0x7FFF, 0x100);
    run(command_word(RTPS));
    EXPECT_EQ(data(14), pack(0x3FF, -0x400));
    EXPECT_EQ(flag() & ((1u << 14) | (1u << 13)), (1u << 14) | (1u << 13));
}

TEST_F(GteProjection, Ir3SaturationFollowsTheDepthNotTheShiftedValue) {
    // sf = 0: MAC3 = 0x9000 is outside IR3's range, but the depth (sum >> 12) is tiny: IR3 saturates
    // silently. A depth beyond 16 bits flags bit 22 even though IR3 itself is then in range.
    setup(0x100, 0, 0, 0x7FFF);
    ctrl(7, 0);
    data(1, 0x7FFF);
    run(command_word(RTPS, 0));
    EXPECT_EQ(data(11), 0x7FFFu);
    EXPECT_EQ(flag() & (1u << 22), 0u);

    setup(0x100, 0, 0, 0);
    ctrl(7, 0x8000);  // TRZ: sum = 0x8000 << 12, depth 0x8000
    run(command_word(RTPS, 1));
    EXPECT_EQ(data(11), 0x7FFFu);
    EXPECT_NE(flag() & (1u << 22), 0u);
}

TEST_F(GteProjection, DepthCueSaturatesIr0) {
    setup(0x100, 0, 0, 0x100);
    ctrl(27, 0x200);  // DQA: MAC0 = 0x10000 * 0x200, IR0 would be 0x2000
    run(command_word(RTPS));
    EXPECT_EQ(data(24), 0x02000000u);
    EXPECT_EQ(data(8), 0x1000u);
    EXPECT_EQ(flag(), 1u << 12);  // IR0 saturation is not an error
}

TEST_F(GteProjection, RtptProjectsThreeVerticesThroughTheFifo) {
    setup(0x100, 0, 0, 0x100);
    data(0, pack(1, 2));
    data(2, pack(3, 4));
    data(3, 0x100);
    data(4, pack(5, 6));
    data(5, 0x200);
    data(19, 0x77);  // SZ3 before the command ends in SZ0
    run(command_word(RTPT));
    EXPECT_EQ(data(12), pack(1, 2));
    EXPECT_EQ(data(13), pack(3, 4));
    EXPECT_EQ(data(14), pack(2, 3));  // half the size at twice the depth
    EXPECT_EQ(data(16), 0x77u);
    EXPECT_EQ(data(17), 0x100u);
    EXPECT_EQ(data(18), 0x100u);
    EXPECT_EQ(data(19), 0x200u);
    EXPECT_EQ(data(24), 0x8000u);  // MAC0 from the last vertex only
}

TEST_F(GteProjection, HleExecuteGivesTheSameRegisters) {
    setup(0x1234, 0x111, -0x222, 0x333);
    CPUState other = ctx;
    run(command_word(RTPT));
    psx_hle_gte_execute(&other, command_word(RTPT));
    EXPECT_EQ(0, std::memcmp(ctx.gte_data, other.gte_data, sizeof ctx.gte_data));
    EXPECT_EQ(0, std::memcmp(ctx.gte_ctrl, other.gte_ctrl, sizeof ctx.gte_ctrl));
}

// ---- Mod projection hook ----

int g_hook_calls = 0;
int g_hook_result = 0;

int replace_camera(CPUState* c, uint32_t) {
    ++g_hook_calls;
    c->gte_ctrl[5] = 100;  // TRX: the mod moves the camera
    return g_hook_result;
}

TEST_F(GteProjection, HookProjectsWithItsCameraAndTheGuestKeepsItsOwn) {
    setup(0x100, 0, 0, 0x100);
    g_psx_projection_command = replace_camera;
    g_hook_calls = 0;
    g_hook_result = 1;
    run(command_word(RTPS));
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(data(14), pack(100, 0));
    EXPECT_EQ(ctrl(5), 0u);  // restored

    g_hook_result = 0;  // a zero result keeps what the hook wrote
    run(command_word(RTPS));
    EXPECT_EQ(ctrl(5), 100u);

    run(command_word(SQR));  // not a projection: no call
    EXPECT_EQ(g_hook_calls, 2);
}

// ---- MVMVA ----

TEST_F(GteTest, MvmvaFourthMatrixReadsTheBus) {
    ctrl(0, pack(0, 0));
    ctrl(1, pack(3, 0));  // RT13 = 3
    ctrl(2, pack(5, 0));  // RT22 = 5
    data(6, 0x00000002);  // R = 2
    data(8, 7);           // IR0
    data(0, pack(10, 20));
    data(1, 30);
    run(command_word(MVMVA, 0, 0, 3, 0, 3));
    EXPECT_EQ(int32_t(data(25)), -32 * 10 + 32 * 20 + 7 * 30);
    EXPECT_EQ(int32_t(data(26)), 3 * (10 + 20 + 30));
    EXPECT_EQ(int32_t(data(27)), 5 * (10 + 20 + 30));
}

TEST_F(GteTest, MvmvaFarColourOnlyRaisesFlags) {
    identity_rotation();
    ctrl(0, pack(0x1000, 0x100));  // RT11, RT12
    ctrl(1, pack(0x10, 0));        // RT13
    ctrl(21, 0x7FFFFFFF);          // RFC
    data(0, pack(0x7FFF, 2));
    data(1, 3);
    run(command_word(MVMVA, 0, 0, 0, 0, 2));
    EXPECT_EQ(int32_t(data(25)), 0x100 * 2 + 0x10 * 3);
    EXPECT_NE(flag() & (1u << 30), 0u);  // (RFC << 12) + RT11 * VX overflowed
    EXPECT_NE(flag() & (1u << 24), 0u);  // and does not fit IR1, whatever lm is
    EXPECT_EQ(data(9), uint32_t(0x100 * 2 + 0x10 * 3));
}

TEST_F(GteTest, MvmvaSelectsVectorAndTranslation) {
    ctrl(8, pack(1, 0));  // L11 = 1
    ctrl(13, 0x10);       // RBK
    data(9, 0x40);        // IR1 as the vector's x
    run(command_word(MVMVA, 0, 0, 1, 3, 1));
    EXPECT_EQ(data(25), uint32_t((0x10 << 12) + 0x40));
}

// ---- GPL, colour commands ----

TEST_F(GteTest, GplAccumulatesWithoutTheWideOverflowTest) {
    data(25, 0x7FFFFFFF);  // MAC1
    data(8, 0x1000);       // IR0
    data(9, 0x100);        // IR1
    run(command_word(GPL, 1));
    const int64_t sum = (int64_t{0x7FFFFFFF} << 12) + 0x100 * 0x1000;
    EXPECT_EQ(data(25), uint32_t(sum >> 12));
    EXPECT_EQ(flag() & (1u << 30), 0u);
}

class GteColour : public GteTest {
protected:
    uint32_t rgb(int i) { return data(20 + i); }
};

TEST_F(GteColour, ColourOutputSaturatesAt4096) {
    struct Case {
        uint8_t r;
        uint32_t bk;  // light_color leaves IR = BK with LR = 0 and sf = 1
        uint32_t mac;
        bool saturated;
    } cases[] = {{255, 0x1000, 0xFF0, false}, {128, 0x2000, 4096, true}, {195, 5376, 4095, false}};
    for (const Case& c : cases) {
        data(6, 0xAB000000u | c.r | (uint32_t(c.r) << 8) | (uint32_t(c.r) << 16));
        for (int i = 13; i <= 15; ++i) ctrl(uint32_t(i), c.bk);
        run(command_word(CC, 1));
        EXPECT_EQ(data(25), c.mac);
        EXPECT_EQ(rgb(2), 0xABFFFFFFu) << int(c.r);
        EXPECT_EQ(flag() & (7u << 19), c.saturated ? (7u << 19) : 0u) << int(c.r);
    }
}

TEST_F(GteColour, DepthCueInterpolatesTowardTheFarColour) {
    data(6, 0x42302010);
    ctrl(21, 0x800);  // far colour 0x80, 0x90, 0xFF0 >> 4 saturates
    ctrl(22, 0x900);
    ctrl(23, 0x10000);
    data(8, 0);
    run(command_word(DPCS, 1));
    EXPECT_EQ(rgb(2), 0x42302010u);
    data(8, 0x1000);
    run(command_word(DPCS, 1));
    EXPECT_EQ(rgb(2), 0x42FF9080u);
    EXPECT_NE(flag() & (1u << 19), 0u);  // blue saturated
}

TEST_F(GteColour, FirstDepthCueClampIgnoresLm) {
    // INTPL with FC below the input: the distance to the far colour is negative; with IR0 = 0x800 the
    // result lands halfway, and only the final IR is clamped by lm.
    data(9, 0x400);
    data(10, 0x400);
    data(11, 0x400);
    data(8, 0x800);
    run(command_word(INTPL, 1, 1));
    EXPECT_EQ(data(9), 0x200u);
    EXPECT_EQ(flag() & (7u << 22), 0u);
}

TEST_F(GteColour, NcdtPushesOneColourPerVertex) {
    ctrl(8, pack(0x1000, 0));   // L11 = 1.0
    ctrl(16, pack(0x1000, 0));  // LR11 = 1.0 (red from IR1)
    data(6, 0x00000080);        // red 0x80: each vertex's red is 0x80 * IR1 / 4096
    data(0, pack(0x200, 0));
    data(2, pack(0x400, 0));
    data(4, pack(0x600, 0));
    run(command_word(NCDT, 1));
    EXPECT_EQ(rgb(0) & 0xFF, 0x10u);
    EXPECT_EQ(rgb(1) & 0xFF, 0x20u);
    EXPECT_EQ(rgb(2) & 0xFF, 0x30u);
}

// ---- NCLIP, AVSZ ----

TEST_F(GteTest, NclipWinding) {
    struct Case {
        int x0, y0, x1, y1, x2, y2;
        int32_t mac0;
    } cases[] = {
        {0, 0, 10, 0, 0, 10, 100},
        {0, 0, 0, 10, 10, 0, -100},
        {5, 5, 5, 5, 5, 5, 0},
        {-1024, -1024, 1023, -1024, -1024, 1023, 2047 * 2047},
    };
    for (const Case& c : cases) {
        data(12, pack(c.x0, c.y0));
        data(13, pack(c.x1, c.y1));
        data(14, pack(c.x2, c.y2));
        run(command_word(NCLIP));
        EXPECT_EQ(int32_t(data(24)), c.mac0);
        EXPECT_EQ(flag(), 0u);
    }
    data(12, pack(-0x8000, -0x8000));
    data(13, pack(0x7FFF, -0x8000));
    data(14, pack(-0x8000, 0x7FFF));
    run(command_word(NCLIP));
    EXPECT_EQ(flag(), 0x80010000u);  // MAC0 above 2^31 - 1
}

TEST_F(GteTest, AverageDepths) {
    struct Case {
        uint32_t cmd;
        uint32_t zsf;
        uint32_t sz[4];
        uint32_t otz;
        uint32_t flag;
    } cases[] = {
        {AVSZ3, 0x555, {0xFFFF, 300, 300, 300}, (0x555 * 900) >> 12, 0},
        {AVSZ4, 0x400, {100, 200, 300, 400}, (0x400 * 1000) >> 12, 0},
        {AVSZ3, 0xFFFF8000, {0, 1, 0, 0}, 0, 0x80040000u},                       // negative: 0
        {AVSZ4, 0x7FFF, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFF, 0x80050000u},  // OTZ and MAC0 both overflow
    };
    for (const Case& c : cases) {
        ctrl(c.cmd == AVSZ3 ? 29 : 30, c.zsf);
        for (int i = 0; i < 4; ++i) data(16 + uint32_t(i), c.sz[i]);
        run(command_word(c.cmd));
        EXPECT_EQ(data(7), c.otz) << std::hex << c.cmd << " " << c.zsf;
        EXPECT_EQ(flag(), c.flag) << std::hex << c.cmd << " " << c.zsf;
    }
}

// ---- Unused command numbers ----

// An unused number runs as a command with no effect: every data and control register, FLAG with its error
// bits included, reads back as it was, and the run goes on.
TEST_F(GteTest, UnusedCommandChangesNoRegister) {
    identity_rotation();
    ctrl(26, 0x155);
    data(0, pack(20, -30));
    data(1, 0x200);
    data(9, 0x7FFF);
    data(10, 0x8000);
    ctrl(31, 0x81C00000);
    run(command_word(SQR, 0, 0));  // a real command first, so MAC and the colour FIFO hold results
    ctrl(31, 0x81C00000);
    uint32_t before[64];
    for (uint32_t n = 0; n < 32; ++n) before[n] = data(n), before[32 + n] = ctrl(n);
    for (uint32_t cmd : {0x00u, 0x02u, 0x0Fu, 0x1Au, 0x2Cu, 0x3Cu}) {
        run(command_word(cmd, 1, 1, 3, 3, 3));
        for (uint32_t n = 0; n < 32; ++n) {
            EXPECT_EQ(data(n), before[n]) << "command 0x" << std::hex << cmd << " data register " << std::dec << n;
            EXPECT_EQ(ctrl(n), before[32 + n])
                << "command 0x" << std::hex << cmd << " control register " << std::dec << n;
        }
    }
}

}  // namespace
