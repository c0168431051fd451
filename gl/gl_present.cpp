// Putting a finished guest frame into the window: the image rectangle (letterbox, fill screen or a forced output
// aspect), the one drawing step every picture goes through, the present operations for the scaled VRAM surface,
// a native-wide surface, a CPU-made image and a black window, the skip rule that keeps an unchanged frame from
// being drawn and swapped again, the held copies a hold-last present shows, and the swap.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/netplay_hooks.h"
#include "gl/fg/fg.h"
#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_dynres.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_postfx.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_present_thread.h"
#include "gl/gl_programs.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_rth_ring.h"
#include "gl/gl_savestate_hooks.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_stereo.h"
#include "gl/gl_submit.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gl/gl_window.h"
#include "gpu/gpu_timeline.h"
#include "widescreen/widescreen.h"
#include "platform/env.h"
#include "timing/timing.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace glr {

void drawable_size(int* w, int* h) {
    *w = *h = 0;
    if (window_state().win) SDL_GL_GetDrawableSize(window_state().win, w, h);
}

void image_rect(int W, int H, int fixed_4_3, int* x, int* y, int* w, int* h) {
    letterbox_rect_aspect(W, H, fixed_4_3 ? 4 : settings_state().aspect_num,
                          fixed_4_3 ? 3 : settings_state().aspect_den, x, y, w, h);
}

void clear_window_black(bool whole_window) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    if (!whole_window) return;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

namespace {

bool fill_screen_on() {
    const char* v = platform_env_string("PS1_ZORVANE_FILL_SCREEN");
    return v && v[0] == '1';
}

// A forced output aspect replaces the picture's own.
void output_aspect_override(int* num, int* den) {
    if (const char* v = platform_env_string("PS1_ZORVANE_OUTPUT_ASPECT")) {
        if (std::strcmp(v, "16:9") == 0)
            *num = 16, *den = 9;
        else if (std::strcmp(v, "21:9") == 0)
            *num = 21, *den = 9;
    }
}

// Uploads a BGRA picture (rows top first) into the bound texture, re-specifying it only when its size changed.
void upload_bgra(const uint32_t* pixels, int w, int h, int* have_w, int* have_h) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (w != *have_w || h != *have_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        *have_w = w;
        *have_h = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
}

void lower_forced_count() {
    if (coherence().force_present_remaining > 0) --coherence().force_present_remaining;
}

// The present-dirty cells of a VRAM rectangle: rows r0..r1 under the column mask; false when it lies wholly
// outside VRAM.
bool dirty_cells(int x, int y, int w, int h, int* r0, int* r1, uint64_t* mask) {
    if (w <= 0 || h <= 0) return false;
    const int x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
    const int64_t xe = int64_t(x) + w, ye = int64_t(y) + h;
    const int x1 = int((xe < 1024 ? xe : 1024) - 1), y1 = int((ye < 512 ? ye : 512) - 1);
    if (x0 > x1 || y0 > y1) return false;
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    const uint64_t hi = c1 >= 63 ? ~0ull : ((1ull << (c1 + 1)) - 1);
    *mask = hi & ~((1ull << c0) - 1);
    *r0 = y0 >> 4, *r1 = y1 >> 4;
    return true;
}

bool rect_dirty(int x, int y, int w, int h) {
    int r0 = 0, r1 = -1;
    uint64_t m = 0;
    if (!dirty_cells(x, y, w, h, &r0, &r1, &m)) return false;
    for (int r = r0; r <= r1; ++r)
        if (coherence().present_dirty[r] & m) return true;
    return false;
}

// Rows of a wide surface's picture: any dirty cell on them counts, whatever its column.
bool rows_dirty(int y, int h) {
    int r0 = 0, r1 = -1;
    uint64_t m = 0;
    if (!dirty_cells(0, y, 1024, h, &r0, &r1, &m)) return false;
    for (int r = r0; r <= r1; ++r)
        if (coherence().present_dirty[r]) return true;
    return false;
}

void clear_rows_dirty(int y, int h) {
    int r0 = 0, r1 = -1;
    uint64_t m = 0;
    if (!dirty_cells(0, y, 1024, h, &r0, &r1, &m)) return;
    for (int r = r0; r <= r1; ++r) coherence().present_dirty[r] = 0;
}

// What besides a dirty cell keeps a frame from being skipped: a forced present, an on-screen image that asks for
// one (on the render thread as recorded with the present), or a pacing that counts on a swap every frame.
bool present_wanted_anyway() {
    if (coherence().force_present_remaining > 0) return true;
    const auto osd_needs_present = g_gl_present_hooks.osd_needs_present;
    const int osd = on_render_thread() && rth_exec_state().rth_ov.active
                        ? rth_exec_state().rth_ov.needs
                        : (osd_needs_present ? osd_needs_present() : 0);
    if (osd) return true;
    // A headset's native surface takes a copy of every presented picture.
    if (native_surface_enabled()) return true;
    const auto vsync_owns_cadence = g_gl_present_hooks.vsync_owns_cadence;
    if (vsync_owns_cadence && vsync_owns_cadence()) return true;
    return gl_renderer_interpolation_owns_cadence() != 0;
}

// What the last VRAM or wide present showed: its display rectangle in VRAM (for a wide one the width is the wide
// width) and where it put it in the window.
struct Shown {
    int x, y, w, h;
    int W, H, rx, ry, rw, rh;
    bool operator==(const Shown&) const = default;
};
Shown s_last_shown = {};
// The last swap drew on-screen images over the picture: the next one must draw the picture without them.
bool s_osd_on_last_swap = false;

void remember_shown(int path, const Shown& shown) {
    coherence().last_present_path = path;
    s_last_shown = shown;
}

// An unchanged frame is one shown the same way in the same window as last time, with nothing drawn over it since.
bool unchanged(int path, const Shown& shown) {
    return coherence().last_present_path == path && s_last_shown == shown && !s_osd_on_last_swap;
}

// The end of a shown frame: the back end's widescreen snapshot published and its per-frame counts started again,
// a depth clear asked for by depth use, and off the render thread (which the recording already did it for) the
// widescreen gate's per-frame counts.
void frame_bookkeeping() {
    present_draw_state().bdg_applied.store(int(wide_state().bdg_applied), std::memory_order_relaxed);
    present_draw_state().bdg_prims.store(int(coherence().bdg_prims), std::memory_order_relaxed);
    present_draw_state().bdg_clearx.store(-999999, std::memory_order_relaxed);
    present_draw_state().bdg_cur.store(wide_state().wide_cur ? 1 : 0, std::memory_order_relaxed);
    present_draw_state().bdg_base.store(wide_state().wide_cur_base, std::memory_order_relaxed);
    present_draw_state().bdg_w.store(wide_state().wide_w, std::memory_order_relaxed);
    present_draw_state().bdg_off.store(wide_state().wide_off, std::memory_order_relaxed);
    wide_state().bdg_applied = 0;
    coherence().bdg_prims = 0;
    depth_request_clear(4);
    if (!on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
}

// A picture of a drawing surface (VRAM rows, gamma applied). Linear filtering stays a present-time choice; every
// other user of the surface reads it unfiltered.
void draw_surface(GLuint tex, float tex_w, float tex_h, int src_x, int src_y, int src_w, int src_h, int smooth, int rx,
                  int ry, int rw, int rh, int scale) {
    present_target_quad(tex, tex_w, tex_h, src_x, src_y, src_w, src_h, smooth, rx, ry, rw, rh, 1, 1, scale);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// The high-resolution VRAM surface's texture in source units when drawn at `scale`: 1024 x 512, or more while
// dynamic resolution keeps it allocated above that scale.
void hr_texture_units(int scale, float* tex_w, float* tex_h) {
    const int alloc = context_state().hr_alloc > 0 ? context_state().hr_alloc : scale;
    const float f = scale > 0 && alloc > scale ? float(alloc) / float(scale) : 1.0f;
    *tex_w = 1024.0f * f;
    *tex_h = 512.0f * f;
}

// The swap of a present, with the latency marks around it.
void swap_marked() {
    const auto latency_mark = g_gl_present_hooks.latency_mark;
    if (latency_mark) latency_mark(2);
    gl_swap_with_osd();
    if (latency_mark) latency_mark(3);
}

// One eye of a stereo pair into a window rectangle: texel for texel as captured, rows as VRAM keeps them.
void draw_eye(const GlStereoPair& pair, int eye, int x, int y, int w, int h) {
    present_target_quad(pair.eye_tex[eye], float(pair.eye_w[eye]), float(pair.eye_h[eye]), 0, 0, pair.eye_w[eye],
                        pair.eye_h[eye], 0, x, y, w, h, 1, 1, 1);
}

// A published stereo pair shown in place of the VRAM picture of (x, y, w, h): both eyes side by side in a
// rectangle twice as wide as the display aspect, or, while an XR desktop mirror shows one eye, that eye in its own
// aspect. False when no pair may be shown for this present.
bool present_stereo(int x, int y, int w, int h) {
    GlStereoPair pair{};
    if (!stereo_pair_to_show(w, h, &pair)) return false;
    int W = 0, H = 0;
    drawable_size(&W, &H);
    const int mirror = stereo_desktop_mirror();
    const int single = mirror == 3 ? 1 : (mirror == 1 ? 0 : -1);
    int rx = 0, ry = 0, rw = 0, rh = 0;
    if (single >= 0)
        letterbox_rect_aspect(W, H, pair.eye_w[single], pair.eye_h[single], &rx, &ry, &rw, &rh);
    else
        letterbox_rect_aspect(W, H, 2 * settings_state().aspect_num, settings_state().aspect_den, &rx, &ry, &rw, &rh);
    clear_window_black(true);
    glViewport(0, 0, W, H);
    if (rw > 0 && rh > 0) {
        if (single >= 0) {
            draw_eye(pair, single, rx, ry, rw, rh);
        } else {
            draw_eye(pair, 0, rx, ry, rw / 2, rh);
            draw_eye(pair, 1, rx + rw / 2, ry, rw - rw / 2, rh);
        }
    }
    pres_record(5, x, y, w, h, rx, ry, rw, rh);
    hold_capture_drawable();
    swap_marked();
    ++coherence().probe_swap;
    stereo_note_presented();
    // The VRAM picture was not shown: the next plain present of it must not be skipped.
    present_dirty_rect(x, y, x + w - 1, y + h - 1, 1);
    lower_forced_count();
    coherence().last_present_path = 5;
    reset_draw_state();
    return true;
}

}  // namespace

// The held picture's texture and framebuffer, made on first use and re-specified when the size changes.
void hold_ensure_tex(int w, int h) {
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
    if (!settings_state().hold_tex) {
        glGenTextures(1, &settings_state().hold_tex);
        p_glGenFramebuffers(1, &settings_state().hold_fbo);
        settings_state().hold_tw = settings_state().hold_th = 0;
    }
    if (w == settings_state().hold_tw && h == settings_state().hold_th) return;
    glBindTexture(GL_TEXTURE_2D, settings_state().hold_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, settings_state().hold_fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, settings_state().hold_tex, 0);
    settings_state().hold_tw = w, settings_state().hold_th = h;
}

// A copy of the window as just drawn (before the on-screen images and the swap): what a held present shows.
// With the present thread the frame was drawn into its slot, which framebuffer 0 stands for.
void hold_capture_drawable() {
    int W = 0, H = 0;
    drawable_size(&W, &H);
    if (!window_state().ctx.load() || !window_state().win || W <= 0 || H <= 0) return;
    hold_ensure_tex(W, H);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, settings_state().hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    settings_state().hold_kind = 1;
    settings_state().hold_force_4_3 = 0;
    settings_state().hold_linear = 0;
}

// A copy of the game picture itself, (x, y, w, h) in source units of a surface at the output scale: a held
// present fits it into the window as it is then, under the letterbox rule it was taken with.
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int fixed_4_3, int smooth) {
    if (!fbo || w <= 0 || h <= 0) return;
    const int s = scale_state().out_scale > 1 ? scale_state().out_scale : 1;
    int tw = w * s, th = h * s;
    gl_renderer_hiw_capture_size(w * s, h * s, fixed_4_3, &tw, &th);
    hold_ensure_tex(tw, th);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, settings_state().hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    const bool scaled = tw != w * s || th != h * s;
    p_glBlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, 0, 0, settings_state().hold_tw,
                        settings_state().hold_th, GL_COLOR_BUFFER_BIT, smooth && scaled ? GL_LINEAR : GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    settings_state().hold_kind = 2;
    settings_state().hold_force_4_3 = fixed_4_3 ? 1 : 0;
    settings_state().hold_linear = smooth ? 1 : 0;
}

void letterbox_rect_aspect(int W, int H, int num, int den, int* x, int* y, int* w, int* h) {
    if (fill_screen_on() || num < 1 || den < 1 || W <= 0 || H <= 0) {
        *x = 0, *y = 0, *w = W, *h = H;
        return;
    }
    output_aspect_override(&num, &den);
    int64_t rh = int64_t(W) * den / num, rw = W;
    if (H < rh) {
        rh = H;
        rw = int64_t(H) * num / den;
    }
    *w = int(rw);
    *h = int(rh);
    *x = int((W - rw) / 2);
    *y = int((H - rh) / 2);
}

void present_target_quad(GLuint texture, float tex_w, float tex_h, int src_x, int src_y, int src_w, int src_h,
                         int smooth, int dst_x, int dst_y, int dst_w, int dst_h, int vram_rows, int apply_gamma,
                         int scale) {
    const bool sizes = src_w > 0 && src_h > 0 && dst_w > 0 && dst_h > 0;
    const float sx = sizes ? float(dst_w) / (float(scale) * float(src_w)) : 0.0f;
    const float sy = sizes ? float(dst_h) / (float(scale) * float(src_h)) : 0.0f;
    const bool sharp = scale >= 2 && sizes && (sx > 1.25f || sy > 1.25f);

    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glViewport(dst_x, dst_y, dst_w, dst_h);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint filter = (smooth || sharp) ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);

    // Scanlines belong to VRAM pictures only; a copy of the window already carries them.
    const bool lines = vram_rows && settings_state().scanline_on && tex_h > 0.0f && dst_h > 0 && src_h > 0;
    const float gamma = apply_gamma ? settings_state().present_gamma : 1.0f;
    present_program_use(sharp ? 3 : 0, 0, lines, gamma);
    p_glUniform1i(context_state().present_uTex, 0);
    p_glUniform1f(context_state().present_uGamma, gamma);
    p_glUniform1i(context_state().present_uChroma, 0);
    p_glUniform1i(context_state().present_uSharp, sharp ? 3 : 0);
    if (sharp) {
        p_glUniform2f(context_state().present_uTexSize, tex_w * float(scale), tex_h * float(scale));
        p_glUniform2f(context_state().present_uSharpScale, sx, sy);
    }
    p_glUniform1i(context_state().present_uScanline, lines ? 1 : 0);
    if (lines) {
        p_glUniform1f(context_state().present_uScanStrength, settings_state().scanline_strength);
        p_glUniform1f(context_state().present_uScanLines, tex_h);
        p_glUniform1f(context_state().present_uScanScale, float(dst_h) / float(src_h));
    }

    const float half = scale >= 2 ? 0.5f / float(scale) : 0.5f;
    const float u0 = (float(src_x) + half) / tex_w, u1 = (float(src_x + src_w) - half) / tex_w;
    const float vt = (float(src_y) + half) / tex_h, vb = (float(src_y + src_h) - half) / tex_h;
    if (vram_rows)
        p_glUniform4f(context_state().present_uUvRect, u0, vt, u1, vb);
    else
        p_glUniform4f(context_state().present_uUvRect, u0, vb, u1, vt);

    p_glBindVertexArray(context_state().present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    present_program_end();
    p_glUseProgram(0);
}

namespace detail {
PresentDrawState g_present_draw_state;
}  // namespace detail

void draw_whole_texture(GLuint texture, int x, int y, int w, int h) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glViewport(x, y, w, h);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    present_program_use(0, 0, 0, 1.0f);
    p_glUniform1i(context_state().present_uTex, 0);
    p_glUniform1f(context_state().present_uGamma, 1.0f);
    p_glUniform1i(context_state().present_uSharp, 0);
    p_glUniform1i(context_state().present_uChroma, 0);
    p_glUniform1i(context_state().present_uScanline, 0);
    // Rows are uploaded top first, so v = 0 is the top row: (0, 0, 1, 1) shows the picture upright.
    p_glUniform4f(context_state().present_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    p_glBindVertexArray(context_state().present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    present_program_end();
    p_glUseProgram(0);
}

void gl_draw_osd_image(const uint32_t* pixels, int image_w, int image_h, int dest_w, int dest_h, int x, int y,
                       int window_w, int window_h) {
    if (window_w <= 0 || window_h <= 0 || image_w <= 0 || image_h <= 0 || dest_w <= 0 || dest_h <= 0 || !pixels ||
        !context_state().present_prog)
        return;
    // Cut at the window's right and bottom edges; the image is squeezed into what remains.
    if (int64_t(x) + dest_w > window_w) dest_w = window_w - x;
    if (int64_t(y) + dest_h > window_h) dest_h = window_h - y;
    if (dest_w <= 0 || dest_h <= 0) return;
    p_glActiveTexture(GL_TEXTURE0);
    if (!present_draw_state().osd_tex) {
        glGenTextures(1, &present_draw_state().osd_tex);
        present_draw_state().osd_w = present_draw_state().osd_h = 0;
    }
    glBindTexture(GL_TEXTURE_2D, present_draw_state().osd_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    upload_bgra(pixels, image_w, image_h, &present_draw_state().osd_w, &present_draw_state().osd_h);
    draw_whole_texture(present_draw_state().osd_tex, x, window_h - (y + dest_h), dest_w, dest_h);
}

void gl_swap_now() {
    present_draw_state().swaps_total.fetch_add(1, std::memory_order_relaxed);
    const bool render = on_render_thread();
    const uint64_t t0 = render ? rt_now_ns() : 0;
    const uint64_t swap_start = dyn_ledger_now();
    // With the present thread the frame was drawn into the current slot: it is handed over instead of swapped.
    if (context_state().pt_on.load())
        pt_swap();
    else if (window_state().win)
        SDL_GL_SwapWindow(window_state().win);
    if (render) {
        const uint64_t ns = rt_now_ns() - t0;
        rth_exec_state().rthf_swap_ns += ns;
        fg_note_swap(ns);
    }
    dyn_after_swap(swap_start);
}

namespace {

// An on-screen image of this frame: on the render thread the copy recorded with the present, else its source.
bool overlay_image(int k, int (*source)(const uint32_t**, int*, int*), const uint32_t** px, int* w, int* h) {
    if (on_render_thread() && rth_exec_state().rth_ov.active) {
        *px = rth_exec_state().rth_ov.image[k], *w = rth_exec_state().rth_ov.w[k], *h = rth_exec_state().rth_ov.h[k];
        return *px != nullptr;
    }
    return source && source(px, w, h) && *px;
}

}  // namespace

OsdPlace osd_place(int k, int W, int H, int w, int h, double slide) {
    // The text and the volume bar grow with the window in whole steps of 240 lines, up to eight.
    const int s = H / 240 < 1 ? 1 : (H / 240 > 8 ? 8 : H / 240);
    const int m = 8 * s;
    switch (k) {
    case 0: return OsdPlace{m, m, w * s, h * s};
    case 1: {
        const int x = W - (w * s + m) > 0 ? W - (w * s + m) : m;
        const int y = H > h * s ? (H - h * s) / 2 : m;
        return OsdPlace{x, y, w * s, h * s};
    }
    case 2: {
        const int dh = int64_t(h) * H >= 3840 ? int(int64_t(h) * H / 240) : h;
        return OsdPlace{0, H - int(slide * dh + 0.5), W, dh};
    }
    default: return OsdPlace{0, 0, W, H};
    }
}

void gl_swap_with_osd() {
    int W = 0, H = 0;
    drawable_size(&W, &H);
    native_surface_copy_at_swap(W, H, s_frame_count);
    bool drew = false;
    if (context_state().present_prog && window_state().ctx.load() && W > 0 && H > 0) {
        PsxRewindSlide (*const rewind_slide)(void) = g_netplay_hooks.rewind_slide;
        int (*const source[4])(const uint32_t**, int*,
                               int*) = {g_gl_present_hooks.osd_image, g_gl_present_hooks.osd_volume_image,
                                        g_netplay_hooks.rewind_overlay_image, g_gl_savestate_hooks.menu_overlay_image};
        // How far the rewind browser has slid in; on the render thread as recorded with the present.
        const double slide = on_render_thread() && rth_exec_state().rth_ov.active ? rth_exec_state().rth_ov.slide
                             : rewind_slide                                       ? rewind_slide().v[0]
                                                                                  : 1.0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t* px = nullptr;
            int w = 0, h = 0;
            if (!overlay_image(k, source[k], &px, &w, &h)) continue;
            drew = true;
            const OsdPlace p = osd_place(k, W, H, w, h, slide);
            gl_draw_osd_image(px, w, h, p.w, p.h, p.x, p.y, W, H);
        }
    }
    // On the render thread the recording already told the on-screen display its images were taken.
    const auto osd_present_done = g_gl_present_hooks.osd_present_done;
    if (!on_render_thread() && osd_present_done) osd_present_done();
    present_shots_before_swap(W, H);
    // A real frame held by frame generation is kept now and swapped after the in-between frames before it.
    if (fg_keep_real_frame()) {
        s_osd_on_last_swap = drew;
        return;
    }
    gl_swap_now();
    s_osd_on_last_swap = drew;
}

void pres_record(int path, int src_x, int src_y, int src_w, int src_h, int rect_x, int rect_y, int rect_w, int rect_h) {
    postfx_after_present(path, rect_x, rect_y, rect_w, rect_h);
    native_surface_note_present(path, rect_x, rect_y, rect_w, rect_h);
    int W = 0, H = 0;
    drawable_size(&W, &H);
    // One line per change of path or rectangle: a launcher or a test sees how the picture is placed.
    static bool s_said = false;
    static int s_said_path = 0, s_said_rect[4] = {};
    if (!s_said || s_said_path != path || s_said_rect[0] != rect_x || s_said_rect[1] != rect_y ||
        s_said_rect[2] != rect_w || s_said_rect[3] != rect_h) {
        std::printf("ZORVANE_PRESENT path=%d source=%dx%d drawable=%dx%d image_rect=%d,%d,%d,%d\n", path, src_w, src_h,
                    W, H, rect_x, rect_y, rect_w, rect_h);
        std::fflush(stdout);
        s_said = true;
        s_said_path = path;
        s_said_rect[0] = rect_x, s_said_rect[1] = rect_y, s_said_rect[2] = rect_w, s_said_rect[3] = rect_h;
    }

    GlPresentRecord r{};
    r.frame = uint32_t(s_frame_count);
    r.host_ms = uint32_t(SDL_GetTicks());
    r.path = uint8_t(path);
    r.src_x = int16_t(src_x), r.src_y = int16_t(src_y), r.src_w = int16_t(src_w), r.src_h = int16_t(src_h);
    r.rect_x = int16_t(rect_x), r.rect_y = int16_t(rect_y), r.rect_w = int16_t(rect_w), r.rect_h = int16_t(rect_h);
    if (present_probe_on()) {
        r.gl_error = uint16_t(glGetError());
        uint8_t px[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (rect_w > 0 && rect_h > 0) {
            // With the present thread the picture is in its slot, which framebuffer 0 stands for.
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadBuffer(context_state().pt_on.load() ? GL_COLOR_ATTACHMENT0 : GL_BACK);
            glReadPixels(rect_x + rect_w / 2, rect_y + rect_h / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
            r.probe_r = px[0], r.probe_g = px[1], r.probe_b = px[2];
        }
        if (path == 0 && src_w > 0 && src_h > 0 && context_state().hr_fbo) {
            const int scale = scale_state().hiw ? scale_state().hr_scale : scale_state().out_scale;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().hr_fbo);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glReadPixels((src_x + src_w / 2) * scale, (src_y + src_h / 2) * scale, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
            r.vram_r = px[0], r.vram_g = px[1], r.vram_b = px[2];
            r.vram_valid = 1;
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    present_ring_push(r);
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_present_vram(int x, int y, int width, int height, int aa, int native_43) {
    if (!window_state().ctx.load()) return;
    if (rth_record_mode()) {
        // The guest cycle goes with the present: the render thread judges a stereo pair's age by it.
        const uint64_t cycle = psx_get_cycle_count();
        const int32_t args[8] = {
            x, y, width, height, aa, native_43, int32_t(uint32_t(cycle)), int32_t(uint32_t(cycle >> 32))};
        if (rth_record_present(RthOp::PresentVram, 8, args)) return;
        gl_rth_acquire("present_oversize");
    } else {
        gl_rth_acquire("present");
    }
    if (!gl_renderer_ready()) return;
    flush_flat_at(10049);
    flush_tex_at(10050);
    flush_cpu_upload();
    if (present_stereo(x, y, width, height)) {
        dyn_apply_pending();
        return;
    }

    int W = 0, H = 0;
    drawable_size(&W, &H);
    int rx = 0, ry = 0, rw = 0, rh = 0;
    image_rect(W, H, native_43, &rx, &ry, &rw, &rh);
    const Shown shown{x, y, width, height, W, H, rx, ry, rw, rh};
    // An unchanged picture is neither drawn nor swapped again.
    if (unchanged(0, shown) && !rect_dirty(x, y, width, height) && !present_wanted_anyway()) {
        ++coherence().probe_skip;
        gpu_timeline_note(7, 2, uint32_t(x) | uint32_t(y) << 16);
        dyn_apply_pending();
        return;
    }
    frame_bookkeeping();

    // The full-VRAM surface holds VRAM at its own scale; in windowed mode that surface stays at 1x and the
    // displayed columns come from their tile at the output scale when one can be had.
    int scale = scale_state().hiw ? scale_state().hr_scale : scale_state().out_scale;
    float tex_w = 0.0f, tex_h = 0.0f;
    hr_texture_units(scale, &tex_w, &tex_h);
    GLuint source = context_state().hr_tex, source_fbo = context_state().hr_fbo;
    int src_x = x;
    if (scale_state().hiw) {
        if (const HiwTile* t = hiw_ensure(x, x + width)) {
            source = t->tex;
            source_fbo = t->fbo;
            src_x = x - t->x0;
            tex_w = float(t->x1 - t->x0);
            tex_h = 512.0f;
            scale = scale_state().out_scale;
        }
    }

    const bool whole = rx == 0 && ry == 0 && rw == W && rh == H;
    clear_window_black(!whole);
    glViewport(0, 0, W, H);
    // Temporal blending may take the frame; it then presents the following interval itself.
    if (interp_capture(source_fbo, src_x, y, width, height, aa, native_43, 0, x, y, rect_dirty(x, y, width, height))) {
        hold_capture_native_fbo(source_fbo, src_x, y, width, height, native_43, aa);
        interp_present_source_interval();
        present_dirty_rect(x, y, x + width - 1, y + height - 1, 0);
        lower_forced_count();
        remember_shown(0, shown);
        reset_draw_state();
        dyn_apply_pending();
        return;
    }
    present_bezel(W, H, rx, ry, rw, rh);
    if (W > 0 && H > 0 && width > 0 && height > 0 && rw > 0 && rh > 0) {
        draw_surface(source, tex_w, tex_h, src_x, y, width, height, aa, rx, ry, rw, rh, scale);
        postfx_note_source(source_fbo, source, tex_w, tex_h, src_x, y, width, height);
    }
    pres_record(0, x, y, width, height, rx, ry, rw, rh);
    gpu_timeline_note(6, 2, uint32_t(x) | uint32_t(y) << 16);
    hold_capture_drawable();
    swap_marked();
    // Clears the shown cells, counts the swap, lowers the forced count and logs the present for coherence.
    gl_renderer_present_done_rect(x, y, width, height);
    if (width <= 0 || height <= 0) {
        ++coherence().probe_swap;
        lower_forced_count();
    }
    remember_shown(0, shown);
    reset_draw_state();
}

int gl_renderer_present_wide_fbo(int x, int y, int h, int smooth) {
    if (!window_state().ctx.load()) return 0;
    if (rth_record_mode()) {
        // Without a surface at that base the direct present would answer 0 too: the caller shows VRAM instead.
        if (!gl_renderer_ready() || !rth_recorded_wide_base(x)) return 0;
        const int32_t args[4] = {x, y, h, smooth};
        if (rth_record_present(RthOp::PresentWide, 4, args)) return 1;
        gl_rth_acquire("present_oversize");
    } else {
        gl_rth_acquire("present");
    }
    if (!gl_renderer_ready()) return 0;
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (wide_state().wide[i].fbo && wide_state().wide[i].base == x) slot = i;
    if (slot < 0 || wide_state().wide_w <= 0) return 0;
    WideSlot& ws = wide_state().wide[slot];
    if (scale_state().alloc_scale > 0) {
        // Dynamic resolution redraws the shown rows of the surface at its next level.
        const int y0 = y > 0 ? y : 0, y1 = y + h < 512 ? y + h : 512;
        if (y0 < y1) {
            if (ws.dyn_y0 >= ws.dyn_y1)
                ws.dyn_y0 = y0, ws.dyn_y1 = y1;
            else
                ws.dyn_y0 = y0 < ws.dyn_y0 ? y0 : ws.dyn_y0, ws.dyn_y1 = y1 > ws.dyn_y1 ? y1 : ws.dyn_y1;
        }
    }
    flush_flat_at(10253);
    flush_tex_at(10254);
    flush_cpu_upload();
    if (scale_state().hiw) hiw_flush_queue();

    int W = 0, H = 0;
    drawable_size(&W, &H);
    int rx = 0, ry = 0, rw = 0, rh = 0;
    image_rect(W, H, 0, &rx, &ry, &rw, &rh);
    const Shown shown{x, y, wide_state().wide_w, h, W, H, rx, ry, rw, rh};
    if (unchanged(1, shown) && !rows_dirty(y, h) && !present_wanted_anyway()) {
        ++coherence().probe_skip;
        gpu_timeline_note(7, 1, uint32_t(x) | uint32_t(y) << 16);
        dyn_apply_pending();
        return 1;
    }
    frame_bookkeeping();
    wide_blit_center(ws.fbo, x);
    const bool whole = rx == 0 && ry == 0 && rw == W && rh == H;
    clear_window_black(!whole);
    glViewport(0, 0, W, H);

    // The surface may be allocated above the scale it is drawn at (dynamic resolution): its size in source units
    // grows by that factor.
    const int K = scale_state().out_scale;
    const float factor = K > 0 && K < ws.scale ? float(ws.scale) / float(K) : 1.0f;
    if (interp_capture(ws.fbo, 0, y, wide_state().wide_w, h, smooth, 0, 1, x, y, rows_dirty(y, h))) {
        hold_capture_native_fbo(ws.fbo, 0, y, wide_state().wide_w, h, 0, smooth);
        interp_present_source_interval();
        clear_rows_dirty(y, h);
        lower_forced_count();
        remember_shown(1, shown);
        reset_draw_state();
        dyn_apply_pending();
        return 1;
    }
    if (W > 0 && H > 0 && h > 0 && rw > 0 && rh > 0) {
        draw_surface(ws.tex, float(wide_state().wide_w) * factor, 512.0f * factor, 0, y, wide_state().wide_w, h, smooth,
                     rx, ry, rw, rh, K);
        postfx_note_source(ws.fbo, ws.tex, float(wide_state().wide_w) * factor, 512.0f * factor, 0, y,
                           wide_state().wide_w, h);
        // A centre the fast path copied from the VRAM surface carries no marks in the wide surface's stencil:
        // post effects find the centre's marks where it was drawn.
        if (wide_centre_composed()) {
            float tw = 0.0f, th = 0.0f;
            hr_texture_units(scale_state().hiw ? scale_state().hr_scale : scale_state().out_scale, &tw, &th);
            postfx_note_center(context_state().hr_fbo, context_state().hr_tex, tw, th, x, y,
                               wide_state().wide_w - 2 * wide_state().wide_off, h, wide_state().wide_off,
                               wide_state().wide_w);
        }
    }
    pres_record(1, x, y, wide_state().wide_w, h, rx, ry, rw, rh);
    gpu_timeline_note(6, 1, uint32_t(x) | uint32_t(y) << 16);
    hold_capture_drawable();
    swap_marked();
    ++coherence().probe_swap;
    clear_rows_dirty(y, h);
    lower_forced_count();
    remember_shown(1, shown);
    coh_record(8, 0, y, wide_state().wide_w - 1, y + h - 1);
    reset_draw_state();
    return 1;
}

void gl_renderer_present(const uint32_t* pixels, int width, int height, int aa, int fixed_43, int crop_width) {
    if (!window_state().ctx.load()) return;
    gl_rth_acquire("present");
    interp_blend_reset();  // the next captured frame starts a fresh pair
    int W = 0, H = 0;
    drawable_size(&W, &H);
    clear_window_black(true);
    glViewport(0, 0, W, H);

    int rx = 0, ry = 0, rw = 0, rh = 0;
    image_rect(W, H, fixed_43, &rx, &ry, &rw, &rh);
    // Frames of few lines are shown at their share of a 240-line picture instead of stretched.
    if (height >= 1 && height <= 191 && !fill_screen_on()) {
        const int old = rh;
        const int64_t scaled = int64_t(rh) * height / 240;
        rh = scaled > 1 ? int(scaled) : 1;
        ry += (old - rh) / 2;
    }
    float u_end = 1.0f;
    if (crop_width > 0 && crop_width < width) {
        const int64_t cw = int64_t(rw) * crop_width / width;
        rw = cw > 1 ? int(cw) : 1;
        u_end = float(crop_width) / float(width);
    }

    // A missing picture shows black rather than whatever the texture held last.
    const bool have = pixels && width > 0 && height > 0 && context_state().present_prog && rw > 0 && rh > 0;
    if (have) {
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, context_state().present_tex);
        upload_bgra(pixels, width, height, &context_state().present_w, &context_state().present_h);
        const int f = settings_state().fmv_filter_cfg;
        const GLint filter = (!aa || f == 0) ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);

        const int sharp = aa && f - 1 > 0 ? f - 1 : 0;
        const bool lines = settings_state().scanline_on != 0;
        const bool chroma = settings_state().fmv_chroma && settings_state().present_d24;
        present_program_use(sharp, chroma, lines, settings_state().present_gamma);
        p_glUniform1i(context_state().present_uTex, 0);
        p_glUniform1i(context_state().present_uSharp, sharp);
        p_glUniform2f(context_state().present_uTexSize, float(width), float(height));
        if (sharp)
            p_glUniform2f(context_state().present_uSharpScale, float(rw) / float(width), float(rh) / float(height));
        p_glUniform1f(context_state().present_uGamma, settings_state().present_gamma);
        p_glUniform1i(context_state().present_uScanline, lines ? 1 : 0);
        if (lines) {
            p_glUniform1f(context_state().present_uScanStrength, settings_state().scanline_strength);
            p_glUniform1f(context_state().present_uScanLines, float(height));
            p_glUniform1f(context_state().present_uScanScale, float(rh) / float(height));
        }
        p_glUniform4f(context_state().present_uUvRect, 0.5f / float(width), 0.5f / float(height),
                      u_end - 0.5f / float(width), 1.0f - 0.5f / float(height));
        p_glUniform1i(context_state().present_uChroma, chroma ? 1 : 0);
        if (chroma) ++settings_state().fmv_chroma_frames;
        glViewport(rx, ry, rw, rh);
        p_glBindVertexArray(context_state().present_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        p_glUniform1i(context_state().present_uChroma, 0);
        present_program_end();
    }
    pres_record(2, 0, 0, width, height, rx, ry, rw, rh);
    hold_capture_drawable();
    swap_marked();
    ++coherence().probe_swap;
    lower_forced_count();
    coherence().last_present_path = 2;
    reset_draw_state();
}

void gl_renderer_present_blank(void) {
    if (!window_state().ctx.load()) return;
    gl_rth_acquire("present_blank");
    interp_blend_reset();
    int W = 0, H = 0;
    drawable_size(&W, &H);
    clear_window_black(true);
    glViewport(0, 0, W, H);
    pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
    hold_capture_drawable();
    swap_marked();
    ++coherence().probe_swap;
    lower_forced_count();
    coherence().last_present_path = 3;
    reset_draw_state();
}

void gl_renderer_backdrop_snapshot(GlBackdropSnapshot* out) {
    if (!out) return;
    out->applied = present_draw_state().bdg_applied.load(std::memory_order_relaxed);
    out->prims = present_draw_state().bdg_prims.load(std::memory_order_relaxed);
    out->clearx = present_draw_state().bdg_clearx.load(std::memory_order_relaxed);
    out->cur = present_draw_state().bdg_cur.load(std::memory_order_relaxed);
    out->base = present_draw_state().bdg_base.load(std::memory_order_relaxed);
    out->w = present_draw_state().bdg_w.load(std::memory_order_relaxed);
    out->off = present_draw_state().bdg_off.load(std::memory_order_relaxed);
}

int gl_renderer_present_hold_last(void) {
    if (!window_state().ctx.load()) return 0;
    gl_rth_acquire("present_hold_last");
    int W = 0, H = 0;
    drawable_size(&W, &H);
    if (!window_state().win || !settings_state().hold_kind || !settings_state().hold_tex || W <= 0 || H <= 0) return 0;
    clear_window_black(true);
    glViewport(0, 0, W, H);
    if (settings_state().hold_kind == 2) {
        // The game picture itself: placed by the letterbox rule it was taken with, and copied again as the window.
        int rx = 0, ry = 0, rw = 0, rh = 0;
        image_rect(W, H, settings_state().hold_force_4_3, &rx, &ry, &rw, &rh);
        if (rw > 0 && rh > 0)
            present_target_quad(settings_state().hold_tex, float(settings_state().hold_tw),
                                float(settings_state().hold_th), 0, 0, settings_state().hold_tw,
                                settings_state().hold_th, settings_state().hold_linear, rx, ry, rw, rh, 1, 1, 1);
        hold_capture_drawable();
    } else {
        // The held window keeps its own aspect inside the window as it is now.
        const int64_t tw = settings_state().hold_tw, th = settings_state().hold_th;
        int rx = 0, ry = 0, rw = W, rh = H;
        if (tw * H < th * W) {
            const int64_t w = tw * H / th;
            rw = w > 1 ? int(w) : 1;
            rx = (W - rw) / 2;
        } else if (tw * H > th * W) {
            const int64_t h = int64_t(W) * th / tw;
            rh = h > 1 ? int(h) : 1;
            ry = (H - rh) / 2;
        }
        // The copy was taken with the present's gamma already in it, rows bottom first as the window holds them.
        present_target_quad(settings_state().hold_tex, float(tw), float(th), 0, 0, int(tw), int(th), 0, rx, ry, rw, rh,
                            0, 0, 1);
    }
    gpu_timeline_note(6, 4, 0);
    swap_marked();
    ++coherence().probe_swap;
    reset_draw_state();
    return 1;
}

}  // extern "C"
