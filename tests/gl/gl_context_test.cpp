// The context's start, its fallback when the pipeline cannot be built, the allocation retry at lower scales,
// and shutdown.
#include <string>

#include "gl_test_util.h"
#include "widescreen/widescreen.h"
#include "present/present.h"

namespace {

// The expected width is 1024 times the scale; the height is checked as half of it, since VRAM is
// 1024 x 512.
struct StartCase {
    int scale;
    const char* ready_line;
    int fbo_w;
};

// Holds no state. The parameterised cases run as Scales/GlStart and the plain tests below as
// GlStart, so a test filter for one does not pick up the other.
class GlStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(GlStart, ReportsReadinessWithItsLogLines) {
    const StartCase& c = GetParam();
    SDL_Window* w = gltest::make_window();
    ASSERT_NE(w, nullptr) << SDL_GetError();
    // The scale must be set before the context starts, because the surfaces are created at that
    // size during the start.
    GL_BACKEND.set_scale(c.scale);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(w);
    // The capture ends before the first assertion, so a failed start still prints its log and
    // leaves stdout restored.
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1) << log;
    EXPECT_NE(log.find("kelvardin: OpenGL context created ("), std::string::npos) << log;
    EXPECT_NE(log.find(c.ready_line), std::string::npos) << log;
    EXPECT_NE(log.find("kelvardin: GL textured batching = LLE\n"), std::string::npos) << log;
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    GlScaleInfo info{};
    EXPECT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.effective_scale, c.scale);
    EXPECT_EQ(info.fbo_w, c.fbo_w);
    EXPECT_EQ(info.fbo_h, c.fbo_w / 2);
    EXPECT_EQ(GL_BACKEND.scale(), c.scale);
    gl_renderer_shutdown();
    // Shutdown withdraws the back end as well as the context, so callers asking for it afterwards
    // get null.
    EXPECT_EQ(gl_backend_get(), nullptr);
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, GlStart,
    ::testing::Values(
        StartCase{1,
                  "kelvardin: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, "
                  "GPU copy/upload)\n",
                  1024},
        StartCase{2,
                  "kelvardin: GL GPU pipeline ready (internal scale 2x, mask-bit stencil, texture window, "
                  "GPU copy/upload)\n",
                  2048}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return "Scale" + std::to_string(i.param.scale); });

// Hides one entry point the pipeline cannot do without, so the context itself can be created but
// the start as a whole must answer 0.
TEST(GlStart, MissingRequiredEntryPointFallsBackToSoftware) {
    SDL_Window* w = gltest::make_window();
    ASSERT_NE(w, nullptr);
    gl_renderer_set_proc_hidden_for_test("glBindFragDataLocationIndexed");
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(w), 0);
    // Asks for the OpenGL back end although its start failed; the choice must stay on software,
    // both in the number reported and in the table of operations in use.
    gr_set_backend(1);
    const std::string log = testing::internal::GetCapturedStdout();
    // The hidden name is global state. It is cleared before the checks so that later tests find
    // every entry point again.
    gl_renderer_set_proc_hidden_for_test(nullptr);
    // The three escaped bytes are the UTF-8 form of the dash in the message, so the search matches
    // byte for byte.
    EXPECT_NE(log.find("kelvardin: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(gl_backend_get(), nullptr);
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(gr_current_ops_for_test(), &SW_BACKEND);
    gl_renderer_shutdown();  // after a failed init: nothing through GL, state cleared
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
}

// The counterpart of the test above: a function only some features need may be absent, and the
// start still succeeds.
TEST(GlStart, OptionalEntryPointMayBeMissing) {
    SDL_Window* w = gltest::make_window();
    ASSERT_NE(w, nullptr);
    gl_renderer_set_proc_hidden_for_test("glQueryCounter");
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(w), 1);
    testing::internal::GetCapturedStdout();
    gl_renderer_set_proc_hidden_for_test(nullptr);
    gl_renderer_shutdown();
}

TEST(GlStart, WithoutAWindowTheContextIsRefused) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(nullptr), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    // Only the text up to the bracket is compared, since the reason after it depends on the
    // platform.
    EXPECT_NE(log.find("kelvardin: GL context creation failed ("), std::string::npos) << log;
}

// Starts, shuts down and starts again on the same window, which would expose GL objects or flags
// left over from the first context.
TEST(GlStart, SecondInitStillDraws) {
    SDL_Window* w = nullptr;
    ASSERT_TRUE(gltest::start_gl(1, &w));
    gl_renderer_shutdown();
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_init_context(w), 1);
    testing::internal::GetCapturedStdout();
    // The machine state is reset and the renderer bound to VRAM before restaging, so the new
    // surface receives the current VRAM before anything is drawn on it.
    gpu_reset_state(1);
    gr_init(gpu_get_vram());
    gl_renderer_restage_vram_after_savestate();
    // The fill covers columns 16 to 31 and rows 16 to 23, so (20, 20) lies inside it. The peek
    // reads the GL surface and not the CPU's copy, which proves the draw reached the new context.
    gr_fill_rect(16, 16, 16, 8, 0x1234);
    uint16_t word = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(20, 20, 1, 1, &word), 1);
    EXPECT_EQ(word, 0x1234);
    gl_renderer_shutdown();
}

TEST(GlStart, SurfacesThatCannotBeAllocatedRetryOneScaleLower) {
    SDL_Window* w = gltest::make_window();
    ASSERT_NE(w, nullptr);
    unsetenv("PSX_GL_HIRES_WINDOW");
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    // Every surface above 3x is made to fail, so the 4x request needs exactly one retry and ends
    // with a width of 3 * 1024 = 3072.
    gl_renderer_set_alloc_fail_above_for_test(3);
    GL_BACKEND.set_scale(4);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(w);
    const std::string log = testing::internal::GetCapturedStdout();
    // Both the limit and the environment variable are undone before the first ASSERT, which would
    // otherwise leave the function and let them reach later tests.
    gl_renderer_set_alloc_fail_above_for_test(0);
    unsetenv("PSX_GL_HIRES_WINDOW");
    ASSERT_EQ(ok, 1) << log;
    EXPECT_NE(log.find("kelvardin: GL hr surface 4096x2048 (4x) failed to allocate; retrying at 3x\n"),
              std::string::npos)
        << log;
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.gl_alloc_retries, 1);
    EXPECT_EQ(info.effective_scale, 3);
    EXPECT_EQ(info.fbo_w, 3072);
    gl_renderer_shutdown();
}

// The back end at 4x on a GPU whose largest surface is 2048 pixels wide, its start-up lines kept out of the log.
bool start_4x_within_2048() {
    // The variable is set only around the start and is gone before the callers ask for an aspect,
    // so they depend on the limit the back end took in while starting.
    setenv("PSX_GL_MAX_DIM", "2048", 1);
    testing::internal::CaptureStdout();
    const bool ok = gltest::start_gl(4);
    testing::internal::GetCapturedStdout();
    unsetenv("PSX_GL_MAX_DIM");
    return ok;
}

TEST(GlStart, FitWideAspectNarrowsToTheGpuLimit) {
    ASSERT_TRUE(start_4x_within_2048());
    struct {
        int num, den, changed, want_num, want_den;
    } const cases[] = {{16, 9, 0, 16, 9}, {32, 9, 1, 511, 240}, {4, 3, 0, 4, 3}};
    for (const auto& c : cases) {
        // The aspect is passed in and out through the same variables, so each row works on copies.
        int num = c.num, den = c.den;
        EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &num, &den), c.changed) << c.num << ":" << c.den;
        EXPECT_EQ(num, c.want_num);
        EXPECT_EQ(den, c.want_den);
    }
    int num = 32, den = 9;
    // A display width of zero gives nothing to fit, and the call reports no change.
    EXPECT_EQ(gl_renderer_fit_wide_aspect(0, &num, &den), 0);
    gl_renderer_shutdown();
}

// The present driver's adaptive aspect for the window: with native-wide drawing, a window wider than the GPU's
// largest wide surface allows gets the widest aspect that surface holds; without it, the window's own aspect.
TEST(GlStart, AdaptiveWindowAspectFitsTheWideSurfaceToTheGpuLimit) {
    ASSERT_TRUE(start_4x_within_2048());
    ASSERT_EQ(gpu_ws_display_width(), 256);  // the reset display: 2048 / 4 - 1 columns hold 511:192 of it
    struct {
        int native_wide, w, h, want_num, want_den;
    } const cases[] = {{1, 3200, 900, 511, 192}, {0, 3200, 900, 32, 9}, {1, 1600, 900, 16, 9}, {1, 800, 600, 4, 3}};
    for (const auto& c : cases) {
        g_ws_native_wide = c.native_wide;
        int num = 0, den = 0;
        ASSERT_TRUE(present_adaptive_aspect(c.w, c.h, &num, &den));
        EXPECT_EQ(num, c.want_num) << c.native_wide << " " << c.w << "x" << c.h;
        EXPECT_EQ(den, c.want_den) << c.native_wide << " " << c.w << "x" << c.h;
    }
    // The flag is a global shared with other tests, so it goes back to off.
    g_ws_native_wide = 0;
    gl_renderer_shutdown();
}

}  // namespace
