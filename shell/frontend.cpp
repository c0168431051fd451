#include "shell/frontend.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/dispatch.h"
#include "cpu/scheduler.h"
#include "diag/diag.h"
#include "platform/env.h"
#include "platform/window_watch.h"
#include "timing/timing.h"
#include "devices/audio_output.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "hdtex/gpu_hd_textures.h"
#include "present/present.h"
#include "shell/exit_trace.h"
#include "shell/gl_start.h"
#include "shell/launcher_settings.h"
#include "shell/host_events.h"
#include "shell/menus.h"
#include "shell/netplay_glue.h"
#include "shell/video_settings.h"
#include "shell/runtime_files.h"

SDL_Window* sdl_window = nullptr;

namespace {

uint64_t s_frame_limit = 0;
uint64_t s_frames = 0;
bool s_stop_seen = false;
bool s_notice_seen = false;
std::string s_base_title;

// Names what became of the guest after the window's own title. The separator is plain ASCII: the program
// sets no locale, and under the C locale SDL cannot hand the window manager a title with other characters
// (the title would keep its old text).
void label_window(const std::string& what) {
    if (!sdl_window) return;
    if (s_base_title.empty()) {
        s_base_title = SDL_GetWindowTitle(sdl_window);
        // The frame-rate readout may have added its figures already: they are not part of the window's name.
        const size_t figures = s_base_title.find("  [Game ");
        if (figures != std::string::npos) s_base_title.resize(figures);
    }
    const std::string title = s_base_title + " - " + what;
    SDL_SetWindowTitle(sdl_window, title.c_str());
    present_fps_readout_set_title(title.c_str());
}

// A guest that stopped for good never starts again: a headless run ends (status 1), a window says so in its
// title and stays until the user closes it. A disc the boot shell refused leaves the guest at its intro,
// which loops as the console's does: a window names the refusal in its title, once.
void end_or_label_a_stopped_guest() {
    const char* notice = psx_guest_tty_notice();
    if (notice && !s_notice_seen && !s_stop_seen) {
        s_notice_seen = true;
        if (!g_headless) {
            label_window(notice);
            std::printf("kelvardin: the boot shell refused the disc; the window's title says why\n");
            std::fflush(stdout);
        }
    }
    const char* line = psx_guest_stop_line();
    if (!line || s_stop_seen) return;
    s_stop_seen = true;
    if (g_headless) {
        std::printf("kelvardin: the guest stopped for good; ending the run\n");
        psx_request_return_to_lobby();
        return;
    }
    label_window(std::string("stopped: ") + line);
    std::printf("kelvardin: the guest stopped for good; the window shows it until it is closed\n");
    std::fflush(stdout);
}

// Runs once per guest VBlank from the presentation's frame hooks (headless runs included).
void count_frame_and_maybe_end() {
    end_or_label_a_stopped_guest();
    ++s_frames;
    if (s_frame_limit && s_frames == s_frame_limit) {
        std::printf("kelvardin: ZORVANE_EXIT_AFTER_FRAMES=%llu reached; ending the run\n",
                    static_cast<unsigned long long>(s_frame_limit));
        std::printf("kelvardin: %llu dispatches ran native game code\n",
                    static_cast<unsigned long long>(psx_game_native_dispatches()));
        psx_request_return_to_lobby();
    }
}

// What the frame body borrows from the shell: event drain, pause loops, input guard, fast-forward toggle.
void lend_host_services() {
    static const PresentHostServices services{drain_host_events,
                                              savestate_menu_host_pause_loop,
                                              rewind_host_pause_loop,
                                              savestate_input_guard_active,
                                              fast_forward_toggle_flip,
                                              &g_manual_turbo_latched,
                                              &g_headless};
    present_set_host_services(&services);
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        mod_register_frame_hook(count_frame_and_maybe_end);
    }
}

}  // namespace

void frontend_set_frame_limit(uint64_t frames) { s_frame_limit = frames; }
bool frontend_guest_stopped() { return s_stop_seen && g_headless; }

namespace {

// The window size: the configured width (or one from the display) with the height of the display aspect, unless
// the launcher gave a whole size in range.
void window_size(int* w, int* h) {
    *w = g_video_win_w;
    clamp_window_aspect(w, h, g_video_aspect_num, g_video_aspect_den);
    const char* ew = platform_env_string("PS1_ZORVANE_WINDOW_WIDTH");
    const char* eh = platform_env_string("PS1_ZORVANE_WINDOW_HEIGHT");
    if (ew && eh) {
        const int lw = std::atoi(ew), lh = std::atoi(eh);
        if (lw >= 640 && lw <= 7680 && lh >= 480 && lh <= 4320) {
            *w = lw;
            *h = lh;
        }
    }
}

// The texture pack the launcher names, with its two switches; a pack that cannot be opened is reported and the
// run goes on without one.
void start_hd_textures() {
    const char* root = platform_env_string("PS1_ZORVANE_HD_TEXTURE_ROOT");
    if (!root || !root[0]) return;
    auto on = [](const char* name) {
        const char* v = platform_env_string(name);
        return v && v[0] == '1' ? 1 : 0;
    };
    char err[512];
    if (!gpu_hd_textures_configure(root, on("PS1_ZORVANE_HD_REPLACEMENTS"), on("PS1_ZORVANE_HD_DUMP"), err, sizeof err))
        std::fprintf(stderr, "ZORVANE_TEXTURES failed: %s\n", err);
}

// The launcher's status lines: the back end with its scale, then the geometry and texture settings.
void print_status_lines() {
    print_display_status_line();
    GpuHdTexturesDiag hd;
    gpu_hd_textures_get_diag(&hd);
    std::printf("ZORVANE_RENDERER geometry=%d perspective=%d cpu_tracking=%d color=%d lod=%d aniso=%d hd_active=%d "
                "replacements=%d dump=%d replacement_count=%zu\n",
                g_video_geometry_correction, g_video_perspective_texturing, g_video_pgxp_cpu_mode,
                g_setting_records.renderer.pgxp_color_perspective ? 1 : 0, g_setting_records.renderer.texture_lod,
                g_setting_records.renderer.anisotropy, hd.active, hd.replacements, hd.dump,
                size_t(hd.replacement_count));
    // Only the OpenGL back end draws replacement images: the software one keeps the original textures.
    if (hd.replacements && gr_backend() != 1)
        std::printf("ZORVANE_TEXTURES replacements need the OpenGL renderer; the software renderer draws the original "
                    "textures\n");
    std::fflush(stdout);
}

}  // namespace

bool frontend_start(const std::string& title, const KelvardinV4::AudioSettings& audio,
                    const std::function<void()>& input_setup, const std::filesystem::path& exe_dir) {
    lend_host_services();
    if (g_headless) {
        sdl_audio_start(audio, true);
        if (!g_headless_opengl)
            std::printf("kelvardin: headless frontend enabled\n");
        else if (!hidden_opengl_start())
            return false;
        present_session_reset();
        start_hd_textures();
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
    // With no display SDL falls back on its own to a driver that shows nothing: the run goes on there, but the
    // user is told why no window appears (a driver the user chose, or a hidden window, is no surprise).
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* chosen = platform_env_string("SDL_VIDEODRIVER");
    if (driver && (!chosen || !*chosen) && !g_hidden_window &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        std::fprintf(stderr,
                     "kelvardin: no window could be opened (no display found); running without a window on "
                     "SDL's %s driver\n",
                     driver);
    if (input_setup) input_setup();
    sdl_audio_start(audio, false);

    bool opengl = g_renderer_backend_requested == 1;
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (g_hidden_window) {
        flags |= SDL_WINDOW_HIDDEN;
        g_fullscreen = 0;
    }
    int w = 0, h = 0;
    window_size(&w, &h);
    if (opengl) {
        configure_core_gl_context_attributes();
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

    present_set_window(sdl_window);
    platform_window_watch(sdl_window);
    psx_apply_window_icon(sdl_window, nullptr);
    if (g_fullscreen && psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, g_fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
    // The panel's rate is known before anything is paced or blended against it: the swap interval and temporal
    // blending below are set up from it.
    sync_guest_cadence_to_video_standard();
    refresh_host_display_cadence(1, 1);

    // Match display is measured on the display that shows the window, before the back end sizes its surfaces.
    int request = 0;
    psx_video_resolution_info(&request, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (request == -1 && g_video_scale_applies) {
        const int height = psx_sdl_display_pixel_height(sdl_window);
        const int scale =
            psx_resolve_internal_scale_ss(-1, g_video_ref_lines, height, opengl ? 32 : 4, g_video_ss_milli);
        g_video_requested_scale = scale;
        if (opengl)
            GL_BACKEND.set_scale(scale);
        else
            video_scale_hand_over(scale);
        std::printf("kelvardin: internal resolution Match display: %d px -> %dx requested\n", height, scale);
    }
    // An OpenGL context that cannot start leaves the software back end, which presents through SDL's renderer
    // at the software back end's scale.
    const int swap_interval = present_effective_swap_interval();
    if (!(opengl && opengl_backend_start(sdl_window, swap_interval, g_video_renderer_explicit))) {
        gr_set_backend(0);
        video_scale_hand_over(g_video_requested_scale);
        SDL_Renderer* renderer = psx_sdl_create_renderer(sdl_window, swap_interval ? 3 : 1);
        g_logical_w =
            g_video_aspect_num * present_cpu_scale() * 480 / (g_video_aspect_den > 0 ? g_video_aspect_den : 3);
        if (renderer) SDL_RenderSetLogicalSize(renderer, g_logical_w, present_cpu_scale() * 480);
        present_set_sdl_renderer(renderer);
    } else {
        bezel_artwork_start(exe_dir);
    }
    start_hd_textures();
    print_status_lines();
    // The renderer created above takes the swap interval the probe decided.
    apply_present_cadence();
    log_present_cadence();
    present_session_reset();
    present_set_netplay_barrier(netplay_barrier_admit);
    gpu_set_vblank_callback(sdl_vblank_present);
    return true;
}

void frontend_repaint() { present_frame_step(); }

void frontend_destroy_window() {
    opengl_release();
    present_release_sdl_resources();
    present_release_pixel_buffer();
    present_set_window(nullptr);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    platform_window_watch(nullptr);
    sdl_window = nullptr;
}

void frontend_release() {
    frontend_destroy_window();
    SDL_Quit();
}
