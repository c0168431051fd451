// VRAM fill and VRAM-to-VRAM copy on the scaled surface, with the mask bit kept in the stencil; the growth of
// the scratch textures within the GPU limit; and the upkeep of the mask-bit stencils, re-derived from the
// colour alpha where draws left them behind.
#include <cstdio>

#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_fill_copy.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_pass_guard.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_submit.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gpu/sw_renderer.h"

namespace glr {

namespace detail {
// Fills and copies first go to the software renderer where the CPU image must stay current, and
// then to the scaled surface if the GL side is ready. On the GPU path, batched draws and queued
// uploads are flushed first, so each operation lands in submission order. Both then split their
// rectangle where it wraps at the 1024x512 edge and add the pieces they write to the shared dirty
// rectangles. The stencil rebuild works separately: it re-derives the mask bit from colour over
// the area others marked stale, through the same scratch texture the copy uses, so neither may
// expect its contents to survive the other.
FillCopyState g_fill_copy_state;
}  // namespace detail

namespace {

// Runs the software twin when the CPU image must stay the authority; answers whether the GPU side goes on.
template <typename Fn>
bool software_twin(Fn fn) {
    // The result says only whether the GL side may go on, so with it ready both the twin and the
    // GPU path can run for one command.
    const bool ready = context_state().raster_ok.load() == 1;
    // Without GL the twin is the sole renderer. With it, the two authority modes need the twin
    // only while bit 0 is clear in both pass_active and fg_drawing.
    const bool software = !ready || coherence().depth24_skip_up ||
                          ((coherence().cpu_auth_dual || coherence().hd_native_authority) &&
                           !(coherence().pass_active & 1) && !(coherence().fg_drawing & 1));
    if (software) {
        if (ready && upload_state().up_nrects > 0) flush_cpu_upload();  // queued uploads read the image the twin writes
        // The setting is raised for this one call and then put back, so later software drawing
        // sees the value it had before.
        const int faithful = sw_faithful_authority();
        if (coherence().hd_native_authority) sw_set_faithful_authority(1);
        fn();
        if (coherence().hd_native_authority) sw_set_faithful_authority(faithful);
    }
    return ready;
}

// No vertex buffer is read, so the bound program has to make its three positions itself. A core
// profile still demands a bound vertex array, hence the empty one, which stays bound afterwards.
void full_triangle_draw() {
    p_glBindVertexArray(context_state().empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace

// Draws the same vertices twice, because the stencil reference is fixed for a whole draw while the
// mask bit can differ from texel to texel. The caller has the blit program, vertex array and
// scissor set up already; pass_loc tells the shader which pass is running.
void copy_mask_passes(GLint pass_loc, int vertex_count) {
    mask_state(draw_state().mask_set, draw_state().mask_check);
    p_glUniform1i(pass_loc, 1);
    glDrawArrays(GL_TRIANGLES, 0, vertex_count);
    mask_state(1, draw_state().mask_check);  // texels with the mask bit keep it
    p_glUniform1i(pass_loc, 2);
    glDrawArrays(GL_TRIANGLES, 0, vertex_count);
}

// Clears one piece that does not wrap. The caller binds the target and enables the scissor test,
// without which glClear would wipe the whole surface.
void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    if (w <= 0 || h <= 0) return;
    const int S = scale_state().hr_scale;
    glScissor(S * x, S * y, S * w, S * h);
    // Alpha and stencil both go to zero so that the two records of the mask bit agree after a
    // fill.
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    // glClear obeys the stencil write mask, and the stencil rebuild narrows it to bit 0.
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Dirty rectangles are in VRAM pixels with inclusive ends, hence the minus one: x 10 and w 4
    // mark 10 to 13.
    const int x1 = x + w - 1 < 1023 ? x + w - 1 : 1023, y1 = y + h - 1 < 511 ? y + h - 1 : 511;
    rect_add(&coherence().pack_dirty, x, y, x1, y1);
    if (gpu_authority()) rect_add(&coherence().cpu_dirty, x, y, x1, y1);
}

// Returns 1 when the texture holds at least the needed size, 0 when it stays too small. Growing
// discards the contents, so call it before anything is put in the texture.
int stage_tex_grow(GLuint tex, int* w, int* h, int need_w, int need_h, const char* label, int* logged) {
    if (*w >= need_w && *h >= need_h) return 1;
    // Each side grows on its own and none shrinks: a 2048x512 texture asked for 1024x1024 becomes
    // 2048x1024.
    const int nw = *w > need_w ? *w : need_w, nh = *h > need_h ? *h : need_h;
    const int L = scale_state().gl_max_dim;
    if (nw > 0 && nh > 0 && (L <= 0 || (nw <= L && nh <= L))) {
        // Older errors are drained first, so the check below reports on this allocation alone.
        drain_gl_errors();
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            *w = nw, *h = nh;
            return 1;
        }
        // A failed allocation can leave the texture undefined, so it is specified again at the
        // size the caller still has on record.
        if (*w > 0 && *h > 0) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        drain_gl_errors();
    }
    if (!*logged) {
        std::printf("kelvardin: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, L, *w, *h);
        std::fflush(stdout);
        *logged = 1;
    }
    return 0;
}

// Rebuilds bit 0 of the stencil in a rectangle given in surface pixels. Tiles of at most 2048 on a
// side bound the scratch size: a 4096x2048 area takes two tiles.
void rebuild_target_stencil_tiled(GLuint fbo, int target_w, int target_h, int x, int y, int w, int h) {
    // The size shrinks before the origin moves: x -10 with w 50 becomes x 0 with w 40.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (w > target_w - x) w = target_w - x;
    if (h > target_h - y) h = target_h - y;
    if (w < 1 || h < 1) return;
    const int tw = w < 2048 ? w : 2048, th = h < 2048 ? h : 2048;
    if (!stage_tex_grow(context_state().scratch_tex, &context_state().scratch_w, &context_state().scratch_h, tw, th,
                        "copy/stencil scratch", &fill_copy_state().scratch_refused_logged))
        return;
    for (int ty = y; ty < y + h; ty += th) {
        for (int tx = x; tx < x + w; tx += tw) {
            const int cw = (x + w - tx) < tw ? (x + w - tx) : tw, ch = (y + h - ty) < th ? (y + h - ty) : th;
            // Blits obey the scissor, and the previous tile left it enabled.
            glDisable(GL_SCISSOR_TEST);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context_state().scratch_fbo);
            // The colour is copied out first because sampling a texture that is attached to the
            // framebuffer being drawn gives undefined results.
            p_glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            bind_for_clear(fbo);
            glViewport(0, 0, target_w, target_h);
            glEnable(GL_SCISSOR_TEST);
            glScissor(tx, ty, cw, ch);
            glDisable(GL_BLEND);
            glEnable(GL_STENCIL_TEST);
            // Both the clear and the draw touch bit 0 alone. The tile drops to 0, then fragments
            // the program lets through write 1.
            glStencilMask(1);
            glClearStencil(0);
            glClear(GL_STENCIL_BUFFER_BIT);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            p_glUseProgram(context_state().stencil_prog);
            p_glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, context_state().scratch_tex);
            p_glUniform1i(context_state().uStencilSrc, 0);
            // The scratch holds the tile from (0, 0) while fragments carry surface positions, so
            // the program needs the tile's origin.
            p_glUniform2i(context_state().uStencilOff, tx, ty);
            full_triangle_draw();
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    }
    // At least one tile was drawn, so stencil_prog is still current and receives this zero.
    p_glUniform2i(context_state().uStencilOff, 0, 0);
    reset_draw_state();
}

// Whole-surface form, used when the output scale is below 2. A surface up to 2048 on each side
// goes through as one tile.
void rebuild_target_stencil(GLuint fbo, int w, int h) {
    if (context_state().scratch_w < w || context_state().scratch_h < h) {
        const int nw = context_state().scratch_w > w ? context_state().scratch_w : w,
                  nh = context_state().scratch_h > h ? context_state().scratch_h : h;
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, context_state().scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        context_state().scratch_w = nw, context_state().scratch_h = nh;
    }
    rebuild_target_stencil_tiled(fbo, w, h, 0, 0, w, h);
}

// Does nothing while stencil_valid is set, so code that adds to stencil_stale must also clear that
// flag, as dyn_apply does; otherwise the area waits unnoticed.
void rebuild_mask_stencils() {
    if (fill_copy_state().stencil_valid || context_state().raster_ok.load() != 1) return;
    hiw_flush_queue();
    const int S = scale_state().hr_scale, K = scale_state().out_scale;
    if (K >= 2) {
        if (coherence().stencil_stale.any) {
            const GlDirtyRect& r = coherence().stencil_stale;
            // The stale ends are inclusive, hence the plus one: 0 to 1023 at scale 4 gives a width
            // of 4096.
            rebuild_target_stencil_tiled(context_state().hr_fbo, 1024 * S, 512 * S, r.x0 * S, r.y0 * S,
                                         (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
            hiw_rebuild_stale_stencils(r);
        }
    } else {
        rebuild_target_stencil(context_state().hr_fbo, 1024 * S, 512 * S);
    }
    wide_rebuild_stencils(K);
    coherence().stencil_stale.any = 0;
    fill_copy_state().stencil_valid = 1;
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (vram_write_refused("fill", x, y, w, h)) return;
    if (submit_state().depth_used) {
        submit_state().depth_need_clear = 0;
        submit_state().depth_need_reason = 2;
    }
    depth24_upload_policy();
    // The twin gets the coordinates as they came, before any wrapping or clamping here.
    if (!software_twin([&] { sw_fill_rect(x, y, w, h, colour); })) return;
    if (w < 1 || h < 1) return;
    flush_flat_at(7701);
    flush_tex_at(7701);
    flush_cpu_upload();
    const int r5 = colour & 0x1F, g5 = (colour >> 5) & 0x1F, b5 = (colour >> 10) & 0x1F;
    // Accurate blending keeps the 8-bit value of a 5-bit channel: 31 becomes 248/255, about 0.973,
    // where the other branch gives 1.0.
    const bool acc = settings_state().accurate_blend != 0;
    const float r = acc ? float(r5 << 3) / 255.0f : float(r5) / 31.0f;
    const float g = acc ? float(g5 << 3) / 255.0f : float(g5) / 31.0f;
    const float b = acc ? float(b5 << 3) / 255.0f : float(b5) / 31.0f;
    const int S = scale_state().hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, context_state().hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    const int x0 = x & 0x3FF, y0 = y & 0x1FF;
    if (w > 1024) w = 1024;
    if (h > 512) h = 512;
    // The rectangle splits into at most four pieces. With x0 1000 and w 48, 24 columns fill up to
    // the edge and ox, also 24, continues from column 0.
    const int w1 = w < 1024 - x0 ? w : 1024 - x0, h1 = h < 512 - y0 ? h : 512 - y0;
    const int ox = x0 + w - 1024, oy = y0 + h - 512;
    fill_segment(x0, y0, w1, h1, r, g, b);
    if (ox > 0) fill_segment(0, y0, ox, h1, r, g, b);
    if (oy > 0) fill_segment(x0, 0, w1, oy, r, g, b);
    if (ox > 0 && oy > 0) fill_segment(0, 0, ox, oy, r, g, b);
    if (scale_state().hiw && scale_state().hiw_n > 0) {
        hiw_clear_rect(x0, y0, w1, h1, r, g, b);
        if (ox > 0) hiw_clear_rect(0, y0, ox, h1, r, g, b);
        if (oy > 0) hiw_clear_rect(x0, 0, w1, oy, r, g, b);
        if (ox > 0 && oy > 0) hiw_clear_rect(0, 0, ox, oy, r, g, b);
    }
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (gpu_authority()) coherence().gpu_dirty = 1;
    coh_record(2, x0, y0, x0 + w - 1, y0 + h - 1);
    present_dirty_rect(x0, y0, x0 + w - 1 < 1023 ? x0 + w - 1 : 1023, y0 + h - 1 < 511 ? y0 + h - 1 : 511, 1);
}

// Splits [first, first + count) at the places where either of two wrapping coordinates crosses its edge.
int wrap_runs(int a, int b, int first, int count, int size, int runs[4][2]) {
    // With count from 1 to size, each coordinate crosses at most once, so there are at most three
    // runs. For a 1000, b 1010, first 0, count 100 and size 1024 they are [0, 14), [14, 24) and
    // [24, 100).
    int n = 0, start = first;
    for (int k = first + 1; k < first + count; ++k) {
        if (((a + k) % size) == 0 || ((b + k) % size) == 0) {
            runs[n][0] = start, runs[n][1] = k;
            ++n;
            start = k;
        }
    }
    runs[n][0] = start, runs[n][1] = first + count;
    return n + 1;
}

void glb_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (vram_write_refused("copy", dst_x, dst_y, w, h)) return;
    depth24_upload_policy();
    if (!software_twin([&] { sw_copy_rect(src_x, src_y, dst_x, dst_y, w, h); })) return;
    if (w < 1 || h < 1) return;
    blend_box_settle(src_x & 1023, src_y & 511, (src_x & 1023) + w - 1, (src_y & 511) + h - 1);
    // Pending draws and uploads may touch the source, so they must reach the surface before it is
    // read.
    flush_flat_at(7702);
    flush_tex_at(7702);
    flush_cpu_upload();
    // Coordinates wrap at the VRAM edges as the console's copy does (and the software rasteriser with it).
    src_x &= 1023, dst_x &= 1023, src_y &= 511, dst_y &= 511;
    // These limits also keep wrap_runs within its four entries.
    if (w > 1024) w = 1024;
    if (h > 512) h = 512;
    const int S = scale_state().hr_scale;
    // The tiles repeat the copy piece by piece where source or destination wrap; each piece's 1x source is kept
    // before the copy below writes the 1x surface.
    int mcols[4][2], mrows[4][2];
    const int mnc = wrap_runs(src_x, dst_x, 0, w, 1024, mcols), mnr = wrap_runs(src_y, dst_y, 0, h, 512, mrows);
    // A single failed capture turns mirroring off for the whole copy, so hiw_mirror_copy runs for
    // every piece or for none.
    bool mirror = scale_state().hiw && scale_state().hiw_n > 0;
    for (int i = 0; mirror && i < mnr; ++i)
        for (int c = 0; mirror && c < mnc; ++c)
            mirror = hiw_copy_capture_1x((src_x + mcols[c][0]) & 1023, (src_y + mrows[i][0]) & 511, mcols[c][0],
                                         mrows[i][0], mcols[c][1] - mcols[c][0], mrows[i][1] - mrows[i][0]);
    // The console copies row by row: a copy onto rows below its source reads rows it has already written. Rows
    // are therefore copied in chunks no taller than that distance, each read whole before it is written.
    const int d = (dst_y - src_y) & 511;
    // From row 100 to row 108 with h 32, d is 8: four chunks of 8, each reading what the last one
    // wrote. From 108 to 100, d is 504, so one chunk of 32 is enough.
    const int chunk = (d > 0 && d < h) ? d : h;
    if (!stage_tex_grow(context_state().scratch_tex, &context_state().scratch_w, &context_state().scratch_h, S * w,
                        S * chunk, "copy/stencil scratch", &fill_copy_state().scratch_refused_logged))
        return;
    int cols[4][2];
    const int ncols = wrap_runs(src_x, dst_x, 0, w, 1024, cols);
    for (int r0 = 0; r0 < h; r0 += chunk) {
        const int rn = h - r0 < chunk ? h - r0 : chunk;
        int rows[4][2];
        // Rows are split again per chunk and count from the start of the copy, so r0 is subtracted
        // wherever they address the scratch.
        const int nrows = wrap_runs(src_y, dst_y, r0, rn, 512, rows);
        glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context_state().scratch_fbo);
        for (int i = 0; i < nrows; ++i)
            for (int c = 0; c < ncols; ++c) {
                const int sx = (src_x + cols[c][0]) & 1023, sy = (src_y + rows[i][0]) & 511;
                const int cw = cols[c][1] - cols[c][0], ch = rows[i][1] - rows[i][0];
                // Source pieces land side by side in the scratch, which undoes the source's wrap.
                p_glBlitFramebuffer(S * sx, S * sy, S * (sx + cw), S * (sy + ch), S * cols[c][0], S * (rows[i][0] - r0),
                                    S * (cols[c][0] + cw), S * (rows[i][0] - r0 + ch), GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
        // Set up anew for each chunk, since the reads above rebind the framebuffers and the end of
        // the loop resets the draw state.
        begin_blit_into_hr(context_state().scratch_tex);
        p_glUniform1i(context_state().uBlitMaskset, draw_state().mask_set);
        p_glUniform1i(context_state().uBlitSrcDiv, 1);
        p_glBindVertexArray(context_state().blit_vao);
        for (int i = 0; i < nrows; ++i)
            for (int c = 0; c < ncols; ++c) {
                const int dx = (dst_x + cols[c][0]) & 1023, dy = (dst_y + rows[i][0]) & 511;
                const int cw = cols[c][1] - cols[c][0], ch = rows[i][1] - rows[i][0];
                glScissor(S * dx, S * dy, S * cw, S * ch);
                // Adding this offset to a destination pixel gives its scratch texel. At scale 2
                // with dst_x 1000, the run starting at column 24 has dx 0 and offset 48, so
                // surface column 0 reads scratch column 48.
                p_glUniform2i(context_state().uBlitSrcOff, S * (cols[c][0] - dx), S * (rows[i][0] - r0 - dy));
                const float fx0 = float(dx), fy0 = float(dy), fx1 = float(dx + cw), fy1 = float(dy + ch);
                // Two triangles covering the piece, in unscaled VRAM units, unlike the scissor and
                // the offset.
                const float q[12] = {fx0, fy0, fx1, fy0, fx0, fy1, fx1, fy0, fx1, fy1, fx0, fy1};
                upload_vertices(context_state().blit_vbo, q, sizeof(q));
                copy_mask_passes(context_state().uBlitPass, 6);
                rect_add(&coherence().pack_dirty, dx, dy, dx + cw - 1, dy + ch - 1);
                if (gpu_authority()) rect_add(&coherence().cpu_dirty, dx, dy, dx + cw - 1, dy + ch - 1);
                present_dirty_rect(dx, dy, dx + cw - 1, dy + ch - 1, 1);
            }
        reset_draw_state();
    }
    // The same pieces and offsets as in the capture, so each mirrored piece finds the 1x source
    // saved before the loop overwrote the surface.
    for (int i = 0; mirror && i < mnr; ++i)
        for (int c = 0; c < mnc; ++c)
            hiw_mirror_copy((src_x + mcols[c][0]) & 1023, (src_y + mrows[i][0]) & 511, (dst_x + mcols[c][0]) & 1023,
                            (dst_y + mrows[i][0]) & 511, mcols[c][1] - mcols[c][0], mrows[i][1] - mrows[i][0],
                            mcols[c][0], mrows[i][0]);
    if (gpu_authority()) coherence().gpu_dirty = 1;
    coh_record(3, src_x, src_y, src_x + w - 1, src_y + h - 1);
    coh_record(4, dst_x, dst_y, dst_x + w - 1, dst_y + h - 1);
}

}  // namespace glr
