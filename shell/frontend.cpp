#include "shell/frontend.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "devices/audio_output.h"
#include "gpu/gpu.h"
#include "present/present.h"
#include "shell/exit_trace.h"
#include "shell/launcher_settings.h"
#include "shell/host_events.h"
#include "shell/video_settings.h"
#include "shell/runtime_files.h"

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;

namespace {

constexpr int kTextureWidth = 1024;
constexpr int kTextureHeight = 512;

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

bool frontend_start(const std::string& title, int buffer_ms) {
    const bool headless = g_headless && !g_headless_opengl;
    if (!headless) {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
            return false;
        }
        Uint32 flags = SDL_WINDOW_RESIZABLE | (g_hidden_window || g_headless ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
        int w = 640 * 2, h = 480 * 2;
        const int want_w = std::atoi(std::getenv("PS1_ZORVANE_WINDOW_WIDTH") ? std::getenv("PS1_ZORVANE_WINDOW_WIDTH") : "");
        const int want_h = std::atoi(std::getenv("PS1_ZORVANE_WINDOW_HEIGHT") ? std::getenv("PS1_ZORVANE_WINDOW_HEIGHT") : "");
        if (want_w >= 640 && want_h >= 480) {
            w = want_w;
            h = want_h;
        }
        sdl_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
        if (!sdl_window) {
            std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
            return false;
        }
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
        if (!sdl_renderer) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return false;
        }
        SDL_RenderSetLogicalSize(sdl_renderer, 640, 480);
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        kTextureWidth, kTextureHeight);
        if (!sdl_texture) {
            std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
            return false;
        }
        std::printf("ZORVANE_DISPLAY renderer=%d requested_scale=%d\n", 0, 1);
        std::fflush(stdout);
    } else {
        std::printf("kelvardin: headless front end (no window)\n");
    }
    sdl_audio_start(buffer_ms, g_headless);
    gpu_set_vblank_callback(sdl_vblank_present);
    return true;
}

void sdl_vblank_present() {
    present_frame();
    sdl_audio_pump(false);
    ++s_frames;
    drain_host_events();
    if (s_frame_limit && s_frames >= s_frame_limit) psx_request_return_to_lobby();
}

void frontend_repaint() { present_frame(); }

void frontend_release() {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    SDL_Quit();
}
