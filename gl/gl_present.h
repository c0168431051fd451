// The present path: image rectangle, the drawing of every picture, the swap, the present ring, bezel and shots.
#pragma once

#include <atomic>
#include <cstdint>

#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"

namespace glr {

// ---- gl_present.cpp: image rectangle, the drawing step of every picture, the swap ------------------------------
// The centred num:den rectangle inside W x H (bottom-left origin); a forced output aspect replaces num:den and
// fill screen gives the whole window.
void letterbox_rect_aspect(int W, int H, int num, int den, int* x, int* y, int* w, int* h);
// The window's drawable size (0 x 0 without a window).
void drawable_size(int* w, int* h);
// The image rectangle of a present: the display aspect, or 4:3 when the picture asks for it.
void image_rect(int W, int H, int fixed_4_3, int* x, int* y, int* w, int* h);
// Binds the window's framebuffer with no scissor and, when asked, clears the whole window to black.
void clear_window_black(bool whole_window);
// Draws source units (src_x, src_y, src_w, src_h) of a texture tex_w x tex_h units large (scale texels per unit)
// into the default framebuffer's rectangle; vram_rows puts texture row 0 at the top.
void present_target_quad(GLuint texture, float tex_w, float tex_h, int src_x, int src_y, int src_w, int src_h,
                         int smooth, int dst_x, int dst_y, int dst_w, int dst_h, int vram_rows, int apply_gamma,
                         int scale);
// Draws a whole texture (rows top first), opaque, into the window rectangle (x, y, w, h) in bottom-left window
// coordinates with the present program and no gamma.
void draw_whole_texture(GLuint texture, int x, int y, int w, int h);
// Draws one BGRA image (rows top first) scaled to dest_w x dest_h at (x, y) in top-left window coordinates,
// opaque, cut at the window's right and bottom edges.
void gl_draw_osd_image(const uint32_t* pixels, int image_w, int image_h, int dest_w, int dest_h, int x, int y,
                       int window_w, int window_h);
// Where on-screen image k (0 text, 1 volume, 2 rewind overlay, 3 savestate menu) of w x h pixels goes in a W x H
// window: top-left corner in top-left window coordinates and drawn size (before the cut at the window's edges).
struct OsdPlace {
    int x, y, w, h;
};
OsdPlace osd_place(int k, int W, int H, int w, int h, double slide);
// Draws the on-screen images over the picture and swaps.
void gl_swap_with_osd();
void gl_swap_now();
// The state gl_present.cpp keeps for the files of its facility: one record, reached through present_draw_state().
// One texture serves every on-screen image in turn; the swap count is read by diagnostics on other threads; the
// widescreen diagnostic snapshot is published by every drawn VRAM or wide present.
struct PresentDrawState {
    GLuint osd_tex = 0;
    int osd_w = 0, osd_h = 0;
    std::atomic<uint64_t> swaps_total{0};
    std::atomic<int> bdg_applied{0}, bdg_prims{0}, bdg_clearx{-999999}, bdg_cur{0}, bdg_base{0}, bdg_w{0}, bdg_off{0};
};
namespace detail {
extern PresentDrawState g_present_draw_state;
}  // namespace detail
inline PresentDrawState& present_draw_state() { return detail::g_present_draw_state; }
// The held copies: the window as just drawn (kind 1), or the game picture (x, y, w, h) in source units of a
// surface at the output scale (kind 2); the hold texture is made or re-sized to w x h (each at least 1).
void hold_ensure_tex(int w, int h);
void hold_capture_drawable();
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int fixed_4_3, int smooth);
// Writes the present ring (and says ZORVANE_PRESENT when the path or the rectangle changed).
void pres_record(int path, int src_x, int src_y, int src_w, int src_h, int rect_x, int rect_y, int rect_w, int rect_h);

// ---- gl_present_ring.cpp: the present ring -----------------------------------------------------------------------
void present_ring_push(const GlPresentRecord& r);
// PSX_GL_PRESENT_PROBE, read once: the ring also keeps the window pixel at the picture's centre.
bool present_probe_on();

// ---- gl_bezel.cpp: the artwork around the picture ------------------------------------------------------------------
// The context's objects are forgotten (not deleted): the bezel texture with them.
void bezel_forget();
// Draws the bezel over the whole window unless the image rectangle covers it.
void present_bezel(int window_w, int window_h, int x, int y, int w, int h);

// ---- gl_shot.cpp: present shots and bursts -------------------------------------------------------------------------
// Takes a requested shot, or the next frame of a burst, from the picture about to be swapped.
void present_shots_before_swap(int window_w, int window_h);
// Forgets a burst in progress (the context is going).
void present_shots_forget();

}  // namespace glr
