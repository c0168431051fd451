// Dynamic resolution end to end in process: the shell's OpenGL start with dynamic resolution asked for at 4x, then
// the real VBlank callback frame after frame on an injected clock. Without the render thread a frame hook's host
// work costs a + b·scale² of the guest period; with it, every frame the render thread times costs c·scale² more.
// Either way the scale must go down while loaded and come back once the load stops, as the trace and the status
// report show.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../gl/dynres_scene.h"
#include "../gl/rescale_model.h"
#include "diag/diag.h"
#include "gl/frame_pacer.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth_ring.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/dynres.h"
#include "present/present.h"
#include "shell/gl_start.h"
#include "shell/video_settings.h"

namespace {

// The injected clock, in microseconds. The main thread's time passes with its frames (the frame hook's work, the
// pacer's sleeps); any other thread's only by a microsecond a reading. A render-thread frame therefore costs
// what the test adds to it, and the main thread's waits for the render thread are a few readings, however long
// they take in real time.
std::thread::id g_main_thread;
std::atomic<uint64_t> g_now{1};
thread_local uint64_t t_worker_now = 1;

uint64_t clock_read() {
    if (std::this_thread::get_id() == g_main_thread) return ++g_now;
    return ++t_worker_now;
}
void clock_sleep(uint32_t ms) {
    if (std::this_thread::get_id() == g_main_thread)
        g_now += uint64_t(ms) * 1000;
    else
        t_worker_now += uint64_t(ms) * 1000;
}
const PresentClock kClock = {
    clock_read, [] { return uint64_t(1000000); },
    [] { return (std::this_thread::get_id() == g_main_thread ? g_now.load() : t_worker_now) / 1000; }, clock_sleep};

double g_a = 0.0, g_b = 0.0;

int current_scale() {
    DynresStats s{};
    gl_renderer_dynres_stats(&s);
    return s.scale;
}

// The guest frame's host work at the scale in effect.
void simulated_load() {
    const int s = current_scale();
    g_now += uint64_t((g_a + g_b * s * s) * 16667.0);
}

bool parses_as_members(const std::string& members) {
    const std::string cmd = std::string(ZP_PYTHON) + " -c \"import json,sys; json.loads('{'+sys.stdin.read()+'}')\"";
    FILE* p = popen(cmd.c_str(), "w");
    if (!p) return false;
    std::fwrite(members.data(), 1, members.size(), p);
    return pclose(p) == 0;
}

std::string status_json() {
    char json[4096];
    const int n = psx_dynres_status_json(json, sizeof json);
    if (n <= 0 || size_t(n) >= sizeof json) return "";
    return std::string(json, size_t(n));
}

class OpenGlDynamicResolution : public ::testing::Test {
protected:
    SDL_Window* window_ = nullptr;
    std::filesystem::path folder_;
    std::string trace_;
    int saved_min_ = 0, saved_lines_ = 0, saved_applies_ = 0, saved_rth_ = 0, saved_pt_ = 0, saved_frames_ = 0;
    std::string start_output_;

    // Starts OpenGL at 4x with dynamic resolution asked for, tracing into the test's folder.
    void SetUp() override {
        g_main_thread = std::this_thread::get_id();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        configure_core_gl_context_attributes();
        window_ = SDL_CreateWindow("dynres", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        folder_ = std::filesystem::temp_directory_path() / ("gl_dynres_run_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        trace_ = (folder_ / "trace.csv").string();
        setenv("PSX_DYNRES_TRACE", trace_.c_str(), 1);
        unsetenv("PSX_DYNRES_FORCE");
        gpu_init();
        present_set_clock_for_test(&kClock);
        saved_min_ = g_video_dynres_min, saved_lines_ = g_video_ref_lines, saved_applies_ = g_video_scale_applies;
        saved_rth_ = g_render_thread, saved_pt_ = g_present_thread, saved_frames_ = g_render_thread_frames;
        g_video_dynres_env = 1;
        g_video_dynres_min_env = 0;
        g_video_dynres_min = 240;
        g_video_ref_lines = 240;
        g_video_scale_applies = 1;
        GL_BACKEND.set_scale(4);

        testing::internal::CaptureStdout();
        const bool started = opengl_backend_start(window_, 0);
        start_output_ = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started) << start_output_;
        EXPECT_NE(start_output_.find("kelvardin: dynamic resolution on: 1x..4x (240..960 lines)\n"), std::string::npos)
            << start_output_;
        ASSERT_EQ(current_scale(), 4);
    }

    void TearDown() override {
        auto& hooks = mod_frame_hooks();
        for (auto it = hooks.begin(); it != hooks.end();) it = *it == simulated_load ? hooks.erase(it) : it + 1;
        gl_renderer_render_thread_frame_cost_for_test(0);
        gl_renderer_render_thread_stop();
        gl_renderer_render_thread_measure(0);
        present_set_clock_for_test(nullptr);
        unsetenv("PSX_DYNRES_TRACE");
        g_video_dynres_env = -1;
        g_video_dynres_min = saved_min_, g_video_ref_lines = saved_lines_, g_video_scale_applies = saved_applies_;
        g_render_thread = saved_rth_, g_present_thread = saved_pt_, g_render_thread_frames = saved_frames_;
        opengl_release();
        GL_BACKEND.set_scale(1);
        gl_renderer_set_dynamic_resolution(0);
        gr_set_backend(0);
        if (g_dynres.trace) std::fclose(static_cast<FILE*>(g_dynres.trace));
        g_dynres = DynresState{};
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    std::string trace_text() const {
        std::stringstream text;
        text << std::ifstream(trace_).rdbuf();
        return text.str();
    }
};

TEST_F(OpenGlDynamicResolution, TheVblankCallbackStepsDownUnderLoadAndBackUpAfterwards) {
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

    const std::string csv = trace_text();
    EXPECT_NE(csv.find("step 4->" + std::to_string(loaded)), std::string::npos) << csv.substr(0, 2000);
    EXPECT_NE(csv.find("step " + std::to_string(loaded) + "->4"), std::string::npos) << csv.substr(0, 2000);
    const std::string status = status_json();
    ASSERT_FALSE(status.empty());
    EXPECT_TRUE(parses_as_members(status)) << status;
    EXPECT_NE(status.find("\"level\":4,"), std::string::npos) << status;
    EXPECT_NE(status.find("\"steps\":2,"), std::string::npos) << status;
    EXPECT_NE(status.find("\"last_from\":" + std::to_string(loaded) + ",\"last_to\":4,"), std::string::npos) << status;
}

TEST_F(OpenGlDynamicResolution, TheRenderThreadControllerStepsDownUnderRenderCostAndBackUpAfterwards) {
    using rescale_model::Picture;
    g_render_thread = 1, g_present_thread = 0, g_render_thread_frames = 2;
    // A 320 x 240 display at (0, 0) and a drawing area outside it: both are kept at full detail by every step.
    dynres_scene::show_display(0, 0, true);
    gr_set_draw_area(600, 300, 699, 379);
    const rescale_model::Rect display = dynres_scene::display_rect();
    ASSERT_EQ(display.w, 320);
    ASSERT_EQ(display.h, 240);
    const std::vector<rescale_model::Rect> kept = {display, {600, 300, 100, 80}};
    gl_renderer_flush_cpu_uploads();  // nothing staged may overwrite the picture written below
    Picture model = rescale_model::unique_picture(4, 1024);
    ASSERT_EQ(gl_renderer_surface_io_for_test(-1, 1, model.px.data()), 1);
    fntrace_restore_game_started(1);

    // Each step the controller takes, seen at the VBlank that records it: the surface then holds the old picture
    // mapped by the rescale rule.
    std::vector<int> levels = {4};
    const auto run = [&](int frames, int until_level) {
        for (int i = 0; i < frames; ++i) {
            sdl_vblank_present();
            const int now = current_scale();
            if (now == levels.back()) continue;
            const std::string what = std::to_string(levels.back()) + " -> " + std::to_string(now);
            levels.push_back(now);
            model = rescale_model::rescaled(model, now, kept);
            Picture got{now, 1024, {}};
            got.px.assign(model.px.size(), 0);
            EXPECT_EQ(gl_renderer_surface_io_for_test(-1, 0, got.px.data()), 1) << what;
            EXPECT_EQ(rescale_model::differences(model, got, 0, 1024), "") << what;
            if (now == until_level) return;
        }
    };

    // Loaded: 1.668 ms·scale² is 1.6 of the period at 4x, 0.9 at 3x and 0.4 at 2x. Fast descent, armed by the
    // game's entry, goes straight to 2x, the highest scale whose area brings the load under 0.78.
    gl_renderer_render_thread_frame_cost_for_test(1668000);
    // Started here as the first VBlank would start it (that one tries once a process).
    ASSERT_EQ(gl_renderer_render_thread_start(g_render_thread_frames), 1);
    run(60 * 12, 0);
    EXPECT_EQ(levels, (std::vector<int>{4, 2})) << "one step down, then the load fits";
    // The load stops: up a level at a time, back to the ceiling.
    gl_renderer_render_thread_frame_cost_for_test(100000);
    run(60 * 20, 4);
    EXPECT_EQ(levels, (std::vector<int>{4, 2, 3, 4}));
    run(30, 0);  // the sample after a step writes its trace row
    EXPECT_EQ(current_scale(), 4);
    EXPECT_EQ(gl_renderer_render_thread_active(), 1);

    const std::string csv = trace_text();
    EXPECT_NE(csv.find("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n"),
              std::string::npos)
        << csv.substr(0, 2000);
    for (const char* step : {"step 4->2", "step 2->3", "step 3->4"})
        EXPECT_NE(csv.find(step), std::string::npos) << step << " in " << csv.substr(0, 4000);
    EXPECT_NE(csv.find(",fast descent (predicted from area)\n"), std::string::npos) << csv.substr(0, 2000);
    EXPECT_NE(csv.find(",headroom\n"), std::string::npos) << csv.substr(0, 4000);
    const std::string status = status_json();
    ASSERT_FALSE(status.empty());
    EXPECT_TRUE(parses_as_members(status)) << status;
    for (const char* member : {"\"mode\":\"render_thread\",", "\"level\":4,", "\"downs\":1,", "\"ups\":2,",
                               "\"undos\":0,", "\"steps\":3,", "\"last_from\":3,\"last_to\":4,", "\"fast_downs\":1,"})
        EXPECT_NE(status.find(member), std::string::npos) << member << " in " << status;
    // The render thread's frames cost what the test adds (0.1 ms·16 at 4x) and a few readings of the clock: its
    // real work does not pass the injected clock, and GPU times, which are real, are not taken beside it.
    const size_t at = status.find("\"cpu_ms\":");
    ASSERT_NE(at, std::string::npos) << status;
    const double cpu_ms = std::strtod(status.c_str() + at + 9, nullptr);
    EXPECT_GE(cpu_ms, 1.6) << status;
    EXPECT_LT(cpu_ms, 1.65) << status;
    EXPECT_NE(status.find("\"gpu_ms\":0.000,"), std::string::npos) << status;
    EXPECT_NE(status.find("\"gpu_frames\":0,"), std::string::npos) << status;
    RtStats rt{};
    rt_get_stats(&rt);
    // The main thread's waits for the render thread last a reading or two each on the injected clock.
    EXPECT_LE(gl_renderer_render_thread_wait_ns(), 2000 * (rt.frames_ahead_waits + rt.ring_full_waits));
}

}  // namespace
