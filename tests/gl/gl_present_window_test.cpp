// Presents into a real X window (under Xvfb), read back from the server with XGetImage after the swap: the VRAM
// area at scales 1 and 2, a CPU picture with crop and a short frame, a native-wide surface, a blank window and
// held pictures of both kinds each land in their rectangle with black bars, in 1280 x 720 and 800 x 600 windows
// and every aspect mode; the bezel fills the bars; the present ring's probe pixels are the window's; dynamic
// resolution's steps show the picture the rescale rule leaves, at every scale; resizing the window ends a burst
// of present shots.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dynres_scene.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl_png.h"
#include "gl_test_util.h"
#include "present/present.h"
#include "rescale_model.h"

// Last: the X headers define macros (None, Status, Bool) that the headers above must not see.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Rect {
    int x, y, w, h;  // X window pixels, top-left origin
};

constexpr uint16_t kQuad15[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};                       // red, green, blue, white
constexpr uint32_t kQuadShown[4] = {0xF80000, 0x00F800, 0x0000F8, 0xF8F8F8};            // as the surface keeps them
constexpr uint32_t kQuadCpu[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};  // B, G, R, A bytes
constexpr uint32_t kQuadCpuShown[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

enum class Mode { Aspect43, Aspect169, Forced219, Fill };

const char* mode_name(Mode m) {
    switch (m) {
    case Mode::Aspect43: return "4:3";
    case Mode::Aspect169: return "16:9";
    case Mode::Forced219: return "21:9";
    default: return "fill screen";
    }
}

// The centred rectangle of num:den in W x H as the window shows it (top-left origin); forced aspects and fill
// screen as the mode says.
Rect expected_rect(int W, int H, Mode m, int num, int den) {
    if (m == Mode::Fill) return Rect{0, 0, W, H};
    if (m == Mode::Forced219) num = 21, den = 9;
    int64_t h = int64_t(W) * den / num, w = W;
    if (h > H) h = H, w = int64_t(H) * num / den;
    const int gl_y = int((H - h) / 2);
    return Rect{int((W - w) / 2), H - gl_y - int(h), int(w), int(h)};
}

class GlPresentWindow : public ::testing::Test {
protected:
    SDL_Window* window_ = nullptr;
    Display* display_ = nullptr;
    ::Window xwin_ = 0;
    int W_ = 0, H_ = 0;

    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "x11", 0);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0)
            << SDL_GetError()
            << " (needs an X server: run it through ctest, or under xvfb-run -a -s \"-screen 0 "
               "1920x1200x24\")";
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        gpu_init();
    }

    void open(int w, int h, int scale) {
        window_ = SDL_CreateWindow("gl present window test", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        // Waits (bounded) until the window system has mapped the window at its size.
        for (int i = 0; i < 200; ++i) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 10) && e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED)
                break;
        }
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        display_ = info.info.x11.display;
        xwin_ = info.info.x11.window;
        ASSERT_TRUE(gltest::start_gl_on(window_, scale));
        SDL_GL_GetDrawableSize(window_, &W_, &H_);
        ASSERT_EQ(W_, w);
        ASSERT_EQ(H_, h);
    }
    void close() { gltest::stop_present(window_); }
    void TearDown() override { close(); }

    void set_mode(Mode m) {
        unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
        unsetenv("PS1_ZORVANE_FILL_SCREEN");
        gl_renderer_set_display_aspect(m == Mode::Aspect169 ? 16 : 4, m == Mode::Aspect169 ? 9 : 3);
        if (m == Mode::Forced219) setenv("PS1_ZORVANE_OUTPUT_ASPECT", "21:9", 1);
        if (m == Mode::Fill) setenv("PS1_ZORVANE_FILL_SCREEN", "1", 1);
    }

    // What the X server shows in the window now, as 0xRRGGBB, rows top first.
    std::vector<uint32_t> shown() {
        glFinish();
        XSync(display_, False);
        XImage* img = XGetImage(display_, xwin_, 0, 0, unsigned(W_), unsigned(H_), AllPlanes, ZPixmap);
        std::vector<uint32_t> out;
        if (!img) return out;
        out.resize(size_t(W_) * H_);
        for (int y = 0; y < H_; ++y)
            for (int x = 0; x < W_; ++x) out[size_t(y) * W_ + x] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFFu;
        XDestroyImage(img);
        return out;
    }

    // The picture of four quadrants fills `r`: each quadrant's centre has its colour, the rectangle's edges are
    // drawn and everything outside is the bars' colour.
    void expect_quadrants(const std::vector<uint32_t>& px, Rect r, const uint32_t quad[4], const std::string& what,
                          uint32_t bars = 0) {
        ASSERT_EQ(px.size(), size_t(W_) * H_) << what;
        for (int q = 0; q < 4; ++q) {
            const int x = r.x + r.w / 4 + (q & 1) * (r.w / 2), y = r.y + r.h / 4 + (q >> 1) * (r.h / 2);
            EXPECT_EQ(px[size_t(y) * W_ + x], quad[q]) << what << ": quadrant " << q;
        }
        const int mx = r.x + r.w / 4, my = r.y + r.h / 4;
        EXPECT_NE(px[size_t(my) * W_ + r.x], bars) << what << ": left edge";
        EXPECT_NE(px[size_t(my) * W_ + r.x + r.w - 1], bars) << what << ": right edge";
        EXPECT_NE(px[size_t(r.y) * W_ + mx], bars) << what << ": top edge";
        EXPECT_NE(px[size_t(r.y + r.h - 1) * W_ + mx], bars) << what << ": bottom edge";
        int wrong = 0;
        for (int y = 0; y < H_; ++y)
            for (int x = 0; x < W_; ++x) {
                const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                if (!inside && px[size_t(y) * W_ + x] != bars && wrong++ < 3)
                    ADD_FAILURE() << what << ": bar pixel " << x << "," << y << " is " << std::hex
                                  << px[size_t(y) * W_ + x];
            }
    }
};

void fill_quadrants_vram(int x0, int y0, int w, int h) {
    std::vector<uint16_t> words(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) words[size_t(y) * w + x] = kQuad15[(x >= w / 2) + 2 * (y >= h / 2)];
    gr_vram_transfer_in(x0, y0, w, h, words.data());
}

std::vector<uint32_t> quadrant_picture(int w, int h, int shown_w) {
    std::vector<uint32_t> p(size_t(w) * h, 0xFFFF00FFu);  // magenta past the shown columns
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < shown_w; ++x) p[size_t(y) * w + x] = kQuadCpu[(x >= shown_w / 2) + 2 * (y >= h / 2)];
    return p;
}

constexpr Mode kModes[] = {Mode::Aspect43, Mode::Aspect169, Mode::Forced219, Mode::Fill};
constexpr int kSizes[2][2] = {{1280, 720}, {800, 600}};

TEST_F(GlPresentWindow, VramAreaAtScalesOneAndTwo) {
    for (const auto& size : kSizes)
        for (int scale : {1, 2}) {
            open(size[0], size[1], scale);
            fill_quadrants_vram(0, 0, 320, 240);
            for (Mode m : kModes) {
                set_mode(m);
                for (int fixed : {0, 1}) {
                    const std::string what = std::to_string(W_) + "x" + std::to_string(H_) + " scale " +
                                             std::to_string(scale) + " " + mode_name(m) + (fixed ? " fixed 4:3" : "");
                    gl_renderer_present_vram(0, 0, 320, 240, 0, fixed);
                    const int num = fixed || m != Mode::Aspect169 ? 4 : 16, den = num == 4 ? 3 : 9;
                    expect_quadrants(shown(), expected_rect(W_, H_, m, num, den), kQuadShown, what);
                }
            }
            close();
        }
}

TEST_F(GlPresentWindow, CpuPictureWithCropAndShortFrame) {
    for (const auto& size : kSizes) {
        open(size[0], size[1], 1);
        const std::vector<uint32_t> cropped = quadrant_picture(640, 240, 320);
        const std::vector<uint32_t> short_frame = quadrant_picture(320, 160, 320);
        for (Mode m : kModes) {
            set_mode(m);
            const std::string what = std::to_string(W_) + "x" + std::to_string(H_) + " " + mode_name(m);
            const Rect box = expected_rect(W_, H_, m, 4, 3);
            gl_renderer_present(cropped.data(), 640, 240, 0, 1, 320);
            // The crop keeps the box's left edge and the shown share of its width.
            expect_quadrants(shown(), Rect{box.x, box.y, int(int64_t(box.w) * 320 / 640), box.h}, kQuadCpuShown,
                             what + " cropped");
            gl_renderer_present(short_frame.data(), 320, 160, 0, 1, 0);
            Rect r = box;
            if (m != Mode::Fill) {
                // 160 of 240 lines: two thirds of the box's height, centred.
                const int h = int(int64_t(box.h) * 160 / 240);
                r.y = box.y + box.h - (box.h - h) / 2 - h;  // re-centred in window rows counted from the bottom
                r.h = h;
            }
            expect_quadrants(shown(), r, kQuadCpuShown, what + " 160 lines");
        }
        close();
    }
}

TEST_F(GlPresentWindow, WideSurfaceBlankWindowAndHeldPictures) {
    for (const auto& size : kSizes) {
        open(size[0], size[1], 1);
        gl_renderer_set_wide_fast(0);
        fill_quadrants_vram(0, 0, 320, 240);
        fill_quadrants_vram(0, 256, 320, 240);
        for (Mode m : kModes) {
            set_mode(m);
            const std::string what = std::to_string(W_) + "x" + std::to_string(H_) + " " + mode_name(m);
            const int num = m == Mode::Aspect169 ? 16 : 4, den = num == 4 ? 3 : 9;

            gr_wide_configure(428, 54);
            gr_wide_set_target(0);
            gr_wide_clear(0, 0, 120, 0x001F);
            gr_wide_clear(0, 120, 392, 0x7C00);
            gl_renderer_invalidate_present();
            ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1) << what;
            const uint32_t wide_quads[4] = {0xF80000, 0xF80000, 0x0000F8, 0x0000F8};
            expect_quadrants(shown(), expected_rect(W_, H_, m, num, den), wide_quads, what + " wide");
            gr_wide_disable_target();
            gr_wide_configure(0, 0);

            gl_renderer_present_blank();
            for (uint32_t p : shown()) ASSERT_EQ(p, 0u) << what << " blank";

            // Kind 1: the window as the last present left it, shown again after VRAM changed.
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            const std::vector<uint32_t> presented = shown();
            std::vector<uint16_t> grey(size_t(320) * 240, 0x4210);
            gr_vram_transfer_in(0, 0, 320, 240, grey.data());
            ASSERT_EQ(gl_renderer_present_hold_last(), 1) << what;
            EXPECT_EQ(shown(), presented) << what << " held window";
            fill_quadrants_vram(0, 0, 320, 240);

            // Kind 2: the game picture of another VRAM area, fitted by its own 4:3 rule.
            gl_renderer_flush_cpu_uploads();
            gl_renderer_present_blank();
            glr::hold_capture_native_fbo(glr::context_state().hr_fbo, 0, 256, 320, 240, 1, 0);
            ASSERT_EQ(gl_renderer_present_hold_last(), 1) << what;
            expect_quadrants(shown(), expected_rect(W_, H_, m, 4, 3), kQuadShown, what + " held game picture");
        }
        gl_renderer_set_wide_fast(1);
        close();
    }
}

TEST_F(GlPresentWindow, BezelFillsTheBarsAndProbePixelsAreTheWindows) {
    for (const auto& size : kSizes) {
        open(size[0], size[1], 2);
        const uint8_t teal[4] = {0, 128, 128, 255};
        ASSERT_EQ(gl_renderer_set_bezel(teal, 1, 1), 1);
        fill_quadrants_vram(0, 0, 320, 240);
        set_mode(Mode::Aspect43);
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        const std::vector<uint32_t> px = shown();
        const Rect r = expected_rect(W_, H_, Mode::Aspect43, 4, 3);
        expect_quadrants(px, r, kQuadShown, std::to_string(W_) + "x" + std::to_string(H_) + " bezel", 0x008080u);

        GlPresentRecord rec{};
        ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &rec));
        EXPECT_EQ(rec.path, 0);
        EXPECT_EQ(rec.gl_error, 0);
        const int cx = rec.rect_x + rec.rect_w / 2, cy = H_ - 1 - (rec.rect_y + rec.rect_h / 2);
        const uint32_t centre = px[size_t(cy) * W_ + cx];
        EXPECT_EQ(uint32_t(rec.probe_r) << 16 | uint32_t(rec.probe_g) << 8 | rec.probe_b, centre);
        // The source's centre (160, 120) is the first pixel of the bottom-right quadrant.
        EXPECT_EQ(rec.vram_valid, 1);
        EXPECT_EQ(uint32_t(rec.vram_r) << 16 | uint32_t(rec.vram_g) << 8 | rec.vram_b, kQuadShown[3]);

        gl_renderer_present_blank();
        ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &rec));
        EXPECT_EQ(rec.path, 3);
        EXPECT_EQ(rec.vram_valid, 0);
        EXPECT_EQ(rec.probe_r | rec.probe_g | rec.probe_b, 0);
        close();
    }
}

// Texels whose colours survive the surface's five bits a channel and differ inside every 4 x 4 block.
uint32_t step_texel(int x, int y) {
    const uint32_t r = uint32_t(x & 31) << 3, g = uint32_t(y & 31) << 3;
    const uint32_t b = uint32_t(((x >> 5) + 5 * (y >> 5)) & 31) << 3;
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// The window pixel a surface texel shows as: RGBA bytes to 0xRRGGBB.
uint32_t as_shown(uint32_t texel) { return (texel & 0xFFu) << 16 | (texel & 0xFF00u) | (texel >> 16 & 0xFFu); }

TEST_F(GlPresentWindow, DynamicResolutionStepsShowWhatTheSameSceneShowsAtTheNewScale) {
    // 1280 x 960 at 4:3: the 320 x 240 display at scale 4 is shown texel for texel.
    open(1280, 960, 4);
    gl_renderer_flush_cpu_uploads();  // nothing staged may overwrite the pictures written below
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    set_mode(Mode::Aspect43);
    dynres_scene::show_display(0, 0, true);
    gr_set_draw_area(600, 300, 699, 379);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    ASSERT_EQ(d.width, 320);
    ASSERT_EQ(d.height, 240);
    const std::vector<rescale_model::Rect> kept = {{d.display_x, d.display_y, d.width, d.height}, {600, 300, 100, 80}};

    rescale_model::Picture model{4, 1024, {}};
    model.px.resize(size_t(model.width()) * 512 * 4);
    for (int y = 0; y < 512 * 4; ++y)
        for (int x = 0; x < model.width(); ++x)
            model.px[size_t(y) * size_t(model.width()) + size_t(x)] = step_texel(x, y);
    ASSERT_EQ(gl_renderer_surface_io_for_test(-1, 1, model.px.data()), 1);

    const auto present = [&] {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        return shown();
    };
    // At scale 4 the window must be the surface's displayed texels themselves.
    const auto expect_texel_for_texel = [&](const std::vector<uint32_t>& px, const std::string& what) {
        ASSERT_EQ(px.size(), size_t(W_) * H_);
        int wrong = 0;
        for (int y = 0; y < H_; ++y)
            for (int x = 0; x < W_; ++x) {
                const uint32_t want = as_shown(model.at(x, y)), got = px[size_t(y) * W_ + x];
                if (got != want && wrong++ < 4)
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << got << " want "
                                  << want;
            }
    };
    expect_texel_for_texel(present(), "scale 4 before the steps");

    for (int to : {2, 3, 1, 4}) {
        const std::string what = std::to_string(model.scale) + " -> " + std::to_string(to);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(to), 1) << what;
        model = rescale_model::rescaled(model, to, kept);
        const std::vector<uint32_t> stepped = present();
        // The same scene put straight into a surface at the new scale, presented the same way.
        ASSERT_EQ(gl_renderer_surface_io_for_test(-1, 1, model.px.data()), 1) << what;
        const std::vector<uint32_t> direct = present();
        ASSERT_EQ(stepped.size(), direct.size()) << what;
        size_t differ = 0;
        for (size_t i = 0; i < direct.size(); ++i) differ += stepped[i] != direct[i];
        EXPECT_EQ(differ, 0u) << what << ": window pixels that differ from the scene presented at scale " << to;
        if (to == 4) expect_texel_for_texel(stepped, what);
    }
    gl_renderer_set_dynamic_resolution(0);
}

// A burst of present shots follows one window size: resizing the window ends it with the frames it holds, each
// written at the size it was taken and the request reported once; the first frame at the new size is not part of it.
TEST_F(GlPresentWindow, WindowResizeEndsAPresentShotBurst) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("gl_burst_resize_" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    gl_renderer_present_shot_rearm_for_test();
    open(800, 600, 1);
    const auto present_colour = [](uint32_t bgra) {
        const std::vector<uint32_t> pic(size_t(32) * 240, bgra);
        gl_renderer_present(pic.data(), 32, 240, 0, 1, 0);
    };
    const std::string base = (dir / "burst").string();
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(base.c_str()), 1);
    std::vector<std::vector<uint32_t>> taken;
    for (uint32_t c : {0xFFFF0000u, 0xFF00FF00u}) {
        present_colour(c);
        taken.push_back(shown());
    }
    EXPECT_EQ(present_shot_seq(), seq) << "two of three frames: the burst goes on";

    SDL_SetWindowSize(window_, 640, 480);
    for (int i = 0; i < 200; ++i) {  // bounded: until the window system has applied the new size
        SDL_GL_GetDrawableSize(window_, &W_, &H_);
        if (W_ == 640 && H_ == 480) break;
        SDL_Event e;
        SDL_WaitEventTimeout(&e, 10);
    }
    ASSERT_EQ(W_, 640);
    ASSERT_EQ(H_, 480);
    present_colour(0xFF0000FFu);
    EXPECT_EQ(present_shot_seq(), seq + 1) << "the resize ends the burst";
    EXPECT_EQ(present_shot_ok(), 1);
    for (int i = 0; i < 2; ++i) {
        int w = 0, h = 0;
        char name[32];
        std::snprintf(name, sizeof name, "_%02d_r_f0.png", i);
        EXPECT_EQ(gltest::decode_png(base + name, &w, &h), taken[size_t(i)]) << i;
        EXPECT_EQ(w, 800) << i;
        EXPECT_EQ(h, 600) << i;
    }
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2) << "the frame at the new size is not written";

    unsetenv("PSX_PRESENT_SHOT_BURST");
    gl_renderer_present_shot_rearm_for_test();
    fs::remove_all(dir);
}

}  // namespace
