// Display aspect and widescreen projection: plain 4:3, projection squeeze or native-wide, held at 4:3 until
// the game's executable has started, pushed into the geometry coprocessor and the widescreen engine.
#include <SDL.h>

#include <cstdio>
#include <numeric>

#include "diag/diag.h"
#include "diag/netplay_hooks.h"
#include "gpu/gpu.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "present/neighbours.h"
#include "present/present.h"

extern "C" {

// Turns the aspect settings into a projection mode: 0 for 4:3, 1 for a squeezed projection, 2 for
// native-wide. The setters only store settings or invalidate the cached mode;
// refresh_widescreen_projection resolves them and pushes the result on. The g_ws_projection_
// values remember what was last pushed, so a refresh that changes nothing stops early, and a mode
// of -1 forces the next push.
int32_t g_ws_projection_mode = -1;
int32_t g_ws_projection_num = 4;
int32_t g_ws_projection_den = 3;
int32_t g_netplay_local_viewport = 0;
int32_t g_netplay_local_viewport_projection = 0;
uint8_t g_ws_adaptive_view = 0;
int32_t g_ws_adaptive_max_num = 0;
int32_t g_ws_adaptive_max_den = 0;
int32_t g_logical_w = 640;

void refresh_widescreen_projection(void) {
    if (!g_ws_engaged && !fntrace_is_game_started()) {
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    // Runs before the engaged check, so the field of view is updated even while the aspect is
    // held. The scale becomes thousandths, 1.25 giving 1250 over 1000, and never falls below 1.
    if (g_fov_scale > 0.0 && g_fov_scale != 1.0) {
        int n = int(g_fov_scale * 1000.0 + 0.5);
        gte_set_fov_scale(1000, n < 2 ? 1 : n);
    } else {
        gte_set_fov_scale(1, 1);
    }
    if (g_ws_engaged) return;

    int w = g_video_aspect_num, h = g_video_aspect_den;
    const bool netplay = netplay_hooks_active() != 0;
    const bool split = gpu_last_frame_vertical_split_screen() != 0;
    bool native_wide;
    // In netplay with a local viewport and no viewport projection, the split screen decides
    // native-wide and the user's setting is ignored.
    if (g_netplay_local_viewport == 1 && !g_netplay_local_viewport_projection && netplay)
        native_wide = split;
    else if (g_netplay_local_viewport == 1 && g_netplay_local_viewport_projection)
        native_wide = false;
    else
        native_wide = g_ws_native_wide != 0;

    int mode;
    // Cross-multiplying avoids division, so 8:6 also counts as 4:3.
    if (w * 3 == h * 4)
        mode = 0;
    else if (native_wide)
        mode = 2;
    else if (gpu_ws_local_view_only())
        mode = 0;
    else {
        mode = 1;
        if (g_netplay_local_viewport == 1 && netplay && split && w * 3 > h * 4) {
            GpuDisplayInfo info{};
            gpu_get_display_info(&info);
            if (!info.disabled && !info.depth24 && info.width >= 2 && info.height > 0) {
                // Doubles the width for the split and reduces the ratio: 16:10 becomes 32:10, then
                // 16:5.
                const int g = std::gcd(2 * w, h);
                w = 2 * w / g, h = h / g;
            }
        }
    }
    // Compared after the split adjustment, so entering or leaving a split pushes again.
    if (mode == g_ws_projection_mode && w == g_ws_projection_num && h == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = w;
    g_ws_projection_den = h;
    if (mode == 1)
        gte_set_display_aspect(w, h);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(w, h, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on != 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

int present_set_fixed_display_aspect(uint32_t w, uint32_t h) {
    // Anything narrower than 4:3 is refused: 5:4 gives 15 against 16. 4:3 itself passes.
    if (w < 1 || w > 99 || h < 1 || h > 99 || w * 3 < h * 4) {
        std::fprintf(stderr, "kelvardin: mod rejected invalid display aspect %u:%u\n", w, h);
        return 0;
    }
    g_video_aspect_num = int32_t(w);
    g_video_aspect_den = int32_t(h);
    g_ws_adaptive_view = 0;
    std::printf("kelvardin: mod selected fixed display aspect %u:%u\n", w, h);
    return 1;
}

int psx_debug_display_aspect(uint32_t w, uint32_t h, int adaptive) {
    if (adaptive) return ZP_CALL_OR(g_present_feature_hooks.mod_set_adaptive_display_aspect, 0, w, h);
    if (!present_set_fixed_display_aspect(w, h)) return 0;
    gl_renderer_set_display_aspect(int(w), int(h));
    if (SDL_Renderer* r = present_sdl_renderer()) {
        const int lines = present_cpu_scale() * 480;
        // The width is truncated: 16:9 at 480 lines gives 853.
        g_logical_w = int(w) * lines / int(h);
        SDL_RenderSetLogicalSize(r, g_logical_w, lines);
    }
    // The cached mode is dropped so the refresh cannot take its early return for an unchanged
    // ratio.
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    return 1;
}

}  // extern "C"
