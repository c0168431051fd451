// State the presentation's files share within one frame body run.
#pragma once

#include <cstdint>

#include "present/present.h"
#include "sio/host_input.h"

struct PresentFrameState {
    int turbo;              // load turbo (or boot turbo) this frame
    int movie_skip_acting;  // the movie skip acted this frame
    int load_turbo_paced;   // the load-turbo pacing ran this frame
    int fast_forward_held;  // manual fast forward held this frame
    int presented;          // the present step was reached
};
extern PresentFrameState s_frame;

// Steps of the frame body that live beside their state.
bool present_load_turbo_step(void);
bool present_movie_skip_step(void);
bool present_audio_step(void);
// Manual fast forward, load-turbo pacing and thinning, movie-skip thinning; false ends the body.
bool present_thinning_step(VblankPresentResult* r);
void present_turbo_session_reset(void);
// Pacing wait timed into the diagnostics' pacer time.
void present_pacer_wait_timed(double period_ms, bool count_wait);
void present_diagnostics_add_pacer(uint64_t ticks);
bool present_opengl_active(void);
bool present_vulkan_active(void);
void present_smoothing_reset(void);
// Clears the 24-bit cut-over blanking; unless blank_only, also the gap flag and the previous MDEC state.
void present_depth24_state_set(int blank_only, int prev_mdec);
void present_sw_hold_clear(void);
void present_flags_after_load(void);
void present_pacer_reset(void);
int present_manual_turbo_latched(void);
const PresentHostServices& present_host(void);
// The pad-liveness record of this frame (headless, netplay, self-check, menus, input guard).
PadExtLiveness present_pad_liveness(void);
