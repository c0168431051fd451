// The OpenGL back end at the front end's start, in process on SDL's offscreen driver with Mesa's software
// OpenGL: a context that starts switches the renderer interface to OpenGL with its scale; one whose pipeline
// cannot be built leaves the software back end, the OpenGL renderer saying why.
#include <SDL.h>
#include <gtest/gtest.h>

#include <SDL_opengl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "shell/frontend.h"
#include "shell/gl_start.h"
#include "shell/runtime_files.h"
#include "present/present.h"
#include "shell/video_settings.h"
#include "shell_test_support.h"

extern "C" void gl_renderer_set_proc_hidden_for_test(const char* name);

namespace {

// A hidden 320 x 240 window for an OpenGL 3.3 core context from Mesa's software driver on SDL's offscreen driver.
SDL_Window* offscreen_gl_window(const char* title) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    configure_core_gl_context_attributes();
    return SDL_CreateWindow(title, 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

}  // namespace

TEST(OpenGlStart, ContextSelectsOpenGlOrLeavesSoftware) {
    SDL_Window* window = offscreen_gl_window("gl start");
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gpu_init();
    struct Case {
        const char* hidden_entry;  // an entry point the function lookup pretends not to know
        SDL_Window* window;
        bool active;
        const char* message;  // the OpenGL renderer's own line (empty: none looked for)
    } cases[] = {
        {nullptr, window, true, "kelvardin: renderer = opengl ("},
        {"glBindFragDataLocationIndexed", window, false,
         "kelvardin: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"},
        {nullptr, nullptr, false, "kelvardin: GL context creation failed (no window)"},
        {nullptr, window, true, ""},  // a later start works again
    };
    for (const Case& c : cases) {
        gl_renderer_set_proc_hidden_for_test(c.hidden_entry);
        g_video_scale = 7;
        testing::internal::CaptureStdout();
        const bool active = opengl_backend_start(c.window, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        gl_renderer_set_proc_hidden_for_test(nullptr);
        const std::string what = c.hidden_entry ? c.hidden_entry : (c.window ? "window" : "no window");
        EXPECT_EQ(active, c.active) << what << "\n" << out;
        EXPECT_EQ(g_gl_active, c.active) << what;
        EXPECT_EQ(gr_backend(), c.active ? 1 : 0) << what;
        EXPECT_EQ(g_video_scale, gr_scale()) << what;
        EXPECT_NE(out.find(c.message), std::string::npos) << what << "\n" << out;
        EXPECT_EQ(out.find("requested but unavailable"), std::string::npos) << what << "\n" << out;
        opengl_release();
        gr_set_backend(0);
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The shell's release of the OpenGL back end with the render thread running: the thread stops, the context goes,
// and what was drawn through the render thread is in the GPU's VRAM image afterwards.
TEST(OpenGlStart, ReleaseWithTheRenderThreadRunningHandsVramBack) {
    SDL_Window* window = offscreen_gl_window("gl release");
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gpu_init();
    ASSERT_TRUE(opengl_backend_start(window, 0));
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    for (uint32_t word : {0x0200FF00u, uint32_t(16 | 8 << 16), uint32_t(32 | 4 << 16)}) gpu_write_gp0(word);  // green
    gl_renderer_render_thread_frame_boundary();
    for (uint32_t word : {0x020000FFu, uint32_t(16 | 12 << 16), uint32_t(32 | 4 << 16)}) gpu_write_gp0(word);  // red
    opengl_release();
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_FALSE(g_gl_active);
    const uint16_t* vram = gpu_get_vram();
    EXPECT_EQ(vram[9 * 1024 + 20], 0x03E0);
    EXPECT_EQ(vram[13 * 1024 + 20], 0x001F);
    gr_set_backend(0);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The bezel artwork a mod chose: read beside the executable (or from its absolute path), decoded and shown in
// the bars around the picture; a missing or undecodable file is named in its message and start-up goes on.
TEST(OpenGlStart, BezelArtworkIsLoadedBesideTheExecutableOrNamedWhenItIsNot) {
    SDL_Window* window = offscreen_gl_window("gl bezel");
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gpu_init();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bezel_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "art");
    std::vector<uint8_t> orange(size_t(4) * 2 * 3);
    for (size_t i = 0; i < orange.size(); i += 3) orange[i] = 255, orange[i + 1] = 128, orange[i + 2] = 0;
    ASSERT_EQ(present_write_png_file((dir / "art" / "frame.png").string().c_str(), orange.data(), 4, 2), 1);
    { std::ofstream((dir / "art" / "notes.png").string()) << "not a picture"; }
    struct Case {
        std::string bezel_path;
        bool loaded;
        std::string said;
    } const cases[] = {
        {"art/frame.png", true, "kelvardin: bezel artwork 4x2 from " + (dir / "art/frame.png").string() + "\n"},
        {(dir / "art/frame.png").string(), true,
         "kelvardin: bezel artwork 4x2 from " + (dir / "art/frame.png").string() + "\n"},
        {"art/missing.png", false, "kelvardin: bezel artwork not loaded: " + (dir / "art/missing.png").string() + "\n"},
        {"art/notes.png", false, "kelvardin: bezel artwork not loaded: " + (dir / "art/notes.png").string() + "\n"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(opengl_backend_start(window, 0));
        g_bezel_path = c.bezel_path;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(bezel_artwork_start(dir), c.loaded) << c.bezel_path;
        // The artwork's line: what it shows on stdout, what it could not load on stderr.
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(said + testing::internal::GetCapturedStderr(), c.said) << c.bezel_path;
        EXPECT_EQ(gl_renderer_has_bezel_for_test(), c.loaded ? 1 : 0) << c.bezel_path;
        if (c.loaded) {
            // A 21:9 picture leaves bars above and below: the artwork shows there, the picture between them.
            setenv("PS1_ZORVANE_OUTPUT_ASPECT", "21:9", 1);
            gl_renderer_invalidate_present();
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
            uint8_t bar[4] = {}, picture[4] = {};
            glReadBuffer(GL_BACK);
            glReadPixels(160, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bar);
            glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, picture);
            EXPECT_EQ(bar[0], 255) << c.bezel_path;
            EXPECT_EQ(bar[1], 128) << c.bezel_path;
            EXPECT_EQ(bar[2], 0) << c.bezel_path;
            EXPECT_EQ(picture[0], 0) << c.bezel_path << ": VRAM is black";
        }
        opengl_release();
        gr_set_backend(0);
    }
    g_bezel_path.clear();
    g_gl_active = false;
    EXPECT_FALSE(bezel_artwork_start(dir)) << "no OpenGL back end";
    std::filesystem::remove_all(dir);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Temporal blending is set up against the panel's rate: the front end probes the panel before it configures
// blending, so the blend runs at the panel's 144 Hz and not at the guest's rate.
TEST(OpenGlStart, BlendingFollowsThePanelProbedBeforeIt) {
    ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ScopedEnv mesa("LIBGL_ALWAYS_SOFTWARE", "1");
    ScopedEnv panel("PSX_HOST_REFRESH_HZ", "144");
    g_headless = false;
    g_headless_opengl = false;
    g_hidden_window = true;
    g_video_renderer = 1;
    g_video_renderer_explicit = true;
    g_video_scale = 1;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = 0;
    testing::internal::CaptureStdout();
    apply_renderer_settings(false);
    const bool started = frontend_start("blend after probe", {.buffer_ms = 60});
    const std::string out = testing::internal::GetCapturedStdout();
    g_frame_interpolation = 0;
    g_video_renderer_explicit = false;
    ASSERT_TRUE(started) << out;
    EXPECT_EQ(gr_backend(), 1) << out;
    const size_t probe = out.find("kelvardin: host panel 144.0 Hz");
    const size_t blend = out.find("kelvardin: GL temporal frame blending enabled: 144.0 presents/s");
    EXPECT_NE(probe, std::string::npos) << out;
    ASSERT_NE(blend, std::string::npos) << out;
    EXPECT_LT(probe, blend) << out;
    frontend_release();
    gr_set_backend(0);
}

// OpenGL on a software rasteriser (Mesa's llvmpipe here) is slower than the software back end: the default
// renderer gives it up with one line, while a user who asked for OpenGL keeps it.
TEST(OpenGlStart, ASoftwareRasteriserGivesWayToTheSoftwareRendererUnlessOpenGlWasAskedFor) {
    ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ScopedEnv mesa("LIBGL_ALWAYS_SOFTWARE", "1");
    g_headless = false;
    g_headless_opengl = false;
    g_hidden_window = true;
    const char* line = "kelvardin: OpenGL draws on a software rasteriser (llvmpipe";
    for (const bool asked : {false, true}) {
        g_video_renderer = 1;
        g_video_renderer_explicit = asked;
        g_video_scale = 1;
        testing::internal::CaptureStdout();
        apply_renderer_settings(false);
        const bool started = frontend_start("software rasteriser", {.buffer_ms = 60});
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started) << out;
        EXPECT_EQ(gr_backend(), asked ? 1 : 0) << asked << "\n" << out;
        EXPECT_EQ(g_gl_active, asked) << out;
        size_t lines = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++lines;
        EXPECT_EQ(lines, asked ? 0u : 1u) << out;
        if (!asked) {
            EXPECT_NE(present_sdl_renderer(), nullptr) << "the software back end presents through SDL";
        }
        frontend_release();
        gr_set_backend(0);
    }
    g_video_renderer_explicit = false;
}
