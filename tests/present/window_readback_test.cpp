// A synthetic VRAM picture presented through the SDL path into a real window (under Xvfb) in each window mode
// and display aspect, 15-bit and 24-bit, read back from the window and compared with the expected letterboxed
// image; the screenshot PNG of the same frame decodes to the same pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "gpu/gpu.h"
#include "present/present.h"
#include "test_window.h"

namespace {

constexpr int kBlock = 16;

uint32_t block_colour(int x, int y) {
    const int bx = x / kBlock, by = y / kBlock;
    return uint32_t((bx * 7) & 31) | uint32_t((by * 5) & 31) << 5 | uint32_t((bx + by * 3) & 31) << 10;
}

void fill_vram(bool depth24) {
    uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint32_t c = block_colour(x, y);
            if (depth24) {
                uint8_t* row = reinterpret_cast<uint8_t*>(vram + y * 1024);
                row[3 * x] = uint8_t((c & 31) << 3);
                row[3 * x + 1] = uint8_t(((c >> 5) & 31) << 3);
                row[3 * x + 2] = uint8_t(((c >> 10) & 31) << 3);
            } else {
                vram[y * 1024 + x] = uint16_t(c);
            }
        }
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Fits num:den into the output, centred, as the present path promises.
SDL_Rect fitted(int ow, int oh, int num, int den) {
    int w = ow, h = ow * den / num;
    if (h > oh) h = oh, w = oh * num / den;
    return SDL_Rect{(ow - w) / 2, (oh - h) / 2, w, h};
}

// Compares the read-back picture with the expected letterboxed image. Pixels whose neighbours fall in another
// source block are skipped: the exact rounding of the scaler at block edges is the renderer's business.
::testing::AssertionResult matches(const std::vector<Rgb>& got, int ow, int oh, const SDL_Rect& d) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    int compared = 0;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const Rgb g = got[size_t(y) * ow + x];
            const bool inside = x >= d.x && x < d.x + d.w && y >= d.y && y < d.y + d.h;
            if (!inside) {
                if (g != Rgb{0, 0, 0})
                    return ::testing::AssertionFailure() << "bar pixel (" << x << "," << y << ") is not black";
                continue;
            }
            auto src = [&](int ox, int oy, int* sx, int* sy) {
                *sx = int(int64_t(ox - d.x) * 320 / d.w);
                *sy = int(int64_t(oy - d.y) * 240 / d.h);
            };
            int sx, sy, ax, ay, bx, by;
            src(x, y, &sx, &sy);
            src(std::max(x - 2, d.x), std::max(y - 2, d.y), &ax, &ay);
            src(std::min(x + 2, d.x + d.w - 1), std::min(y + 2, d.y + d.h - 1), &bx, &by);
            if (ax / kBlock != bx / kBlock || ay / kBlock != by / kBlock) continue;
            const uint32_t want = gpu_display_pixel_argb(&info, sx, sy);
            const Rgb w{uint8_t(want >> 16), uint8_t(want >> 8), uint8_t(want)};
            if (g != w)
                return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") from source (" << sx << ","
                                                     << sy << ") is " << int(g.r) << "," << int(g.g) << "," << int(g.b)
                                                     << ", expected " << int(w.r) << "," << int(w.g) << "," << int(w.b);
            ++compared;
        }
    if (compared < ow * oh / 4) return ::testing::AssertionFailure() << "only " << compared << " pixels compared";
    return ::testing::AssertionSuccess();
}

std::vector<Rgb> decode_png(const std::string& path, int* w, int* h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    std::vector<Rgb> out;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return out;
    img.format = PNG_FORMAT_RGB;
    out.resize(size_t(img.width) * img.height);
    if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) out.clear();
    *w = int(img.width), *h = int(img.height);
    return out;
}

class WindowReadback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Window modes need a real window system: SDL's offscreen fallback ignores them. Started by hand without
        // an X server, the suite says so instead of failing on window flags.
        setenv("SDL_VIDEODRIVER", "x11", 0);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0)
            << SDL_GetError()
            << " (needs an X server: run it through ctest, or under xvfb-run -a -s \"-screen 0 "
               "1280x1024x24\")";
        gpu_init();
    }
    void SetUp() override {
        ASSERT_TRUE(window.open(0));
        win = window.win, ren = window.ren;
        s_window_fullscreen = PsxWindowFullscreen{};
        g_video_aa = 0;
        g_video_scale = 1;
        present_session_reset();
    }
    void TearDown() override {
        window.close();
        fntrace_restore_game_started(0);
        g_video_aspect_num = 4, g_video_aspect_den = 3;
    }
    // Lets the window system deliver the size change of a mode switch (bounded, no sleeping).
    void settle(int want_w, int want_h) {
        for (int i = 0; i < (want_w < 0 ? 5 : 200); ++i) {
            SDL_Event e;
            SDL_WaitEventTimeout(&e, 10);
            while (SDL_PollEvent(&e)) {
            }
            int w = 0, h = 0;
            SDL_GetRendererOutputSize(ren, &w, &h);
            if (w == want_w && h == want_h) return;
        }
    }
    std::vector<Rgb> read_back(int* w, int* h) {
        SDL_GetRendererOutputSize(ren, w, h);
        std::vector<Rgb> px(size_t(*w) * *h);
        EXPECT_EQ(SDL_RenderReadPixels(ren, nullptr, SDL_PIXELFORMAT_RGB24, px.data(), *w * 3), 0) << SDL_GetError();
        return px;
    }
    TestWindow window;
    SDL_Window* win = nullptr;
    SDL_Renderer* ren = nullptr;
};

TEST_F(WindowReadback, EachModeAndAspect) {
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    struct Case {
        const char* name;
        int mode;
        bool depth24;
        int num, den;  // the configured display aspect (24-bit displays are always shown 4:3)
    } cases[] = {
        {"windowed 4:3", 0, false, 4, 3},           {"windowed 16:9", 0, false, 16, 9},
        {"windowed 24-bit", 0, true, 16, 9},        {"borderless 4:3", 1, false, 4, 3},
        {"borderless 16:9", 1, false, 16, 9},       {"borderless 24-bit", 1, true, 4, 3},
        {"exclusive 21:9", 2, false, 21, 9},        {"exclusive 24-bit", 2, true, 4, 3},
        {"back to windowed 16:9", 0, false, 16, 9},
    };
    const std::string dir = std::filesystem::current_path().string();  // the program's own temporary folder
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(psx_window_fullscreen_set(win, &s_window_fullscreen, c.mode), 0) << SDL_GetError();
        // Exclusive full screen changes the display mode; without a window manager (bare Xvfb) the window keeps
        // its size, so that mode is checked at whatever size the window system gives it.
        if (c.mode == 0)
            settle(640, 480);
        else if (c.mode == 1)
            settle(bounds.w, bounds.h);
        else
            settle(-1, -1);
        fntrace_restore_game_started(1);
        g_ws_engaged = 0;
        g_video_aspect_num = c.num, g_video_aspect_den = c.den;
        g_ws_native_wide = 0;
        gpu_reset_state(1);
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(c.depth24 ? 0x08000011u : 0x08000001u);
        fill_vram(c.depth24);
        const std::string shot = dir + "/readback_" + std::to_string(c.mode) + "_" + std::to_string(c.num) + ".png";
        std::remove(shot.c_str());
        const int seq = present_shot_seq();
        ASSERT_EQ(present_shot_request(shot.c_str()), 1);
        present_frame_step();
        int ow = 0, oh = 0;
        const std::vector<Rgb> got = read_back(&ow, &oh);
        if (c.mode == 0) {
            EXPECT_EQ(ow, 640);
            EXPECT_EQ(oh, 480);
            EXPECT_EQ(SDL_GetWindowFlags(win) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS), 0u);
        } else if (c.mode == 1) {
            EXPECT_EQ(ow, bounds.w);
            EXPECT_EQ(oh, bounds.h);
            EXPECT_NE(SDL_GetWindowFlags(win) & SDL_WINDOW_BORDERLESS, 0u);
        } else {
            EXPECT_NE(SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN, 0u);
        }
        EXPECT_EQ(s_window_fullscreen.mode, c.mode);
        const bool fixed = c.depth24 || (c.num * 3 == c.den * 4);
        const SDL_Rect d = fixed ? fitted(ow, oh, 4, 3) : fitted(ow, oh, c.num, c.den);
        EXPECT_TRUE(matches(got, ow, oh, d));
        // The screenshot of the same frame: complete, reported, and the same pixels.
        EXPECT_EQ(present_shot_seq(), seq + 1);
        EXPECT_EQ(present_shot_ok(), 1);
        int pw = 0, ph = 0;
        const std::vector<Rgb> png = decode_png(shot, &pw, &ph);
        ASSERT_EQ(pw, ow);
        ASSERT_EQ(ph, oh);
        EXPECT_TRUE(png == got) << "the PNG differs from the window";
    }
}

TEST_F(WindowReadback, AFailedScreenshotIsReportedAndLeavesNoFile) {
    gpu_reset_state(1);
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    fill_vram(false);
    const std::string shot = std::string(ZP_BINARY_DIR) + "/tests/present/no-such-folder/shot.png";
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(shot.c_str()), 1);
    present_frame_step();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    EXPECT_EQ(std::fopen(shot.c_str(), "rb"), nullptr);
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(present_shot_take(nullptr, 10), 0);
}

}  // namespace
