// Drawing through GP0: every pixel expected here is computed from the primitive's own definition.
#include <cstdio>
#include <cstring>
#include <string>

#include "gpu_test_util.h"

using namespace gputest;

namespace {

// A 4-bit texture page at page x 5 (column 320), y 0, with a 16-entry CLUT at (0, 480): index i is colour
// rgb15(i, 31 - i, i & 7), index 0 transparent, index 15 carries the semi-transparency bit.
constexpr int kPageX = 5;
constexpr int kClutX = 0, kClutY = 480;
uint16_t clut_colour(int i) {
    if (i == 0) return 0;
    uint16_t c = rgb15(i, 31 - i, i & 7);
    return i == 15 ? uint16_t(c | 0x8000) : c;
}
void load_4bit_texture(int (*index_of)(int u, int v)) {
    for (int i = 0; i < 16; ++i) set_px(kClutX + i, kClutY, clut_colour(i));
    for (int v = 0; v < 256; ++v)
        for (int w = 0; w < 64; ++w) {
            uint16_t word = 0;
            for (int n = 0; n < 4; ++n) word = uint16_t(word | (index_of(4 * w + n, v) & 0xF) << (4 * n));
            set_px(kPageX * 64 + w, v, word);
        }
}
constexpr uint32_t kClutWord = uint32_t((kClutX / 16) | (kClutY << 6)) << 16;
constexpr uint32_t kTexpage4 = uint32_t(kPageX) << 16;  // 4-bit, page y 0, semi mode 0

}  // namespace

TEST_F(GpuTest, FlatTriangleCoversTopLeftRule) {
    // (0,0), (4,0), (0,4): row y covers x 0 .. 3 - y; row 4 is not drawn.
    const uint16_t c = rgb15(31, 0, 0);
    gp0({0x20000000u | c24(31, 0, 0), xy(10, 10), xy(14, 10), xy(10, 14)});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool in = y < 4 && x <= 3 - y;
            EXPECT_EQ(px(10 + x, 10 + y), in ? c : 0) << x << "," << y;
        }
}

TEST_F(GpuTest, FlatQuadFillsItsRectangleExactly) {
    const uint16_t c = rgb15(3, 17, 29);
    gp0({0x28000000u | c24(3, 17, 29), xy(100, 50), xy(140, 50), xy(100, 80), xy(140, 80)});
    EXPECT_TRUE(vram_is_rect(100, 50, 40, 30, c));
}

TEST_F(GpuTest, DrawingOffsetAndAreaClipPrimitives) {
    // Offset (200, 100); area 210..219 x 105..109 (inclusive). A 40x40 quad at (0,0) lands at (200,100) and is
    // clipped to the area.
    gp0({0xE5000000u | 200u | (100u << 11), 0xE3000000u | 210u | (105u << 10), 0xE4000000u | 219u | (109u << 10)});
    gp0({0x28000000u | c24(31, 31, 31), xy(0, 0), xy(40, 0), xy(0, 40), xy(40, 40)});
    EXPECT_TRUE(vram_is_rect(210, 105, 10, 5, 0x7FFF));
}

TEST_F(GpuTest, GouraudColoursConvertToFifteenBit) {
    struct Case {
        uint32_t colour24;
        uint16_t want;
    } cases[] = {{0x0000FF, 0x001F}, {0x00FF00, 0x03E0}, {0xFF0000, 0x7C00}, {0x808080, rgb15(16, 16, 16)}};
    for (const Case& k : cases) {
        reset_full_area();
        // Equal vertex colours give that exact colour on every pixel.
        gp0({0x38000000u | k.colour24, xy(0, 0), k.colour24, xy(8, 0), k.colour24, xy(0, 8), k.colour24, xy(8, 8)});
        EXPECT_TRUE(vram_is_rect(0, 0, 8, 8, k.want)) << std::hex << k.colour24;
    }
}

TEST_F(GpuTest, GouraudQuadInterpolatesAcrossTheSpan) {
    // Red 0 on the left edge, red 248 on the right (x 0..32). Red steps by trunc(248 * 2^12 / 32) per pixel in
    // 12-bit fixed point with a half added, and keeps its top five bits: growing from 0 to 30 at x = 31.
    gp0({0x38000000u | c24(0, 0, 0), xy(0, 0), c24(31, 0, 0), xy(32, 0), c24(0, 0, 0), xy(0, 4), c24(31, 0, 0),
         xy(32, 4)});
    int prev = -1;
    for (int x = 0; x < 32; ++x) {
        const int r = px(x, 0) & 0x1F;
        EXPECT_EQ(r, ((0x800 + x * (248 * 4096 / 32)) >> 12) >> 3) << x;
        EXPECT_GE(r, prev);
        prev = r;
    }
}

TEST_F(GpuTest, SizeLimitsRejectLargeTriangles) {
    struct Case {
        int w, h;
        bool drawn;
    } cases[] = {{1023, 100, true}, {1024, 100, false}, {100, 511, true}, {100, 512, false}};
    for (const Case& k : cases) {
        reset_full_area();
        gp0({0x20000000u | c24(31, 0, 0), xy(0, 0), xy(k.w, 0), xy(0, k.h)});
        EXPECT_EQ(px(0, 0) != 0, k.drawn) << k.w << "x" << k.h;
    }
}

TEST_F(GpuTest, QuadWithRejectedFirstHalfStillDrawsSecondHalf) {
    // v0 far left makes (v0, v1, v2) 1024+ wide; (v2, v1, v3) is small and drawn.
    gp0({0x28000000u | c24(31, 31, 31), xy(-1000, 0), xy(30, 0), xy(10, 20), xy(30, 20)});
    EXPECT_EQ(px(25, 15), 0x7FFF);
    EXPECT_EQ(px(0, 1), 0);
}

TEST_F(GpuTest, SemiTransparencyModes) {
    // Background rgb15(20, 10, 4); foreground rgb15(8, 30, 12) drawn semi-transparent with each mode.
    const uint16_t bg = rgb15(20, 10, 4);
    struct Case {
        int mode;
        uint16_t want;
    } cases[] = {{0, rgb15(14, 20, 8)}, {1, rgb15(28, 31, 16)}, {2, rgb15(12, 0, 0)}, {3, rgb15(22, 17, 7)}};
    for (const Case& k : cases) {
        reset_full_area();
        gp0({0x02000000u | c24(20, 10, 4), xy(0, 0), xy(16, 16)});
        gp0({0xE1000000u | uint32_t(k.mode) << 5});
        gp0({0x62000000u | c24(8, 30, 12), xy(2, 2), xy(4, 4)});
        EXPECT_EQ(px(3, 3), k.want) << "mode " << k.mode;
        EXPECT_EQ(px(0, 0), bg);
    }
}

TEST_F(GpuTest, MaskBitSetAndCheck) {
    // Column 0..3 protected (bit 15 set); with check on, a rectangle over 0..7 changes only 4..7 and writes
    // bit 15 because set is on.
    for (int x = 0; x < 4; ++x) set_px(x, 0, 0x8000 | 5);
    gp0({0xE6000003u, 0x60000000u | c24(1, 2, 3), xy(0, 0), xy(8, 1)});
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px(x, 0), 0x8005);
    for (int x = 4; x < 8; ++x) EXPECT_EQ(px(x, 0), 0x8000 | rgb15(1, 2, 3));
}

TEST_F(GpuTest, FillIgnoresAreaMaskAndRoundsToSixteen) {
    gp0({0xE3000000u | 500u, 0xE4000000u | 501u, 0xE6000002u});
    set_px(0x3F0, 7, 0x8000);
    // x = 0x3F5 rounds down to 0x3F0 and w = 1 up to 16: columns 0x3F0..0x3FF of rows 7..8.
    gp0({0x02000000u | c24(0, 31, 0), xy(0x3F5, 7), xy(1, 2)});
    EXPECT_TRUE(vram_is_rect(0x3F0, 7, 16, 2, rgb15(0, 31, 0)));
}

TEST_F(GpuTest, FillWrapsAtVramEdges) {
    // x 1008 w 32: columns 1008..1023 and 0..15.
    gp0({0x02000000u | c24(31, 0, 0), xy(1008, 510), xy(32, 4)});
    const uint16_t c = rgb15(31, 0, 0);
    EXPECT_EQ(px(1023, 511), c);
    EXPECT_EQ(px(15, 1), c);
    EXPECT_EQ(px(16, 1), 0);
    EXPECT_EQ(px(1007, 510), 0);
    EXPECT_EQ(px(0, 2), 0);
}

TEST_F(GpuTest, VramCopyOverlapRepeatsFirstRowDownward) {
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 4; ++x) set_px(x, y, uint16_t(y + 1));
    gp0({0x80000000u, xy(0, 0), xy(0, 1), xy(4, 10)});
    for (int y = 0; y <= 10; ++y) EXPECT_EQ(px(2, y), 1) << y;
}

TEST_F(GpuTest, VramCopyRespectsMaskAndZeroSizeMeansWholeVram) {
    for (int x = 0; x < 8; ++x) set_px(100 + x, 0, uint16_t(x + 1));
    set_px(203, 0, 0x8000);
    gp0({0xE6000002u, 0x80000000u, xy(100, 0), xy(200, 0), xy(8, 1)});
    EXPECT_EQ(px(202, 0), 3);
    EXPECT_EQ(px(203, 0), 0x8000);
    EXPECT_EQ(px(204, 0), 5);
    // Size word 0 copies all 1024 x 512 onto itself shifted by one row: pixel (100, 1) receives (100, 0).
    gp0({0xE6000000u, 0x80000000u, xy(0, 0), xy(0, 1), 0});
    EXPECT_EQ(px(101, 1), 2);
}

TEST_F(GpuTest, CpuToVramAndBackWithGpuread) {
    // 3 x 1 upload takes two words; the high half of the second is ignored.
    gp0({0xA0000000u, xy(40, 20), xy(3, 1), 0x00220011u, 0x77770033u});
    EXPECT_EQ(px(40, 20), 0x11);
    EXPECT_EQ(px(41, 20), 0x22);
    EXPECT_EQ(px(42, 20), 0x33);
    EXPECT_EQ(px(43, 20), 0);
    // The next word is a command again.
    gp0({0x02000000u, xy(0, 100), xy(16, 1)});
    gp0({0xC0000000u, xy(40, 20), xy(3, 1)});
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 1u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00220011u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00000033u);
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00000033u);  // the latch from then on
}

TEST_F(GpuTest, CpuToVramHonoursMaskAndWidthZero) {
    set_px(1, 0, 0x8000);
    gp0({0xE6000003u, 0xA0000000u, xy(0, 0), xy(2, 1), 0x00050004u});
    EXPECT_EQ(px(0, 0), 0x8004);
    EXPECT_EQ(px(1, 0), 0x8000);
    // Width 0 means 1024: 512 words fill one row.
    gp0({0xE6000000u, 0xA0000000u, xy(0, 5), xy(0, 1)});
    for (int i = 0; i < 512; ++i) gp0({0x00010001u});
    EXPECT_EQ(count_not(0, 5, 1024, 1, 1), 0);
    gp0({0x02000000u | c24(31, 0, 0), xy(0, 6), xy(16, 1)});  // a command again
    EXPECT_EQ(px(0, 6), rgb15(31, 0, 0));
}

TEST_F(GpuTest, LinesAndPolylines) {
    // (0,0)-(3,1): points (0,0), (1,0), (2,1), (3,1).
    gp0({0x40000000u | c24(31, 31, 31), xy(0, 0), xy(3, 1)});
    EXPECT_EQ(px(0, 0), 0x7FFF);
    EXPECT_EQ(px(1, 0), 0x7FFF);
    EXPECT_EQ(px(2, 1), 0x7FFF);
    EXPECT_EQ(px(3, 1), 0x7FFF);
    EXPECT_EQ(px(2, 0), 0);
    // A monochrome polyline: 0x50005000 as a first or second vertex is a vertex; a segment with dX = 1024 is
    // skipped and the next one starts from its end.
    reset_full_area();
    gp0({0x48000000u | c24(31, 0, 0), 0x50005000u});
    gp0({xy(0x5000 & 0x7FF, 0x5000 & 0x7FF)});  // second vertex equals the first (after 11-bit wrap)
    gp0({xy(10, 20), xy(10 + 1024 - 2048, 20), xy(-1014, 30), 0x55555555u});
    EXPECT_EQ(px(10, 20), rgb15(31, 0, 0));
    // The 1024-long segment (10,20)->(-1014,20) is not drawn.
    EXPECT_EQ(px(5, 20), 0);
    // The port is idle again: a fill works.
    gp0({0x02000000u | c24(0, 0, 31), xy(512, 0), xy(16, 1)});
    EXPECT_EQ(px(512, 0), rgb15(0, 0, 31));
}

TEST_F(GpuTest, ShadedLineAndShadedPolyline) {
    // Red 248 to 0 over four points, stepping trunc(-248 * 2^12 / 3) in 12-bit fixed point with a half added:
    // 248, 165, 83, 0 in 8 bits, so 31, 20, 10, 0.
    gp0({0x50000000u | c24(31, 0, 0), xy(0, 0), c24(0, 0, 0), xy(3, 0)});
    EXPECT_EQ(px(0, 0), 31);
    EXPECT_EQ(px(1, 0), 20);
    EXPECT_EQ(px(2, 0), 10);
    EXPECT_EQ(px(3, 0), 0);
    gp0({0x58000000u | c24(0, 31, 0), xy(0, 10), c24(0, 31, 0), xy(5, 10), c24(0, 0, 31), xy(5, 15), 0x55555555u});
    EXPECT_EQ(px(2, 10), rgb15(0, 31, 0));
    EXPECT_EQ(px(5, 15), rgb15(0, 0, 31));
    gp0({0x02000000u | c24(1, 1, 1), xy(16, 0), xy(16, 1)});
    EXPECT_EQ(px(16, 0), rgb15(1, 1, 1));
}

TEST_F(GpuTest, RectangleSizesAndCulling) {
    struct Case {
        std::vector<uint32_t> words;
        int x, y, w, h;
    } cases[] = {
        {{0x60000000u | c24(31, 0, 0), xy(5, 6), xy(7, 3)}, 5, 6, 7, 3},
        {{0x68000000u | c24(31, 0, 0), xy(5, 6)}, 5, 6, 1, 1},
        {{0x70000000u | c24(31, 0, 0), xy(5, 6)}, 5, 6, 8, 8},
        {{0x78000000u | c24(31, 0, 0), xy(5, 6)}, 5, 6, 16, 16},
        // A variable rectangle of 0x400 x 0x200 is clamped to 1023 x 511.
        {{0x60000000u | c24(31, 0, 0), xy(0, 0), xy(0x400, 0x200)}, 0, 0, 1023, 511},
    };
    for (const Case& k : cases) {
        reset_full_area();
        gp0(k.words);
        EXPECT_TRUE(vram_is_rect(k.x, k.y, k.w, k.h, rgb15(31, 0, 0))) << std::hex << k.words[0];
    }
    // A 1 x 1 flat rectangle outside the drawing area is culled.
    reset_full_area();
    gp0({0xE3000000u | 100u, 0x68000000u | c24(31, 0, 0), xy(5, 6)});
    EXPECT_EQ(px(5, 6), 0);
}

TEST_F(GpuTest, FourBitTexturedSpriteWithClut) {
    load_4bit_texture([](int u, int v) { return (u + v) & 15; });
    // 16 x 16 textured sprite at (100, 100) from u = 7, v = 3, raw texture.
    gp0({0xE1000000u | kPageX, 0x7D000000u, xy(100, 100), kClutWord | 7u | 3u << 8});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int index = (7 + x + 3 + y) & 15;
            // A texel's bit 15 is written with the pixel.
            EXPECT_EQ(px(100 + x, 100 + y), clut_colour(index)) << x << "," << y;
        }
}

TEST_F(GpuTest, TexturedPolygonModulationAndSemiTransparentTexels) {
    load_4bit_texture([](int, int) { return 15; });  // every texel is index 15, with the semi-transparency bit
    // Background for the blend.
    gp0({0x02000000u | c24(4, 4, 4), xy(0, 0), xy(64, 64)});
    // Textured quad (sprite layout, semi-transparent, mode 1 from its texpage), modulation 0x80 = neutral.
    const uint32_t texpage = kTexpage4 | (1u << 5 << 16);
    gp0({0x2E808080u, xy(0, 0), kClutWord | 0u, xy(16, 0), texpage | 16u, xy(0, 16), 16u << 8, xy(16, 16),
         16u | 16u << 8});
    const uint16_t t = clut_colour(15) & 0x7FFF;
    const int r = std::min(31, (t & 31) + 4), g = std::min(31, ((t >> 5) & 31) + 4), b = std::min(31, (t >> 10) + 4);
    EXPECT_EQ(px(5, 5), 0x8000 | rgb15(r, g, b));  // the texel's bit 15 stays with the blended pixel
    // The polygon's texpage is now the GPU's (GPUSTAT bits 0-8).
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, (texpage >> 16) & 0x1FF);
    // Modulation 0x40 (factor 8) halves an opaque texel's channels.
    load_4bit_texture([](int, int) { return 9; });
    gp0({0x2C404040u, xy(100, 0), kClutWord, xy(116, 0), kTexpage4 | 16u, xy(100, 16), 16u << 8, xy(116, 16),
         16u | 16u << 8});
    const uint16_t t9 = clut_colour(9);
    EXPECT_EQ(px(105, 5), rgb15((t9 & 31) / 2, ((t9 >> 5) & 31) / 2, (t9 >> 10) / 2));
}

TEST_F(GpuTest, RejectedTexturedTriangleStillSetsTexpage) {
    gp0({0x24808080u, xy(-100, 0), kClutWord, xy(1000, 0), (0x1A5u << 16), xy(0, 10), 0});
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x1A5u);
    EXPECT_EQ(count_not(0, 0, 64, 16, 0), 0);
}

TEST_F(GpuTest, TextureWindowWrapsCoordinates) {
    // Window mask x 1, offset x 1 (8-texel units): u bit 3 is forced to 1, so u 0..7 read texels 8..15.
    load_4bit_texture([](int u, int) { return u & 15; });
    gp0({0xE1000000u | kPageX, 0xE2000000u | 1u | (1u << 10)});
    gp0({0x75000000u, xy(0, 0), kClutWord});  // 8 x 8 raw sprite at u 0
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, 0), clut_colour(8 + x)) << x;
}

TEST_F(GpuTest, EightAndFifteenBitTextures) {
    // 8-bit: page at column 256 (page x 4), CLUT at (0, 300) with 256 entries.
    for (int i = 0; i < 256; ++i) set_px(i, 300, uint16_t(i | 0x100));
    for (int w = 0; w < 8; ++w) set_px(256 + w, 0, uint16_t((2 * w) | (2 * w + 1) << 8));
    gp0({0xE1000000u | 4u | (1u << 7), 0x75000000u, xy(600, 0), (uint32_t(0 | 300 << 6) << 16)});
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(600 + x, 0), uint16_t(x | 0x100)) << x;
    // 15-bit direct: page x 2 (column 128).
    for (int x = 0; x < 8; ++x) set_px(128 + x, 10, uint16_t(0x1234 + x));
    gp0({0xE1000000u | 2u | (2u << 7), 0x75000000u, xy(700, 0), 10u << 8});
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(700 + x, 0), uint16_t(0x1234 + x)) << x;
}

TEST_F(GpuTest, TexturedTriangleMatchesAffineMapping) {
    // A texture whose index depends only on v (in bands of 4 rows) sampled by a triangle with v = y: each row
    // shows the band of its v; u varies but every texel in a row is the same.
    load_4bit_texture([](int, int v) { return 1 + (v / 4) % 14; });
    gp0({0x25000000u, xy(0, 0), kClutWord | 0u, xy(64, 0), kTexpage4 | 64u, xy(0, 64), 64u << 8});
    // Texture coordinates come from the triangle's exact plane, so every pixel of every row, band edges
    // included, shows the band of its v.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64 - y; ++x) ASSERT_EQ(px(x, y), clut_colour(1 + (y / 4) % 14)) << x << "," << y;
    EXPECT_EQ(px(0, 64), 0);
}

TEST_F(GpuTest, ShadedTexturedTriangleModulatesPerVertex) {
    load_4bit_texture([](int, int) { return 7; });
    const uint16_t t = clut_colour(7);
    // Vertex colours 0x808080 leave texels unchanged; 0xFFFFFF saturates channels of 16 or more.
    gp0({0x34808080u, xy(0, 0), kClutWord, 0x808080u, xy(32, 0), kTexpage4 | 32u, 0x808080u, xy(0, 32), 32u << 8});
    EXPECT_EQ(px(4, 4), t);
    gp0({0x34FFFFFFu, xy(100, 0), kClutWord, 0xFFFFFFu, xy(132, 0), kTexpage4 | 32u, 0xFFFFFFu, xy(100, 32), 32u << 8});
    auto sat = [](int c) { return c >= 16 ? 31 : (31 * c) >> 4; };
    EXPECT_EQ(px(104, 4), rgb15(sat(t & 31), sat((t >> 5) & 31), sat(t >> 10)));
}

TEST_F(GpuTest, DmaLinkedListDrawsTheSameScene) {
    // A scene sent as a linked list (each packet word fed with its own guest address) gives exactly the
    // pixels of its definition: a fill, an environment set-up and two rectangles.
    dma_linked_list({
        {{0x02000000u | c24(2, 2, 2), xy(0, 0), xy(320, 240)}},
        {{0xE1000000u, 0xE3000000u, 0xE4000000u | 319u | (239u << 10), 0xE5000000u}},
        {{0x60000000u | c24(31, 0, 0), xy(10, 10), xy(50, 20)}},
        {{0x60000000u | c24(0, 31, 0), xy(300, 230), xy(50, 50)}},
    });
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint16_t want = rgb15(2, 2, 2);
            if (x >= 10 && x < 60 && y >= 10 && y < 30) want = rgb15(31, 0, 0);
            if (x >= 300 && y >= 230) want = rgb15(0, 31, 0);  // clipped by the area at 319 x 239
            ASSERT_EQ(px(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(px(320, 240), 0);
}

TEST_F(GpuTest, CommandCountersByClass) {
    uint64_t nop0, fill0, draw0, env0, copy0;
    gpu_get_gp0_stats(&nop0, &fill0, &draw0, &env0, &copy0);
    const uint32_t e7 = gpu_get_opcode_count(0xE7), pl = gpu_get_opcode_count(0x48);
    gp0({0x00000000u, 0x02000000u, 0,           0,           0x80000000u, 0,           0,
         0x00010001u, 0xC0000000u, 0,           0x00010001u, 0xE2000000u, 0xE7000000u, 0x60000000u,
         0,           0x00010001u, 0x48000000u, 0,           xy(1, 1),    0x55555555u});
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(nop - nop0, 1u);
    EXPECT_EQ(fill - fill0, 1u);
    EXPECT_EQ(copy - copy0, 2u);
    EXPECT_EQ(env - env0, 1u);
    EXPECT_EQ(draw - draw0, 2u);  // the rectangle and the polyline
    EXPECT_EQ(gpu_get_opcode_count(0xE7) - e7, 1u);
    EXPECT_EQ(gpu_get_opcode_count(0x48) - pl, 1u);
}

TEST_F(GpuTest, UnknownCommandsAreIgnoredAndLoggedOncePerOpcode) {
    // Every unknown or unimplemented word is consumed as one word: the next word is a command again, so the
    // fill after each one lands. The first of each opcode is logged; repeats are only counted.
    struct Case {
        int port;
        uint32_t word;
        const char* log;
    } cases[] = {
        {0, 0xF5ABCDEFu, "GPU GP0 unknown command 0xF5 (word 0xF5ABCDEF) ignored\n"},
        {0, 0xF0000000u, "GPU GP0 unknown command 0xF0 (word 0xF0000000) ignored\n"},
        {0, 0xFE000001u, "GPU GP0 unknown command 0xFE (word 0xFE000001) ignored\n"},
        {0, 0x1F000000u, "GPU GP0 unimplemented command 0x1F (word 0x1F000000) ignored\n"},
        {1, 0x0E000001u, "GPU GP1 unknown command 0x0E (word 0x0E000001) ignored\n"},
        {1, 0x0F000000u, "GPU GP1 unknown command 0x0F (word 0x0F000000) ignored\n"},
        {1, 0x20000000u, "GPU GP1 unknown command 0x20 (word 0x20000000) ignored\n"},
        {1, 0xFF00FFFFu, "GPU GP1 unknown command 0x3F (word 0xFF00FFFF) ignored\n"},
    };
    int x = 0;
    for (const Case& k : cases) {
        const uint32_t op = k.port == 0 ? k.word >> 24 : (k.word >> 24) & 0x3F;
        const uint32_t before = gpu_ignored_command_count_for_test(k.port, op);
        for (int repeat = 0; repeat < 2; ++repeat) {
            ::testing::internal::CaptureStderr();
            if (k.port == 0)
                gp0({k.word});
            else
                gpu_write_gp1(k.word);
            const std::string log = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(log, repeat == 0 && before == 0 ? std::string(k.log) : std::string()) << std::hex << k.word;
            gp0({0x02000000u | c24(31, 0, 0), xy(x, 0), xy(16, 1)});
            EXPECT_EQ(px(x, 0), rgb15(31, 0, 0)) << std::hex << k.word;
            x += 16;
        }
        EXPECT_EQ(gpu_ignored_command_count_for_test(k.port, op), before + 2) << std::hex << k.word;
    }
    // GP1 words that mean nothing leave the display state as it was.
    const uint32_t stat = gpu_read_gpustat();
    gpu_write_gp1(0x0A123456u);
    gpu_write_gp1(0x35FFFFFFu);
    EXPECT_EQ(gpu_read_gpustat() & 0x7FFFFFFFu, stat & 0x7FFFFFFFu);
    // 0xE0, 0xE7 and 0xFF are ordinary no-ops, neither logged nor counted as ignored.
    gp0({0xE0000000u, 0xE7000000u, 0xFF000000u});
    EXPECT_EQ(gpu_ignored_command_count_for_test(0, 0xE7), 0u);
    EXPECT_EQ(gpu_ignored_command_count_for_test(0, 0xFF), 0u);
}

TEST_F(GpuTest, TransferHistories) {
    for (int i = 0; i < 130; ++i) gp0({0xA0000000u, xy(i, 0), xy(1, 1), 0x0000ABCDu});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    int x, y, w, h, count;
    uint32_t w0, w1;
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &w0, &w1, &count), 1);
    EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &w0, &w1, &count), 0);
    const uint64_t total0 = gpu_get_c0_total();
    for (int i = 0; i < 300; ++i) gp0({0xC0000000u, xy(i, 1), xy(2, 1)});
    EXPECT_EQ(gpu_get_c0_total(), total0 + 300);
    EXPECT_EQ(gpu_get_c0_count(), 256);
    uint32_t func;
    int32_t sp, s1;
    ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &count), 1);
    EXPECT_EQ(x, 44);  // the 45th command
    EXPECT_EQ(gpu_get_c0_history(256, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &count), 0);
    // The newest entry records the words GPUREAD delivers.
    set_px(299, 1, 0x1111);
    set_px(300, 1, 0x2222);
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &count), 1);
    EXPECT_EQ(w0, 0x22221111u);
    EXPECT_EQ(count, 1);
}

TEST_F(GpuTest, ShadedQuadCaptureHoldsThirtyTwo) {
    gpu_arm_shaded_quad_capture();
    for (int i = 0; i < 40; ++i)
        gp0({0x38000000u | 0x0000FFu, xy(0, 0), 0x00FF00u, xy(4, 0), 0xFF0000u, xy(0, 4), 0x123456u, xy(4, 4)});
    const void* records = nullptr;
    EXPECT_EQ(gpu_get_shaded_quad_capture(&records), 32);
    const int32_t* r = static_cast<const int32_t*>(records);
    EXPECT_EQ(r[1], 4);                     // second X
    EXPECT_EQ(uint32_t(r[11]), 0x123456u);  // fourth colour
    gp0({0x38000000u, xy(0, 0), 0, xy(4, 0), 0, xy(0, 4), 0, xy(4, 4)});
    EXPECT_EQ(gpu_get_shaded_quad_capture(&records), 32);  // disarmed
}

TEST_F(GpuTest, CensusRecordsEveryDrawingCommand) {
    gpu_ws_census_set(1);
    const uint64_t seq0 = gpu_ws_census_seq();
    gp0({0x60000000u, xy(-7, 3), xy(1, 1), 0x02000000u, 0, 0, 0x20000000u, xy(5, 6), xy(9, 6), xy(5, 9)});
    EXPECT_EQ(gpu_ws_census_seq(), seq0 + 2);  // the fill is not a drawing command
    const std::string path = "census.csv";     // in the test program's own temporary working folder
    const int lines = gpu_ws_census_dump(0, 0xFFFFFFFFu, path.c_str());
    EXPECT_GE(lines, 2);
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    std::fclose(f);
    EXPECT_EQ(text.rfind("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", 0), 0u);
    // The last two records, in order.
    EXPECT_NE(text.find(",0x1F801810,0,0,-7,3,-7,-7,0,0x60,0\n"), std::string::npos) << text.substr(text.size() - 200);
    EXPECT_NE(text.find(",0x1F801810,0,0,5,6,5,9,0,0x20,0\n"), std::string::npos);
    EXPECT_LT(text.find(",-7,3,-7,-7,0,0x60"), text.find(",5,6,5,9,0,0x20"));
    // A range with no records writes only the header.
    EXPECT_EQ(gpu_ws_census_dump(0xFFFFFFF0u, 0xFFFFFFF1u, path.c_str()), 0);
}

TEST_F(GpuTest, DitheringFollowsTheDrawModeAndEndsWithAReset) {
    // The dither bit reaches GPUSTAT and changes a gouraud quad; after GP1 00h the quad comes out as it does
    // without it.
    const std::vector<uint32_t> quad = {0x38000000u | c24(0, 0, 0),
                                        xy(0, 0),
                                        c24(31, 17, 3),
                                        xy(64, 0),
                                        c24(5, 31, 0),
                                        xy(0, 64),
                                        c24(31, 31, 31),
                                        xy(64, 64)};
    gp0(quad);
    std::vector<uint16_t> plain;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) plain.push_back(px(x, y));
    reset_full_area();
    gp0({0xE1000200u});
    EXPECT_EQ(gpu_read_gpustat() >> 9 & 1, 1u);
    gp0(quad);
    int changed = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) changed += px(x, y) != plain[size_t(y) * 64 + size_t(x)];
    EXPECT_GT(changed, 1000);
    gpu_write_gp1(0x00000000u);
    gp0({0xE3000000u, 0xE4000000u | 1023u | (511u << 10)});
    EXPECT_EQ(gpu_read_gpustat() >> 9 & 1, 0u);
    gp0(quad);
    size_t i = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(px(x, y), plain[i++]) << x << "," << y;
}
