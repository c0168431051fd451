// Presentation state against a window on SDL's dummy video driver: initial window size, texture growth,
// cadence decisions for panel rates, the 24-bit scanout, and the post-load probe's output.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/overlay_hooks.h"
#include "disc/cdrom.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "present/present.h"
#include "test_window.h"
#include "timing/timing.h"

namespace {

class DummyWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        gpu_init();
    }
    void SetUp() override {
        ASSERT_TRUE(window.open(SDL_WINDOW_HIDDEN));
        win = window.win;
    }
    void TearDown() override {
        window.close();
        present_set_refresh_probe_for_test(nullptr);
    }
    TestWindow window;
    SDL_Window* win = nullptr;
};

TEST_F(DummyWindow, InitialWindowSizeForAnAspect) {
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
    struct Case {
        int wish, aw, ah;
    } cases[] = {{0, 4, 3}, {100, 4, 3}, {800, 4, 3}, {100000, 4, 3}, {0, 16, 9}, {0, 21, 9}};
    for (const Case& c : cases) {
        // The rule restated: k lines of 240 from the usable height, limited to the usable area.
        int want = c.wish > 0 ? std::max(c.wish, 640) : std::max(c.aw * std::max(usable.h / 360, 2) * 240 / c.ah, 640);
        want = std::min(want, usable.w);
        if (want * c.ah / c.aw > usable.h) want = usable.h * c.aw / c.ah;
        int w = c.wish, h = 0;
        clamp_window_aspect(&w, &h, c.aw, c.ah);
        EXPECT_EQ(w, want) << c.wish << " " << c.aw << ":" << c.ah;
        EXPECT_EQ(h, w * c.ah / c.aw);
    }
    int w = 100, h = 0;
    clamp_window_aspect(&w, &h, 4, 3);
    EXPECT_EQ(w, 640) << "a small wish is raised to 640";
}

TEST_F(DummyWindow, TextureOnlyGrowsAndWindowSizeLimits) {
    ASSERT_EQ(ensure_sdl_present_texture(1024, 256), 0);
    ASSERT_EQ(ensure_sdl_present_texture(640, 480), 0);
    int w = 0, h = 0;
    ASSERT_NE(present_sdl_texture(&w, &h), nullptr);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 480);
    EXPECT_TRUE(ensure_sdl_pixel_buf_capacity(100));
    EXPECT_GE(present_pixel_buffer_capacity(), 100u);
    EXPECT_FALSE(ensure_sdl_pixel_buf_capacity(~0ull)) << "an impossible size is refused, the old buffer kept";
    EXPECT_GE(present_pixel_buffer_capacity(), 100u);
    struct Case {
        int w, h, ok;
    } sizes[] = {{63, 480, 0}, {64, 64, 1}, {16384, 200, 1}, {16385, 200, 0}, {640, 63, 0}};
    for (const Case& c : sizes) EXPECT_EQ(psx_debug_window_size(c.w, c.h), c.ok) << c.w << "x" << c.h;
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &s_window_fullscreen, 1), -1);
    EXPECT_EQ(psx_window_fullscreen_set(win, &s_window_fullscreen, 3), -1);
    EXPECT_EQ(psx_window_fullscreen_set(win, &s_window_fullscreen, s_window_fullscreen.mode), 0);
}

double g_probe_hz = 0;
bool probe(int, double* cur, double* max) {
    if (g_probe_hz <= 0) return false;
    *cur = *max = g_probe_hz;
    return true;
}

TEST_F(DummyWindow, CadenceForPanelRates) {
    present_set_refresh_probe_for_test(probe);
    struct Case {
        const char* name;
        double hz;
        int vsync, pal;
        double period;
        int interval, owns;
    } cases[] = {
        {"60 Hz panel, NTSC guest", 60.0, 1, 0, 1000.0 / 60.0, 1, 1},
        {"59 Hz is within 2 %", 59.0, 1, 0, 1000.0 / 59.0, 1, 1},
        {"120 Hz never matches 59.94", 120.0, 1, 0, 16.683350016683352, 0, 0},
        {"variable refresh paces by wall clock", 60.0, 2, 0, 1000.0 / 60.0, 0, 0},
        {"vsync off", 60.0, 0, 0, 1000.0 / 60.0, 0, 0},
        {"PAL guest on 60 Hz keeps 20 ms", 60.0, 1, 1, 20.0, 0, 0},
        {"PAL guest on 50 Hz", 50.0, 1, 1, 20.0, 1, 1},
        {"unknown panel", 0.0, 1, 0, 16.683350016683352, 0, 0},
        {"other vsync numbers pass through", 60.0, 3, 0, 1000.0 / 60.0, 3, 1},
    };
    for (const Case& c : cases) {
        g_probe_hz = c.hz;
        g_video_vsync = c.vsync;
        g_present_vsync_disabled = 0;
        psx_video_timing_set_pal(c.pal);
        sync_guest_cadence_to_video_standard();
        refresh_host_display_cadence(1, 1);
        EXPECT_NEAR(g_frame_period_ms, c.period, 1e-9) << c.name;
        EXPECT_EQ(present_effective_swap_interval(), c.interval) << c.name;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.owns) << c.name;
        EXPECT_EQ(present_should_wall_pace(), 1) << c.name << ": the pacer also caps under vsync";
    }
    // A change of 0.05 Hz or less on the same display is not re-applied.
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
    g_video_vsync = 1;
    g_probe_hz = 60.0;
    refresh_host_display_cadence(1, 1);
    g_probe_hz = 60.04;
    refresh_host_display_cadence(0, 1);
    EXPECT_EQ(g_host_refresh_hz, 60.0);
    g_probe_hz = 60.5;
    refresh_host_display_cadence(0, 1);
    EXPECT_EQ(g_host_refresh_hz, 60.5);
    // Slow presents turned vsync off: the wall-clock pacer takes the cadence back.
    g_present_vsync_disabled = 1;
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);
    g_present_vsync_disabled = 0;
    // The environment names the panel rate.
    setenv("PSX_HOST_REFRESH_HZ", "59.94", 1);
    g_probe_hz = 144.0;
    refresh_host_display_cadence(1, 1);
    EXPECT_NEAR(g_host_refresh_hz, 59.94, 1e-9);
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 1);
    unsetenv("PSX_HOST_REFRESH_HZ");
    g_video_vsync = 1;
}

TEST(Depth24, ScanoutBlackAboveBelowAndTrailingMargin) {
    gpu_init();
    gpu_write_gp1(0x08000011u);
    uint8_t* row0 = reinterpret_cast<uint8_t*>(gpu_get_vram());
    for (int y = 0; y < 8; ++y)
        for (int b = 0; b < 48; ++b) row0[y * 2048 + b] = 0x80;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    info.frame_height = 12;
    info.top_line = 2;
    info.height = 8;
    info.top_padding = 0;
    std::vector<uint32_t> img(16 * 12, 0x12345678u);
    g_video_depth24_trailing_margin = 0;
    depth24_stage_scanout(&info, img.data(), 16);
    for (int y = 0; y < 12; ++y) {
        const bool visible = y >= 2 && y < 10;
        EXPECT_EQ(img[y * 16], visible ? 0xFF808080u : 0xFF000000u) << "row " << y;
        EXPECT_EQ(img[y * 16 + 15], visible ? 0xFF808080u : 0xFF000000u) << "row " << y;
    }
    // The trailing margin blacks the last columns of every visible row.
    g_video_depth24_trailing_margin = 4;
    depth24_stage_scanout(&info, img.data(), 16);
    EXPECT_EQ(img[5 * 16 + 11], 0xFF808080u);
    EXPECT_EQ(img[5 * 16 + 12], 0xFF000000u);
    g_video_depth24_trailing_margin = 0;
    // A top line past the frame leaves the whole image black.
    info.top_line = 12;
    depth24_stage_scanout(&info, img.data(), 16);
    for (uint32_t p : img) EXPECT_EQ(p, 0xFF000000u);
}

TEST(PostLoadProbe, StepLinesStallsAndTheEnd) {
    gpu_init();
    auto gp0_work = [] {
        gpu_set_gp0_source(0x1F801810u);
        gpu_write_gp0(0);
    };
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    for (int i = 1; i <= 300; ++i) {
        if (i < 100 || i > 104) gp0_work();  // frames 100-104 stall
        post_load_probe_step(0, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t p = err.find(needle); p != std::string::npos; p = err.find(needle, p + 1)) ++n;
        return n;
    };
    // Steps 1-32, every 15th after that (45 ... 300), the five stalled steps (none a multiple of 15).
    EXPECT_EQ(count("post_load_probe #"), 32u + 18u + 5u);
    EXPECT_NE(err.find("post_load_probe #45: "), std::string::npos);
    EXPECT_EQ(err.find("post_load_probe #46: "), std::string::npos);
    EXPECT_NE(err.find("post_load_probe STALL_END at #105 after 5 vblanks"), std::string::npos) << err;
    EXPECT_NE(err.find("post_load_probe DONE: n=300 "), std::string::npos);
    testing::internal::CaptureStderr();
    post_load_probe_step(0, 1);
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty()) << "the probe is off after its last frame";
}

// The overlay loader's readings: the call-unit depth as it is, the six interrupt-check counters as deltas
// against the previous step (the counters the loader reports run on).
uint64_t g_fake_checks = 0;
void fake_check_skips(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv, uint64_t* enter) {
    *unit = g_fake_checks, *supp = 2 * g_fake_checks, *none = 3 * g_fake_checks, *sr = 4 * g_fake_checks,
    *deliv = 5 * g_fake_checks, *enter = 6 * g_fake_checks + 1000;
}
TEST(PostLoadProbe, StepLinesCarryTheOverlayCallUnitDepthAndCheckCounters) {
    gpu_init();
    const OverlayHooks saved = g_overlay_hooks;
    g_overlay_hooks.get_ci_skip_diag = fake_check_skips;
    g_overlay_hooks.call_unit_depth = [] { return 2; };
    g_fake_checks = 50;
    testing::internal::CaptureStderr();
    post_load_probe_arm();  // baselines taken: 50 ...
    g_fake_checks = 57;
    post_load_probe_step(0, 1);  // a stalled frame: its line and 7 checks of each kind since the arming
    g_fake_checks = 60;
    post_load_probe_step(0, 1);
    post_load_probe_disarm();
    const std::string err = testing::internal::GetCapturedStderr();
    g_overlay_hooks = saved;
    EXPECT_NE(err.find("ci(unit=7 supp=14 none=21 sr=28 deliv=35 enter=42)"), std::string::npos) << err;
    EXPECT_NE(err.find("ci(unit=3 supp=6 none=9 sr=12 deliv=15 enter=18)"), std::string::npos) << err;
    EXPECT_NE(err.find("post_load_probe #1: "), std::string::npos) << err;
    EXPECT_NE(err.find(" unit=2 disp="), std::string::npos) << err;
}

// The CD-ROM group of a step line: the drive's state and the post-load boost as they stand at that frame.
TEST(PostLoadProbe, StepLinesCarryTheDriveAndItsBoost) {
    gpu_init();
    cdrom_init(nullptr);
    cdrom_accelerate_after_savestate();
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    post_load_probe_step(0, 1);
    cdrom_savestate_boost_vblank();
    post_load_probe_step(0, 1);
    post_load_probe_disarm();
    const std::string err = testing::internal::GetCapturedStderr();
    for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
    EXPECT_NE(err.find("cd(pend=0 cmd=0x00 dly=0 read=0 rdly=0 xa=0 wait=0 boost=180)"), std::string::npos) << err;
    EXPECT_NE(err.find("wait=0 boost=179)"), std::string::npos) << err;
}

uint64_t g_ci_reads = 0;
// Skip counters that grow by 1, 2, ... 6 on every read.
void growing_ci_skips(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv, uint64_t* enter) {
    const uint64_t n = ++g_ci_reads;
    *unit = n, *supp = 2 * n, *none = 3 * n, *sr = 4 * n, *deliv = 5 * n, *enter = 6 * n;
}

// The step line and the summary carry what the renderer, the overlay loader and the idle skip counted since the
// previous step; presents counted before the probe was armed are not its own.
TEST(PostLoadProbe, ReportsTheCountersGrowthSinceTheLastStep) {
    gpu_init();
    const OverlayHooks saved = g_overlay_hooks;
    g_overlay_hooks.get_ci_skip_diag = growing_ci_skips;
    gl_renderer_present_done_rect(0, 0, 16, 16);  // before the load: not the probe's
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    g_idle_skip_count += 3;
    g_idle_skip_cycles += 300;
    g_idle_skip_last_pc = 0x80012340u;
    gl_renderer_present_done_rect(0, 0, 16, 16);
    gl_renderer_present_done_rect(16, 0, 16, 16);
    post_load_probe_step(0, 1);
    post_load_probe_step(0, 1);
    for (int i = 3; i <= 300; ++i) post_load_probe_step(0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    g_overlay_hooks = saved;
    const size_t one = err.find("post_load_probe #1: "), two = err.find("post_load_probe #2: ");
    ASSERT_NE(one, std::string::npos) << err;
    ASSERT_NE(two, std::string::npos) << err;
    const std::string first = err.substr(one, two - one), second = err.substr(two, err.find('\n', two) - two);
    for (const char* want : {" idle=0x80012340 ", " swap=2 skip=0 ", " ci(unit=1 supp=2 none=3 sr=4 deliv=5 enter=6) ",
                             " idle_skip(n=3 cyc=300) "})
        EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
    for (const char* want :
         {" swap=0 skip=0 ", " ci(unit=1 supp=2 none=3 sr=4 deliv=5 enter=6) ", " idle_skip(n=0 cyc=0) "})
        EXPECT_NE(second.find(want), std::string::npos) << want << "\n" << second;
    EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=2 skip_tot=0 "), std::string::npos) << err;
}

}  // namespace

namespace {

// What the window shows at its centre, read back from the software renderer's surface.
uint32_t centre_pixel(SDL_Renderer* ren) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(ren, &w, &h);
    const SDL_Rect px{w / 2, h / 2, 1, 1};
    uint32_t v = 0;
    SDL_RenderReadPixels(ren, &px, SDL_PIXELFORMAT_ARGB8888, &v, 4);
    return v & 0xFFFFFF;
}

void paint(SDL_Renderer* ren, uint8_t r) {
    SDL_RenderSetLogicalSize(ren, 0, 0);
    SDL_SetRenderDrawColor(ren, r, 0, 0, 255);
    SDL_RenderClear(ren);
    SDL_RenderPresent(ren);
}

TEST_F(DummyWindow, ADisplayOffStretchPresentsOneBlackFrameAndALoadOneMore) {
    present_session_reset();
    gpu_reset_state(1);
    gpu_write_gp1(0x08000001u);
    for (int i = 0; i < 320 * 240; ++i) gpu_get_vram()[(i / 320) * 1024 + i % 320] = 0x001F;  // red
    gpu_write_gp1(0x03000000u);                                                               // on
    present_frame_step();
    EXPECT_EQ(centre_pixel(window.ren), 0xF80000u);
    gpu_write_gp1(0x03000001u);  // off: one black frame
    present_frame_step();
    EXPECT_EQ(centre_pixel(window.ren), 0u);
    paint(window.ren, 0x40);  // mark the window: further display-off frames must not present
    present_frame_step();
    present_frame_step();
    EXPECT_EQ(centre_pixel(window.ren), 0x400000u);
    psx_frontend_on_savestate_loaded();  // after a load, one more black frame even while off
    present_frame_step();
    EXPECT_EQ(centre_pixel(window.ren), 0u);
    paint(window.ren, 0x40);
    present_frame_step();
    EXPECT_EQ(centre_pixel(window.ren), 0x400000u);
    gpu_write_gp1(0x03000000u);  // on again, then off: a new stretch gets its black frame
    present_frame_step();
    gpu_write_gp1(0x03000001u);
    paint(window.ren, 0x40);
    present_frame_step();
    EXPECT_EQ(centre_pixel(window.ren), 0u);
}

}  // namespace
