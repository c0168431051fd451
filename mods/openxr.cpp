// The VR interface in a build without an OpenXR runtime. The plug-in entries check what a session would need
// (no render pass running, no frame open, sizes in range) and hand over to the back end, which keeps the records
// as a session would leave them when it cannot start: a status with the stage "not_compiled", idle controller
// input, hand tracking without samples. The present path still asks every swap whether the headset's native
// surface wants the picture; it never does here, since that needs a running runtime.
#include "mods/openxr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "diag/mod_hooks.h"
#include "gl/gl_pass.h"
#include "gl/gl_renderer.h"
#include "mods/render_pass_status.h"
#include "platform/env.h"

namespace xr {

namespace {

constexpr uint32_t kInputSize = sizeof(OpenXrInputSnapshot);
constexpr uint32_t kHandsSize = sizeof(OpenXrHands);
constexpr uint32_t kNoHandSample = 0xFFFFFFFFu;

OpenXrStatus s_stats{};
OpenXrInputSnapshot s_input{};
OpenXrHands s_hands{};
uint64_t s_hands_sequence = 0;

// What a plug-in asked of the native surface, read by the present path's sink at every swap.
struct NativeSurface {
    bool enabled = false;
    double distance = 0.0, width = 0.0, units = 0.0;
};
NativeSurface s_native{};
// The stereo pair published when the headset frame began: a pair is submitted at the end only when a newer one
// was published in between.
uint64_t s_xr_begin_pair = 0;

void reset_hands() {
    s_hands = OpenXrHands{};
    s_hands.struct_size = kHandsSize;
    s_hands.sequence = ++s_hands_sequence;
    s_hands.age_ms = kNoHandSample;
}

bool transaction_active() { return g_psx_render_pass_active != 0; }

// The published stereo pair, as its owner reports it.
bool published_pair(uint64_t* id, uint64_t* guest_cycle) {
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    if (!d.valid) return false;
    *id = d.pair_id;
    *guest_cycle = d.guest_cycle;
    return true;
}

bool stereo_unavailable() { return gl_renderer_stereo_unavailable() != 0; }

// ---- the native-surface sink: the present path's steps at a swap that has a picture for the headset ----
int sink_enabled(double* distance, double* width) {
    if (!s_native.enabled) return 0;
    *distance = s_native.distance;
    *width = s_native.width;
    return 1;
}
int sink_begin(int drawable_w, int drawable_h) {
    return psx_openxr_begin(uint32_t(drawable_w > 0 ? drawable_w : 0), uint32_t(drawable_h > 0 ? drawable_h : 0));
}
// A runtime sizes the quad from the distance, the width and the picture's aspect; without one there is no quad.
int sink_quad(double, double, int, int) { return psx_openxr_quad(); }
int sink_copy(int x, int y, int w, int h) {
    openxr_native_set_rect(x, y, w, h);
    return 1;
}
void sink_metadata(uint64_t frame) { psx_openxr_native_metadata(frame); }
int sink_end() { return psx_openxr_end(&s_native, openxr_copy_native); }

const GlNativeSurfaceSink kNativeSurfaceSink = {sink_enabled, sink_begin,    sink_quad,
                                                sink_copy,    sink_metadata, sink_end};

int desktop_mirror() { return xr_mirror_active() ? xr_mirror_mode() : 0; }

}  // namespace

extern "C" {

// ---- back end ----

int psx_openxr_enable(int mode) {
    s_input = OpenXrInputSnapshot{};
    reset_hands();
    s_stats = OpenXrStatus{};
    s_stats.stage = "not_compiled";
    return mode == 0 ? 1 : 0;
}

uint64_t psx_openxr_recenter(void) {
    reset_hands();
    return s_hands_sequence;
}

uint64_t psx_openxr_shutdown(void) {
    s_stats.enabled = 0;
    // A native surface asked for lasts no longer than the renderer that copies to it.
    s_native = NativeSurface{};
    s_input = OpenXrInputSnapshot{};
    reset_hands();
    return s_hands_sequence;
}

int psx_openxr_input(OpenXrInputSnapshot* out) {
    if (!out || out->struct_size != kInputSize) return 0;
    const uint64_t sequence = s_input.sequence + 1;
    s_input = OpenXrInputSnapshot{};
    s_input.struct_size = kInputSize;
    s_input.sequence = sequence;
    reset_hands();
    *out = s_input;
    return 1;
}

void psx_openxr_input_snapshot(OpenXrInputSnapshot* out) {
    if (out) *out = s_input;
}

int psx_openxr_hands(OpenXrHands* out) {
    if (!out || out->struct_size != kHandsSize) return 0;
    *out = s_hands;
    out->struct_size = kHandsSize;
    out->age_ms = kNoHandSample;
    return 1;
}

void psx_openxr_stats(OpenXrStatus* out) {
    if (out) *out = s_stats;
}

int psx_openxr_session_active(void) {
    return s_stats.compiled || s_stats.enabled || s_stats.initialized || s_stats.running ? 1 : 0;
}

int psx_openxr_begin(uint32_t, uint32_t) { return 0; }
int psx_openxr_quad(void) { return 0; }
int psx_openxr_end(const void*, OpenXrCopyFn) { return 0; }
int psx_openxr_view(void) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}

// ---- desktop mirror ----

int xr_mirror_mode(void) {
    static const int mode = xr_mirror_mode_of(platform_env_string("PSX_VR_DESKTOP_MIRROR"));
    return mode;
}

int xr_mirror_active(void) { return xr_mirror_mode() != 0 && s_stats.running ? 1 : 0; }

// ---- plug-in entries ----

int psx_mod_openxr_enable(int mode) {
    gl_renderer_render_thread_sync("openxr_enable");
    if (transaction_active() || s_stats.frame_open) return 0;
    return psx_openxr_enable(mode);
}

uint64_t psx_mod_openxr_recenter(void) {
    gl_renderer_render_thread_sync("openxr_recenter");
    return psx_openxr_recenter();
}

int psx_mod_openxr_quad(void) {
    gl_renderer_render_thread_sync("openxr_quad");
    if (transaction_active()) return 0;
    return psx_openxr_quad();
}

int psx_mod_openxr_native_surface(double distance, double width, double units) {
    gl_renderer_render_thread_sync("openxr_native_surface");
    if (transaction_active() || s_stats.frame_open || !s_stats.compiled) return 0;
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(units)) return 0;
    if (distance != 0.0 &&
        !(distance >= 0.25 && distance <= 20.0 && width > 0.0 && width <= 10.0 && units >= 1.0 && units <= 65536.0))
        return 0;
    s_native.enabled = distance != 0.0;
    gl_renderer_native_surface_clear_pending();
    s_native.distance = distance;
    s_native.width = width;
    s_native.units = units;
    return 1;
}

int psx_mod_openxr_begin(uint32_t width, uint32_t height) {
    gl_renderer_render_thread_sync("openxr_begin");
    if (s_native.enabled || transaction_active() || stereo_unavailable()) return 0;
    if (width == 0 || width > 1024 || height == 0 || height > 512) return 0;
    uint64_t id = 0, cycle = 0;
    s_xr_begin_pair = published_pair(&id, &cycle) ? id : 0;
    return psx_openxr_begin(width, height);
}

int psx_mod_openxr_view(void) {
    gl_renderer_render_thread_sync("openxr_view");
    return psx_openxr_view();
}

int psx_mod_openxr_input(OpenXrInputSnapshot* snapshot) {
    gl_renderer_render_thread_sync("openxr_input");
    if (transaction_active()) return 0;
    return psx_openxr_input(snapshot);
}

int psx_mod_openxr_hands(OpenXrHands* hands) {
    gl_renderer_render_thread_sync("openxr_hands");
    return psx_openxr_hands(hands);
}

int psx_mod_openxr_end(int submit) {
    gl_renderer_render_thread_sync("openxr_end");
    uint64_t id = 0, cycle = 0;
    if (submit && !transaction_active() && published_pair(&id, &cycle) && id != s_xr_begin_pair)
        psx_openxr_pair_metadata(id, cycle);
    return psx_openxr_end(nullptr, openxr_copy_eye);
}

}  // extern "C"

}  // namespace xr

int xr_mirror_mode_of(const char* text) {
    if (!text || !*text) return 1;
    if (text[0] == '0') return 0;
    if (!std::strcmp(text, "sbs") || !std::strcmp(text, "both") || !std::strcmp(text, "2")) return 2;
    if (!std::strcmp(text, "right") || !std::strcmp(text, "3") || !std::strcmp(text, "r")) return 3;
    return 1;
}

void openxr_install_presentation(void) {
    gl_renderer_set_native_surface_sink(&xr::kNativeSurfaceSink);
    gl_renderer_set_desktop_mirror(xr::desktop_mirror);
}
