// Stereo pairs, the native-surface copy and the headset copy's objects.
#pragma once

#include <cstdint>

#include "gl/gl_renderer.h"

namespace glr {

// ---- gl_stereo.cpp: stereo pairs and the native-surface copy as the present path asks for them ----------------------
// The published pair when it may be shown for a VRAM present of w x h: published with stereo presentation on,
// fresh, no render pass running, captured from a rectangle of that size at the current scale, output available.
bool stereo_pair_to_show(int w, int h, GlStereoPair* out);
// 0 without an active XR desktop mirror, else its mode (1 left eye, 3 right eye, others both side by side).
int stereo_desktop_mirror();
void stereo_note_presented();
void stereo_drop_pair();
// The native-surface copy is on: no present may be skipped, and every game picture is copied at its swap.
bool native_surface_enabled();
// The present ring's writer notes the picture of a present (paths 0 to 3 are copied, others are not).
void native_surface_note_present(int path, int x, int y, int w, int h);
// The swap's first step: the pending copy of the picture just drawn, before the on-screen images.
void native_surface_copy_at_swap(int window_w, int window_h, uint64_t frame);
// The published pair whatever the present would show: what a headset copies its eyes from.
bool stereo_published(GlStereoPair* out);

// ---- gl_openxr_copy.cpp ----
// The colour-copy program and the kept native texture: deleted while the context lives, forgotten once it is gone.
void openxr_copy_free();
void openxr_copy_context_lost();

}  // namespace glr
