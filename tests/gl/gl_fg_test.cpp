// Frame generation on the render thread's executor, fed recorded command streams on a real context (Mesa's
// llvmpipe through SDL's offscreen driver): what each frame's capture keeps, how flips and display buffers are
// followed, when a job of in-between frames is planned, the timed step on a test clock, and the statistics.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "gl/gl_fg.h"
#include "gl/gl_fg_internal.h"
#include "present/present.h"
#include "gl_fg_scene.h"
#include "gl_png.h"
#include "gl_test_util.h"

namespace {

using namespace fgscene;

FgCaptureInfo capture() {
    FgCaptureInfo c;
    gl_renderer_fg_capture_for_test(&c);
    return c;
}

FgLayerInfo layer(int i) {
    FgLayerInfo l{};
    gl_renderer_fg_layer_for_test(i, &l);
    return l;
}

std::string report() {
    std::vector<char> buf(8192);
    const int n = gl_renderer_frame_gen_json(buf.data(), buf.size());
    return n > 0 && size_t(n) < buf.size() ? std::string(buf.data(), size_t(n)) : std::string();
}

double number(const std::string& j, const std::string& name) {
    const size_t at = j.find("\"" + name + "\":");
    return at == std::string::npos ? -1e9 : std::atof(j.c_str() + at + name.size() + 3);
}

std::string text(const std::string& j, const std::string& name) {
    const size_t at = j.find("\"" + name + "\":\"");
    if (at == std::string::npos) return "?";
    const size_t from = at + name.size() + 4;
    return j.substr(from, j.find('"', from) - from);
}

bool parses(const std::string& fragment) { return gltest::json_members_parse(fragment); }

// A frame drawn into the buffer at (0, y): a background fill and a triangle.
void draw_frame(int y, int shift = 0) {
    area(0, y, 319, y + 239);
    fill(0, y, 320, 240, 0x0010);
    flat(40 + shift, y + 40, 120 + shift, y + 40, 40 + shift, y + 120, 0x7C00);
}

class GlFrameGen : public ::testing::Test {
protected:
    SDL_Window* window = nullptr;
    void SetUp() override {
        unsetenv("PSX_FRAME_GEN_FORCE");
        ASSERT_TRUE(gltest::start_gl(1, &window));
        gl_renderer_fg_reset_for_test();
        gl_renderer_fg_clock_for_test(0);
        gl_renderer_fg_pressure_for_test(-1, -1);
        gl_renderer_frame_gen_configure(120.0, 59.94);
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(1);
    }
    void TearDown() override {
        gl_renderer_set_frame_generation(0);
        gl_renderer_fg_clock_for_test(0);
        gl_renderer_fg_capture_cap_for_test(0);
        gl_renderer_fg_pressure_for_test(-1, -1);
        unsetenv("PSX_FRAME_GEN_FORCE");
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        if (window) SDL_DestroyWindow(window);
    }
    // Both double buffers known: (0, 0) and (0, 256), shown last at (0, 256).
    void two_buffers() {
        present(0, 0, 320, 240);
        present(0, 256, 320, 240);
    }
};

TEST_F(GlFrameGen, StateCommandsAndDrawsOutsideEveryBufferStayInTheCurrentLayer) {
    two_buffers();
    draw_frame(0);
    FgCaptureInfo c = capture();
    ASSERT_EQ(c.cur_buf, 0) << "the fill at (0, 0) lies in the first buffer";
    const int before = layer(c.cur).ncmd;
    semi(1, 2);
    area(600, 0, 700, 100);
    flat(610, 10, 650, 10, 610, 50, 0x001F);  // in no known buffer
    c = capture();
    EXPECT_EQ(c.cur_buf, 0);
    EXPECT_EQ(layer(c.cur).ncmd, before + 3);
    EXPECT_EQ(c.nraw, 2);

    // The frame ends at its present: the triangle drawn outside the display gets no primitive.
    present(0, 0, 320, 240);
    c = capture();
    const FgLayerInfo closed = layer(c.newer);
    EXPECT_EQ(closed.valid, 1);
    EXPECT_EQ(closed.nprims, 1);
    EXPECT_EQ(closed.dx, 0);
    EXPECT_EQ(closed.dy, 0);
    EXPECT_EQ(closed.dw, 320);
    // The fill that moved drawing into the buffer began the layer.
    EXPECT_EQ(layer(c.newer).first_opcode, 7);
    EXPECT_EQ(gl_renderer_fg_layer_map_for_test(c.newer, 1), 0) << "the first triangle";
    EXPECT_EQ(gl_renderer_fg_layer_map_for_test(c.newer, closed.ncmd - 1), -1) << "the triangle outside";
    EXPECT_EQ(gl_renderer_fg_layer_map_for_test(c.newer, 0), -1) << "the draw area command";
}

TEST_F(GlFrameGen, DisplayBuffersKeepFourAndAFifthDropsTheOldest) {
    two_buffers();
    draw_frame(0);
    EXPECT_EQ(capture().cur_buf, 0);
    present(0, 0, 320, 240);
    present(512, 0, 320, 240);
    present(512, 256, 320, 240);
    FgCaptureInfo c = capture();
    EXPECT_EQ(c.nbuf, 4);
    draw_frame(256);
    EXPECT_EQ(capture().cur_buf, 1);
    present(768, 0, 256, 240);  // the fifth
    c = capture();
    ASSERT_EQ(c.nbuf, 4);
    EXPECT_EQ(c.cur_buf, -1);
    const int32_t want[4][2] = {{0, 256}, {512, 0}, {512, 256}, {768, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.buf[i][0], want[i][0]) << i;
        EXPECT_EQ(c.buf[i][1], want[i][1]) << i;
    }
    // A present with a known position but another size updates that entry in place.
    present(512, 0, 256, 224);
    c = capture();
    EXPECT_EQ(c.nbuf, 4);
    EXPECT_EQ(c.buf[1][2], 256);
    EXPECT_EQ(c.buf[1][3], 224);
}

TEST_F(GlFrameGen, FlipsAndDuplicatesAreCountedAndTheFlipLengthFollowsThem) {
    two_buffers();
    for (int f = 0; f < 3; ++f) {
        const int y = f % 2 ? 256 : 0;
        draw_frame(y);
        present(0, y, 320, 240);
        present(0, y, 320, 240);  // shown for two VBlanks
    }
    const FgCaptureInfo c = capture();
    EXPECT_EQ(c.flips, 5u);
    EXPECT_EQ(c.dups, 3u);
    EXPECT_EQ(c.flip_vb, 2);
    EXPECT_EQ(layer(c.older).valid, 1);
    EXPECT_EQ(layer(c.newer).valid, 1);
    EXPECT_EQ(layer(c.newer).dy, 0);
    EXPECT_EQ(layer(c.older).dy, 256);
    EXPECT_EQ(c.last_n, 0) << "a trial frame was planned, but triangles without sources give no camera";
    EXPECT_GE(c.rejected, 1u);
    EXPECT_EQ(text(report(), "reject_why"), "no projections");
}

TEST_F(GlFrameGen, ADisplaySizeChangeIsReportedAndPlansNothing) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation(1);
    two_buffers();
    draw_frame(0);
    present(0, 0, 320, 240);
    present(0, 256, 320, 240);
    draw_frame(0);
    present(0, 0, 368, 240);
    const FgCaptureInfo c = capture();
    EXPECT_STREQ(c.noplan_why, "display size changed 320x240@0,0 -> 368x240@0,0");
    EXPECT_EQ(c.last_n, 0);
    EXPECT_EQ(c.pending, 0);
    const std::string j = report();
    EXPECT_EQ(text(j, "noplan_why"), "display size changed 320x240@0,0 -> 368x240@0,0") << j;
}

TEST_F(GlFrameGen, ATriangleTwoPixelsFromItsSourceGetsNoIdentity) {
    two_buffers();
    area(0, 0, 319, 239);
    fill(0, 0, 320, 240, 0);  // moves drawing into the first buffer
    const uint32_t keys[3] = {11, 12, 13}, h[3] = {160, 160, 160};
    const int32_t pos[3][3] = {{-100, -50, 400}, {60, -50, 400}, {-100, 30, 400}};
    const struct {
        int dx, dy;
        bool matched;
    } cases[] = {{0, 0, true}, {1, -1, true}, {2, 0, false}, {0, -2, false}};
    int i = 0;
    for (const auto& t : cases) {
        const int xs[3] = {100, 180, 100}, ys[3] = {60, 60, 100};
        source(keys, xs, ys, pos, h);
        flat(xs[0] + t.dx, ys[0] + t.dy, xs[1] + t.dx, ys[1] + t.dy, xs[2] + t.dx, ys[2] + t.dy, 0x7FFF);
        uint32_t ident[3];
        float sx[3], sy[3];
        ASSERT_EQ(gl_renderer_fg_raw_for_test(i++, ident, sx, sy), 1);
        EXPECT_EQ(ident[0], t.matched ? 11u : 0u) << t.dx << "," << t.dy;
        EXPECT_EQ(ident[2], t.matched ? 13u : 0u) << t.dx << "," << t.dy;
        EXPECT_EQ(sx[1], float(180 + t.dx));
    }
    // A source is used by the next triangle only.
    flat(100, 60, 180, 60, 100, 100, 0x7FFF);
    uint32_t ident[3];
    float sx[3], sy[3];
    ASSERT_EQ(gl_renderer_fg_raw_for_test(i, ident, sx, sy), 1);
    EXPECT_EQ(ident[0], 0u);
    // Precise positions of the next triangle replace its integer ones.
    exec(5, {1, 100 << 16 | 0x8000, 60 << 16, 180 << 16, 60 << 16, 100 << 16, 100 << 16});
    flat(100, 60, 180, 60, 100, 100, 0x7FFF);
    ASSERT_EQ(gl_renderer_fg_raw_for_test(i + 1, ident, sx, sy), 1);
    EXPECT_FLOAT_EQ(sx[0], 100.5f);
}

TEST_F(GlFrameGen, ALayerPastItsCapIsPartialAndTheStreamGoesOn) {
    gl_renderer_fg_capture_cap_for_test(1u << 20);
    two_buffers();
    draw_frame(0);
    const int cur = capture().cur;
    for (int k = 0; k < 70000; ++k) semi(k & 1, 0);  // 16 bytes each: past 1 MiB
    FgCaptureInfo c = capture();
    EXPECT_EQ(c.partial, 1);
    EXPECT_LT(layer(cur).ncmd, 70000);
    fill(8, 8, 4, 4, 0x03E0);  // still executed
    EXPECT_EQ(gr_vram_read(9, 9), 0x03E0);
    present(0, 0, 320, 240);
    c = capture();
    EXPECT_EQ(layer(c.newer).valid, 0) << "a partial frame is never used";
    EXPECT_EQ(c.partial, 0);
}

// Replay of a frame drawn as: its clear, a triangle with a source, a later fill, a rect, a line and a
// triangle whose corners are at half pixels.
class GlFrameGenReplay : public GlFrameGen {
protected:
    static constexpr int kBlue = 0x7C00, kGreen = 0x03E0, kRed = 0x001F, kWhite = 0x7FFF, kGrey = 0x4210;
    int newer = -1;
    void SetUp() override {
        GlFrameGen::SetUp();
        two_buffers();
        area(0, 0, 319, 239);
        fill(0, 0, 320, 240, 0x0010);
        const uint32_t keys[3] = {21, 22, 23}, h[3] = {100, 100, 100};
        const int32_t pos[3][3] = {{-120, -80, 100}, {-40, -80, 100}, {-120, 0, 100}};
        const int xs[3] = {40, 120, 40}, ys[3] = {40, 40, 120};
        source(keys, xs, ys, pos, h);
        flat(40, 40, 120, 40, 40, 120, kBlue);
        fill(200, 200, 16, 16, kGreen);
        fill(400, 0, 16, 16, kGreen);  // outside the display
        rect(250, 20, 20, 20, kRed);
        exec(16, {250, 100, 300, 100, 0xFFFFFF});
        present(0, 0, 320, 240);
        newer = capture().newer;
        ASSERT_GE(newer, 0);
        ASSERT_EQ(layer(newer).nprims, 1);
        GL_BACKEND.fill_rect(0, 0, 512, 240, kGrey);
    }
    // A fit whose one view moves every camera vertex 40 units along x between the frames.
    void fit_moving_everything() {
        using namespace glr;
        std::memset(&s_fg_fit, 0, sizeof s_fg_fit);
        s_fg_fit.ok = 1;
        s_fg_fit.views = 1;
        s_fg_fit.view[0].ok = 1;
        s_fg_fit.view[0].qw = 1.0;
        s_fg_fit.view[0].tx = -40.0;
        const float r[4] = {0, 0, 319, 239};
        std::memcpy(s_fg_fit.view[0].rect, r, sizeof r);
        if (s_fg_verts_cap < 1) {
            s_fg_verts = static_cast<FgVertMatch*>(std::realloc(s_fg_verts, 3 * sizeof(FgVertMatch)));
            s_fg_verts_cap = 1;
        }
        for (int k = 0; k < 3; ++k) s_fg_verts[k] = FgVertMatch{FG_CAMERA, 0, 1, {0, 0, 0}};
    }
};

TEST_F(GlFrameGenReplay, TheFramesClearIsNotReplayedButLaterFillsRectsAndLinesAre) {
    std::memset(&glr::s_fg_fit, 0, sizeof glr::s_fg_fit);  // no fit: everything where it was
    gl_renderer_fg_replay_for_test(newer, 0.5, 0);
    const struct {
        int x, y, colour;
        const char* what;
    } expect[] = {
        {300, 200, kGrey, "the clear before anything was drawn"},
        {45, 45, kBlue, "the triangle"},
        {205, 205, kGreen, "the later fill"},
        {405, 5, kGrey, "a fill outside the display"},
        {255, 25, kRed, "the rect"},
        {275, 100, 0x7FFF, "the line"},
    };
    for (const auto& e : expect) EXPECT_EQ(gr_vram_read(e.x, e.y) & 0x7FFF, e.colour) << e.what;
}

TEST_F(GlFrameGenReplay, TrianglesFollowTheCameraWhileRectsAndLinesStay) {
    fit_moving_everything();
    // Halfway, a vertex at depth 100 with distance 100 moves by half of 40 pixels.
    gl_renderer_fg_replay_for_test(newer, 0.5, 0);
    EXPECT_EQ(gr_vram_read(45, 45) & 0x7FFF, kGrey) << "left of the moved triangle";
    EXPECT_EQ(gr_vram_read(130, 42) & 0x7FFF, kBlue) << "the moved triangle";
    EXPECT_EQ(gr_vram_read(255, 25) & 0x7FFF, kRed) << "the rect where it was";
    EXPECT_EQ(gr_vram_read(275, 100) & 0x7FFF, kWhite) << "the line where it was";
    // At phase 1 the triangle is where it was recorded.
    GL_BACKEND.fill_rect(0, 0, 320, 240, kGrey);
    gl_renderer_fg_replay_for_test(newer, 1.0, 0);
    EXPECT_EQ(gr_vram_read(45, 45) & 0x7FFF, kBlue);
    EXPECT_EQ(gr_vram_read(130, 42) & 0x7FFF, kGrey);
}

// Precise positions in replay, seen through the texture filter that smooths only triangles drawn at precise
// positions: a texture of one-texel stripes magnified twice shows blended colours exactly when the replayed
// triangle got precise positions. The frame holds two such triangles at whole-number corners, the second after
// valid depth weights; both have sources, so a fit can move them.
class GlFrameGenPrecise : public GlFrameGen {
protected:
    static constexpr int kWhite = 0x7FFF, kRed = 0x001F, kGrey = 0x4210;
    int newer = -1;
    static int32_t bits(float f) {
        int32_t v;
        std::memcpy(&v, &f, 4);
        return v;
    }
    void textured(int x0, int y0, uint32_t key) {
        const uint32_t keys[3] = {key, key + 1, key + 2}, h[3] = {100, 100, 100};
        const int xs[3] = {x0, x0 + 60, x0}, ys[3] = {y0, y0, y0 + 60};
        const int32_t pos[3][3] = {{x0 - 160, y0 - 120, 100}, {x0 - 100, y0 - 120, 100}, {x0 - 160, y0 - 60, 100}};
        source(keys, xs, ys, pos, h);
        exec(11, {xs[0], ys[0], 0, 0, xs[1], ys[1], 30, 0, xs[2], ys[2], 0, 30, 0, 0, 0x108});
    }
    void SetUp() override {
        GlFrameGen::SetUp();
        two_buffers();
        for (int u = 0; u < 32; ++u) fill(512 + u, 0, 1, 32, u % 2 ? kRed : kWhite);  // the stripes at (512, 0)
        area(0, 0, 319, 239);
        fill(0, 0, 320, 240, 0x0010);
        textured(40, 40, 100);
        exec(39, {1, bits(100.0f), bits(100.0f), bits(100.0f)});
        textured(200, 40, 200);
        present(0, 0, 320, 240);
        newer = capture().newer;
        ASSERT_GE(newer, 0);
        ASSERT_EQ(layer(newer).nprims, 2);
        ASSERT_EQ(gr_vram_read(513, 5) & 0x7FFF, kRed) << "the texture";
        GL_BACKEND.set_texture_filter(2);
    }
    void TearDown() override {
        GL_BACKEND.set_texture_filter(0);
        GlFrameGen::TearDown();
    }
    // A fit whose one view moves every vertex `tx` units along x between the frames (at depth and distance 100,
    // a unit is a pixel).
    void fit_moving_by(double tx) {
        using namespace glr;
        std::memset(&s_fg_fit, 0, sizeof s_fg_fit);
        s_fg_fit.ok = 1, s_fg_fit.views = 1, s_fg_fit.view[0].ok = 1, s_fg_fit.view[0].qw = 1.0;
        s_fg_fit.view[0].tx = tx;
        const float r[4] = {0, 0, 319, 239};
        std::memcpy(s_fg_fit.view[0].rect, r, sizeof r);
        s_fg_verts = static_cast<FgVertMatch*>(std::realloc(s_fg_verts, 6 * sizeof(FgVertMatch)));
        s_fg_verts_cap = 2;
        for (int k = 0; k < 6; ++k) s_fg_verts[k] = FgVertMatch{FG_CAMERA, 0, 1, {0, 0, 0}};
    }
    // Whether the 20 x 20 pixels inside the triangle whose right-angle corner is at (x, y) hold any colour but the
    // stripes' two: the triangle was smoothed.
    bool smoothed(int x, int y) {
        int other = 0;
        for (int dy = 4; dy < 24; ++dy)
            for (int dx = 4; dx < 24; ++dx) {
                const int c = gr_vram_read(x + dx, y + dy) & 0x7FFF;
                if (c == kGrey) ADD_FAILURE() << "no triangle at " << x + dx << "," << y + dy;
                other += c != kWhite && c != kRed;
            }
        return other > 0;
    }
};

TEST_F(GlFrameGenPrecise, WholeNumberCornersWithoutDepthWeightsGoWithoutPrecisePositions) {
    const struct {
        const char* what;
        bool fit;
        double tx;
        int shift;  // pixels the triangles moved at phase 0.5
        bool first, second;
    } cases[] = {
        {"where they were recorded", false, 0, 0, false, true},
        {"moved by whole pixels", true, -40.0, 20, false, true},
        {"moved by half a pixel more", true, -41.0, 20, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::free(glr::s_fg_verts);  // no matches: the recorded positions
        glr::s_fg_verts = nullptr;
        glr::s_fg_verts_cap = 0;
        std::memset(&glr::s_fg_fit, 0, sizeof glr::s_fg_fit);
        if (c.fit) fit_moving_by(c.tx);
        GL_BACKEND.fill_rect(0, 0, 320, 240, kGrey);
        gl_renderer_fg_replay_for_test(newer, 0.5, 0);
        EXPECT_EQ(smoothed(40 + c.shift, 40), c.first) << "the triangle at whole-number corners";
        EXPECT_EQ(smoothed(200 + c.shift, 40), c.second) << "the triangle after depth weights";
    }
}

// Objects-only replay over a reprojected picture: a camera triangle of the view, then small and wide moving
// textured objects, each with a source; the object moves 20 units along x between the frames.
class GlFrameGenObjects : public GlFrameGen {
protected:
    static constexpr int kGrey = 0x4210, kWhite = 0x7FFF;
    int newer = -1;
    void textured(int x0, int y0, int w, uint32_t key) {
        const uint32_t keys[3] = {key, key + 1, key + 2}, h[3] = {100, 100, 100};
        const int xs[3] = {x0, x0 + w, x0}, ys[3] = {y0, y0, y0 + 30};
        const int32_t pos[3][3] = {{x0 - 160, y0 - 120, 100}, {x0 + w - 160, y0 - 120, 100}, {x0 - 160, y0 - 90, 100}};
        source(keys, xs, ys, pos, h);
        exec(11, {xs[0], ys[0], 0, 0, xs[1], ys[1], 60, 0, xs[2], ys[2], 0, 30, 0, 0, 0x108});
    }
    void SetUp() override {
        GlFrameGen::SetUp();
        two_buffers();
        fill(512, 0, 64, 64, kWhite);  // the texture: white texels in 15-bit mode at (512, 0)
        area(0, 0, 319, 239);
        fill(0, 0, 320, 240, 0x0010);
        flat(200, 150, 260, 150, 200, 200, 0x001F);  // primitive 0: scenery of view 0
        textured(40, 40, 40, 100);                   // primitive 1: a small moving object
        textured(40, 120, 97, 200);                  // primitive 2: one 97 pixels wide
        present(0, 0, 320, 240);
        newer = capture().newer;
        ASSERT_EQ(layer(newer).nprims, 3);
        using namespace glr;
        std::memset(&s_fg_fit, 0, sizeof s_fg_fit);
        s_fg_fit.ok = 1, s_fg_fit.views = 1, s_fg_fit.view[0].ok = 1, s_fg_fit.view[0].qw = 1.0;
        s_fg_verts = static_cast<FgVertMatch*>(std::realloc(s_fg_verts, 9 * sizeof(FgVertMatch)));
        s_fg_verts_cap = 3;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) {
                const FgPrim& p = s_fg_l[newer].prims.prims[i];
                s_fg_verts[3 * i + k] = FgVertMatch{uint8_t(i == 0 ? FG_CAMERA : FG_OBJECT), 0, 1,
                                                    {p.pos[k][0] + 20, p.pos[k][1], p.pos[k][2]}};
            }
        std::free(s_rp_needle);
        s_rp_needle = nullptr;
        s_rp_needle_n = 0;
        GL_BACKEND.fill_rect(0, 0, 320, 240, kGrey);
    }
};

TEST_F(GlFrameGenObjects, OnlySmallMovingObjectsOfAViewAlreadySeenAreDrawn) {
    // Halfway, the object is 10 units right of its recorded place: 10 pixels at depth 100 and distance 100.
    gl_renderer_fg_replay_for_test(newer, 0.5, 1);
    EXPECT_EQ(gr_vram_read(85, 42) & 0x7FFF, kWhite) << "the small object, moved";
    EXPECT_EQ(gr_vram_read(42, 45) & 0x7FFF, kGrey) << "where the small object was";
    EXPECT_EQ(gr_vram_read(60, 125) & 0x7FFF, kGrey) << "the 97-pixel object is left out";
    EXPECT_EQ(gr_vram_read(205, 155) & 0x7FFF, kGrey) << "scenery is never drawn";

    // Without a camera vertex of the view before it, the object's view is not known yet: nothing is drawn.
    glr::s_fg_verts[0].kind = glr::s_fg_verts[1].kind = glr::s_fg_verts[2].kind = FG_UNCHANGED;
    GL_BACKEND.fill_rect(0, 0, 320, 240, kGrey);
    gl_renderer_fg_replay_for_test(newer, 0.5, 1);
    EXPECT_EQ(gr_vram_read(85, 42) & 0x7FFF, kGrey);
}

// Forced jobs on a frozen clock, so that only the present's own tick runs.
class GlFrameGenForced : public GlFrameGen {
protected:
    const uint64_t t = 1000000000000ull;
    void SetUp() override {
        GlFrameGen::SetUp();
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        gl_renderer_set_frame_generation(1);
        gl_renderer_fg_clock_for_test(t);
    }
};

// A forced job: two agreeing frames on a 120 Hz display.
class GlFrameGenJob : public GlFrameGenForced {
protected:
    void SetUp() override {
        GlFrameGenForced::SetUp();
        two_buffers();
        draw_frame(0);
        present(0, 0, 320, 240);
        present(0, 0, 320, 240);
        draw_frame(256, 8);
        present(0, 256, 320, 240);
    }
};

TEST_F(GlFrameGenJob, AForcedJobDrawsItsFirstFrameAtOnceAndHoldsTheRealOne) {
    const FgCaptureInfo c = capture();
    EXPECT_EQ(c.pending, 1);
    EXPECT_EQ(c.n, 3) << "two VBlanks at 120 Hz: four slots";
    EXPECT_EQ(c.k, 2);
    EXPECT_EQ(c.generated, 1u);
    EXPECT_EQ(c.real_presents, 0u);
    const std::string j = report();
    EXPECT_EQ(number(j, "forced"), 1) << j;
    EXPECT_EQ(number(j, "last_n"), 3);
    EXPECT_EQ(text(j, "noplan_why"), "");
    EXPECT_TRUE(parses(j)) << j;
}

TEST_F(GlFrameGenJob, ADuplicatePresentWithFramesPendingPresentsNothing) {
    const double swaps = number(report(), "swaps");
    present(0, 256, 320, 240);
    FgCaptureInfo c = capture();
    EXPECT_EQ(c.pending, 1);
    EXPECT_EQ(number(report(), "swaps"), swaps);
    // The next real frame ends the job: the held frame is shown first, and the job counts as flushed.
    draw_frame(0, 16);
    present(0, 0, 320, 240);
    c = capture();
    EXPECT_EQ(c.real_presents, 1u);
    EXPECT_EQ(c.flushed, 1u);
    EXPECT_EQ(c.pending, 1) << "and the new frame plans a job of its own";
}

TEST_F(GlFrameGenJob, TheTickFollowsItsDeadlinesOnTheTestClock) {
    int pending = 0, k = 0, n = 0;
    uint64_t due = 0;
    gl_renderer_fg_job_state_for_test(&pending, &k, &n, &due);
    ASSERT_EQ(pending, 1);
    EXPECT_EQ(fg_tick(nullptr, due - 1), due) << "early: the deadline again";
    for (int frame = 2; frame <= 3; ++frame) {
        const uint64_t next = fg_tick(nullptr, due);
        gl_renderer_fg_job_state_for_test(&pending, &k, &n, &due);
        EXPECT_EQ(next, due);
        EXPECT_EQ(k, frame + 1);
    }
    EXPECT_EQ(fg_tick(nullptr, due), 0u) << "the fourth due tick shows the real frame";
    gl_renderer_fg_job_state_for_test(&pending, &k, &n, &due);
    EXPECT_EQ(pending, 0);
    const FgCaptureInfo c = capture();
    EXPECT_EQ(c.generated, 3u);
    EXPECT_EQ(c.real_presents, 1u);
    EXPECT_EQ(c.flushed, 0u);
    EXPECT_EQ(fg_tick(nullptr, due + 1), 0u) << "no job";
}

// Present shots during forced jobs, written into a folder of the test's own.
class GlFrameGenShots : public GlFrameGenForced {
protected:
    std::filesystem::path dir_;
    void SetUp() override {
        GlFrameGenForced::SetUp();
        dir_ = std::filesystem::temp_directory_path() / ("gl_fg_shot_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        unsetenv("PSX_PRESENT_SHOT_BURST");
        unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
        gl_renderer_present_shot_rearm_for_test();
        gl_renderer_set_bezel(nullptr, 0, 0);
        gl_renderer_set_bloom(0.0f);
        GlFrameGen::TearDown();
        std::filesystem::remove_all(dir_);
    }
    void burst(const char* frames) {
        setenv("PSX_PRESENT_SHOT_BURST", frames, 1);
        gl_renderer_present_shot_rearm_for_test();
    }
    // Both buffers known and a first frame shown at (0, 0): the next frame plans a job.
    void first_frame() {
        two_buffers();
        draw_frame(0);
        present(0, 0, 320, 240);
        present(0, 0, 320, 240);
    }
    void tick_due() {
        int pending = 0, k = 0, n = 0;
        uint64_t due = 0;
        gl_renderer_fg_job_state_for_test(&pending, &k, &n, &due);
        ASSERT_EQ(pending, 1);
        fg_tick(nullptr, due);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(GlFrameGenShots, ABurstDuringJobsNamesGeneratedAndRealFramesWithTheirFlip) {
    burst("5");
    first_frame();
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request((dir_ / "b").string().c_str()), 1);
    // The real frame is shot as it is drawn, then held behind the job's in-between frames, which carry the same
    // flip; the held frame's own present is not shot again.
    draw_frame(256, 8);
    present(0, 256, 320, 240);
    const uint64_t f = capture().flips;
    tick_due();
    tick_due();
    tick_due();
    ASSERT_EQ(capture().real_presents, 1u);
    EXPECT_EQ(present_shot_seq(), seq) << "four frames of five";
    draw_frame(0, 16);
    present(0, 0, 320, 240);
    ASSERT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    const std::string a = std::to_string(f), b = std::to_string(f + 1);
    const std::vector<std::string> want = {"b_00_r_f" + a + ".png", "b_01_g_f" + a + ".png", "b_02_g_f" + a + ".png",
                                           "b_03_g_f" + a + ".png", "b_04_r_f" + b + ".png"};
    EXPECT_EQ(files(), want);
}

TEST_F(GlFrameGenShots, GeneratedFramesGetTheBezelAndThePostEffectsOfRealOnes) {
    // A 16:9 picture on the 4:3 window leaves bars above and below for the bezel.
    setenv("PS1_ZORVANE_OUTPUT_ASPECT", "16:9", 1);
    std::vector<uint8_t> bezel;
    for (int i = 0; i < 16; ++i) bezel.insert(bezel.end(), {0x00, 0xFF, 0x00, 0xFF});
    ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 4, 4), 1);
    gl_renderer_set_bloom(1.0f);
    burst("2");
    first_frame();
    GlBloomDebug before{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &before);
    ASSERT_EQ(present_shot_request((dir_ / "c").string().c_str()), 1);
    draw_frame(256, 8);
    present(0, 256, 320, 240);
    ASSERT_EQ(capture().generated, 1u);
    GlBloomDebug after{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &after);
    EXPECT_EQ(after.passes, before.passes + 2) << "the real frame and the generated one";
    EXPECT_GT(after.reused, before.reused) << "the generated frame keeps the real frame's blur";
    const uint64_t f = capture().flips;
    for (const char* kind : {"r", "g"}) {
        const std::string index = kind[0] == 'r' ? "00" : "01";
        const std::string path = (dir_ / ("c_" + index + "_" + kind + "_f" + std::to_string(f) + ".png")).string();
        int w = 0, h = 0;
        const std::vector<uint32_t> px = gltest::decode_png(path, &w, &h);
        ASSERT_EQ(px.size(), size_t(320) * 240) << path;
        EXPECT_EQ(px[size_t(5) * 320 + 160], 0x00FF00u) << kind << ": the bar shows the bezel";
        EXPECT_NE(px[size_t(120) * 320 + 160], 0x00FF00u) << kind << ": the picture covers it";
    }
}

// Native-wide frames: a wide surface of 520 columns whose 4:3 part (320 columns) starts 100 columns in, for the
// frame buffers at column 0. Each frame clears its buffer and the margins (green) and draws a red triangle with a source in the
// left margin (display-relative columns -90 to -30, rows 40 to 100, at depth and distance 100) and a blue one in
// the 4:3 part.
class GlFrameGenWide : public GlFrameGenShots {
protected:
    static constexpr int kWidth = 520, kOffset = 100, kGreen = 0x03E0, kRed = 0x001F, kBlue = 0x7C00;
    void SetUp() override {
        GlFrameGenShots::SetUp();
        exec(22, {kWidth, kOffset});
        exec(24, {0});
    }
    void TearDown() override {
        exec(22, {0, 0});
        GlFrameGenShots::TearDown();
    }
    static void present_wide(int y) {
        int32_t head[20] = {};
        head[11] = 0, head[12] = y, head[13] = 240, head[14] = 0;
        head[19] = 4;
        gl_renderer_exec_for_test(32, 0, head, sizeof head);
    }
    static void wide_frame(int y) {
        area(0, y, 319, y + 239);
        fill(0, y, 320, 240, 0x0010);  // begins the frame's capture
        exec(27, {0, y, 240, kGreen, 3});
        const uint32_t keys[3] = {31, 32, 33}, h[3] = {100, 100, 100};
        const int xs[3] = {-90, -30, -90}, ys[3] = {y + 40, y + 40, y + 100};
        const int32_t pos[3][3] = {{-250, -80, 100}, {-190, -80, 100}, {-250, -20, 100}};
        source(keys, xs, ys, pos, h);
        flat(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], kRed);
        flat(140, y + 100, 200, y + 100, 140, y + 160, kBlue);
    }
    // A surface at scale 1, kWidth x 512, as 15-bit colours (rows as GL holds them: VRAM row y is row y).
    static std::vector<uint16_t> surface(GLuint fbo) {
        std::vector<uint32_t> px(size_t(kWidth) * 512);
        glr::p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, kWidth, 512, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glr::p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        std::vector<uint16_t> out(px.size());
        for (size_t i = 0; i < px.size(); ++i)
            out[i] = uint16_t((px[i] >> 3 & 31) | (px[i] >> 11 & 31) << 5 | (px[i] >> 19 & 31) << 10);
        return out;
    }
    static GLuint real_surface() {
        for (const glr::WideSlot& w : glr::s_wide)
            if (w.fbo && w.base == 0) return w.fbo;
        return 0;
    }
};

TEST_F(GlFrameGenWide, WideFramesAreGeneratedInTheirWideSurfaceAndShownWide) {
    burst("2");
    present_wide(0);
    present_wide(256);
    wide_frame(0);
    present_wide(0);
    present_wide(0);
    ASSERT_EQ(present_shot_request((dir_ / "w").string().c_str()), 1);
    wide_frame(256);
    present_wide(256);
    const FgCaptureInfo c = capture();
    ASSERT_EQ(c.pending, 1);
    ASSERT_EQ(layer(c.newer).wide, 1);
    EXPECT_EQ(c.generated, 1u) << "the job's first frame is drawn at once";

    // Nothing has moved: the generated wide picture is the real one, margins and all, and the window shows it as
    // it showed the real frame.
    ASSERT_NE(real_surface(), 0u);
    const std::vector<uint16_t> real = surface(real_surface()), generated = surface(glr::s_fg_w_fbo);
    auto at = [](const std::vector<uint16_t>& p, int x, int y) { return p[size_t(y) * kWidth + size_t(x)]; };
    int differ = 0;
    for (int y = 256; y < 496; ++y)
        for (int x = 0; x < kWidth; ++x) differ += at(real, x, y) != at(generated, x, y);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(at(generated, 5, 300), kGreen) << "a margin";
    EXPECT_EQ(at(generated, 20, 256 + 45), kRed) << "the triangle in the margin";
    EXPECT_EQ(at(generated, 250, 256 + 105), kBlue) << "the triangle in the 4:3 part";
    const std::string f = std::to_string(c.flips);
    int w = 0, h = 0, gw = 0, gh = 0;
    const std::vector<uint32_t> shown = gltest::decode_png((dir_ / ("w_00_r_f" + f + ".png")).string(), &w, &h);
    const std::vector<uint32_t> shown_generated =
        gltest::decode_png((dir_ / ("w_01_g_f" + f + ".png")).string(), &gw, &gh);
    ASSERT_EQ(shown.size(), size_t(320) * 240);
    EXPECT_EQ(shown_generated, shown);
    EXPECT_EQ(shown[size_t(120) * 320 + 2] & 0xFFFFFF, 0x00F800u) << "the window shows the margin";

    // A camera that moves every vertex 40 units along x between the frames: the next in-between frame draws the
    // margin's triangle moved right into the wide surface, over the margin's clear, which replay repeats there.
    {
        using namespace glr;
        ASSERT_EQ(s_fg_src_older, 0);
        std::memset(&s_fg_fit, 0, sizeof s_fg_fit);
        s_fg_fit.ok = 1, s_fg_fit.views = 1, s_fg_fit.view[0].ok = 1, s_fg_fit.view[0].qw = 1.0;
        s_fg_fit.view[0].tx = -40.0;
        const float r[4] = {-kOffset, 0, 319 + kOffset, 239};
        std::memcpy(s_fg_fit.view[0].rect, r, sizeof r);
        s_fg_verts = static_cast<FgVertMatch*>(std::realloc(s_fg_verts, 6 * sizeof(FgVertMatch)));
        s_fg_verts_cap = 2;
        for (int k = 0; k < 6; ++k) s_fg_verts[k] = FgVertMatch{uint8_t(k < 3 ? FG_CAMERA : FG_UNCHANGED), 0, 1, {}};
    }
    tick_due();
    ASSERT_EQ(capture().generated, 2u);
    const std::vector<uint16_t> moved = surface(glr::s_fg_w_fbo);
    int left = -1;  // the moved triangle's left edge on row 45
    for (int x = 0; x < kWidth && left < 0; ++x)
        if (at(moved, x, 256 + 45) == kRed) left = x;
    EXPECT_NEAR(left, 10 + 20, 1) << "the second of three frames: phase one half, 20 pixels";
    EXPECT_EQ(at(moved, 12, 256 + 45), kGreen) << "where it was";
    EXPECT_EQ(at(moved, 250, 256 + 105), kBlue) << "the triangle without a source stays";
}

TEST_F(GlFrameGen, TheTickEndsJobsThatRunOutOfTimeOrFallBehind) {
    const uint64_t t0 = 5000000000000ull, flip = 33366700;
    struct Case {
        const char* what;
        uint64_t step;
        int64_t ahead;
        uint64_t flushed, end_phase, end_ahead;
        int ceiling_below;  // the ceiling drops below the job's count
    } cases[] = {
        {"a phase of 0.985 or more", flip, -1, 1, 1, 0, 0},
        {"two frames behind after a generated present", flip / 4, 2, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const std::string before = report();
        gl_renderer_fg_pressure_for_test(c.ahead, -1);
        gl_renderer_fg_note_generated_for_test(t0 - 1000000);
        gl_renderer_fg_job_for_test(3, t0, flip, c.step);
        EXPECT_EQ(fg_tick(nullptr, t0), 0u) << c.what;
        int pending = 1, k = 0, n = 0;
        uint64_t due = 0;
        gl_renderer_fg_job_state_for_test(&pending, &k, &n, &due);
        EXPECT_EQ(pending, 0) << c.what;
        const std::string j = report();
        EXPECT_EQ(number(j, "flushed") - number(before, "flushed"), double(c.flushed)) << c.what;
        EXPECT_EQ(number(j, "end_phase") - number(before, "end_phase"), double(c.end_phase)) << c.what;
        EXPECT_EQ(number(j, "end_ahead") - number(before, "end_ahead"), double(c.end_ahead)) << c.what;
        if (c.ceiling_below) EXPECT_LT(gl_renderer_fg_ceiling_for_test(t0), 3) << c.what;
        gl_renderer_fg_pressure_for_test(-1, -1);
    }
}

TEST_F(GlFrameGen, HoldsOnlyExtendAndReprojectionShortensOrIgnoresThem) {
    const uint64_t now = 7000000000000ull;
    gl_renderer_fg_clock_for_test(now);
    gl_renderer_frame_gen_hold(0, 0.0);
    EXPECT_EQ(gl_renderer_fg_hold_until_for_test(), now + 100000000ull);
    gl_renderer_frame_gen_hold(0, 0.05);
    EXPECT_EQ(gl_renderer_fg_hold_until_for_test(), now + 100000000ull) << "a shorter hold does not shorten";
    gl_renderer_frame_gen_hold(1, 0.5);
    EXPECT_EQ(gl_renderer_fg_hold_until_for_test(), now + 500000000ull);
    EXPECT_NEAR(number(report(), "held_s"), 0.5, 1e-9);

    gl_renderer_set_frame_generation_method(1);
    const uint64_t later = now + 1000000000ull;
    gl_renderer_fg_clock_for_test(later);
    gl_renderer_frame_gen_hold(1, 0.1);
    EXPECT_EQ(gl_renderer_fg_hold_until_for_test(), now + 500000000ull) << "over budget is ignored";
    gl_renderer_frame_gen_hold(0, 0.25);
    EXPECT_EQ(gl_renderer_fg_hold_until_for_test(), later + 50000000ull) << "capped at 0.05 s";
    EXPECT_EQ(gl_renderer_set_frame_generation_method(1), 1) << "the same method again changes nothing";
}

TEST_F(GlFrameGen, OnlyAForceValueBeginningWithOneCounts) {
    const struct {
        const char* value;
        int forced;
    } cases[] = {{"1", 1}, {"1x", 1}, {"10", 1}, {"0", 0}, {"", 0}, {"y", 0}};
    for (const auto& c : cases) {
        setenv("PSX_FRAME_GEN_FORCE", c.value, 1);
        gl_renderer_set_frame_generation(1);
        EXPECT_EQ(number(report(), "forced"), c.forced) << '"' << c.value << '"';
    }
}

TEST_F(GlFrameGen, TheReportBeforeAnyFitAndWithTheBreakerBackingOff) {
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    const uint64_t now = 9000000000000ull;
    gl_renderer_fg_clock_for_test(now);
    std::string j = report();
    EXPECT_TRUE(parses(j)) << j;
    EXPECT_NE(j.find("\"cam_angle_deg\":180.000,"), std::string::npos) << j;
    EXPECT_EQ(number(j, "verdict_ok"), 0);
    EXPECT_EQ(number(j, "prims"), 0);
    EXPECT_NE(j.find("\"breaker_s\":0.00,"), std::string::npos) << j;

    // Replay's first back-off is 0.5 s: 0.1 s later 0.4 s are left.
    gl_renderer_fg_trip_for_test("queue backed up");
    gl_renderer_fg_clock_for_test(now + 100000000ull);
    j = report();
    EXPECT_NE(j.find("\"breaker_s\":0.40,"), std::string::npos) << j;
    EXPECT_EQ(number(j, "active"), 0);
    EXPECT_EQ(number(j, "trips_backed_up"), 1);
    EXPECT_EQ(text(j, "last_trip"), "queue backed up");

    // Too small a buffer: cut and terminated, the full length answered.
    char small[32];
    const int full = gl_renderer_frame_gen_json(small, sizeof small);
    EXPECT_EQ(size_t(full), j.size());
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    EXPECT_EQ(std::string(small), j.substr(0, sizeof small - 1));
}

// The render thread itself: the recording back end fills the ring, the executor captures and plans, the
// ring's timer ticks the jobs on the real clock.
// Frames flipping between two buffers on the render thread with generation forced.
void run_generating_frames(int frames) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();  // switching on took the render thread; this hands it back
    const gr_backend_ops& R = GL_RT_BACKEND;
    ASSERT_EQ(gr_current_ops(), &R);
    for (int f = 0; f < frames; ++f) {
        const int y = f % 2 ? 256 : 0;
        R.set_draw_area(0, y, 319, y + 239);
        R.fill_rect(0, y, 320, 240, 0x0010);
        R.draw_flat_triangle(40 + 4 * f, y + 40, 120 + 4 * f, y + 40, 40 + 4 * f, y + 120, 0x7C00);
        for (int v = 0; v < 2; ++v) {
            gl_renderer_present_vram(0, y, 320, 240, 0, 0);
            gl_renderer_render_thread_frame_boundary();
        }
    }
    gl_renderer_render_thread_sync("test");
}

TEST_F(GlFrameGen, OnTheRenderThreadGeneratedFramesComeBetweenRealOnesAndSwitchingOffFreesTheSurfaces) {
    const int frames = 12;
    run_generating_frames(frames);
    const FgCaptureInfo c = capture();
    EXPECT_EQ(c.flips, uint64_t(frames));
    EXPECT_EQ(c.dups, uint64_t(frames));
    // The first two frames make both buffers known, the third is the first captured: every later frame plans a
    // job, shows its first in-between frame at once and its held real frame in the end.
    const uint64_t jobs = frames - 3;
    EXPECT_GE(c.generated, jobs);
    EXPECT_EQ(c.real_presents, jobs);
    uint64_t generated = 0, real = 0;
    gl_renderer_frame_gen_counts(&generated, &real);
    const std::string j = report();
    EXPECT_TRUE(parses(j)) << j;
    EXPECT_EQ(number(j, "generated"), double(generated));
    EXPECT_EQ(number(j, "real"), double(real));
    EXPECT_NE(glr::s_fg_hr_fbo, 0u);
    gl_renderer_render_thread_frame_boundary();

    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
    EXPECT_EQ(glr::s_fg_hr_fbo, 0u);
    EXPECT_EQ(glr::s_fg_hr_tex, 0u);
    EXPECT_EQ(glr::s_fg_real_fbo, 0u);
    EXPECT_EQ(glr::s_fg_real_tex, 0u);
    EXPECT_EQ(glr::s_rp_needle, nullptr);
    gl_renderer_render_thread_stop();
}

// A context that goes away takes the generation surfaces with it: none of their names may outlive it into the next
// context, where they would name other objects. The setting itself stays on.
TEST_F(GlFrameGen, ShuttingTheRendererDownFreesTheGenerationSurfacesAndKeepsTheSetting) {
    run_generating_frames(6);
    EXPECT_NE(glr::s_fg_hr_fbo, 0u);
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    EXPECT_EQ(glr::s_fg_hr_fbo, 0u);
    EXPECT_EQ(glr::s_fg_hr_tex, 0u);
    EXPECT_EQ(glr::s_fg_real_fbo, 0u);
    EXPECT_EQ(glr::s_fg_real_tex, 0u);
    EXPECT_EQ(glr::s_fg_w_fbo, 0u);
}

class GlFrameGenReproject : public GlFrameGenForced {
protected:
    void TearDown() override {
        unsetenv("PSX_RP_DEBUG");
        gl_renderer_rp_break_program_for_test(0);
        GlFrameGen::TearDown();
    }
    // Two real frames of the moving camera; the second plans a job and shows its first in-between frame.
    void two_frames() {
        two_buffers();
        grid_frame(0, 0);
        present(0, 0, 320, 240);
        present(0, 0, 320, 240);
        grid_frame(256, 1);
        present(0, 256, 320, 240);
    }
    // The generation surface's pixel at VRAM (x, y), 8-bit RGB.
    std::array<int, 3> generated_pixel(int x, int y) {
        uint8_t px[4] = {};
        glr::p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, glr::s_fg_hr_fbo);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glr::p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
        return {px[0], px[1], px[2]};
    }
};

TEST_F(GlFrameGenReproject, FramesBetweenTheSameRealFramesShareOneDepthIdPass) {
    gl_renderer_set_frame_generation_method(1);
    const uint64_t passes = gl_renderer_rp_depth_passes_for_test();
    two_frames();
    std::string j = report();
    ASSERT_EQ(number(j, "verdict_ok"), 1) << j;
    EXPECT_EQ(number(j, "reprojected"), 1) << j;
    EXPECT_EQ(number(j, "reproject_fallback"), 0) << j;
    EXPECT_GT(number(j, "rp_zn"), 0) << j;
    int pending = 0, k = 0, n = 0;
    uint64_t due = 0;
    gl_renderer_fg_job_state_for_test(&pending, &k, &n, &due);
    ASSERT_EQ(pending, 1);
    fg_tick(nullptr, due);
    j = report();
    EXPECT_EQ(number(j, "reprojected"), 2) << j;
    EXPECT_EQ(gl_renderer_rp_depth_passes_for_test(), passes + 1);
    EXPECT_EQ(capture().generated, 2u) << capture().noplan_why << " " << report();
}

TEST_F(GlFrameGenReproject, HudPixelsComeFromThePreviousRealFrameUnlessTurnedOff) {
    // A keyless HUD triangle below the grid moves 6 pixels right per frame. Three frames, so that the last two
    // were both kept for reprojection; the last job's first frame is ticked halfway. Inside the newest triangle
    // but clear of the previous one and of the one redrawn in between (3 pixels left of the newest), the pixel
    // shows what the chosen real frame had there: the background in the previous one, the triangle in the
    // newest.
    const struct {
        const char* noprev;
        int red, green;
    } cases[] = {{"0", 128, 0}, {"1", 248, 248}};
    for (const auto& c : cases) {
        setenv("PSX_RP_NOPREV", c.noprev, 1);
        gl_renderer_set_frame_generation(0);
        gl_renderer_fg_reset_for_test();
        gl_renderer_fg_clock_for_test(t);
        gl_renderer_set_frame_generation(1);
        gl_renderer_set_frame_generation_method(1);
        two_buffers();
        for (int f = 0; f < 3; ++f) {
            const int y = f % 2 ? 256 : 0, x = 200 + 6 * f;
            grid_frame(y, f);
            flat(x, y + 200, x + 20, y + 200, x, y + 220, 0x7FFF);
            present(0, y, 320, 240);
            present(0, y, 320, 240);
        }
        int pending = 0, k = 0, n = 0;
        uint64_t due = 0;
        gl_renderer_fg_job_state_for_test(&pending, &k, &n, &due);
        ASSERT_EQ(pending, 1);
        fg_tick(nullptr, due);
        ASSERT_EQ(number(report(), "reprojected"), 2) << c.noprev;
        const std::array<int, 3> px = generated_pixel(228, 202);
        EXPECT_EQ(px[0], c.red) << "PSX_RP_NOPREV=" << c.noprev;
        EXPECT_EQ(px[1], c.green) << "PSX_RP_NOPREV=" << c.noprev;
    }
    unsetenv("PSX_RP_NOPREV");
}

TEST_F(GlFrameGenReproject, TheClassDebugViewShowsScenerySeparateFromTheBackground) {
    setenv("PSX_RP_DEBUG", "2", 1);
    gl_renderer_set_frame_generation_method(1);
    two_frames();
    ASSERT_EQ(number(report(), "reprojected"), 1);
    // Class 1 (matched scenery) shows black, class 0 (nothing drawn there) red with half blue.
    const std::array<int, 3> scenery = generated_pixel(160, 256 + 150), background = generated_pixel(4, 256 + 4);
    EXPECT_EQ(scenery[0], 0);
    EXPECT_EQ(scenery[1], 0);
    EXPECT_EQ(scenery[2], 0);
    EXPECT_EQ(background[0], 255);
    EXPECT_EQ(background[1], 0);
    EXPECT_NEAR(background[2], 128, 1);
}

TEST_F(GlFrameGenReproject, AProgramThatFailsToBuildSwitchesToReplayForGood) {
    gl_renderer_rp_break_program_for_test(1);
    gl_renderer_set_frame_generation_method(1);
    two_frames();
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    const std::string j = report();
    EXPECT_EQ(number(j, "reprojected"), 0) << j;
    EXPECT_EQ(capture().generated, 1u) << "replay drew the frame";
    EXPECT_EQ(gl_renderer_set_frame_generation_method(1), 1);
    draw_frame(0);  // the method change began the history anew: two frames before the next job
    present(0, 0, 320, 240);
    present(0, 0, 320, 240);
    draw_frame(256);
    present(0, 256, 320, 240);
    int pending = 0, k = 0, n = 0;
    uint64_t due = 0;
    gl_renderer_fg_job_state_for_test(&pending, &k, &n, &due);
    ASSERT_EQ(pending, 1);
    fg_tick(nullptr, due);
    EXPECT_EQ(capture().generated, 2u);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0) << "the next frame falls back again";
}

}  // namespace
