// Native-wide surfaces of the OpenGL back end: the scenes drawn with a wide target current must leave the same
// wide picture as the software back end's wide surface (the 4:3 centre of the fast path comes from VRAM, as the
// fast path copies it there at read-back), plus the surfaces' allocation, clears, backdrop stretch, ablation and
// stencil regions.
#include <string>
#include <vector>

#include "gl_scenes.h"
#include "gl_test_util.h"

extern "C" {
extern int g_ws_bd_stretch_on;
}

namespace {

using namespace glscenes;

// Wide surface of 520 columns whose 4:3 part (320 columns) starts 100 columns in, for the frame buffer at
// column 300: it shows VRAM columns 200..719. The mapping's shift (-200) keeps the dither pattern in phase.
constexpr int kWidth = 520, kOffset = 100, kBase = 300, kNative = kWidth - 2 * kOffset;

// Primitives reaching 100 columns into each margin, clears of the margins and a full-width band.
void margin_primitives() {
    gr_wide_clear_margins(kBase, 0, 40, rgb15(3, 9, 27), 1);
    gr_wide_clear_margins(kBase, 20, 40, rgb15(27, 9, 3) | 0x8000, 2);
    gr_draw_flat_rect(200, 300, 60, 30, rgb15(31, 20, 0));
    gr_draw_flat_triangle(205, 340, 330, 350, 220, 420, rgb15(5, 31, 12));
    gr_draw_gouraud_triangle(600, 340, c24(255, 0, 0), 719, 360, c24(0, 255, 0), 640, 430, c24(0, 0, 255));
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_rect(660, 440, 59, 40, 3, 3, 0, 480, texpage(10, 0, 0));
    gr_draw_textured_triangle(201, 440, 0, 0, 299, 445, 90, 0, 210, 500, 0, 60, 0, 0, texpage(14, 0, 2));
    gr_draw_line(200, 290, 719, 295, c24(250, 250, 10));
    gr_draw_shaded_line(690, 100, c24(0, 255, 255), 710, 280, c24(255, 0, 255));
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_rect(250, 460, 100, 20, rgb15(4, 4, 20));
    gr_set_semi_transparency(0, 0);
    gr_draw_flat_rect(0, 505, 1023, 5, rgb15(9, 1, 17));  // spans the displayed width: fills the whole band
}

// 5-bit channels of an opaque 0xAARRGGBB picture as each back end stores them: 8-bit steps of 8 (GL with
// accurate blending), (c << 3) | (c >> 2) (software).
uint16_t five_bits(uint32_t p) { return uint16_t(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10); }
uint16_t rgb_of_vram(uint16_t v) { return v & 0x7FFF; }

struct WidePicture {
    std::vector<uint16_t> rgb;  // kWidth x 512, 5-bit channels
    std::vector<uint16_t> vram;
};

WidePicture draw_wide(const Scene& s, bool gl, bool fast) {
    g_ws_bd_stretch_on = 0;  // the software back end stretches only what the engine marks as backdrop
    if (gl) {
        EXPECT_TRUE(gltest::start_gl(1));
        gl_renderer_set_dithering(1);
        gl_renderer_set_wide_fast(fast ? 1 : 0);
    } else {
        gr_install_backend_for_test(nullptr, 0);
        sw_renderer_set_scale(1);
        gpu_reset_state(1);
        gr_set_draw_area(0, 0, 1023, 511);
    }
    upload_textures();
    gr_wide_configure(kWidth, kOffset);
    gr_wide_set_target(kBase);
    gr_wide_clear(kBase, 0, 512, rgb15(2, 4, 6));
    s.draw();
    // A scene drawn through the GP0 front end sets the drawing area, and the widescreen engine (native-wide
    // off here) then takes the wide target away: the test's own target comes back for the margin primitives.
    gr_wide_set_target(kBase);
    margin_primitives();
    WidePicture out;
    std::vector<uint32_t> argb(size_t(kWidth) * 512);
    int w = 0, h = 0;
    EXPECT_EQ(gr_wide_dump_full(argb.data(), int(argb.size()), &w, &h, kBase), kWidth * 512);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, 512);
    out.rgb.resize(argb.size());
    for (size_t i = 0; i < argb.size(); ++i) out.rgb[i] = five_bits(argb[i]);
    if (gl) gl_renderer_sync_cpu();
    out.vram.assign(gltest::vram(), gltest::vram() + 1024 * 512);
    gr_wide_configure(0, 0);
    if (gl) {
        gl_renderer_set_wide_fast(1);
        gl_renderer_shutdown();
    }
    g_ws_bd_stretch_on = 1;
    return out;
}

std::string first_differences(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, int x0, int x1) {
    std::string o;
    int n = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = x0; x < x1; ++x) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            if (want[i] == got[i]) continue;
            if (++n <= 6)
                o += " (" + std::to_string(x) + "," + std::to_string(y) + ") gl=" + std::to_string(got[i]) +
                     " sw=" + std::to_string(want[i]);
        }
    return std::to_string(n) + " differ:" + o;
}

class GlWideScene : public ::testing::TestWithParam<int> {};

// Without the fast path every batch is drawn into the wide surface as the software back end draws every
// primitive there: the whole picture is equal.
TEST_P(GlWideScene, WideSurfaceEqualsSoftwareWithoutFastPath) {
    const Scene& s = kScenes[GetParam()];
    const WidePicture sw = draw_wide(s, false, false);
    const WidePicture gl = draw_wide(s, true, false);
    EXPECT_EQ(gl.rgb, sw.rgb) << s.name << ": " << first_differences(sw.rgb, gl.rgb, 0, kWidth);
    size_t first = 0, n = 0;
    for (size_t i = 0; i < gl.vram.size(); ++i)
        if (gl.vram[i] != sw.vram[i] && n++ == 0) first = i;
    EXPECT_EQ(n, 0u) << s.name << ": VRAM differs with a wide target current, first at (" << first % 1024 << ","
                     << first / 1024 << ") gl=" << gl.vram[first] << " sw=" << sw.vram[first];
}

// With the fast path the margins are drawn as before, and the 4:3 centre is VRAM's displayed columns (fills,
// copies and uploads included, which the software back end never puts into its wide surface).
TEST_P(GlWideScene, FastPathMarginsEqualSoftwareAndCentreIsVram) {
    const Scene& s = kScenes[GetParam()];
    const WidePicture sw = draw_wide(s, false, false);
    const WidePicture gl = draw_wide(s, true, true);
    EXPECT_EQ(first_differences(sw.rgb, gl.rgb, 0, kOffset), "0 differ:") << s.name << " left margin";
    EXPECT_EQ(first_differences(sw.rgb, gl.rgb, kOffset + kNative, kWidth), "0 differ:") << s.name << " right margin";
    int centre_diffs = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < kNative; ++x)
            centre_diffs += gl.rgb[size_t(y) * kWidth + size_t(kOffset + x)] !=
                            rgb_of_vram(sw.vram[size_t(y) * 1024 + size_t(kBase + x)]);
    EXPECT_EQ(centre_diffs, 0) << s.name << ": the centre is not VRAM's displayed area";
}

// At scale 2 the fast path's centre is the scaled VRAM surface's displayed area, pixel for pixel.
TEST_P(GlWideScene, Scale2CentreIsTheScaledVramDisplay) {
    const Scene& s = kScenes[GetParam()];
    g_ws_bd_stretch_on = 0;
    ASSERT_TRUE(gltest::start_gl(2));
    gl_renderer_set_dithering(1);
    gl_renderer_set_wide_fast(1);
    upload_textures();
    gr_wide_configure(kWidth, kOffset);
    gr_wide_set_target(kBase);
    gr_wide_clear(kBase, 0, 512, rgb15(2, 4, 6));
    s.draw();
    // A scene drawn through the GP0 front end sets the drawing area, and the widescreen engine (native-wide
    // off here) then takes the wide target away: the test's own target comes back for the margin primitives.
    gr_wide_set_target(kBase);
    margin_primitives();
    std::vector<uint32_t> wide(size_t(kWidth) * 2 * 1024);
    int w = 0, h = 0;
    ASSERT_EQ(gr_wide_dump_full(wide.data(), int(wide.size()), &w, &h, kBase), 2 * kWidth * 1024);
    std::vector<uint32_t> display(size_t(kNative) * 2 * 1024);
    int dw = 0, dh = 0;
    ASSERT_GT(gl_renderer_read_display_hires(kBase, 0, kNative, 512, display.data(), int(display.size()), &dw, &dh), 0);
    int diffs = 0;
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 2 * kNative; ++x)
            diffs +=
                wide[size_t(y) * size_t(w) + size_t(2 * kOffset + x)] != display[size_t(y) * size_t(dw) + size_t(x)];
    EXPECT_EQ(diffs, 0) << s.name;
    gr_wide_configure(0, 0);
    gl_renderer_shutdown();
    g_ws_bd_stretch_on = 1;
}

INSTANTIATE_TEST_SUITE_P(Scenes, GlWideScene, ::testing::Range(0, int(std::size(kScenes))),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(kScenes[i.param].name); });

std::vector<uint32_t> dump(int base, int* w = nullptr, int* h = nullptr) {
    int ww = 0, hh = 0;
    std::vector<uint32_t> px(size_t(kWidth) * 4 * 512 * 4);
    const int n = gr_wide_dump_full(px.data(), int(px.size()), &ww, &hh, base);
    px.resize(size_t(n > 0 ? n : 0));
    if (w) *w = ww;
    if (h) *h = hh;
    return px;
}

class GlWide : public ::testing::Test {
protected:
    void TearDown() override {
        gl_renderer_set_ws_answers_for_test(0, 0, 0, 0);
        gl_renderer_set_ws_backdrop_settings_for_test(1, 0, 0);
        gl_renderer_set_ws_ablate(0);
        gl_renderer_set_wide_fast(1);
        g_ws_bd_stretch_on = 1;
        gl_renderer_shutdown();
        unsetenv("PSX_GL_MAX_DIM");
        unsetenv("PSX_GL_HIRES_WINDOW");
    }
};

// The wide pass draws every batch again, with a backdrop (a primitive inside the 4:3 columns) stretched about the
// centre and without the drawing area's columns: two primitives apart in VRAM may meet there, and must meet in the
// order they were drawn. Each pair, in both orders of a textured and a flat primitive, is drawn straight through and
// again with a read-back between its two (which draws every batch before the second); the wide pictures are equal.
TEST_F(GlWide, PrimitivesApartInVramMeetInTheWideSurfaceInTheOrderDrawn) {
    struct Prim {
        int x0, x1, y0, y1;  // the triangle (x0, y0), (x1, y0), (x0, y1)
    };
    const struct {
        const char* what;
        int base, area_x0, area_x1;
        Prim a, b;
    } cases[] = {
        // The first lies in the 4:3 columns and its stretch reaches the second in the right margin.
        {"a stretched backdrop and a margin primitive", kBase, 0, 1023, {590, 615, 100, 140}, {660, 715, 100, 140}},
        // Both lie right of the drawing area's columns: VRAM keeps neither, the wide surface both, overlapping.
        {"two primitives beside the drawing area", kBase, 300, 619, {630, 700, 200, 240}, {640, 690, 210, 250}},
        // Both lie left of VRAM's first column, in the left margin of the frame buffer at column 64, overlapping.
        {"two primitives left of VRAM", 64, 0, 1023, {-30, -2, 300, 340}, {-25, -5, 310, 350}},
    };
    auto picture = [&](const Prim& first, const Prim& second, bool first_textured, int base, int ax0, int ax1,
                       bool read_between) {
        EXPECT_TRUE(gltest::start_gl(1));
        gl_renderer_set_ws_backdrop_settings_for_test(0, 0, 0);  // the columns guess: the first is a backdrop
        gl_renderer_set_wide_fast(0);
        upload_textures();
        gr_wide_configure(kWidth, kOffset);
        gr_wide_set_target(base);
        gr_wide_clear(base, 0, 512, rgb15(2, 4, 6));
        gr_set_draw_area(ax0, 0, ax1, 511);
        gr_set_color_modulation(128, 128, 128, 0);
        for (int k = 0; k < 2; ++k) {
            const Prim& p = k ? second : first;
            if ((k == 0) == first_textured)
                gr_draw_textured_triangle(p.x0, p.y0, 0, 0, p.x1, p.y0, 60, 0, p.x0, p.y1, 0, 60, 0, 480,
                                          texpage(10, 0, 0));
            else
                gr_draw_flat_triangle(p.x0, p.y0, p.x1, p.y0, p.x0, p.y1, rgb15(31, 25, 0));
            if (k == 0 && read_between) gl_renderer_sync_cpu();
        }
        std::vector<uint32_t> px = dump(base);
        gr_wide_configure(0, 0);
        gl_renderer_shutdown();
        return px;
    };
    for (const auto& c : cases)
        for (const bool first_textured : {true, false}) {
            const std::vector<uint32_t> want = picture(c.a, c.b, first_textured, c.base, c.area_x0, c.area_x1, true);
            const std::vector<uint32_t> got = picture(c.a, c.b, first_textured, c.base, c.area_x0, c.area_x1, false);
            ASSERT_EQ(got.size(), want.size()) << c.what;
            size_t diffs = 0;
            for (size_t i = 0; i < want.size(); ++i) diffs += want[i] != got[i];
            EXPECT_EQ(diffs, 0u) << c.what << (first_textured ? ", textured first" : ", flat first");
        }
}

TEST_F(GlWide, SurfacesComeWithTheFirstTargetAndGoWithTheWidth) {
    ASSERT_TRUE(gltest::start_gl(1));
    gr_wide_configure(kWidth, kOffset);
    EXPECT_EQ(gl_renderer_wide_slot_for_test(0, nullptr, nullptr, nullptr), 0) << "made before any target";
    gr_wide_set_target(kBase);
    int base = 0, scale = 0;
    ASSERT_EQ(gl_renderer_wide_slot_for_test(0, &base, &scale, nullptr), 1);
    EXPECT_EQ(base, kBase);
    EXPECT_EQ(scale, 1);
    gr_wide_configure(kWidth, kOffset + 4);  // same width: kept
    EXPECT_EQ(gl_renderer_wide_slot_for_test(0, nullptr, nullptr, nullptr), 1);
    for (int b : {0, 64, 640}) gr_wide_set_target(b);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gl_renderer_wide_slot_for_test(i, nullptr, nullptr, nullptr), 1);
    gr_wide_set_target(900);  // a fifth base gets nothing; draws for it go to VRAM only
    gr_draw_flat_rect(900, 0, 10, 10, rgb15(31, 0, 0));
    EXPECT_TRUE(dump(900).empty());
    gr_wide_configure(kWidth + 2, kOffset);  // another width: every surface goes
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gl_renderer_wide_slot_for_test(i, nullptr, nullptr, nullptr), 0);
    gr_wide_set_target(kBase);
    gr_wide_configure(0, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gl_renderer_wide_slot_for_test(i, nullptr, nullptr, nullptr), 0);
    gr_draw_flat_rect(kBase, 0, 10, 10, rgb15(31, 0, 0));  // no target left: VRAM only, and no crash
    EXPECT_TRUE(dump(kBase).empty());
}

TEST_F(GlWide, SurfaceOverTheGpuLimitIsRefusedWithOneMessageUntilTheWidthChanges) {
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    ASSERT_TRUE(gltest::start_gl(8));
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    ASSERT_EQ(info.effective_scale, 8);
    testing::internal::CaptureStdout();
    gr_wide_configure(520, 100);  // 4160 columns at 8x against 4096
    gr_wide_set_target(kBase);
    gr_wide_clear(kBase, 0, 512, 0);
    gr_wide_configure(520, 90);  // the same width keeps the once-flag
    gr_wide_set_target(kBase);
    gr_wide_configure(500, 90);  // 4000 columns fit
    gr_wide_set_target(kBase);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line =
        "kelvardin: GL native-wide surface 4160x4096 at 8x exceeds the GPU limit 4096; presenting 4:3\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "printed more than once";
    EXPECT_EQ(gl_renderer_wide_slot_for_test(0, nullptr, nullptr, nullptr), 1);
    testing::internal::CaptureStdout();
    gr_wide_configure(520, 100);  // a new width allows the message again
    gr_wide_set_target(kBase);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(line), std::string::npos);
}

TEST_F(GlWide, ClearsAndMarginClears) {
    ASSERT_TRUE(gltest::start_gl(2));
    gl_renderer_set_wide_fast(0);  // no centre copy from VRAM: the surface shows its clears
    gr_wide_configure(kWidth, kOffset);
    gr_wide_clear(kBase, 0, 512, rgb15(1, 2, 3));
    int w = 0, h = 0;
    auto at = [&](const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y) * size_t(w) + size_t(x)]; };
    std::vector<uint32_t> p = dump(kBase, &w, &h);
    ASSERT_EQ(w, 2 * kWidth);
    ASSERT_EQ(h, 1024);
    EXPECT_EQ(at(p, 0, 0), 0xFF081018u);
    // Only the right margin, rows 10..19 (20..39 at 2x), keeps its stencil bit from a colour with bit 15.
    gr_wide_clear_margins(kBase, 10, 10, rgb15(31, 0, 0) | 0x8000, 2);
    p = dump(kBase, &w, &h);
    EXPECT_EQ(at(p, 0, 25), 0xFF081018u) << "left margin untouched with sides = 2";
    EXPECT_EQ(at(p, 2 * (kWidth - kOffset), 20), 0xFFF80000u);
    EXPECT_EQ(at(p, 2 * kWidth - 1, 39), 0xFFF80000u);
    EXPECT_EQ(at(p, 2 * kWidth - 1, 40), 0xFF081018u);
    EXPECT_EQ(at(p, 2 * (kWidth - kOffset) - 1, 25), 0xFF081018u) << "the centre is not a margin";
    // The cleared margin carries the mask bit: a mask-checked draw across the band leaves it alone.
    gr_wide_set_target(kBase);
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(620, 0, 100, 30, rgb15(0, 31, 0));  // wide columns 420..519
    gr_set_mask_bits(0, 0);
    p = dump(kBase, &w, &h);
    EXPECT_EQ(at(p, 2 * 430, 25), 0xFFF80000u) << "masked pixel overwritten";
    EXPECT_EQ(at(p, 2 * 430, 5), 0xFF00F800u) << "unmasked pixel not drawn";
    gr_wide_configure(kWidth, 0);  // no margins: nothing to clear
    gr_wide_clear_margins(kBase, 0, 512, rgb15(0, 0, 31), 3);
    p = dump(kBase, &w, &h);
    EXPECT_EQ(at(p, 0, 0), 0xFF081018u);
}

TEST_F(GlWide, ReadBackRowsAndBufferChecks) {
    ASSERT_TRUE(gltest::start_gl(1));
    gr_wide_configure(kWidth, kOffset);
    gr_wide_clear(kBase, 0, 512, rgb15(31, 31, 31));
    gr_wide_clear(kBase, 500, 12, rgb15(0, 0, 31));
    std::vector<uint32_t> rows(size_t(kWidth) * 40, 0xDEADBEEFu);
    EXPECT_EQ(gr_render_wide_display(rows.data(), kWidth * 4, kBase, 490, 40), kWidth * 22) << "rows past the bottom";
    EXPECT_EQ(rows[0], 0xFFF8F8F8u);
    EXPECT_EQ(rows[size_t(kWidth) * 10], 0xFF0000F8u);
    EXPECT_EQ(rows[size_t(kWidth) * 22], 0xDEADBEEFu);
    EXPECT_EQ(gr_render_wide_display(rows.data(), kWidth * 4 - 4, kBase, 0, 1), 0) << "stride below a row";
    EXPECT_EQ(gr_render_wide_display(rows.data(), kWidth * 4, kBase + 1, 0, 1), 0) << "no surface for that base";
    std::vector<uint32_t> small(size_t(kWidth) * 3 + 7, 0xDEADBEEFu);
    int w = 0, h = 0;
    EXPECT_EQ(gr_wide_dump_full(small.data(), int(small.size()), &w, &h, kBase), kWidth * 3);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(small.back(), 0xDEADBEEFu);
    EXPECT_EQ(gr_wide_dump_full(small.data(), kWidth - 1, &w, &h, kBase), 0) << "less than one row";
}

// A flat rectangle of 40 columns at VRAM 440..479, inside the 4:3 part (centre 460), as the gate classes it.
std::vector<uint32_t> backdrop_row(int tagged, int ablate) {
    gl_renderer_set_ws_answers_for_test(1, 0, tagged, 0);
    gl_renderer_set_ws_backdrop_settings_for_test(0, 0, 0);  // the columns guess
    gl_renderer_set_ws_ablate(uint32_t(ablate));
    gr_wide_configure(kWidth, kOffset);
    gr_wide_set_target(kBase);
    gr_wide_clear(kBase, 0, 512, 0);
    gr_draw_flat_rect(440, 100, 40, 10, rgb15(31, 31, 31));
    std::vector<uint32_t> row(kWidth);
    gr_render_wide_display(row.data(), kWidth * 4, kBase, 105, 1);
    gr_wide_configure(0, 0);
    return row;
}

// Each drawn present publishes its frame's backdrop counts and the wide configuration, and starts counting
// again; a skipped present publishes nothing.
TEST_F(GlWide, DrawnPresentsPublishTheirFramesBackdropCounts) {
    ASSERT_TRUE(gltest::start_gl(1));
    gl_renderer_set_wide_fast(0);
    gl_renderer_set_ws_answers_for_test(1, 0, 0, 0);
    gl_renderer_set_ws_backdrop_settings_for_test(0, 0, 0);  // the columns guess: untagged inside the frame, backdrops
    gr_wide_configure(kWidth, kOffset);
    gr_wide_set_target(kBase);
    gr_wide_clear(kBase, 0, 512, 0);
    const auto stretches = [] {
        GlWideCounters c{};
        gl_renderer_wide_counters_for_test(&c);
        return c.backdrop_stretches;
    };
    const auto snapshot = [] {
        GlBackdropSnapshot s{};
        gl_renderer_backdrop_snapshot(&s);
        return s;
    };
    ASSERT_EQ(gl_renderer_present_wide_fbo(kBase, 0, 240, 0), 1);
    uint64_t before = stretches();
    gr_draw_flat_rect(440, 100, 40, 10, rgb15(31, 31, 31));
    gr_draw_flat_rect(450, 150, 10, 10, rgb15(31, 0, 0));
    ASSERT_EQ(gl_renderer_present_wide_fbo(kBase, 0, 240, 0), 1);
    GlBackdropSnapshot s = snapshot();
    EXPECT_GT(stretches(), before);
    EXPECT_EQ(uint64_t(s.applied), stretches() - before);
    EXPECT_EQ(s.prims, 4);  // two triangles each
    EXPECT_EQ(s.clearx, -999999);
    EXPECT_EQ(s.cur, 1);
    EXPECT_EQ(s.base, kBase);
    EXPECT_EQ(s.w, kWidth);
    EXPECT_EQ(s.off, kOffset);

    ASSERT_EQ(gl_renderer_present_wide_fbo(kBase, 0, 240, 0), 1);  // unchanged: skipped
    s = snapshot();
    EXPECT_EQ(s.prims, 4) << "a skipped present publishes nothing";

    before = stretches();
    gr_draw_flat_rect(460, 200, 4, 4, rgb15(0, 31, 0));
    gr_wide_disable_target();
    ASSERT_EQ(gl_renderer_present_wide_fbo(kBase, 0, 240, 0), 1);
    s = snapshot();
    EXPECT_EQ(s.prims, 2) << "the last frame's primitives are not counted again";
    EXPECT_EQ(uint64_t(s.applied), stretches() - before);
    EXPECT_EQ(s.cur, 0);
    gr_wide_configure(0, 0);
}

TEST_F(GlWide, BackdropStretchTagsAndAblation) {
    ASSERT_TRUE(gltest::start_gl(1));
    gl_renderer_set_wide_fast(0);  // no centre copy: the wide surface shows what was drawn into it
    GlWideCounters before{};
    gl_renderer_wide_counters_for_test(&before);
    // Untagged inside the frame: a backdrop, stretched by 520/320 about column 460 (wide columns 227..292).
    std::vector<uint32_t> row = backdrop_row(0, 0);
    EXPECT_EQ(row[231], 0xFFF8F8F8u);
    EXPECT_EQ(row[289], 0xFFF8F8F8u);
    EXPECT_EQ(row[224], 0xFF000000u);
    EXPECT_EQ(row[296], 0xFF000000u);
    GlWideCounters after{};
    gl_renderer_wide_counters_for_test(&after);
    EXPECT_GT(after.backdrop_stretches, before.backdrop_stretches);
    // Tagged: drawn where it is (wide columns 240..279).
    row = backdrop_row(1, 0);
    EXPECT_EQ(row[239], 0xFF000000u);
    EXPECT_EQ(row[240], 0xFFF8F8F8u);
    EXPECT_EQ(row[279], 0xFFF8F8F8u);
    EXPECT_EQ(row[280], 0xFF000000u);
    // Ablation 2 keeps the bookkeeping and draws nothing into the wide surface; VRAM still gets the rectangle.
    row = backdrop_row(1, 2);
    EXPECT_EQ(row[250], 0xFF000000u);
    gl_renderer_sync_cpu();
    EXPECT_EQ(gltest::vram()[105 * 1024 + 450], rgb15(31, 31, 31));
    // Ablation 1: clears do nothing either.
    gl_renderer_set_ws_ablate(1);
    gr_wide_configure(kWidth, kOffset);
    gr_wide_set_target(kBase);
    gr_wide_clear(kBase, 0, 512, rgb15(31, 0, 0));
    row.assign(kWidth, 0);
    gr_render_wide_display(row.data(), kWidth * 4, kBase, 0, 1);
    EXPECT_EQ(row[0], 0xFF000000u);
    EXPECT_EQ(gl_renderer_set_ws_ablate(7), 0u);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0u);
}

TEST_F(GlWide, StencilRegionsAddAndDeferTheCentre) {
    ASSERT_TRUE(gltest::start_gl(2));
    gr_wide_configure(428, 54);
    gr_wide_set_target(kBase);
    int region[4] = {};
    gl_renderer_wide_stencil_for_test(0, 4, 10, 5, 20, 6);  // slot 4 does not exist
    gl_renderer_wide_slot_for_test(0, nullptr, nullptr, region);
    const int empty[4] = {0, 0, 0, 0};
    EXPECT_TRUE(std::equal(region, region + 4, empty));
    gl_renderer_wide_stencil_for_test(0, 0, 10, 5, 20, 6);
    gl_renderer_wide_slot_for_test(0, nullptr, nullptr, region);
    const int small[4] = {10, 5, 20, 6};
    EXPECT_TRUE(std::equal(region, region + 4, small));
    gl_renderer_wide_stencil_for_test(0, 0, 0, 0, 428, 512);
    GlWideCounters a{}, b{};
    gl_renderer_wide_counters_for_test(&a);
    gl_renderer_wide_stencil_for_test(1, 0, 1, 0, 0, 0);  // deferral allowed
    gl_renderer_wide_counters_for_test(&b);
    EXPECT_EQ(b.stencil_rebuilds - a.stencil_rebuilds, 2u) << "the two margins";
    EXPECT_EQ(b.stencil_px - a.stencil_px, uint64_t(2 * 54 * 512));
    EXPECT_EQ(b.stencil_deferred - a.stencil_deferred, 1u);
    gl_renderer_wide_slot_for_test(0, nullptr, nullptr, region);
    const int centre[4] = {54, 0, 374, 512};
    EXPECT_TRUE(std::equal(region, region + 4, centre));
    gl_renderer_wide_stencil_for_test(1, 0, 0, 0, 0, 0);  // no deferral: the rest goes
    gl_renderer_wide_slot_for_test(0, nullptr, nullptr, region);
    EXPECT_TRUE(std::equal(region, region + 4, empty));
}

}  // namespace
