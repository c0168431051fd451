#include "shell/frontend.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "devices/audio_output.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/present.h"
#include "shell/exit_trace.h"
#include "shell/gl_start.h"
#include "shell/launcher_settings.h"
#include "shell/host_events.h"
#include "shell/menus.h"
#include "shell/video_settings.h"
#include "shell/runtime_files.h"

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;

namespace {

// The largest displayed area: 640 pixels by 576 lines (PAL, interlaced).
constexpr int kTextureWidth = 640;
constexpr int kTextureHeight = 576;

uint64_t s_frame_limit = 0;
uint64_t s_frames = 0;
std::vector<uint32_t> s_pixels;

void present_frame() {
    if (!sdl_renderer || !sdl_texture) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    int w = info.width, h = info.height;
    if (w <= 0 || h <= 0 || info.disabled) w = h = 0;
    if (w > kTextureWidth) w = kTextureWidth;
    if (h > kTextureHeight) h = kTextureHeight;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (w > 0 && h > 0) {
        s_pixels.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t r = 0, g = 0, b = 0;
                gpu_display_pixel_rgb(&info, x, y, &r, &g, &b);
                s_pixels[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
            }
        const SDL_Rect area{0, 0, w, h};
        SDL_UpdateTexture(sdl_texture, &area, s_pixels.data(), w * 4);
        SDL_RenderCopy(sdl_renderer, sdl_texture, &area, nullptr);
    }
    SDL_RenderPresent(sdl_renderer);
}

}  // namespace

void frontend_set_frame_limit(uint64_t frames) { s_frame_limit = frames; }
uint64_t frontend_frames_presented() { return s_frames; }

namespace {

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The window size: the configured width with the height of the display aspect, unless the launcher gave a
// whole size in range.
void window_size(int* w, int* h) {
    *w = g_video_win_w > 0 ? g_video_win_w : 1280;
    *h = *w * g_video_aspect_den / (g_video_aspect_num > 0 ? g_video_aspect_num : 4);
    const char* ew = std::getenv("PS1_ZORVANE_WINDOW_WIDTH");
    const char* eh = std::getenv("PS1_ZORVANE_WINDOW_HEIGHT");
    if (ew && eh) {
        const int lw = std::atoi(ew), lh = std::atoi(eh);
        if (lw >= 640 && lw <= 7680 && lh >= 480 && lh <= 4320) {
            *w = lw;
            *h = lh;
        }
    }
}

// The launcher's status lines: the back end with its scale, then the geometry and texture settings.
void print_status_lines() {
    print_display_status_line();
    std::printf("ZORVANE_RENDERER geometry=%d perspective=%d cpu_tracking=%d color=%d lod=%d aniso=%d hd_active=%d "
                "replacements=%d dump=%d replacement_count=%zu\n",
                g_video_geometry_correction, g_video_perspective_texturing, g_video_pgxp_cpu_mode,
                g_video_pgxp_color_correction, g_video_texture_lod, g_video_aniso, 0, 0, 0, size_t(0));
    std::fflush(stdout);
}

}  // namespace

bool frontend_start(const std::string& title, int buffer_ms, const std::function<void()>& input_setup) {
    if (g_headless) {
        sdl_audio_start(buffer_ms, true);
        if (!g_headless_opengl) std::printf("kelvardin: headless frontend enabled\n");
        else if (!hidden_opengl_start()) return false;
        gpu_set_vblank_callback(sdl_vblank_present);
        return true;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, g_video_aa ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    if (input_setup) input_setup();
    sdl_audio_start(buffer_ms, false);

    bool opengl = g_renderer_backend_requested == 1;
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (g_hidden_window) {
        flags |= SDL_WINDOW_HIDDEN;
        g_fullscreen = 0;
    }
    int w = 0, h = 0;
    window_size(&w, &h);
    if (opengl) {
        gl_window_attributes();
        sdl_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                      flags | SDL_WINDOW_OPENGL);
        if (!sdl_window) {
            // A video driver without OpenGL still gets a window: the software back end draws into it.
            std::printf("kelvardin: OpenGL window unavailable (%s); using the software renderer\n", SDL_GetError());
            opengl = false;
        }
    }
    if (!sdl_window)
        sdl_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    if (g_fullscreen && window_fullscreen_set(g_fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());

    // An OpenGL context that cannot start leaves the software back end, which presents through SDL's renderer.
    if (opengl && opengl_backend_start(sdl_window, g_video_vsync ? 1 : 0)) {
        print_status_lines();
        gpu_set_vblank_callback(sdl_vblank_present);
        return true;
    }
    gr_set_backend(0);
    g_video_scale = gr_scale();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, g_video_vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) {
        std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return false;
    }
    const int scale = clamp_int(g_video_scale, 1, 4);
    const int logical_h = 480 * scale;
    SDL_RenderSetLogicalSize(sdl_renderer, g_video_aspect_num * logical_h / g_video_aspect_den, logical_h);
    print_status_lines();
    s_pixels.reserve(size_t(kTextureWidth) * kTextureHeight);
    sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kTextureWidth,
                                    kTextureHeight);
    if (!sdl_texture) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    gpu_set_vblank_callback(sdl_vblank_present);
    return true;
}

void sdl_vblank_present() {
    present_frame();
    sdl_audio_pump(false);
    ++s_frames;
    drain_host_events();
    if (s_frame_limit && s_frames == s_frame_limit) {
        std::printf("kelvardin: ZORVANE_EXIT_AFTER_FRAMES=%llu reached; ending the run\n",
                    static_cast<unsigned long long>(s_frame_limit));
        psx_request_return_to_lobby();
    }
}

void frontend_repaint() { present_frame(); }

void frontend_release() {
    opengl_release();
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    SDL_Quit();
}
