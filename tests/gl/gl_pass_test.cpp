// Render passes on the OpenGL back end under Mesa's llvmpipe: availability and begin refusals, the restore of every
// VRAM surface (scaled colour and stencil, raw VRAM, the CPU image, a widescreen band), the journal of writes
// outside the pass rectangle, backup reuse, the restore check, committed local views, and the generations of
// in-between images with their promotion and presents on a test clock.
#include <SDL.h>
#include <SDL_opengl.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gl/frame_pacer.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_pass.h"
#include "gl/gl_pass_internal.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl_png.h"
#include "gl_postfx_fixture.h"
#include "mods/render_pass.h"
#include "present/present.h"
#include "stepping_clock.h"
#include "timing/timing.h"

namespace {

// The restore check is read once per process: every pass of this program verifies.
const bool kVerifyOn = (setenv("PSX_RENDER_PASS_VERIFY", "1", 1), true);

uint32_t centre_pixel() {
    uint32_t px = 0;
    glReadPixels(gltest::kW / 2, gltest::kH / 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &px);
    return px & 0xFFFFFFu;
}
using TestClock = stepping_clock::Clock<centre_pixel>;
uint64_t& g_now = TestClock::now;
std::vector<uint32_t>& g_seen = TestClock::seen;  // the window's centre pixel at every sleep of the blend
const PresentClock& kClock = TestClock::clock;

constexpr int kScale = 2;

// Every VRAM surface the pass layer puts back.
struct Surfaces {
    std::vector<uint32_t> hr;   // 1024 S x 512 S RGBA
    std::vector<uint16_t> raw;  // 1024 x 512
    std::vector<uint16_t> cpu;  // 1024 x 512
    bool operator==(const Surfaces&) const = default;
};

Surfaces snapshot() {
    gl_renderer_flush_cpu_uploads();
    Surfaces s;
    s.hr.resize(size_t(1024) * kScale * 512 * kScale);
    gl_renderer_surface_io_for_test(-1, 0, s.hr.data());
    s.raw.resize(size_t(1024) * 512);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glr::p_glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::context_state().raw_fbo);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s.raw.data());
    glr::p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    s.cpu.assign(gltest::vram(), gltest::vram() + 1024 * 512);
    return s;
}

// Where two snapshots differ, for the failure message.
std::string differences(const Surfaces& a, const Surfaces& b) {
    std::string o;
    auto first = [&](const char* name, auto& x, auto& y, int width) {
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i] != y[i]) {
                o += std::string(name) + " differs first at " + std::to_string(int(i) % width) + "," +
                     std::to_string(int(i) / width) + "; ";
                return;
            }
    };
    first("hr", a.hr, b.hr, 1024 * kScale);
    first("raw", a.raw, b.raw, 1024);
    first("cpu", a.cpu, b.cpu, 1024);
    return o;
}

void upload_solid(int x, int y, int w, int h, uint16_t colour) {
    std::vector<uint16_t> words(size_t(w) * h, colour);
    gr_vram_transfer_in(x, y, w, h, words.data());
}

// The colour of a generation texture's centre texel (RGBA bytes as one word).
uint32_t texture_centre(GLuint tex, int w, int h) {
    GLuint fbo = 0;
    glr::p_glGenFramebuffers(1, &fbo);
    glr::p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glr::p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    uint32_t px = 0;
    glReadPixels(w / 2, h / 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &px);
    glr::p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glr::p_glDeleteFramebuffers(1, &fbo);
    return px & 0xFFFFFFu;
}

// 15-bit colour to the 0xRRGGBB the surfaces keep (accurate 8-bit steps of 8).
uint32_t rgb_of(uint16_t c) {
    return uint32_t((c & 31) << 3) << 16 | uint32_t(((c >> 5) & 31) << 3) << 8 | uint32_t(((c >> 10) & 31) << 3);
}

constexpr uint16_t kBlue = 0x7C00, kRed = 0x001F, kGreen = 0x03E0, kGrey = 0x4210;

class GlPass : public gltest::GlPostfx {
protected:
    GlPass() { scale_ = kScale; }
    void SetUp() override {
        ASSERT_TRUE(kVerifyOn);
        GlPostfx::SetUp();
        g_now = 1000000;
        g_seen.clear();
        present_set_clock_for_test(&kClock);
        gl_renderer_set_accurate_blending(1);
        // Hold mode at four presents per guest frame, following the guest's flips: passes are available once a
        // frame was captured.
        gl_renderer_set_interpolation(1, 240.0, 0, 60.0, 2);
        gl_renderer_set_interpolation_source(1);
        upload_solid(0, 0, 320, 240, kGrey);
        present();
    }
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_renderer_pass_force_refuse(0);
        gl_renderer_set_cpu_auth_dual(0);
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
        present_set_clock_for_test(nullptr);
        GlPostfx::TearDown();
    }
    static GlPassBeginDiag begin_diag() {
        GlPassBeginDiag d{};
        gl_renderer_pass_begin_diag(&d);
        return d;
    }
};

TEST_F(GlPass, AvailabilityFollowsTheBlendingSourceAndTheRefusals) {
    EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
    EXPECT_EQ(gl_renderer_pass_ready(), 1);
    struct Case {
        const char* label;
        void (*change)();
        void (*undo)();
        int status;
    } const cases[] = {
        {"forced refusal", [] { gl_renderer_pass_force_refuse(1); }, [] { gl_renderer_pass_force_refuse(0); }, 2},
        {"every captured frame", [] { gl_renderer_set_interpolation_source(0); },
         [] { gl_renderer_set_interpolation_source(1); }, 1},
        {"blending suspended", [] { gl_renderer_set_interpolation_suspended(1); },
         [] { gl_renderer_set_interpolation_suspended(0); }, 1},
        {"CPU authority", [] { gl_renderer_set_cpu_auth_dual(1); }, [] { gl_renderer_set_cpu_auth_dual(0); }, 2},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(gl_renderer_pass_unavailable(), c.status) << c.label;
        EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0) << c.label;
        EXPECT_STREQ(begin_diag().reason, "gl_status") << c.label;
        EXPECT_EQ(begin_diag().status, uint32_t(c.status)) << c.label;
        c.undo();
    }
    // Restarted blending has no frame yet.
    EXPECT_EQ(gl_renderer_pass_unavailable(), 6);
    present();
    EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
    // Local views ask for the dual raster; stereo pairs refuse it.
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 2);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 0);
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 0);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
}

TEST_F(GlPass, BeginRefusesBadRectanglesAndASecondTransaction) {
    struct Case {
        int x, y, w, h;
        const char* reason;
    } const cases[] = {
        {1000, 0, 30, 10, "rect_range"},
        {-1, 0, 10, 10, "rect_range"},
        {0, 0, 0, 10, "rect_range"},
        {0, 500, 10, 13, "rect_range"},
        // The present shows 320 x 240: a pass must be as large.
        {8, 0, 300, 240, "present_crop"},
        {0, 256, 320, 200, "present_crop"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gl_renderer_pass_begin(c.x, c.y, c.w, c.h, 1, 1, 0), 0) << c.x << "," << c.y;
        EXPECT_STREQ(begin_diag().reason, c.reason) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    EXPECT_EQ(begin_diag().reason, nullptr);
    EXPECT_EQ(begin_diag().requested_w, 320 * kScale);
    EXPECT_EQ(begin_diag().requested_h, 240 * kScale);
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0);
    EXPECT_STREQ(begin_diag().reason, "gl_active");
    EXPECT_EQ(begin_diag().active, 1);
    EXPECT_EQ(gl_renderer_pass_end(0, 0), 1);
    EXPECT_EQ(gl_renderer_pass_end(0, 0), 0);  // nothing open
    // A plain pass that does not open a generation needs an open one of the same rectangle.
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 256, 0, 1, 0), 0);
    EXPECT_STREQ(begin_diag().reason, "generation_state");
}

TEST_F(GlPass, EverySurfaceComesBackAndWritesOutsideAreJournalled) {
    upload_solid(400, 300, 64, 64, kGreen);
    const Surfaces before = snapshot();
    const uint64_t journaled = gl_renderer_pass_journaled();
    const uint32_t leaks = gl_renderer_pass_leaks();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    gr_fill_rect(16, 16, 64, 64, kRed);  // inside: no journal entry
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled);
    upload_solid(100, 100, 32, 32, kBlue);
    gr_draw_flat_rect(50, 50, 40, 40, kGreen);
    gr_draw_flat_triangle(280, 200, 400, 230, 290, 300, kRed);  // drawing stops at the pass rectangle
    gr_fill_rect(300, 200, 120, 120, kBlue);                    // partly outside
    gr_vram_write(700, 400, 0x1234);                            // outside
    gr_copy_rect(0, 0, 440, 330, 16, 16);                       // into the green block outside
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 3);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    EXPECT_EQ(gl_renderer_pass_end(32768, 1), 1);  // committed: the image goes to the generation
    const Surfaces after = snapshot();
    EXPECT_TRUE(after == before) << differences(before, after);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    EXPECT_EQ(glr::pass_gen_state().slots[glr::pass_gen_state().write].count, 2u);
}

TEST_F(GlPass, FramebuffersThatCannotBeMadeRefuseTheBeginOrTheWrite) {
    struct Case {
        int after;
        const char* reason;
    } const cases[] = {{0, "backup_hr"}, {1, "backup_raw"}};
    for (const Case& c : cases) {
        gl_renderer_pass_fail_framebuffers_for_test(c.after);
        testing::internal::CaptureStdout();
        EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320 + c.after, 241, 1, 1, 0), 0);
        const std::string said = testing::internal::GetCapturedStdout();
        const GlPassBeginDiag d = begin_diag();
        EXPECT_STREQ(d.reason, c.reason);
        EXPECT_STREQ(d.resource, c.reason);
        EXPECT_EQ(d.fbo_status, uint32_t(GL_FRAMEBUFFER_UNSUPPORTED));
        EXPECT_EQ(said, "kelvardin: GL FBO incomplete (0x8CDD)\n");
        gl_renderer_pass_fail_framebuffers_for_test(-1);
    }
    // Nothing stayed open.
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_diag().reason;
    const Surfaces before = snapshot();
    // A write outside whose backups cannot be made is refused and dropped; eight refusals are told.
    gl_renderer_pass_fail_framebuffers_for_test(0);
    const uint32_t leaks = gl_renderer_pass_leaks();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i) gr_fill_rect(400 + i, 300, 3 + i, 5, kRed);
    const std::string said = testing::internal::GetCapturedStdout();
    gl_renderer_pass_fail_framebuffers_for_test(-1);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks + 10);
    EXPECT_NE(said.find("kelvardin: render pass refused fill 400,300 3x5 outside 0,0 320x240\n"), std::string::npos)
        << said;
    size_t told = 0;
    for (size_t at = said.find("render pass refused"); at != std::string::npos;
         at = said.find("render pass refused", at + 1))
        ++told;
    EXPECT_EQ(told, 8u);
    const Surfaces during = snapshot();
    EXPECT_EQ(during.hr, before.hr) << "the refused fills drew nothing";
    gl_renderer_pass_end(0, 0);
}

TEST_F(GlPass, TheSixtyFourthEntryBacksUpAllOfVram) {
    const Surfaces before = snapshot();
    const uint64_t journaled = gl_renderer_pass_journaled();
    const uint32_t leaks = gl_renderer_pass_leaks();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    for (int i = 0; i < 64; ++i) gr_fill_rect(400 + (i % 16) * 32, 256 + (i / 16) * 32, 8, 8, uint16_t(kRed + i));
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 64);
    // Every later write lies inside the last entry.
    gr_fill_rect(330, 0, 600, 500, kBlue);
    upload_solid(1000, 500, 24, 12, kGreen);
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 64);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    gl_renderer_pass_end(0, 0);
    const Surfaces after = snapshot();
    EXPECT_TRUE(after == before) << differences(before, after);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
}

TEST_F(GlPass, OneUnrestoredRawPixelFailsTheCheck) {
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    upload_solid(0, 0, 320, 240, kRed);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_pass_keep_raw_pixel_for_test(200, 120);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 0);
    // The next clean transaction checks out again.
    upload_solid(200, 120, 1, 1, kGrey);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    upload_solid(0, 0, 320, 240, kRed);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
}

TEST_F(GlPass, BackupsAreReusedOnlyForTheSameRectangleAfterARollback) {
    const Surfaces before = snapshot();
    const uint64_t reused = gl_renderer_pass_backups_reused();
    struct Step {
        int h, reuse, commit_alpha;
        uint64_t reused;
    } const steps[] = {
        {240, 1, 0, 0},      // nothing to reuse yet
        {240, 1, 0, 1},      // same rectangle: reused
        {240, 0, 0, 1},      // not asked
        {256, 1, 0, 1},      // another rectangle
        {256, 1, 40000, 2},  // reused; the commit of an image leaves the backups as they are
        {256, 1, 0, 3},
    };
    for (const Step& s : steps) {
        // The present shows 240 lines: a 256-line pass captures them.
        ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, s.h, 1, 1, s.reuse), 1) << begin_diag().reason;
        upload_solid(0, 0, 320, s.h, kBlue);
        gr_fill_rect(8, 8, 100, 100, kRed);
        gl_renderer_pass_end(uint32_t(s.commit_alpha), s.commit_alpha != 0);
        EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + s.reused) << s.h << " " << s.reuse;
        const Surfaces after = snapshot();
        EXPECT_TRUE(after == before) << differences(before, after);
        EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    }
}

TEST_F(GlPass, ACommittedLocalViewKeepsTheScaledColourOnly) {
    gl_renderer_set_cpu_auth_dual(1);
    const Surfaces before = snapshot();
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 320, 240), 1) << begin_diag().reason;
    upload_solid(40, 40, 100, 100, kBlue);
    gr_fill_rect(500, 300, 10, 10, kRed);  // outside: journalled and put back on every surface
    EXPECT_EQ(gl_renderer_local_view_end(1), 1);
    EXPECT_EQ(gl_renderer_local_view_end(1), 0);
    const Surfaces after = snapshot();
    EXPECT_EQ(after.raw, before.raw);
    EXPECT_EQ(after.cpu, before.cpu);
    const int S = kScale;
    auto hr_at = [&](const Surfaces& s, int x, int y) { return s.hr[size_t(y * S) * 1024 * S + size_t(x * S)]; };
    EXPECT_NE(hr_at(after, 60, 60), hr_at(before, 60, 60));
    EXPECT_EQ(hr_at(after, 60, 60) & 0xFFFFFFu, 0xF80000u) << std::hex << hr_at(after, 60, 60);  // RGBA bytes: blue
    EXPECT_EQ(hr_at(after, 200, 200), hr_at(before, 200, 200));
    EXPECT_EQ(hr_at(after, 505, 305), hr_at(before, 505, 305));
    // The kept colour is shown: the rectangle is marked for the present.
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 1);
}

TEST_F(GlPass, AWideSurfacesBandIsRestored) {
    constexpr int kBase = 0, kWidth = 400, kOffset = 40;
    gr_wide_configure(kWidth, kOffset);
    gr_wide_set_target(kBase);
    gr_wide_clear(kBase, 0, 512, kGrey);
    int base = -1, scale = 0, region[4] = {};
    ASSERT_EQ(gl_renderer_wide_slot_for_test(0, &base, &scale, region), 1);
    std::vector<uint32_t> wide_before(size_t(kWidth) * scale * 512 * scale), wide_after(wide_before.size());
    ASSERT_EQ(gl_renderer_surface_io_for_test(0, 0, wide_before.data()), 1);
    ASSERT_EQ(gl_renderer_pass_begin(kBase, 0, 320, 240, 1, 1, 0), 1) << begin_diag().reason;
    gr_wide_clear(kBase, 0, 240, kBlue);
    gr_draw_flat_rect(-30, 20, 100, 100, kRed);  // reaches into the left margin of the wide surface
    gr_draw_flat_rect(-30, 300, 100, 20, kRed);  // below the pass: drawn nowhere
    gl_renderer_pass_end(0, 0);
    ASSERT_EQ(gl_renderer_surface_io_for_test(0, 0, wide_after.data()), 1);
    size_t bad = 0;
    for (size_t i = 0; i < wide_before.size(); ++i) bad += wide_before[i] != wide_after[i];
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    gr_wide_configure(0, 0);
}

TEST_F(GlPass, WideGenerationsComeFromTheWideSurface) {
    constexpr int kBase = 0, kWidth = 400, kOffset = 40;
    gr_wide_configure(kWidth, kOffset);
    gr_wide_set_target(kBase);
    gr_wide_clear(kBase, 0, 512, kGrey);
    ASSERT_EQ(gl_renderer_present_wide_fbo(kBase, 0, 240, 0), 1);  // blending now follows the wide path
    // The next frame is drawn in the other buffer; the pass draws it in other colours.
    upload_solid(0, 256, 320, 240, kRed);
    gr_wide_clear(kBase, 256, 240, kRed);
    ASSERT_EQ(gl_renderer_pass_begin(kBase, 256, 320, 240, 1, 1, 0), 1) << begin_diag().reason;
    EXPECT_EQ(begin_diag().wide, 1);
    EXPECT_EQ(begin_diag().requested_w, kWidth * kScale);
    upload_solid(0, 256, 320, 240, kBlue);
    gr_wide_clear(kBase, 256, 240, kGreen);  // the margins; the centre comes from the scaled surface
    gl_renderer_pass_end(32768, 1);
    const glr::PassGeneration& g = glr::pass_gen_state().slots[glr::pass_gen_state().write];
    EXPECT_EQ(g.wide, 1u);
    EXPECT_EQ(g.capture_width, uint32_t(kWidth * kScale));
    GlPassDiag d0{}, d{};
    gl_renderer_pass_diag(&d0);
    g_seen.clear();
    ASSERT_EQ(gl_renderer_present_wide_fbo(kBase, 256, 240, 0), 1);
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.promotions, d0.promotions + 1);
    g_seen.push_back(centre_pixel());
    ASSERT_EQ(g_seen.size(), 5u);
    EXPECT_EQ(g_seen[1], rgb_of(kRed));
    EXPECT_EQ(g_seen[2], rgb_of(kBlue));
    const std::vector<uint32_t> shown = window_pixels();
    // The wide picture fills the 4:3 rectangle at x 40..359: its left margin is the pass's.
    EXPECT_EQ(shown[size_t(gltest::kH / 2) * gltest::kW + 48], rgb_of(kGreen));
    EXPECT_EQ(shown[size_t(gltest::kH / 2) * gltest::kW + 200], rgb_of(kBlue));
    gr_wide_configure(0, 0);
}

// Three passes of one generation at phases out of order.
TEST_F(GlPass, ImagesJoinTheGenerationInPhaseOrder) {
    struct Pass {
        uint32_t alpha;
        uint16_t colour;
    } const passes[] = {{40000, kRed}, {20000, kGreen}, {60000, kBlue}, {40000, kGrey}};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, i == 0, 1, 1), 1) << begin_diag().reason;
        upload_solid(0, 0, 320, 240, passes[i].colour);
        gl_renderer_pass_end(passes[i].alpha, 1);
    }
    const glr::PassGeneration& g = glr::pass_gen_state().slots[glr::pass_gen_state().write];
    ASSERT_EQ(g.count, 5u);
    const uint32_t alphas[5] = {0, 20000, 40000, 40000, 60000};
    // Image 0 is the guest's frame at the opening.
    const uint16_t colours[5] = {kGrey, kGreen, kRed, kGrey, kBlue};
    const GLuint* tex = nullptr;
    glr::pass_gen_textures_for_test(glr::pass_gen_state().write, &tex);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g.alphas[i], alphas[i]) << i;
        EXPECT_EQ(texture_centre(tex[i], 640, 480), rgb_of(colours[i])) << i;
    }
    // Up to sixteen in-between images: the seventeenth is dropped.
    for (uint32_t a = 1; a <= 14; ++a) {
        ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 1), 1);
        gl_renderer_pass_end(a * 1000, 1);
    }
    EXPECT_EQ(g.count, 17u);
    uint64_t bytes = 0;
    EXPECT_GE(gl_renderer_pass_image_textures(&bytes), 17u);
    EXPECT_GE(bytes, 17ull * 640 * 480 * 4);
}

std::vector<std::string> g_png_paths;
int record_png(const char* path, const uint8_t*, int width, int height) {
    g_png_paths.push_back(std::string(path) + " " + std::to_string(width) + "x" + std::to_string(height));
    return 1;
}

TEST_F(GlPass, AGenerationIsPromotedAtItsFlipAndShownBetweenTheFrames) {
    g_png_paths.clear();
    g_gl_present_hooks.write_png_file = record_png;
    EXPECT_EQ(gl_renderer_pass_dump_arm("passes", 1), 1);
    GlPassDiag d0{};
    gl_renderer_pass_diag(&d0);
    // The guest draws its next frame, then a pass draws the picture half-way to the one after.
    upload_solid(0, 0, 320, 240, kRed);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_diag().reason;
    upload_solid(0, 0, 320, 240, kBlue);
    gl_renderer_pass_end(32768, 1);
    g_seen.clear();
    present();  // the flip shows the red frame: its generation is promoted
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.promotions, d0.promotions + 1);
    EXPECT_EQ(d.unmatched_flips, d0.unmatched_flips);
    EXPECT_EQ(d.frame_images, 2u);
    EXPECT_GE(d.pass_presents, d0.pass_presents + 3);
    // The armed dump wrote the promoted generation's images once.
    ASSERT_EQ(g_png_paths.size(), 2u);
    EXPECT_NE(g_png_paths[1].find("_01_a32768.png 640x480"), std::string::npos) << g_png_paths[1];
    g_gl_present_hooks.write_png_file = nullptr;
    // Four presents at phases 1/4 .. 1: the frame itself, then the pass's picture.
    g_seen.push_back(centre_pixel());
    ASSERT_EQ(g_seen.size(), 5u);
    EXPECT_EQ(g_seen[1], rgb_of(kRed));
    EXPECT_EQ(g_seen[2], rgb_of(kBlue));
    EXPECT_EQ(g_seen[4], rgb_of(kBlue));
    // The same picture again is no flip: nothing more is promoted.
    present();
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.promotions, d0.promotions + 1);
    // A new frame that no generation was drawn for drops the shown one.
    upload_solid(0, 0, 320, 240, kGreen);
    present();
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.unmatched_flips, d0.unmatched_flips + 1);
    EXPECT_EQ(d.frame_images, 0u);
}

// A double-buffered guest: the pass draws the buffer at y 256 while y 0 is shown. The flip flag says whether the
// generation belongs to the display of its own buffer (0) or of the other one (1).
TEST_F(GlPass, DoubleBufferedFramesMatchTheirFlip) {
    struct Case {
        int flip_shown, match_y, other_y;
    } const cases[] = {{0, 256, 0}, {1, 0, 256}};
    for (const Case& c : cases) {
        EXPECT_EQ(gl_renderer_pass_set_flip_shown(c.flip_shown), c.flip_shown);
        upload_solid(0, 256, 320, 240, kRed);
        upload_solid(0, 0, 320, 240, kGrey);
        ASSERT_EQ(gl_renderer_pass_begin(0, 256, 320, 240, 1, 1, 0), 1) << begin_diag().reason;
        upload_solid(0, 256, 320, 240, kBlue);
        gl_renderer_pass_end(32768, 1);
        GlPassDiag d0{}, d{};
        gl_renderer_pass_diag(&d0);
        gl_renderer_present_vram(0, c.other_y, 320, 240, 0, 0);
        gl_renderer_pass_diag(&d);
        EXPECT_EQ(d.promotions, d0.promotions) << c.flip_shown;
        g_seen.clear();
        gl_renderer_present_vram(0, c.match_y, 320, 240, 0, 0);
        gl_renderer_pass_diag(&d);
        EXPECT_EQ(d.promotions, d0.promotions + 1) << c.flip_shown;
        g_seen.push_back(centre_pixel());
        ASSERT_EQ(g_seen.size(), 5u);
        EXPECT_EQ(g_seen[2], rgb_of(kBlue)) << c.flip_shown;
    }
    gl_renderer_pass_set_flip_shown(0);
}

TEST_F(GlPass, PresentsDueAfterAPassAreServedFromTheGeneration) {
    upload_solid(0, 0, 320, 240, kRed);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    upload_solid(0, 0, 320, 240, kBlue);
    gl_renderer_pass_end(16384, 1);
    present();
    GlPassDiag d0{}, d{};
    gl_renderer_pass_diag(&d0);
    gl_renderer_pass_service_presents();
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.early_presents, d0.early_presents) << "nothing is due yet";
    g_now += 6000;  // one present period (1/240 s) and a half later
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 1), 0) << "its generation is being presented";
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 1), 1);
    gl_renderer_pass_service_presents();  // a transaction is open: nothing is presented
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.early_presents, d0.early_presents);
    gl_renderer_pass_end(0, 0);
    gl_renderer_pass_service_presents();
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.early_presents, d0.early_presents + 1);
    EXPECT_EQ(d.pass_presents, d0.pass_presents + 1);
    EXPECT_EQ(centre_pixel(), rgb_of(kBlue));
    gl_renderer_pass_service_presents();  // the due present was consumed
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.early_presents, d0.early_presents + 1);
}

TEST_F(GlPass, LatePresentsAreCountedAndOldGenerationsExpire) {
    upload_solid(0, 0, 320, 240, kRed);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    gl_renderer_pass_end(32768, 1);
    present();
    const glr::PassGeneration& g = glr::pass_gen_state().slots[glr::pass_gen_state().cur];
    ASSERT_TRUE(g.valid && g.promoted);
    GlPassDiag d0{}, d{};
    gl_renderer_pass_diag(&d0);
    auto at = [&](double phase) { return uint64_t(g.start_time + phase * g.duration); };
    EXPECT_EQ(glr::pass_gen_present(at(1.02)), 1);
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.late_presents, d0.late_presents + 1);
    EXPECT_EQ(glr::pass_gen_present(at(4.5)), 0);
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.expired, d0.expired + 1);
    EXPECT_EQ(g.valid, 0u);
}

// The phases the schedule's next guest frame holds: its presents from the next one due, as Q16 fractions.
std::vector<uint32_t> schedule_phases() {
    const FrameInterpolationSchedule* sc = glr::interp_schedule();
    const double start = sc->frame_end_next, length = 1000000.0 / 60;
    std::vector<uint32_t> out;
    for (double t = sc->next_due; t < start + length; t += sc->period)
        if (t > start) out.push_back(uint32_t(std::floor((t - start) / length * 65536 + 0.5)));
    return out;
}

TEST_F(GlPass, PlansFollowThePresentScheduleAndTheMeasuredCost) {
    // 250 presents a second: four per guest frame, none on the frame's own edge.
    gl_renderer_set_interpolation(1, 250.0, 0, 60.0, 2);
    gl_renderer_pass_plan_reset();  // no plan or cost from earlier tests of this process
    present();
    uint32_t phases[16] = {}, wanted = 0;
    GlPassPlanDiag d{};
    std::vector<uint32_t> expect = schedule_phases();
    ASSERT_EQ(expect.size(), 4u);
    // The cost is not measured yet: one pass, the middle pick.
    ASSERT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 1u);
    EXPECT_EQ(wanted, 4u);
    EXPECT_EQ(phases[0], expect[2]);
    gl_renderer_pass_plan_diag(&d);
    EXPECT_EQ(d.plans, 1u);
    EXPECT_NEAR(d.frame_ms, 1000.0 / 60, 0.01);
    EXPECT_GT(d.idle_ms, 10.0);  // the blend waited for its presents
    EXPECT_GT(d.budget_ms, 0.0);
    EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 0u) << "no present interval since the last plan";
    glr::pass_state().allocs_begin = glr::pass_state().allocs;     // the measured passes made no textures
    for (int i = 0; i < 3; ++i) gl_renderer_pass_note_cost(1000);  // 1 ms a pass
    GlPassDiag pd{};
    gl_renderer_pass_diag(&pd);
    EXPECT_EQ(pd.cost_us, 1000u);
    present();
    expect = schedule_phases();
    ASSERT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(phases[i], expect[i]) << i;
    present();
    expect = schedule_phases();
    ASSERT_EQ(gl_renderer_pass_plan(1, 0, phases, 2, &wanted), 2u) << "the caller's limit";
    EXPECT_EQ(phases[0], expect[1]);
    EXPECT_EQ(phases[1], expect[3]);
    // Presents that cost the whole interval leave no credit.
    glr::pass_plan_state().present_cost_ema = 1e9;
    present();
    EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 0u);
    EXPECT_EQ(wanted, 4u);
    gl_renderer_pass_plan_diag(&d);
    EXPECT_EQ(d.zero_credit_refusals, 1u);
    EXPECT_EQ(d.planned, 0u);
    EXPECT_LE(d.budget_ms, 0.0);
    // A new session (the mods' session reset) plans from nothing: no measured cost, no plans counted, and the
    // first plan is the middle pick again.
    render_pass_reset_session();
    gl_renderer_pass_diag(&pd);
    EXPECT_EQ(pd.cost_us, 0u);
    gl_renderer_pass_plan_diag(&d);
    EXPECT_EQ(d.plans, 0u);
    EXPECT_EQ(d.zero_credit_refusals, 0u);
    glr::pass_plan_state().present_cost_ema = 0;
    present();
    expect = schedule_phases();
    ASSERT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 1u);
    EXPECT_EQ(phases[0], expect[2]);
}

TEST_F(GlPass, PassesSeeWhatTheRenderThreadRecordedBeforeThem) {
    gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    upload_solid(0, 0, 320, 240, kGreen);  // recorded for the render thread
    gr_fill_rect(500, 300, 40, 40, kBlue);
    gl_renderer_set_interpolation(1, 240.0, 0, 60.0, 2);  // takes the render thread
    present();
    const Surfaces before = snapshot();
    EXPECT_EQ(before.cpu[size_t(10) * 1024 + 10], kGreen);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_diag().reason;
    upload_solid(0, 0, 320, 240, kRed);
    gr_fill_rect(510, 310, 10, 10, kRed);
    gl_renderer_pass_end(0, 0);
    const Surfaces after = snapshot();
    EXPECT_TRUE(after == before) << differences(before, after);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    gl_renderer_render_thread_stop();
}

// ---- stereo pairs -------------------------------------------------------------------------------------------------

class GlStereo : public GlPass {
protected:
    void SetUp() override {
        GlPass::SetUp();
        gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);  // the VRAM present shows a published pair
        g_gl_present_hooks.write_png_file_quiet = nullptr;   // dumps go to the writer a test puts in place
    }
    void TearDown() override {
        gl_renderer_stereo_reset();
        g_gl_present_hooks.write_png_file = nullptr;
        g_gl_present_hooks.write_png_file_quiet = nullptr;
        GlPass::TearDown();
    }
    // Both eyes of one pair: the left drawn red, the right blue; answers the ends' results.
    static int run_eye(uint32_t eye, uint16_t colour, int commit = 1) {
        if (!gl_renderer_stereo_begin(0, 0, 320, 240, 1)) return -1;
        upload_solid(0, 0, 320, 240, colour);
        return gl_renderer_stereo_end(eye, commit);
    }
    static GlStereoDiag diag() {
        GlStereoDiag d{};
        gl_renderer_stereo_diag(&d);
        return d;
    }
};

TEST_F(GlStereo, EyesAreCapturedRolledBackAndPublishedIntoTheOtherStage) {
    const Surfaces before = snapshot();
    const int32_t views[2][3] = {{-32, 0, 0}, {32, 0, 0}};
    EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0) << "no transaction open";
    EXPECT_EQ(run_eye(0, kRed), 1);
    EXPECT_EQ(diag().staged_mask, 1u);
    EXPECT_EQ(gl_renderer_stereo_publish(1, 0, views), 0) << "one eye only";
    EXPECT_EQ(run_eye(1, kBlue, 0), 1) << "a discarded eye is not captured";
    EXPECT_EQ(run_eye(2, kBlue), 0) << "no third eye";
    EXPECT_EQ(diag().staged_mask, 1u);
    EXPECT_EQ(run_eye(1, kBlue), 1);
    EXPECT_EQ(diag().staged_mask, 3u);
    const Surfaces after = snapshot();
    EXPECT_TRUE(after == before) << differences(before, after);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(7, psx_get_cycle_count(), views), 1);
    GlStereoDiag d = diag();
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.pair_id, 7u);
    EXPECT_EQ(d.width, 320u * kScale);
    EXPECT_EQ(d.height, 240u * kScale);
    EXPECT_EQ(d.staged_mask, 0u) << "the stage being filled now is the other one";
    GlStereoPair pair{};
    ASSERT_EQ(glr::kPassStereoSource.published(&pair), 0) << "presentation off";
    // Shown side by side by the VRAM present once the presentation is on.
    EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
    ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    ASSERT_EQ(glr::kPassStereoSource.published(&pair), 1);
    EXPECT_EQ(texture_centre(pair.eye_tex[0], pair.eye_w[0], pair.eye_h[0]), rgb_of(kRed));
    EXPECT_EQ(texture_centre(pair.eye_tex[1], pair.eye_w[1], pair.eye_h[1]), rgb_of(kBlue));
    const std::vector<uint32_t> shown = present();
    EXPECT_EQ(diag().presents, 1u);
    EXPECT_EQ(shown[size_t(gltest::kH / 2) * gltest::kW + gltest::kW / 4], rgb_of(kRed));
    EXPECT_EQ(shown[size_t(gltest::kH / 2) * gltest::kW + 3 * gltest::kW / 4], rgb_of(kBlue));
    // The next pair is drawn into the other stage while this one stays published.
    EXPECT_EQ(run_eye(0, kGreen), 1);
    EXPECT_EQ(diag().pair_id, 7u);
    gl_renderer_stereo_stage_reset();
    EXPECT_EQ(diag().staged_mask, 0u);
    EXPECT_EQ(diag().valid, 1u);
}

TEST_F(GlStereo, DumpsWriteAtMostAHundredPairs) {
    g_png_paths.clear();
    g_gl_present_hooks.write_png_file = record_png;
    gl_renderer_stereo_dump_arm("dumps", 250);
    const int32_t views[2][3] = {{-1, 2, 3}, {4, 5, 6}};
    for (uint64_t id = 1; id <= 101; ++id) {
        ASSERT_EQ(run_eye(0, kRed), 1);
        ASSERT_EQ(run_eye(1, kBlue), 1);
        ASSERT_EQ(gl_renderer_stereo_publish(id, 1000 + id, views), 1);
    }
    ASSERT_EQ(g_png_paths.size(), 300u);
    EXPECT_EQ(g_png_paths[0], "dumps/p000001_left.png 640x480");
    EXPECT_EQ(g_png_paths[1], "dumps/p000001_right.png 640x480");
    EXPECT_EQ(g_png_paths[2], "dumps/p000001_sbs.png 1280x480");
    EXPECT_EQ(g_png_paths[299], "dumps/p000100_sbs.png 1280x480");
    std::vector<StereoCaptureRecord> records(120);
    ASSERT_EQ(gl_renderer_stereo_capture_records(records.data(), 120), 100u);
    EXPECT_EQ(records[99].pair_id, 100u);
    EXPECT_EQ(records[99].guest_cycle, 1100u);
    EXPECT_EQ(records[99].width, 640u);
    EXPECT_EQ(records[0].view_offset[1][2], 6);
    EXPECT_EQ(gl_renderer_stereo_capture_records(records.data(), 3), 3u);
    EXPECT_EQ(gl_renderer_stereo_capture_records(nullptr, 3), 0u);
}

// Dumps through the presentation's real PNG writer: an arming of 250 writes the first 100 pairs, each as its left,
// right and side-by-side files decoding to the eyes' pixels, top row first.
TEST_F(GlStereo, DumpedPairsDecodeToTheEyePixels) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gl_stereo_dump_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    g_gl_present_hooks.write_png_file_quiet = present_write_png_file_quiet;
    gl_renderer_stereo_dump_arm(dir.c_str(), 250);
    const uint16_t colours[2][2] = {{kRed, kBlue}, {kGreen, kGrey}};  // odd pairs, even pairs
    constexpr uint16_t kWhite = 0x7FFF;  // each eye's top 60 lines, so a flipped picture shows
    auto eye = [](uint32_t e, uint16_t colour) {
        if (!gl_renderer_stereo_begin(0, 0, 320, 240, 1)) return -1;
        upload_solid(0, 0, 320, 240, colour);
        upload_solid(0, 0, 320, 60, kWhite);
        return gl_renderer_stereo_end(e, 1);
    };
    for (uint64_t id = 1; id <= 101; ++id) {
        ASSERT_EQ(eye(0, colours[1 - id % 2][0]), 1);
        ASSERT_EQ(eye(1, colours[1 - id % 2][1]), 1);
        ASSERT_EQ(gl_renderer_stereo_publish(id, id, nullptr), 1);
    }
    g_gl_present_hooks.write_png_file_quiet = nullptr;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 300u) << "100 pairs of three files, nothing else";
    for (uint64_t id : {1u, 100u}) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "p%06llu_", static_cast<unsigned long long>(id));
        const uint16_t* pair = colours[1 - id % 2];
        struct File {
            const char* name;
            int w;
        } const kinds[] = {{"left", 640}, {"right", 640}, {"sbs", 1280}};
        for (const File& f : kinds) {
            int w = 0, h = 0;
            const std::vector<uint32_t> px =
                gltest::decode_png((dir / (std::string(stem) + f.name + ".png")).string(), &w, &h);
            ASSERT_EQ(w, f.w) << stem << f.name;
            ASSERT_EQ(h, 480) << stem << f.name;
            size_t wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int e = f.w == 640 ? (f.name[0] == 'r') : x >= 640;
                    wrong += px[size_t(y) * w + x] != rgb_of(y < 60 * kScale ? kWhite : pair[e]);
                }
            EXPECT_EQ(wrong, 0u) << stem << f.name;
        }
    }
    std::filesystem::remove_all(dir);
}

// A dump that cannot be made leaves no partial file, is reported once for the arming, and every pair is published
// and recorded all the same. In the first folder the right eye's name is taken by a folder (the left is written
// whole, nothing after it is tried); the second folder does not exist.
TEST_F(GlStereo, ADumpThatCannotBeMadeIsReportedOnceAndThePairStillPublishes) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gl_stereo_nodump_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "p000001_right.png");
    g_gl_present_hooks.write_png_file_quiet = present_write_png_file_quiet;
    struct Case {
        std::filesystem::path folder;
        const char* report;
        size_t files;  // regular files left: in the first folder pair 1's left and pair 2's three
    } const cases[] = {
        {dir, "kelvardin: stereo pair 1 not dumped (", 4},
        {dir / "missing", "kelvardin: stereo pair 1 not dumped (", 0},
    };
    for (const Case& c : cases) {
        gl_renderer_stereo_dump_arm(c.folder.c_str(), 3);
        testing::internal::CaptureStderr();
        for (uint64_t id = 1; id <= 2; ++id) {
            ASSERT_EQ(run_eye(0, kRed), 1);
            ASSERT_EQ(run_eye(1, kBlue), 1);
            EXPECT_EQ(gl_renderer_stereo_publish(id, id, nullptr), 1) << c.folder;
            EXPECT_EQ(diag().pair_id, id);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const size_t at = err.find(c.report);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find("kelvardin:", at + 1), std::string::npos) << "reported once: " << err;
        EXPECT_EQ(err.find("screenshot"), std::string::npos) << err;
        std::vector<StereoCaptureRecord> records(4);
        EXPECT_EQ(gl_renderer_stereo_capture_records(records.data(), 4), 2u) << c.folder;
        size_t files = 0;
        if (std::filesystem::exists(c.folder))
            for (const auto& entry : std::filesystem::directory_iterator(c.folder)) files += entry.is_regular_file();
        EXPECT_EQ(files, c.files) << c.folder;
    }
    int w = 0, h = 0;
    EXPECT_EQ(gltest::decode_png((dir / "p000001_left.png").string(), &w, &h).size(), size_t(640) * 480)
        << "the file before the failure is whole";
    g_gl_present_hooks.write_png_file_quiet = nullptr;
    std::filesystem::remove_all(dir);
}

TEST_F(GlStereo, EyesRunWithTheRenderThreadOn) {
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    upload_solid(0, 0, 320, 240, kGreen);  // recorded for the render thread
    ASSERT_EQ(gl_renderer_stereo_unavailable(), 0);
    const Surfaces before = snapshot();
    EXPECT_EQ(before.cpu[size_t(10) * 1024 + 10], kGreen);
    EXPECT_EQ(run_eye(0, kRed), 1);
    EXPECT_EQ(run_eye(1, kBlue), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(3, 0, nullptr), 1);
    const Surfaces after = snapshot();
    EXPECT_TRUE(after == before) << differences(before, after);
    gl_renderer_render_thread_stop();
}

}  // namespace
