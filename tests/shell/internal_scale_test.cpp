// One internal scale from the start-up to the window, in process on SDL's offscreen driver with Mesa's software
// OpenGL: every internal-resolution setting on the software back end, on OpenGL, and on an OpenGL start that
// fails (an entry point the function lookup pretends not to know) shows the whole picture in the window, and
// the shell, the renderer and the present path hold the same clamped scale.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "hdtex/gpu_hd_textures.h"
#include "present/present.h"
#include "shell/frontend.h"
#include "shell/gl_start.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "shell_test_support.h"

extern "C" void gl_renderer_set_proc_hidden_for_test(const char* name);

namespace {

// The four quadrants of a 320 x 240 display, each its own colour (GP0 fill colours, 24-bit BGR).
struct Quadrant {
    int x, y;
    uint32_t bgr;
    uint32_t rgb;  // as read back, 0xRRGGBB
};
constexpr Quadrant kQuadrants[] = {
    {0, 0, 0x0000FFu, 0xFF0000u},      // top left red
    {160, 0, 0x00FF00u, 0x00FF00u},    // top right green
    {0, 120, 0xFF0000u, 0x0000FFu},    // bottom left blue
    {160, 120, 0xFFFFFFu, 0xFFFFFFu},  // bottom right white
};

void show_quadrants() {
    gpu_write_gp1(0x08000001u);  // 320 x 240, 15-bit
    gpu_write_gp1(0x05000000u);  // display area at 0,0
    gpu_write_gp1(0x03000000u);  // display on
    for (const Quadrant& q : kQuadrants) {
        gpu_write_gp0(0x02000000u | q.bgr);
        gpu_write_gp0(uint32_t(q.y) << 16 | uint32_t(q.x));
        gpu_write_gp0(120u << 16 | 160u);
    }
}

// The window's pixels as 0xRRGGBB, rows top first, from the back end that presented them (the offscreen
// driver's surface keeps the presented picture).
std::vector<uint32_t> window_pixels(int* w, int* h) {
    std::vector<uint32_t> out;
    if (gr_backend() == 1) {
        SDL_GL_GetDrawableSize(sdl_window, w, h);
        auto read = reinterpret_cast<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>(
            SDL_GL_GetProcAddress("glReadPixels"));
        std::vector<uint32_t> up(size_t(*w) * *h);
        read(0, 0, *w, *h, GL_BGRA, GL_UNSIGNED_BYTE, up.data());
        out.resize(up.size());
        for (int y = 0; y < *h; ++y)
            for (int x = 0; x < *w; ++x) out[size_t(y) * *w + x] = up[size_t(*h - 1 - y) * *w + x] & 0xFFFFFFu;
        return out;
    }
    SDL_Renderer* r = present_sdl_renderer();
    if (!r || SDL_GetRendererOutputSize(r, w, h) != 0) return out;
    out.resize(size_t(*w) * *h);
    SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), *w * 4);
    for (uint32_t& p : out) p &= 0xFFFFFFu;
    return out;
}

// Each channel within a margin of the wanted one (15-bit colours widen to 8 bits as 0xF8 or 0xFF).
bool near(uint32_t have, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int((have >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (std::abs(a - b) > 16) return false;
    }
    return true;
}

}  // namespace

TEST(InternalScale, EverySettingOnEveryBackEndShowsTheWholePicture) {
    ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ScopedEnv mesa("LIBGL_ALWAYS_SOFTWARE", "1");
    // A small surface budget keeps llvmpipe quick; OpenGL then clamps the large settings itself.
    ScopedEnv budget("PSX_GL_VRAM_BUDGET_MB", "64");
    ScopedEnv width("PS1_ZORVANE_WINDOW_WIDTH", "640");
    ScopedEnv height("PS1_ZORVANE_WINDOW_HEIGHT", "480");
    g_headless = false;
    g_headless_opengl = false;
    g_hidden_window = true;
    struct BackEnd {
        const char* name;
        int renderer;
        const char* hidden_entry;  // non-null: the OpenGL start fails and the software back end takes over
        int limit;
    } back_ends[] = {
        {"software", 0, nullptr, 4},
        {"opengl", 1, nullptr, 32},
        {"opengl that fails to start", 1, "glBindFragDataLocationIndexed", 4},
    };
    const char* settings[] = {"native", "720p", "1080p", "1440p", "4k", "5k", "8k", "display", "900"};
    for (const BackEnd& b : back_ends) {
        for (const char* setting : settings) {
            const std::string what = std::string(b.name) + " / " + setting;
            ScopedEnv resolution("PSX_INTERNAL_RESOLUTION", setting);
            g_video_renderer = b.renderer;
            g_video_renderer_explicit = b.renderer != 0;  // Mesa's llvmpipe draws: OpenGL only when asked for
            g_video_scale = 1;
            g_video_internal_res = 0;
            g_video_internal_res_env = 0;
            gl_renderer_set_proc_hidden_for_test(b.hidden_entry);
            testing::internal::CaptureStdout();
            apply_renderer_settings(false);
            const bool started = frontend_start("internal scale", {.buffer_ms = 60});
            const std::string out = testing::internal::GetCapturedStdout();
            gl_renderer_set_proc_hidden_for_test(nullptr);
            ASSERT_TRUE(started) << what << "\n" << out;
            EXPECT_EQ(gr_backend(), b.hidden_entry ? 0 : b.renderer) << what;

            // One scale: what the shell holds is what the back end draws at, within the back end's limit.
            EXPECT_EQ(g_video_scale, gr_scale()) << what << "\n" << out;
            EXPECT_GE(g_video_scale, 1) << what;
            EXPECT_LE(g_video_scale, b.limit) << what;
            EXPECT_LE(g_video_requested_scale, b.renderer == 1 ? 32 : 4) << what;
            if (gr_backend() == 0) {
                EXPECT_EQ(present_cpu_scale(), g_video_scale) << what;
            }

            show_quadrants();
            present_frame_step();
            int w = 0, h = 0;
            const std::vector<uint32_t> px = window_pixels(&w, &h);
            ASSERT_FALSE(px.empty()) << what;
            // The 4:3 picture fills the 640 x 480 window: the middle of each quadrant shows its colour.
            for (const Quadrant& q : kQuadrants) {
                const int x = (q.x + 80) * w / 320, y = (q.y + 60) * h / 240;
                const uint32_t have = px[size_t(y) * w + x];
                EXPECT_TRUE(near(have, q.rgb)) << what << ": window " << w << "x" << h << " at " << x << "," << y
                                               << " shows " << std::hex << have << " instead of " << q.rgb;
            }
            frontend_release();
            gr_set_backend(0);
        }
    }
    g_video_renderer_explicit = false;
}

// A texture pack with replacements on: the software back end says in its status lines that replacements need
// OpenGL (it draws the original textures); OpenGL draws them and says nothing of the kind.
TEST(InternalScale, TheSoftwareBackEndSaysThatReplacementsNeedOpenGl) {
    TempFolder t;
    // The pack is opened by its names alone: the image is never decoded here.
    std::filesystem::create_directories(t.path / "pack");
    std::ofstream(t.path / "pack" / "1-1.png") << "image";
    ScopedEnv driver("SDL_VIDEODRIVER", "offscreen"), audio("SDL_AUDIODRIVER", "dummy"),
        mesa("LIBGL_ALWAYS_SOFTWARE", "1"), budget("PSX_GL_VRAM_BUDGET_MB", "64"),
        root("PS1_ZORVANE_HD_TEXTURE_ROOT", (t.path / "pack").string().c_str()), on("PS1_ZORVANE_HD_REPLACEMENTS", "1"),
        resolution("PSX_INTERNAL_RESOLUTION", "native");
    g_headless = false;
    g_headless_opengl = false;
    g_hidden_window = true;
    for (const int renderer : {0, 1}) {
        g_video_renderer = renderer;
        g_video_renderer_explicit = renderer != 0;
        g_video_scale = 1;
        testing::internal::CaptureStdout();
        apply_renderer_settings(false);
        const bool started = frontend_start("texture status", {.buffer_ms = 60});
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started) << out;
        EXPECT_EQ(out.find("ZORVANE_TEXTURES replacements need the OpenGL renderer; the software renderer draws the "
                           "original textures\n") != std::string::npos,
                  gr_backend() != 1)
            << renderer << "\n"
            << out;
        frontend_release();
        gr_set_backend(0);
    }
    gpu_hd_textures_shutdown();
    g_video_renderer_explicit = false;
}

namespace {

// A white triangle on black whose long edge runs down the diagonal x = y of the display, drawn by GP0.
void show_diagonal() {
    gpu_write_gp1(0x08000001u);  // 320 x 240, 15-bit
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    gpu_write_gp0(0xE3000000u);                      // drawing area from 0,0
    gpu_write_gp0(0xE4000000u | 319u | 239u << 10);  // to 319,239
    gpu_write_gp0(0xE5000000u);                      // no offset
    gpu_write_gp0(0x02000000u);                      // black
    gpu_write_gp0(0);
    gpu_write_gp0(240u << 16 | 320u);
    gpu_write_gp0(0x20FFFFFFu);  // flat white triangle (0,0), (200,200), (0,200)
    gpu_write_gp0(0);
    gpu_write_gp0(200u << 16 | 200u);
    gpu_write_gp0(200u << 16);
}

// The back end's own picture of the 320 x 240 display, at its internal scale: its size and pixels (0xRRGGBB).
std::vector<uint32_t> internal_picture(int* w, int* h) {
    std::vector<uint32_t> px(size_t(320 * 8) * (240 * 8));
    *w = *h = 0;
    if (gr_backend() == 1) {
        if (gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), int(px.size()), w, h) <= 0) return {};
    } else {
        const int s = gr_scale();
        if (gr_render_display_hires(px.data(), 320 * s * 4, 0, 0, 320, 240) <= 0) return {};
        *w = 320 * s, *h = 240 * s;
    }
    px.resize(size_t(*w) * *h);
    for (uint32_t& p : px) p &= 0xFFFFFFu;
    return px;
}

}  // namespace

// A 2x picture: internal_resolution = 480 lines, from the settings or from PSX_INTERNAL_RESOLUTION, makes both
// back ends draw the display twice as fine: a 640 x 480 picture whose diagonal edge steps one pixel on every line
// (a 1x picture has 320 x 240 pixels, and one blown up steps two pixels on every second line). A value of 2 is two
// lines, which is native.
TEST(InternalScale, FourHundredEightyLinesGiveATwoTimesPicture) {
    ScopedEnv driver("SDL_VIDEODRIVER", "offscreen"), audio("SDL_AUDIODRIVER", "dummy"),
        mesa("LIBGL_ALWAYS_SOFTWARE", "1"), budget("PSX_GL_VRAM_BUDGET_MB", "64");
    g_headless = false;
    g_headless_opengl = false;
    g_hidden_window = true;
    struct Case {
        int renderer;
        int setting;      // g_video_internal_res, as [video] internal_resolution leaves it
        const char* env;  // PSX_INTERNAL_RESOLUTION
        int scale;
    } cases[] = {{0, 480, nullptr, 2}, {1, 480, nullptr, 2}, {0, 0, "480", 2}, {1, 2, nullptr, 1}};
    for (const Case& c : cases) {
        ScopedEnv resolution("PSX_INTERNAL_RESOLUTION", c.env);
        g_video_renderer = c.renderer;
        g_video_renderer_explicit = c.renderer != 0;
        g_video_scale = 1;
        g_video_internal_res = c.setting;
        g_video_internal_res_env = 0;
        testing::internal::CaptureStdout();
        apply_renderer_settings(false);
        const bool started = frontend_start("two times", {.buffer_ms = 60});
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started) << out;
        EXPECT_EQ(g_video_scale, c.scale) << c.renderer << " " << c.setting << "\n" << out;
        EXPECT_EQ(gr_scale(), c.scale) << c.renderer << " " << c.setting;

        show_diagonal();
        present_frame_step();
        int w = 0, h = 0;
        const std::vector<uint32_t> px = internal_picture(&w, &h);
        ASSERT_FALSE(px.empty()) << c.renderer << " " << c.setting;
        EXPECT_EQ(w, 320 * c.scale) << c.renderer << " " << c.setting;
        EXPECT_EQ(h, 240 * c.scale) << c.renderer << " " << c.setting;
        // Where each line of the triangle ends, against its line number: the same distance on every line.
        int offset = 0, lines = 0, off_lines = 0;
        for (int y = 8 * c.scale; y < 192 * c.scale && y < h; ++y) {
            int x = 0;
            while (x < w && (px[size_t(y) * w + x] & 0x808080u) == 0x808080u) ++x;  // white, at 5 or 8 bits
            if (lines++ == 0) offset = x - y;
            if (x - y != offset) ++off_lines;
        }
        EXPECT_GT(lines, 0);
        EXPECT_EQ(off_lines, 0) << c.renderer << " " << c.setting << ": of " << lines << " lines, " << off_lines
                                << " end off the diagonal";
        EXPECT_EQ(px[size_t(h - 1) * w + w - 1], 0u) << "black below the triangle";
        frontend_release();
        gr_set_backend(0);
    }
    g_video_internal_res = 0;
    g_video_renderer_explicit = false;
}
