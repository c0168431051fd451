// The internal and output scale decision and the limits it read.
#pragma once

#include <cstdint>

namespace glr {

// ---- gl_scale.cpp: scale decision ----------------------------------------------------------------------------------
extern int s_req_scale, s_out_scale, s_hr_scale;
extern int s_gl_max_dim;
extern uint64_t s_vram_budget;
extern int s_scale_clamp_reason, s_scale_alloc_retries;
extern uint8_t s_hiw;
extern int s_alloc_scale;
extern int s_hiw_n;  // high-resolution-window tiles (a later stage grows them)
// Decides S, K and the window mode from the GPU's limits and the environment; logs as it decides.
void scale_decide(int max_texture, int max_renderbuffer, int max_viewport_w, int max_viewport_h);

}  // namespace glr
