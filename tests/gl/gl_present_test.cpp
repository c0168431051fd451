// Presents into the window: the displayed VRAM area and CPU pictures are drawn the right way up into their
// letterbox or pillarbox with black bars, a blank present leaves the window black, and the present bookkeeping
// (dirty cells, swap count, forced presents) follows.
#include <SDL.h>
#include <SDL_opengl.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl/gl_settings.h"
#include "gl_png.h"
#include "gl_test_util.h"
#include "present/present.h"
#include "savestate/savestate_slots.h"

namespace {

struct Rect {
    int x, y, w, h;  // window pixels, bottom-left origin
};

class GlPresent : public ::testing::Test {
protected:
    SDL_Window* window_ = nullptr;

    // The offscreen driver sizes the window's surface once, at creation, so each size gets its own window.
    void start(int scale, int window_w, int window_h) {
        SDL_Window* probe = gltest::make_window();  // driver and context attributes as the other GL tests
        ASSERT_NE(probe, nullptr);
        SDL_DestroyWindow(probe);
        window_ = SDL_CreateWindow("gl present test", 0, 0, window_w, window_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(gltest::start_gl_on(window_, scale));
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        ASSERT_EQ(w, window_w);
        ASSERT_EQ(h, window_h);
    }
    void TearDown() override { gltest::stop_present(window_); }

    // The window's pixels, rows top first, as 0x00RRGGBB.
    std::vector<uint32_t> window_pixels() {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        return gltest::read_window(w, h);
    }

    // Checks every window pixel: black outside the rectangle, inside the source texel the present's nearest
    // sampling picks (half a texel in from each edge of the source span, `scale` texels per source pixel).
    void expect_image(const std::vector<uint32_t>& got, int W, int H, Rect r, const std::vector<uint32_t>& src,
                      int src_w, int src_h, int scale, const char* label) {
        const double half = scale >= 2 ? 0.5 / scale : 0.5;
        int bad = 0;
        for (int wy = 0; wy < H && bad < 5; ++wy) {
            for (int wx = 0; wx < W && bad < 5; ++wx) {
                const int gl_y = H - 1 - wy;
                uint32_t want = 0;
                if (wx >= r.x && wx < r.x + r.w && gl_y >= r.y && gl_y < r.y + r.h) {
                    const double fx = (wx - r.x + 0.5) / r.w, fy = (r.y + r.h - 1 - gl_y + 0.5) / r.h;
                    const int tx = int((half + fx * (src_w - 2 * half)) * scale);
                    const int ty = int((half + fy * (src_h - 2 * half)) * scale);
                    want = src[size_t(ty) * src_w * scale + tx] & 0xFFFFFFu;
                }
                const uint32_t have = got[size_t(wy) * W + wx];
                if (have != want) {
                    ADD_FAILURE() << label << ": window pixel " << wx << "," << wy << " is " << std::hex << have
                                  << ", want " << want;
                    ++bad;
                }
            }
        }
    }
};

// A pattern where every pixel differs from its neighbours in each direction, with the mask bit on some.
void upload_pattern(int x0, int y0, int w, int h) {
    std::vector<uint16_t> words(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            words[size_t(y) * w + x] =
                uint16_t((x & 31) | ((y & 31) << 5) | (((x >> 5) + (y >> 5) * 3) & 31) << 10 | ((x ^ y) & 1) << 15);
    gr_vram_transfer_in(x0, y0, w, h, words.data());
}

TEST_F(GlPresent, VramAreaIsDrawnUprightIntoItsBoxWithBlackBars) {
    struct Case {
        int scale, window_w, window_h;
        Rect rect;
        const char* label;
    } const cases[] = {
        {1, 400, 240, {40, 0, 320, 240}, "pillarbox 1x"},   {1, 320, 300, {0, 30, 320, 240}, "letterbox 1x"},
        {1, 660, 480, {10, 0, 640, 480}, "enlarged 1x"},    {2, 400, 240, {40, 0, 320, 240}, "reduced 2x"},
        {2, 640, 480, {0, 0, 640, 480}, "whole window 2x"},
    };
    for (const Case& c : cases) {
        start(c.scale, c.window_w, c.window_h);
        upload_pattern(64, 32, 320, 240);
        std::vector<uint32_t> src(size_t(320) * 240 * c.scale * c.scale);
        int sw = 0, sh = 0;
        ASSERT_GT(gl_renderer_read_display_hires(64, 32, 320, 240, src.data(), int(src.size()), &sw, &sh), 0);
        ASSERT_EQ(sw, 320 * c.scale);
        gl_renderer_present_vram(64, 32, 320, 240, 0, 0);
        expect_image(window_pixels(), c.window_w, c.window_h, c.rect, src, 320, 240, c.scale, c.label);
        TearDown();
    }
}

TEST_F(GlPresent, SourceColoursReachTheWindow) {
    start(1, 320, 240);
    const uint16_t words[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};  // red, green, blue, white
    for (int i = 0; i < 4; ++i) {
        std::vector<uint16_t> block(size_t(80) * 240, words[i]);
        gr_vram_transfer_in(i * 80, 0, 80, 240, block.data());
    }
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const std::vector<uint32_t> px = window_pixels();
    const uint32_t want[4] = {0xF80000, 0x00F800, 0x0000F8, 0xF8F8F8};  // the surface keeps 5 bits per channel
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px[size_t(120) * 320 + i * 80 + 40], want[i]) << i;
}

// The present is drawn by a program made for its setting: a setting that is on must show in the window. Each
// case presents the same picture with the setting off and on.
TEST_F(GlPresent, ScanlinesAndGammaShowInThePresentedPicture) {
    const struct {
        const char* what;
        void (*set)(int on);
    } cases[] = {
        {"scanlines", [](int on) { gl_renderer_set_scanlines(on, 1.0f); }},
        {"gamma", [](int on) { gl_renderer_set_post_gamma_for_test(on ? 2.2f : 1.0f); }},
    };
    start(1, 640, 480);  // twice the display's size: scanlines are drawn from 2x up
    for (const auto& c : cases) {
        c.set(0);
        upload_pattern(0, 0, 320, 240);  // an unchanged picture would not be presented again
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        const std::vector<uint32_t> off = window_pixels();
        c.set(1);
        upload_pattern(0, 0, 320, 240);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        const std::vector<uint32_t> on = window_pixels();
        c.set(0);
        size_t differing = 0;
        for (size_t i = 0; i < on.size(); ++i) differing += on[i] != off[i];
        EXPECT_GT(differing, on.size() / 4) << c.what;
    }
}

TEST_F(GlPresent, AspectSwitchesShapeTheBox) {
    start(1, 640, 360);
    upload_pattern(0, 0, 320, 240);
    std::vector<uint32_t> src(size_t(320) * 240);
    int sw = 0, sh = 0;
    ASSERT_GT(gl_renderer_read_display_hires(0, 0, 320, 240, src.data(), int(src.size()), &sw, &sh), 0);
    struct Case {
        const char* output_aspect;
        const char* fill;
        int num, den, native_43;
        Rect rect;
    } const cases[] = {
        {nullptr, nullptr, 4, 3, 0, {80, 0, 480, 360}},  {nullptr, nullptr, 16, 9, 0, {0, 0, 640, 360}},
        {nullptr, nullptr, 16, 9, 1, {80, 0, 480, 360}},  // the picture asks for 4:3
        {"4:3", nullptr, 16, 9, 0, {0, 0, 640, 360}},     // not a forced aspect: the display's stays
        {"21:9", nullptr, 4, 3, 1, {0, 43, 640, 274}},    // forced, even over 4:3
        {nullptr, "10", 4, 3, 0, {0, 0, 640, 360}},       // fill screen
    };
    for (const Case& c : cases) {
        if (c.output_aspect)
            setenv("PS1_ZORVANE_OUTPUT_ASPECT", c.output_aspect, 1);
        else
            unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
        if (c.fill)
            setenv("PS1_ZORVANE_FILL_SCREEN", c.fill, 1);
        else
            unsetenv("PS1_ZORVANE_FILL_SCREEN");
        gl_renderer_set_display_aspect(c.num, c.den);
        gl_renderer_present_vram(0, 0, 320, 240, 0, c.native_43);
        expect_image(window_pixels(), 640, 360, c.rect, src, 320, 240, 1, c.output_aspect ? c.output_aspect : "-");
    }
}

TEST_F(GlPresent, CpuPictureIsDrawnUprightAndShortFramesKeepTheirShare) {
    start(1, 400, 240);
    struct Case {
        int w, h;
        Rect rect;
    } const cases[] = {
        {320, 240, {40, 0, 320, 240}},
        {320, 120, {40, 60, 320, 120}},  // 120 of 240 lines: half the box's height, centred
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pic(size_t(c.w) * c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                pic[size_t(y) * c.w + x] = 0xFF000000u | uint32_t(x * 0x010203 + y * 0x030100);
        gl_renderer_present(pic.data(), c.w, c.h, 0, 1, 0);
        expect_image(window_pixels(), 400, 240, c.rect, pic, c.w, c.h, 1, "cpu");
    }
}

TEST_F(GlPresent, CpuPictureCropShowsOnlyTheLeftColumns) {
    start(1, 320, 240);
    std::vector<uint32_t> pic(size_t(640) * 240, 0xFF0000FFu);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) pic[size_t(y) * 640 + x] = 0xFF00FF00u;
    gl_renderer_present(pic.data(), 640, 240, 0, 1, 320);
    const std::vector<uint32_t> px = window_pixels();
    // The box keeps its left edge and half its width; only the green left half of the picture shows.
    for (int x : {0, 100, 159}) EXPECT_EQ(px[size_t(120) * 320 + x], 0x00FF00u) << x;
    for (int x : {160, 319}) EXPECT_EQ(px[size_t(120) * 320 + x], 0u) << x;
}

TEST_F(GlPresent, BlankAndMissingPicturesLeaveTheWindowBlack) {
    start(1, 320, 240);
    std::vector<uint16_t> white(size_t(320) * 240, 0x7FFF);
    gr_vram_transfer_in(0, 0, 320, 240, white.data());
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    ASSERT_EQ(window_pixels()[size_t(120) * 320 + 160], 0xF8F8F8u);
    gl_renderer_present_blank();
    for (uint32_t p : window_pixels()) ASSERT_EQ(p, 0u);

    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present(nullptr, 320, 240, 0, 1, 0);
    for (uint32_t p : window_pixels()) ASSERT_EQ(p, 0u);
}

TEST_F(GlPresent, PresentsCountSwapsClearTheShownCellsAndUseUpForcedPresents) {
    start(1, 320, 240);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_invalidate_present();
    gl_renderer_present_probe_reset();
    gr_draw_flat_rect(10, 10, 4, 4, 0x7FFF);
    gr_draw_flat_rect(700, 300, 4, 4, 0x7FFF);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(700, 300, 4, 4), 1);  // not shown, still pending
    gl_renderer_present_blank();
    std::vector<uint32_t> pic(4, 0xFFFFFFFFu);
    gl_renderer_present(pic.data(), 2, 2, 0, 1, 0);
    uint64_t skips = 9, swaps = 0;
    int32_t force = -1;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, &force);
    EXPECT_EQ(skips, 0u);
    EXPECT_EQ(swaps, 3u);
    EXPECT_EQ(force, 5);  // eight forced after the invalidation, three used
    GlCoherenceRecord r{};
    bool shown = false;
    for (uint64_t i = gl_renderer_coh_total(); i-- > 0 && !shown;)
        if (gl_renderer_coh_get(i, &r) && r.reason == 8) shown = true;
    ASSERT_TRUE(shown);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 0);
    EXPECT_EQ(r.x1, 319);
    EXPECT_EQ(r.y1, 239);
}

TEST_F(GlPresent, OnScreenImagesLandTopLeftFirstAndAreCutAtTheWindowEdges) {
    start(1, 320, 240);
    gl_renderer_present_blank();
    const uint32_t image[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};  // rows top first
    glr::gl_draw_osd_image(image, 2, 2, 8, 4, 10, 20, 320, 240);
    // Wider and taller than what is left of the window: squeezed into the 20 x 10 pixels that remain.
    glr::gl_draw_osd_image(image, 2, 2, 40, 20, 300, 230, 320, 240);
    glr::gl_draw_osd_image(image, 2, 2, 8, 4, 320, 0, 320, 240);  // nothing left to draw into
    const std::vector<uint32_t> px = window_pixels();
    struct {
        int x, y;
        uint32_t want;
    } const cases[] = {{10, 20, 0xFF0000},   {13, 21, 0xFF0000},   {14, 20, 0x00FF00},   {17, 21, 0x00FF00},
                       {10, 22, 0x0000FF},   {17, 23, 0xFFFFFF},   {9, 20, 0},           {18, 20, 0},
                       {10, 19, 0},          {10, 24, 0},          {300, 230, 0xFF0000}, {309, 234, 0xFF0000},
                       {310, 230, 0x00FF00}, {300, 235, 0x0000FF}, {319, 239, 0xFFFFFF}, {299, 235, 0},
                       {319, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(px[size_t(c.y) * 320 + c.x], c.want) << c.x << "," << c.y;
}

TEST_F(GlPresent, WithoutAContextPresentsDoNothing) {
    gl_renderer_present_blank();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const uint32_t px = 0;
    gl_renderer_present(&px, 1, 1, 0, 0, 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
}

}  // namespace

namespace {

// A held present shows the last present's picture again, whatever VRAM holds now: the VRAM area with its bars,
// a CPU picture, a black window; nothing before the first present or after the context started again.
TEST_F(GlPresent, HoldLastShowsTheLastPresentedPictureAgain) {
    start(1, 320, 240);
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing presented yet";
    gl_renderer_present_probe_reset();
    setenv("PS1_ZORVANE_OUTPUT_ASPECT", "16:9", 1);  // bars above and below the picture
    std::vector<uint16_t> red(size_t(320) * 240, 0x001F), green(size_t(320) * 240, 0x03E0);
    const std::vector<uint32_t> cpu(size_t(64) * 48, 0xFF0000FFu);  // blue, B G R A
    struct Case {
        const char* what;
        void (*present)(const std::vector<uint16_t>&, const std::vector<uint32_t>&);
        uint32_t centre, corner;
    } cases[] = {
        {"VRAM area",
         [](const std::vector<uint16_t>& r, const std::vector<uint32_t>&) {
             gr_vram_transfer_in(0, 0, 320, 240, r.data());
             gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
         },
         0xF80000u, 0u},
        {"CPU picture",
         [](const std::vector<uint16_t>&, const std::vector<uint32_t>& c) {
             gl_renderer_present(c.data(), 64, 48, 0, 0, 0);
         },
         0x0000FFu, 0u},
        {"blank window",
         [](const std::vector<uint16_t>&, const std::vector<uint32_t>&) { gl_renderer_present_blank(); }, 0u, 0u},
    };
    for (const Case& c : cases) {
        c.present(red, cpu);
        const std::vector<uint32_t> shown = window_pixels();
        ASSERT_EQ(shown[size_t(120) * 320 + 160], c.centre) << c.what;
        gr_vram_transfer_in(0, 0, 320, 240, green.data());  // drawn, not presented
        gl_renderer_present_blank();  // the window changes in between; its copy is what a hold shows next,
        c.present(red, cpu);          // so the picture is presented again before the hold
        gr_vram_transfer_in(0, 0, 320, 240, green.data());
        EXPECT_EQ(gl_renderer_present_hold_last(), 1) << c.what;
        EXPECT_EQ(window_pixels(), shown) << c.what;
        EXPECT_EQ(gl_renderer_present_hold_last(), 1) << c.what << ": a hold can be shown again";
        EXPECT_EQ(window_pixels()[0], c.corner) << c.what;
    }
    uint64_t skips = 0, swaps = 0;
    int32_t force = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, &force);
    EXPECT_EQ(swaps, 3u * 5u) << "every hold swaps and counts";

    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "an invalidation drops the held picture";
    gl_renderer_present_blank();
    gl_renderer_shutdown();
    ASSERT_TRUE(gl_renderer_init_context(window_));
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "a new context holds nothing";
}

}  // namespace

namespace {

struct Counts {
    uint64_t swaps, skips;
};

Counts take_counts() {
    uint64_t skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    return Counts{swaps, skips};
}

// An unchanged VRAM frame is neither drawn nor swapped; what changed, what is forced and what asks for a present
// each bring the swap back.
TEST_F(GlPresent, UnchangedFramesAreSkippedUntilSomethingAsksForAPresent) {
    start(1, 320, 240);
    upload_pattern(0, 0, 320, 240);
    for (int i = 0; i < 8; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // uses up any forced presents
    struct Step {
        const char* what;
        void (*before)();
        int h;  // the presented rectangle's height
        Counts want;
    } const steps[] = {
        {"unchanged", [] {}, 240, {0, 1}},
        {"drawn outside the picture", [] { gr_draw_flat_rect(700, 300, 4, 4, 0x7FFF); }, 240, {0, 1}},
        {"drawn inside the picture", [] { gr_draw_flat_rect(10, 10, 4, 4, 0x7FFF); }, 240, {1, 0}},
        {"drawn on the picture's last row", [] { gr_draw_flat_rect(300, 239, 1, 1, 0x001F); }, 240, {1, 0}},
        {"another rectangle", [] {}, 200, {1, 0}},
        {"the same other rectangle", [] {}, 200, {0, 1}},
        {"after a blank window", [] { gl_renderer_present_blank(); }, 200, {2, 0}},
        {"while the savestate menu is open", [] { psx_savestate_menu_set_state(1, 0); }, 200, {1, 0}},
        {"and still open", [] {}, 200, {1, 0}},
        {"closed again: the menu leaves the window", [] { psx_savestate_menu_set_state(0, 0); }, 200, {1, 0}},
        {"closed and unchanged", [] {}, 200, {0, 1}},
    };
    for (const Step& st : steps) {
        take_counts();
        st.before();
        gl_renderer_present_vram(0, 0, 320, st.h, 0, 0);
        const Counts c = take_counts();
        EXPECT_EQ(c.swaps, st.want.swaps) << st.what;
        EXPECT_EQ(c.skips, st.want.skips) << st.what;
    }
    // An invalidation forces the next eight presents, changed or not.
    gl_renderer_invalidate_present();
    take_counts();
    for (int i = 0; i < 10; ++i) gl_renderer_present_vram(0, 0, 320, 200, 0, 0);
    const Counts c = take_counts();
    EXPECT_EQ(c.swaps, 8u);
    EXPECT_EQ(c.skips, 2u);
    // A rectangle wholly outside VRAM never has a dirty cell: only the change of rectangle presents it.
    gl_renderer_present_vram(1100, 600, 64, 64, 0, 0);
    gl_renderer_present_vram(1100, 600, 64, 64, 0, 0);
    const Counts out = take_counts();
    EXPECT_EQ(out.swaps, 1u);
    EXPECT_EQ(out.skips, 1u);
}

// The present ring keeps path, source and rectangle of every present; ZORVANE_PRESENT is said once per change
// of path or rectangle.
TEST_F(GlPresent, PresentRingAndPresentLineFollowEveryPresent) {
    start(1, 400, 240);
    gl_renderer_present_blank();
    const uint64_t before = gl_renderer_pres_total();
    const std::vector<uint32_t> pic(size_t(64) * 200, 0xFF102030u);
    testing::internal::CaptureStdout();
    upload_pattern(0, 0, 320, 240);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // forced: recorded again, nothing new to say
    gl_renderer_present(pic.data(), 64, 200, 0, 1, 0);
    gl_renderer_present_blank();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "ZORVANE_PRESENT path=0 source=320x240 drawable=400x240 image_rect=40,0,320,240\n"
                    "ZORVANE_PRESENT path=2 source=64x200 drawable=400x240 image_rect=40,0,320,240\n"
                    "ZORVANE_PRESENT path=3 source=0x0 drawable=400x240 image_rect=0,0,400,240\n");
    ASSERT_EQ(gl_renderer_pres_total(), before + 4);
    struct Want {
        int path, src_w, src_h, rect_x, rect_w;
    } const want[] = {{0, 320, 240, 40, 320}, {0, 320, 240, 40, 320}, {2, 64, 200, 40, 320}, {3, 0, 0, 0, 400}};
    for (int i = 0; i < 4; ++i) {
        GlPresentRecord r{};
        ASSERT_TRUE(gl_renderer_pres_get(before + i, &r)) << i;
        EXPECT_EQ(r.path, want[i].path) << i;
        EXPECT_EQ(r.src_w, want[i].src_w) << i;
        EXPECT_EQ(r.src_h, want[i].src_h) << i;
        EXPECT_EQ(r.rect_x, want[i].rect_x) << i;
        EXPECT_EQ(r.rect_y, 0) << i;
        EXPECT_EQ(r.rect_w, want[i].rect_w) << i;
        EXPECT_EQ(r.rect_h, 240) << i;
    }
    GlPresentRecord r{};
    EXPECT_FALSE(gl_renderer_pres_get(before + 4, &r)) << "not written yet";
}

// A hold of the game picture itself (kind 2) is placed by its own letterbox rule in the window as it is then,
// and becomes a copy of the window once shown.
TEST_F(GlPresent, HeldGamePictureIsFittedByItsLetterboxRule) {
    for (int scale : {1, 2}) {
        start(scale, 400, 240);
        std::vector<uint16_t> red(size_t(320) * 240, 0x001F), green(size_t(320) * 240, 0x03E0);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 320; ++x) red[size_t(y) * 320 + x] = 0x7C00;  // blue top half
        // The window shows one picture; the hold takes another part of VRAM, the game picture a blend would show.
        gr_vram_transfer_in(0, 0, 320, 240, green.data());
        gr_vram_transfer_in(0, 256, 320, 240, red.data());
        setenv("PS1_ZORVANE_FILL_SCREEN", "1", 1);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        unsetenv("PS1_ZORVANE_FILL_SCREEN");
        glr::hold_capture_native_fbo(glr::context_state().hr_fbo, 0, 256, 320, 240, 1, 0);
        EXPECT_EQ(glr::settings_state().hold_kind, 2);
        EXPECT_EQ(glr::settings_state().hold_tw, 320 * scale);
        ASSERT_EQ(gl_renderer_present_hold_last(), 1);
        const std::vector<uint32_t> px = window_pixels();
        EXPECT_EQ(px[size_t(60) * 400 + 200], 0x0000F8u) << "top half, scale " << scale;
        EXPECT_EQ(px[size_t(180) * 400 + 200], 0xF80000u) << "bottom half, scale " << scale;
        EXPECT_EQ(px[size_t(120) * 400 + 39], 0u) << "bar, scale " << scale;
        EXPECT_EQ(px[size_t(120) * 400 + 40], 0xF80000u) << "left edge, scale " << scale;
        EXPECT_EQ(glr::settings_state().hold_kind, 1);
        ASSERT_EQ(gl_renderer_present_hold_last(), 1);
        EXPECT_EQ(window_pixels(), px);
        TearDown();
    }
}

// A native-wide surface is shown in the display aspect, rows the right way up; a present at a VRAM x where no
// wide surface starts answers false.
TEST_F(GlPresent, WideSurfaceIsShownInTheDisplayAspect) {
    start(1, 640, 360);
    gl_renderer_set_wide_fast(0);
    gl_renderer_set_display_aspect(16, 9);
    gr_wide_configure(428, 54);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 120, 0x001F);
    gr_wide_clear(0, 120, 392, 0x7C00);
    std::vector<uint32_t> src(size_t(428) * 512);
    int w = 0, h = 0;
    ASSERT_EQ(gr_wide_dump_full(src.data(), int(src.size()), &w, &h, 0), 428 * 512);
    for (int i = 0; i < 8; ++i) gl_renderer_present_blank();  // uses up any forced presents
    take_counts();
    EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 0) << "no surface starts there";
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    const std::vector<uint32_t> px = window_pixels();
    EXPECT_EQ(px[size_t(60) * 640 + 320], 0xF80000u);
    EXPECT_EQ(px[size_t(300) * 640 + 320], 0x0000F8u);
    expect_image(px, 640, 360, {0, 0, 640, 360}, src, 428, 240, 1, "wide");
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1) << "a skipped wide present still answers true";
    gr_wide_disable_target();
    gr_draw_flat_rect(900, 200, 4, 4, 0x7FFF);  // far from the shown columns, but on its rows: shown again
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    const Counts c = take_counts();
    EXPECT_EQ(c.swaps, 2u);
    EXPECT_EQ(c.skips, 1u);
    GlPresentRecord r{};
    ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r));
    EXPECT_EQ(r.path, 1);
    EXPECT_EQ(r.src_w, 428);
    gr_wide_configure(0, 0);
    gl_renderer_set_wide_fast(1);
}

// The bezel fills the bars around the picture, upright; a picture covering the window hides it; a picture the GPU
// cannot hold is refused; the context's end drops it.
TEST_F(GlPresent, BezelFillsTheBarsAroundThePicture) {
    start(1, 640, 360);
    const uint8_t rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    ASSERT_EQ(gl_renderer_set_bezel(rgba, 2, 2), 1);
    EXPECT_EQ(gl_renderer_has_bezel_for_test(), 1);
    std::vector<uint16_t> grey(size_t(320) * 240, 0x4210);
    gr_vram_transfer_in(0, 0, 320, 240, grey.data());
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    std::vector<uint32_t> px = window_pixels();
    EXPECT_EQ(px[size_t(5) * 640 + 5], 0xFF0000u) << "top left";
    EXPECT_EQ(px[size_t(5) * 640 + 634], 0x00FF00u) << "top right";
    EXPECT_EQ(px[size_t(354) * 640 + 5], 0x0000FFu) << "bottom left";
    EXPECT_EQ(px[size_t(354) * 640 + 634], 0xFFFFFFu) << "bottom right";
    EXPECT_EQ(px[size_t(180) * 640 + 320], 0x808080u) << "the picture over it";

    setenv("PS1_ZORVANE_FILL_SCREEN", "1", 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    for (int x : {5, 634}) EXPECT_EQ(window_pixels()[size_t(5) * 640 + x], 0x808080u) << x;
    unsetenv("PS1_ZORVANE_FILL_SCREEN");

    GLint max_tex = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    std::vector<uint8_t> wide(size_t(max_tex + 1) * 4, 128);
    EXPECT_EQ(gl_renderer_set_bezel(wide.data(), max_tex + 1, 1), 0) << "wider than a texture can be";
    EXPECT_EQ(gl_renderer_has_bezel_for_test(), 0);
    ASSERT_EQ(gl_renderer_set_bezel(rgba, 2, 2), 1);
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1) << "no picture: none, and that is fine";
    EXPECT_EQ(gl_renderer_has_bezel_for_test(), 0);
    ASSERT_EQ(gl_renderer_set_bezel(rgba, 2, 2), 1);
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_has_bezel_for_test(), 0);
    ASSERT_TRUE(gl_renderer_init_context(window_));
    EXPECT_EQ(gl_renderer_has_bezel_for_test(), 0);
}

TEST(GlOsdPlace, ScaleAndMarginsFollowTheWindowHeight) {
    struct Case {
        int k, W, H, w, h;
        double slide;
        glr::OsdPlace want;
        const char* what;
    } const cases[] = {
        {0, 1920, 1080, 100, 20, 1.0, {32, 32, 400, 80}, "1080 lines: scale 4, margin 32"},
        {0, 320, 200, 100, 20, 1.0, {8, 8, 100, 20}, "200 lines: scale 1"},
        {0, 7680, 4320, 100, 20, 1.0, {64, 64, 800, 160}, "4320 lines: scale 8"},
        {0, 7680, 9000, 100, 20, 1.0, {64, 64, 800, 160}, "taller still: no more than 8"},
        {1, 1920, 1080, 50, 100, 1.0, {1920 - 232, 340, 200, 400}, "volume: right edge, centred"},
        {1, 300, 240, 400, 300, 1.0, {8, 8, 400, 300}, "volume wider and taller than the window"},
        {2, 640, 480, 320, 40, 1.0, {0, 400, 640, 80}, "rewind overlay at full slide"},
        {2, 640, 480, 320, 40, 0.5, {0, 440, 640, 80}, "half slid in"},
        {2, 640, 60, 320, 40, 1.0, {0, 20, 640, 40}, "small window: unscaled"},
        {3, 640, 480, 320, 240, 1.0, {0, 0, 640, 480}, "savestate menu: the whole window"},
    };
    for (const Case& c : cases) {
        const glr::OsdPlace p = glr::osd_place(c.k, c.W, c.H, c.w, c.h, c.slide);
        EXPECT_EQ(p.x, c.want.x) << c.what;
        EXPECT_EQ(p.y, c.want.y) << c.what;
        EXPECT_EQ(p.w, c.want.w) << c.what;
        EXPECT_EQ(p.h, c.want.h) << c.what;
    }
}

TEST(GlPresentShot, BurstLengthIsClampedToWhatABurstHolds) {
    struct Case {
        const char* text;
        int want;
    } const cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"-3", 0}, {"3", 3}, {"240", 240}, {"1000", 240}, {"x", 0}};
    for (const Case& c : cases) EXPECT_EQ(present_shot_burst_length(c.text), c.want) << (c.text ? c.text : "unset");
}

using gltest::decode_png;

class GlPresentShots : public GlPresent {
protected:
    std::filesystem::path dir_;
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("gl_shot_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        unsetenv("PSX_PRESENT_SHOT_BURST");
        gl_renderer_present_shot_rearm_for_test();
        GlPresent::TearDown();
        std::filesystem::remove_all(dir_);
    }
    // Presents a CPU picture of one colour per present and answers what the window showed.
    std::vector<uint32_t> present_colour(uint32_t bgra) {
        const std::vector<uint32_t> pic(size_t(32) * 24, bgra);
        gl_renderer_present(pic.data(), 32, 24, 0, 1, 0);
        return window_pixels();
    }
};

TEST_F(GlPresentShots, SingleShotDecodesToTheWindowAndAFailedWriteSaysSo) {
    start(1, 320, 240);
    gl_renderer_present_shot_rearm_for_test();
    const std::string path = (dir_ / "one.png").string();
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    const std::vector<uint32_t> shown = present_colour(0xFF204060u);
    ASSERT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    int w = 0, h = 0;
    EXPECT_EQ(decode_png(path, &w, &h), shown);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    ASSERT_EQ(present_shot_request((dir_ / "missing" / "two.png").string().c_str()), 1);
    present_colour(0xFF204060u);
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);
}

TEST_F(GlPresentShots, BurstHoldsItsFramesUntilAllAreWritten) {
    start(1, 320, 240);
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    gl_renderer_present_shot_rearm_for_test();
    const std::string base = (dir_ / "burst").string();
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(base.c_str()), 1);
    std::vector<std::vector<uint32_t>> shown;
    for (uint32_t c : {0xFFFF0000u, 0xFF00FF00u}) {
        shown.push_back(present_colour(c));
        EXPECT_EQ(present_shot_seq(), seq) << "reported before the burst is complete";
        EXPECT_FALSE(std::filesystem::exists(base + "_00_r_f0.png"));
    }
    shown.push_back(present_colour(0xFF0000FFu));
    ASSERT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    for (int i = 0; i < 3; ++i) {
        int w = 0, h = 0;
        char name[64];
        std::snprintf(name, sizeof name, "_%02d_r_f0.png", i);
        EXPECT_EQ(decode_png(base + name, &w, &h), shown[size_t(i)]) << i;
    }
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3) << "no temporary file is left behind";

    // A burst whose files cannot be written is reported failed, once, when it ends.
    ASSERT_EQ(present_shot_request((dir_ / "missing" / "burst").string().c_str()), 1);
    for (int i = 0; i < 3; ++i) present_colour(0xFF808080u);
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);
}

// Without the presentation's table (a build without it) presents reach the window as they do with it, with no
// on-screen images and no latency stamps, and a screenshot request is left for the presentation to serve.
TEST_F(GlPresentShots, WithoutThePresentationTablePresentsStillShow) {
    start(1, 320, 240);
    gl_renderer_present_shot_rearm_for_test();
    const std::string path = (dir_ / "later.png").string();
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    std::vector<uint32_t> without;
    {
        struct Restore {
            GlPresentHooks saved = g_gl_present_hooks;
            ~Restore() { g_gl_present_hooks = saved; }
        } restore;
        g_gl_present_hooks = {};
        upload_pattern(0, 0, 320, 240);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        without = present_colour(0xFF204060u);
        EXPECT_EQ(present_shot_seq(), seq);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(present_colour(0xFF204060u), without);
    EXPECT_EQ(present_shot_seq(), seq + 1) << "the presentation serves the request at its next present";
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace

namespace {

// The image rectangle of a window and aspect, with the forced output aspect and fill screen as the environment
// gives them on every present.
TEST(GlImageRect, LetterboxForcedAspectAndFillScreen) {
    struct Case {
        int W, H, num, den;
        const char* output_aspect;
        const char* fill;
        Rect want;
    } const cases[] = {
        {1920, 1080, 4, 3, nullptr, nullptr, {240, 0, 1440, 1080}},
        {1920, 1080, 4, 3, "21:9", nullptr, {0, 129, 1920, 822}},
        {1920, 1080, 4, 3, "16:9", nullptr, {0, 0, 1920, 1080}},
        {1920, 1080, 4, 3, "4:3", nullptr, {240, 0, 1440, 1080}},
        {1920, 1080, 16, 9, "4:3", nullptr, {0, 0, 1920, 1080}},  // not a forced aspect: the given one stays
        {1920, 1080, 4, 3, "16:10", nullptr, {240, 0, 1440, 1080}},
        {1920, 1080, 4, 3, nullptr, "1", {0, 0, 1920, 1080}},
        {1920, 1080, 4, 3, nullptr, "10", {0, 0, 1920, 1080}},
        {1920, 1080, 4, 3, nullptr, "0", {240, 0, 1440, 1080}},
        {1920, 1080, 4, 3, "21:9", "1", {0, 0, 1920, 1080}},       // fill screen wins
        {1920, 1080, 0, 3, nullptr, nullptr, {0, 0, 1920, 1080}},  // an aspect term below 1 fills too
        {1280, 720, 4, 3, nullptr, nullptr, {160, 0, 960, 720}},
        {800, 600, 16, 9, nullptr, nullptr, {0, 75, 800, 450}},
        {800, 600, 4, 3, "21:9", nullptr, {0, 129, 800, 342}},
        {1281, 721, 4, 3, nullptr, nullptr, {160, 0, 961, 721}},  // halves truncate toward zero
    };
    for (const Case& c : cases) {
        if (c.output_aspect)
            setenv("PS1_ZORVANE_OUTPUT_ASPECT", c.output_aspect, 1);
        else
            unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
        if (c.fill)
            setenv("PS1_ZORVANE_FILL_SCREEN", c.fill, 1);
        else
            unsetenv("PS1_ZORVANE_FILL_SCREEN");
        Rect r{-1, -1, -1, -1};
        glr::letterbox_rect_aspect(c.W, c.H, c.num, c.den, &r.x, &r.y, &r.w, &r.h);
        const std::string what = std::to_string(c.W) + "x" + std::to_string(c.H) + " " + std::to_string(c.num) + ":" +
                                 std::to_string(c.den) + " " + (c.output_aspect ? c.output_aspect : "-") + " " +
                                 (c.fill ? c.fill : "-");
        EXPECT_EQ(r.x, c.want.x) << what;
        EXPECT_EQ(r.y, c.want.y) << what;
        EXPECT_EQ(r.w, c.want.w) << what;
        EXPECT_EQ(r.h, c.want.h) << what;
    }
    unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
    unsetenv("PS1_ZORVANE_FILL_SCREEN");
}

}  // namespace

namespace {

// Presents the render thread dropped for running two frames behind (neither drawn nor skipped).
int stale_presents() {
    std::vector<char> buf(16384);
    const int n = gl_renderer_render_thread_json(buf.data(), buf.size());
    const std::string j = n > 0 && size_t(n) < buf.size() ? std::string(buf.data(), size_t(n)) : std::string();
    const size_t at = j.find("\"presents_stale\":");
    return at == std::string::npos ? -1 : std::atoi(j.c_str() + at + 17);
}

void gp0_fill(int x, int y, int w, int h, uint32_t bgr) {
    const uint32_t words[3] = {0x02000000u | bgr, uint32_t(x | y << 16), uint32_t(w | h << 16)};
    for (uint32_t word : words) gpu_write_gp0(word);
}

// With the render thread (and the present thread's slots) the recorded presents follow the same skip rule, and a
// held present taken from the main thread shows the last picture the render thread presented.
TEST_F(GlPresent, OnTheRenderThreadUnchangedFramesAreSkippedAndHoldsShowTheLastPicture) {
    for (int slots : {0, 3}) {
        start(1, 320, 240);
        gl_renderer_set_present_thread(slots > 0, slots);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        gp0_fill(0, 0, 320, 240, 0x0000FF);
        gp0_fill(0, 200, 320, 40, 0x00FF00);
        int32_t forced = 1;
        for (int i = 0; i < 40 && forced > 0; ++i) {  // uses up any forced presents
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            gl_renderer_render_thread_frame_boundary();
            gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);  // a take: the boundary hands back
            gl_renderer_render_thread_frame_boundary();
        }
        ASSERT_EQ(forced, 0);
        take_counts();
        const int stale_before = stale_presents();
        ASSERT_GE(stale_before, 0);
        gl_renderer_render_thread_frame_boundary();
        for (int f = 0; f < 3; ++f) {
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            gl_renderer_render_thread_frame_boundary();
        }
        const Counts unchanged = take_counts();  // the take lets the render thread catch up: nothing is stale next
        EXPECT_EQ(unchanged.swaps, 0u) << slots << " slots";
        EXPECT_EQ(unchanged.skips + uint64_t(stale_presents() - stale_before), 3u) << slots << " slots";
        gl_renderer_render_thread_frame_boundary();
        gp0_fill(0, 0, 16, 16, 0xFFFFFF);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
        const Counts changed = take_counts();
        EXPECT_EQ(changed.swaps, 1u) << slots << " slots";
        EXPECT_EQ(changed.skips, 0u) << slots << " slots";

        gp0_fill(0, 0, 320, 240, 0x000000);  // drawn, never presented
        ASSERT_EQ(gl_renderer_present_hold_last(), 1) << slots << " slots";
        gl_renderer_render_thread_stop();
        uint8_t top[4] = {}, corner[4] = {}, bottom[4] = {};
        glReadPixels(160, 180, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);  // rows count from the bottom
        glReadPixels(4, 235, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
        glReadPixels(160, 20, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
        EXPECT_EQ(top[0] | top[1] << 8 | top[2] << 16, 0x0000F8) << slots << " slots";  // red, R in the low byte
        EXPECT_EQ(corner[0] | corner[1] << 8 | corner[2] << 16, 0xF8F8F8) << slots << " slots";
        EXPECT_EQ(bottom[0] | bottom[1] << 8 | bottom[2] << 16, 0x00F800) << slots << " slots";
        gl_renderer_set_present_thread(0, 3);
        TearDown();
    }
}

}  // namespace
