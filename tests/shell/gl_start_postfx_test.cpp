// The front end's OpenGL start sets up the post effects and blending from the settings: the launcher's
// "vibrant" colour style reaches the renderer as its preset (named by the environment, so it holds for the whole
// process: this program has this one test), bloom takes the configured strength and blending its rates.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/present.h"
#include "shell/gl_start.h"
#include "shell/launcher_settings.h"
#include "shell/video_settings.h"

namespace {

// The bloom strength in force, as the debug server's bloom command reads it back (a strength outside 0..2 and a
// threshold of 0 change nothing).
float bloom_strength() {
    GlBloomDebug d{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &d);
    return d.strength;
}

}  // namespace

TEST(OpenGlStartPostfx, VibrantStyleBloomAndBlendingComeFromTheSettings) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    unsetenv("PSX_POST_SHADER");
    unsetenv("PSX_BLOOM");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    configure_core_gl_context_attributes();
    SDL_Window* window = SDL_CreateWindow("gl start postfx", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gpu_init();

    // The settings file is read from beside the executable, where the presets are laid out; it need not exist.
    zorvane_port.load(std::string(ZP_BUILD_DIR) + "/no-such-settings.ini");
    zorvane_port.values["style"] = "vibrant";
    zorvane_port_environment();
    const std::string preset = std::string(ZP_BUILD_DIR) + "/zorvane-postfx/vibrant.pfx";
    ASSERT_STREQ(std::getenv("PSX_POST_SHADER"), preset.c_str());

    g_video_bloom = 0.25f;
    g_video_post_shader = "ignored-while-the-environment-names-one.pfx";
    g_frame_interpolation = 1;
    g_host_refresh_hz = 120.0;
    g_frame_interpolation_fps = 0;
    g_frame_period_ms = 1000.0 / 60.0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(opengl_backend_start(window, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kelvardin: post shader '" + preset + "' (1 passes)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("kelvardin: GL temporal frame blending enabled: 120.0 presents/s from 60.000 guest frames/s"),
              std::string::npos)
        << out;
    EXPECT_TRUE(gl_renderer_post_shader_loaded_for_test());
    EXPECT_FLOAT_EQ(bloom_strength(), 0.25f);

    // Later calls with other paths leave the environment's preset in place.
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader("/elsewhere/neutral.pfx");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("post"), std::string::npos) << out;
    EXPECT_TRUE(gl_renderer_post_shader_loaded_for_test());

    gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
    opengl_release();
    gr_set_backend(0);
    zorvane_port = ZorvanePortConfig{};
    unsetenv("PSX_POST_SHADER");
    unsetenv("PS1_ZORVANE_FILL_SCREEN");
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
