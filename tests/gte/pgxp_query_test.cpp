// What the GPU front end and NCLIP get out of precise geometry: the acceptance rule, vertex and word
// queries, the geometry-correction cache and the precise winding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "gte/gte.h"
#include "gte/pgxp.h"
#include "psx_runtime.h"
#include "tests/gte/gte_test_util.h"
#include "tests/support/guest_boot.h"

namespace {

constexpr int32_t px(double pixels) { return int32_t(pixels * 65536.0); }
constexpr uint32_t word(int16_t x, int16_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }
constexpr uint32_t kWord = 0x80010000u;

class PgxpQuery : public ::testing::Test {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        pgxp_reset_for_test();  // the statistics start at zero
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        pgxp_set_preserve_projection(0);
        pgxp_set_tolerance(0.5f);
        pgxp_set_position_fallback(1);
    }
    void TearDown() override {
        gte_geometry_correction_set(0);
        pgxp_set_enabled(0);
    }
    void seed_word(uint32_t address, uint32_t value, int32_t x, int32_t y, uint32_t z = 0) {
        pgxp_seed_gte_sxy_for_test(2, value, x, y, z, 1);
        psx_pgxp_cop2(&ctx, 0x3Au << 26 | 14u << 16, value, address);
    }
    // Geometry correction on, and a context whose RTPS projects vertex 0 (101, 30) at depth 1000 with H 300
    // around (160, 120).
    static CPUState projecting_context() {
        EXPECT_EQ(gte_geometry_correction_set(1), 1);
        pgxp_set_position_fallback(1);
        gte_test::reset_projection_settings();
        CPUState g{};
        for (uint32_t r : {0u, 2u, 4u}) gte_write_ctrl(&g, r, 0x1000);
        gte_write_ctrl(&g, 7, 1000);  // TRZ
        gte_write_ctrl(&g, 24, 160 << 16);
        gte_write_ctrl(&g, 25, 120 << 16);
        gte_write_ctrl(&g, 26, 300);  // H
        gte_write_data(&g, 0, word(101, 30));
        gte_write_data(&g, 1, 0);
        return g;
    }
    PGXPStats stats() {
        PGXPStats s;
        pgxp_get_stats(&s);
        return s;
    }
    CPUState ctx{};
};

// One axis of the acceptance rule: the precise x for the GPU's integer x (y exact).
struct AcceptCase {
    const char* name;
    bool preserve;
    float tolerance;
    double precise;
    int integer;
    uint32_t flags;
    int result;
};

const AcceptCase kAcceptCases[] = {
    {"QuarterPixelInside", true, 0.5f, 10.25, 10, 0, 0},
    {"ThreeQuartersBeyondTolerance", true, 0.5f, 10.75, 10, 0, 2},
    {"QuarterBelowTheNextPixel", true, 0.5f, 10.75, 11, 0, 0},
    {"TwoPixelsOffPassesTheWindowNotTheTolerance", true, 0.5f, 12.0, 10, 0, 2},
    {"SixPixelsOffLeavesTheWindow", true, -1.0f, 16.0, 10, 0, 1},
    {"NoToleranceQuarterInside", true, -1.0f, 10.25, 10, 0, 0},
    {"NoToleranceThreeQuarters", true, -1.0f, 10.75, 10, 0, 0},
    {"NoToleranceQuarterBelow", true, -1.0f, 10.75, 11, 0, 0},
    {"NoToleranceTwoPixels", true, -1.0f, 12.0, 10, 0, 0},
    {"WithoutPreserveAQuarterBelowIsAMismatch", false, -1.0f, 10.75, 11, 0, 1},
    {"WithoutPreserveTwoPixelsIsAMismatch", false, -1.0f, 12.0, 10, 0, 1},
    {"OffPixelInsideItsInterval", false, 0.5f, 11.5, 10, 0x10, 0},
    {"OffPixelHalfAPixelBelow", false, 0.5f, 9.5, 10, 0x10, 0},
    {"OffPixelBeyondTheToleranceAbove", false, 0.5f, 11.75, 10, 0x10, 2},
    {"OffPixelOutsideItsWindow", false, -1.0f, 12.5, 10, 0x10, 1},
};

class PgxpAccept : public PgxpQuery, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(PgxpAccept, Rule) {
    const AcceptCase& c = GetParam();
    pgxp_set_preserve_projection(c.preserve);
    pgxp_set_tolerance(c.tolerance);
    EXPECT_EQ(pgxp_accept(px(c.precise), px(20), c.integer, 20, word(int16_t(c.integer), 20), c.flags), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, PgxpAccept, ::testing::ValuesIn(kAcceptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PgxpQuery, VertexFromTheWordShadowWithItsDepth) {
    seed_word(kWord, word(10, 20), px(10.25), px(20.5), 300);
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_probe_precise_vertex(kWord, word(10, 20), 10, 20), 2);
    EXPECT_EQ(stats().lookups, 0u);  // the probe counts nothing
    ASSERT_EQ(pgxp_get_precise_vertex(kWord, word(10, 20), 10, 20, &x, &y, &z), 2);
    EXPECT_EQ(x, px(10.25));
    EXPECT_EQ(y, px(20.5));
    EXPECT_EQ(z, 300);
    const PGXPStats s = stats();
    EXPECT_EQ(s.lookups, 1u);
    EXPECT_EQ(s.dataflow_hit, 1u);
    EXPECT_EQ(s.w_valid, 1u);
}

TEST_F(PgxpQuery, MismatchedOrUntrackedWordsGiveTheIntegerPosition) {
    seed_word(kWord, word(10, 20), px(10.25), px(20.5), 300);
    int32_t x, y;
    uint16_t z;
    pgxp_set_position_fallback(0);
    EXPECT_EQ(pgxp_get_precise_vertex(kWord, word(11, 20), 11, 20, &x, &y, &z), 0);
    EXPECT_EQ(x, px(11));
    EXPECT_EQ(z, 0);
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, word(10, 20), 10, 20, &x, &y, &z), 0);
    const PGXPStats s = stats();
    EXPECT_EQ(s.value_mismatch, 1u);
    EXPECT_EQ(s.native, 2u);
    // Outside the tolerance: the integer position but the shadow's depth.
    pgxp_set_position_fallback(1);
    seed_word(kWord + 4, word(10, 20), px(10.75), px(20), 77);
    EXPECT_EQ(pgxp_get_precise_vertex(kWord + 4, word(10, 20), 10, 20, &x, &y, &z), 0);
    EXPECT_EQ(x, px(10));
    EXPECT_EQ(z, 77);
    EXPECT_EQ(stats().depth_only, 1u);
}

// A word the guest pushed beyond the 11-bit range is drawn wrapped; the candidate follows it.
TEST_F(PgxpQuery, WrappedVertexWordsMoveTheCandidate) {
    pgxp_set_tolerance(-1.0f);
    seed_word(kWord, word(0x0C18, 20), px(3096.5), px(20), 1);
    int32_t x, y;
    EXPECT_EQ(pgxp_get_precise_vertex(kWord, word(0x0C18, 20), -1000, 20, &x, &y, nullptr), 2);
    EXPECT_EQ(x, px(-999.5));
    seed_word(kWord + 4, word(0x0418, 20), px(1048.5), px(20), 1);
    EXPECT_EQ(pgxp_get_precise_vertex(kWord + 4, word(0x0418, 20), -1000, 20, &x, &y, nullptr), 0);
    EXPECT_EQ(stats().trunc_reject, 1u);
}

TEST_F(PgxpQuery, WordQueryReasons) {
    seed_word(kWord, word(10, 20), px(10.25), px(20.5), 300);
    seed_word(kWord + 4, word(10, 20), px(10.25), px(20.5), 0);
    struct Case {
        uint32_t address, word;
        int result;
        uint8_t reason;
    } cases[] = {{kWord, word(10, 20), 1, 0},
                 {kWord, word(11, 20), 0, 2},
                 {kWord + 4, word(10, 20), 0, 4},
                 {kWord + 8, 0, 0, 1},
                 {0xBFC00000u, 0, 0, 1}};
    for (const Case& c : cases) {
        const PGXPWordMiss* ring;
        const uint64_t before = pgxp_word_miss_ring(&ring, nullptr);
        EXPECT_EQ(gte_precision_load_word(c.address, c.word, nullptr, nullptr, nullptr), c.result)
            << std::hex << c.address;
        const uint64_t after = pgxp_word_miss_ring(&ring, nullptr);
        if (c.reason) {
            ASSERT_EQ(after, before + 1);
            EXPECT_EQ(ring[before & 8191].reason, c.reason) << std::hex << c.address;
        } else {
            EXPECT_EQ(after, before);
        }
    }
    // A speculative run sees no precise words.
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_precision_load_word(kWord, word(10, 20), nullptr, nullptr, nullptr), 0);
    gte_precision_speculative_end();
}

// A vertex that lost its word shadow (address unknown) is found again by its integer position, once the
// projection recorded it in the correction cache.
TEST_F(PgxpQuery, CorrectionCacheServesVerticesWithoutAShadow) {
    CPUState g = projecting_context();
    gte_execute(&g, gte_test::command_word(0x01));
    const uint32_t sxy = gte_read_data(&g, 14);
    const int sx = int16_t(sxy), sy = int16_t(sxy >> 16);
    int32_t x, y;
    ASSERT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, sxy, sx, sy, &x, &y, nullptr), 1);
    EXPECT_NEAR(x / 65536.0, 160 + 101 * 300 / 1000.0, 1.0 / 256);
    EXPECT_NEAR(y / 65536.0, 120 + 30 * 300 / 1000.0, 1.0 / 256);
    EXPECT_NE(x & 0xFFFF, 0);

    // Another vertex at the same pixel with a different precise position makes the cell ambiguous.
    gte_write_data(&g, 0, word(102, 30));
    gte_execute(&g, gte_test::command_word(0x01));
    ASSERT_EQ(gte_read_data(&g, 14), sxy);
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, sxy, sx, sy, &x, &y, nullptr), 0);
    uint32_t lookups, hits, stale, ambiguous;
    gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
    EXPECT_EQ(lookups, 2u);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(ambiguous, 1u);
    // A new generation (as a savestate load starts one) makes the cell stale.
    gte_canonicalize_cpu_state(&g);
    EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
    gte_geometry_correction_stats(nullptr, nullptr, &stale, nullptr);
    EXPECT_EQ(stale, 1u);
}

// The timeline invalidation (nothing in the program calls it) stales the correction cache, and an open speculative
// run neither reads the cache nor feeds it.
TEST_F(PgxpQuery, TimelineInvalidationAndTheSpeculativeBracket) {
    CPUState g = projecting_context();
    int32_t x, y;
    gte_precision_speculative_begin();
    gte_execute(&g, gte_test::command_word(0x01));
    const uint32_t sxy = gte_read_data(&g, 14);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy, &x, &y), 0);  // not noted inside the run
    gte_execute(&g, gte_test::command_word(0x01));
    ASSERT_EQ(gte_geometry_correction_lookup_probe(sxy, &x, &y), 1);
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy, &x, &y), 0);  // hidden inside the run
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy, &x, &y), 1);
    gte_precision_speculative_end();  // unbalanced: nothing
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy, &x, &y), 0);
}

// Precise NCLIP against the integer one: the sign follows the precise positions, and any vertex that is not
// precise for its register value keeps the integer answer.
struct NclipCase {
    const char* name;
    double x[3], y[3];
    int expected_sign;  // of the precise value; 9 = no precise value
};

const NclipCase kNclipCases[] = {
    {"ClockwiseAgreesWithTheIntegers", {0.25, 20.5, 0.75}, {0.25, 0.5, 20.25}, 1},
    {"CounterClockwiseAgreesWithTheIntegers", {0.25, 0.75, 20.5}, {0.25, 20.25, 0.5}, -1},
    {"IntegerDegenerateButPreciselyClockwise", {0.0, 10.0, 20.9}, {0.0, 0.0, 0.1}, 1},
    {"IntegerDegenerateButPreciselyCounterClockwise", {0.0, 10.9, 20.0}, {0.0, 0.1, 0.0}, -1},
    {"SliverWhoseIntegersWindTheOtherWay", {0.0, 10.95, 20.0}, {0.0, 1.0, 1.9}, 1},
};

class PgxpNclip : public PgxpQuery, public ::testing::WithParamInterface<NclipCase> {};

TEST_P(PgxpNclip, PreciseSign) {
    const NclipCase& c = GetParam();
    pgxp_set_tolerance(-1.0f);
    uint32_t words[3];
    int64_t integer = 0;
    int ix[3], iy[3];
    for (int k = 0; k < 3; ++k) {
        ix[k] = int(std::floor(c.x[k]));
        iy[k] = int(std::floor(c.y[k]));
        words[k] = word(int16_t(ix[k]), int16_t(iy[k]));
        pgxp_seed_gte_sxy_for_test(uint32_t(k), words[k], px(c.x[k]), px(c.y[k]), 0, 1);
    }
    integer = int64_t{ix[0]} * (iy[1] - iy[2]) + int64_t{ix[1]} * (iy[2] - iy[0]) + int64_t{ix[2]} * (iy[0] - iy[1]);
    int64_t p = 0;
    ASSERT_EQ(pgxp_gte_nclip_precise(words[0], words[1], words[2], &p), 1);
    const int sign = (p > 0) - (p < 0);
    EXPECT_EQ(sign, c.expected_sign) << "integer NCLIP " << integer;
    // The precise value is the integer formula on 16.16 positions (32.32).
    const double exact = (c.y[2] - c.y[0]) * (c.x[1] - c.x[0]) + (c.x[0] - c.x[2]) * (c.y[1] - c.y[0]);
    EXPECT_NEAR(double(p) / 4294967296.0, exact, 1e-3);
    // A vertex whose register moved on, or a stale one, gives no precise value.
    EXPECT_EQ(pgxp_gte_nclip_precise(words[0] + 1, words[1], words[2], &p), 0);
    pgxp_seed_gte_sxy_for_test(1, words[1], px(c.x[1]), px(c.y[1]), 0, 0);
    EXPECT_EQ(pgxp_gte_nclip_precise(words[0], words[1], words[2], &p), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PgxpNclip, ::testing::ValuesIn(kNclipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With geometry correction and culling on, NCLIP's MAC0 takes the precise sign where the integers disagree.
TEST_F(PgxpQuery, NclipCommandTakesThePreciseSignWhenCulling) {
    ASSERT_EQ(gte_geometry_correction_set(1), 1);
    pgxp_set_culling(1);
    pgxp_set_tolerance(-1.0f);
    CPUState g{};
    const uint32_t w[3] = {word(0, 0), word(10, 0), word(20, 0)};
    for (int k = 0; k < 3; ++k) gte_write_data(&g, 12 + uint32_t(k), w[k]);
    pgxp_seed_gte_sxy_for_test(0, w[0], px(0), px(0), 0, 1);
    pgxp_seed_gte_sxy_for_test(1, w[1], px(10), px(0), 0, 1);
    pgxp_seed_gte_sxy_for_test(2, w[2], px(20.9), px(0.1), 0, 1);
    gte_execute(&g, gte_test::command_word(0x06));
    EXPECT_GT(int32_t(gte_read_data(&g, 24)), 0);
    EXPECT_EQ(stats().nclip_corrected, 1u);
    pgxp_set_culling(0);
}

}  // namespace
