// The internal and output scale decision and the limits it read.
#pragma once

#include <cstdint>

namespace glr {

// ---- gl_scale.cpp: scale decision ----------------------------------------------------------------------------------
// The state gl_scale.cpp keeps for the files of its facility: one record, reached through scale_state().
struct ScaleState {
    int req_scale = 1, out_scale = 1, hr_scale = 1;
    int gl_max_dim = 0;
    uint64_t vram_budget = 0x80000000ull;
    int scale_clamp_reason = 0, scale_alloc_retries = 0;
    uint8_t hiw = 0;
    int alloc_scale = 0;
    int hiw_n = 0;  // high-resolution-window tiles (a later stage grows them)
};
namespace detail {
extern ScaleState g_scale_state;
}  // namespace detail
inline ScaleState& scale_state() { return detail::g_scale_state; }

// Decides S, K and the window mode from the GPU's limits and the environment; logs as it decides.
void scale_decide(int max_texture, int max_renderbuffer, int max_viewport_w, int max_viewport_h);

}  // namespace glr
