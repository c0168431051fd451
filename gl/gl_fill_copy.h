// Fills, copies, scratch growth and the mask-bit stencils.
#pragma once

#include "gl/gl_functions.h"

namespace glr {

// ---- gl_fill_copy.cpp: fill, copy, scratch growth and mask-bit stencil upkeep -----------------------------------------
// The state gl_fill_copy.cpp keeps for the files of its facility: one record, reached through fill_copy_state().
struct FillCopyState {
    int stencil_valid = 1;
    int scratch_refused_logged = 0, hiw_scratch_refused_logged = 0;
};
namespace detail {
extern FillCopyState g_fill_copy_state;
}  // namespace detail
inline FillCopyState& fill_copy_state() { return detail::g_fill_copy_state; }

void fill_segment(int x, int y, int w, int h, float r, float g, float b);
int stage_tex_grow(GLuint tex, int* w, int* h, int need_w, int need_h, const char* label, int* logged);
void rebuild_mask_stencils();
void rebuild_target_stencil(GLuint fbo, int w, int h);
void rebuild_target_stencil_tiled(GLuint fbo, int target_w, int target_h, int x, int y, int w, int h);
// Stencil passes of a copy: pass 1 for source texels without the mask bit, pass 2 for those with it.
void copy_mask_passes(GLint pass_loc, int vertex_count);

}  // namespace glr
