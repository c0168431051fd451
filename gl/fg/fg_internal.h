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

// Counters read by the reports (atomic, relaxed).
struct FgCounters {
    std::atomic<uint64_t> generated{0}, real_presents{0}, flips{0}, dups{0}, flushed{0}, skipped_plan{0}, np_brk{0},
        np_stale{0}, np_held{0}, np_room{0}, ignored_late{0}, ignored_bp{0}, end_ahead{0}, end_bp{0}, end_phase{0},
        rejected{0};
    std::atomic<uint32_t> trip_late{0}, trip_bp{0}, trip_behind{0}, src_seen{0};
};

// The cost model's and the ceiling's settings, for the records and for a report made before they are set up.
constexpr double kFgCostInitialInterval = 2.0, kFgCostMaxInterval = 16.0;
constexpr int32_t kFgCeilingMax = 15;
constexpr double kFgCeilingStep = 2.0;

// ---- fg_capture.cpp: the layers, the frame being captured, flip tracking and the planning results -------------------
struct FgCaptureState {
    FgLayer layers[kFgLayers] = {};
    int cur = 0, newer = -1, older = -1;
    int32_t buf[4][4] = {};
    int nbuf = 0, cur_buf = -1;
    FgRawPrim* raw = nullptr;
    int32_t nraw = 0, rawcap = 0;
    int partial = 0;
    // Flip tracking and planning results.
    int have_last = 0, last_dx = 0, last_dy = 0, vblanks = 0, flip_vb = 1;
    int last_slots = 0, last_n = 0;
    double fit_s = 0.0, last_match_ms = 0.0;
    char noplan_why[96] = "";
    const char* reject_why = nullptr;
    // 1 when the camera fit runs from the older layer to the newer one: the job draws from the older layer.
    int src_older = 0;
    // The fit and the placement's inputs.
    FgCamFit fit = {};
    FgVertMatch* verts = nullptr;
    uint32_t verts_cap = 0;
    FgCounters counters;
};
namespace detail {
extern FgCaptureState g_fg_capture;
}  // namespace detail
inline FgCaptureState& fg_capture() { return detail::g_fg_capture; }
inline FgCounters& fg_counters() { return detail::g_fg_capture.counters; }

// ---- fg_tick.cpp: the switches, the job of in-between frames, the feedback records and the surfaces --------------
// Switches (main thread writes, render thread reads).
struct FgSwitches {
    std::atomic<uint32_t> on{0};
    std::atomic<int32_t> force{0}, reproject{0};
    std::atomic<double> refresh_hz{0.0}, guest_hz{0.0};
    std::atomic<const char*> hold_reason{nullptr};
    std::atomic<uint64_t> hold_until{0};
    const char* hold_why = nullptr;
    std::atomic<int> late{0};
};
// The job (render thread).
struct FgJob {
    uint8_t pending = 0;
    int32_t pa = -1, pb = -1, n = 0, k = 1;
    uint64_t t0 = 0, flip_ns = 0, step_ns = 0, due = 0, bp_seen = 0;
    std::atomic<uint64_t> last_gen_ns{0};
    int reprojected_now = 0, presenting = 0;
    int capture_real = 0, real_kept = 0;
};
// Feedback records and their set-up flags.
struct FgFeedback {
    FgBreaker brk = {};
    int brk_init = 0;
    FgCostModel cost = {};
    int cost_init = 0;
    FgCeiling ceil = {};
    int ceil_init = 0;
    FgPace pace = {};
    std::atomic<double> cost_ema_pub{0.0};
    double swap_ema = 0.0;
    double gen_cpu_ms = 0.0, gen_gpu_ms = 0.0;
    std::atomic<uint64_t> gen_measured{0}, gen_cost_ns{0}, gen_cost_seq{0};
};
// Generation surfaces and the held real frame.
struct FgSurfaces {
    GLuint hr_fbo = 0, hr_tex = 0, hr_rb = 0, w_fbo = 0, w_tex = 0, w_rb = 0;
    int hr_S = 0, w_S = 0, w_w = 0;
    GLuint real_fbo = 0, real_tex = 0;
    int real_w = 0, real_h = 0;
};
struct FgTickState {
    FgSwitches switches;
    FgJob job;
    FgFeedback feedback;
    FgSurfaces surfaces;
};
namespace detail {
extern FgTickState g_fg_tick;
}  // namespace detail
inline FgSwitches& fg_switches() { return detail::g_fg_tick.switches; }
inline FgJob& fg_job() { return detail::g_fg_tick.job; }
inline FgFeedback& fg_feedback() { return detail::g_fg_tick.feedback; }
inline FgSurfaces& fg_surfaces() { return detail::g_fg_tick.surfaces; }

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
// The placement arrays, the replay's filter and the placement's margins.
struct FgReplayState {
    float* px = nullptr;
    float* py = nullptr;
    uint32_t pos_cap = 0;
    int objects_only = 0;
    float margin[16] = {};
};
namespace detail {
extern FgReplayState g_fg_replay;
}  // namespace detail
inline FgReplayState& fg_replay_state() { return detail::g_fg_replay; }

// ---- fg_reproject.cpp -------------------------------------------------------------------------------------------
// A real frame's displayed area kept at the internal scale for reprojection (two slots, alternating).
struct RpKept {
    int li;  // the layer it belongs to, -1 none
    GLuint fbo, tex;
    int S, w, h;
};
// What the other files read of reprojection: the needle marks and the two kept real frames.
struct RpState {
    uint8_t* needle = nullptr;
    uint32_t needle_n = 0;
    RpKept kept[2] = {{-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}};
    int kept_newest = -1;
};
namespace detail {
extern RpState g_rp_state;
}  // namespace detail
inline RpState& rp_state() { return detail::g_rp_state; }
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
