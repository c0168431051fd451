// Presents into the window: the displayed VRAM area and CPU pictures are drawn the right way up into their
// letterbox or pillarbox with black bars, a blank present leaves the window black, and the present bookkeeping
// (dirty cells, swap count, forced presents) follows.
#include <SDL_opengl.h>

#include <cstdlib>
#include <vector>

#include "gl/gl_internal.h"
#include "gl_test_util.h"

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
        GL_BACKEND.set_scale(scale);
        ASSERT_TRUE(gl_renderer_init_context(window_));
        gpu_reset_state(1);
        gr_install_backend_for_test(&GL_BACKEND, 1);
        gr_init(gpu_get_vram());
        gr_set_draw_area(0, 0, 1023, 511);
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        ASSERT_EQ(w, window_w);
        ASSERT_EQ(h, window_h);
    }
    void TearDown() override {
        unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
        unsetenv("PS1_ZORVANE_FILL_SCREEN");
        gl_renderer_set_display_aspect(4, 3);
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        if (window_) SDL_DestroyWindow(window_);
    }

    // The window's pixels, rows top first, as 0x00RRGGBB. The offscreen driver's surface keeps what was
    // drawn across the swap, so the back buffer still holds the presented picture.
    std::vector<uint32_t> window_pixels() {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        std::vector<uint32_t> up(size_t(w) * h), out(size_t(w) * h);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, up.data());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = up[size_t(h - 1 - y) * w + x] & 0xFFFFFFu;
        return out;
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
            words[size_t(y) * w + x] = uint16_t((x & 31) | ((y & 31) << 5) | (((x >> 5) + (y >> 5) * 3) & 31) << 10 |
                                                ((x ^ y) & 1) << 15);
    gr_vram_transfer_in(x0, y0, w, h, words.data());
}

TEST_F(GlPresent, VramAreaIsDrawnUprightIntoItsBoxWithBlackBars) {
    struct Case {
        int scale, window_w, window_h;
        Rect rect;
        const char* label;
    } const cases[] = {
        {1, 400, 240, {40, 0, 320, 240}, "pillarbox 1x"},
        {1, 320, 300, {0, 30, 320, 240}, "letterbox 1x"},
        {1, 660, 480, {10, 0, 640, 480}, "enlarged 1x"},
        {2, 400, 240, {40, 0, 320, 240}, "reduced 2x"},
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
        window_ = nullptr;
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
        {nullptr, nullptr, 4, 3, 0, {80, 0, 480, 360}},
        {nullptr, nullptr, 16, 9, 0, {0, 0, 640, 360}},
        {nullptr, nullptr, 16, 9, 1, {80, 0, 480, 360}},   // the picture asks for 4:3
        {"4:3", nullptr, 16, 9, 0, {0, 0, 640, 360}},      // not a forced aspect: the display's stays
        {"21:9", nullptr, 4, 3, 1, {0, 43, 640, 274}},     // forced, even over 4:3
        {nullptr, "10", 4, 3, 0, {0, 0, 640, 360}},        // fill screen
    };
    for (const Case& c : cases) {
        if (c.output_aspect) setenv("PS1_ZORVANE_OUTPUT_ASPECT", c.output_aspect, 1);
        else unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
        if (c.fill) setenv("PS1_ZORVANE_FILL_SCREEN", c.fill, 1);
        else unsetenv("PS1_ZORVANE_FILL_SCREEN");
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
            for (int x = 0; x < c.w; ++x) pic[size_t(y) * c.w + x] = 0xFF000000u | uint32_t(x * 0x010203 + y * 0x030100);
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
    } const cases[] = {{10, 20, 0xFF0000}, {13, 21, 0xFF0000}, {14, 20, 0x00FF00}, {17, 21, 0x00FF00},
                       {10, 22, 0x0000FF}, {17, 23, 0xFFFFFF}, {9, 20, 0},         {18, 20, 0},
                       {10, 19, 0},        {10, 24, 0},        {300, 230, 0xFF0000}, {309, 234, 0xFF0000},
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
        {"VRAM area", [](const std::vector<uint16_t>& r, const std::vector<uint32_t>&) {
             gr_vram_transfer_in(0, 0, 320, 240, r.data());
             gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
         }, 0xF80000u, 0u},
        {"CPU picture", [](const std::vector<uint16_t>&, const std::vector<uint32_t>& c) {
             gl_renderer_present(c.data(), 64, 48, 0, 0, 0);
         }, 0x0000FFu, 0u},
        {"blank window", [](const std::vector<uint16_t>&, const std::vector<uint32_t>&) { gl_renderer_present_blank(); },
         0u, 0u},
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
