// What render passes, stereo pairs and the VR interface report: the records the debug server prints. Render passes
// and stereo pairs keep theirs live (mods/render_pass.cpp); the VR interface answers with its inactive state
// (OpenXR built without a runtime).
#pragma once

#include <cstdint>

#include "gl/gl_pass.h"
#include "gte/gte.h"

// One pass attempt as the last refusal or failure left it; reason null while none happened.
struct RenderPassAttempt {
    const char* reason;
    uint64_t attempt, plan, guest_cycle;
    uint32_t status, alpha_q16, struct_size;
    uint32_t rect[4];
    GlPassBeginDiag gl;
};

// The session's statistics; the field names are the keys of the debug server's report.
struct RenderPassStats {
    uint64_t plans, planned, wanted, refused, pass_attempts, argument_refused, status_refused, begin_refused,
        checkpoint_refused;
    RenderPassAttempt last_failure;
    uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t nesting_repairs;
    char last_abort_detail[192];
    uint64_t verify_checks, verify_mismatch, spans, span_failures;
    uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    uint32_t disabled;
    uint32_t watchdog_fired;  // set by a watchdog overrun, cleared at the end of every transaction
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

struct OpenXrStatus {
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result, last_failure_result;
    const char* last_failure;
    uint64_t view_flags;
    const char* stage;
    uint64_t waits, submitted, empty, failures, predicted_time;
    float ipd_m;
    double units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;
    char runtime[128];
    float eye_position[2][3], eye_orientation[2][4], eye_fov[2][4];
    GteRenderPose eye_pose[2];
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    uint32_t submitted_layer;
    uint64_t quad_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint32_t submitted_source;
    uint64_t native_submitted, submitted_native_frame, losses;
};

struct OpenXrInputSnapshot {
    uint32_t struct_size, focused, active[2], synthetic;
    float stick[2][2];
    uint64_t sequence;
    float trigger[2], squeeze[2];
    uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
};
static_assert(sizeof(OpenXrInputSnapshot) == 96, "the input snapshot is 96 bytes");

struct OpenXrHandPose {
    uint32_t active, flags;
    float position[3], orientation[4];
};
struct OpenXrHands {
    uint32_t struct_size, focused, synthetic, origin_valid;
    uint64_t sequence, predicted_time;
    uint32_t age_ms;
    double origin_position[3], origin_orientation[4];
    OpenXrHandPose pose[4];
};

extern "C" {
// Render passes (the mod runtime's transactions); their OpenGL side is gl/gl_pass.h.
void render_pass_get_stats(RenderPassStats* out);
uint32_t psx_mod_render_pass_status(void);
uint32_t psx_mod_render_local_view_status(void);
// Stereo pairs.
void render_stereo_get_stats(RenderStereoStats* out);
uint32_t psx_mod_render_stereo_status(void);
// The VR interface, built without an OpenXR runtime.
void psx_openxr_stats(OpenXrStatus* out);
int psx_mod_openxr_enable(int mode);
uint64_t psx_mod_openxr_recenter(void);
void psx_openxr_input_snapshot(OpenXrInputSnapshot* out);
int psx_openxr_hands(OpenXrHands* out);
}
