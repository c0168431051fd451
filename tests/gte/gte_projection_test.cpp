// Presentation features around the projection: widescreen squeeze, sky-dome expansion, far-test
// statistics, dome probe, FOV scale, the mods' render view and pose, the FOV setting file, the NCLIP sign
// statistics and the precise projection handed to PGXP.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "gte/pgxp.h"
#include "gte_test_util.h"

namespace {

using gte_test::command_word;
using gte_test::GteTest;

constexpr uint32_t RTPS = 0x01;

// The cast to int16_t keeps the low half and restores its sign: 0xFFF0 becomes -0x10, as
// RenderPoseRotatesTheCamera expects.
int sx(uint32_t sxy) { return int16_t(sxy); }
int sy(uint32_t sxy) { return int16_t(sxy >> 16); }

// Fixture that puts one vertex through RTPS and reads the newest screen FIFO entry back as signed
// pixels. Presentation settings made before project() apply to that projection, so a test can
// change one setting and project the same vertex again.
class GteWide : public GteTest {
protected:
    // One vertex at depth z that projects to IR1 * n = x << 16 with n = 0x10000 at H = z.
    void project(int x, int y, int z, uint32_t h = 0) {
        identity_rotation();
        ctrl(24, 0);
        ctrl(25, 0);
        // With h left at 0, H equals the depth and the screen position equals the vertex. A given
        // h scales by h / z: x = 0x40 at z = 0x100 with h = 0x80 lands on 0x20.
        ctrl(26, h ? h : uint32_t(z));
        // Narrowing to uint16_t first keeps the sign bits of a negative x out of the y half of
        // VXY0.
        data(0, uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
        data(1, uint32_t(z));
        run(command_word(RTPS));
    }
    int x() { return sx(data(14)); }
    int y() { return sy(data(14)); }
};

TEST_F(GteWide, DisplayAspectRatios) {
    // The result is the denominator of the reduced squeeze: 4 for 3 / 4, 1 for 4:3 where nothing
    // is squeezed, and 0 when a zero argument turns the feature off.
    EXPECT_EQ(gte_set_display_aspect(16, 9), 4);  // xnum / xden = 36 / 48 = 3 / 4
    project(0x100, 0x40, 0x100);
    // 0x100 * 3 / 4 = 0xC0.
    EXPECT_EQ(x(), 0xC0);
    EXPECT_EQ(y(), 0x40);  // vertical is never squeezed

    EXPECT_EQ(gte_set_display_aspect(4, 3), 1);
    project(0x100, 0x40, 0x100);
    EXPECT_EQ(x(), 0x100);

    EXPECT_EQ(gte_set_display_aspect(0, 9), 0);
    project(0x100, 0x40, 0x100);
    EXPECT_EQ(x(), 0x100);
}

TEST_F(GteWide, SqueezeTruncatesTowardZero) {
    gte_set_display_aspect(16, 9);
    project(-0x101, 0, 0x100);  // -0x101 * 3 / 4 = -0xC0.C -> -0xC0 (then >> 16 of the 16.16 value)
    EXPECT_EQ(x(), -0xC1);      // -0xC0.C in 16.16 floors to -0xC1 on the screen
}

// Far suppression (nothing in the program switches it on) keeps far geometry wide; the far test counts as
// for the dome expansion below.
TEST_F(GteWide, FarSuppressLeavesDistantGeometryWide) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    // The threshold of 900 comes from reset_projection_settings(). H equals the depth in both
    // calls, so the quotient stays 1.0 and any difference in x comes from the far test alone.
    project(0x100, 0, 900, 900);  // at the threshold: far, not squeezed
    EXPECT_EQ(x(), 0x100);
    project(0x100, 0, 899, 899);
    EXPECT_EQ(x(), 0xC0);
    uint32_t tests, far;
    // Null is accepted for the values a caller does not want.
    gte_ws_get_sz_stats(nullptr, nullptr, &tests, &far);
    EXPECT_EQ(tests, 2u);
    EXPECT_EQ(far, 1u);
}

TEST_F(GteWide, FarTestStatisticsCountEveryDomeTest) {
    gte_ws_set_dome_expand(1, 16, 9);
    // Far x is multiplied by 48 / 36: 0x180 * 4 / 3 = 0x200. At depth 899 the same vertex stays at
    // 0x180 but still counts as a test.
    project(0x180, 0, 900, 900);  // at the threshold: far, expanded
    EXPECT_EQ(x(), 0x200);
    project(0x180, 0, 899, 899);
    EXPECT_EQ(x(), 0x180);
    int lo, hi;
    uint32_t tests, far;
    gte_ws_get_sz_stats(&lo, &hi, &tests, &far);
    EXPECT_EQ(lo, 899);
    EXPECT_EQ(hi, 900);
    EXPECT_EQ(tests, 2u);
    EXPECT_EQ(far, 1u);
    gte_ws_get_sz_stats(&lo, &hi, &tests, &far);  // reading resets
    // After the reset the lowest depth reads as 0, so a range is only meaningful when the test
    // count is not 0.
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(tests, 0u);
}

TEST_F(GteWide, DomeExpansionWidensFarGeometryAtNative43) {
    // The result is the unreduced numerator 3 * 16 = 48, to be set against 4 * 9 = 36. The squeeze
    // above returns a reduced term instead.
    EXPECT_EQ(gte_ws_set_dome_expand(1, 16, 9), 48);
    project(0x180, 0, 1000, 1000);  // widescreen inactive, far: expanded by 48 / 36
    EXPECT_EQ(x(), 0x200);
    project(0x180, 0, 800, 800);  // near: unchanged
    EXPECT_EQ(x(), 0x180);
    EXPECT_EQ(gte_ws_set_dome_expand(1, 4, 3), 1);  // not wider than 4:3
    project(0x180, 0, 1000, 1000);
    EXPECT_EQ(x(), 0x180);
}

TEST_F(GteWide, DomeSitesAreNotSqueezed) {
    gte_set_display_aspect(16, 9);
    const uint32_t sites[] = {0x80012345, 0xFFFFFFF8};  // the second stands for the current call site
    // A count of 1 passes only the first address, which does not match this call, so the squeeze
    // still applies. The count of 2 below brings in the matching entry.
    gte_ws_configure_dome_sites(sites, 1);
    project(0x100, 0, 0x100);
    EXPECT_EQ(x(), 0xC0);
    gte_ws_configure_dome_sites(sites, 2);
    project(0x100, 0, 0x100);
    EXPECT_EQ(x(), 0x100);
}

TEST_F(GteWide, DomeProbeCountsFarProjections) {
    // The second argument is the smallest depth counted: 99 is left out, while 150 and 120 fall
    // into one entry with two hits and 150 as its largest depth.
    gte_dome_probe(1, 100);
    project(0x10, 0, 99);
    project(0x10, 0, 150);
    project(0x10, 0, 120);
    // Each variable starts at a value other than the expected one, so a dump that failed to write
    // it would be noticed.
    uint32_t site = 1, hits = 0, largest = 0;
    ASSERT_EQ(gte_dome_probe_dump(&site, &hits, &largest, 4), 1);
    EXPECT_EQ(site, 0u);
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(largest, 150u);
    gte_dome_probe(1, 0);  // switching on again clears the entries
    // With no entries to copy, the output arrays may be null.
    EXPECT_EQ(gte_dome_probe_dump(nullptr, nullptr, nullptr, 4), 0);
}

TEST_F(GteWide, FovScaleMultipliesTheProjectionDistance) {
    project(0x40, 0x20, 0x100, 0x80);
    EXPECT_EQ(x(), 0x20);
    EXPECT_EQ(gte_set_fov_scale(2, 1), 1);
    // H' = 0x80 * 2 = 0x100, equal to the depth, so both axes double from the unscaled 0x20 and
    // 0x10.
    project(0x40, 0x20, 0x100, 0x80);
    EXPECT_EQ(x(), 0x40);
    EXPECT_EQ(y(), 0x20);

    gte_set_fov_scale(4, 1);  // H' is capped at 0xFFFF: 0x5000 * 4 -> 0xFFFF
    // RTPS ends with MAC0 = DQB + DQA * quotient, so DQA = 1 exposes the quotient itself.
    ctrl(27, 1);              // MAC0 = the quotient
    // A vertex z is a signed 16-bit value and cannot reach 0xC000 alone, so 0x8000 comes from the
    // translation and 0x4000 from the vertex.
    ctrl(7, 0x8000);          // TRZ: depth 0xC000
    data(1, 0x4000);
    ctrl(26, 0x5000);
    run(command_word(RTPS));
    ASSERT_EQ(data(19), 0xC000u);
    // The capped quotient is about 1.33 in 16.16; an uncapped H' of 0x14000 would give about 1.67.
    // The tolerance leaves room for the divider's approximation.
    EXPECT_NEAR(double(data(24)), 0xFFFF * 65536.0 / 0xC000, 3.0);

    ctrl(7, 0);
    gte_set_fov_scale(0, 5);  // invalid: faithful
    project(0x40, 0x20, 0x100, 0x80);
    EXPECT_EQ(x(), 0x20);
}

TEST_F(GteWide, RenderViewOffsetsTheCamera) {
    // The offset is added to the transformed vertex: x = 0x30 + 0x10 = 0x40 and z = 0x100 + 0x100
    // = 0x200. With H = 0x200 the quotient is 1.0, so x shows the offset directly.
    GteRenderView view{0x10, 0, 0x100};
    gte_render_view_set(&view);
    project(0x30, 0, 0x100, 0x200);
    EXPECT_EQ(data(19), 0x200u);  // depth includes the offset
    EXPECT_EQ(x(), 0x40);
    // View and pose share one state: an offset set through the view call also appears in the pose.
    GteRenderPose pose{};
    gte_render_pose_get(&pose);
    EXPECT_EQ(pose.view[2], 0x100);
    GteRenderView back{};
    gte_render_view_get(&back);
    EXPECT_EQ(back.z, 0x100);
}

TEST_F(GteWide, RenderPoseRotatesTheCamera) {
    GteRenderPose pose{};
    pose.struct_size = sizeof pose;
    // The matrix is stored row by row with 4096 as 1.0, so index 1 is row x, column y. The vertex
    // (0x40, 0x10) therefore lands on (-0x10, 0x40).
    pose.rotation[1] = -4096;  // new x = -y
    pose.rotation[3] = 4096;   // new y = x
    pose.rotation[8] = 4096;
    gte_render_pose_set(&pose);
    project(0x40, 0x10, 0x100);
    EXPECT_EQ(x(), -0x10);
    EXPECT_EQ(y(), 0x40);

    pose.rotation[1] = pose.rotation[3] = 0;
    pose.rotation[0] = pose.rotation[4] = 4096;  // identity: no rotation at all
    gte_render_pose_set(&pose);
    project(0x40, 0x10, 0x100);
    EXPECT_EQ(x(), 0x40);
}

TEST_F(GteWide, ReplacementProjection) {
    // The rotation is left all zero, which counts as no rotation: the expected x of 6 needs IR1 to
    // stay 0x80, where a real zero matrix would leave just the offset of 5.
    GteRenderPose pose{};
    pose.project = 1;
    pose.xmul = 0x20000;  // x = IR1 * 2.0 / SZ3 in 16.16
    pose.ymul = 0x10000;
    pose.xoff = 5 << 16;
    gte_render_pose_set(&pose);
    project(0x80, 0x40, 0x100, 0x100);
    EXPECT_EQ(x(), 5 + 1);  // 0x80 * 2 / 0x100 = 1.0
    // The 16.16 result is floored to whole pixels, so 0.25 reads as 0.
    EXPECT_EQ(y(), 0);      // 0x40 / 0x100 = 0.25

    // A divisor of 0, as above, leaves the multipliers unscaled. Here H' = 0x100 gives a factor of
    // 2, so x = 5 + 2 and y = 0x80 / 0x100 * 2 = 1.
    pose.divisor = 0x80;  // scaled by H' / divisor = 2
    gte_render_pose_set(&pose);
    project(0x80, 0x80, 0x100, 0x100);
    EXPECT_EQ(x(), 5 + 2);
    EXPECT_EQ(y(), 1);

    project(0x80, 0x80, 0, 0x100);  // SZ3 = 0: the normal path, with a saturated quotient
    // The saturated quotient is 0x1FFFF: 0x80 * 0x1FFFF = 0xFFFF80, and the shift by 16 leaves
    // 0xFF. The replacement offset of 5 plays no part on this path.
    EXPECT_EQ(x(), 0xFF);
}

TEST_F(GteWide, ReplaySandboxComputesTheSameRegistersWithoutStatistics) {
    gte_ws_set_dome_expand(1, 16, 9);
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);  // not nested
    // The depth is past the threshold, so outside the sandbox this projection would add one to the
    // far-test count. The expansion still has to happen, because it changes the registers.
    project(0x180, 0, 1000, 1000);
    gte_replay_side_effects_end();
    EXPECT_EQ(x(), 0x200);
    uint32_t tests = 1;
    gte_ws_get_sz_stats(nullptr, nullptr, &tests, nullptr);
    EXPECT_EQ(tests, 0u);
}

// ---- FOV setting file ----

class FovConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time from overwriting each
        // other's file.
        path_ = std::filesystem::temp_directory_path() / ("gte_fov_" + std::to_string(getpid()) + ".toml");
    }
    // Removing a file that is already gone is no error, which MissingFileIsReported relies on.
    void TearDown() override { std::filesystem::remove(path_); }
    double load(const std::string& text, std::string* err) {
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before the loader opens it.
        std::ofstream(path_) << text;
        ::testing::internal::CaptureStderr();
        const double v = psx_projection_scale_load_config(path_.c_str());
        *err = ::testing::internal::GetCapturedStderr();
        return v;
    }
    std::filesystem::path path_;
};

// The range includes 8 and excludes 0. A missing table or key silently gives 1.0, while a bad
// value, a wrong type or an unreadable file gives 1.0 with a reason on stderr. NaN is refused with
// the same message as an out-of-range number.
TEST_F(FovConfig, AcceptsNumbersUpToEight) {
    struct Case {
        const char* text;
        double value;
        const char* message;  // null: silent
    } cases[] = {
        {"[video]\nfov_scale = 8\n", 8.0, nullptr},
        {"[video]\nfov_scale = 1.25\n", 1.25, nullptr},
        {"[video]\nwidth = 3\n", 1.0, nullptr},
        {"[audio]\nvolume = 1\n", 1.0, nullptr},
        {"[video]\nfov_scale = 0\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = 8.5\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = -1.0\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = nan\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = \"wide\"\n", 1.0, "(must be a number)"},
        {"video = 3\n", 1.0, "fov_scale ignored"},
        {"[video\nfov_scale = 2\n", 1.0, "fov_scale ignored"},
        {"[video]\nname = '\xF0'\nfov_scale = 2\n", 1.0, "(the file is not UTF-8)"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(load(c.text, &err), c.value) << c.text;
        if (c.message) {
            // The warning has a fixed opening and ending around the reason. Where the TOML parser
            // supplies the reason, the table names just the fixed part, so the parser's wording
            // stays free to change.
            EXPECT_NE(err.find("kelvardin: [video] fov_scale ignored ("), std::string::npos) << err;
            EXPECT_NE(err.find("); using 1.0 (faithful)\n"), std::string::npos) << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "") << c.text;
        }
    }
}

TEST_F(FovConfig, MissingFileIsReported) {
    std::filesystem::remove(path_);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_projection_scale_load_config(path_.c_str()), 1.0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("fov_scale ignored"), std::string::npos);
}

// ---- NCLIP signs ----

TEST_F(GteTest, NclipSignWithoutPreciseDataIsTheIntegerSign) {
    // The second argument is the key under which statistics are kept. Two keys are used, so three
    // evaluations give two entries, each evaluation counted as a fallback to the integer sign.
    EXPECT_EQ(gte_nclip_exact_sign(-5, 0x80010000), -1);
    EXPECT_EQ(gte_nclip_exact_sign(0, 0x80010000), 0);
    EXPECT_EQ(gte_nclip_exact_sign(7, 0x80010004), 1);
    GteNclipSiteStat items[4];
    ASSERT_EQ(gte_nclip_site_stats(items, 4), 2);
    uint32_t evaluations = 0, fallbacks = 0;
    // Summing over the entries avoids depending on the order in which the table lists them.
    for (int i = 0; i < 2; ++i) {
        evaluations += items[i].evaluations;
        fallbacks += items[i].fallbacks;
    }
    EXPECT_EQ(evaluations, 3u);
    EXPECT_EQ(fallbacks, 3u);
    // The value 9 is no possible sign, so finding it afterwards proves that a return of 0 leaves
    // the output untouched.
    int sign = 9;
    EXPECT_EQ(gte_nclip_native_wide_sign(0, &sign), 0);
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(0, &sign), 0);
    EXPECT_EQ(sign, 9);
}

TEST_F(GteTest, NclipSiteTableDropsBeyondItsSize) {
    // One key more than the table holds. Entries already present stay, and the newcomer, 257 * 4,
    // is dropped.
    for (uint32_t site = 1; site <= 257; ++site) gte_nclip_exact_sign(1, site * 4);
    // Room for 300 makes the 256 returned below the table's own limit and not the buffer's.
    static GteNclipSiteStat items[300];
    const int n = gte_nclip_site_stats(items, 300);
    EXPECT_EQ(n, 256);
    bool has_last = false;
    for (int i = 0; i < n; ++i) has_last = has_last || items[i].key == 257 * 4;
    EXPECT_FALSE(has_last);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(items, 300), 0);
}

TEST(GteDiagnostics, EmptyRingsWriteEmptyStrings) {
    // Starting from a non-empty string shows that the dump writes the terminator even with nothing
    // to report.
    char buffer[8] = "x";
    EXPECT_EQ(gte_rtp_ring_dump_json(buffer, sizeof buffer, 4), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(gte_fstat_dump_json(nullptr, 0), 0);
    EXPECT_EQ(gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
    EXPECT_EQ(gte_get_exec_count(), 0u);
}

// ---- Precise projection ----

class PgxpProjection : public ::testing::Test {
protected:
    void SetUp() override { pgxp_reset_for_test(); }  // without preserve projection
};

TEST_F(PgxpProjection, ExactPositionOfAnUnsaturatedProjection) {
    int32_t x = 0, y = 0;
    // 100.5 / 200 of the way at H = 200: x = 100.5 px, y = -50.25 px, offset by (160, 120).
    const int64_t m1 = int64_t(100.5 * 4096), m2 = int64_t(-50.25 * 4096), m3 = 200 << 12;
    // IR1 and IR2 are the floored forms of the exact values, 100.5 to 100 and -50.25 to -51. The
    // function recovers the fraction from the 64-bit sums.
    ASSERT_EQ(pgxp_project_precise(m1, m2, m3, 12, 100, -51, 200, 200, 160 << 16, 120 << 16, 1, 1, &x, &y), 1);
    EXPECT_EQ(x, (160 << 16) + int32_t(100.5 * 65536));
    EXPECT_EQ(y, (120 << 16) - int32_t(50.25 * 65536));
    // The 3 / 4 is the horizontal squeeze, giving 75.375 px.
    ASSERT_EQ(pgxp_project_precise(m1, m2, m3, 12, 100, -51, 200, 200, 0, 0, 3, 4, &x, &y), 1);
    EXPECT_EQ(x, int32_t(100.5 * 65536 * 3 / 4));

    // Reasons to refuse. H = 400 reaches twice the depth of 200, where the divide saturates; m3 >>
    // 12 = 200 disagrees with SZ3 = 201; and m3 = 100 lies below a depth of 1.
    struct Refusal {
        const char* why;
        int shift;
        int32_t ir1;
        uint32_t sz3, h;
        int64_t m3, div;
    } refusals[] = {
        {"not shifted", 0, 100, 200, 200, m3, 1},      {"IR1 saturated", 12, 0x7FFF, 200, 200, m3, 1},
        {"divide overflow", 12, 100, 200, 400, m3, 1}, {"depth mismatch", 12, 100, 201, 200, m3, 1},
        {"too close", 12, 100, 0, 0, 100, 1},          {"no divisor", 12, 100, 200, 200, m3, 0},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(pgxp_project_precise(m1, m2, r.m3, r.shift, r.ir1, -51, r.sz3, r.h, 0, 0, 1, r.div, &x, &y), 0)
            << r.why;
}

TEST_F(PgxpProjection, AcceptanceWithoutPreserveProjectionNeedsTheSamePixel) {
    const uint32_t sxy = uint32_t(uint16_t(10)) | (uint32_t(uint16_t(-3)) << 16);
    // Both values are floored before comparison: just under 11.0 is still pixel 10, and slightly
    // above -3.0 is still pixel -3. A whole pixel off on either axis is refused.
    EXPECT_EQ(pgxp_ppp_accept(10 << 16 | 0xFFFF, -3 * 65536 + 5, sxy), 1);
    EXPECT_EQ(pgxp_ppp_accept(11 << 16, -3 * 65536, sxy), 0);
    EXPECT_EQ(pgxp_ppp_accept(10 << 16, -2 * 65536, sxy), 0);
}

}  // namespace
