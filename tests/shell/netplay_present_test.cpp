// A netplay session's renderer choice on a real window (SDL's offscreen driver, Mesa's software OpenGL): the SDL
// software present path it builds, the dual raster it turns on under OpenGL, and the teardown that gives both
// back while keeping the process.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/present.h"
#include "shell/frontend.h"
#include "shell/gl_start.h"
#include "shell/netplay_glue.h"
#include "shell/video_settings.h"

namespace {

// Each test starts from the software backend with the session's renderer choice unlocked, opens
// its own hidden window and lets the frontend pick a present path for it. The window, backend,
// scale and lock flags are process globals, so SetUp and TearDown bring them to a known state on
// both sides of a test.
class NetplayPresent : public testing::Test {
protected:
    void SetUp() override {
        // Both variables must be set before SDL starts its video subsystem. The last argument
        // differs on purpose: the offscreen driver replaces any value in the environment, while a
        // LIBGL_ALWAYS_SOFTWARE already set there is kept.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        gpu_init();
        gr_set_backend(0);
        // A lock left over from an earlier test would make the forced choice return without doing
        // anything, as the second call in the OpenGL test shows.
        s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
    }
    void TearDown() override {
        // The window goes first, while the video subsystem that owns it is still up. This also
        // runs when an ASSERT ended the test early.
        frontend_destroy_window();
        gr_set_backend(0);
        gr_set_scale(1);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    SDL_Window* open_window(uint32_t flags) {
        // SDL applies the context attributes when it creates an OpenGL window, so they have to be
        // set before SDL_CreateWindow.
        configure_core_gl_context_attributes();
        sdl_window = SDL_CreateWindow("netplay", 0, 0, 320, 240, SDL_WINDOW_HIDDEN | flags);
        present_set_window(sdl_window);
        return sdl_window;
    }
};

TEST_F(NetplayPresent, SoftwarePresentPathIsBuiltOnAWindowAndRefusedWithoutOne) {
    EXPECT_EQ(ensure_sw_sdl_present(), -1);
    ASSERT_NE(open_window(0), nullptr) << SDL_GetError();
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    EXPECT_NE(present_sdl_renderer(), nullptr);
    int w = 0, h = 0;
    EXPECT_NE(present_sdl_texture(&w, &h), nullptr);
    // The texture stays 640 by 576 whatever the aspect; only the logical size below follows it,
    // with the height fixed at 480 and the width rounded down from 853.3.
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 576);
    EXPECT_GE(present_pixel_buffer_capacity(), uint64_t(640 * 576));
    EXPECT_EQ(g_logical_w, 853);  // 16 x 480 / 9, letterboxed
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(present_sdl_renderer(), &lw, &lh);
    EXPECT_EQ(lw, 853);
    EXPECT_EQ(lh, 480);
    EXPECT_EQ(ensure_sw_sdl_present(), 0);  // ready: nothing made twice
    // TearDown does not restore the aspect, so the test sets 4:3 again for those that follow.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
}

TEST_F(NetplayPresent, OpenGlSessionTurnsDualRasterOnAndTeardownGivesItBack) {
    ASSERT_NE(open_window(SDL_WINDOW_OPENGL), nullptr) << SDL_GetError();
    g_video_scale = 3;
    ASSERT_TRUE(opengl_backend_start(sdl_window, 0));
    // Read after the backend has started, so that the expected log text follows the scale in
    // effect rather than the 3 asked for above.
    const int scale = g_video_scale;
    testing::internal::CaptureStderr();
    psx_frontend_netplay_force_sw_gpu();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kelvardin: netplay dual-raster (SW@1x CPU-auth + OpenGL@" + std::to_string(scale) +
                       "x present; no FBO readback)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    // Backend 1 is OpenGL and 0 is the software one. Here OpenGL presents while the simulation
    // stays at native scale with the CPU's copy as the authority, so presenting from the FBO is
    // off.
    EXPECT_EQ(gr_backend(), 1);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
    EXPECT_EQ(s_netplay_gl_present, 1);
    EXPECT_EQ(s_netplay_sim_native_scale, 1);
    EXPECT_EQ(g_gl_fbo_present, 0);
    EXPECT_EQ(netplay_gl_dual_quality(), 1);

    // A second call finds the choice locked and says nothing.
    testing::internal::CaptureStderr();
    psx_frontend_netplay_force_sw_gpu();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);

    teardown_game_session_keep_lobby();
    EXPECT_FALSE(g_gl_active);
    // The teardown has to release the lock as well as the renderer, or the next session in the
    // same process could not choose again.
    EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
    EXPECT_EQ(s_netplay_gl_present, 0);
    EXPECT_EQ(s_netplay_sim_native_scale, 0);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 0);
    EXPECT_EQ(netplay_gl_dual_quality(), 0);
    EXPECT_EQ(sdl_window, nullptr);
    // The present module holds its own window pointer, set in open_window, so it must be cleared
    // along with sdl_window.
    EXPECT_EQ(present_window(), nullptr);
    EXPECT_EQ(present_pixel_buffer_capacity(), 0u);
}

TEST_F(NetplayPresent, SoftwareSessionPresentsThroughSdlAtScaleOne) {
    ASSERT_NE(open_window(0), nullptr) << SDL_GetError();
    testing::internal::CaptureStderr();
    psx_frontend_netplay_force_sw_gpu();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kelvardin: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n"), std::string::npos)
        << err;
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(gr_scale(), 1);
    // Unlike the dual raster above, the pure software path leaves this flag at 1.
    EXPECT_EQ(g_gl_fbo_present, 1);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
    EXPECT_NE(present_sdl_renderer(), nullptr);
    teardown_game_session_keep_lobby();
    EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
    // Neither the session teardown check above nor TearDown covers this flag, so the test clears
    // it itself.
    g_gl_fbo_present = 0;
}

}  // namespace
