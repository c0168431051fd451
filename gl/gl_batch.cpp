// Primitive batching: untextured primitives collect in the flat batch, textured ones in the textured batch;
// a batch is drawn when a primitive with another key arrives, when it is full, or when anything else needs
// the surfaces current. Also the blend, mask and stencil state the draws share, the textured draw passes and
// the small operations on the scaled surface.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_dynres.h"
#include "gl/gl_fill_copy.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_pass_guard.h"
#include "gl/gl_programs.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_submit.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"

namespace glr {

namespace detail {
BatchState g_batch_state;
}  // namespace detail

namespace {

// Site 0 marks a free slot, so flush sites need non-zero numbers.
struct BatchSiteEntry {
    uint32_t site;
    uint64_t count;
};
BatchSiteEntry s_batch_sites[2][128] = {};
uint64_t s_cw_t0 = 0;

}  // namespace

// Linear probing from the low seven bits of the site: 7601 starts at slot 49 and moves on while
// other sites hold the slots, wrapping after 127. Entries are never removed, so the first free
// slot proves the site absent. With 128 other sites stored, the flush goes uncounted. An empty
// batch counts nothing, so the call belongs before the flush.
void batch_site_note(uint32_t table, int site) {
    if (table == 0 ? batch_state().tb_n == 0 : batch_state().fb_n == 0) return;
    BatchSiteEntry* t = s_batch_sites[table ? 1 : 0];
    for (int i = 0; i < 128; ++i) {
        BatchSiteEntry& e = t[(uint32_t(site) + uint32_t(i)) & 127];
        if (e.site == uint32_t(site)) {
            ++e.count;
            return;
        }
        if (e.site == 0) {
            e.site = uint32_t(site);
            e.count = 1;
            return;
        }
    }
}

namespace {

// The pending batches' footprints: cells of 8 x 8 VRAM pixels, each holding the generation of each batch that
// last covered it; a batch drawn takes the next generation, which empties its footprint at once.
constexpr int kCellShift = 3, kCellsX = 1024 >> kCellShift, kCellsY = 512 >> kCellShift;
uint32_t s_fp_cell[2][kCellsX * kCellsY] = {};
// Generations start at 1, so that the zeroed cells count as empty.
uint32_t s_fp_gen[2] = {1, 1};
uint8_t s_fp_all[2] = {};  // the batch holds a primitive without a footprint: it overlaps everything
int s_companion_busy = 0;
constexpr int kSiteCompanion = 7510;
// Precise positions may lie a little off the integer vertices, and a scaled edge may light the next pixel.
constexpr int kFootprintPad = 2;

// Empties the footprint by moving to a new generation. When the counter wraps to 0 the cells are
// wiped and it restarts at 1, or marks of long ago could match a later generation and cleared
// cells would match 0.
void footprint_drawn(uint32_t table) {
    s_fp_all[table] = 0;
    if (++s_fp_gen[table] == 0) {
        std::memset(s_fp_cell[table], 0, sizeof(s_fp_cell[table]));
        s_fp_gen[table] = 1;
    }
}

// Works in whole cells, so it may report an overlap that is not there: pixels 0 and 7 share a
// cell, 7 and 8 do not. Such an answer costs an early flush but not the drawing order. A pending
// batch without a footprint hits even a primitive that draws nothing.
bool footprint_hits(uint32_t table, const BatchFootprint& f) {
    if (s_fp_all[table] || f.all) return true;
    if (f.none) return false;
    const uint32_t g = s_fp_gen[table];
    for (int cy = f.y0 >> kCellShift; cy <= f.y1 >> kCellShift; ++cy) {
        const uint32_t* row = s_fp_cell[table] + cy * kCellsX;
        for (int cx = f.x0 >> kCellShift; cx <= f.x1 >> kCellShift; ++cx)
            if (row[cx] == g) return true;
    }
    return false;
}

// State under which a batch's draws reach beyond its primitives' boxes in VRAM, or read what another batch's
// draws leave behind before it is drawn: there the batches keep strict turns. (A wide target is dealt with per
// primitive, in batch_join.)
bool batches_may_share() {
    return !scale_state().hiw && !draw_state().mask_check && !settings_state().pgxp_depth && !coherence().fg_drawing &&
           !coherence().pass_active;
}

// The batch `table` is about to be drawn: the other one, when it holds primitives too, goes first.
void draw_companion(uint32_t table) {
    if (s_companion_busy || (table == 1 ? batch_state().tb_n : batch_state().fb_n) == 0) return;
    // The companion's flush calls draw_companion in turn while this batch still holds its
    // primitives; without the counter the two would call each other without end.
    s_companion_busy = 1;
    batch_site_note(table ^ 1u, kSiteCompanion);
    if (table == 1)
        flush_tex_batch_impl();
    else
        flush_flat_batch_impl();
    s_companion_busy = 0;
}

}  // namespace

// Meant to run before a primitive joins batch table, with n at least 1. It builds the primitive's
// box and, if that touches the other pending batch, draws that batch first, so overlapping
// primitives keep their submission order while separate ones may pile up in both. The result has
// the form batch_mark needs to record the primitive.
BatchFootprint batch_join(uint32_t table, const int xs[], const int ys[], int n, bool boundable, int site) {
    BatchFootprint f{0, 0, 0, 0, 0, 0};
    if (!boundable || !batches_may_share()) {
        f.all = 1;
    } else {
        int64_t x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
        for (int k = 1; k < n; ++k) {
            x0 = xs[k] < x0 ? xs[k] : x0, x1 = xs[k] > x1 ? xs[k] : x1;
            y0 = ys[k] < y0 ? ys[k] : y0, y1 = ys[k] > y1 ? ys[k] : y1;
        }
        // Only three precise positions exist, so a longer list is widened by its first three. The
        // box takes in both the integer and the precise positions.
        for (int k = 0; draw_state().pc_valid && k < n && k < 3; ++k) {
            const float px = draw_state().pc_x[k], py = draw_state().pc_y[k];
            // Written as a negated test so that NaN fails it too; it also keeps the conversion to
            // int64_t in range.
            if (!(px > -4096.0f && px < 4096.0f && py > -4096.0f && py < 4096.0f)) {
                f.all = 1;
                break;
            }
            // Rounds towards minus infinity, or one further: 10.4 spans 10 to 11, -2.5 becomes -3,
            // and -2.0 also becomes -3. A box slightly too large is harmless.
            const int64_t fx = int64_t(px < 0 ? px - 1.0f : px), fy = int64_t(py < 0 ? py - 1.0f : py);
            x0 = fx < x0 ? fx : x0, x1 = fx + 1 > x1 ? fx + 1 : x1;
            y0 = fy < y0 ? fy : y0, y1 = fy + 1 > y1 ? fy + 1 : y1;
        }
        // With a wide target current the wide pass draws each batch again across the whole wide width (only the
        // area's rows clip it there), moved by one offset and, for a backdrop, stretched by one monotone map per
        // gate: primitives apart in VRAM columns stay apart when both batches have the same gate, which is not the
        // piecewise one. Columns beyond VRAM's are counted as its edge columns, which keeps any overlap.
        const bool wide = wide_state().wide_cur != 0;
        if (wide && !f.all) {
            const int gate = bd_prim_gate(xs, n, table == 0 ? 1 : 0);
            const bool other_pending = (table == 0 ? batch_state().fb_n : batch_state().tb_n) != 0;
            const int other_gate = table == 0 ? batch_state().fb_gate : batch_state().tb_gate;
            if (gate == 2 || (other_pending && other_gate != gate)) f.all = 1;
        }
        x0 -= kFootprintPad, y0 -= kFootprintPad, x1 += kFootprintPad, y1 += kFootprintPad;
        if (wide) {
            x0 = x0 < 0 ? 0 : (x0 > 1023 ? 1023 : x0);
            x1 = x1 < 0 ? 0 : (x1 > 1023 ? 1023 : x1);
        }
        // Nothing is drawn outside the drawing area (the flush scissors to it, and a change of area draws both);
        // the wide pass keeps only its rows.
        const int64_t ax0 = !wide && draw_state().area_x1 > 0 ? draw_state().area_x1 : 0,
                      ay0 = draw_state().area_y1 > 0 ? draw_state().area_y1 : 0;
        const int64_t ax1 = !wide && draw_state().area_x2 < 1023 ? draw_state().area_x2 : 1023,
                      ay1 = draw_state().area_y2 < 511 ? draw_state().area_y2 : 511;
        // After this a box that is not empty lies within 0..1023 by 0..511, so cell indices stay
        // within 0..127 and 0..63. The loops in footprint_hits and batch_mark do no bounds check
        // and depend on it.
        x0 = x0 > ax0 ? x0 : ax0, y0 = y0 > ay0 ? y0 : ay0;
        x1 = x1 < ax1 ? x1 : ax1, y1 = y1 < ay1 ? y1 : ay1;
        if (x1 < x0 || y1 < y0)
            f.none = 1;
        else
            f.x0 = int(x0), f.y0 = int(y0), f.x1 = int(x1), f.y1 = int(y1);
    }
    const uint32_t other = table ^ 1u;
    if ((other == 0 ? batch_state().tb_n : batch_state().fb_n) != 0 && footprint_hits(other, f)) {
        // The joining batch stays pending (its primitives are apart from the other's) unless the state no longer
        // lets batches share, when both are drawn.
        const int keep = batches_may_share() ? 1 : 0;
        // Added and taken off, rather than set and cleared, so that a count already held by a
        // caller survives.
        s_companion_busy += keep;
        if (other == 0)
            flush_tex_at(site);
        else
            flush_flat_at(site);
        s_companion_busy -= keep;
    }
    return f;
}

// Marks must be made under the generation the primitive will be drawn in. A flush of this batch
// has to come before, since it starts a new generation and would drop them.
void batch_mark(uint32_t table, const BatchFootprint& f) {
    if (f.all) {
        s_fp_all[table] = 1;
        return;
    }
    if (f.none) return;
    const uint32_t g = s_fp_gen[table];
    for (int cy = f.y0 >> kCellShift; cy <= f.y1 >> kCellShift; ++cy) {
        uint32_t* row = s_fp_cell[table] + cy * kCellsX;
        for (int cx = f.x0 >> kCellShift; cx <= f.x1 >> kCellShift; ++cx) row[cx] = g;
    }
}

// The site is noted before the flush, because batch_site_note ignores an empty batch and the flush
// empties it.
void flush_flat_at(int site) {
    if (batch_state().fb_n == 0) return;
    batch_site_note(1, site);
    flush_flat_batch_impl();
}

void flush_tex_at(int site) {
    if (batch_state().tb_n == 0) return;
    batch_site_note(0, site);
    flush_tex_batch_impl();
}

// Bit 0 of fb_mode marks a line batch; pending triangles are left alone.
void flush_line_batch() {
    if (batch_state().fb_n == 0 || !(batch_state().fb_mode & 1)) return;
    batch_site_note(1, 6101);
    flush_flat_batch_impl();
}

void gl_batch_classify(int semi, int mask_check, int batchable, int* cls, uint32_t* unbatchable) {
    gl_batch_policy_lle(semi, mask_check, batchable, cls, unbatchable);
}

// Binds the scaled surface of 1024 x 512 VRAM pixels times the scale. With clip, the scissor
// follows the drawing area, whose right and bottom edges are inclusive: columns 0 to 319 at scale
// 4 give a width of 1280.
void hr_begin(int clip) {
    const int S = scale_state().hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, context_state().hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    if (clip) {
        int x1 = draw_state().area_x1, y1 = draw_state().area_y1, x2 = draw_state().area_x2, y2 = draw_state().area_y2;
        // Works on the local copies, so a pass can alter the clip without touching the stored
        // drawing area.
        if (coherence().pass_active & 1) pass_clip_area(&x1, &y1, &x2, &y2);
        int w = x2 - x1 + 1, h = y2 - y1 + 1;
        // OpenGL rejects a negative scissor size and would keep the old rectangle. An inverted
        // area, such as 10 to 5, becomes width 0 and draws nothing.
        if (w < 0) w = 0;
        if (h < 0) h = 0;
        glScissor(S * x1, S * y1, S * w, S * h);
    } else {
        glScissor(0, 0, 1024 * S, 512 * S);
    }
}

// Sets the console's blend modes: 0 averages, 1 adds, 2 subtracts the new colour from the old, 3
// adds a quarter of it. A negative semi, or one with bit 7 set, means no blending. Alpha is always
// taken from the source, so a blend does not mix it with the old value.
void semi_blend_untextured(int semi) {
    if (semi < 0 || (semi & 0x80)) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    const bool acc = settings_state().accurate_blend != 0;
    switch (semi & 3) {
    case 0: {
        const float c = acc ? 128.0f / 255.0f : 0.5f;
        p_glBlendColor(c, c, c, c);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_ONE, GL_ZERO);
        break;
    }
    case 1:
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default: {
        const float c = acc ? 64.0f / 255.0f : 0.25f;
        p_glBlendColor(c, c, c, c);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
    }
}

// Stencil bit 0 stands for the pixel's mask bit; the write mask of 1 protects bit 1, where the
// bloom marks live. Without the check, the bit is replaced by set_mask.
void mask_state(int set_mask, int check_mask) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        // The test needs reference 0, so GL_REPLACE could only write 0. Pixels that pass hold 0,
        // and inverting makes that 1; a second primitive on the same pixel then fails the test and
        // cannot flip it back.
        glStencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void bcls_end_geo(int semi, int mask_set, int mask_check) {
    p_glUniform1i(context_state().geo_uBcls, 0);
    p_glUniform1i(context_state().geo_uBadd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    semi_blend_untextured(int8_t(semi));
    mask_state(mask_set, mask_check);
}

int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
    *tex = *rb = *fbo = 0;
    // A ceiling that makes larger scales fail as an allocation would; 0 turns it off.
    if (context_state().alloc_fail_above > 0 && scale > context_state().alloc_fail_above) return 0;
    // Errors left by earlier calls would otherwise be taken for a failed allocation.
    drain_gl_errors();
    *tex = make_tex(GL_RGBA8, 1024 * scale, 512 * scale, GL_RGBA, GL_UNSIGNED_BYTE);
    *rb = make_depth_stencil(1024 * scale, 512 * scale);
    bool ok = glGetError() == GL_NO_ERROR;
    if (ok) {
        if (attach_colour_depth(fbo, *tex, *rb) == GL_FRAMEBUFFER_COMPLETE) {
            // glClear obeys the scissor and the stencil write mask, so both are opened up first;
            // otherwise parts of the new surface or bits of its stencil could stay undefined.
            glDisable(GL_SCISSOR_TEST);
            glStencilMask(0xFF);
            glClearStencil(0);
            glClearDepth(1.0);
            glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            ok = glGetError() == GL_NO_ERROR;
        } else {
            std::printf("kelvardin: GL FBO incomplete (0x%X)\n", unsigned(context_state().last_fbo_status));
            std::fflush(stdout);
            ok = false;
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    if (ok) return 1;
    // A failure part way frees what was made and zeroes the three names, so the caller keeps
    // nothing half built.
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (*rb) p_glDeleteRenderbuffers(1, rb);
    *fbo = *tex = *rb = 0;
    return 0;
}

// Sets a uniform, so the textured program must be current. Texture unit 2 falls back to up_tex
// when there is no HD texture, and unit 0 is left active for later binds.
void bind_tex_sources(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex, int mask_set) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, vram_tex);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, palette_tex);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, hd_tex ? hd_tex : context_state().up_tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glUniform1i(context_state().uMaskset, mask_set);
}

// Writes only stencil bit 1, with colour off. An opaque batch with b3d 0 only clears marks, one
// with b3d 1 only sets them, and another value runs both draws, clearing first, with geo_uBcls set
// differently for each. A blended batch only sets marks.
void geo_bloom_marks(int semi, int b3d, int set_mask, GLenum mode, int count) {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glUniform1i(context_state().geo_uBadd, (semi == 1 || semi == 3) ? 1 : 0);
    if (b3d != 1 && semi < 0) {
        glStencilFunc(GL_ALWAYS, 0, 2);
        p_glUniform1i(context_state().geo_uBcls, 2);
        glDrawArrays(mode, 0, count);
    }
    if (semi >= 0 || b3d != 0) {
        glStencilFunc(GL_ALWAYS, 2, 2);
        p_glUniform1i(context_state().geo_uBcls, 1);
        glDrawArrays(mode, 0, count);
    }
    bcls_end_geo(semi, set_mask, draw_state().mask_check);
}

// Leaves the new framebuffer bound and stores its name even when incomplete, so the caller can
// delete it.
GLenum attach_colour_depth(GLuint* fbo, GLuint tex, GLuint rb) {
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    context_state().last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    return context_state().last_fbo_status;
}

void bind_for_clear(GLuint fbo) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
}

GLuint make_depth_stencil(int w, int h) {
    GLuint rb = 0;
    p_glGenRenderbuffers(1, &rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return rb;
}

void flat_batch_draw_hr_lines(int tri_n, int lines) {
    // Line records exist only with window tiles, which come with a later stage; draw the triangles.
    (void)lines;
    glLineWidth(float(scale_state().hr_scale));
    if (tri_n > 0) glDrawArrays(GL_TRIANGLES, 0, tri_n);
}

void flush_flat_batch_impl() {
    if (batch_state().fb_n == 0) return;
    draw_companion(1);
    wide_stencil_ready();
    const bool lines = (batch_state().fb_mode & 1) != 0;
    if (lines && !(scale_state().hiw && scale_state().hiw_n > 0)) hiw_flush_queue();
    const int n = batch_state().fb_n, m = batch_state().fbl_n;
    const int semi = batch_state().fb_semi, set_mask = batch_state().fb_mask, depth = batch_state().fb_depth;
    // Zeroed before drawing, so a flush reached from the calls below finds an empty batch and
    // returns. The vertices stay in their array until the wide pass has read them, so nothing may
    // be queued before this function ends.
    batch_state().fb_n = 0;
    batch_state().fbl_n = 0;
    footprint_drawn(1);
    hr_begin(1);
    semi_blend_untextured(semi);
    mask_state(set_mask, draw_state().mask_check);
    if (lines) glLineWidth(float(scale_state().hr_scale));
    geo_program_begin(batch_state().fb, batch_state().fb_ex, n);
    p_glBindVertexArray(context_state().geo_vao);
    upload_vertices(context_state().geo_ex_vbo, batch_state().fb_ex, size_t(n) * sizeof(GeoExact));
    upload_vertices(context_state().geo_vbo, batch_state().fb, size_t(n) * sizeof(GeoVertex));
    depth_apply_ex(depth, 0);
    if (m > 0)
        flat_batch_draw_hr_lines(n, m);
    else
        glDrawArrays(lines ? GL_LINES : GL_TRIANGLES, 0, n);
    if (settings_state().bcls_on && depth != 2 && !(coherence().fg_drawing & 1))
        geo_bloom_marks(semi, batch_state().fb_b3d, set_mask, lines ? GL_LINES : GL_TRIANGLES, n);
    depth_restore_ex(depth, 0, n);
    geo_program_end();
    WideBatch wb;
    wb.lines = lines;
    wb.n = n;
    wb.verts = &batch_state().fb[0].x;
    wb.semi = semi, wb.set_mask = set_mask, wb.depth = depth, wb.b3d = batch_state().fb_b3d,
    wb.gate = batch_state().fb_gate;
    wide_batch_pass(wb);
    reset_draw_state();
}

// A negative cls draws opaque. Class 4 without the mask check blends in one pass. Other classes
// take two passes, unblended first and blended second, told apart by uSemipass. Class 4 must not
// come with the mask check, since cls & 3 would turn it into mode 0; the LLE policy sees to that.
void tex_draw_passes_ex(int n, int cls, int set_mask, int check_mask, int textured, int b3d) {
    p_glUniform1i(context_state().uSemimode, cls > 0 ? cls : 0);
    if (cls < 0) {
        glDisable(GL_BLEND);
        mask_state(set_mask, check_mask);
        p_glUniform1i(context_state().uSemipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, n);
        // Without writing colour, this second draw flips the stencil bit under texels that carry
        // the mask bit themselves, where the first draw left it 0.
        if (check_mask) {
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            p_glUniform1i(context_state().uSemipass, 2);
            glDrawArrays(GL_TRIANGLES, 0, n);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!set_mask && textured) {
            // The single pass does not put a texel's own mask bit into the stencil, so the stencil
            // is marked out of date.
            fill_copy_state().stencil_valid = 0;
        }
    } else if (cls == 4 && !check_mask) {
        glEnable(GL_BLEND);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // Dual-source blending: the result is the first output plus the old colour times the
        // second output's alpha. A factor of 0 makes a fragment opaque and 1 adds it, so opaque
        // and blended texels can share the draw.
        p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (!set_mask) {
            glDisable(GL_STENCIL_TEST);
            fill_copy_state().stencil_valid = 0;
        } else {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        p_glUniform1i(context_state().uSemipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, n);
    } else {
        glDisable(GL_BLEND);
        mask_state(set_mask, check_mask);
        p_glUniform1i(context_state().uSemipass, 1);
        glDrawArrays(GL_TRIANGLES, 0, n);
        semi_blend_untextured(cls & 3);
        mask_state(1, check_mask);  // STP texels carry the mask bit
        p_glUniform1i(context_state().uSemipass, 2);
        glDrawArrays(GL_TRIANGLES, 0, n);
    }
    if (settings_state().bcls_on && !(coherence().fg_drawing & 1)) {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDisable(GL_BLEND);
        glEnable(GL_STENCIL_TEST);
        glStencilMask(2);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        // Opaque batches whose b3d is not 1 clear the bloom bit; the rest set it.
        if (cls < 0 && b3d != 1) {
            glStencilFunc(GL_ALWAYS, 0, 2);
            p_glUniform1i(context_state().tex_uBcls, 2);
        } else {
            glStencilFunc(GL_ALWAYS, 2, 2);
            p_glUniform1i(context_state().tex_uBcls, 1);
        }
        glDrawArrays(GL_TRIANGLES, 0, n);
        p_glUniform1i(context_state().tex_uBcls, 0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStencilMask(1);
        mask_state(set_mask, check_mask);
    }
}

void flush_tex_batch_impl() {
    if (batch_state().tb_n == 0) return;
    draw_companion(0);
    wide_stencil_ready();
    const int n = batch_state().tb_n;
    batch_state().tb_n = 0;
    footprint_drawn(0);
    ++batch_state().cw_batches;
    ++batch_state().batch_total;
    // Only the outermost flush starts and stops the timer, so a nested one is not counted twice in
    // cw_flush_ms.
    if (batch_state().cw_flush_depth++ == 0) s_cw_t0 = SDL_GetPerformanceCounter();
    hr_begin(1);
    tex_program_begin(tex_kinds_of(batch_state().tb, n));
    // Without a bank texture both texels and palette come from raw_tex. With one, the palette
    // still comes from raw_tex when tb_bank_live_clut is set.
    const GLuint vram_tex = batch_state().tb_bank_tex ? batch_state().tb_bank_tex : context_state().raw_tex;
    const GLuint palette_tex = (!batch_state().tb_bank_tex || batch_state().tb_bank_live_clut)
                                   ? context_state().raw_tex
                                   : batch_state().tb_bank_tex;
    bind_tex_sources(vram_tex, palette_tex, batch_state().tb_hd_tex, batch_state().tb_mask);
    p_glBindVertexArray(context_state().tex_vao);
    upload_vertices(context_state().tex_vbo, batch_state().tb, size_t(n) * sizeof(TexVertex));
    depth_apply_ex(batch_state().tb_depth, 1);
    tex_draw_passes_ex(n, batch_state().tb_semi, batch_state().tb_mask, draw_state().mask_check, 1,
                       batch_state().tb_b3d);
    upload_state().raw_read_queued = true;
    depth_restore_ex(batch_state().tb_depth, 1, n);
    tex_program_end();
    WideBatch wb;
    wb.textured = true;
    wb.n = n;
    wb.verts = &batch_state().tb[0].x;
    wb.semi = batch_state().tb_semi, wb.set_mask = batch_state().tb_mask, wb.depth = batch_state().tb_depth,
    wb.b3d = batch_state().tb_b3d, wb.gate = batch_state().tb_gate;
    wb.vram_tex = vram_tex, wb.palette_tex = palette_tex, wb.hd_tex = batch_state().tb_hd_tex;
    wide_batch_pass(wb);
    reset_draw_state();
    if (--batch_state().cw_flush_depth == 0)
        batch_state().cw_flush_ms +=
            double(SDL_GetPerformanceCounter() - s_cw_t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
}

}  // namespace glr

using namespace glr;

extern "C" {

// Lists the sites in slot order, not by count, and returns how many were written, up to max.
// Either array may be null.
int gl_renderer_batch_sites(int flat, int ids[], uint64_t counts[], int max) {
    gl_rth_acquire("batch_sites");
    int k = 0;
    for (const auto& e : s_batch_sites[flat ? 1 : 0]) {
        if (k >= max) break;
        if (!e.site) continue;
        if (ids) ids[k] = int(e.site);
        if (counts) counts[k] = e.count;
        ++k;
    }
    return k;
}

int gl_renderer_set_texture_window_batching(int on) {
    gl_rth_acquire("set_texture_window_batching");
    batch_state().twin_batching = on != 0;
    return batch_state().twin_batching;
}

uint32_t gl_renderer_get_texture_window_batching(void) { return uint32_t(batch_state().twin_batching); }

uint64_t gl_renderer_batch_diag(GlBatchDiag* out) {
    gl_rth_acquire("batch_diag");
    if (out) {
        out->total = batch_state().batch_total;
        // The size is that of the source array, so the reasons member of GlBatchDiag must be at
        // least as large.
        std::memcpy(out->reasons, batch_state().batch_reason, sizeof(batch_state().batch_reason));
    }
    return batch_state().batch_total;
}

const char* gl_batch_policy_name(void) { return "LLE"; }

// Class 4 allows the single blended pass, whose add equation cannot subtract; mode 2, and any mode
// under the mask check, keeps its own number. So 1 without the check gives 4, 2 gives 2, and 0
// with the check gives 0. Opaque gives -1 and ignores batchable.
void gl_batch_policy_lle(int semi, int mask_check, int batchable, int* cls, uint32_t* unbatchable) {
    if (semi < 0) {
        *cls = -1;
        *unbatchable = 0;
        return;
    }
    *cls = (mask_check != 0 || semi == 2) ? semi : 4;
    *unbatchable = batchable == 0 ? 1u : 0u;
}

// Differs from the LLE policy only when neither mode 2 nor the mask check is present: opaque
// primitives also get class 4 and batchable is ignored, so opaque and blended ones can share a
// class.
void gl_batch_policy_hle(int semi, int mask_check, int batchable, int* cls, uint32_t* unbatchable) {
    if (semi == 2 || mask_check != 0) {
        gl_batch_policy_lle(semi, mask_check, batchable, cls, unbatchable);
        return;
    }
    *cls = 4;
    *unbatchable = 0;
}

}  // extern "C"
