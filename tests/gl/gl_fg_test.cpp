// Frame generation on the render thread's executor, fed recorded command streams on a real context (Mesa's
// llvmpipe through SDL's offscreen driver): what each frame's capture keeps, how flips and display buffers are
// followed, when a job of in-between frames is planned, the timed step on a test clock, and the statistics.
#include <atomic>

#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth_ring.h"
#include "gl_fg_fixture.h"

namespace fgtest {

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
        std::memset(&fg_capture().fit, 0, sizeof fg_capture().fit);
        fg_capture().fit.ok = 1;
        fg_capture().fit.views = 1;
        fg_capture().fit.view[0].ok = 1;
        fg_capture().fit.view[0].qw = 1.0;
        fg_capture().fit.view[0].tx = -40.0;
        const float r[4] = {0, 0, 319, 239};
        std::memcpy(fg_capture().fit.view[0].rect, r, sizeof r);
        if (fg_capture().verts_cap < 1) {
            fg_capture().verts = static_cast<FgVertMatch*>(std::realloc(fg_capture().verts, 3 * sizeof(FgVertMatch)));
            fg_capture().verts_cap = 1;
        }
        for (int k = 0; k < 3; ++k) fg_capture().verts[k] = FgVertMatch{FG_CAMERA, 0, 1, {0, 0, 0}};
    }
};

TEST_F(GlFrameGenReplay, TheFramesClearIsNotReplayedButLaterFillsRectsAndLinesAre) {
    std::memset(&glr::fg_capture().fit, 0, sizeof glr::fg_capture().fit);  // no fit: everything where it was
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
        std::memset(&fg_capture().fit, 0, sizeof fg_capture().fit);
        fg_capture().fit.ok = 1, fg_capture().fit.views = 1, fg_capture().fit.view[0].ok = 1,
        fg_capture().fit.view[0].qw = 1.0;
        fg_capture().fit.view[0].tx = tx;
        const float r[4] = {0, 0, 319, 239};
        std::memcpy(fg_capture().fit.view[0].rect, r, sizeof r);
        fg_capture().verts = static_cast<FgVertMatch*>(std::realloc(fg_capture().verts, 6 * sizeof(FgVertMatch)));
        fg_capture().verts_cap = 2;
        for (int k = 0; k < 6; ++k) fg_capture().verts[k] = FgVertMatch{FG_CAMERA, 0, 1, {0, 0, 0}};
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
        std::free(glr::fg_capture().verts);  // no matches: the recorded positions
        glr::fg_capture().verts = nullptr;
        glr::fg_capture().verts_cap = 0;
        std::memset(&glr::fg_capture().fit, 0, sizeof glr::fg_capture().fit);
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
        std::memset(&fg_capture().fit, 0, sizeof fg_capture().fit);
        fg_capture().fit.ok = 1, fg_capture().fit.views = 1, fg_capture().fit.view[0].ok = 1,
        fg_capture().fit.view[0].qw = 1.0;
        fg_capture().verts = static_cast<FgVertMatch*>(std::realloc(fg_capture().verts, 9 * sizeof(FgVertMatch)));
        fg_capture().verts_cap = 3;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) {
                const FgPrim& p = fg_capture().layers[newer].prims.prims[i];
                fg_capture().verts[3 * i + k] = FgVertMatch{uint8_t(i == 0 ? FG_CAMERA : FG_OBJECT),
                                                            0,
                                                            1,
                                                            {p.pos[k][0] + 20, p.pos[k][1], p.pos[k][2]}};
            }
        std::free(rp_state().needle);
        rp_state().needle = nullptr;
        rp_state().needle_n = 0;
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
    glr::fg_capture().verts[0].kind = glr::fg_capture().verts[1].kind = glr::fg_capture().verts[2].kind = FG_UNCHANGED;
    GL_BACKEND.fill_rect(0, 0, 320, 240, kGrey);
    gl_renderer_fg_replay_for_test(newer, 0.5, 1);
    EXPECT_EQ(gr_vram_read(85, 42) & 0x7FFF, kGrey);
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
        if (c.ceiling_below) {
            EXPECT_LT(gl_renderer_fg_ceiling_for_test(t0), 3) << c.what;
        }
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
// ring's timer ticks the jobs.
// The render thread's clock, moved by the test: the ring's timer and frame generation both read it, so that a job's
// in-between frames fall due when the test says and not when a busy machine gets round to them.
std::atomic<uint64_t> g_rth_clock_ns{0};
uint64_t rth_test_clock() { return g_rth_clock_ns.load(); }
uint64_t rth_test_clock_hz() { return 1000000000ull; }

// Frames flipping between two buffers on the render thread with generation forced. Each frame's commands run with
// the clock at its flip; the clock then stops at the in-between frames' due times (a step of the 120 Hz panel
// apart), each stop carried to the render thread by the next command, which the test waits to see run. Two
// vblanks per flip at 59.94 Hz: the three in-between frames and the held real one fit before the next flip.
void run_generating_frames(int frames) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    const uint64_t start = 1000000000000ull;
    const uint64_t flip = uint64_t(2.0 / 59.94 * 1e9), step = uint64_t(1.0 / 120.0 * 1e9);
    g_rth_clock_ns.store(start);
    rt_set_clock(rth_test_clock, rth_test_clock_hz);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();  // switching on took the render thread; this hands it back
    rt_drain();
    const gr_backend_ops& R = GL_RT_BACKEND;
    ASSERT_EQ(gr_current_ops_for_test(), &R);
    for (int f = 0; f < frames; ++f) {
        const int y = f % 2 ? 256 : 0;
        const uint64_t t = start + uint64_t(f + 1) * flip;
        g_rth_clock_ns.store(t);
        R.set_draw_area(0, y, 319, y + 239);
        R.fill_rect(0, y, 320, 240, 0x0010);
        R.draw_flat_triangle(40 + 4 * f, y + 40, 120 + 4 * f, y + 40, 40 + 4 * f, y + 120, 0x7C00);
        for (int v = 0; v < 2; ++v) {
            g_rth_clock_ns.store(t + uint64_t(2 * v) * step);
            gl_renderer_present_vram(0, y, 320, 240, 0, 0);
            rt_drain();
            g_rth_clock_ns.store(t + uint64_t(2 * v + 1) * step);
            gl_renderer_render_thread_frame_boundary();
            rt_drain();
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
    // Every in-between frame of every job is shown: none is flushed by the next flip.
    const uint64_t jobs = frames - 3;
    EXPECT_EQ(c.generated, 3 * jobs);
    EXPECT_EQ(c.real_presents, jobs);
    EXPECT_EQ(c.flushed, 0u);
    uint64_t generated = 0, real = 0;
    gl_renderer_frame_gen_counts(&generated, &real);
    const std::string j = report();
    EXPECT_TRUE(parses(j)) << j;
    EXPECT_EQ(number(j, "generated"), double(generated));
    EXPECT_EQ(number(j, "real"), double(real));
    EXPECT_NE(glr::fg_surfaces().hr_fbo, 0u);
    gl_renderer_render_thread_frame_boundary();

    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
    EXPECT_EQ(glr::fg_surfaces().hr_fbo, 0u);
    EXPECT_EQ(glr::fg_surfaces().hr_tex, 0u);
    EXPECT_EQ(glr::fg_surfaces().real_fbo, 0u);
    EXPECT_EQ(glr::fg_surfaces().real_tex, 0u);
    EXPECT_EQ(glr::rp_state().needle, nullptr);
    gl_renderer_render_thread_stop();
}

// A context that goes away takes the generation surfaces with it: none of their names may outlive it into the next
// context, where they would name other objects. The setting itself stays on.
TEST_F(GlFrameGen, ShuttingTheRendererDownFreesTheGenerationSurfacesAndKeepsTheSetting) {
    run_generating_frames(6);
    EXPECT_NE(glr::fg_surfaces().hr_fbo, 0u);
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    EXPECT_EQ(glr::fg_surfaces().hr_fbo, 0u);
    EXPECT_EQ(glr::fg_surfaces().hr_tex, 0u);
    EXPECT_EQ(glr::fg_surfaces().real_fbo, 0u);
    EXPECT_EQ(glr::fg_surfaces().real_tex, 0u);
    EXPECT_EQ(glr::fg_surfaces().w_fbo, 0u);
}

}  // namespace fgtest
