// The high-resolution window: VRAM at 1x and the displayed columns at the output scale K in tiles. Once a
// present has made the tile of a 320 x 240 display, the scenes must leave the same pixels in it as the same
// scenes drawn on a full surface at K; plus the tiles' allocation within the GPU limit and the VRAM budget.
#include <string>
#include <tuple>
#include <vector>

#include "gl_scenes.h"
#include "gl_test_util.h"

extern "C" {
int gl_renderer_hiw_ensure_for_test(int x0, int x1, int* tile_x0, int* tile_x1);
int gl_renderer_hiw_tiles_for_test(int ranges[4][2], uint32_t* grows);
void gl_renderer_hiw_queue_counts_for_test(uint64_t* commands, uint64_t* flushes);
void gl_renderer_hiw_capture_size(int w, int h, int fixed_aspect, int* out_w, int* out_h);
}

namespace {

using namespace glscenes;

struct Pictures {
    std::vector<uint32_t> display;  // columns 0..319, all rows, at K
    std::vector<uint32_t> wide;     // the wide surface for the frame buffer at column 0
};

Pictures draw(const Scene& s, int k, bool window) {
    if (window) setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    SDL_Window* w = nullptr;
    Pictures out;
    const bool ok = gltest::start_gl(k, &w);
    unsetenv("PSX_GL_HIRES_WINDOW");
    EXPECT_TRUE(ok);
    if (!ok) return out;
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.windowed, window ? 1 : 0);
    EXPECT_EQ(info.effective_scale, k);
    gl_renderer_set_dithering(1);
    if (window) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);  // makes the display's tile
    gr_wide_configure(400, 40);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, rgb15(2, 4, 6));
    upload_textures();
    s.draw();
    out.display.resize(size_t(320) * k * 512 * k);
    int dw = 0, dh = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 512, out.display.data(), int(out.display.size()), &dw, &dh),
              320 * k * 512 * k);
    out.wide.resize(size_t(400) * k * 512 * k);
    int ww = 0, wh = 0;
    EXPECT_EQ(gr_wide_dump_full(out.wide.data(), int(out.wide.size()), &ww, &wh, 0), 400 * k * 512 * k);
    gr_wide_configure(0, 0);
    gl_renderer_shutdown();
    return out;
}

// The number of differing pixels and the first of them, for a picture `width` pixels wide.
std::string differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, size_t width) {
    if (a.size() != b.size()) return "sizes differ";
    int n = 0;
    std::string first;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (n++ == 0)
            first = " first at (" + std::to_string(i % width) + "," + std::to_string(i / width) + ") " +
                    std::to_string(a[i]) + " against " + std::to_string(b[i]);
    }
    return std::to_string(n) + first;
}

class GlWindowScene : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(GlWindowScene, TilePixelsEqualTheFullSurfaceAtTheSameScale) {
    const Scene& s = kScenes[std::get<0>(GetParam())];
    const int k = std::get<1>(GetParam());
    const Pictures full = draw(s, k, false);
    const Pictures tiled = draw(s, k, true);
    EXPECT_EQ(differences(full.display, tiled.display, size_t(320 * k)), "0") << s.name << " displayed columns";
    EXPECT_EQ(differences(full.wide, tiled.wide, size_t(400 * k)), "0") << s.name << " wide surface";
}

INSTANTIATE_TEST_SUITE_P(Scenes, GlWindowScene,
                         ::testing::Combine(::testing::Range(0, int(std::size(kScenes))), ::testing::Values(2, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                             return std::string(kScenes[std::get<0>(i.param)].name) + "Scale" +
                                    std::to_string(std::get<1>(i.param));
                         });

class GlWindow : public ::testing::Test {
protected:
    void TearDown() override {
        gl_renderer_shutdown();
        unsetenv("PSX_GL_HIRES_WINDOW");
        unsetenv("PSX_GL_VRAM_BUDGET_MB");
        unsetenv("PSX_GL_MAX_DIM");
    }
    bool start(int k) {
        setenv("PSX_GL_HIRES_WINDOW", "1", 1);
        if (!gltest::start_gl(k, &window_)) return false;
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        return info.windowed == 1 && info.effective_scale == k;
    }
    SDL_Window* window_ = nullptr;
};

struct Ensure {
    int x0, x1;
    int tile_x0, tile_x1;  // 0, 0: refused
};

TEST_F(GlWindow, TilesAreReusedMergedOrSetBesideWithinTheBudget) {
    setenv("PSX_GL_VRAM_BUDGET_MB", "12", 1);  // [0,960) at 2x would take 15 MiB
    ASSERT_TRUE(start(2));
    uint64_t cmds = 0, flushes0 = 0, flushes1 = 0;
    gl_renderer_hiw_queue_counts_for_test(&cmds, &flushes0);
    uint32_t grows0 = 0;
    gl_renderer_hiw_tiles_for_test(nullptr, &grows0);
    const Ensure cases[] = {
        {0, 320, 0, 320},      // already on 64-column boundaries
        {10, 300, 0, 320},     // inside: reused
        {600, 920, 576, 960},  // one tile [0,960) is over the budget: a second beside the first
    };
    uint32_t grows = 0;
    for (const Ensure& c : cases) {
        int a = 0, b = 0;
        EXPECT_NE(gl_renderer_hiw_ensure_for_test(c.x0, c.x1, &a, &b), 0) << c.x0;
        EXPECT_EQ(a, c.tile_x0) << c.x0;
        EXPECT_EQ(b, c.tile_x1) << c.x0;
    }
    int ranges[4][2] = {};
    EXPECT_EQ(gl_renderer_hiw_tiles_for_test(ranges, &grows), 2);
    EXPECT_EQ(grows - grows0, 2u) << "the reuse made no tile";
    EXPECT_EQ(ranges[0][0], 0);
    EXPECT_EQ(ranges[1][0], 576);
    gl_renderer_hiw_queue_counts_for_test(&cmds, &flushes1);
    EXPECT_EQ(flushes1, flushes0) << "flushing an empty queue counts nothing";
}

TEST_F(GlWindow, AFifthRangeIsRefusedOnceAndShownAt1x) {
    setenv("PSX_GL_VRAM_BUDGET_MB", "5", 1);  // any two of these tiles joined would pass it
    ASSERT_TRUE(start(2));
    for (int x : {0, 320, 640, 960}) EXPECT_NE(gl_renderer_hiw_ensure_for_test(x, x + 64, nullptr, nullptr), 0) << x;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_hiw_ensure_for_test(448, 512, nullptr, nullptr), 0);
    EXPECT_EQ(gl_renderer_hiw_ensure_for_test(768, 832, nullptr, nullptr), 0);
    gl_renderer_present_vram(448, 0, 64, 240, 0, 1);  // shown from the 1x surface
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string head =
        "kelvardin: GL high-resolution window [448,512) at 2x does not fit beside 4 tiles (GPU limit ";
    EXPECT_NE(out.find(head), std::string::npos) << out;
    EXPECT_NE(out.find("5 MiB budget); that display presents at 1x\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("does not fit"), out.rfind("does not fit")) << "printed more than once";
    EXPECT_EQ(gl_renderer_hiw_tiles_for_test(nullptr, nullptr), 4);
}

TEST_F(GlWindow, TilesPastTheGpuLimitAreRefused) {
    setenv("PSX_GL_MAX_DIM", "2048", 1);
    ASSERT_TRUE(start(4));
    int a = 0, b = 0;
    EXPECT_NE(gl_renderer_hiw_ensure_for_test(0, 512, &a, &b), 0);  // 2048 pixels wide at 4x
    EXPECT_EQ(gl_renderer_hiw_ensure_for_test(0, 600, &a, &b), 0) << "[0,640) is 2560 pixels wide at 4x";
}

TEST_F(GlWindow, CaptureSizeFollowsTheImageInsideTheWindow) {
    ASSERT_TRUE(start(2));
    struct Case {
        int window_w, window_h, w, h, want_w, want_h;
    } cases[] = {
        {1920, 1080, 1280, 960, 1280, 960},  // the 1440 x 1080 image is larger: kept
        {800, 600, 1280, 960, 800, 600},
        {800, 800, 1280, 960, 800, 600},  // letterboxed
    };
    for (const Case& c : cases) {
        SDL_SetWindowSize(window_, c.window_w, c.window_h);
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(window_, &dw, &dh);
        if (dw != c.window_w || dh != c.window_h)
            GTEST_SKIP() << "the video driver keeps the window at " << dw << "x" << dh;
        int w = 0, h = 0;
        gl_renderer_hiw_capture_size(c.w, c.h, 1, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.window_w << "x" << c.window_h;
        EXPECT_EQ(h, c.want_h) << c.window_w << "x" << c.window_h;
    }
}

}  // namespace
