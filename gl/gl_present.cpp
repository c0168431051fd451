// Putting a finished guest frame into the window: the image rectangle (letterbox, fill screen or a forced output
// aspect), the one drawing step every picture goes through, the present operations for the scaled VRAM surface,
// a CPU-made image and a black window, and the swap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gl/gl_fg.h"
#include "gl/gl_internal.h"

// On-screen images drawn over every present; each provider belongs to a neighbour that not every build links.
extern "C" {
__attribute__((weak)) int host_osd_image(const uint32_t** pixels, int* width, int* height);
__attribute__((weak)) int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
__attribute__((weak)) void host_osd_present_done(void);
__attribute__((weak)) int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
__attribute__((weak)) int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
}

namespace glr {

namespace {

bool fill_screen_on() {
    const char* v = std::getenv("PS1_ZORVANE_FILL_SCREEN");
    return v && v[0] == '1';
}

// A forced output aspect replaces the picture's own.
void output_aspect_override(int* num, int* den) {
    if (const char* v = std::getenv("PS1_ZORVANE_OUTPUT_ASPECT")) {
        if (std::strcmp(v, "16:9") == 0) *num = 16, *den = 9;
        else if (std::strcmp(v, "21:9") == 0) *num = 21, *den = 9;
    }
}

void drawable_size(int* w, int* h) {
    *w = *h = 0;
    if (s_win) SDL_GL_GetDrawableSize(s_win, w, h);
}

// The image rectangle of a present: the display aspect, or 4:3 when the picture asks for it.
void image_rect(int W, int H, int fixed_4_3, int* x, int* y, int* w, int* h) {
    letterbox_rect_aspect(W, H, fixed_4_3 ? 4 : s_aspect_num, fixed_4_3 ? 3 : s_aspect_den, x, y, w, h);
}

void clear_window_black(bool whole_window) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    if (!whole_window) return;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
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
    if (s_force_present_remaining > 0) --s_force_present_remaining;
}

// The held picture's texture and framebuffer, made on first use and re-specified when the size changes.
void hold_ensure_tex(int w, int h) {
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
    if (!s_hold_tex) {
        glGenTextures(1, &s_hold_tex);
        p_glGenFramebuffers(1, &s_hold_fbo);
        s_hold_tw = s_hold_th = 0;
    }
    if (w == s_hold_tw && h == s_hold_th) return;
    glBindTexture(GL_TEXTURE_2D, s_hold_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
    s_hold_tw = w, s_hold_th = h;
}

// A copy of the window as just drawn (before the on-screen images and the swap): what a held present shows.
// With the present thread the frame was drawn into its slot, which framebuffer 0 stands for.
void hold_capture_drawable() {
    int W = 0, H = 0;
    drawable_size(&W, &H);
    if (!s_ctx.load() || !s_win || W <= 0 || H <= 0) return;
    hold_ensure_tex(W, H);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 1;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
}

}  // namespace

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

    p_glUseProgram(s_present_prog);
    p_glUniform1i(s_present_uTex, 0);
    p_glUniform1f(s_present_uGamma, apply_gamma ? s_present_gamma : 1.0f);
    p_glUniform1i(s_present_uChroma, 0);
    p_glUniform1i(s_present_uSharp, sharp ? 3 : 0);
    if (sharp) {
        p_glUniform2f(s_present_uTexSize, tex_w * float(scale), tex_h * float(scale));
        p_glUniform2f(s_present_uSharpScale, sx, sy);
    }
    // Scanlines belong to VRAM pictures only; a copy of the window already carries them.
    const bool lines = vram_rows && s_scanline_on && tex_h > 0.0f && dst_h > 0 && src_h > 0;
    p_glUniform1i(s_present_uScanline, lines ? 1 : 0);
    if (lines) {
        p_glUniform1f(s_present_uScanStrength, s_scanline_strength);
        p_glUniform1f(s_present_uScanLines, tex_h);
        p_glUniform1f(s_present_uScanScale, float(dst_h) / float(src_h));
    }

    const float half = scale >= 2 ? 0.5f / float(scale) : 0.5f;
    const float u0 = (float(src_x) + half) / tex_w, u1 = (float(src_x + src_w) - half) / tex_w;
    const float vt = (float(src_y) + half) / tex_h, vb = (float(src_y + src_h) - half) / tex_h;
    if (vram_rows)
        p_glUniform4f(s_present_uUvRect, u0, vt, u1, vb);
    else
        p_glUniform4f(s_present_uUvRect, u0, vb, u1, vt);

    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

GLuint s_osd_tex = 0;
int s_osd_w = 0, s_osd_h = 0;
uint64_t s_swaps_total = 0;

void gl_draw_osd_image(const uint32_t* pixels, int image_w, int image_h, int dest_w, int dest_h, int x, int y,
                       int window_w, int window_h) {
    if (window_w <= 0 || window_h <= 0 || image_w <= 0 || image_h <= 0 || dest_w <= 0 || dest_h <= 0 || !pixels ||
        !s_present_prog)
        return;
    // Cut at the window's right and bottom edges; the image is squeezed into what remains.
    if (int64_t(x) + dest_w > window_w) dest_w = window_w - x;
    if (int64_t(y) + dest_h > window_h) dest_h = window_h - y;
    if (dest_w <= 0 || dest_h <= 0) return;
    p_glActiveTexture(GL_TEXTURE0);
    if (!s_osd_tex) {
        glGenTextures(1, &s_osd_tex);
        s_osd_w = s_osd_h = 0;
    }
    glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    upload_bgra(pixels, image_w, image_h, &s_osd_w, &s_osd_h);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glViewport(x, window_h - (y + dest_h), dest_w, dest_h);
    p_glUseProgram(s_present_prog);
    p_glUniform1i(s_present_uTex, 0);
    p_glUniform1f(s_present_uGamma, 1.0f);
    p_glUniform1i(s_present_uSharp, 0);
    p_glUniform1i(s_present_uChroma, 0);
    p_glUniform1i(s_present_uScanline, 0);
    p_glUniform4f(s_present_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

void gl_swap_now() {
    ++s_swaps_total;
    const bool render = on_render_thread();
    const uint64_t t0 = render ? rt_now_ns() : 0;
    // With the present thread the frame was drawn into the current slot: it is handed over instead of swapped.
    if (s_pt_on.load()) pt_swap();
    else if (s_win) SDL_GL_SwapWindow(s_win);
    if (render) {
        const uint64_t ns = rt_now_ns() - t0;
        s_rthf_swap_ns += ns;
        fg_note_swap(ns);
    }
}

namespace {

// An on-screen image of this frame: on the render thread the copy recorded with the present, else its source.
bool overlay_image(int k, int (*source)(const uint32_t**, int*, int*), const uint32_t** px, int* w, int* h) {
    if (on_render_thread() && s_rth_ov.active) {
        *px = s_rth_ov.image[k], *w = s_rth_ov.w[k], *h = s_rth_ov.h[k];
        return *px != nullptr;
    }
    return source && source(px, w, h) && *px;
}

}  // namespace

void gl_swap_with_osd() {
    int W = 0, H = 0;
    drawable_size(&W, &H);
    if (s_present_prog && s_ctx.load() && W > 0 && H > 0) {
        const int s = H / 240 < 1 ? 1 : (H / 240 > 8 ? 8 : H / 240);
        const int m = 8 * s;
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        if (overlay_image(0, host_osd_image, &px, &w, &h)) gl_draw_osd_image(px, w, h, w * s, h * s, m, m, W, H);
        px = nullptr;
        if (overlay_image(1, host_osd_volume_image, &px, &w, &h)) {
            const int vx = W - (w * s + m) > 0 ? W - (w * s + m) : m;
            const int vy = H > h * s ? (H - h * s) / 2 : m;
            gl_draw_osd_image(px, w, h, w * s, h * s, vx, vy, W, H);
        }
        px = nullptr;
        if (overlay_image(2, psx_rewind_overlay_image, &px, &w, &h)) {
            // The rewind browser reports no slide here, so the overlay shows fully in, as on the SDL path.
            const double slide = 1.0;
            const int dh = int64_t(h) * H >= 3840 ? int(int64_t(h) * H / 240) : h;
            gl_draw_osd_image(px, w, h, W, dh, 0, H - int(slide * dh + 0.5), W, H);
        }
        px = nullptr;
        if (overlay_image(3, psx_savestate_menu_overlay_image, &px, &w, &h))
            gl_draw_osd_image(px, w, h, W, H, 0, 0, W, H);
    }
    // On the render thread the recording already told the on-screen display its images were taken.
    if (!on_render_thread() && host_osd_present_done) host_osd_present_done();
    // A real frame held by frame generation is kept now and swapped after the in-between frames before it.
    if (fg_keep_real_frame()) return;
    gl_swap_now();
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_present_vram(int x, int y, int width, int height, int aa, int native_43) {
    if (!s_ctx.load()) return;
    if (rth_record_mode()) {
        const int32_t args[6] = {x, y, width, height, aa, native_43};
        if (rth_record_present(31, 6, args)) return;
    }
    gl_rth_acquire("present");
    if (!gl_renderer_ready()) return;
    flush_flat_at(10049);
    flush_tex_at(10050);
    flush_cpu_upload();
    depth_request_clear(4);

    int W = 0, H = 0;
    drawable_size(&W, &H);
    int rx = 0, ry = 0, rw = 0, rh = 0;
    image_rect(W, H, native_43, &rx, &ry, &rw, &rh);

    // The full-VRAM surface holds VRAM at its own scale; in windowed mode that surface stays at 1x and the
    // displayed columns come from their tile at the output scale when one can be had.
    int scale = s_hiw ? s_hr_scale : s_out_scale;
    const int alloc = s_hr_alloc > 0 ? s_hr_alloc : scale;
    float tex_w = scale > 0 && alloc > scale ? 1024.0f * float(alloc) / float(scale) : 1024.0f;
    float tex_h = scale > 0 && alloc > scale ? 512.0f * float(alloc) / float(scale) : 512.0f;
    GLuint source = s_hr_tex;
    int src_x = x;
    if (s_hiw) {
        if (const HiwTile* t = hiw_ensure(x, x + width)) {
            source = t->tex;
            src_x = x - t->x0;
            tex_w = float(t->x1 - t->x0);
            tex_h = 512.0f;
            scale = s_out_scale;
        }
    }

    const bool whole = rx == 0 && ry == 0 && rw == W && rh == H;
    clear_window_black(!whole);
    glViewport(0, 0, W, H);
    if (W > 0 && H > 0 && width > 0 && height > 0 && rw > 0 && rh > 0) {
        present_target_quad(source, tex_w, tex_h, src_x, y, width, height, aa, rx, ry, rw, rh, 1, 1, scale);
        // Linear filtering stays a present-time choice; every other user of the surface reads it unfiltered.
        glBindTexture(GL_TEXTURE_2D, source);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    hold_capture_drawable();
    gl_swap_with_osd();
    // Clears the shown cells, counts the swap, lowers the forced count and logs the present for coherence.
    gl_renderer_present_done_rect(x, y, width, height);
    if (width <= 0 || height <= 0) {
        ++s_probe_swap;
        lower_forced_count();
    }
    s_last_present_path = 0;
    reset_draw_state();
}

void gl_renderer_present(const uint32_t* pixels, int width, int height, int aa, int fixed_43, int crop_width) {
    if (!s_ctx.load()) return;
    gl_rth_acquire("present");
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
    const bool have = pixels && width > 0 && height > 0 && s_present_prog && rw > 0 && rh > 0;
    if (have) {
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_present_tex);
        upload_bgra(pixels, width, height, &s_present_w, &s_present_h);
        const int f = s_fmv_filter_cfg;
        const GLint filter = (!aa || f == 0) ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);

        p_glUseProgram(s_present_prog);
        p_glUniform1i(s_present_uTex, 0);
        const int sharp = aa && f - 1 > 0 ? f - 1 : 0;
        p_glUniform1i(s_present_uSharp, sharp);
        p_glUniform2f(s_present_uTexSize, float(width), float(height));
        if (sharp) p_glUniform2f(s_present_uSharpScale, float(rw) / float(width), float(rh) / float(height));
        p_glUniform1f(s_present_uGamma, s_present_gamma);
        const bool lines = s_scanline_on != 0;
        p_glUniform1i(s_present_uScanline, lines ? 1 : 0);
        if (lines) {
            p_glUniform1f(s_present_uScanStrength, s_scanline_strength);
            p_glUniform1f(s_present_uScanLines, float(height));
            p_glUniform1f(s_present_uScanScale, float(rh) / float(height));
        }
        p_glUniform4f(s_present_uUvRect, 0.5f / float(width), 0.5f / float(height),
                      u_end - 0.5f / float(width), 1.0f - 0.5f / float(height));
        const bool chroma = s_fmv_chroma && s_present_d24;
        p_glUniform1i(s_present_uChroma, chroma ? 1 : 0);
        if (chroma) ++s_fmv_chroma_frames;
        glViewport(rx, ry, rw, rh);
        p_glBindVertexArray(s_present_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        p_glUniform1i(s_present_uChroma, 0);
    }
    hold_capture_drawable();
    gl_swap_with_osd();
    ++s_probe_swap;
    lower_forced_count();
    s_last_present_path = 2;
    reset_draw_state();
}

int gl_renderer_present_wide_fbo(int, int, int, int) {
    // No native-wide surface is built; the caller falls back to the CPU image.
    return 0;
}

void gl_renderer_present_blank(void) {
    if (!s_ctx.load()) return;
    gl_rth_acquire("present_blank");
    int W = 0, H = 0;
    drawable_size(&W, &H);
    clear_window_black(true);
    glViewport(0, 0, W, H);
    hold_capture_drawable();
    gl_swap_with_osd();
    ++s_probe_swap;
    lower_forced_count();
    s_last_present_path = 3;
    reset_draw_state();
}

int gl_renderer_present_hold_last(void) {
    if (!s_ctx.load()) return 0;
    gl_rth_acquire("present_hold_last");
    int W = 0, H = 0;
    drawable_size(&W, &H);
    if (!s_win || !s_hold_kind || !s_hold_tex || W <= 0 || H <= 0) return 0;
    clear_window_black(true);
    glViewport(0, 0, W, H);
    // The held window keeps its own aspect inside the window as it is now.
    const int64_t tw = s_hold_tw, th = s_hold_th;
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
    present_target_quad(s_hold_tex, float(tw), float(th), 0, 0, int(tw), int(th), 0, rx, ry, rw, rh, 0, 0, 1);
    gl_swap_with_osd();
    ++s_probe_swap;
    reset_draw_state();
    return 1;
}

}  // extern "C"
