// The console's drawing rules in the software rasteriser, driven through the GP0 port: which pixels a sloped
// edge covers, quad seams, shading and texture coordinates in 12-bit fixed point, line rounding, dithering,
// and the 8-bit texture colour factor.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gpu_test_util.h"

using namespace gputest;

namespace {

// The console's drawing rules, written here from their description and not from the rasteriser, so that each
// expected picture is computed independently of the code under test.
namespace rule {

constexpr __int128 kOne = __int128(1) << 32;

// x of an edge from (xa, ya) down to (xb, yb) on row y: the 32.32 walk with the step's magnitude rounded up.
int edge_x(int xa, int ya, int xb, int yb, int y) {
    const __int128 dx = xb - xa, dy = yb - ya;
    __int128 step = 0;
    if (dy > 0) step = (dx * kOne + (dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0))) / dy;
    return int((__int128(xa) * kOne + 0xFFFFF800 + step * (y - ya)) >> 32);
}

struct Tri {
    int x[3], y[3];  // in the order sent
};

bool covers(const Tri& t, int x, int y) {
    if (int64_t(t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) == int64_t(t.x[2] - t.x[0]) * (t.y[1] - t.y[0])) return false;
    int o[3] = {0, 1, 2};
    std::stable_sort(o, o + 3, [&](int a, int b) { return t.y[a] < t.y[b]; });
    const int top = o[0], mid = o[1], bot = o[2];
    if (y < t.y[top] || y >= t.y[bot]) return false;
    const int xl = edge_x(t.x[top], t.y[top], t.x[bot], t.y[bot], y);
    const int xs = y < t.y[mid] ? edge_x(t.x[top], t.y[top], t.x[mid], t.y[mid], y)
                                : edge_x(t.x[mid], t.y[mid], t.x[bot], t.y[bot], y);
    return std::min(xl, xs) <= x && x < std::max(xl, xs);
}

// An attribute in 12-bit fixed point from the first vertex sent.
int attr(const Tri& t, const int c[3], int x, int y) {
    const int64_t e1x = t.x[1] - t.x[0], e1y = t.y[1] - t.y[0], e2x = t.x[2] - t.x[0], e2y = t.y[2] - t.y[0];
    const int64_t area = e1x * e2y - e2x * e1y;
    const int64_t d1 = c[1] - c[0], d2 = c[2] - c[0];
    const int64_t gx = (d1 * e2y - d2 * e1y) * 4096 / area, gy = (d2 * e1x - d1 * e2x) * 4096 / area;
    return int((int64_t(c[0]) * 4096 + 0x800 + gx * (x - t.x[0]) + gy * (y - t.y[0])) >> 12);
}

int dither(int x, int y) {
    const int rows[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    return rows[y & 3][x & 3];
}
// An 8-bit channel's five bits, dithered by d.
int five(int c8, int d) { return std::clamp(c8 + d, 0, 255) >> 3; }

// The pixels of a line with the step index of each: x-major lines step x by one and y by the error term (both
// ends drawn); y-major lines put row y0 + t at x0 + floor((2t|dx| + |dy| - 1) / 2|dy|) toward x1.
std::vector<std::array<int, 3>> line(int x0, int y0, int x1, int y1) {
    std::vector<std::array<int, 3>> out;
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0), sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -1 : 1;
    if (dy > dx) {
        for (int t = 0; t <= dy; ++t) out.push_back({x0 + sx * ((2 * t * dx + dy - 1) / (2 * dy)), y0 + sy * t, t});
        return out;
    }
    int x = x0, y = y0, err = dx - dy;
    for (int k = 0;; ++k) {
        out.push_back({x, y, k});
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (dx >= e2) y += sy, err += dx;
        if (e2 >= -dy) x += sx, err -= dy;
    }
    return out;
}

int line_channel(int c0, int c1, int k, int n) {
    if (n == 0) return c0;
    return (c0 * 4096 + k * ((c1 - c0) * 4096 / n) + 0x800) >> 12;
}

}  // namespace rule

int channel(uint32_t c24, int i) { return int((c24 >> (8 * i)) & 0xFF); }

// Compares a window of VRAM with a picture given per pixel; reports the first few differences.
template <class F>
::testing::AssertionResult window_is(int x0, int y0, int x1, int y1, F&& want) {
    std::ostringstream o;
    int bad = 0;
    y1 = std::min(y1, 511), x1 = std::min(x1, 1023);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const uint16_t w = want(x, y);
            if (px(x, y) == w) continue;
            if (++bad <= 6) o << " (" << x << "," << y << ") 0x" << std::hex << px(x, y) << " want 0x" << w << std::dec;
        }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ:" << o.str();
}

using GpuRules = GpuTest;

TEST_F(GpuRules, TrianglesCoverWhatTheEdgeWalkCovers) {
    // Every orientation: long edge left and right, flat tops and bottoms, steep and shallow edges of both
    // signs, vertices sent in every order, edges whose exact x lands on whole pixels, and a tall thin sliver.
    const rule::Tri cases[] = {
        {{40, 280, 160}, {223, 223, 16}}, {{0, 4, 0}, {0, 0, 4}},        {{4, 0, 4}, {0, 4, 4}},
        {{0, 0, 2}, {0, 6, 6}},           {{3, 0, 6}, {0, 2, 2}},        {{2, 9, 0}, {0, 3, 6}},
        {{7, 0, 9}, {0, 3, 6}},           {{10, 90, 37}, {5, 61, 140}},  {{90, 10, 37}, {61, 5, 140}},
        {{37, 90, 10}, {140, 61, 5}},     {{5, 300, 7}, {3, 10, 200}},   {{300, 5, 290}, {3, 10, 200}},
        {{100, 103, 50}, {0, 300, 150}},  {{0, 3, 6}, {0, 300, 0}},      {{20, 21, 22}, {0, 250, 500}},
        {{-30, 70, 20}, {-10, 30, 90}},   {{50, 51, 52}, {10, 12, 400}}, {{0, 255, 128}, {0, 1, 511}},
    };
    for (const rule::Tri& t : cases) {
        reset_full_area();
        gp0({0x20FFFFFFu, xy(t.x[0], t.y[0]), xy(t.x[1], t.y[1]), xy(t.x[2], t.y[2])});
        const int x0 = std::max(0, *std::min_element(t.x, t.x + 3) - 2), x1 = *std::max_element(t.x, t.x + 3) + 2;
        const int y0 = std::max(0, *std::min_element(t.y, t.y + 3) - 2), y1 = *std::max_element(t.y, t.y + 3) + 2;
        EXPECT_TRUE(window_is(x0, y0, x1, y1, [&](int x, int y) { return rule::covers(t, x, y) ? 0x7FFF : 0; }))
            << t.x[0] << "," << t.y[0] << " " << t.x[1] << "," << t.y[1] << " " << t.x[2] << "," << t.y[2];
    }
    // The first case as the console was seen drawing it: row 17 is x 160 alone, row 222 is x 41..279.
    reset_full_area();
    gp0({0x20FFFFFFu, xy(40, 223), xy(280, 223), xy(160, 16)});
    EXPECT_TRUE(window_is(0, 16, 400, 17, [](int x, int y) { return y == 17 && x == 160 ? 0x7FFF : 0; }));
    EXPECT_TRUE(window_is(0, 222, 400, 223, [](int x, int y) { return y == 222 && x >= 41 && x <= 279 ? 0x7FFF : 0; }));
}

TEST_F(GpuRules, QuadHalvesMeetOnTheirSeamWithOneBlend) {
    // Semi-transparent flat quads, additive, over a grey background: the halves (v0, v1, v2) and (v1, v2, v3)
    // cover disjoint pixels, so every covered pixel shows the background plus the colour once.
    const int quads[][8] = {
        {10, 10, 90, 14, 3, 70, 80, 75}, {10, 10, 40, 3, 22, 96, 70, 90}, {90, 5, 15, 20, 70, 90, 4, 60},
        {50, 0, 99, 50, 0, 50, 50, 99},  {0, 0, 97, 1, 2, 33, 99, 34},    {30, 2, 33, 2, 2, 98, 70, 99},
    };
    const uint16_t grey = rgb15(4, 4, 4);
    for (const auto& q : quads) {
        reset_full_area();
        gp0({0x02000000u | 0x202020u, xy(0, 0), xy(128, 128)});
        gp0({0xE1000000u | 1u << 5});  // additive
        gp0({0x2A000000u | 0x303030u, xy(q[0], q[1]), xy(q[2], q[3]), xy(q[4], q[5]), xy(q[6], q[7])});
        const rule::Tri a = {{q[0], q[2], q[4]}, {q[1], q[3], q[5]}}, b = {{q[2], q[4], q[6]}, {q[3], q[5], q[7]}};
        int both = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) both += rule::covers(a, x, y) && rule::covers(b, x, y);
        EXPECT_EQ(both, 0);
        EXPECT_TRUE(window_is(0, 0, 127, 127,
                              [&](int x, int y) {
                                  return rule::covers(a, x, y) || rule::covers(b, x, y) ? rgb15(10, 10, 10) : grey;
                              }))
            << q[0] << "," << q[1] << " " << q[2] << "," << q[3] << " " << q[4] << "," << q[5] << " " << q[6] << ","
            << q[7];
    }
}

TEST_F(GpuRules, GouraudChannelsStepInTwelveBitFixedPoint) {
    struct Case {
        int x[4], y[4];
        uint32_t c[4];
        bool quad;
    } cases[] = {
        {{0, 16, 0}, {0, 0, 16}, {7, 9, 7}, false},  // red reaches 8 four pixels in (the bias rounds)
        {{300, 400, 320}, {300, 310, 400}, {0x0000FF, 0x00FF00, 0xFF0000}, false},
        {{500, 450, 560}, {300, 380, 390}, {0xFFFFFF, 0x000000, 0x214382}, false},
        {{20, 200, 33}, {20, 31, 197}, {0x0A0B0C, 0xF0E1D2, 0x7F807F}, false},
        {{10, 87, 10, 87}, {20, 20, 61, 61}, {3, 250, 3, 250}, true},
        {{600, 700, 590, 710}, {100, 90, 230, 200}, {0x102030, 0xFF8000, 0x00FFFF, 0x808080}, true},
    };
    for (const Case& k : cases) {
        reset_full_area();
        if (k.quad)
            gp0({0x38000000u | k.c[0], xy(k.x[0], k.y[0]), k.c[1], xy(k.x[1], k.y[1]), k.c[2], xy(k.x[2], k.y[2]),
                 k.c[3], xy(k.x[3], k.y[3])});
        else
            gp0({0x30000000u | k.c[0], xy(k.x[0], k.y[0]), k.c[1], xy(k.x[1], k.y[1]), k.c[2], xy(k.x[2], k.y[2])});
        const int n = k.quad ? 2 : 1;
        auto want = [&](int x, int y) -> uint16_t {
            for (int h = 0; h < n; ++h) {
                const rule::Tri t = {{k.x[h], k.x[h + 1], k.x[h + 2]}, {k.y[h], k.y[h + 1], k.y[h + 2]}};
                if (!rule::covers(t, x, y)) continue;
                uint16_t out = 0;
                for (int i = 0; i < 3; ++i) {
                    const int c[3] = {channel(k.c[h], i), channel(k.c[h + 1], i), channel(k.c[h + 2], i)};
                    out = uint16_t(out | rule::five(std::clamp(rule::attr(t, c, x, y), 0, 255), 0) << (5 * i));
                }
                return out;
            }
            return 0;
        };
        EXPECT_TRUE(window_is(std::max(0, *std::min_element(k.x, k.x + 2 + n) - 1),
                              std::max(0, *std::min_element(k.y, k.y + 2 + n) - 1),
                              *std::max_element(k.x, k.x + 2 + n) + 1, *std::max_element(k.y, k.y + 2 + n) + 1, want))
            << k.x[0] << "," << k.y[0];
    }
}

// 15-bit page 2 (column 128): texel (u, v) is u | (v & 31) << 8 | 0x4000, never 0 and never semi-transparent.
uint16_t uv_texel(int u, int v) { return uint16_t((u & 0xFF) | (v & 0x1F) << 8 | 0x4000); }
void upload_uv_page() {
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) set_px(128 + u, v, uv_texel(u, v));
}

TEST_F(GpuRules, TextureCoordinatesStepInTwelveBitFixedPoint) {
    upload_uv_page();
    // One-pixel-high quads with U from 0 to 1: the left half shows texel 0 and the right half texel 1.
    const struct {
        int w;
        std::vector<int> us;
    } rows[] = {{3, {0, 0, 1}}, {5, {0, 0, 0, 1, 1}}, {16, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}}};
    const uint32_t page = (2u | 2u << 7) << 16;
    for (const auto& r : rows) {
        reset_full_area();
        upload_uv_page();
        gp0({0x2D808080u, xy(400, 300), 0x0000u, xy(400 + r.w, 300), page | 0x0001u, xy(400, 301), 0x0000u,
             xy(400 + r.w, 301), 0x0001u});
        for (int j = 0; j < r.w; ++j) EXPECT_EQ(px(400 + j, 300), uv_texel(r.us[size_t(j)], 0)) << r.w << " at " << j;
        EXPECT_EQ(px(400 + r.w, 300), 0);
        EXPECT_EQ(px(400, 301), 0);
    }
    // Triangles of every kind of mapping, compared with the rule over their whole area.
    const struct {
        int x[3], y[3], u[3], v[3];
    } tris[] = {
        {{400, 440, 400}, {300, 300, 340}, {0, 40, 0}, {0, 0, 40}},       // one texel per pixel
        {{400, 440, 400}, {300, 300, 340}, {0, 20, 0}, {0, 0, 20}},       // two pixels per texel
        {{400, 440, 400}, {300, 300, 340}, {5, 5, 45}, {0, 40, 0}},       // u runs down, v across
        {{600, 671, 610}, {300, 340, 410}, {250, 3, 120}, {7, 200, 31}},  // irregular, minified
        {{10, 30, 250}, {400, 500, 410}, {0, 255, 17}, {255, 0, 99}},
    };
    for (const auto& k : tris) {
        reset_full_area();
        upload_uv_page();
        gp0({0x25808080u, xy(k.x[0], k.y[0]), uint32_t(k.u[0] | k.v[0] << 8), xy(k.x[1], k.y[1]),
             page | uint32_t(k.u[1] | k.v[1] << 8), xy(k.x[2], k.y[2]), uint32_t(k.u[2] | k.v[2] << 8)});
        const rule::Tri t = {{k.x[0], k.x[1], k.x[2]}, {k.y[0], k.y[1], k.y[2]}};
        EXPECT_TRUE(window_is(*std::min_element(k.x, k.x + 3), *std::min_element(k.y, k.y + 3),
                              *std::max_element(k.x, k.x + 3), *std::max_element(k.y, k.y + 3),
                              [&](int x, int y) -> uint16_t {
                                  if (!rule::covers(t, x, y)) return 0;
                                  return uv_texel(rule::attr(t, k.u, x, y) & 0xFF, rule::attr(t, k.v, x, y) & 0xFF);
                              }))
            << k.x[0] << "," << k.y[0];
    }
}

TEST_F(GpuRules, LinesRoundAsTheConsoleDoes) {
    struct Case {
        int x0, y0, x1, y1;
        uint32_t c0, c1;
    } cases[] = {
        {174, 16, 182, 96, 0xFFFFFF, 0xFFFFFF},    // y-major, a half rounds back toward the start
        {182, 16, 174, 96, 0x0000F8, 0x0000F8},    // y-major, dx < 0
        {10, 100, 13, 20, 0x00F800, 0x00F800},     // y-major upward
        {300, 200, 200, 260, 0xF80000, 0xF80000},  // x-major, dx < 0
        {0, 0, 3, 1, 0xFFFFFF, 0xFFFFFF},          // x-major, the Bresenham steps
        {400, 10, 600, 11, 0xC80D4D, 0x03FA80},    // x-major, shaded
        {600, 300, 597, 480, 0x03FA80, 0xC80D4D},  // y-major, shaded, dx < 0
        {700, 400, 700, 400, 0x123456, 0xFFFFFF},  // one point takes the first colour
        {800, 100, 900, 200, 0x000000, 0xFFFFFF},  // diagonal, shaded
    };
    for (const Case& k : cases) {
        reset_full_area();
        if (k.c0 == k.c1)
            gp0({0x40000000u | k.c0, xy(k.x0, k.y0), xy(k.x1, k.y1)});
        else
            gp0({0x50000000u | k.c0, xy(k.x0, k.y0), k.c1, xy(k.x1, k.y1)});
        std::map<std::pair<int, int>, uint16_t> want;
        const auto pts = rule::line(k.x0, k.y0, k.x1, k.y1);
        const int n = std::max(std::abs(k.x1 - k.x0), std::abs(k.y1 - k.y0));
        for (const auto& p : pts) {
            uint16_t c = 0;
            for (int i = 0; i < 3; ++i)
                c = uint16_t(c | rule::five(rule::line_channel(channel(k.c0, i), channel(k.c1, i), p[2], n), 0)
                                     << (5 * i));
            want[{p[0], p[1]}] = c;
        }
        EXPECT_TRUE(window_is(std::min(k.x0, k.x1) - 1, std::min(k.y0, k.y1) - 1, std::max(k.x0, k.x1) + 1,
                              std::max(k.y0, k.y1) + 1,
                              [&](int x, int y) {
                                  const auto it = want.find({x, y});
                                  return it == want.end() ? uint16_t(0) : it->second;
                              }))
            << k.x0 << "," << k.y0 << " -> " << k.x1 << "," << k.y1;
    }
    // The console's own example: (174, 16) -> (182, 96) covers (174, 21) and not (175, 21).
    reset_full_area();
    gp0({0x40FFFFFFu, xy(174, 16), xy(182, 96)});
    EXPECT_EQ(px(174, 21), 0x7FFF);
    EXPECT_EQ(px(175, 21), 0);
}

TEST_F(GpuRules, DitheringAddsTheConsolesOffsetsWhereTheConsoleDithers) {
    upload_uv_page();
    const uint32_t page = (2u | 2u << 7) << 16;
    const rule::Tri tri = {{400, 470, 410}, {300, 310, 380}};
    const int reds[3] = {3, 250, 129}, greens[3] = {77, 77, 77}, blues[3] = {0, 40, 255};
    const uint32_t cs[3] = {0x00004D03u, 0x00284DFAu, 0x00FF4D81u};
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        std::function<uint16_t(int, int, int)> want;  // x, y, dither offset (0 when not dithered)
    } cases[] = {
        {"gouraud triangle",
         {0x30000000u | cs[0], xy(400, 300), cs[1], xy(470, 310), cs[2], xy(410, 380)},
         [&](int x, int y, int d) -> uint16_t {
             if (!rule::covers(tri, x, y)) return 0;
             return uint16_t(rule::five(rule::attr(tri, reds, x, y), d) |
                             rule::five(rule::attr(tri, greens, x, y), d) << 5 |
                             rule::five(rule::attr(tri, blues, x, y), d) << 10);
         }},
        {"flat triangle is not dithered",
         {0x20000000u | 0x0C0B0Au, xy(400, 300), xy(470, 310), xy(410, 380)},
         [&](int x, int y, int) -> uint16_t { return rule::covers(tri, x, y) ? rgb15(1, 1, 1) : 0; }},
        {"texture-blended triangle",
         {0x24000000u | 0x5090C0u, xy(400, 300), 0x0000u, xy(470, 310), page | 0x0046u, xy(410, 380), 0x5000u},
         [&](int x, int y, int d) -> uint16_t {
             if (!rule::covers(tri, x, y)) return 0;
             const int us[3] = {0, 70, 0}, vs[3] = {0, 0, 80};
             const uint16_t t = uv_texel(rule::attr(tri, us, x, y) & 0xFF, rule::attr(tri, vs, x, y) & 0xFF);
             const int m[3] = {0xC0, 0x90, 0x50};
             uint16_t out = 0;
             for (int i = 0; i < 3; ++i)
                 out = uint16_t(out | rule::five(std::min(255, (((t >> (5 * i)) & 31) * m[i]) >> 4), d) << (5 * i));
             return out;
         }},
        {"raw-textured triangle is not dithered",
         {0x25000000u | 0x5090C0u, xy(400, 300), 0x0000u, xy(470, 310), page | 0x0046u, xy(410, 380), 0x5000u},
         [&](int x, int y, int) -> uint16_t {
             if (!rule::covers(tri, x, y)) return 0;
             const int us[3] = {0, 70, 0}, vs[3] = {0, 0, 80};
             return uint16_t(uv_texel(rule::attr(tri, us, x, y) & 0xFF, rule::attr(tri, vs, x, y) & 0xFF) & 0x7FFF);
         }},
        {"flat line",
         {0x40000000u | 0x7F3A05u, xy(400, 300), xy(470, 300)},
         [&](int x, int y, int d) -> uint16_t {
             if (y != 300 || x > 470) return 0;
             return uint16_t(rule::five(0x05, d) | rule::five(0x3A, d) << 5 | rule::five(0x7F, d) << 10);
         }},
        {"shaded line",
         {0x50000000u | 0x000010u, xy(400, 300), 0x0000F0u, xy(400, 380)},
         [&](int x, int y, int d) -> uint16_t {
             if (x != 400 || y > 380) return 0;
             return uint16_t(rule::five(rule::line_channel(0x10, 0xF0, y - 300, 80), d));
         }},
        {"textured rectangle is not dithered",
         {0x64000000u | 0x5090C0u, xy(400, 300), 0x0000u, xy(70, 80)},
         [&](int x, int y, int) -> uint16_t {
             if (x > 469 || y > 379) return 0;
             const uint16_t t = uv_texel(x - 400, y - 300);
             const int m[3] = {0xC0, 0x90, 0x50};
             uint16_t out = 0;
             for (int i = 0; i < 3; ++i)
                 out = uint16_t(out | std::min(31, (((t >> (5 * i)) & 31) * m[i]) >> 7) << (5 * i));
             return out;
         }},
    };
    for (const Case& k : cases)
        for (int on = 0; on < 2; ++on) {
            reset_full_area();
            upload_uv_page();
            gp0({0xE1000000u | 2u | 2u << 7 | uint32_t(on) << 9});
            gp0(k.words);
            EXPECT_TRUE(
                window_is(400, 300, 480, 390, [&](int x, int y) { return k.want(x, y, on ? rule::dither(x, y) : 0); }))
                << k.what << (on ? " with dithering" : " without dithering");
        }
}

TEST_F(GpuRules, TexelTimesEightBitColour) {
    // One texel channel t under vertex colour c (all three vertices alike): min(31, t * c >> 7).
    struct Case {
        int t, c, want;
    } cases[] = {
        {20, 0x80, 20}, {20, 0x87, 21}, {31, 0xFF, 31}, {10, 0x40, 5}, {1, 0x81, 1},
        {31, 0x84, 31}, {16, 0xFF, 31}, {15, 0xFF, 29}, {7, 0x00, 0},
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
    for (int j = 0; j < 8; ++j) EXPECT_EQ(px(300 + j, 10), 0x4000 | (21 - j)) << j;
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
