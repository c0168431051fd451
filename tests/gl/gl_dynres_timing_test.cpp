// Dynamic resolution's timing mode, in a program of its own: the switch is read once per process. Each phase of a
// scale change then ends with the GPU finished, and the change prints its phase times.
#include <cstdlib>
#include <regex>
#include <string>

#include "gl_test_util.h"
#include "present/dynres.h"

namespace {

TEST(GlDynresTiming, AStepPrintsItsPhaseTimes) {
    setenv("PSX_DYNRES_TIMING", "1", 1);
    SDL_Window* window = nullptr;
    ASSERT_TRUE(gltest::start_gl(4, &window));
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::regex line(
        "kelvardin: dynamic resolution 4x -> 2x in [0-9]+\\.[0-9]{2} ms \\(drain [0-9]+\\.[0-9]{2}, 1x\\+rects "
        "[0-9]+\\.[0-9]{2}, reseed [0-9]+\\.[0-9]{2}, rects back [0-9]+\\.[0-9]{2}, wide [0-9]+\\.[0-9]{2}\\)\n");
    EXPECT_TRUE(std::regex_search(out, line)) << out;
    DynresStats s{};
    gl_renderer_dynres_stats(&s);
    EXPECT_GT(s.last_ms, 0.0);
    EXPECT_GE(s.last_ms, s.last_prep_ms + s.last_seed_ms + s.last_rects_ms + s.last_wide_ms - 1e-6);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
    gl_renderer_set_dynamic_resolution(0);
    SDL_DestroyWindow(window);
    unsetenv("PSX_DYNRES_TIMING");
}

}  // namespace
