// The OpenGL render thread on a real context (Mesa's llvmpipe through SDL's offscreen driver): when it starts
// and refuses, the context and VRAM hand-over at takes, frame boundaries, stops and shutdown, the statistics,
// frame timing and the present thread's slots.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL_opengl.h>

#include "gl_test_util.h"

extern "C" int gl_renderer_set_cpu_auth_dual(int on);
extern "C" void gl_renderer_set_osd_source_for_test(int (*source)(const uint32_t**, int*, int*));

namespace {

using gltest::vram;

std::string json() {
    std::vector<char> buf(16384);
    const int n = gl_renderer_render_thread_json(buf.data(), buf.size());
    return n > 0 && size_t(n) < buf.size() ? std::string(buf.data(), size_t(n)) : std::string();
}

bool parses(const std::string& fragment) { return gltest::json_members_parse(fragment); }

int field(const std::string& j, const std::string& name) {
    const size_t at = j.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::atoi(j.c_str() + at + name.size() + 3);
}

class GlRenderThread : public ::testing::Test {
protected:
    SDL_Window* window = nullptr;
    void SetUp() override {
        ASSERT_TRUE(gltest::start_gl(1, &window));
        ctx = SDL_GL_GetCurrentContext();
    }
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_renderer_set_present_thread(0, 3);
        gl_renderer_render_thread_measure(0);
        gl_renderer_set_osd_source_for_test(nullptr);
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        if (window) SDL_DestroyWindow(window);
    }
    SDL_GLContext ctx = nullptr;
    void fill(int x, int y, int w, int h, uint32_t bgr) {
        const uint32_t words[3] = {0x02000000u | bgr, uint32_t(x | y << 16), uint32_t(w | h << 16)};
        for (uint32_t word : words) gpu_write_gp0(word);
    }
};

TEST_F(GlRenderThread, StartClampsFramesInFlightAndReportsItself) {
    const struct { int asked, limit; } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {8, 8}, {20, 8}};
    for (const auto& c : cases) {
        ASSERT_EQ(gl_renderer_render_thread_start(c.asked), 1);
        EXPECT_EQ(gr_current_ops_for_test(), &GL_RT_BACKEND);
        EXPECT_EQ(gl_renderer_render_thread_start(5), 1) << "already on: nothing changes";
        const std::string j = json();
        EXPECT_EQ(field(j, "max_frames"), c.limit) << j;
        EXPECT_EQ(field(j, "active"), 1);
        gl_renderer_render_thread_stop();
        EXPECT_EQ(gr_current_ops_for_test(), &GL_BACKEND);
        EXPECT_EQ(gl_renderer_render_thread_active(), 0);
        EXPECT_EQ(SDL_GL_GetCurrentContext(), ctx) << "the context comes back to the stopping thread";
    }
}

TEST_F(GlRenderThread, StartIsRefusedWhereTheRenderThreadCannotRun) {
    struct Case {
        const char* what;
        void (*set)();
        void (*undo)();
    } cases[] = {
        {"24-bit display", [] { gpu_write_gp1(0x08000010u); }, [] { gpu_write_gp1(0x08000000u); }},
        {"dual raster", [] { gl_renderer_set_cpu_auth_dual(1); }, [] { gl_renderer_set_cpu_auth_dual(0); }},
        {"frame blending on", [] { gl_renderer_set_interpolation(1, 144.0, 0, 59.94, 0); },
         [] { gl_renderer_set_interpolation(0, 144.0, 0, 59.94, 0); }},
        {"software renderer selected", [] { gr_install_backend_for_test(&GL_BACKEND, 0); },
         [] { gr_install_backend_for_test(&GL_BACKEND, 1); }},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << c.what;
        EXPECT_EQ(gl_renderer_render_thread_active(), 0) << c.what;
        EXPECT_EQ(SDL_GL_GetCurrentContext(), ctx) << c.what;
        c.undo();
    }
    EXPECT_EQ(gl_renderer_render_thread_start(2), 1);
}

TEST_F(GlRenderThread, TakesBringVramToTheEmulationSideAndStopsKeepTheContextWhereItIs) {
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    fill(0, 0, 64, 8, 0x0000FF);  // red: 0x001F
    EXPECT_EQ(gr_vram_read(3, 3), 0x001F) << "a read takes the render thread and sees the recorded fill";
    std::string j = json();
    EXPECT_EQ(field(j, "held"), 1);
    EXPECT_NE(j.find("\"reason\":\"vram_read\""), std::string::npos) << j;
    EXPECT_TRUE(parses(j)) << j;

    // Handed back at the frame boundary; what the emulation side drew while holding it goes with it.
    fill(0, 8, 64, 8, 0xFF0000);  // blue: 0x7C00, drawn directly
    gl_renderer_render_thread_frame_boundary();
    j = json();
    EXPECT_EQ(field(j, "held"), 0);
    EXPECT_EQ(field(j, "releases"), 1);
    fill(0, 16, 64, 8, 0x00FF00);  // green: 0x03E0, recorded
    EXPECT_EQ(gr_vram_read(1, 9), 0x7C00);
    EXPECT_EQ(gr_vram_read(1, 17), 0x03E0);

    // A stop while held keeps the context on this thread.
    gl_renderer_render_thread_stop();
    EXPECT_EQ(SDL_GL_GetCurrentContext(), ctx);
    EXPECT_EQ(gr_vram_read(1, 1), 0x001F);
    EXPECT_TRUE(parses(json()));
}

TEST_F(GlRenderThread, ShutdownStopsTheRenderThreadAndHandsVramBack) {
    ASSERT_EQ(gl_renderer_render_thread_start(3), 1);
    fill(32, 32, 16, 16, 0x00FFFF);  // yellow: 0x03FF
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_EQ(vram()[40 * 1024 + 40], 0x03FF);
}

// A run that ends by exit() with the render thread on (as a fatal error or a soft exit on a signal does) stops it
// on the way out instead of aborting over a running thread; with the present thread too, held or not.
TEST_F(GlRenderThread, AnExitWhileTheRenderThreadRunsEndsWithItsOwnStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: a fork would lose Mesa's threads
    const struct {
        const char* what;
        bool present_thread, held;
    } cases[] = {{"render thread", false, false}, {"with the present thread", true, false}, {"held", true, true}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                gl_renderer_set_present_thread(c.present_thread, 2);
                if (!gl_renderer_render_thread_start(2)) std::_Exit(2);
                for (int f = 0; f < 4; ++f) {
                    fill(0, 0, 320, 240, 0x0000FFu << (8 * (f % 3)));
                    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
                    gl_renderer_render_thread_frame_boundary();
                }
                fill(0, 0, 64, 64, 0x00FF00);
                if (c.held) gl_renderer_render_thread_sync("test");
                std::fputs("ending\n", stderr);
                std::exit(3);
            },
            ::testing::ExitedWithCode(3), "ending")
            << c.what;
    }
}

TEST_F(GlRenderThread, FramesAreTimedOnTheCpuAloneWithoutTimerQueriesAndAParkDropsTheFrame) {
    setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
    uint64_t before[6];  // the counters only grow: what this test adds is the difference
    gl_renderer_render_thread_costs(before);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    EXPECT_EQ(gl_renderer_render_thread_measure(1), 0);
    gl_renderer_render_thread_frame_boundary();
    for (int f = 0; f < 3; ++f) {
        fill(0, 0, 256, 256, 0x102030u * uint32_t(f + 1));
        gl_renderer_render_thread_frame_boundary();
    }
    fill(0, 0, 256, 256, 0x405060);
    gl_renderer_render_thread_sync("test");  // parks the render thread in the middle of a timed frame
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync("drain");
    uint64_t c[6];
    gl_renderer_render_thread_costs(c);
    for (int k = 0; k < 6; ++k) c[k] -= before[k];
    EXPECT_EQ(c[0], 3u) << "frames";
    EXPECT_EQ(c[1], c[2]) << "cost is the CPU time";
    EXPECT_GT(c[2], 0u);
    EXPECT_EQ(c[3], 0u) << "no GPU time";
    EXPECT_EQ(c[4], 0u) << "no GPU-timed frames";
    EXPECT_EQ(c[5], 1u) << "the parked frame is dropped";
    unsetenv("PSX_DYNRES_GPU_TIMER");
}

// Timer queries belong to the context: after the renderer is shut down and started on a new context, the render
// thread's frames are timed on the GPU again (names kept from the old context would name nothing there).
TEST_F(GlRenderThread, FramesAreTimedOnTheGpuAgainInANewContext) {
    uint64_t c[6];
    auto gpu_timed_frames = [&] {
        EXPECT_EQ(gl_renderer_render_thread_start(2), 1);
        gl_renderer_render_thread_measure(1);
        gl_renderer_render_thread_frame_boundary();
        for (int f = 0; f < 12; ++f) {
            fill(0, 0, 256, 256, 0x102030u * uint32_t(f % 5 + 1));
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            gl_renderer_render_thread_frame_boundary();
        }
        gl_renderer_render_thread_sync("test");
        gl_renderer_render_thread_stop();
        gl_renderer_render_thread_costs(c);
        return c[4];
    };
    const uint64_t first = gpu_timed_frames();
    ASSERT_GT(first, 0u) << "no frame timed on the GPU in the first context";
    gl_renderer_render_thread_measure(0);
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
    window = nullptr;
    ASSERT_TRUE(gltest::start_gl(1, &window));
    EXPECT_GT(gpu_timed_frames(), first) << "no frame timed on the GPU in the new context";
}

// The window shows the same picture with the present thread off and with every slot count: the last frame
// (green over a blue band, 5-bit channels shown as 0xF8) is read from the window after the stop.
TEST_F(GlRenderThread, PresentsReachTheWindowThroughThePresentThreadAndNeverSwapOnTheRenderThread) {
    for (int slots : {0, 2, 3, 4}) {
        const std::string before = json();
        gl_renderer_set_present_thread(slots > 0, slots);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        ASSERT_EQ(gl_renderer_present_thread_active(), slots > 0 ? 1 : 0) << slots;
        for (int f = 0; f < 6; ++f) {
            fill(0, 0, 320, 240, f == 5 ? 0x00FF00 : 0x0000FF);
            fill(0, 200, 320, 40, 0xFF0000);
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            gl_renderer_render_thread_frame_boundary();
        }
        gl_renderer_render_thread_sync("check");
        std::vector<char> buf(1024);
        ASSERT_GT(gl_renderer_present_thread_json(buf.data(), buf.size()), 0);
        const std::string j(buf.data());
        const std::string r = json();
        const int presented = field(r, "presents") - field(r, "presents_stale") -
                              (field(before, "presents") - field(before, "presents_stale"));
        EXPECT_GT(presented, 0);
        if (slots > 0) {
            EXPECT_EQ(field(j, "slots"), slots);
            EXPECT_EQ(field(j, "submits"), presented) << "every swap went through a slot: " << j << r;
        }
        gl_renderer_render_thread_stop();
        EXPECT_EQ(gl_renderer_present_thread_active(), 0);
        EXPECT_EQ(SDL_GL_GetCurrentContext(), ctx);
        uint8_t top[4] = {}, bottom[4] = {};
        glReadPixels(160, 180, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);  // rows count from the bottom
        glReadPixels(160, 20, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
        EXPECT_EQ(top[0] | top[1] << 8 | top[2] << 16, 0x00F800) << slots << " slots";
        EXPECT_EQ(bottom[0] | bottom[1] << 8 | bottom[2] << 16, 0xF80000) << slots << " slots";
    }
}

TEST_F(GlRenderThread, OfTwoPresentsFoundThreeFramesBehindTheFirstIsDroppedAndTheSecondShown) {
    ASSERT_EQ(gl_renderer_render_thread_start(8), 1);
    gl_renderer_present_probe_reset();  // takes the render thread; the frame boundary hands it back
    gl_renderer_render_thread_frame_boundary();
    const std::string before = json();
    gl_renderer_render_thread_pause_for_test(1);
    fill(0, 0, 16, 16, 0x0000FF);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    for (int f = 0; f < 3; ++f) gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_pause_for_test(0);
    gl_renderer_render_thread_sync("check");
    const std::string after = json();
    EXPECT_EQ(field(after, "presents") - field(before, "presents"), 2);
    EXPECT_EQ(field(after, "presents_stale") - field(before, "presents_stale"), 1) << after;
    uint64_t skips = 0, swaps = 0, marks = 0;
    int32_t forced = 0;
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(swaps, 1u);
}

// A present command carries the on-screen images of its frame: 80 bytes bare, 80 + 4 × 256 × 32 with a 256 × 32
// OSD image (the record adds its 16-byte header).
TEST_F(GlRenderThread, APresentCommandIsEightyBytesPlusItsOnScreenImages) {
    static std::vector<uint32_t> image(256 * 32, 0xFFFF00FFu);
    const struct {
        int (*source)(const uint32_t**, int*, int*);
        int bytes;
    } cases[] = {
        {nullptr, 80},
        {[](const uint32_t** px, int* w, int* h) { return *px = image.data(), *w = 256, *h = 32, 1; }, 32848},
    };
    for (const auto& c : cases) {
        gl_renderer_set_osd_source_for_test(c.source);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
        gl_renderer_render_thread_sync("check");
        const std::string j = json();
        EXPECT_EQ(field(j, "records"), 1) << j;
        EXPECT_EQ(field(j, "bytes"), 16 + c.bytes) << j;
        gl_renderer_render_thread_stop();
    }
}

// Presents of the native-wide surface and the blend suspension are carried by the ring like every other
// command: neither takes the render thread back, and both reach the render side.
TEST_F(GlRenderThread, WidePresentsAndTheBlendSuspensionAreRecorded) {
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gr_wide_configure(432, 56);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, 0x001F);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync("settle");
    gl_renderer_render_thread_frame_boundary();
    const std::string before = json();
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(gl_renderer_present_wide_fbo(512, 0, 240, 0), 0) << "no wide surface at that base";
    gl_renderer_set_interpolation_suspended(1);
    const std::string recorded = json();
    EXPECT_EQ(field(recorded, "acquires"), field(before, "acquires")) << recorded;
    EXPECT_EQ(field(recorded, "presents"), field(before, "presents") + 1) << recorded;
    gl_renderer_render_thread_frame_boundary();
    int suspended = 0;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1) << "the render side applied the recorded suspension";
    gl_renderer_set_interpolation_suspended(0);
    gr_wide_configure(0, 0);
}

}  // namespace
