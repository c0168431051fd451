// What the render passes and stereo pairs report, before any of them runs: the records the debug server prints,
// filled with their inactive state (no pass attempted, no pair). The owners of render passes and stereo pairs
// grow these into the live records. The VR interface's records are mods/openxr.h's.
#pragma once

#include <cstdint>

#include "gte/gte.h"
#include "mods/openxr.h"  // the VR interface's records, printed beside these

struct GlPassBeginDiag {
    const char* reason;
    const char* resource;
    uint32_t status;
    int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
    uint32_t fbo_status, gl_error_before, gl_error;
};

// One pass attempt as the last refusal or failure left it; reason null while none happened.
struct RenderPassAttempt {
    const char* reason;
    uint64_t attempt, plan, guest_cycle;
    uint32_t status, alpha_q16, struct_size;
    uint32_t rect[4];
    GlPassBeginDiag gl;
};

struct RenderPassStats {
    uint64_t plans, planned, wanted, refused, passes, aborted, discarded, watchdog, vram_leaks, nesting_repairs,
        device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t verify_checks, verify_mismatch;
    uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    int32_t disabled;
    uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused, spans, span_failures,
        local_views, local_attempts;
    char last_abort_detail[256];
    RenderPassAttempt last_failure;
};

struct GlPassPlanDiag {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};

struct GlPassDiag {
    uint64_t promotions, pass_presents, blended_presents, expired, late_presents, unmatched_flips, early_presents,
        cost_us, cost_rewarms, frame_images;
};

struct RenderStereoStats {
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2], eye_hashes[2];
    int32_t eye_view[2][3];
    int32_t last_eye;
    const char* last_failure;
    uint64_t last_failed_attempt;
    int32_t last_failed_eye;
    const char* last_failed_reason;
    uint64_t retained_pair_id;
    double last_pair_ms, avg_pair_ms;
};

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

extern "C" {
// Render passes (the mod runtime's transactions) and their OpenGL side.
void render_pass_get_stats(RenderPassStats* out);
uint32_t psx_mod_render_pass_status(void);
uint32_t psx_mod_render_local_view_status(void);
void gl_renderer_pass_plan_diag(GlPassPlanDiag* out);
void gl_renderer_pass_diag(GlPassDiag* out);
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes);
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
void gl_renderer_pass_force_refuse(int on);
// An empty folder or a count of 0 or less disarms.
void gl_renderer_pass_dump_arm(const char* folder, int count);
// Stereo pairs.
void render_stereo_get_stats(RenderStereoStats* out);
uint32_t psx_mod_render_stereo_status(void);
void gl_renderer_stereo_diag(GlStereoDiag* out);
int gl_renderer_stereo_capture_records(StereoCaptureRecord* out, int max);
void gl_renderer_stereo_dump_arm(const char* folder, int count);
}
