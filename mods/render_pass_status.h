// What render passes and stereo pairs report: the records the debug server prints, kept live by
// mods/render_pass.cpp. The VR interface's records are mods/openxr.h's.
#pragma once

#include <cstdint>

#include "gl/gl_pass.h"
#include "gte/gte.h"
#include "mods/openxr.h"  // the VR interface's records, printed beside these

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

extern "C" {
// Render passes (the mod runtime's transactions); their OpenGL side is gl/gl_pass.h.
void render_pass_get_stats(RenderPassStats* out);
uint32_t psx_mod_render_pass_status(void);
uint32_t psx_mod_render_local_view_status(void);
// Stereo pairs.
void render_stereo_get_stats(RenderStereoStats* out);
uint32_t psx_mod_render_stereo_status(void);
}
