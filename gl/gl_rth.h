// The render thread as the renderer sees it: taking it, recording for it, executing on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gl/gl_rth_ops.h"
#include "gl/gl_rth_ring.h"

namespace glr {

// ---- gl_rth.cpp: the render thread at the renderer's level ----------------------------------------------------------
// Takes the render thread (parks it, the GL context comes to the caller) unless it is off, this is the render
// thread or it is already held. Every synchronous operation calls it first with its own reason.
void gl_rth_acquire(const char* reason);
bool on_render_thread();
int gl_rth_ctx(void* user, int make_current);
// The state gl_rth.cpp keeps for the files of its facility: one record, reached through rth_state(). The images:
// the emulation side's (the GPU front end's VRAM) and the render side's copy.
struct RthState {
    uint16_t* rth_vram_pub = nullptr;
    uint16_t* rth_vram_priv = nullptr;
    std::atomic<uint64_t> rth_presents{0}, rth_presents_stale{0};
    int pt_want = 0, pt_slots = 3;
};
namespace detail {
extern RthState g_rth_state;
}  // namespace detail
inline RthState& rth_state() { return detail::g_rth_state; }
// Points the back end, the software rasteriser and the HD-texture session at one image.
void rth_bind_image(uint16_t* image);
// 1 when one of the states the render thread cannot run in holds.
int rth_ineligible();

// ---- gl_rth_backend.cpp: recording back end ----------------------------------------------------------------------
// 1 when the caller must record instead of drawing (the render thread is on, not held, and this is not it).
int rth_record_mode();
// The render side's wide surfaces as recorded so far: 1 when one starts at `base` and the wide width is set.
int rth_recorded_wide_base(int base);
// Reserves, fills and commits one command; false when the ring refused it (the caller then takes the render
// thread and runs the operation directly).
bool rth_record(RthOp op, uint16_t flags, const void* payload, uint32_t bytes);
// A command the ring refused: logged once per opcode, then the render thread is taken for the direct operation.
void rth_refused(RthOp op, uint64_t bytes);
// The widescreen tag of the primitive being decoded, for a draw command's flags.
uint16_t rth_tag_flags();
// An HD-texture note (fill, upload, copy) applied to the HD-texture session.
void hd_note_exec(int kind, int x, int y, int w, int h, int src_x, int src_y);
void rthm_seed(bool reset_ws_cache);
// Records a present (of the VRAM display or of a native-wide surface) with the overlay images of this frame.
int rth_record_present(RthOp op, int nargs, const int32_t* args);

// ---- gl_rth_exec.cpp: command executor ---------------------------------------------------------------------------
void gl_rth_exec(void* user, const RtRecordHeader* header, const void* payload);
// The executing command's widescreen tag, per thread: the emulation thread asks the engine for the primitive it
// records while the render thread (or a frame-generation replay) executes another with the tag recorded for it,
// and neither may see the other's.
struct RthExecTag {
    int rthx_prim = 0, rthx_tagged = 0, rthx_backdrop = 0;
};
namespace detail {
extern thread_local RthExecTag g_rth_exec_tag;
}  // namespace detail
inline RthExecTag& rth_exec_tag() { return detail::g_rth_exec_tag; }
// The context is released on the render thread: a timed frame that is open is dropped.
void rthf_taint_open_frame();
void rthf_context_lost();
// The overlay images of the present command being executed (null set when none is).
struct RthOverlaySet {
    int active, needs;
    const uint32_t* image[4];
    int w[4], h[4];
    float slide;
    int has_cycle;         // a VRAM present recorded with its guest cycle (arguments 6 and 7)
    uint64_t guest_cycle;  // the guest cycle counter when that present was recorded
};
// The rest of gl_rth_exec.cpp's state for the files of its facility: the render side's widescreen snapshot, the
// frame timing and the overlay images of the present command being executed; one record, reached through
// rth_exec_state().
struct RthExecState {
    int rths_flat_bd = 0, rths_vp_w = 0, rths_bg_full = 0;
    std::atomic<int> rthf_want{0};
    uint64_t rthf_swap_ns = 0;
    std::atomic<uint64_t> rthf_cpu_ns{0}, rthf_gpu_ns{0}, rthf_cost_ns{0}, rthf_frames{0}, rthf_gpu_frames{0},
        rthf_dropped{0};
    RthOverlaySet rth_ov = {};
    // The real frames' cost averages (seconds) frame generation plans with: the whole cost and the GPU part.
    double fg_real_ema = 0.0, fg_real_gpu_ema = 0.0;
};
namespace detail {
extern RthExecState g_rth_exec_state;
}  // namespace detail
inline RthExecState& rth_exec_state() { return detail::g_rth_exec_state; }
// Makes a present command's on-screen images the ones the swap draws; answers the command's length in bytes.
size_t rth_publish_overlays(const uint8_t* payload);
int rth_present_payload(uint16_t opcode, const uint8_t* payload);

}  // namespace glr
