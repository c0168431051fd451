// Render passes on the OpenGL back end: the picture's half of a transaction that re-runs the game's drawing
// (backups of every VRAM surface, a journal of writes outside the pass rectangle, the restore and its check),
// the generations of in-between images that plain passes draw and their presents, the planner that picks the
// phases of a guest frame from the present schedule and the measured cost, and the stereo pairs' eye capture.
// Every gl_renderer_ entry takes the render thread first, but for the availability of local views, the plan
// diagnostics and the two clock readings.
#pragma once

#include <cstdint>

extern "C" {

// ---- records --------------------------------------------------------------------------------------------------
// What the last begin saw and why it refused (reason null on success); reset at every begin.
struct GlPassBeginDiag {
    const char* reason;
    const char* resource;
    uint32_t status;
    int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
    uint32_t fbo_status, gl_error_before, gl_error;
};

// The last plan, in milliseconds where it is a time.
struct GlPassPlanDiag {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};

struct GlPassDiag {
    uint64_t promotions, pass_presents, blended_presents, expired, late_presents, unmatched_flips, early_presents,
        cost_us, cost_rewarms, frame_images;
};

// The published stereo pair as the report shows it (size of eye 0 of the current stage).
struct GlStereoDiag {
    uint32_t valid;
    uint64_t pair_id, guest_cycle;
    uint32_t width, height, staged_mask, mode;
    uint64_t presents;
};

struct StereoCaptureRecord {
    uint64_t pair_id, guest_cycle;
    uint32_t width, height;
    int32_t view_offset[2][3];
};

// The phase planner's input; times in host performance-counter ticks.
struct PassPhasePlan {
    double next_present, present_interval, window_start, window_length;
    double pass_cost;  // ticks of one pass, 0 = not measured
    double budget;     // ticks for passes in this window, negative = no limit
    uint32_t max_phases;
};

// The cost of one pass: three warm-up samples give the median, then an average; re-measured every so many plans.
struct PassCostTracker {
    double estimate;
    double samples[3];
    uint32_t sample_count;  // 0..3
    uint32_t skipped;       // consecutive samples ignored because the pass made textures (at most 8)
    uint32_t plans_since_warm;
    uint32_t rewarm_interval;  // 0 means 30
    double previous_estimate;  // the estimate before the last re-warm
};

// The CPU side of the journal of writes outside a pass rectangle: up to 64 areas with their old pixels.
enum { kPassJournalMax = 64 };
struct PassVramJournal {
    uint32_t count;
    struct Entry {
        int32_t x, y, w, h;
        uint16_t* pixels;
        uint32_t capacity;  // pixels
    } entries[kPassJournalMax];
};

// ---- availability (0 available; 1 not possible here, 2 refused by configuration, 6 not yet) ------------------------
int gl_renderer_pass_unavailable(void);
int gl_renderer_local_view_unavailable(void);
int gl_renderer_stereo_unavailable(void);
int gl_renderer_pass_ready(void);
// Forces refusal (debug); answers the value stored.
int gl_renderer_pass_force_refuse(int on);

// ---- transactions ---------------------------------------------------------------------------------------------------
// 1 when the transaction opened; the begin diagnostics name the refusal otherwise.
int gl_renderer_pass_begin(int x, int y, int w, int h, int opens_generation, uint32_t period, int reuse);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
// A committed pass with a non-zero alpha adds its image to the generation being written; every surface returns.
int gl_renderer_pass_end(uint32_t alpha, int commit);
// A committed local view keeps the high-resolution colour; 0 when no local view is open.
int gl_renderer_local_view_end(int commit);
// Captures the eye (eye 0 or 1) of a committed stereo transaction into the stage being filled, then rolls back.
int gl_renderer_stereo_end(uint32_t eye, int commit);

// The VRAM write guard of the fill ("fill"), copy ("copy"), CPU write ("poke") and transfer ("upload") paths:
// 1 refuses the write (the caller drops it). Always 0 outside a transaction.
int pass_refuse_write(const char* kind, int x, int y, int w, int h);
// The write (*x, *y, *w, *h) against the pass rectangle (px, py, pw, ph) in a vram_w x vram_h VRAM: 0 allow,
// 1 journal, 2 refuse. The write comes back clipped to VRAM; to journal, it is the area to back up.
int render_pass_vram_policy(const PassVramJournal* journal, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int allow_journal, int* x, int* y, int* w, int* h);
// The entry's index, or -1 (empty area, journal full, no memory).
int render_pass_journal_add(PassVramJournal* journal, const uint16_t* vram, int stride, int x, int y, int w, int h);
void render_pass_journal_rollback(PassVramJournal* journal, uint16_t* vram, int stride);
// Frees the entries' buffers; null frees the renderer's own journal (at its shutdown).
void render_pass_journal_free(PassVramJournal* journal);

// ---- diagnostics ------------------------------------------------------------------------------------------------------
void gl_renderer_pass_begin_diag(GlPassBeginDiag* out);
void gl_renderer_pass_diag(GlPassDiag* out);
uint32_t gl_renderer_pass_leaks(void);
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
// The last restore's check: 1 when every surface came back byte for byte (always 1 after a commit).
int gl_renderer_pass_verify_vram(void);
// The presentation clock (present_set_clock_for_test), so tests inject time.
uint64_t gl_renderer_perf_ticks(void);
uint64_t gl_renderer_perf_frequency(void);
// Test hooks: the next restore leaves the pass's value in raw VRAM pixel (x, y); the framebuffers the pass layer
// makes come out incomplete after `after` more have been made (-1: never).
void gl_renderer_pass_keep_raw_pixel_for_test(int x, int y);
void gl_renderer_pass_fail_framebuffers_for_test(int after);

// ---- planning ----------------------------------------------------------------------------------------------------------
uint32_t gl_renderer_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t max, uint32_t* wanted);
void gl_renderer_pass_plan_diag(GlPassPlanDiag* out);
void gl_renderer_pass_note_cost(uint64_t ticks);
int render_pass_plan_phases(const PassPhasePlan* plan, uint32_t* phases, uint32_t* wanted);
double render_pass_budget(double spare, double prior_pass, double frame, double fraction);
void render_pass_cost_add(PassCostTracker* tracker, double ticks, int allocated);
double render_pass_cost_estimate(const PassCostTracker* tracker);
int render_pass_cost_note_plan(PassCostTracker* tracker);
double render_pass_ema(double old_value, double sample);
int render_pass_generation_oldest(uint32_t valid_mask, const uint64_t* stamps, uint32_t count);
int render_pass_generation_write(uint32_t current, uint32_t valid_mask, const uint64_t* stamps, uint32_t count);
int render_pass_gen_flip_matches(int inverted, int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t b0,
                                 int32_t b1, int32_t b2, int32_t b3, int32_t b4);
int render_pass_select(const uint32_t* alphas, uint32_t count, double phase, uint32_t* lower, uint32_t* upper,
                       float* weight);
int render_pass_gen_select(const uint32_t* alphas, uint32_t count, double phase, uint32_t* lower, uint32_t* upper,
                           float* weight);
int render_pass_gen_select_mode(const uint32_t* alphas, uint32_t count, double phase, int hold, uint32_t* lower,
                                uint32_t* upper, float* weight);

// ---- generations -------------------------------------------------------------------------------------------------------
// Presents the in-between frames due now (after a pass).
void gl_renderer_pass_service_presents(void);
// Generation textures held in the three slots (bytes: their size).
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes);
int gl_renderer_pass_set_flip_shown(int shown);
// A new game session: the pass plan, its accumulated present and idle time and the measured pass cost start
// afresh, so the first frames of the session are planned from their own costs, not the last session's.
void gl_renderer_pass_plan_reset(void);
// Arms the dump of pass images (a non-empty folder and a count above 0; otherwise disarms); answers the count.
int gl_renderer_pass_dump_arm(const char* folder, int count);

// ---- stereo pairs ----------------------------------------------------------------------------------------------------
void gl_renderer_stereo_stage_reset(void);
void gl_renderer_stereo_reset(void);
int gl_renderer_stereo_set_presentation(uint32_t mode);
// views: the two eyes' render views (3 words each).
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*views)[3]);
void gl_renderer_stereo_diag(GlStereoDiag* out);
void gl_renderer_stereo_dump_arm(const char* folder, int count);
uint32_t gl_renderer_stereo_capture_records(StereoCaptureRecord* out, uint32_t max);

}  // extern "C"
