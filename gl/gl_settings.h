// The renderer's settings as the drawing code reads them, and the held picture.
#pragma once

#include <cstdint>

#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"

namespace glr {

// ---- gl_settings.cpp --------------------------------------------------------------------------------------------
extern int s_post_aa, s_wide_fast, s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_pgxp_render_wanted;
extern float s_pgxp_depth_threshold;
extern int s_tex_lod, s_tex_aniso, s_accurate_blend, s_dither_mode;
extern int s_fmv_chroma, s_fmv_filter_cfg, s_present_d24, s_aspect_num, s_aspect_den, s_scanline_on;
extern float s_scanline_strength, s_present_gamma;
extern uint64_t s_paa_passes, s_fmv_chroma_frames;
// Bloom (and any post effect reading the mask) wants 3D and additive primitives marked in stencil bit 2.
extern int s_bcls_on;
// The renderer classifies primitives while any precise-geometry feature or the mask wants it.
void recompute_pgxp_wanted();
// The held picture: 0 nothing, 1 a copy of the window; its texture, framebuffer and size (each at least 1 once made).
extern int s_hold_kind, s_hold_tw, s_hold_th, s_hold_force_4_3, s_hold_linear;
extern GLuint s_hold_tex, s_hold_fbo;
extern GlRuntimeDiag s_rt_up_diag;
void accurate_apply_uniforms();
void dither_apply_uniforms();
void aniso_apply_uniform();
// Draws both pending batches (noting the site) and replays the window queue.
void flush_all_at(int site);

}  // namespace glr
