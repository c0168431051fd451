// CPU-to-GPU uploads: pokes and transfers land in the CPU image at once and queue rectangles that one flush
// converts, uploads at 1x and blits into the scaled surface with the mask bit carried into the stencil. The pack
// brings the 1x integer surface up to date from the scaled surface; the 24-bit display policy holds back
// uploads of the scan-out band while the display shows 24-bit colour.
#include <SDL.h>

#include <cstring>

#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_pass_guard.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_upload.h"
#include "gl/gl_window.h"
#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "platform/env.h"

namespace glr {

namespace detail {
UploadState g_upload_state;
}  // namespace detail

namespace {

struct SkipBand {
    int x0, y0, x1, y1;
    uint8_t valid;
};
SkipBand s_d24_skip_fb = {};
GLuint s_raw_pbo = 0;
// Set after the blit that reads the staging texture. The next flush rewrites that texture, and the 1x integer
// surface, in place, and Mesa's software rasteriser, whose worker threads may still be drawing the earlier blit
// or textured draws, does not always wait for them: they then took some of the next upload's texels (a picture
// that differed from run to run). The flush waits for them first: for the blit, which has nearly always
// finished by then, and for all queued work when textured draws were issued since the last flush.
GLsync s_staging_read = nullptr;
int s_pbo_mode = -1;   // -1 not read yet
int s_perf_diag = -1;  // -1 not read yet

uint64_t ticks() { return SDL_GetPerformanceCounter(); }

// 16-bit word to RGBA8 bytes in memory order R, G, B, A (no bit replication).
inline uint32_t word_to_rgba(uint16_t v) {
    const uint32_t r = (v & 0x1Fu) << 3, g = ((v >> 5) & 0x1Fu) << 3, b = ((v >> 10) & 0x1Fu) << 3;
    const uint32_t a = (v & 0x8000u) ? 0xFFu : 0u;
    return r | g << 8 | b << 16 | a << 24;
}

void quad_vertices(float* v, float x0, float y0, float x1, float y1) {
    const float q[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1};
    std::memcpy(v, q, sizeof(q));
}

void wait_staging_read() {
    if (upload_state().raw_read_queued) {
        glFinish();
        upload_state().raw_read_queued = false;
    }
    if (!s_staging_read) return;
    if (p_glClientWaitSync) p_glClientWaitSync(s_staging_read, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    if (p_glDeleteSync) p_glDeleteSync(s_staging_read);
    s_staging_read = nullptr;
}

}  // namespace

void upload_vertices(GLuint vbo, const void* data, size_t bytes) {
    p_glBindBuffer(GL_ARRAY_BUFFER, vbo);
    p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STREAM_DRAW);
}

// Draws one native quad twice, writing stencil 0 under texels without the mask bit and 1 under those with it.
void blit_rect_two_pass(GLuint pass_loc, int x0, int y0, int x1, int y1) {
    float v[12];
    quad_vertices(v, float(x0), float(y0), float(x1), float(y1));
    upload_vertices(context_state().blit_vbo, v, sizeof(v));
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glStencilFunc(GL_ALWAYS, 0, 1);
    p_glUniform1i(GLint(pass_loc), 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glStencilFunc(GL_ALWAYS, 1, 1);
    p_glUniform1i(GLint(pass_loc), 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void begin_blit_into_hr(GLuint source) {
    const int S = scale_state().hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, context_state().hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(context_state().blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    p_glUniform1i(context_state().uBlitSrc, 0);
}

// A context that is gone took its sync object with it.
void up_reset() {
    upload_state().up_nrects = 0;
    if (s_staging_read && window_state().ctx.load() && p_glDeleteSync) p_glDeleteSync(s_staging_read);
    s_staging_read = nullptr;
    upload_state().raw_read_queued = false;
}

void up_add(int x0, int y0, int x1, int y1) {
    // Clamped on every side: the flush converts and uploads exactly these words of the CPU image.
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > 1023) x1 = 1023;
    if (y1 > 511) y1 = 511;
    if (x1 < x0 || y1 < y0) return;
    for (int i = 0; i < upload_state().up_nrects; ++i) {
        GlDirtyRect& e = upload_state().up_rects[i];
        if (x0 >= e.x0 && x1 <= e.x1 && y0 >= e.y0 && y1 <= e.y1) return;
        if (x0 <= e.x0 && x1 >= e.x1 && y0 <= e.y0 && y1 >= e.y1) {
            e = GlDirtyRect{x0, y0, x1, y1, 1};
            return;
        }
        if (e.y0 == y0 && e.y1 == y1 && e.x1 >= x0 - 1 && e.x0 <= x1 + 1) {
            e.x0 = e.x0 < x0 ? e.x0 : x0;
            e.x1 = e.x1 > x1 ? e.x1 : x1;
            return;
        }
        if (e.x0 == x0 && e.x1 == x1 && e.y1 >= y0 - 1 && e.y0 <= y1 + 1) {
            e.y0 = e.y0 < y0 ? e.y0 : y0;
            e.y1 = e.y1 > y1 ? e.y1 : y1;
            return;
        }
    }
    if (upload_state().up_nrects == 16) {
        if (context_state().raster_ok.load() != 1) {
            GlDirtyRect b{x0, y0, x1, y1, 1};
            for (int i = 0; i < upload_state().up_nrects; ++i) {
                const GlDirtyRect& e = upload_state().up_rects[i];
                if (e.x0 < b.x0) b.x0 = e.x0;
                if (e.y0 < b.y0) b.y0 = e.y0;
                if (e.x1 > b.x1) b.x1 = e.x1;
                if (e.y1 > b.y1) b.y1 = e.y1;
            }
            upload_state().up_rects[0] = b;
            upload_state().up_nrects = 1;
            return;
        }
        flush_cpu_upload();
    }
    upload_state().up_rects[upload_state().up_nrects++] = GlDirtyRect{x0, y0, x1, y1, 1};
}

void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 0x3FF;
    y &= 0x1FF;
    if (w > 1024) w = 1024;
    if (h > 512) h = 512;
    const int wi = w < 1024 - x ? w : 1024 - x, hi = h < 512 - y ? h : 512 - y;
    up_add(x, y, x + wi - 1, y + hi - 1);
    const int ox = x + w - 1024, oy = y + h - 512;
    if (ox > 0) up_add(0, y, ox - 1, y + hi - 1);
    if (oy > 0) up_add(x, 0, x + wi - 1, oy - 1);
    if (ox > 0 && oy > 0) up_add(0, 0, ox - 1, oy - 1);
}

void flush_cpu_upload() {
    if (upload_state().up_nrects == 0 || context_state().raster_ok.load() != 1 || !draw_state().vram) return;
    platform_env_switch_default_off("PSX_RUNTIME_PERF_DIAG", &s_perf_diag);
    const bool diag = s_perf_diag == 1;
    if (diag) {
        ++settings_state().rt_up_diag.flushes;
        settings_state().rt_up_diag.rects += uint64_t(upload_state().up_nrects);
    }
    flush_flat_at(7201);
    flush_tex_at(7201);
    hiw_flush_queue();
    GlDirtyRect rects[16];
    const int n = upload_state().up_nrects;
    std::memcpy(rects, upload_state().up_rects, sizeof(GlDirtyRect) * size_t(n));
    upload_state().up_nrects = 0;
    for (int i = 0; i < n; ++i) {
        const GlDirtyRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_record(1, r.x0, r.y0, r.x1, r.y1);
        present_dirty_rect(r.x0, r.y0, r.x1, r.y1, 1);
        const uint64_t t0 = diag ? ticks() : 0;
        for (int yy = 0; yy < h; ++yy) {
            const uint16_t* src = draw_state().vram + size_t(r.y0 + yy) * 1024 + size_t(r.x0);
            uint32_t* dst = context_state().conv + size_t(yy) * size_t(w);
            for (int xx = 0; xx < w; ++xx) dst[xx] = word_to_rgba(src[xx]);
        }
        const uint64_t t1 = diag ? ticks() : 0;
        if (i == 0) wait_staging_read();
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, context_state().up_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, context_state().conv);
        glBindTexture(GL_TEXTURE_2D, context_state().raw_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        draw_state().vram + size_t(r.y0) * 1024 + size_t(r.x0));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (diag) {
            settings_state().rt_up_diag.pixels += uint64_t(w) * uint64_t(h);
            settings_state().rt_up_diag.conv_ticks += t1 - t0;
            settings_state().rt_up_diag.upload_ticks += ticks() - t1;
        }
    }
    const uint64_t tb = diag ? ticks() : 0;
    const int S = scale_state().hr_scale;
    begin_blit_into_hr(context_state().up_tex);
    p_glUniform1i(context_state().uBlitMaskset, 0);
    p_glUniform1i(context_state().uBlitSrcDiv, S);
    p_glUniform2i(context_state().uBlitSrcOff, 0, 0);
    p_glBindVertexArray(context_state().blit_vao);
    for (int i = 0; i < n; ++i) {
        const GlDirtyRect& r = rects[i];
        glScissor(S * r.x0, S * r.y0, S * (r.x1 - r.x0 + 1), S * (r.y1 - r.y0 + 1));
        blit_rect_two_pass(GLuint(context_state().uBlitPass), r.x0, r.y0, r.x1 + 1, r.y1 + 1);
    }
    reset_draw_state();
    if (p_glFenceSync && p_glClientWaitSync && p_glDeleteSync)
        s_staging_read = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    else
        glFinish();  // no sync objects: the blit is done before the staging texture can be written again
    hiw_upload_rects(rects, n);
    if (diag) settings_state().rt_up_diag.blit_ticks += ticks() - tb;
}

void pack_flush() {
    if (context_state().raster_ok.load() != 1 || !coherence().pack_dirty.any || (coherence().fg_drawing & 1)) return;
    hiw_flush_queue();
    const GlDirtyRect r = coherence().pack_dirty;
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    coherence().pack_dirty.any = 0;
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (coherence().hd_native_authority) {
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, context_state().raw_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        const uint16_t* first = draw_state().vram + size_t(r.y0) * 1024 + size_t(r.x0);
        platform_env_switch_default_off("PSX_GL_PBO_UPLOAD", &s_pbo_mode);
        if (s_pbo_mode == 1 && !s_raw_pbo) p_glGenBuffers(1, &s_raw_pbo);
        if (s_pbo_mode == 1 && s_raw_pbo) {
            const size_t bytes = size_t(r.y1 - r.y0) * 2048 + size_t(w) * 2;
            p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
            p_glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes), first, GL_STREAM_DRAW);
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
            p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, first);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        return;
    }
    // The pack samples the scaled surface that the batches just drew into. Mesa's software rasteriser, with worker
    // threads, now and then ran the pack's draw before a textured batch drawn just before it had reached the
    // surface: the 1x integer surface, and the words read back from it, then lacked that batch (a triangle that
    // vanished from VRAM at a blend read-back). The drawing is finished first; a pack comes before a read-back or
    // a draw that samples what was drawn, which wait for that drawing anyway.
    glFinish();
    p_glBindFramebuffer(GL_FRAMEBUFFER, context_state().raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, w, h);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    p_glUseProgram(context_state().pack_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, context_state().hr_tex);
    p_glUniform1i(context_state().uPackHr, 0);
    p_glUniform1i(context_state().uPackScale, scale_state().hr_scale);
    p_glBindVertexArray(context_state().empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    reset_draw_state();
}

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    if (!coherence().pack_dirty.any) return;
    const GlDirtyRect& d = coherence().pack_dirty;
    // A span of columns overlaps the dirty rect; spans that run past column 1023 read from column 0 on, as the
    // texture unit wraps, so their wrapped part is tested too.
    auto columns_overlap = [&](int x, int n) {
        if (x + n > d.x0 && x <= d.x1) return true;
        return x + n > 1024 && x + n - 1024 > d.x0;
    };
    const int W = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
    bool hit = page_x >= 0 && columns_overlap(page_x, W) && page_y + 255 >= d.y0 && page_y <= d.y1;
    if (!hit && depth <= 1) {
        const int L = depth == 0 ? 16 : 256;
        hit = columns_overlap(clut_x, L) && d.y0 <= clut_y && clut_y <= d.y1;
    }
    if (!hit) return;
    flush_flat_at(7202);
    flush_tex_at(7202);
    pack_flush();
}

void depth24_forget_band() { s_d24_skip_fb = SkipBand{}; }

void depth24_upload_policy() {
    if (context_state().raster_ok.load() != 1) return;
    const int d24 = on_render_thread() ? 0 : (gpu_display_is_depth24() != 0);
    if (d24 && !coherence().depth24_skip_up) {
        ensure_cpu();
        up_reset();
        depth24_forget_band();
    } else if (!d24 && coherence().depth24_skip_up) {
        coherence().depth24_skip_up = 0;
        if (s_d24_skip_fb.valid) {
            // The band's words are the CPU image's: they go up like any upload, so the frame the game placed
            // there stays in VRAM on both sides as it does on the console (clearing it would lose it from the
            // CPU image too at the next read-back).
            const SkipBand b = s_d24_skip_fb;
            up_add(b.x0, b.y0, b.x1, b.y1);
            depth24_forget_band();
        }
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
    }
    coherence().depth24_skip_up = d24;
}

// The columns and rows that 24-bit scan-out reads: 1.5 words per displayed pixel.
static void scanout_band(int* x0, int* y0, int* bw, int* bh) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    *x0 = info.display_x & 0x3FF, *y0 = info.display_y & 0x1FF;
    *bw = (info.width * 3 + 1) >> 1;
    if (*bw < 8) *bw = 8;
    *bh = info.height > 1 ? info.height : 1;
}

void depth24_mark_scanout_band() {
    if (on_render_thread() || !gpu_display_is_depth24()) return;
    int x0, y0, bw, bh;
    scanout_band(&x0, &y0, &bw, &bh);
    const int x1 = x0 + bw - 1 < 1023 ? x0 + bw - 1 : 1023, y1 = y0 + bh - 1 < 511 ? y0 + bh - 1 : 511;
    if (!s_d24_skip_fb.valid) {
        s_d24_skip_fb = SkipBand{x0, y0, x1, y1, 1};
        return;
    }
    SkipBand& b = s_d24_skip_fb;
    if (x0 < b.x0) b.x0 = x0;
    if (y0 < b.y0) b.y0 = y0;
    if (x1 > b.x1) b.x1 = x1;
    if (y1 > b.y1) b.y1 = y1;
}

int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int stride, int capacity, uint32_t* out_w,
                         uint32_t* out_h) {
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || !dst || !gl_renderer_ready() || x + w > 1024 || y + h > 512) return 0;
    const int K = scale_state().out_scale;
    const int64_t W = int64_t(w) * K, H = int64_t(h) * K;
    if (int64_t(capacity) < W * H || stride % 4 != 0 || int64_t(stride) < 4 * W) return 0;
    flush_flat_at(7204);
    flush_tex_at(7204);
    flush_cpu_upload();
    GLuint src = context_state().hr_fbo;
    if (scale_state().hiw) {
        hiw_flush_queue();
        src = 0;
        for (int i = 0; i < scale_state().hiw_n && !src; ++i)
            if (x >= hiwin_state().hiw_t[i].x0 && x + w <= hiwin_state().hiw_t[i].x1)
                src = hiwin_state().hiw_t[i].fbo, x -= hiwin_state().hiw_t[i].x0;
    }
    if (!src) return 0;
    GLint saved_read = 0, saved_pbo = 0, saved_row = 0, saved_align = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved_read);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &saved_pbo);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &saved_row);
    glGetIntegerv(GL_PACK_ALIGNMENT, &saved_align);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(K * x, K * y, GLsizei(W), GLsizei(H), GL_BGRA, GL_UNSIGNED_BYTE, dst);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(saved_read));
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(saved_pbo));
    glPixelStorei(GL_PACK_ROW_LENGTH, saved_row);
    glPixelStorei(GL_PACK_ALIGNMENT, saved_align);
    for (int64_t yy = 0; yy < H; ++yy) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + yy * stride);
        for (int64_t xx = 0; xx < W; ++xx) row[xx] |= 0xFF000000u;
    }
    if (out_w) *out_w = uint32_t(W);
    if (out_h) *out_h = uint32_t(H);
    return int(W * H);
}

// ---- Back-end operations: pokes and transfers -------------------------------------------------------------------

void glb_vram_write(int x, int y, uint16_t colour) {
    if (vram_write_refused("poke", x & 0x3FF, y & 0x1FF, 1, 1)) return;
    depth24_upload_policy();
    sw_vram_write(x, y, colour);
    up_add(x & 0x3FF, y & 0x1FF, x & 0x3FF, y & 0x1FF);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data) {
    if (vram_write_refused("upload", x, y, w, h)) return;
    depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, data);
    if (!coherence().depth24_skip_up || on_render_thread()) {
        up_add_transfer(x, y, w, h);
    } else {
        bool scanout = false;
        if (h > 0 && w > 0 && gpu_display_is_depth24() && (w > 256 || h > 256)) {
            int dx, dy, bw, bh;
            scanout_band(&dx, &dy, &bw, &bh);
            const int tx = x & 0x3FF, ty = y & 0x1FF;
            const bool overlap = tx + w > dx && tx < dx + bw && ty + h > dy && ty < dy + bh;
            const bool frame_like =
                (bh - 8 <= h && h <= bh + 16 && w >= (bw * 3) >> 2) || int64_t(w) * h >= (int64_t(bw) * bh) >> 1;
            scanout = overlap && frame_like;
        }
        if (scanout) {
            if (w >= 1024 && h >= 512) {
                up_add_transfer(x, y, w, h);
                depth24_forget_band();
            }
            depth24_mark_scanout_band();
        } else {
            up_add_transfer(x, y, w, h);
        }
    }
    coh_record(9, x, y, x + w - 1, y + h - 1);
}

}  // namespace glr
