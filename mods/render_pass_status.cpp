// The inactive state of the VR interface: an OpenXR back end without a runtime, which refuses to enable a session
// and reports the stage "not_compiled".
#include "mods/render_pass_status.h"

#include <cstring>

namespace {

OpenXrStatus s_xr_status{};
OpenXrInputSnapshot s_xr_input{96, 0, {0, 0}, 0, {{0, 0}, {0, 0}}, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
OpenXrHands s_xr_hands{};
uint64_t s_xr_hands_sequence = 0;

void reset_hands() {
    s_xr_hands = OpenXrHands{};
    s_xr_hands.struct_size = 240;
    s_xr_hands.sequence = ++s_xr_hands_sequence;
}

}  // namespace

extern "C" {

void psx_openxr_stats(OpenXrStatus* out) {
    if (out) *out = s_xr_status;
}
int psx_mod_openxr_enable(int mode) {
    if (s_xr_status.frame_open) return 0;
    // No runtime: the request clears the records and names the stage; only switching off succeeds.
    s_xr_input = OpenXrInputSnapshot{};
    s_xr_input.struct_size = 96;
    reset_hands();
    s_xr_status = OpenXrStatus{};
    s_xr_status.stage = "not_compiled";
    return mode == 0 ? 1 : 0;
}
uint64_t psx_mod_openxr_recenter(void) {
    reset_hands();
    return s_xr_hands_sequence;
}
void psx_openxr_input_snapshot(OpenXrInputSnapshot* out) {
    if (out) *out = s_xr_input;
}
int psx_openxr_hands(OpenXrHands* out) {
    if (!out || out->struct_size != 240) return 0;
    *out = s_xr_hands;
    out->struct_size = 240;
    out->age_ms = 0xFFFFFFFFu;
    return 1;
}

}  // extern "C"
