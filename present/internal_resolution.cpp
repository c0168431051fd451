// Internal resolution: output line requests (presets, line counts, match display) and supersampling factors
// turned into the renderer's integer internal scale.
#include <SDL.h>

#include <cstdint>
#include <cstring>

#include "config/pref_parsers.h"
#include "present/neighbours.h"
#include "present/present.h"

extern "C" {

uint8_t g_video_hidpi_window = 0;

}  // extern "C"

namespace {

// 0 means no request at a level, so the next one is asked: environment, then mod, then setting.
// With the environment at 0, a mod at 720 and the setting at 1080, the result is 720.
int32_t effective_request() {
    if (g_video_internal_res_env != 0) return g_video_internal_res_env;
    const int mod = ZP_CALL_OR(g_present_feature_hooks.mod_internal_resolution_request, 0);
    return mod != 0 ? mod : g_video_internal_res;
}

}  // namespace

extern "C" {

// The spellings are the configuration's: one parser and one preset table serve settings, environment and mods.
int psx_ir_parse(const char* text, int* out_lines) {
    int32_t lines = 0;
    // On a parse failure the caller's value is left untouched.
    if (!KelvardinV4::psx_ir_parse(text, &lines)) return 0;
    if (out_lines) *out_lines = lines;
    return 1;
}

const char* psx_ir_label_for(int lines) {
    for (const KelvardinV4::PsxIrPreset& p : KelvardinV4::k_psx_ir_presets)
        if (p.value == lines) return p.label;
    // A line count that matches no preset has no label, so callers must expect null.
    return nullptr;
}

int psx_resolve_internal_scale_ss(int request_lines, int reference_lines, int display_pixel_height, int max_scale,
                                  int ss_milli) {
    // Supersampling is in thousandths and held to 1x..4x. A request of 1080 lines at 1500 becomes
    // 1620, which over 240 reference lines rounds up to scale 7.
    const int64_t ss = ss_milli < 1000 ? 1000 : (ss_milli > 4000 ? 4000 : ss_milli);
    const int64_t reference = reference_lines > 0 ? reference_lines : 240;
    int64_t target;
    // -1 follows the display. An unknown height of 0 stays 0 and ends as scale 1 below.
    if (request_lines == -1) {
        target = display_pixel_height;
        if (ss > 1000 && target > 0) target = (target * ss + 999) / 1000;
    } else if (request_lines < 2) {
        return 1;
    } else {
        target = request_lines;
        // The product is compared before dividing, which caps a supersampled target at 34560
        // lines.
        if (ss > 1000) target = int64_t(request_lines) * ss > 34560000 ? 34560 : (target * ss + 999) / 1000;
    }
    if (target <= reference) return 1;
    // Rounds up so the image has at least the lines asked for: over 240 lines, 720 gives 3 and 721
    // gives 4.
    int64_t scale = (target + reference - 1) / reference;
    if (scale > max_scale) scale = max_scale;
    // The lower bound comes last, so a max_scale of 0 or less still gives 1.
    return scale < 1 ? 1 : int(scale);
}

void apply_internal_resolution(int display_pixel_height) {
    const int32_t request = effective_request();
    // Without a request g_video_scale keeps its present value.
    if (request == 0) return;
    // Renderer 1 may go up to 32 and the others up to 4: 2160 lines over 240 stay at 9 on the
    // first and become 4 elsewhere.
    g_video_scale = psx_resolve_internal_scale_ss(request, g_video_ref_lines, display_pixel_height,
                                                  g_video_renderer == 1 ? 32 : 4, g_video_ss_milli);
}

int psx_sdl_display_pixel_height(SDL_Window* window) {
    int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (display < 0) display = 0;
    // SDL gives a negative count on error, which also ends here with 0, the answer for an unknown
    // height.
    if (SDL_GetNumVideoDisplays() <= display) return 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.h <= 0) return 0;
    // SDL2 reports display modes in pixels: the density is 1.
    return int(float(mode.h) * 1.0f + 0.5f);
}

void psx_video_resolution_info(int* out_request, int* out_reference_lines, int* out_requested_scale, int* out_hidpi,
                               int* out_window_w, int* out_window_h, int* out_window_w_px, int* out_window_h_px) {
    if (out_request) *out_request = effective_request();
    if (out_reference_lines) *out_reference_lines = g_video_ref_lines;
    if (out_requested_scale) *out_requested_scale = g_video_requested_scale;
    if (out_hidpi) *out_hidpi = g_video_hidpi_window ? 1 : 0;
    // The window is queried only when one of its four sizes is wanted. Without a window they are
    // all reported as 0.
    if (!out_window_w && !out_window_h && !out_window_w_px && !out_window_h_px) return;
    int w = 0, h = 0, wp = 0, hp = 0;
    if (SDL_Window* win = present_window()) {
        SDL_GetWindowSize(win, &w, &h);
        SDL_GL_GetDrawableSize(win, &wp, &hp);
        if (wp <= 0 || hp <= 0) wp = w, hp = h;
    }
    if (out_window_w) *out_window_w = w;
    if (out_window_h) *out_window_h = h;
    if (out_window_w_px) *out_window_w_px = wp;
    if (out_window_h_px) *out_window_h_px = hp;
}

}  // extern "C"
