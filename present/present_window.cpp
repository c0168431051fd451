// Window services: OpenGL context attributes, the initial window size for an aspect, the three window modes,
// the SDL 2D renderer with its streaming texture and pixel buffer, and the window icon.
#include <SDL.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/exe_dir.h"
#include "present/present_internal.h"

extern "C" {
PsxWindowFullscreen s_window_fullscreen = {};
}

namespace {

SDL_Window* s_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
int sdl_texture_width = 0, sdl_texture_height = 0;
uint32_t* sdl_pixel_buf = nullptr;
uint64_t sdl_pixel_buf_capacity = 0;
bool s_own_renderer = false;

// The requested refresh rate: the leading integer of PS1_ZORVANE_REFRESH_HZ when positive, else 0.
int requested_refresh_hz() {
    const char* v = platform_env_string("PS1_ZORVANE_REFRESH_HZ");
    if (!v) return 0;
    int n = 0;
    bool digits = false;
    for (const char* c = v; *c >= '0' && *c <= '9'; ++c) {
        digits = true;
        if (n < 100000) n = n * 10 + (*c - '0');
    }
    return digits && n > 0 ? n : 0;
}

}  // namespace

extern "C" {

void present_set_window(SDL_Window* window) { s_window = window; }
SDL_Window* present_window(void) { return s_window; }

void present_set_sdl_renderer(SDL_Renderer* renderer) {
    if (renderer != sdl_renderer && sdl_texture) {
        SDL_DestroyTexture(sdl_texture);
        sdl_texture = nullptr;
        sdl_texture_width = sdl_texture_height = 0;
    }
    sdl_renderer = renderer;
    s_own_renderer = false;
}
SDL_Renderer* present_sdl_renderer(void) { return sdl_renderer; }

SDL_Texture* present_sdl_texture(int* width, int* height) {
    if (width) *width = sdl_texture_width;
    if (height) *height = sdl_texture_height;
    return sdl_texture;
}

uint32_t* present_pixel_buffer(void) { return sdl_pixel_buf; }

void configure_core_gl_context_attributes(void) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

void clamp_window_aspect(int* width_io, int* height_out, int aw, int ah) {
    if (aw <= 0 || ah <= 0) aw = 4, ah = 3;
    const int wish = width_io ? *width_io : 0;
    SDL_Rect usable{};
    const bool have = SDL_GetNumVideoDisplays() > 0 && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0;
    int width;
    if (!have) {
        width = wish > 0 ? wish : aw * 480 / ah;
        if (width < 640) width = 640;
    } else {
        if (wish > 0) {
            width = wish < 640 ? 640 : wish;
        } else if (usable.h > 0) {
            int k = usable.h / 360;
            if (k < 2) k = 2;
            width = aw * k * 240 / ah;
            if (width < 640) width = 640;
        } else {
            width = aw * 480 / ah;
            if (width < 640) width = 640;
        }
        if (!(wish > 0 && usable.h <= 0)) {
            if (width > usable.w) width = usable.w;
            if (usable.h > 0 && int64_t(width) * ah / aw > usable.h) width = usable.h * aw / ah;
        }
    }
    if (width_io) *width_io = width;
    if (height_out) *height_out = width * ah / aw;
}

int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* st, int mode) {
    if (!window || !st || mode < 0 || mode > 2) return -1;
    if (mode == st->mode) return 0;
    if (st->mode == 0) {
        const uint32_t flags = SDL_GetWindowFlags(window);
        st->bordered = (flags & SDL_WINDOW_BORDERLESS) ? 0 : 1;
        st->maximized = (flags & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
        st->resizable = (flags & SDL_WINDOW_RESIZABLE) ? 1 : 0;
        if (st->maximized) SDL_RestoreWindow(window);
        SDL_GetWindowPosition(window, &st->saved_x, &st->saved_y);
        SDL_GetWindowSize(window, &st->saved_w, &st->saved_h);
        st->cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? 1 : 0;
    }
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds{};
    SDL_DisplayMode chosen{};
    if (mode == 1 && (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0)) return -1;
    if (mode == 2) {
        SDL_DisplayMode desktop{};
        if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0) return -1;
        if (!SDL_GetClosestDisplayMode(display, &desktop, &chosen)) return -1;
        if (const int hz = requested_refresh_hz()) {
            SDL_DisplayMode want = desktop, got{};
            want.refresh_rate = hz;
            if (SDL_GetClosestDisplayMode(display, &want, &got) && got.w == desktop.w && got.h == desktop.h &&
                std::abs(got.refresh_rate - hz) < 0.6) {
                chosen = got;
                std::printf("Quonvariel: requested refresh %d Hz accepted at %dx%d\n", hz, got.w, got.h);
            } else {
                std::printf("Quonvariel: refresh %d Hz unsupported at %dx%d; using desktop %.2f Hz\n", hz, desktop.w,
                            desktop.h, double(desktop.refresh_rate));
            }
        }
    }
    if (SDL_SetWindowFullscreen(window, 0) != 0) return -1;
    if (mode == 2 && SDL_SetWindowDisplayMode(window, &chosen) != 0) return -1;
    SDL_RestoreWindow(window);
    if (mode == 1) {
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowResizable(window, SDL_FALSE);
        SDL_SetWindowPosition(window, bounds.x, bounds.y);
        SDL_SetWindowSize(window, bounds.w, bounds.h);
        st->mode = 1;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    SDL_SetWindowBordered(window, st->bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window, st->resizable ? SDL_TRUE : SDL_FALSE);
    if (st->saved_w > 0 && st->saved_h > 0) SDL_SetWindowSize(window, st->saved_w, st->saved_h);
    SDL_SetWindowPosition(window, st->saved_x, st->saved_y);
    if (mode == 2) {
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return -1;
    } else if (st->maximized) {
        SDL_MaximizeWindow(window);
    }
    st->mode = mode;
    SDL_ShowCursor(mode == 0 && st->cursor_visible ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

int psx_debug_window_size(int width, int height) {
    if (width < 64 || width > 16384 || height < 64 || height > 16384 || !s_window) return 0;
    SDL_SetWindowSize(s_window, width, height);
    return 1;
}

SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, uint32_t vsync_mode) {
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, 0);
    if (r && vsync_mode >= 2) SDL_RenderSetVSync(r, 1);
    return r;
}

uint8_t s_netplay_sw_gpu_locked = 0;
uint8_t s_netplay_gl_present = 0;
uint8_t s_netplay_sim_native_scale = 0;

int ensure_sw_sdl_present(void) {
    const bool native = s_netplay_sim_native_scale || s_netplay_gl_present || s_netplay_sw_gpu_locked;
    // The CPU present path never scales past 4 (see present_cpu_scale); a larger logical size would letterbox the
    // image it draws into a corner.
    const int64_t s = native ? 1 : present_cpu_scale();
    if (!s_window) return -1;
    if (!sdl_renderer) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        sdl_renderer = SDL_CreateRenderer(s_window, -1, 0);
        if (sdl_renderer && present_effective_swap_interval() != 0) SDL_RenderSetVSync(sdl_renderer, 1);
        if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(s_window, -1, 0);
        if (!sdl_renderer) {
            std::fprintf(stderr, "kelvardin: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        s_own_renderer = true;
        const int64_t h = 480 * s;
        int64_t w = g_video_aspect_den != 0 ? int64_t(g_video_aspect_num) * h / g_video_aspect_den : 0;
        if (w <= 0) w = 640;
        g_logical_w = int32_t(w);
        SDL_RenderSetLogicalSize(sdl_renderer, int(w), int(h));
    }
    if (!sdl_texture && ensure_sdl_present_texture(int(640 * s), int(576 * s)) != 0) {
        std::fprintf(stderr, "kelvardin: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
        return -1;
    }
    if (!sdl_pixel_buf) {
        const uint64_t s2 = native ? 1 : uint64_t(g_video_scale < 1 ? 1 : (g_video_scale > 4 ? 4 : g_video_scale));
        if (!ensure_sdl_pixel_buf_capacity((640 * s2) * (576 * s2))) {
            std::fprintf(stderr, "kelvardin: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

bool ensure_sdl_pixel_buf_capacity(uint64_t count) {
    if (count <= sdl_pixel_buf_capacity) return true;
    void* p = count > SIZE_MAX / 4 ? nullptr : std::realloc(sdl_pixel_buf, size_t(count) * 4);
    if (!p) {
        std::fprintf(stderr, "kelvardin: failed to allocate %zu present pixels\n", size_t(count));
        return false;
    }
    sdl_pixel_buf = static_cast<uint32_t*>(p);
    sdl_pixel_buf_capacity = count;
    return true;
}

uint64_t present_pixel_buffer_capacity(void) { return sdl_pixel_buf_capacity; }

void present_release_pixel_buffer(void) {
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
}

int ensure_sdl_present_texture(int width, int height) {
    if (!sdl_renderer) return -1;
    if (sdl_texture && sdl_texture_width >= width && sdl_texture_height >= height) return 0;
    const int w = std::max(sdl_texture_width, width), h = std::max(sdl_texture_height, height);
    SDL_Texture* t = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!t) {
        std::fprintf(stderr, "kelvardin: SDL_CreateTexture %dx%d failed: %s\n", w, h, SDL_GetError());
        return -1;
    }
    SDL_SetTextureScaleMode(t, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    sdl_texture = t;
    sdl_texture_width = w;
    sdl_texture_height = h;
    return 0;
}

void present_release_sdl_resources(void) {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    sdl_texture = nullptr;
    sdl_texture_width = sdl_texture_height = 0;
    if (s_own_renderer && sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    sdl_renderer = nullptr;
    s_own_renderer = false;
}

const char* psx_window_icon_path(const char* argv0) {
    static std::string s_path;
    static bool s_done = false;
    if (s_done) return s_path.c_str();
    s_done = true;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base;
    if (const char* app = platform_env_string("APPIMAGE"); app && *app)
        base = fs::absolute(app, ec).parent_path();
    else
        base = platform_exe_dir(argv0);
    if (ec) base.clear();
    if (base.empty()) return s_path.c_str();
    const fs::path candidates[3] = {base / "assets" / "kelvardin.png", base / "kelvardin.png",
                                    base / ".." / "assets" / "kelvardin.png"};
    for (const fs::path& c : candidates) {
        if (fs::is_regular_file(c, ec)) {
            s_path = c.string();
            break;
        }
    }
    return s_path.c_str();
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    const char* path = psx_window_icon_path(argv0);
    if (!window || !path || !*path) return;
    FILE* f = std::fopen(path, "rb");
    if (!f) return;
    std::vector<uint8_t> bytes;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(size_t(size));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    }
    std::fclose(f);
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return;
    if (SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
    stbi_image_free(pixels);
}

}  // extern "C"
