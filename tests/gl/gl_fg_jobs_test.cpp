// Forced frame-generation jobs on a frozen clock: the first in-between frame drawn at once, duplicates and
// deadlines, shots in a burst with bezel and post effects, wide frames in their wide surface, and reprojection
// with its depth pass, HUD pixels, class debug view and fallback to replay.
#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gl_fg_fixture.h"

namespace fgtest {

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
// frame buffers at column 0. Each frame clears its buffer and the margins (green) and draws a red triangle with a
// source in the left margin (display-relative columns -90 to -30, rows 40 to 100, at depth and distance 100) and a blue
// one in the 4:3 part.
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
        for (const glr::WideSlot& w : glr::wide_state().wide)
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
    const std::vector<uint16_t> real = surface(real_surface()), generated = surface(glr::fg_surfaces().w_fbo);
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
        ASSERT_EQ(fg_capture().src_older, 0);
        std::memset(&fg_capture().fit, 0, sizeof fg_capture().fit);
        fg_capture().fit.ok = 1, fg_capture().fit.views = 1, fg_capture().fit.view[0].ok = 1,
        fg_capture().fit.view[0].qw = 1.0;
        fg_capture().fit.view[0].tx = -40.0;
        const float r[4] = {-kOffset, 0, 319 + kOffset, 239};
        std::memcpy(fg_capture().fit.view[0].rect, r, sizeof r);
        fg_capture().verts = static_cast<FgVertMatch*>(std::realloc(fg_capture().verts, 6 * sizeof(FgVertMatch)));
        fg_capture().verts_cap = 2;
        for (int k = 0; k < 6; ++k)
            fg_capture().verts[k] = FgVertMatch{uint8_t(k < 3 ? FG_CAMERA : FG_UNCHANGED), 0, 1, {}};
    }
    tick_due();
    ASSERT_EQ(capture().generated, 2u);
    const std::vector<uint16_t> moved = surface(glr::fg_surfaces().w_fbo);
    int left = -1;  // the moved triangle's left edge on row 45
    for (int x = 0; x < kWidth && left < 0; ++x)
        if (at(moved, x, 256 + 45) == kRed) left = x;
    EXPECT_NEAR(left, 10 + 20, 1) << "the second of three frames: phase one half, 20 pixels";
    EXPECT_EQ(at(moved, 12, 256 + 45), kGreen) << "where it was";
    EXPECT_EQ(at(moved, 250, 256 + 105), kBlue) << "the triangle without a source stays";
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
        glr::p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, glr::fg_surfaces().hr_fbo);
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
    const std::string j = report();
    EXPECT_EQ(number(j, "reproject"), 0) << j;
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
    EXPECT_EQ(number(report(), "reproject"), 0) << "the next frame falls back again";
}

}  // namespace fgtest
