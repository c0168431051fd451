// Frame generation's state on the render thread, shared by the files of gl/fg: the four captured real frames
// (layers), the display buffers the guest flips between, the raw triangle records of the frame being captured,
// the job of in-between frames being shown, and the surfaces they are drawn into. Everything belongs to the
// render thread except the values marked atomic, which the main thread writes or the reports read.
#pragma once

#include <atomic>
#include <cstdint>

#include "gl/fg/fg.h"
#include "gl/fg/fg_core.h"
#include "gl/gl_functions.h"
#include "gl/gl_wide.h"

namespace glr {

// The back end's drawing state at the start of a captured frame, restored after a generated one.
struct FgDrawState {
    int32_t semi_en, semi_mode, mask_set, mask_check;
    int32_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    int32_t mod_r, mod_g, mod_b, mod_raw;
    int32_t area_x1, area_y1, area_x2, area_y2;
    int32_t off_x, off_y;
    int32_t wide_cur, wide_base;
    int32_t view_on, view_shift, view_pad_l, view_pad_r;
    int32_t flat_bd, vp_w, bg_full;
};
static_assert(sizeof(FgDrawState) == 27 * 4, "27 values");

// One captured real frame.
struct FgLayer {
    uint8_t* log;  // entries: u16 opcode, u16 flags, u32 payload bytes, payload padded to 4
    uint64_t used, cap;
    uint32_t* offs;  // offset of each entry
    int32_t ncmd, offcap;
    FgPrimList prims;
    int32_t* map;  // primitive index per command, -1 none
    int32_t mapcap;
    FgDrawState state;
    int32_t valid, wide;
    int32_t dx, dy, dw, dh;
    int32_t wide_w, wide_off, scale;
    int32_t pv[2];  // the present's two extra values (smoothing, fixed 4:3)
};

// One captured triangle before the frame closes.
struct FgRawPrim {
    int32_t cmd;
    uint32_t key;
    uint32_t ident[3];
    float sx[3], sy[3];
    float src[12];  // view-space x, y, z of the three vertices, then their projection distances
    int32_t area[4];
};
static_assert(sizeof(FgRawPrim) == 108, "raw triangle record");

constexpr int kFgLayers = 4;
constexpr uint64_t kFgCaptureCap = 64ull << 20;  // per layer's command log and for the raw list, bytes

extern FgLayer s_fg_l[kFgLayers];
extern int s_fg_cur, s_fg_newer, s_fg_older;
extern int32_t s_fg_buf[4][4];
extern int s_fg_nbuf, s_fg_cur_buf;
extern FgRawPrim* s_fg_raw;
extern int32_t s_fg_nraw, s_fg_rawcap;
extern int s_fg_partial;

// Switches (main thread writes, render thread reads).
extern std::atomic<uint32_t> s_fg_on;
extern std::atomic<int32_t> s_fg_force, s_fg_reproject;
extern std::atomic<double> s_fg_refresh_hz, s_fg_guest_hz;
extern std::atomic<const char*> s_fg_hold_reason;
extern std::atomic<uint64_t> s_fg_hold_until;
extern const char* s_fg_hold_why;
extern std::atomic<int> s_fg_late;

// Job (render thread).
extern uint8_t s_fg_pending;
extern int32_t s_fg_pa, s_fg_pb, s_fg_n, s_fg_k;
extern uint64_t s_fg_t0, s_fg_flip_ns, s_fg_step_ns, s_fg_due, s_fg_bp_seen;
extern std::atomic<uint64_t> s_fg_last_gen_ns;
extern int s_fg_reprojected_now, s_fg_presenting;
extern int s_fg_capture_real, s_fg_real_kept;
extern int s_fg_src_older;

// Flip tracking and planning results.
extern int s_fg_have_last, s_fg_last_dx, s_fg_last_dy, s_fg_vblanks, s_fg_flip_vb;
extern int s_fg_last_slots, s_fg_last_n;
extern double s_fg_fit_s, s_fg_last_match_ms;
extern char s_fg_noplan_why[96];
extern const char* s_fg_reject_why;

// Counters read by the reports (atomic, relaxed).
struct FgCounters {
    std::atomic<uint64_t> generated, real_presents, flips, dups, flushed, skipped_plan, np_brk, np_stale, np_held,
        np_room, ignored_late, ignored_bp, end_ahead, end_bp, end_phase, rejected;
    std::atomic<uint32_t> trip_late, trip_bp, trip_behind, src_seen;
};
extern FgCounters s_fgc;

// The cost model's and the ceiling's settings, for the records and for a report made before they are set up.
constexpr double kFgCostInitialInterval = 2.0, kFgCostMaxInterval = 16.0;
constexpr int32_t kFgCeilingMax = 15;
constexpr double kFgCeilingStep = 2.0;

// Feedback records and their set-up flags.
extern FgBreaker s_fg_brk;
extern int s_fg_brk_init;
extern FgCostModel s_fg_cost;
extern int s_fg_cost_init;
extern FgCeiling s_fg_ceil;
extern int s_fg_ceil_init;
extern FgPace s_fg_pace;
extern std::atomic<double> s_fg_cost_ema_pub;
extern double s_fg_swap_ema;
extern double s_fg_gen_cpu_ms, s_fg_gen_gpu_ms;
extern std::atomic<uint64_t> s_fg_gen_measured, s_fg_gen_cost_ns, s_fg_gen_cost_seq;

// The fit and the placement's inputs.
extern FgCamFit s_fg_fit;
extern FgVertMatch* s_fg_verts;
extern uint32_t s_fg_verts_cap;
extern float s_fg_margin[16];

// Generation surfaces and the held real frame.
extern GLuint s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb, s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb;
extern int s_fg_hr_S, s_fg_w_S, s_fg_w_w;
extern GLuint s_fg_real_fbo, s_fg_real_tex;
extern int s_fg_real_w, s_fg_real_h;

// The executor's frame costs (gl_rth_exec.cpp).
extern double s_fg_real_ema, s_fg_real_gpu_ema;

// ---- fg_capture.cpp ---------------------------------------------------------------------------------------------
// The current layer restarted from the back end's drawing state; raw triangles and side records dropped.
void fg_layer_restart();
// Every layer invalid, flip history and display buffers forgotten, the current layer restarted.
void fg_capture_reset();
void fg_rotate();
void fg_state_snapshot(FgDrawState* out);
double fg_guest_rate();
// The clock frame generation reads (a test may set it) and the render thread's pressure (a test may set it).
uint64_t fg_now_ns();
bool fg_clock_is_test();
int64_t fg_frames_ahead();
uint64_t fg_backpressure_events();
// Publishes the held real present's on-screen images for the swap of a generated frame.
bool fg_publish_real_overlays();

// ---- fg_tick.cpp ------------------------------------------------------------------------------------------------
// Starts a job of n in-between frames between the two newest layers, timed from t0.
void fg_job_start(int32_t n, uint64_t t0, uint64_t flip_ns, uint64_t step_ns);
// Shows the held real frame and ends the job; a job that still had frames to show counts as flushed.
void fg_present_real();
void fg_trip(const char* reason);
// A frame was generated less than half a second before now.
bool fg_generated_recently(uint64_t now);
// The render thread fell behind a job of n frames: counted, and the ceiling steps down.
void fg_trip_behind(int32_t n, double now_s);
void fg_breaker_setup();
void fg_ceiling_setup();
// The cost model set up once, its clamp following the method.
void fg_cost_setup();
int fg_surfaces_ensure(int want_wide);
void fg_blit2(GLuint src_fbo, GLuint dst_fbo, int sx, int sy, int dx, int dy, int w, int h);
void fg_collect_costs();
void fg_free_surfaces();
// Copies the window as drawn into the held real frame.
void fg_keep_window();
// Pauses and resumes the executor's real-frame timing around a generated frame (gl_rth_exec.cpp).
void rthf_pause();
void rthf_resume();

// ---- fg_replay.cpp ----------------------------------------------------------------------------------------------
void fg_replay(const FgLayer* prev, const FgLayer* cur, double t, GLuint wide_fbo);
int rp_is_car(const FgPrimList* prims, uint32_t index);
void fg_state_apply(const FgDrawState* state, GLuint wide_current);
// Grows the placement arrays to n triangles (never shrinks); false when that fails.
bool fg_grow_positions(uint32_t n);
extern float* s_fg_px;
extern float* s_fg_py;
extern uint32_t s_fg_pos_cap;
extern int s_fg_replay_objects_only;

// ---- fg_reproject.cpp -------------------------------------------------------------------------------------------
extern uint8_t* s_rp_needle;
extern uint32_t s_rp_needle_n;
// A real frame's displayed area kept at the internal scale for reprojection (two slots, alternating).
struct RpKept {
    int li;  // the layer it belongs to, -1 none
    GLuint fbo, tex;
    int S, w, h;
};
extern RpKept s_rp_ls[2];
extern int s_rp_ls_newest;
int rp_resources();
void rp_free();
// Keeps the layer's real picture, just presented, for reprojection.
void rp_keep_real(int layer);
int fg_reproject(const FgLayer* cur, const FgLayer* other, double t, GLuint dst_fbo, int dst_x, int dst_y, int w, int h,
                 float x_offset, int scale);
// Statistics of the last reprojection passes and the totals.
double rp_last_depth_ms();
double rp_last_warp_ms();
uint32_t rp_last_vertices();
uint64_t rp_frames();
uint64_t rp_fallbacks();
void rp_reset_counters();

// ---- fg_report.cpp ----------------------------------------------------------------------------------------------
// Publishes the records the report reads (render thread, after each change).
void fg_publish_report();

}  // namespace glr
