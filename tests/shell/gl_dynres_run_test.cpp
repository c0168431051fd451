// Dynamic resolution end to end in process: the shell's OpenGL start with dynamic resolution asked for at 4x, then
// the real VBlank callback frame after frame on an injected clock, with a frame hook whose host work costs
// a + b·scale² of the guest period. The scale must go down while loaded and come back once the load stops, as the
// trace and the status report show.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/core.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/dynres.h"
#include "present/frame_pacer.h"
#include "present/present.h"
#include "shell/gl_start.h"
#include "shell/video_settings.h"

namespace {

uint64_t g_now = 1;  // microseconds
double g_a = 0.0, g_b = 0.0;

const PresentClock kClock = {[] { return ++g_now; }, [] { return uint64_t(1000000); }, [] { return g_now / 1000; },
                             [](uint32_t ms) { g_now += uint64_t(ms) * 1000; }};

// The guest frame's host work at the scale in effect.
void simulated_load() {
    DynresStats s{};
    gl_renderer_dynres_stats(&s);
    g_now += uint64_t((g_a + g_b * s.scale * s.scale) * 16667.0);
}

int current_scale() {
    DynresStats s{};
    gl_renderer_dynres_stats(&s);
    return s.scale;
}

bool parses_as_members(const std::string& members) {
    const std::string cmd = std::string(ZP_PYTHON) + " -c \"import json,sys; json.loads('{'+sys.stdin.read()+'}')\"";
    FILE* p = popen(cmd.c_str(), "w");
    if (!p) return false;
    std::fwrite(members.data(), 1, members.size(), p);
    return pclose(p) == 0;
}

TEST(OpenGlDynamicResolution, TheVblankCallbackStepsDownUnderLoadAndBackUpAfterwards) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    configure_core_gl_context_attributes();
    SDL_Window* window = SDL_CreateWindow("dynres", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("gl_dynres_run_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string trace = (folder / "trace.csv").string();
    setenv("PSX_DYNRES_TRACE", trace.c_str(), 1);
    unsetenv("PSX_DYNRES_FORCE");
    gpu_init();
    present_set_clock(&kClock);
    const int saved_min = g_video_dynres_min, saved_lines = g_video_ref_lines, saved_applies = g_video_scale_applies;
    g_video_dynres_env = 1;
    g_video_dynres_min_env = 0;
    g_video_dynres_min = 240;
    g_video_ref_lines = 240;
    g_video_scale_applies = 1;
    GL_BACKEND.set_scale(4);

    testing::internal::CaptureStdout();
    const bool started = opengl_backend_start(window, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << out;
    EXPECT_NE(out.find("kelvardin: dynamic resolution on: 1x..4x (240..960 lines)\n"), std::string::npos) << out;
    ASSERT_EQ(current_scale(), 4);

    gpu_write_gp1(0x03000000u);  // display on
    fntrace_restore_game_started(1);
    mod_register_frame_hook(simulated_load);
    // Loaded: 0.1 + 0.06·16 = 1.06 of the period at 4x, 0.64 at 3x.
    g_a = 0.1, g_b = 0.06;
    for (int i = 0; i < 60 * 12; ++i) sdl_vblank_present();
    const int loaded = current_scale();
    EXPECT_LT(loaded, 4);
    EXPECT_GE(loaded, 2);
    // The load stops: back to the ceiling.
    g_a = 0.05, g_b = 0.01;
    for (int i = 0; i < 60 * 20 && current_scale() < 4; ++i) sdl_vblank_present();
    EXPECT_EQ(current_scale(), 4);
    for (int i = 0; i < 30; ++i) sdl_vblank_present();  // the sample after a step writes its trace row
    EXPECT_EQ(current_scale(), 4);

    std::stringstream text;
    text << std::ifstream(trace).rdbuf();
    const std::string csv = text.str();
    EXPECT_NE(csv.find("step 4->" + std::to_string(loaded)), std::string::npos) << csv.substr(0, 2000);
    EXPECT_NE(csv.find("step " + std::to_string(loaded) + "->4"), std::string::npos) << csv.substr(0, 2000);
    char json[4096];
    const int n = psx_dynres_status_json(json, sizeof json);
    ASSERT_GT(n, 0);
    ASSERT_LT(size_t(n), sizeof json);
    const std::string status(json, size_t(n));
    EXPECT_TRUE(parses_as_members(status)) << status;
    EXPECT_NE(status.find("\"level\":4,"), std::string::npos) << status;
    EXPECT_NE(status.find("\"steps\":2,"), std::string::npos) << status;
    EXPECT_NE(status.find("\"last_from\":" + std::to_string(loaded) + ",\"last_to\":4,"), std::string::npos) << status;

    auto& hooks = mod_frame_hooks();
    for (auto it = hooks.begin(); it != hooks.end();)
        it = *it == simulated_load ? hooks.erase(it) : it + 1;
    present_set_clock(nullptr);
    unsetenv("PSX_DYNRES_TRACE");
    g_video_dynres_env = -1;
    g_video_dynres_min = saved_min, g_video_ref_lines = saved_lines, g_video_scale_applies = saved_applies;
    opengl_release();
    GL_BACKEND.set_scale(1);
    gl_renderer_set_dynamic_resolution(0);
    gr_set_backend(0);
    if (g_dynres.trace) std::fclose(static_cast<FILE*>(g_dynres.trace));
    g_dynres = DynresState{};
    std::filesystem::remove_all(folder);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
