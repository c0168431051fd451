#include "shell/frontend.h"

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "devices/audio_output.h"
#include "gpu/gpu.h"
#include "present/present.h"
#include "shell/exit_trace.h"
#include "shell/launcher_settings.h"
#include "shell/menus.h"
#include "shell/video_settings.h"
#include "shell/runtime_files.h"

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;

namespace {

constexpr int kTextureWidth = 1024;
constexpr int kTextureHeight = 512;

volatile sig_atomic_t s_interrupted = 0;
uint64_t s_frame_limit = 0;
uint64_t s_frames = 0;
std::vector<uint32_t> s_pixels;
int s_fast_forward = -2;
bool s_manual_turbo_latched = false;

void on_interrupt(int) { s_interrupted = 1; }

// The normal end of a run from inside the guest call chain: shut down and leave with 0.
[[noreturn]] void end_run() {
    shutdown_runtime();
    frontend_release();
    std::fflush(stdout);
    std::exit(0);
}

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

void notice(const char* text) { std::fprintf(stderr, "kelvardin: %s\n", text); }

void fast_forward_toggle_flip() {
    s_manual_turbo_latched = !s_manual_turbo_latched;
    if (!s_manual_turbo_latched) {
        notice("Fast forward: off");
        return;
    }
    const int speed = manual_fast_forward_multiplier();
    char text[64];
    if (speed == -1) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", speed);
    notice(text);
}

// The function-key menus.
void function_key_menu(SDL_Keycode key) {
    if (key == SDLK_F1) {
        const int choice = zorvane_dialog(
            "Game settings",
            "F1: Interface / settings\nF2: Display\nF8: Controllers and button mapping\nF9: Diagnostics\nF5: Cheat "
            "status\nChanges are saved separately for this game.",
            {"Display", "Controllers", "Diagnostics", "Close"});
        if (choice == 0) zorvane_display_menu();
        else if (choice == 1) zorvane_controller_menu();
        else if (choice == 2) zorvane_notice("Settings file:\n" + zorvane_port.path.string());
    } else if (key == SDLK_F2) {
        zorvane_display_menu();
    } else if (key == SDLK_F8) {
        zorvane_controller_menu();
    } else if (key == SDLK_F5) {
        zorvane_notice("Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
    } else if (key == SDLK_F9) {
        int w = 0, h = 0;
        if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
        zorvane_notice("Native port diagnostics\nWindow: " + std::to_string(w) + " x " + std::to_string(h) +
                       "\nRenderer: Software fallback\nInternal scale: " + std::to_string(g_video_scale) +
                       "x\nSettings: " + zorvane_port.path.string() + "\nSDL: " + SDL_GetError());
    }
}

}  // namespace

int manual_fast_forward_multiplier() {
    if (s_fast_forward != -2) return s_fast_forward;
    const char* v = std::getenv("PSX_FAST_FORWARD_SPEED");
    if (!v || !*v) s_fast_forward = 4;
    else if (std::string(v) == "max" || std::string(v) == "MAX" || std::string(v) == "0") s_fast_forward = -1;
    else {
        const int n = std::atoi(v);
        s_fast_forward = n >= 2 && n <= 16 ? n : 4;
    }
    return s_fast_forward;
}

void manual_fast_forward_multiplier_reset_for_test() { s_fast_forward = -2; }

void frontend_set_frame_limit(uint64_t frames) { s_frame_limit = frames; }
uint64_t frontend_frames_presented() { return s_frames; }

void install_interrupt_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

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

bool drain_host_events() {
    if (s_interrupted) end_run();
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) end_run();
        if (e.type != SDL_KEYDOWN) continue;
        const SDL_Keycode k = e.key.keysym.sym;
        const Uint16 mods = e.key.keysym.mod;
        const bool plain = (mods & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0;
        if (plain && !e.key.repeat && (k == SDLK_F1 || k == SDLK_F2 || k == SDLK_F5 || k == SDLK_F8 || k == SDLK_F9)) {
            function_key_menu(k);
            continue;
        }
        // Ctrl+C in the window ends the run as closing it does.
        if (k == SDLK_c && (mods & KMOD_CTRL)) end_run();
        if (e.key.repeat) {
            if (k == SDLK_EQUALS || k == SDLK_PLUS) host_volume_set(host_volume_get() + 5);
            if (k == SDLK_MINUS) host_volume_set(host_volume_get() - 5);
            continue;
        }
        if (k == SDLK_TAB) fast_forward_toggle_flip();
        else if (k == SDLK_EQUALS || k == SDLK_PLUS) host_volume_set(host_volume_get() + 5);
        else if (k == SDLK_MINUS) host_volume_set(host_volume_get() - 5);
        else if (k == SDLK_F11 && sdl_window) {
            const bool full = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
            if (SDL_SetWindowFullscreen(sdl_window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
                notice("Fullscreen change failed");
            else notice(full ? "Windowed" : "Fullscreen");
        }
    }
    return true;
}

void frontend_release() {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    SDL_Quit();
}
