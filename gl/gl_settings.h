// The renderer's settings as the drawing code reads them, and the held picture.
#pragma once

#include <cstdint>

#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"

namespace glr {

// ---- gl_settings.cpp --------------------------------------------------------------------------------------------
// The settings gl_settings.cpp keeps for the drawing code: one record, reached through settings_state().
struct SettingsState {
    int post_aa = 0, wide_fast = 1, pgxp_depth = 0, pgxp_cpersp = 0, pgxp_seam = 0, pgxp_render_wanted = 0;
    float pgxp_depth_threshold = 4096.0f;
    int tex_lod = 0, tex_aniso = 1, accurate_blend = 1, dither_mode = 1;
    int fmv_chroma = 0, fmv_filter_cfg = 0, present_d24 = 0, aspect_num = 4, aspect_den = 3, scanline_on = 0;
    float scanline_strength = 0.5f, present_gamma = 1.0f;
    uint64_t paa_passes = 0, fmv_chroma_frames = 0;
    // Bloom (and any post effect reading the mask) wants 3D and additive primitives marked in stencil bit 2.
    int bcls_on = 0;
    // The held picture: 0 nothing, 1 a copy of the window; its texture, framebuffer and size (each at least 1 once
    // made).
    int hold_kind = 0, hold_tw = 0, hold_th = 0, hold_force_4_3 = 0, hold_linear = 0;
    GLuint hold_tex = 0, hold_fbo = 0;
    GlRuntimeDiag rt_up_diag = {};
};
namespace detail {
extern SettingsState g_settings_state;
}  // namespace detail
inline SettingsState& settings_state() { return detail::g_settings_state; }

// The renderer classifies primitives while any precise-geometry feature or the mask wants it.
void recompute_pgxp_wanted();
void accurate_apply_uniforms();
void dither_apply_uniforms();
void aniso_apply_uniform();
// Draws both pending batches (noting the site) and replays the window queue.
void flush_all_at(int site);

}  // namespace glr
