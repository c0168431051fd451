// The VR interface: the records a headset session keeps (status, controller input, hand tracking), the back end
// that fills them, the desktop mirror setting and the native-surface sink the present path asks at every swap.
// This build has no OpenXR runtime: the back end keeps the records, reports the stage "not_compiled", refuses to
// start a session and renders nothing, so the presentation sees no session and the sink stays off.
#pragma once

#include <cstdint>

#include "gte/gte.h"
#include "psx_mod_plugin.h"

static_assert(sizeof(OpenXrInputSnapshot) == 96, "the input snapshot is 96 bytes");
static_assert(sizeof(OpenXrHands) == 240, "the hands record is 240 bytes");

struct OpenXrStatus {
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result, last_failure_result;
    const char* last_failure;
    uint64_t view_flags;
    const char* stage;  // "not_compiled" after an enable request; null before
    uint64_t waits, submitted, empty, failures, predicted_time;
    float ipd_m;
    double units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;  // a GL internal format
    char runtime[128];
    float eye_position[2][3], eye_orientation[2][4], eye_fov[2][4];  // metres; x y z w; left right up down
    GteRenderPose eye_pose[2];  // the view each eye of the submitted pair was drawn with
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    uint32_t submitted_layer;
    uint64_t quad_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint32_t submitted_source;
    uint64_t native_submitted, submitted_native_frame, losses;
};

// Fills one swapchain image: (eye or layer, GL texture, width, height) -> 1 when it was filled.
typedef int (*OpenXrCopyFn)(int eye, uint32_t texture, int width, int height);

extern "C" {

// ---- back end ----
// Clears the input and hand records and the status and names the stage; 1 only for mode 0 (switching off).
int psx_openxr_enable(int mode);
// Forgets the hand poses; answers the new hands sequence.
uint64_t psx_openxr_recenter(void);
// The renderer is going away: no session, idle input and hand records; answers the new hands sequence.
uint64_t psx_openxr_shutdown(void);
// A controller poll: 0 unless the caller's struct_size is 96; else a fresh idle snapshot with the next sequence.
int psx_openxr_input(OpenXrInputSnapshot* out);
void psx_openxr_input_snapshot(OpenXrInputSnapshot* out);
// 0 unless the caller's struct_size is 240; else the hand record, with no sample (age 0xFFFFFFFF).
int psx_openxr_hands(OpenXrHands* out);
void psx_openxr_stats(OpenXrStatus* out);
// A session is compiled in, enabled, initialised or running: blending and the render thread stand back for it.
int psx_openxr_session_active(void);
// Frame steps; each answers 0 (nothing to render) without a runtime.
int psx_openxr_begin(uint32_t width, uint32_t height);
int psx_openxr_quad(void);
int psx_openxr_end(const void* layer, OpenXrCopyFn copy);
int psx_openxr_view(void);
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);

// ---- desktop mirror ----
// PSX_VR_DESKTOP_MIRROR, read once: 0 off, 1 left eye (the default), 2 both eyes, 3 right eye.
int xr_mirror_mode(void);
// The mirror shows a headset view now: a mode other than off while a session runs.
int xr_mirror_active(void);

}  // extern "C"

// The mirror mode a PSX_VR_DESKTOP_MIRROR text names (null: unset).
int xr_mirror_mode_of(const char* text);

// Start-up: hands the present path the native-surface sink and the desktop mirror.
void openxr_install_presentation(void);
