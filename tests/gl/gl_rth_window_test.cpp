// The render and present threads drawing into a real X window (under Xvfb), read back with XGetImage after the
// swap: the same frames with the present thread off and with 2, 3 or 4 slots; an on-screen image recorded with
// a present shows in that frame and not the next; a resized window re-creates each slot once.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_renderer.h"
#include "gl/gl_rth_ring.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"

// Xlib last: its macros (None, Bool, Status ...) would break the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
void gl_renderer_set_osd_source_for_test(int (*source)(const uint32_t**, int*, int*));
int gl_renderer_present_slot_for_test(int slot, uint32_t out[4]);
void gl_renderer_present_thread_pause_for_test(int paused);
}

namespace {

// A window picture as 0xRRGGBB, rows top first.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    bool operator==(const Picture&) const = default;
};

// The OSD image: 256 × 32, magenta over cyan (BGRA words), so its place and orientation both show.
constexpr int kOsdW = 256, kOsdH = 32;
std::vector<uint32_t> s_osd;
bool s_osd_on = false;
int osd_source(const uint32_t** pixels, int* width, int* height) {
    if (!s_osd_on) return 0;
    *pixels = s_osd.data(), *width = kOsdW, *height = kOsdH;
    return 1;
}

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;  // GP0 colours (BGR)

class RenderThreadWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "x11", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0)
            << SDL_GetError() << " (needs an X server: run it through ctest, or under xvfb-run -a)";
        s_dpy = XOpenDisplay(nullptr);
        ASSERT_NE(s_dpy, nullptr);
        s_osd.resize(size_t(kOsdW) * kOsdH);
        for (int y = 0; y < kOsdH; ++y)
            for (int x = 0; x < kOsdW; ++x) s_osd[size_t(y) * kOsdW + size_t(x)] = y < 16 ? 0xFFFF00FFu : 0xFF00FFFFu;
        gpu_init();
    }
    static void TearDownTestSuite() {
        if (s_dpy) XCloseDisplay(s_dpy);
        s_dpy = nullptr;
    }
    void SetUp() override {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        win = SDL_CreateWindow("render thread", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(win, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(win, &info)) << SDL_GetError();
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        sdl_dpy = info.info.x11.display, xwin = info.info.x11.window;
        GL_BACKEND.set_scale(1);
        ASSERT_TRUE(gl_renderer_init_context(win));
        gpu_reset_state(1);
        gr_install_backend_for_test(&GL_BACKEND, 1);
        gr_init(gpu_get_vram());
        gr_set_draw_area(0, 0, 1023, 511);
        pump();
    }
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_renderer_set_present_thread(0, 3);
        gl_renderer_set_osd_source_for_test(nullptr);
        gl_renderer_present_thread_pause_for_test(0);
        s_osd_on = false;
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        if (win) SDL_DestroyWindow(win);
    }

    static void pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }
    static void fill(int x, int y, int w, int h, uint32_t bgr) {
        const uint32_t words[3] = {0x02000000u | bgr, uint32_t(x | y << 16), uint32_t(w | h << 16)};
        for (uint32_t word : words) gpu_write_gp0(word);
    }
    // One guest frame: a background with a blue band at the bottom, presented, then the frame's end.
    static void frame(uint32_t background) {
        fill(0, 0, 320, 240, background);
        fill(0, 200, 320, 40, kBlue);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
    }
    // Waits until the frame is in the window (the render thread idle, no slot queued or presenting, the X
    // server past the swap) and reads the window; the next frame boundary hands the render thread back.
    Picture shown() {
        gl_renderer_render_thread_sync("check");
        pt_drain_for_test();
        const Picture p = grab();
        gl_renderer_render_thread_frame_boundary();
        return p;
    }
    // The window as the X server has it once every request made so far reached it.
    Picture grab() {
        XSync(sdl_dpy, False);
        XWindowAttributes a{};
        XGetWindowAttributes(s_dpy, xwin, &a);
        Picture p;
        XImage* im = XGetImage(s_dpy, xwin, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!im) return p;
        p.w = a.width, p.h = a.height;
        p.px.resize(size_t(p.w) * size_t(p.h));
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const unsigned long v = XGetPixel(im, x, y);
                auto channel = [&](unsigned long mask) {
                    int shift = 0;
                    while (mask && !(mask & 1)) mask >>= 1, ++shift;
                    return uint32_t((v >> shift) & 0xFF);
                };
                p.px[size_t(y) * size_t(p.w) + size_t(x)] =
                    channel(im->red_mask) << 16 | channel(im->green_mask) << 8 | channel(im->blue_mask);
            }
        XDestroyImage(im);
        return p;
    }
    std::string pt_json() {
        char buf[1024] = {};
        gl_renderer_present_thread_json(buf, sizeof buf);
        return buf;
    }
    static int field(const std::string& j, const std::string& name) {
        const size_t at = j.find("\"" + name + "\":");
        return at == std::string::npos ? -1 : std::atoi(j.c_str() + at + name.size() + 3);
    }

    static inline Display* s_dpy = nullptr;
    SDL_Window* win = nullptr;
    Display* sdl_dpy = nullptr;
    Window xwin = 0;
};

// Every frame reaches the window through the slots (never by a swap on the render thread) and looks the same
// whatever the slot count; an on-screen image recorded with a present shows in its frame only.
TEST_F(RenderThreadWindow, TheWindowShowsTheSameFramesWithAndWithoutThePresentThread) {
    gl_renderer_set_osd_source_for_test(osd_source);
    const uint32_t backgrounds[] = {kRed, kGreen, kRed};
    std::vector<Picture> reference;
    for (int slots : {0, 2, 3, 4}) {
        SCOPED_TRACE(std::to_string(slots) + " slots");
        gl_renderer_set_present_thread(slots > 0, slots);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        ASSERT_EQ(gl_renderer_present_thread_active(), slots > 0 ? 1 : 0);
        const std::string before = pt_json();
        std::vector<Picture> got;
        for (size_t f = 0; f < std::size(backgrounds); ++f) {
            s_osd_on = f == 1;
            frame(backgrounds[f]);
            got.push_back(shown());
            ASSERT_EQ(got.back().w, 320);
            ASSERT_EQ(got.back().h, 240);
        }
        s_osd_on = false;
        const Picture& red = got[0];
        EXPECT_EQ(red.at(160, 100), 0xF80000u);  // 5-bit channels shown as 0xF8
        EXPECT_EQ(red.at(160, 220), 0x0000F8u);
        // The image sits at the margin (8 at this height, scale 1), rows top first.
        const Picture& osd = got[1];
        EXPECT_EQ(osd.at(8, 8), 0xFF00FFu);
        EXPECT_EQ(osd.at(263, 23), 0xFF00FFu);
        EXPECT_EQ(osd.at(8, 24), 0x00FFFFu);
        EXPECT_EQ(osd.at(263, 39), 0x00FFFFu);
        EXPECT_EQ(osd.at(7, 8), 0x00F800u);
        EXPECT_EQ(osd.at(264, 39), 0x00F800u);
        EXPECT_EQ(osd.at(8, 40), 0x00F800u);
        EXPECT_EQ(got[2], red) << "the image was shown in its own frame only";
        if (slots > 0) {
            const std::string j = pt_json();
            EXPECT_EQ(field(j, "submits") - field(before, "submits"), 3) << j;
            EXPECT_EQ(field(j, "presents"), field(j, "submits")) << j;
        }
        if (reference.empty())
            reference = got;
        else
            EXPECT_TRUE(got == reference) << "the window differs from the one without the present thread";
        gl_renderer_render_thread_stop();
    }
}

// A resized window: the next frame drawn into each slot re-creates it at the new size (its generation moves by
// one), the present side attaches each new texture once, and the picture fills the new window.
TEST_F(RenderThreadWindow, AResizeRecreatesEachSlotOnce) {
    constexpr int kSlots = 3;
    gl_renderer_set_present_thread(1, kSlots);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    ASSERT_EQ(gl_renderer_present_thread_active(), 1);
    for (int f = 0; f < 2 * kSlots; ++f) frame(kRed);
    shown();
    uint32_t before[kSlots][4];
    for (int i = 0; i < kSlots; ++i) {
        ASSERT_EQ(gl_renderer_present_slot_for_test(i, before[i]), 1);
        EXPECT_EQ(before[i][0], 320u) << "slot " << i;
        EXPECT_EQ(before[i][1], 240u) << "slot " << i;
        EXPECT_GT(before[i][3], 0u) << "slot " << i << " was presented";
    }
    SDL_SetWindowSize(win, 400, 300);
    XSync(sdl_dpy, False);
    pump();
    for (int f = 0; f < 2 * kSlots; ++f) frame(kGreen);
    const Picture p = shown();
    ASSERT_EQ(p.w, 400);
    ASSERT_EQ(p.h, 300);
    EXPECT_EQ(p.at(200, 100), 0x00F800u);
    EXPECT_EQ(p.at(200, 290), 0x0000F8u);
    for (int i = 0; i < kSlots; ++i) {
        uint32_t after[4];
        ASSERT_EQ(gl_renderer_present_slot_for_test(i, after), 1);
        EXPECT_EQ(after[0], 400u) << "slot " << i;
        EXPECT_EQ(after[1], 300u) << "slot " << i;
        EXPECT_EQ(after[2], before[i][2] + 1) << "slot " << i << " re-created once";
        EXPECT_EQ(after[3], before[i][3] + 1) << "slot " << i << " attached once more";
    }
}

// A slot drawn before the window changed size is stretched over the whole new window (no letterbox bars); the
// next frame, drawn at the new size, has the bars of a 4:3 picture in a 2:1 window.
TEST_F(RenderThreadWindow, ASlotDrawnBeforeAResizeIsStretchedOverTheNewWindow) {
    gl_renderer_set_present_thread(1, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    ASSERT_EQ(gl_renderer_present_thread_active(), 1);
    frame(kRed);
    shown();
    gl_renderer_present_thread_pause_for_test(1);  // the next present waits before it looks at the window
    frame(kGreen);
    gl_renderer_render_thread_sync("drawn");  // the slot is drawn at 320x240 and handed to the present thread
    SDL_SetWindowSize(win, 480, 240);
    XSync(sdl_dpy, False);
    pump();
    gl_renderer_present_thread_pause_for_test(0);
    pt_drain_for_test();
    const Picture stretched = grab();
    ASSERT_EQ(stretched.w, 480);
    ASSERT_EQ(stretched.h, 240);
    EXPECT_EQ(stretched.at(20, 100), 0x00F800u);
    EXPECT_EQ(stretched.at(460, 100), 0x00F800u);
    EXPECT_EQ(stretched.at(240, 100), 0x00F800u);
    EXPECT_EQ(stretched.at(20, 230), 0x0000F8u);
    gl_renderer_render_thread_frame_boundary();
    frame(kGreen);
    const Picture fresh = shown();
    EXPECT_EQ(fresh.at(20, 100), 0u) << "a letterbox bar";
    EXPECT_EQ(fresh.at(460, 100), 0u) << "a letterbox bar";
    EXPECT_EQ(fresh.at(240, 100), 0x00F800u);
}

}  // namespace
