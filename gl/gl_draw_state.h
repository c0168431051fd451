// The drawing state the GPU's commands set (texture page, blending, mask, area, offset, precise vertices).
#pragma once

#include <cstdint>

namespace glr {

// ---- gl_backend.cpp: drawing state -------------------------------------------------------------------------------
extern uint16_t* s_vram;
extern int s_tex_filter, s_semi_en, s_semi_mode, s_dither_bit, s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pq_valid;
extern float s_pq[3];
extern int s_pz_valid;
extern float s_pz[3];
extern int s_projected_uv_valid;
extern float s_projected_u[3], s_projected_v[3];
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern int s_off_x, s_off_y;
extern uint8_t s_prim_rect, s_prim_shaded;

}  // namespace glr
