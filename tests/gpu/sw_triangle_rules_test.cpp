// The console's triangle rules in the software rasteriser: which pixels a sloped edge covers, shading and
// texture coordinates from one set of gradients per triangle, and the 8-bit texture colour factor.
#include <sstream>
#include <string>
#include <vector>

#include "gpu_test_util.h"

using namespace gputest;

namespace {

// The covered x range [first, end) of each row from `top`, read back from VRAM (empty rows as {0, 0}).
std::vector<std::pair<int, int>> spans(int top, int rows, int width) {
    std::vector<std::pair<int, int>> out;
    for (int y = top; y < top + rows; ++y) {
        int first = -1, end = -1;
        for (int x = 0; x < width; ++x)
            if (px(x, y) != 0) {
                if (first < 0) first = x;
                end = x + 1;
            }
        out.emplace_back(first < 0 ? 0 : first, first < 0 ? 0 : end);
    }
    return out;
}

std::string show(const std::vector<std::pair<int, int>>& s) {
    std::ostringstream t;
    for (const auto& p : s) t << '[' << p.first << ',' << p.second << ") ";
    return t.str();
}

using GpuRules = GpuTest;

TEST_F(GpuRules, SlopedEdgesStartAtTheRoundedDownEdgeAndEndBeforeTheRoundedDownEdge) {
    struct Case {
        const char* what;
        int x[3], y[3];
        std::vector<std::pair<int, int>> rows;  // rows 0 .. size-1; every row below is empty
    } cases[] = {
        {"vertical left edge, right edge of slope -1", {0, 4, 0}, {0, 0, 4}, {{0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}},
        {"left edge of slope -1 ends one short of the vertical right edge",
         {4, 0, 4},
         {0, 4, 4},
         {{0, 0}, {3, 4}, {2, 4}, {1, 4}, {0, 0}}},
        // Right edge x = y / 3: its step is 2^32 / 3 truncated, so at row 3 the edge sits just below 1 and the
        // row stays empty; rows 4 and 5 reach x 1.
        {"truncated step of a right edge", {0, 0, 2}, {0, 6, 6}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 1}}},
        // Left edge x = 3 - 1.5 y: row 1 starts at 1.5 rounded down.
        {"half-pixel left edge", {3, 0, 6}, {0, 2, 2}, {{0, 0}, {1, 4}, {0, 0}}},
        // Middle vertex right of the long edge, then left of it: both edges sloped.
        // Long edge x = 2 - y / 3 (truncated step: just above the exact value).
        {"long edge left", {2, 9, 0}, {0, 3, 6}, {{2, 2}, {1, 4}, {1, 6}, {1, 9}, {0, 6}, {0, 3}, {0, 0}}},
        // Long edge x = 7 + y / 3 (just below the exact value): row 3 ends before x 8.
        {"long edge right", {7, 0, 9}, {0, 3, 6}, {{7, 7}, {4, 7}, {2, 7}, {0, 7}, {3, 8}, {6, 8}, {0, 0}}},
    };
    for (const Case& k : cases) {
        reset_full_area();
        sw_draw_flat_triangle(k.x[0], k.y[0], k.x[1], k.y[1], k.x[2], k.y[2], 0x7FFF);
        std::vector<std::pair<int, int>> want = k.rows;
        for (auto& p : want)
            if (p.first == p.second) p = {0, 0};
        EXPECT_EQ(show(spans(0, int(want.size()), 16)), show(want)) << k.what;
        EXPECT_EQ(count_not(0, int(want.size()), 16, 8, 0), 0) << k.what;
    }
}

// 8-bit red of the plane through three vertex reds at a pixel, rounded down (the test's own exact arithmetic).
int plane_red(const int* x, const int* y, const int* r, int px_, int py_) {
    const int64_t a = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
    int64_t n = int64_t(r[0]) * a + (int64_t(r[1] - r[0]) * (y[2] - y[0]) - int64_t(r[2] - r[0]) * (y[1] - y[0])) * (px_ - x[0]) +
                (int64_t(r[2] - r[0]) * (x[1] - x[0]) - int64_t(r[1] - r[0]) * (x[2] - x[0])) * (py_ - y[0]);
    int64_t d = a;
    if (d < 0) n = -n, d = -d;
    return int(n >= 0 ? n / d : -((-n + d - 1) / d));
}

TEST_F(GpuRules, GouraudQuadBandsRunStraightAcrossTheDiagonal) {
    // Red from 3 to 250 across 77 pixels, the same at top and bottom: both triangles of the quad share one plane,
    // so a column has one colour from top to bottom, and that colour is the plane's 8-bit red, top 5 bits kept.
    const std::vector<uint32_t> quad = {0x38000000u | 3u, xy(10, 20), 250u, xy(87, 20), 3u, xy(10, 61), 250u, xy(87, 61)};
    gp0(quad);
    const int xs[3] = {10, 87, 10}, ys[3] = {20, 20, 61}, rs[3] = {3, 250, 3};
    for (int x = 10; x < 87; ++x) {
        const uint16_t want = uint16_t(plane_red(xs, ys, rs, x, 20) >> 3);
        for (int y = 20; y < 61; ++y) ASSERT_EQ(px(x, y), want) << x << "," << y;
    }
    EXPECT_EQ(count_not(87, 20, 8, 41, 0), 0);
}

TEST_F(GpuRules, GouraudUsesTheLowBitsOfVertexColours) {
    // Red 7 at the left and 9 at the right of a 16-wide span: in 5-bit steps both ends would be 0 and 1 and the
    // change would fall halfway; at 8 bits the plane reaches 8 only at x = 8 of the span.
    gp0({0x30000007u, xy(0, 0), 9u, xy(16, 0), 7u, xy(0, 16)});
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, 0), 0) << x;
    for (int x = 8; x < 16; ++x) EXPECT_EQ(px(x, 0), 1) << x;
    // Equal vertex colours give exactly that colour everywhere.
    reset_full_area();
    gp0({0x300000F8u | 0x4800u, xy(0, 0), 0x48F8u, xy(30, 3), 0x48F8u, xy(5, 25)});
    int drawn = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 30; ++x)
            if (px(x, y) != 0) {
                ++drawn;
                ASSERT_EQ(px(x, y), rgb15(31, 9, 0)) << x << "," << y;
            }
    EXPECT_GT(drawn, 300);
}

TEST_F(GpuRules, TextureCoordinatesFollowTheTrianglesPlane) {
    // 15-bit page 2 (column 128): texel u at row v is u | v << 5 | 0x4000 (never 0).
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) set_px(128 + u, v, uint16_t((u & 31) | (v & 31) << 5 | 0x4000));
    const int page = 2 | (2 << 7);
    sw_set_color_modulation(128, 128, 128, 1);
    struct Case {
        const char* what;
        int u[3], v[3];
        int (*u_at)(int dx, int dy);
        int (*v_at)(int dx, int dy);
    } cases[] = {
        {"one texel per pixel", {0, 40, 0}, {0, 0, 40}, [](int dx, int) { return dx; }, [](int, int dy) { return dy; }},
        {"two pixels per texel", {0, 20, 0}, {0, 0, 20}, [](int dx, int) { return dx / 2; },
         [](int, int dy) { return dy / 2; }},
        {"u runs down the triangle", {5, 5, 45}, {0, 40, 0}, [](int, int dy) { return 5 + dy; },
         [](int dx, int) { return dx; }},
    };
    for (const Case& k : cases) {
        reset_full_area();
        for (int v = 0; v < 64; ++v)
            for (int u = 0; u < 64; ++u) set_px(128 + u, v, uint16_t((u & 31) | (v & 31) << 5 | 0x4000));
        // Triangle (200, 100), (240, 100), (200, 140): dx, dy from its right angle.
        sw_draw_textured_triangle(200, 100, k.u[0], k.v[0], 240, 100, k.u[1], k.v[1], 200, 140, k.u[2], k.v[2], 0, 0,
                                  page);
        int drawn = 0;
        for (int dy = 0; dy < 40; ++dy)
            for (int dx = 0; dx < 40 - dy; ++dx) {
                const int u = k.u_at(dx, dy), v = k.v_at(dx, dy);
                ASSERT_EQ(px(200 + dx, 100 + dy), uint16_t((u & 31) | (v & 31) << 5 | 0x4000))
                    << k.what << " at " << dx << "," << dy;
                ++drawn;
            }
        EXPECT_EQ(drawn, 820) << k.what;
    }
}

TEST_F(GpuRules, TexelTimesEightBitColour) {
    // One texel channel t under vertex colour c (all three vertices alike): min(31, t * c >> 7).
    struct Case {
        int t, c, want;
    } cases[] = {
        {20, 0x80, 20}, {20, 0x87, 21}, {31, 0xFF, 31}, {10, 0x40, 5}, {1, 0x81, 1}, {31, 0x84, 31}, {16, 0xFF, 31},
        {15, 0xFF, 29}, {7, 0x00, 0},
    };
    for (const Case& k : cases) {
        reset_full_area();
        set_px(128, 0, uint16_t(k.t | 1 << 10));  // red t, blue 1 so the texel is never 0
        const uint32_t c = uint32_t(k.c) | 0x800000u;
        sw_draw_shaded_textured_triangle(0, 0, 0, 0, c, 8, 0, 0, 0, c, 0, 8, 0, 0, c, 0, 0, 2 | (2 << 7), 0);
        EXPECT_EQ(px(1, 1) & 31, k.want) << k.t << " x " << std::hex << k.c;
        // The flat textured form takes the same 8-bit factor.
        reset_full_area();
        set_px(128, 0, uint16_t(k.t | 1 << 10));
        sw_set_color_modulation(k.c, 0x80, 0x80, 0);
        sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, 2 | (2 << 7));
        EXPECT_EQ(px(0, 0) & 31, k.want) << "rect " << k.t << " x " << std::hex << k.c;
    }
}

TEST_F(GpuRules, RectangleFlipBitsSurviveASnapshotAndResetClearsThem) {
    // 15-bit page 2: texel u = 0x4000 | u on row 0.
    for (int u = 0; u < 32; ++u) set_px(128 + u, 0, uint16_t(0x4000 | u));
    const uint32_t flip_x = 1u << 12;
    gp0({0xE1000000u | 2u | (2u << 7) | flip_x});
    std::vector<uint8_t> snap(gpu_snapshot_bytes());
    ASSERT_EQ(gpu_snapshot_write(snap.data()), 1);
    gp0({0xE1000000u | 2u | (2u << 7)});
    ASSERT_EQ(gpu_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    gp0({0x65808080u, xy(300, 10), 20u, xy(8, 1)});
    for (int j = 0; j < 8; ++j) EXPECT_EQ(px(300 + j, 10), 0x4000 | (20 - j)) << j;
    // The flip bits are not part of GPUSTAT, and the texture-disable bit stays where it was.
    EXPECT_EQ(gpu_read_gpustat() & 0x8000u, 0u);
    // GP1 0x00 resets the draw mode, flips included; a textured polygon then selects the page without
    // touching the flip bits.
    gpu_write_gp1(0x00000000u);
    gp0({0xE3000000u, 0xE4000000u | 1023u | (511u << 10)});
    gp0({0x25808080u, xy(0, 400), 0u, xy(1, 400), (2u | 2u << 7) << 16, xy(0, 401), 0u});
    gp0({0x65808080u, xy(300, 20), 20u, xy(8, 1)});
    for (int j = 0; j < 8; ++j) EXPECT_EQ(px(300 + j, 20), 0x4000 | (20 + j)) << j;
}

}  // namespace
