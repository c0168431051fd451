// Primitive submission, precise-geometry depth and seams.
#pragma once

#include <cstdint>

#include "gl/gl_functions.h"

namespace glr {

// ---- gl_submit.cpp: primitive submission, PGXP depth, seams and the triangle log ---------------------------------
struct UvLimits {
    int u_min, v_min, u_max, v_max;
};
// gl_hd_textures.cpp: the replacement texture for a textured draw in HD-texture authority (0 for none), with
// its placement (page texels x, y, w, h) and kind for the vertices.
GLuint hd_texture_for_draw(uint32_t tpage, uint32_t clut_x, uint32_t clut_y, const UvLimits& lim, int semi,
                           float placement[4], float* kind);
// Colours are 24-bit (0xBBGGRR).
int gpu_geometry(int kind, const int xs[], const int ys[], const uint32_t colours[], int nverts, int semi);
// Whether triangles follow the console's rules per fragment (the surface is at native resolution).
bool exact_mode();
uint32_t colour24_of15(uint16_t c);
void gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3], const float colours[9],
                           uint32_t tpage, uint32_t clut_x, uint32_t clut_y, int raw, int semi, const UvLimits* limits);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint32_t clut_x, uint32_t clut_y,
                       uint32_t tpage, int semi);
void depth_before_tri();
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int vertex_count);
float pgxp_depth_near();
float pgxp_depth_tol();
float pgxp_seam_px();
int seam_expand(float xs[3], float ys[3], float width, float bary[9]);
void seam_attr(const float bary[9], float* attr, int stride_floats, int count, const float weights[3]);
void depth_request_clear(int reason);
// The state gl_submit.cpp keeps for the files of its facility: one record, reached through submit_state().
struct SubmitState {
    uint8_t depth_used = 0, depth_need_clear = 0;
    int depth_need_reason = 0;
    uint64_t depth_tris = 0, depth_clears = 0, depth_clear_reason[5] = {}, seam_tris = 0;
    uint64_t scene_prims_tex = 0;
    GLuint selected_bank_tex = 0;
    int selected_bank_live_clut = 0;
};
namespace detail {
extern SubmitState g_submit_state;
}  // namespace detail
inline SubmitState& submit_state() { return detail::g_submit_state; }

}  // namespace glr
