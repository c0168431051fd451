// Dynamic resolution's scale change.
#pragma once

#include <atomic>
#include <cstdint>

#include "gl/gl_functions.h"

namespace glr {

// ---- gl_dynres.cpp: dynamic resolution's scale change ---------------------------------------------------------------
// The state gl_dynres.cpp keeps for the files of its facility: one record, reached through dynres_state().
struct DynresState {
    std::atomic<int> dyn_on{0};
    std::atomic<int> dyn_pending{0};
};
namespace detail {
extern DynresState g_dynres_state;
}  // namespace detail
inline DynresState& dynres_state() { return detail::g_dynres_state; }
// Changes the internal scale in place on the thread that owns the context; 1 when the scale is now in effect.
int dyn_apply(int scale);
// Draws the VRAM rect (x, y, w, h) into dst_fbo at new_scale from src_tex at old_scale, offset (src_x, src_y).
void dyn_rescale_rect(GLuint src_tex, int src_x, int src_y, int old_scale, GLuint dst_fbo, int x, int y, int w, int h,
                      int new_scale);
// A new context: forgets the old one's objects and prepares again when dynamic resolution is asked for.
void dyn_context_started();
// The render thread's side of a recorded scale step.
void dyn_exec_step(const uint8_t* payload);
// Host-time ledger: 0 idle, 1 pass, 2 interpolated present, 3 swap ticks, 4 interpolated presents, 5 swaps.
void dyn_ledger_add(int field, uint64_t amount);
// The ledger clock's reading (the per-VBlank driver's clock).
uint64_t dyn_ledger_now();
// After every swap: notes its time and applies a scale waiting for the present.
void dyn_after_swap(uint64_t swap_start_ticks);
// A waiting scale change, applied at the end of a present that skipped its swap (an unchanged frame).
void dyn_apply_pending();

}  // namespace glr
