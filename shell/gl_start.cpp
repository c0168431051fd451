#include "shell/gl_start.h"

#include <SDL.h>
#include <stb/stb_image.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <fstream>
#include <iterator>
#include <vector>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/dynres.h"
#include "present/present.h"
#include "shell/video_settings.h"

int g_renderer_backend_requested = 0;
bool g_gl_active = false;
// The hidden window of --headless-opengl (null otherwise).
static SDL_Window* s_headless_gl_window = nullptr;
std::string g_bezel_path;

bool gl_device_is_software_rasteriser(const char* device) {
    if (!device) return false;
    std::string name(device);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* soft : {"llvmpipe", "softpipe", "swrast"})
        if (name.find(soft) != std::string::npos) return true;
    return false;
}

bool opengl_backend_start(SDL_Window* window, int swap_interval, bool take_software_rasteriser) {
    gl_renderer_set_swap_interval(swap_interval);
    // Dynamic resolution moves the internal scale, so it is only asked for where that scale applies.
    const int dynres = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
    gl_renderer_set_dynamic_resolution(dynres > 0 && g_video_scale_applies);
    gl_renderer_set_post_aa(g_video_post_aa);
    gl_renderer_set_bloom(g_video_bloom);
    gl_renderer_set_post_shader(g_video_post_shader.c_str());
    g_gl_active = gl_renderer_init_context(window) == 1;  // it names the reason when it cannot start
    if (g_gl_active && !take_software_rasteriser && gl_device_is_software_rasteriser(gl_renderer_device_name())) {
        std::printf("kelvardin: OpenGL draws on a software rasteriser (%s); using the software renderer (--renderer "
                    "opengl or [video] renderer = \"opengl\" keeps OpenGL)\n",
                    gl_renderer_device_name());
        std::fflush(stdout);
        gl_renderer_shutdown();
        g_gl_active = false;
    }
    if (g_gl_active) {
        // The OpenGL table hands out its operations only once its context runs, so it is selected now; it
        // takes over the VRAM image the software table was given when the GPU started.
        gr_set_backend(1);
        gr_init(gpu_get_vram());
        g_gl_active = gr_backend() == 1;
    }
    if (g_gl_active) {
        g_video_scale = gr_scale();
        if (window == s_headless_gl_window) {
            gl_renderer_set_interpolation(0, 59.94, 0, 59.94, 0);  // a hidden validation window never blends
        } else {
            const double guest_hz = g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 59.94;
            gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps, guest_hz,
                                          g_frame_interpolation_blend);
            gl_renderer_set_interpolation_source(g_frame_interpolation_source);
        }
    } else {
        // The OpenGL table took the scale when it was chosen; the software back end gets it now, within its limit.
        gr_set_backend(0);
        video_scale_hand_over(g_video_requested_scale);
    }
    dynres_setup();
    return g_gl_active;
}

void video_scale_hand_over(int requested) {
    const int limit = gr_backend() == 1 ? 32 : 4;
    gr_set_scale(requested < 1 ? 1 : (requested > limit ? limit : requested));
    g_video_scale = gr_scale();
}

bool hidden_opengl_start() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "kelvardin: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
        return false;
    }
    configure_core_gl_context_attributes();
    s_headless_gl_window = SDL_CreateWindow("kelvardin hidden OpenGL validation", SDL_WINDOWPOS_UNDEFINED,
                                            SDL_WINDOWPOS_UNDEFINED, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_headless_gl_window) {
        std::fprintf(stderr, "kelvardin: hidden OpenGL window failed: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    if (opengl_backend_start(s_headless_gl_window, 0)) {
        std::printf("kelvardin: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
        std::fflush(stdout);
        return true;
    }
    std::fprintf(stderr, "kelvardin: hidden OpenGL validation unavailable; refusing fallback\n");
    gl_renderer_shutdown();
    SDL_DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
    SDL_Quit();
    return false;
}

bool bezel_artwork_start(const std::filesystem::path& exe_dir) {
    if (g_bezel_path.empty() || !g_gl_active) return false;
    std::filesystem::path path(g_bezel_path);
    if (path.is_relative()) path = exe_dir / path;
    const std::string name = path.string();
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgba =
        bytes.empty() ? nullptr : stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    const bool ok = rgba && gl_renderer_set_bezel(rgba, w, h) == 1;
    if (rgba) stbi_image_free(rgba);
    if (ok)
        std::printf("kelvardin: bezel artwork %dx%d from %s\n", w, h, name.c_str());
    else
        std::fprintf(stderr, "kelvardin: bezel artwork not loaded: %s\n", name.c_str());
    std::fflush(stdout);
    return ok;
}

void print_display_status_line() {
    if (g_gl_active) {
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        std::printf("ZORVANE_DISPLAY renderer=opengl requested_scale=%d effective_scale=%d drawable=%dx%d max_scale=%d "
                    "clamp_reason=%d\n",
                    info.requested_scale, info.effective_scale, info.drawable_w, info.drawable_h, info.gl_max_scale,
                    info.gl_clamp_reason);
    } else {
        // The scale the back end really draws at beside the one asked for: after an OpenGL start that failed,
        // the software back end runs at its own limit.
        std::printf("ZORVANE_DISPLAY renderer=%d requested_scale=%d effective_scale=%d\n", gr_backend(),
                    g_video_requested_scale, gr_scale());
    }
}

void opengl_release() {
    if (g_gl_active) gl_renderer_shutdown();
    g_gl_active = false;
    if (s_headless_gl_window) SDL_DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
}
