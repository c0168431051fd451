// What the files of the render-pass layer (transactions, generations, planning) and the present path's blending
// share. Everything belongs to the thread that holds the GL context.
#pragma once

#include <cstdint>

#include "gl/frame_pacer.h"
#include "gl/gl_functions.h"
#include "gl/gl_pass.h"
#include "gl/gl_renderer.h"

namespace glr {

// ---- gl_blend.cpp: what the pass layer reads of temporal blending ---------------------------------------------------
struct InterpView {
    int enabled, suspended, source, valid, hold, blend_mode, source_path;
    double source_hz;
    int capture_w, capture_h;
    // The part of its display area the last VRAM-path capture showed (w 0: none yet).
    int crop_dx, crop_dy, crop_w, crop_h;
};
void interp_view(InterpView* out);
FrameInterpolationSchedule* interp_schedule();

// ---- gl_pass.cpp: the transaction ----------------------------------------------------------------------------------
// The open transaction's rectangle and kind, the surface allocations counted since start-up and at its begin, and
// what the last begin found.
struct PassState {
    int x = 0, y = 0, w = 0, h = 0, local = 0;
    uint32_t allocs = 0, allocs_begin = 0;
    GlPassBeginDiag begin_diag = {};
};
namespace detail {
extern PassState g_pass_state;
}  // namespace detail
inline PassState& pass_state() { return detail::g_pass_state; }
// The internal (high-resolution surface) scale, at least 1.
int pass_scale();
// The widescreen framebuffer whose base x is x (0 when none or no wide surfaces); its slot index in *slot.
unsigned pass_wide_fbo_for(int x, int* slot = nullptr);
// Drains pending GL errors and answers the first one (0 for none).
unsigned pass_drain_errors();
// transaction_restore_ex: puts every surface back (a commit keeps the scaled colour) and closes the transaction.
void pass_restore(int commit);
// The availability of stereo pairs without taking the render thread (the present path asks on any thread).
int pass_stereo_status();

// ---- gl_pass_stereo.cpp: stereo pairs ------------------------------------------------------------------------------
// The present path's source of published pairs.
extern const GlStereoSource kPassStereoSource;
// A stereo eye's begin: the rectangle of the stage being filled.
void pass_stereo_stage_rect(int x, int y, int w, int h);
// Forgets the stages (deleting their objects when asked: the context is still there).
void pass_stereo_free_all(bool delete_objects);

// ---- gl_pass_gen.cpp: generations ------------------------------------------------------------------------------------
enum { kPassGenSlots = 3, kPassGenImages = 17 };
struct PassGeneration {
    uint32_t valid, promoted;
    uint64_t order, guest_cycle;
    uint32_t capture_x, capture_y, capture_w, capture_h;
    uint32_t rect_x, rect_y, rect_w, rect_h;
    uint32_t capture_width, capture_height;
    uint32_t wide;
    uint32_t count;
    uint32_t alphas[kPassGenImages];
    uint32_t period;
    uint32_t flip_shown;
    double start_time, duration;
};
// The generation slots, the one being written and the one being presented.
struct PassGenState {
    PassGeneration slots[kPassGenSlots] = {};
    int write = 1, cur = 0;
};
namespace detail {
extern PassGenState g_pass_gen_state;
}  // namespace detail
inline PassGenState& pass_gen_state() { return detail::g_pass_gen_state; }
// The largest number of images of one generation at this capture size (at most 17).
uint32_t pass_image_limit(int64_t width, int64_t height);
// A capture rectangle: VRAM x, y, w, h; wide takes the widescreen surface whose base is x.
struct PassCapture {
    int x, y, w, h, wide;
};
void pass_capture_into(unsigned texture, const PassCapture& record);
// Step 2 of a plain begin that opens a generation: the slot to write.
void pass_gen_choose_write();
// Step 8 of a plain begin: opens the write slot (open) or checks it; the reason on refusal, null when fine.
const char* pass_gen_begin(int open, uint32_t period, const PassCapture& capture, int req_w, int req_h, int cap_w,
                           int cap_h);
// Adds the pass's image at alpha to the write slot (or drops it).
void pass_gen_add_image(uint32_t alpha, const PassCapture& capture);
// The presentation's capture of a new guest frame: expires stale slots and promotes the matching one.
void pass_gen_on_new_frame(int display_x, int display_y, int path, int capture_w, int capture_h, double start_time,
                           double duration);
// 1 when the slot being presented showed an in-between frame for host_time.
int pass_gen_present(uint64_t host_time);
void pass_gen_free_all();
// The context is gone: forgets the generation textures' names and every slot.
void pass_gen_forget();

// ---- gl_pass_plan.cpp: cost and tick accumulators ----------------------------------------------------------------
// The ticks the host spent waiting, presenting and running passes since the last plan, the present's cost average
// and the source intervals begun since that plan.
struct PassPlanState {
    double idle_ticks_accum = 0, present_ticks_accum = 0, pass_ticks_accum = 0, present_cost_ema = 0;
    uint32_t intervals_since_plan = 0;
};
namespace detail {
extern PassPlanState g_pass_plan_state;
}  // namespace detail
inline PassPlanState& pass_plan_state() { return detail::g_pass_plan_state; }
void pass_plan_reset();
uint64_t pass_cost_rewarms();
double pass_cost_estimate_ticks();
// Counters of the generations (presents, blended, expired, late, early, promotions, unmatched flips) and the
// number of images in the generation being presented.
struct PassGenCounters {
    uint64_t presents, blends, expired, late, early, promotions, unmatched;
};
void pass_gen_counters(PassGenCounters* out);
uint32_t pass_gen_frame_images();
// Slot `slot`'s image textures in alpha order; answers its image count (0 when the slot is not valid).
uint32_t pass_gen_textures_for_test(int slot, const GLuint** out);

}  // namespace glr
