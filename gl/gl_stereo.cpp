// The present path's side of stereo pairs and of the XR native-surface copy: whether a published pair may be shown
// in place of the VRAM picture, and the copy of every presented picture that a headset's native surface takes at
// the swap. Their owners (the render-pass layer's stereo pairs with their eye textures, the VR interface) answer
// through the two records below; until a pair is published, and while no VR interface enables the copy, the
// present path behaves as without them.
#include <cstdint>

#include "diag/mod_hooks.h"
#include "gl/gl_pass_internal.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_scale.h"
#include "gl/gl_stereo.h"
#include "timing/timing.h"

namespace glr {

namespace {

const GlStereoSource* s_stereo_source = &kPassStereoSource;
const GlNativeSurfaceSink* s_native_sink = nullptr;
int (*s_desktop_mirror)(void) = nullptr;

// The picture a native-surface copy is pending for: set by the present ring's writer, taken by the next swap.
bool s_native_surface_pending = false;
int s_native_surface_rect[4] = {};

// A stereo pair published at pair_cycle may still be shown at now_cycle: not from the future and at most 24
// VBlanks old.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint32_t vblank_cycles) {
    return now_cycle >= pair_cycle && now_cycle - pair_cycle <= 24ull * vblank_cycles ? 1 : 0;
}

}  // namespace

bool stereo_pair_to_show(int w, int h, GlStereoPair* out) {
    const GlStereoSource* src = s_stereo_source;
    if (!src || !src->published) return false;
    GlStereoPair p{};
    if (!src->published(&p)) return false;
    // On the render thread the guest has run on since this present was recorded: its age is judged at the present.
    const uint64_t now = on_render_thread() && rth_exec_state().rth_ov.active && rth_exec_state().rth_ov.has_cycle
                             ? rth_exec_state().rth_ov.guest_cycle
                             : psx_get_cycle_count();
    if (!render_pass_stereo_pair_fresh(p.guest_cycle, now, g_psx_vblank_cycles)) return false;
    if (g_psx_render_pass_active) return false;
    // The pair must show this very rectangle at the scale the surface is drawn at now.
    if (p.w != w || p.h != h || int64_t(p.eye_w[0]) != int64_t(w) * scale_state().hr_scale) return false;
    if (src->unavailable && src->unavailable()) return false;
    *out = p;
    return true;
}

int stereo_desktop_mirror() {
    if (s_desktop_mirror) return s_desktop_mirror();
    const GlStereoSource* src = s_stereo_source;
    return src && src->mirror ? src->mirror() : 0;
}

bool stereo_published(GlStereoPair* out) {
    const GlStereoSource* src = s_stereo_source;
    return src && src->published && src->published(out);
}

void stereo_note_presented() {
    if (s_stereo_source && s_stereo_source->presented) s_stereo_source->presented();
}

void stereo_drop_pair() {
    if (s_stereo_source && s_stereo_source->drop) s_stereo_source->drop();
}

bool native_surface_enabled() {
    const GlNativeSurfaceSink* sink = s_native_sink;
    double distance = 0.0, width = 0.0;
    return sink && sink->enabled && sink->enabled(&distance, &width);
}

void native_surface_note_present(int path, int x, int y, int w, int h) {
    if (!native_surface_enabled()) return;
    // Pictures of the game (VRAM, wide, CPU, blank) go to the headset; blended and stereo presents do not.
    s_native_surface_pending = path >= 0 && path <= 3;
    s_native_surface_rect[0] = x, s_native_surface_rect[1] = y, s_native_surface_rect[2] = w,
    s_native_surface_rect[3] = h;
}

void native_surface_copy_at_swap(int W, int H, uint64_t frame) {
    const GlNativeSurfaceSink* sink = s_native_sink;
    double distance = 0.0, width = 0.0;
    if (!sink || !sink->enabled || !sink->enabled(&distance, &width) || !s_native_surface_pending) return;
    s_native_surface_pending = false;
    const int* r = s_native_surface_rect;
    if (sink->begin) sink->begin(W, H);
    if (sink->quad) sink->quad(distance, width, r[2], r[3]);
    if (sink->copy) sink->copy(r[0], r[1], r[2], r[3]);
    if (sink->metadata) sink->metadata(frame);
    if (sink->end) sink->end();
}

}  // namespace glr

extern "C" {

void gl_renderer_set_stereo_source_for_test(const GlStereoSource* source) {
    glr::s_stereo_source = source ? source : &glr::kPassStereoSource;
}

void gl_renderer_set_native_surface_for_test(const GlNativeSurfaceSink* sink) {
    glr::s_native_sink = sink;
    glr::s_native_surface_pending = false;
}

void gl_renderer_set_native_surface_sink(const GlNativeSurfaceSink* sink) {
    glr::s_native_sink = sink;
    glr::s_native_surface_pending = false;
}

void gl_renderer_set_desktop_mirror(int (*mirror)(void)) { glr::s_desktop_mirror = mirror; }

void gl_renderer_native_surface_clear_pending(void) { glr::s_native_surface_pending = false; }

}  // extern "C"
