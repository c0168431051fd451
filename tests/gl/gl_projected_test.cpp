// Mod texture banks and projected triangles of the OpenGL back end.
#include <cmath>
#include <limits>
#include <vector>

#include "bus/bus.h"
#include "gl_scenes.h"
#include "gl_test_util.h"
#include "tests/support/guest_boot.h"

extern "C" {
// Both prototypes are repeated by hand with C linkage, so the linker cannot notice a parameter
// list that differs from the definition.
int psx_mod_define_texture_bank(uint32_t index, uint32_t width, uint32_t height, const uint16_t* pixels);
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);
}

namespace {

using namespace glscenes;

// 64 x 64 words: a 15-bit picture with transparent and STP texels, also read as 4-bit indices.
std::vector<uint16_t> bank_words() {
    std::vector<uint16_t> w(64 * 64);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) {
            // Each channel is cut to five bits before it is shifted into place: texel (1, 1) gets
            // 3 in the low bits and 5 << 5 above them, 0x00A3, and the STP line below makes it
            // 0x80A3.
            uint16_t t = uint16_t(((u * 3) & 31) | ((v * 5) & 31) << 5 | ((u ^ v) & 31) << 10);
            // Zeroing comes before the STP bit is set, so the picture holds both 0x0000, as at (0,
            // 0), and 0x8000, as at (11, 1), where 11 + 2 is 13 and 11 % 5 is 1.
            if ((u + 2 * v) % 13 == 0) t = 0;
            if ((u * v) % 5 == 1) t |= 0x8000;
            w[size_t(v) * 64 + size_t(u)] = t;
        }
    return w;
}

void upload_clut() {
    std::vector<uint16_t> clut(16);
    // Entry 0 is the transparent word and entry 7 alone has the STP bit, so 4-bit drawing meets
    // both special cases. The channels stay within five bits: entry 15 is (30, 16, 15).
    for (int i = 0; i < 16; ++i)
        clut[size_t(i)] = uint16_t(i == 0 ? 0 : rgb15(i * 2, 31 - i, i) | (i == 7 ? 0x8000 : 0));
    // The position (0, 480) must match the CLUT coordinates that banked_triangles passes.
    gr_vram_transfer_in(0, 480, 16, 1, clut.data());
}

void banked_triangles(int depth) {
    // All texture coordinates stay within 0..63, inside the 64 x 64 bank. At 4-bit depth one word
    // holds four texels, so the same coordinates read just the first 16 words of a row. Both
    // triangles start at x 100 or beyond, clear of the texels that the software run keeps in the
    // top left corner of VRAM.
    gr_draw_shaded_textured_triangle(100, 100, 0, 0, c24(128, 128, 128), 220, 110, 60, 2, c24(200, 90, 40), 110, 220, 3,
                                     62, c24(40, 160, 250), 0, 480, texpage(0, 0, depth), 0);
    gr_draw_shaded_textured_triangle(300, 100, 60, 60, c24(128, 128, 128), 250, 200, 0, 50, c24(128, 128, 128), 380,
                                     190, 63, 0, c24(128, 128, 128), 0, 480, texpage(0, 0, depth), 1);
}

// The software rasteriser with the bank's texels placed in VRAM at the page the triangles name.
std::vector<uint16_t> software_with_texels_in_vram(int depth) {
    // Backend, scale and GPU state are set anew on each call, because the second depth runs after
    // a GL renderer has been started and shut down.
    gr_install_backend_for_test(nullptr, 0);
    sw_renderer_set_scale(1);
    gpu_reset_state(1);
    // The drawing area covers the whole of VRAM, so neither triangle is clipped.
    gr_set_draw_area(0, 0, 1023, 511);
    upload_clut();
    const std::vector<uint16_t> words = bank_words();
    gr_vram_transfer_in(0, 0, 64, 64, words.data());
    banked_triangles(depth);
    // The result is copied out, because the GL run is later read from the same gltest::vram()
    // array.
    return std::vector<uint16_t>(gltest::vram(), gltest::vram() + 1024 * 512);
}

class GlBank : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT leaves a test early, so the dual setting and a started
    // renderer do not reach the next test. A test that has already shut the renderer down gets a
    // second shutdown here.
    void TearDown() override {
        gl_renderer_set_cpu_auth_dual(0);
        gl_renderer_shutdown();
    }
};

TEST_F(GlBank, BankedTrianglesDrawTheBankTexelsAsTheSoftwareRasteriserDrawsThemFromVram) {
    const std::vector<uint16_t> words = bank_words();
    ASSERT_EQ(psx_mod_define_texture_bank(7, 64, 64, words.data()), 1);
    ASSERT_EQ(psx_mod_define_texture_bank(7, 64, 64, words.data()), 1) << "the same pixels again";
    for (const int depth : {2, 0}) {  // 15-bit texels; 4-bit indices into the live CLUT in VRAM
        // The reference is drawn first: it installs its own backend and resets the GPU state, so
        // it has to be finished before start_gl sets up the run under test.
        const std::vector<uint16_t> want = software_with_texels_in_vram(depth);
        ASSERT_TRUE(gltest::start_gl(1));
        // Just the CLUT is uploaded here. The texels come from the bank, which is why the
        // comparison below leaves out the 64 x 64 corner where the software run has them.
        upload_clut();
        ASSERT_EQ(gl_renderer_texture_banks_supported(), 1);
        // Read before the first selection, so that the check after drawing counts the uploads of
        // this round alone.
        const uint64_t uploads = gl_renderer_bank_uploads_for_test();
        // As the front end draws a banked packet: select, draw, select VRAM again.
        ASSERT_EQ(depth == 0 ? gl_renderer_select_texture_bank_live_clut(7) : gl_renderer_select_texture_bank(7), 1);
        banked_triangles(depth);
        EXPECT_EQ(gl_renderer_select_texture_bank(7), 1);
        // One upload is expected in each round although the pixels were defined once, since the
        // renderer is restarted in between. At depth 0 the first selection was the live-CLUT one,
        // and the plain selection must share its upload.
        EXPECT_EQ(gl_renderer_bank_uploads_for_test(), uploads + 1) << "a second selection uploads nothing";
        EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
        // Brings what GL drew back into the array that gltest::vram() reads; the comparison
        // depends on it.
        gl_renderer_sync_cpu();
        int diffs = 0;
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x)
                if (!(x < 64 && y < 64))
                    diffs += want[size_t(y) * 1024 + size_t(x)] != gltest::vram()[size_t(y) * 1024 + size_t(x)];
        EXPECT_EQ(diffs, 0) << "depth " << depth;
        gl_renderer_shutdown();
    }
}

TEST_F(GlBank, SelectionRefusalsAndVram) {
    ASSERT_TRUE(gltest::start_gl(1));
    EXPECT_EQ(gl_renderer_select_texture_bank(4242), 0) << "a bank without pixels";
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    const std::vector<uint16_t> words = bank_words();
    // Each test defines an index of its own (7, 9 and 11), because a bank outlives the renderer
    // and cannot be given other pixels afterwards.
    ASSERT_EQ(psx_mod_define_texture_bank(9, 64, 64, words.data()), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(9), 0) << "dual raster refuses banks";
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1) << "low 16 bits 0: VRAM, even when unsupported";
    // The dual setting is lifted before HD-texture mode is switched on, so each refusal can have
    // one cause alone.
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(9), 0) << "HD-texture authority refuses banks";
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(gl_renderer_select_texture_bank(9), 1);
    // The pointer is the same as before but the width differs, so this does not count as the same
    // bank defined again, which would return 1.
    EXPECT_EQ(psx_mod_define_texture_bank(9, 32, 64, words.data()), 0) << "a bank is never replaced";
    EXPECT_EQ(psx_mod_define_texture_bank(0x20000, 8, 8, words.data()), 0) << "bank 0 is VRAM";
}

// Declared ahead of its definition further down, because the front-end test reads the surface
// through it.
std::vector<uint32_t> hires_area();

uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A banked packet decoded by the GPU front end takes the precise positions it carries, with the drawing offset added
// as the vertex words have it: the same triangle drawn at offset (10, 20) and drawn with every position moved by
// (10, 20) instead leave the same pixels; moving only the precise positions moves the drawing.
TEST_F(GlBank, FrontEndDrawsABankedPacketAtItsPrecisePositionsPlusTheDrawingOffset) {
    zp_test_boot_memory();
    const std::vector<uint16_t> words = bank_words();
    ASSERT_EQ(psx_mod_define_texture_bank(11, 64, 64, words.data()), 1);
    // The packet is 19 words long, nine of GPU command and ten behind them, so it needs 76 of
    // these 80 bytes. A longer packet needs a larger arena.
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(arena, 0u);
    const int vx[3] = {20, 120, 40}, vy[3] = {15, 25, 110};
    const float fraction[3] = {0.25f, 0.5f, 0.75f};
    struct Case {
        const char* what;
        int offset_x, offset_y;  // the drawing offset
        int shift_x, shift_y;    // added to the vertex words and the precise positions
        float extra_x;           // added to the precise x positions only
    } const cases[] = {
        {"positions moved by (10, 20)", 0, 0, 10, 20, 0.0f},
        {"offset (10, 20)", 10, 20, 0, 0, 0.0f},
        {"precise x moved by 3", 0, 0, 10, 20, 3.0f},
    };
    std::vector<std::vector<uint32_t>> drawn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(gltest::start_gl(2));
        // The drawing offset is packed as x in the low 11 bits and y from bit 11: (10, 20) becomes
        // 0xE500A00A. It is set after each start, together with the texture page and the full
        // drawing area.
        glscenes::gp0({0xE1000000u | uint32_t(texpage(0, 0, 2)), 0xE3000000u, 0xE4000000u | 1023u | 511u << 10,
                       0xE5000000u | uint32_t(c.offset_x) | uint32_t(c.offset_y) << 11});
        // The first nine words are a shaded textured triangle, with the bank index split over the
        // top bytes of the second and third colour words. The words from 0x48545031 on lie outside
        // the GPU command.
        std::vector<uint32_t> packet = {0x34808080u,
                                        glscenes::xy(vx[0] + c.shift_x, vy[0] + c.shift_y),
                                        0x0000u,
                                        11u << 24 | 0x808080u,  // bank 11, low byte
                                        glscenes::xy(vx[1] + c.shift_x, vy[1] + c.shift_y),
                                        uint32_t(texpage(0, 0, 2)) << 16 | 2u << 8 | 60u,
                                        0u << 24 | 0x808080u,  // high byte
                                        glscenes::xy(vx[2] + c.shift_x, vy[2] + c.shift_y),
                                        62u << 8 | 3u,
                                        0x48545031u,
                                        float_bits(1.0f),
                                        float_bits(1.0f),
                                        float_bits(1.0f)};
        // Adds x and y for each corner in turn. The first corner is (30.25, 35.25) in the first
        // case, (20.25, 15.25) in the second, where the offset has to supply the rest, and (33.25,
        // 35.25) in the third.
        for (int i = 0; i < 3; ++i) {
            packet.push_back(float_bits(float(vx[i] + c.shift_x) + fraction[i] + c.extra_x));
            packet.push_back(float_bits(float(vy[i] + c.shift_y) + fraction[i]));
        }
        for (size_t i = 0; i < packet.size(); ++i) psx_host_write_word(arena + 4 * uint32_t(i), packet[i]);
        // Nine words go through GP0, each after its guest address has been announced. The front
        // end can find the ten words behind them through that address alone, so the whole packet
        // must be in memory before this loop.
        for (uint32_t i = 0; i < 9; ++i) {
            gpu_set_gp0_source(arena + 4 * i);
            gpu_write_gp0(packet[i]);
        }
        drawn.push_back(hires_area());
        gl_renderer_shutdown();
    }
    int texels = 0;
    // Counts pixels that are not opaque black. The triangle covers about 4650 native pixels, so
    // the limit of 1000 merely keeps three empty surfaces from passing as equal.
    for (const uint32_t px : drawn[0]) texels += px != 0xFF000000u;
    EXPECT_GT(texels, 1000) << "the bank's texels were drawn";
    EXPECT_EQ(drawn[1], drawn[0]);
    // Without this check, a front end that ignored the precise positions and used the vertex words
    // could pass.
    EXPECT_NE(drawn[2], drawn[0]);
}

// Takes the position on screen and stores it multiplied by w, as the clipper and the renderer
// expect: pv(50, 10, 0.9) holds x 45 and y 9. The texture coordinates are stored as given.
ProjectedVertex pv(double x, double y, double w, double u = 0, double v = 0) {
    return ProjectedVertex{x * w, y * w, w, u, v, 0.5, 0.5, 0.5};
}

TEST(GlProjected, ClipperCases) {
    // The order is left, right, top, bottom, with the right edge one past the last column and the
    // bottom edge the last row itself, as gl_projected_region reports them.
    const double wide[4] = {0, 1024, 0, 511};
    // A cutting plane adds at most one corner to a convex polygon, so nine places are enough for a
    // triangle cut by six planes.
    ProjectedVertex out[9];
    struct Case {
        const char* what;
        ProjectedVertex in[3];
        int count;
    };
    // In the second case the last vertex stands for (15, 40) on screen, since 7.5 / 0.5 is 15.
    // Cutting off that one corner leaves four.
    const Case cases[] = {
        {"inside", {pv(10, 10, 1), pv(50, 10, 1), pv(15, 40, 1)}, 3},
        {"one vertex at w 0.5 is cut at w 1",
         {pv(10, 10, 1), pv(50, 10, 1), ProjectedVertex{7.5, 20, 0.5, 0, 0, 0, 0, 0}},
         4},
        {"behind the near plane", {pv(10, 10, 0.5), pv(50, 10, 0.9), pv(15, 40, 0.2)}, 0},
        {"wholly left of the region", {pv(-90, 10, 1), pv(-50, 10, 1), pv(-60, 40, 1)}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(gl_projected_clip(c.in, wide, out), c.count) << c.what;
    // The region is widened by one pixel: a triangle reaching 100 pixels left of it is cut at left - 1.
    const double region[4] = {200, 720, 0, 511};
    const ProjectedVertex reach[3] = {pv(100, 10, 1), pv(400, 10, 1), pv(300, 200, 1)};
    const int n = gl_projected_clip(reach, region, out);
    ASSERT_GE(n, 3);
    double xmin = 1e9;
    // The clipper's output is still multiplied by w, so x has to be divided by w before it can be
    // compared with a column.
    for (int i = 0; i < n; ++i) xmin = std::min(xmin, out[i].x / out[i].w);
    EXPECT_DOUBLE_EQ(xmin, 199.0);
}

TEST(GlProjected, RegionJoinsTheDrawingAreaAndTheWideSurface) {
    ASSERT_TRUE(gltest::start_gl(1));
    gr_set_draw_area(250, 10, 600, 400);
    double r[4];
    gl_projected_region(r);
    EXPECT_EQ(r[0], 250.0);
    // The right edge is exclusive, 600 + 1, while the bottom edge checked below stays at the
    // inclusive 400.
    EXPECT_EQ(r[1], 601.0);
    gr_wide_configure(520, 100);
    gr_wide_set_target(300);  // shows VRAM columns 200..719
    gl_projected_region(r);
    // The area's columns 250..600 lie within the surface's 200..719, so the union is the surface's
    // range, from 300 - 100 to 200 + 520. The rows still come from the drawing area.
    EXPECT_EQ(r[0], 200.0);
    EXPECT_EQ(r[1], 720.0);
    EXPECT_EQ(r[2], 10.0);
    EXPECT_EQ(r[3], 400.0);
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    // Without a wide surface projective drawing is reported as unsupported. This also leaves none
    // configured for later tests.
    gr_wide_configure(0, 0);
    EXPECT_EQ(gl_renderer_projective_supported(), 0);
    gl_renderer_shutdown();
}

// A uniform 15-bit texture, so the texel bounds cannot matter.
void uniform_texture() {
    std::vector<uint16_t> t(64 * 64, rgb15(20, 10, 5));
    // Column 640 is texture page 10, at 64 columns a page, and lies outside the area that
    // hires_area reads, so the texture is never counted as drawn pixels.
    gr_vram_transfer_in(640, 0, 64, 64, t.data());
}

std::vector<uint32_t> hires_area() {
    // There is room for 200 x 150 pixels at up to four times the scale, 800 x 600. The vector is
    // then cut to the size reported, so surfaces of different scale compare unequal.
    std::vector<uint32_t> px(400 * 300 * 4);
    int w = 0, h = 0;
    gl_renderer_read_display_hires(0, 0, 200, 150, px.data(), int(px.size()), &w, &h);
    px.resize(size_t(w) * size_t(h));
    return px;
}

TEST(GlProjected, UnitWeightsDrawTheTexturedTriangleWithTheSamePrecisePositions) {
    const double xs[3] = {20.25, 180.5, 60.75}, ys[3] = {15.5, 30.25, 140.0};
    ASSERT_TRUE(gltest::start_gl(2));
    uniform_texture();
    gr_set_color_modulation(128, 128, 128, 0);
    // Converts to 16.16 fixed point: 20.25 becomes 1327104.
    auto q16 = [](double v) { return int32_t(std::lround(v * 65536.0)); };
    // Must be set before the draw that uses it. The whole-number corners in that draw are these
    // positions with the fraction dropped.
    gr_set_precise_triangle(1, q16(xs[0]), q16(ys[0]), q16(xs[1]), q16(ys[1]), q16(xs[2]), q16(ys[2]));
    gr_draw_textured_triangle(20, 15, 0, 0, 180, 30, 60, 0, 60, 140, 0, 60, 0, 0, texpage(10, 0, 2));
    const std::vector<uint32_t> want = hires_area();
    gl_renderer_shutdown();
    ASSERT_TRUE(gltest::start_gl(2));
    uniform_texture();
    // With w 1 the stored positions are the screen positions and interpolation is linear. The
    // colour 128 / 255 matches the modulation of 128 in the first run.
    const ProjectedVertex v[3] = {{xs[0], ys[0], 1, 0, 0, 128 / 255.0, 128 / 255.0, 128 / 255.0},
                                  {xs[1], ys[1], 1, 60, 0, 128 / 255.0, 128 / 255.0, 128 / 255.0},
                                  {xs[2], ys[2], 1, 0, 60, 128 / 255.0, 128 / 255.0, 128 / 255.0}};
    gl_renderer_draw_projected_triangle(v, uint16_t(texpage(10, 0, 2)), 0, 0, 0, -1, 1);
    const std::vector<uint32_t> got = hires_area();
    ASSERT_EQ(got.size(), want.size());
    int diffs = 0, drawn = 0;
    for (size_t i = 0; i < got.size(); ++i) diffs += got[i] != want[i], drawn += got[i] != 0xFF000000u;
    EXPECT_GT(drawn, 1000);
    EXPECT_EQ(diffs, 0);
    // Nothing reaches the surface from a vertex that is not finite or lies beyond any surface.
    const ProjectedVertex bad[3][3] = {
        {v[0], v[1], {std::numeric_limits<double>::infinity(), 5, 1, 0, 0, 1, 1, 1}},
        {v[0], v[1], {15, 40, std::numeric_limits<double>::quiet_NaN(), 0, 0, 1, 1, 1}},
        {v[0], v[1], {3.0e7, 5, 1, 0, 0, 1, 1, 1}},
    };
    // The first two corners are those already drawn successfully, so the third alone can cause the
    // refusal. The surface must stay as the good triangle left it.
    for (const auto& b : bad) {
        gl_renderer_draw_projected_triangle(b, uint16_t(texpage(10, 0, 2)), 0, 0, 0, -1, 1);
        EXPECT_EQ(hires_area(), got);
    }
    gl_renderer_shutdown();
}

TEST(GlProjected, ATriangleCutAtTheNearPlaneIsDrawnAsTwo) {
    ASSERT_TRUE(gltest::start_gl(1));
    uniform_texture();
    double share = 0;
    const uint64_t prims0 = gl_renderer_perf_prim_split(&share);
    // The counter gives a total and a share, so the count is recovered by rounding their product:
    // 8 primitives at 0.25 are 2. Taking the difference of two readings leaves out whatever was
    // drawn before.
    const uint64_t tex0 = uint64_t(std::llround(share * double(prims0)));
    // The third corner has w 0.5, in front of the near plane at 1, so the cut leaves a
    // quadrilateral, which takes two triangles.
    const ProjectedVertex v[3] = {pv(10, 10, 1), pv(60, 10, 1), ProjectedVertex{15, 20, 0.5, 0, 30, 1, 1, 1}};
    gl_renderer_draw_projected_triangle(v, uint16_t(texpage(10, 0, 2)), 0, 0, 0, -1, 1);
    const uint64_t prims1 = gl_renderer_perf_prim_split(&share);
    EXPECT_EQ(uint64_t(std::llround(share * double(prims1))) - tex0, 2u);
    gl_renderer_shutdown();
}

}  // namespace
