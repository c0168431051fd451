// The drawing state the GPU's commands set (texture page, blending, mask, area, offset, precise vertices).
#pragma once

#include <cstdint>

namespace glr {

// ---- gl_backend.cpp: drawing state -------------------------------------------------------------------------------
// The state gl_backend.cpp keeps for the files of its facility: one record, reached through draw_state().
struct DrawState {
    uint16_t* vram = nullptr;
    int tex_filter = 0, semi_en = 0, semi_mode = 0, dither_bit = 0, mask_set = 0, mask_check = 0;
    int tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
    int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;
    int pc_valid = 0;
    float pc_x[3] = {}, pc_y[3] = {};
    int pq_valid = 0;
    float pq[3] = {};
    int pz_valid = 0;
    float pz[3] = {};
    int projected_uv_valid = 0;
    float projected_u[3] = {}, projected_v[3] = {};
    int area_x1 = 0, area_y1 = 0, area_x2 = 1023, area_y2 = 511;
    int off_x = 0, off_y = 0;
    uint8_t prim_rect = 0, prim_shaded = 0;
};
namespace detail {
extern DrawState g_draw_state;
}  // namespace detail
inline DrawState& draw_state() { return detail::g_draw_state; }

}  // namespace glr
