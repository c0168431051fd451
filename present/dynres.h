// Dynamic resolution: the two controllers that pick the OpenGL internal scale ("level") from the host's
// per-frame costs. Both are pure decision code over caller-owned records: they never touch the renderer
// and never read a clock; the caller passes the time in seconds.
//
// - The VBlank controller (`dynres_`) judges the host work time of each guest frame against its period,
//   while rendering runs on the main thread.
// - The render-thread controller (`dynrt_`) judges the render thread's cost per rendered frame, the main
//   thread's waits for it (back-pressure) and whether the guest itself is the bottleneck.
//
// Both predict a cost measured at level m at level n as cost × ((n² / m²) × s + (1 − s)), where the scaled
// share s is learned from every verified step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/dynres_records.h"

extern "C" {

enum { DYNRES_MAX_LEVEL = 32, DYNRES_LEVELS = DYNRES_MAX_LEVEL + 1 };

// Stands for "long ago" in every time field.
#define DYNRES_LONG_AGO (-1e9)

struct DynresParams {
    double window_s;
    double late_factor;
    double gap_factor;
    double gap_hold_s;
    double busy_load;
    int32_t busy_late;
    double high_load;
    double down_target_load;
    double down_interval_s;
    int32_t down_interval_late;
    double futile_fraction;
    double undo_delay_s;
    double down_block_s;
    double down_block_max_s;
    double down_block_reset_s;
    double up_target_load;
    double headroom_s;
    double up_after_up_s;
    double up_after_down_s;
    double relapse_s;
    double up_block_s;
    double up_block_max_s;
    double up_block_reset_s;
    double scaled_share;
    double share_rate;
    double step_cost_s;
};

// The step-history both controllers keep: per-level up steps and their blocks, the down-step block.
struct DynresLevelHistory {
    double up_time[DYNRES_LEVELS];           // when the level was last stepped up to; long ago = none
    double up_blocked_until[DYNRES_LEVELS];  // stepping up to the level is blocked until then
    double up_block_len[DYNRES_LEVELS];      // the level's next up-block length
    double down_blocked_until;
    double down_block_len;
    double last_futile_time;
};

// A step waiting for the two windows that verify it.
struct DynresPendingStep {
    uint8_t pending;
    uint8_t went_down;
    int32_t from;
    int32_t to;
    int32_t windows_since;
    double load_before;
    double predicted;
    double bp_before;  // render-thread controller only
};

struct DynresController {
    DynresParams p;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    // open window
    double win_period, win_busy, win_interval;
    int32_t win_frames, win_late;
    // last closed window
    double load, vblank_hz;
    int32_t late;
    uint8_t closed_any;
    double prev_load;  // -1 = none
    double hold_until;
    double headroom;
    uint8_t up_ready;
    double last_change_time, last_down_time;
    uint8_t last_change_up;
    DynresLevelHistory hist;
    DynresPendingStep step;
    int32_t undo_level;  // 0 = none
    double undo_time;
    double step_cost_s;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* last_reason;
    double last_reason_time;
};

struct DynresSample {
    double period_s;    // the guest frame period: the budget
    double interval_s;  // wall time since the previous sample
    double busy_s;      // host work in that interval (no pacing sleep, swap/present waits or scale changes)
    int32_t unsteady;   // 1: this frame must not count
};

void dynres_default_params(DynresParams* params);
void dynres_init(DynresController* ctl, const DynresParams* params, int floor, int ceiling, int initial_level);
int dynres_sample(DynresController* ctl, double now, const DynresSample* sample);
void dynres_hold(DynresController* ctl, double now, double seconds);
int dynres_force(DynresController* ctl, int level);
void dynres_note_step_cost(DynresController* ctl, double seconds);
double dynres_up_blocked_s(const DynresController* ctl, int level, double now);
double dynres_predict(const DynresController* ctl, double cost, int from, int to);

struct DynrtParams {
    double window_s;
    double margin;
    int32_t over_windows;
    double interval_load;
    double bp_full;
    double bp_none;
    double slow_factor;
    double guest_fraction;
    double up_target_load;
    double headroom_s;
    double up_interval_s;
    double futile_fraction;
    double down_block_s;
    double down_block_max_s;
    double down_block_reset_s;
    double strike_expiry_s;
    double relapse_s;
    double up_block_s;
    double up_block_max_s;
    double up_block_reset_s;
    double scaled_share;
    double share_rate;
    double gap_factor;
    double gap_hold_s;
    double thin_fraction;
    double descent_s;
    double descent_target_load;
};

struct DynrtController {
    DynrtParams p;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    // open window
    double win_period, win_interval, win_render, win_bp, win_generated;
    int32_t win_frames, win_rendered;
    // last closed window
    double load, bp_share, guest_hz, base_load;
    uint8_t closed_any;
    int32_t guest_bound, over, over_count;
    double hold_until, headroom, last_change_time;
    DynresLevelHistory hist;
    DynresPendingStep step;
    uint8_t strike;
    int32_t strike_from;
    double strike_time;
    uint8_t descent_armed, descent_used;
    double descent_deadline;
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char* last_reason;
    double last_reason_time;
};

struct DynrtSample {
    double period_s;
    double interval_s;
    int32_t frames;         // frames the render thread finished since the previous sample
    double render_s;        // render-thread time of those frames, generated frames included
    double backpressure_s;  // time the main thread waited for the render thread
    int32_t unsteady;
    double generated_s;  // the part of render_s spent on generated frames
};

void dynrt_default_params(DynrtParams* params);
void dynrt_init(DynrtController* ctl, const DynrtParams* params, int floor, int ceiling, int initial_level);
int dynrt_sample(DynrtController* ctl, double now, const DynrtSample* sample);
void dynrt_hold(DynrtController* ctl, double now, double seconds);
int dynrt_force(DynrtController* ctl, int level);
void dynrt_arm_descent(DynrtController* ctl);
int dynrt_descent_target(const DynrtController* ctl, double load, int level);
double dynrt_up_blocked_s(const DynrtController* ctl, int level, double now);
double dynrt_predict(const DynrtController* ctl, double cost, int from, int to);

}  // extern "C"

// Shared between the two controllers (dynres_controller.cpp).
double dynres_model(double share, double cost, int from, int to);
void dynres_history_init(DynresLevelHistory* hist, double down_block_s, double up_block_s);
// A down step away from `level`: a relapse when it comes within `relapse_s` of the up step to it; returns 1 then.
int dynres_history_note_down(DynresLevelHistory* hist, int level, double now, double relapse_s, double up_block_max_s);
// A level held `reset_s` since its up step gets its up-block length back.
void dynres_history_reset_level(DynresLevelHistory* hist, int level, double now, double reset_s, double up_block_s);
// Blocks down steps after a futile one; returns nothing, lengths double up to `max_s`.
void dynres_history_block_down(DynresLevelHistory* hist, double now, double block_s, double max_s, double reset_s);
// Learns the scaled share from a verified step.
void dynres_learn_share(double* share, double rate, const DynresPendingStep* step, double load_after);

extern "C" {

// The renderer operations dynamic resolution uses. The default table calls the OpenGL back end when the
// build links it; tests install their own.
struct DynresRenderer {
    int (*opengl_active)(void);
    int (*ceiling)(void);
    int (*step_internal_scale_now)(int scale);
    void (*stats)(DynresStats* out);
    void (*host_ledger)(DynresLedger* out);
    int (*render_thread_active)(void);
    void (*render_thread_measure)(int on);
    void (*render_thread_costs)(DynresRtCosts* out);
    uint64_t (*render_thread_wait_ns)(void);  // both main-thread waits for the render thread, summed
    // generated so far, costed so far, their total cost in ns
    void (*frame_gen_costs)(uint64_t* generated, uint64_t* costed, uint64_t* cost_ns);
    void (*frame_gen_hold)(int mode, double seconds);
};
// Installs a renderer table (null restores the default).
void dynres_set_renderer_for_test(const DynresRenderer* renderer);
const DynresRenderer* dynres_renderer(void);

// ---- the driver's state ----

struct DynresState {
    uint8_t active;
    uint8_t render_thread_mode;
    DynresController vb;
    DynrtController rt;
    // frame measurement
    uint64_t last_now, last_wait;
    DynresLedger last_ledger;
    uint64_t wait_ticks;  // pacing sleep, added by the per-VBlank driver
    uint64_t step_ticks;  // spent applying scale changes; taken and cleared at every sample
    int32_t window_w, window_h;
    uint8_t game_started;
    double pending_hold_s;  // hold asked for from outside (a savestate load)
    const char* hold_text;
    uint64_t vb_windows_logged;
    // the last applied step, for the trace and the status
    int32_t step_from, step_to;
    double step_ms, step_interval_ms;
    uint8_t step_noted;
    void* trace;  // FILE*
    double trace_origin;
    // render-thread cost snapshot
    DynresRtCosts rt_last;
    uint64_t last_bp_ns;
    // generated frames
    uint64_t last_generated, last_costed, last_cost_ns;
    double gen_frame_cost_s, gen_time_s;
    // render-thread trace averages
    uint64_t rt_windows_logged;
    uint8_t rt_header_written;
    double cpu_ms, gpu_ms, sum_cpu_ms, sum_gpu_ms;
    uint64_t sum_frames, sum_gpu_frames;
};
extern DynresState g_dynres;

// What the per-VBlank driver knows about this frame.
struct DynresFrameInput {
    uint64_t now;        // performance counter
    uint64_t frequency;  // its ticks per second
    double period_ms;    // the guest frame period
    int32_t game_started;
    int32_t movie_or_no_display;  // 24-bit or switched-off display, or MDEC active within 2 frames
    int32_t fast_forward;
    int32_t overlay_compile;
    int32_t resim;
    int32_t has_window, window_w, window_h;  // the window's pixel size
};

void dynres_setup(void);
// The floor for a request in lines (-1 = the display's height), the internal-resolution request standing in
// for -1 when it is set, the display's pixel height, the reference lines and the ceiling.
int dynres_floor_for(int request, int ir_request, int display_height, int ref_lines, int ceiling);
void dynres_apply_level(int level);
// One sample: measures the frame, decides holds, feeds the controller in use and applies its level.
int dynres_frame_sample(DynresState* st, const DynresFrameInput* in);
// The same from the running system's state (the per-VBlank driver's step).
void dynres_vblank_sample(void);
int psx_dynres_force(int level);
void psx_dynres_summary(int* out_active, int* out_scale, int* out_floor, int* out_ceiling);
int psx_dynres_status_json(char* buffer, size_t size);

}  // extern "C"
