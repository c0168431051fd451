// What the OpenGL renderer reports to dynamic resolution: its statistics of scale changes, the scale step it
// records for its render thread, the ledger of host time it spent waiting or presenting, and its render thread's
// running costs. Plain records, kept here beside the renderer that fills them; present/dynres.h's controllers and
// driver read them.
#pragma once

#include <cstdint>

extern "C" {

// The renderer's statistics of scale changes.
struct DynresStats {
    int32_t scale;    // current internal scale
    int32_t ceiling;  // the dynamic-resolution ceiling; 0 while dynamic resolution is off
    int32_t pending;  // a scale waiting for the next present; 0 = none
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    int32_t last_rects;
    uint64_t hr_reallocs, wide_reallocs;
};

// A scale step recorded for the render thread: the target scale and the guest display at recording time.
struct DynresStepCommand {
    int32_t scale;
    int32_t display_off;  // 1 = the display is switched off
    int32_t x, y, w, h;   // the display area in VRAM
};
static_assert(sizeof(DynresStepCommand) == 24, "step command layout");

// Host time the renderer spent waiting or presenting, so the frame measurement can leave it out
// (performance-counter ticks or counts, only growing).
struct DynresLedger {
    uint64_t idle_ticks;
    uint64_t pass_ticks;
    uint64_t interp_present_ticks;
    uint64_t swap_ticks;
    uint64_t interp_presents;
    uint64_t swaps;
};

// The render thread's running totals: frames finished, render time, CPU time, GPU time (ns), frames with a
// GPU time, dropped frames.
struct DynresRtCosts {
    uint64_t frames, render_ns, cpu_ns, gpu_ns, gpu_frames, dropped;
};

}  // extern "C"
