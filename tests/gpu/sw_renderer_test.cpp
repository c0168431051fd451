// Software rasteriser operations called directly: scale, high-resolution copy, wide surfaces, blending,
// texel fetch and filtering, transfers and scanout.
#include <cstring>
#include <vector>

#include "gpu_test_util.h"

using namespace gputest;

namespace {

// The display colour of a 15-bit pixel: each 5-bit channel widened to 8 bits, alpha opaque.
uint32_t argb(uint16_t p) {
    const uint32_t r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

// One pixel of the high-resolution copy as the display's scanout hands it on.
uint32_t hires_px(int x, int y) {
    const int s = sw_renderer_scale();
    std::vector<uint32_t> out(size_t(s) * size_t(s));
    EXPECT_EQ(sw_render_display_hires(out.data(), s * 4, x / s, y / s, 1, 1), s * s);
    return out[size_t(y % s) * size_t(s) + size_t(x % s)];
}

class SwTest : public GpuTest {
protected:
    // The rasteriser's own state (the UV limits of the last textured primitive among it) as after power-on:
    // the cases call its operations directly.
    void SetUp() override {
        sw_renderer_init(gpu_get_vram());
        GpuTest::SetUp();
    }
    void TearDown() override {
        sw_set_faithful_authority(0);
        sw_set_texture_filter(0);
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
    }
};

TEST_F(SwTest, BlendFormulas) {
    struct Case {
        uint16_t b, f;
        int mode;
        uint16_t want;
    } cases[] = {
        {rgb15(10, 20, 31), rgb15(21, 0, 31), 0, rgb15(15, 10, 31)},
        {rgb15(10, 20, 31), rgb15(21, 20, 1), 1, rgb15(31, 31, 31)},
        {rgb15(10, 20, 31), rgb15(21, 5, 1), 2, rgb15(0, 15, 30)},
        {rgb15(10, 20, 31), rgb15(3, 31, 8), 3, rgb15(10, 27, 31)},
        {uint16_t(0x8000 | rgb15(2, 2, 2)), uint16_t(0x8000 | rgb15(2, 2, 2)), 0, rgb15(2, 2, 2)},
    };
    for (const Case& k : cases) EXPECT_EQ(blend_pixels(k.b, k.f, k.mode), k.want) << k.mode;
}

TEST_F(SwTest, HugeTriangleIsClippedToVram) {
    sw_draw_flat_triangle(-10, -10, 3000, -10, -10, 3000, 0x1234);
    EXPECT_EQ(count_not(0, 0, 1024, 512, 0x1234), 0);
}

TEST_F(SwTest, DrawAreaClampsAndEmptyAreaDrawsNothing) {
    sw_set_draw_area(-5, 600, 2000, -1);
    int l, t, r, b;
    sw_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 511);
    EXPECT_EQ(r, 1023);
    EXPECT_EQ(b, 0);
    sw_draw_flat_rect(0, 0, 1024, 512, 0x7FFF);
    EXPECT_EQ(count_not(0, 0, 1024, 512, 0), 0);
}

TEST_F(SwTest, MaskCheckProtectsEveryPixel) {
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) set_px(x, y, 0x8000);
    sw_set_mask_bits(0, 1);
    sw_draw_flat_rect(0, 0, 64, 64, 0x1F);
    sw_draw_line(0, 0, 63, 63, 0xF8);
    sw_draw_gouraud_triangle(0, 0, 1, 63, 0, 2, 0, 63, 3);
    EXPECT_EQ(count_not(0, 0, 64, 64, 0x8000), 0);
    sw_set_mask_bits(0, 0);
}

TEST_F(SwTest, FaithfulAuthorityAndFilterSwitches) {
    sw_set_faithful_authority(1);
    EXPECT_EQ(sw_set_texture_filter(1), 1);
    EXPECT_EQ(sw_texture_filter(), 0);
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
    const int before = sw_perspective_triangle_count();
    EXPECT_EQ(sw_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f), 0);
    EXPECT_EQ(sw_perspective_triangle_count(), before);
    EXPECT_EQ(sw_set_perspective_triangle(1, 1.0f, 0.5f, 2.0f), 1);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    sw_draw_flat_triangle(0, 0, 1, 0, 0, 1, 1);  // consumes the weights
}

TEST_F(SwTest, ScaleThreeHighResolutionCopy) {
    sw_renderer_set_scale(3);
    EXPECT_EQ(sw_renderer_scale(), 3);
    // The whole of VRAM three times over in each direction, all black at first.
    std::vector<uint32_t> all(size_t(3072) * 1536);
    ASSERT_EQ(sw_render_display_hires(all.data(), 3072 * 4, 0, 0, 1024, 512), 3072 * 1536);
    size_t lit = 0;
    for (uint32_t c : all) lit += c != argb(0);
    EXPECT_EQ(lit, 0u);
    sw_draw_line(10, 20, 10, 20, 0xF80000);  // 24-bit blue, 0x7C00 in 15 bits
    for (int y = 58; y <= 64; ++y)
        for (int x = 28; x <= 34; ++x) {
            const bool in = x >= 30 && x <= 32 && y >= 60 && y <= 62;
            EXPECT_EQ(hires_px(x, y), argb(in ? 0x7C00 : 0)) << x << "," << y;
        }
    EXPECT_EQ(px(10, 20), 0x7C00);
}

TEST_F(SwTest, SpriteAtScaleTwoDoublesTexels) {
    sw_renderer_set_scale(2);
    for (int x = 0; x < 4; ++x) set_px(128 + x, 0, uint16_t(0x100 + x));
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_rect(10, 10, 4, 1, 0, 0, 0, 0, 2 | (2 << 7));
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(hires_px(20 + j, 20), argb(uint16_t(0x100 + j / 2))) << j;
        EXPECT_EQ(hires_px(20 + j, 21), argb(uint16_t(0x100 + j / 2))) << j;
    }
    // Scanout of the high-resolution copy.
    std::vector<uint32_t> out(8 * 2);
    EXPECT_EQ(sw_render_display_hires(out.data(), 8 * 4, 10, 10, 4, 1), 4 * 1 * 2 * 2);
    EXPECT_EQ(out[0], out[1]);
}

TEST_F(SwTest, ScanoutConversionAndWrap) {
    set_px(1000, 3, 0x7FFF);
    set_px(1001, 3, 0x8000);
    set_px(1002, 3, 0x001F);
    set_px(0, 3, 0x03E0);
    std::vector<uint32_t> out(48);
    EXPECT_EQ(sw_render_display(out.data(), 48 * 4, 1000, 3, 48, 1), 48);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xFF000000u);
    EXPECT_EQ(out[2], 0xFFFF0000u);
    EXPECT_EQ(out[24], 0xFF00FF00u);  // column 0 after the wrap
    // At scale 1 the high-resolution path is the plain one.
    std::vector<uint32_t> again(48);
    EXPECT_EQ(sw_render_display_hires(again.data(), 48 * 4, 1000, 3, 48, 1), 48);
    EXPECT_EQ(out, again);
}

TEST_F(SwTest, TransfersWrapAndRoundTrip) {
    std::vector<uint16_t> src(8 * 2);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint16_t(i + 1);
    sw_vram_transfer_in(1020, 5, 8, 2, src.data());
    EXPECT_EQ(px(1023, 5), 4);
    EXPECT_EQ(px(0, 5), 5);
    EXPECT_EQ(px(3, 6), 16);
    std::vector<uint16_t> back(src.size());
    sw_vram_transfer_out(1020, 5, 8, 2, back.data());
    EXPECT_EQ(back, src);
    // Whole VRAM out equals the image byte for byte.
    std::vector<uint16_t> all(1024 * 512);
    sw_vram_transfer_out(0, 0, 1024, 512, all.data());
    EXPECT_EQ(std::memcmp(all.data(), gpu_get_vram(), all.size() * 2), 0);
}

TEST_F(SwTest, FillAndCopyUpdateHighResolutionBlocks) {
    sw_renderer_set_scale(2);
    sw_fill_rect(1016, 0, 16, 1, 0x1111);
    EXPECT_EQ(px(1023, 0), 0x1111);
    EXPECT_EQ(px(7, 0), 0x1111);
    EXPECT_EQ(px(8, 0), 0);
    EXPECT_EQ(hires_px(2047, 1), argb(0x1111));
    EXPECT_EQ(hires_px(15, 1), argb(0x1111));
    // Copy with mask check leaves protected pixels and their blocks alone.
    set_px(101, 50, 0x8000);
    sw_set_mask_bits(0, 1);
    sw_copy_rect(1020, 0, 100, 50, 4, 1);
    sw_set_mask_bits(0, 0);
    EXPECT_EQ(px(100, 50), 0x1111);
    EXPECT_EQ(px(101, 50), 0x8000);
    EXPECT_EQ(hires_px(200, 100), argb(0x1111));
    EXPECT_EQ(hires_px(202, 100), argb(0));
}

TEST_F(SwTest, WideSurfaces) {
    sw_wide_configure(480, 80);
    sw_wide_set_target(0);
    // VRAM x 0 maps to wide x 80.
    sw_draw_line(0, 0, 0, 0, 0xFFFFFF);
    std::vector<uint32_t> row(480);
    EXPECT_EQ(sw_render_wide_display(row.data(), 480 * 4, 0, 0, 1), 480);
    EXPECT_EQ(row[80], 0xFFFFFFFFu);
    EXPECT_EQ(row[79], 0xFF000000u);
    // The same width keeps the surface; another width discards it.
    sw_wide_configure(480, 80);
    EXPECT_EQ(sw_render_wide_display(row.data(), 480 * 4, 0, 0, 1), 480);
    sw_wide_configure(512, 80);
    EXPECT_EQ(sw_render_wide_display(row.data(), 512 * 4, 0, 0, 1), 0);
    // Four bases get surfaces, a fifth none.
    for (int base = 0; base < 5; ++base) sw_wide_clear(base * 100, 0, 1, 1);
    std::vector<uint32_t> wide(512);
    for (int base = 0; base < 4; ++base) EXPECT_EQ(sw_render_wide_display(wide.data(), 512 * 4, base * 100, 0, 1), 512);
    EXPECT_EQ(sw_render_wide_display(wide.data(), 512 * 4, 400, 0, 1), 0);
    // Margins: flags 3 fills both sides and leaves the 4:3 area.
    sw_wide_clear_margins(0, 0, 1, 0x001F, 3);
    sw_render_wide_display(wide.data(), 512 * 4, 0, 0, 1);
    EXPECT_EQ(wide[0], 0xFFFF0000u);
    EXPECT_EQ(wide[511], 0xFFFF0000u);
    EXPECT_EQ(wide[200], 0xFF080000u);  // the clear value 1: red 1 expands to 8
    sw_wide_configure(0, 0);
    EXPECT_EQ(sw_render_wide_display(wide.data(), 512 * 4, 0, 0, 1), 0);
}

TEST_F(SwTest, TexelFetchRules) {
    // 4-bit page x 5: u = 7 reads column 321, nibble 3.
    set_px(321, 0, 0xA000);
    for (int i = 0; i < 16; ++i) set_px(i, 500, uint16_t(0x40 + i));
    EXPECT_EQ(texel_fetch(7, 0, 5, 0, 500), 0x40 + 0xA);
    // Texture window mask 1, offset 1: u 3 -> 11, u 8 stays 8.
    set_px(322, 0, 0x000B);  // u 8..11 nibbles: u 8 -> B, u 11 -> 0
    sw_set_texture_window(1u | (1u << 10));
    EXPECT_EQ(texel_fetch(3, 0, 5, 0, 500), 0x40 + 0);
    EXPECT_EQ(texel_fetch(8, 0, 5, 0, 500), 0x40 + 0xB);
    sw_set_texture_window(0);
}

TEST_F(SwTest, TexturedPixelRules) {
    // CLUT entry 0 is transparent, 0x8000 is drawn black with its bit 15, and with semi-transparency it is
    // blended (bit 15 still written).
    set_px(320, 0, 0x0010);  // u 0 -> index 0, u 1 -> index 1
    set_px(0, 500, 0x0000);
    set_px(1, 500, 0x8000);
    set_px(50, 50, 0x1234);
    set_px(51, 50, 0x1234);
    sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_textured_rect(50, 50, 2, 1, 0, 0, 0, 500, 5);
    EXPECT_EQ(px(50, 50), 0x1234);
    EXPECT_EQ(px(51, 50), 0x8000);
    set_px(51, 50, rgb15(10, 10, 10));
    sw_set_semi_transparency(1, 0);
    sw_draw_textured_rect(50, 50, 2, 1, 0, 0, 0, 500, 5);
    sw_set_semi_transparency(0, 0);
    EXPECT_EQ(px(51, 50), 0x8000 | rgb15(5, 5, 5));
    // Modulation factor 31 on channel 20 saturates at 31; factor 8 halves to 10.
    set_px(2, 500, rgb15(20, 20, 20));
    set_px(320, 0, 0x0200);  // u 2 -> index 2
    sw_set_color_modulation(255, 64, 64, 0);
    sw_draw_textured_rect(60, 60, 1, 1, 2, 0, 0, 500, 5);
    EXPECT_EQ(px(60, 60), rgb15(31, 10, 10));
}

TEST_F(SwTest, BilinearSampling) {
    // 15-bit page 2 (column 128): texel (0,0) red 20, its right neighbour red 10.
    set_px(128, 0, rgb15(20, 0, 0));
    set_px(129, 0, rgb15(10, 0, 0));
    set_px(128, 1, rgb15(20, 0, 0));
    set_px(129, 1, rgb15(10, 0, 0));
    const int page = 2 | (2 << 7);
    // At a texel centre the texel comes back unchanged.
    EXPECT_EQ(texel_fetch_bilinear(0.5f, 0.5f, page, 0, 0), rgb15(20, 0, 0));
    // Transparent base texel: 0 whatever the neighbours.
    set_px(130, 0, 0);
    EXPECT_EQ(texel_fetch_bilinear(2.5f, 0.5f, page, 0, 0), 0);
}

TEST_F(SwTest, TriangleConsumesPreciseData) {
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    // A collinear textured triangle draws nothing and still clears both.
    sw_draw_textured_triangle(0, 0, 0, 0, 5, 5, 0, 0, 10, 10, 0, 0, 0, 0, 0);
    EXPECT_EQ(sw_set_perspective_triangle(0, 1.0f, 1.0f, 1.0f), 0);
    // Weights 1, 1, 1 give the same texels as no weights.
    for (int x = 0; x < 32; ++x) set_px(128 + x, 0, uint16_t(0x100 + x));
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_triangle(0, 100, 0, 0, 32, 100, 32, 0, 0, 101, 0, 0, 0, 0, 2 | (2 << 7));
    std::vector<uint16_t> plain(32);
    for (int x = 0; x < 32; ++x) plain[size_t(x)] = px(x, 100);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    sw_draw_textured_triangle(0, 200, 0, 0, 32, 200, 32, 0, 0, 201, 0, 0, 0, 0, 2 | (2 << 7));
    for (int x = 0; x < 32; ++x) EXPECT_EQ(px(x, 200), plain[size_t(x)]) << x;
    EXPECT_EQ(plain[5], 0x105);
}

TEST_F(SwTest, FilteredSpriteStaysInsideItsTextureArea) {
    // 15-bit page 2 (column 128): texel 239 is bright red, texels 240..255 green. A filtered 16-wide sprite at
    // u = 240 samples its left pixels between texels 239 and 240 (at scale 2 the sampling point of the first
    // pixel is 240.23); the UV limits clamp the neighbour to 240, so no red bleeds in. Without the clamp the
    // first pixels would take about a quarter of the red.
    sw_renderer_set_scale(2);
    set_px(128 + 239, 0, rgb15(31, 0, 0));
    for (int u = 240; u < 256; ++u) set_px(128 + u, 0, rgb15(0, 20, 0));
    set_px(128, 0, rgb15(31, 0, 0));  // texel 0, where a wrapped neighbour of 255 would land
    sw_set_texture_filter(1);
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_rect(10, 300, 16, 1, 240, 0, 0, 0, 2 | (2 << 7));
    sw_set_texture_filter(0);
    for (int x = 20; x < 52; ++x) {
        EXPECT_EQ(px(x / 2, 300), rgb15(0, 20, 0)) << x;
        EXPECT_EQ(hires_px(x, 600), argb(rgb15(0, 20, 0))) << x;
    }
}

}  // namespace
