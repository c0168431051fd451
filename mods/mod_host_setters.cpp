// The host settings a plug-in takes over for its game. Plug-ins mostly call these from their activation
// callback, before the window, the renderer and the devices exist: each setter only checks and stores the
// request (and forwards it where the owner keeps its own copy), and the host shell, presentation and input code
// read the stored values when they start. Refusals keep the previous value.
#include "mods/mod_api_setters.h"

#include <cstdio>
#include <new>
#include <string>

#include "diag/netplay_hooks.h"
#include "gl/gl_renderer.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen.h"
#include "mods/mod_owned_settings.h"
#include "mods/mod_session_hooks.h"
#include "present/present.h"

ModSessionHooks g_mod_session_hooks;

namespace {

// The bezel artwork a plug-in chose; the host shell hands it to the OpenGL start-up after activation.
std::string s_bezel_artwork;

// The host shell's record of the configuration file it loaded.
const char* (*s_config_path_source)(void) = nullptr;

// Display aspects run from 4:3 to about 11:1 in small whole numbers.
bool aspect_ok(uint32_t w, uint32_t h) { return w >= 1 && w <= 99 && h >= 1 && h <= 99 && 3 * w >= 4 * h; }

bool rate_ok(uint32_t fps) { return fps == 0 || (fps >= 60 && fps <= 1000); }

}  // namespace

extern "C" {

const char* psx_mod_bezel_artwork(void) { return s_bezel_artwork.c_str(); }
void psx_mod_bezel_artwork_reset(void) { s_bezel_artwork.clear(); }

void psx_mod_set_texture_filter(uint32_t filter) {
    if (filter > 2) return;
    g_mod_texfilter = int32_t(filter);
    gr_set_texture_filter(int(filter));
}

int psx_mod_allow_direct_shortcut(uint32_t shortcut) {
    if (shortcut > 3) return 0;
    g_direct_shortcut_allowed |= int32_t(1u << shortcut);
    return 1;
}

// Without the savestate room there is no rewind or savestate to block.
int psx_mod_set_rewind_blocked(int blocked) {
    int (*const set)(int) = g_mod_session_hooks.set_rewind_blocked;
    return set ? set(blocked) : 0;
}

int psx_mod_set_savestate_blocked(int blocked) {
    int (*const set)(int) = g_mod_session_hooks.set_savestate_blocked;
    return set ? set(blocked) : 0;
}

int psx_mod_set_host_rumble(uint32_t player, int on, uint32_t strength) {
    if (player > 1) return 0;
    uint32_t index = player;
    if (netplay_hooks_active()) {
        // Only the local seat's motors are this machine's; a re-simulated frame already rumbled once.
        const ModSessionHooks& h = g_mod_session_hooks;
        const int port = h.netplay_local_port ? h.netplay_local_port() : 0;
        if (netplay_hooks_resimulating() || int(player) != port) return 1;
        const int local = h.netplay_input_player ? h.netplay_input_player() : 0;
        index = local == 1 ? 1 : 0;
    }
    g_mod_rumble[index] = ModRumble{uint8_t(on ? 1 : 0), uint8_t(strength > 255 ? 255 : strength), 1, g_rumble_vblank};
    return 1;
}

int psx_mod_set_widescreen_hud_size(uint32_t size) {
    if (size > 1) return 0;
    gpu_ws_set_auto_ui_proportional(int(size));
    return 1;
}

int psx_mod_set_fixed_display_aspect(uint32_t w, uint32_t h) { return present_set_fixed_display_aspect(w, h); }

int psx_mod_set_adaptive_display_aspect(uint32_t w, uint32_t h) {
    if (w == 0 && h == 0) {
        g_ws_adaptive_view = 1;
        g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
        std::printf("kelvardin: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper "
                    "aspect limit)\n",
                    g_video_aspect_num, g_video_aspect_den);
        return 1;
    }
    if (!aspect_ok(w, h)) {
        std::fprintf(stderr, "kelvardin: mod rejected invalid adaptive display aspect %u:%u\n", w, h);
        return 0;
    }
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = int32_t(w);
    g_ws_adaptive_max_den = int32_t(h);
    std::printf("kelvardin: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, w, h);
    return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t fps) {
    if (!rate_ok(fps)) {
        std::fprintf(stderr, "kelvardin: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = 1;
    const double period = fps ? 1000.0 / double(fps) : 0.0;
    g_guest_frame_period_ms = g_frame_period_ms = period;
    // A panel's vsync would hold a faster guest back to the panel's rate.
    if (fps == 0 || fps > 60) g_video_vsync = 0;
    if (fps == 0)
        std::printf("kelvardin: mod selected uncapped native guest VBlank pacing\n");
    else
        std::printf("kelvardin: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
    return 1;
}

int psx_mod_set_frame_interpolation(uint32_t presents_per_second) {
    if (!rate_ok(presents_per_second)) {
        std::fprintf(stderr, "kelvardin: mod rejected invalid interpolated frame rate %u FPS\n", presents_per_second);
        return 0;
    }
    // Blending is the OpenGL back end's, and it paces the presents itself.
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = int(presents_per_second);
    if (presents_per_second)
        std::printf("kelvardin: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    presents_per_second);
    else
        std::printf("kelvardin: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t blend) {
    static const char* const kNames[3] = {"linear crossfade", "motion-adaptive clarity",
                                          "hold (render passes supply in-between frames)"};
    if (blend > 2) {
        std::fprintf(stderr, "kelvardin: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_frame_interpolation_blend = int32_t(blend);
    gl_renderer_set_interpolation_blend(int(blend));
    std::printf("kelvardin: frame-interpolation blend = %s\n", kNames[blend]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(uint32_t source) {
    if (source > 1) {
        std::fprintf(stderr, "kelvardin: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    g_frame_interpolation_source = int32_t(source);
    std::printf("kelvardin: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

int psx_mod_set_auto_skip_fmv(uint32_t skip) {
    if (skip > 1) {
        std::fprintf(stderr, "kelvardin: mod rejected invalid auto-skip-FMV value %d\n", int(skip));
        return 0;
    }
    g_auto_skip_fmv = int(skip);
    std::printf("kelvardin: mod %s automatic FMV skipping\n", skip ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "kelvardin: mod rejected empty bezel artwork path\n");
        return 0;
    }
    // No exception may reach the plug-in: a path that cannot be kept is refused, the previous one stays.
    try {
        std::string copy(path);
        s_bezel_artwork.swap(copy);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Bezel artwork is drawn by the OpenGL back end only.
    g_video_renderer = 1;
    std::printf("kelvardin: mod selected bezel artwork %s\n", s_bezel_artwork.c_str());
    return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "kelvardin: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = int32_t(multiplier);
    g_mod_load_release_frames = int32_t(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    const bool ok = (divisor >= 1 && divisor <= 1024) || (divisor == 0 && instant_budget >= 1 && instant_budget <= 256);
    if (!ok) {
        std::fprintf(stderr, "kelvardin: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return 0;
    }
    g_mod_disc_speed_divisor = int32_t(divisor);
    g_mod_disc_instant_rate = divisor ? -1 : int32_t(instant_budget);
    return 1;
}

int psx_presentation_fast_forward(void) { return s_presentation_fast_forward; }

void debug_get_fmv_config(int* auto_skip, int* total_table, int* movie_id, int* no_xa_hold, const char** config_path) {
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    // Guest addresses, reported in hexadecimal by the debug server: the bits pass through unchanged.
    if (total_table) *total_table = int(g_fmv_skip_total_table);
    if (movie_id) *movie_id = int(g_fmv_skip_movie_id);
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (config_path) {
        const char* path = s_config_path_source ? s_config_path_source() : nullptr;
        *config_path = path && *path ? path : "(null)";
    }
}

void psx_mod_set_config_path_source(const char* (*source)(void)) { s_config_path_source = source; }

}  // extern "C"
