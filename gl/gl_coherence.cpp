// VRAM authority and coherence: which copy of VRAM is newest (the CPU image the software rasteriser draws into,
// or the GPU surfaces), the dirty state that says where one copy is behind the other, the read-back that brings
// the CPU image up to date, the coherence ring that logs every reconciliation, the present-dirty cells, and the
// probes that inspect all of it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/diag_state.h"
#include "diag/netplay_hooks.h"
#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_fill_copy.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_stereo.h"
#include "gl/gl_submit.h"
#include "gl/gl_upload.h"
#include "gpu/gpu.h"
#include "hdtex/gpu_hd_textures.h"

namespace glr {

namespace detail {
// Starts from the defaults of CoherenceState: nothing dirty, no CPU-side authority flag raised,
// and -1 as the last present path.
CoherenceState g_coherence;
}  // namespace detail

// Raises the count to two rather than assigning it, so a longer run set by
// gl_renderer_invalidate_present is not cut short.
void present_setting_changed() {
    if (coherence().force_present_remaining < 2) coherence().force_present_remaining = 2;
}

namespace {

// A record can be read back until 65536 newer ones have been written over the ring;
// gl_renderer_coh_get refuses older indices.
constexpr uint64_t kRingSize = 65536;
GlCoherenceRecord s_coh_ring[kRingSize] = {};
// Read by the diagnostic readers, which may run on another thread than the writer.
std::atomic<uint64_t> s_coh_seq{0};

// One bit per 16-pixel column, 64 columns across the 1024-wide VRAM, both ends inclusive. For x0 =
// 20, x1 = 50 the columns are 1 to 3: hi is 0b1111, lo is 0b1, the mask 0b1110. Column 63 takes
// its own branch because a shift by 64 is undefined. Callers clip x to 0..1023 first.
uint64_t column_mask(int x0, int x1) {
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    const uint64_t hi = c1 >= 63 ? ~0ull : ((1ull << (c1 + 1)) - 1);
    const uint64_t lo = (1ull << c0) - 1;
    return hi & ~lo;
}

}  // namespace

// Any one of the three flags makes the CPU image the newer copy. Netplay hooks are not part of
// this test; ensure_cpu and blend_box_settle check them separately.
bool gpu_authority() {
    return !coherence().cpu_auth_dual && !coherence().hd_native_authority && !coherence().depth24_skip_up;
}

// Corners are inclusive and clipped to VRAM; a box that ends up empty changes nothing. The result
// is one bounding box, so it can cover pixels nobody added: (0,0)-(9,9) joined with
// (100,100)-(109,109) gives (0,0)-(109,109). While any is 0 the stored corners carry no meaning
// and are replaced, not merged.
void rect_add(GlDirtyRect* r, int x0, int y0, int x1, int y1) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > 1023) x1 = 1023;
    if (y1 > 511) y1 = 511;
    if (x1 < x0 || y1 < y0) return;
    if (!r->any) {
        *r = GlDirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    if (x0 < r->x0) r->x0 = x0;
    if (y0 < r->y0) r->y0 = y0;
    if (x1 > r->x1) r->x1 = x1;
    if (y1 > r->y1) r->y1 = y1;
}

// Sets or clears whole 16x16 cells, every cell the clipped rectangle touches. The single pixel
// (17,33) maps to bit 1 of row 2.
void present_dirty_rect(int x0, int y0, int x1, int y1, int set) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > 1023) x1 = 1023;
    if (y1 > 511) y1 = 511;
    if (x1 < x0 || y1 < y0) return;
    const uint64_t m = column_mask(x0, x1);
    for (int r = y0 >> 4; r <= (y1 >> 4); ++r) {
        if (set)
            coherence().present_dirty[r] |= m;
        else
            coherence().present_dirty[r] &= ~m;
    }
    if (set) ++coherence().probe_dirty_marks;
}

void present_dirty_all() {
    for (uint64_t& row : coherence().present_dirty) row = ~0ull;
    coherence().last_present_path = -1;
}

// Needs one writer at a time: the sequence is loaded and stored separately, so two concurrent
// writers would take the same slot. The reasons passed here are 5 for a primitive, 7 for a
// read-back, 8 for a finished present, 10 for a peek and 11 for a full comparison.
void coh_record(int reason, int x0, int y0, int x1, int y1) {
    const uint64_t seq = s_coh_seq.load(std::memory_order_relaxed);
    GlCoherenceRecord& r = s_coh_ring[seq % kRingSize];
    r = GlCoherenceRecord{};
    r.frame = uint32_t(s_frame_count);
    r.reason = uint8_t(reason);
    r.x0 = int16_t(x0);
    r.y0 = int16_t(y0);
    r.x1 = int16_t(x1);
    r.y1 = int16_t(y1);
    // Stored with release after the record is filled, so a reader that loads this count with
    // acquire also sees the fields of the records it covers.
    s_coh_seq.store(seq + 1, std::memory_order_release);
}

// Takes the bounding box of a primitive, clips it to the draw area and then to VRAM, and spreads
// it over the dirty state. With nverts equal to 2 the third vertex is not read; any other value
// reads all three.
void mark_prim_dirty(const int xs[3], const int ys[3], int nverts) {
    ++coherence().scene_prims;
    int xmin = xs[0] < xs[1] ? xs[0] : xs[1], xmax = xs[0] < xs[1] ? xs[1] : xs[0];
    int ymin = ys[0] < ys[1] ? ys[0] : ys[1], ymax = ys[0] < ys[1] ? ys[1] : ys[0];
    if (nverts != 2) {
        if (xs[2] < xmin) xmin = xs[2];
        if (xs[2] > xmax) xmax = xs[2];
        if (ys[2] < ymin) ymin = ys[2];
        if (ys[2] > ymax) ymax = ys[2];
    }
    // The extra pixel on the right and bottom is added before the draw-area clip, so it cannot
    // push the box outside that area.
    if (draw_state().pc_valid) {
        ++xmax;
        ++ymax;
    }
    ++coherence().bdg_prims;
    if (coherence().ptrace_n < 200) ++coherence().ptrace_n;
    const int ax0 = xmin > draw_state().area_x1 ? xmin : draw_state().area_x1;
    const int ay0 = ymin > draw_state().area_y1 ? ymin : draw_state().area_y1;
    const int ax1 = xmax < draw_state().area_x2 ? xmax : draw_state().area_x2;
    const int ay1 = ymax < draw_state().area_y2 ? ymax : draw_state().area_y2;
    const int x0 = ax0 > 0 ? ax0 : 0, y0 = ay0 > 0 ? ay0 : 0;
    const int x1 = ax1 < 1023 ? ax1 : 1023, y1 = ay1 < 511 ? ay1 : 511;
    // A primitive wholly outside the draw area gives an inverted box: x from 10 to 20 with area_x1
    // = 100 leaves ax0 = 100 and ax1 = 20. It marks no rectangle, yet is still counted and logged
    // with those corners.
    const bool empty = x1 < x0 || y1 < y0;
    if (!empty) {
        rect_add(&coherence().pack_dirty, x0, y0, x1, y1);
        if (scale_state().out_scale >= 2) rect_add(&coherence().stencil_stale, x0, y0, x1, y1);
    }
    // gpu_dirty rises even for an empty box. If cpu_dirty has no rectangle by then, ensure_cpu
    // reads back the whole of VRAM.
    if (gpu_authority()) {
        if (!empty) rect_add(&coherence().cpu_dirty, x0, y0, x1, y1);
        coherence().gpu_dirty = 1;
    }
    coh_record(5, ax0, ay0, ax1, ay1);
    if (!empty) present_dirty_rect(x0, y0, x1, y1, 1);
}

// Brings the CPU image up to date by reading the cpu_dirty box from raw_fbo straight into it. Does
// nothing when the rasteriser is not ready or the GPU has drawn nothing new.
void ensure_cpu() {
    if (context_state().raster_ok.load() != 1 || !coherence().gpu_dirty) return;
    // The dirty state is left standing here, so a later call from another thread still performs
    // the read-back.
    if (coherence().rth_on && on_render_thread()) return;
    // The CPU image is the newer copy in these modes; a read-back would overwrite it with older
    // pixels, so the pending state is dropped instead.
    if (coherence().cpu_auth_dual || coherence().hd_native_authority || coherence().depth24_skip_up ||
        netplay_hooks_active()) {
        coherence().gpu_dirty = 0;
        coherence().cpu_dirty.any = 0;
        return;
    }
    // Batched draws and queued uploads must land before pack_flush, which refreshes the raw words
    // that glReadPixels takes below.
    flush_flat_at(7101);
    flush_tex_at(7101);
    flush_cpu_upload();
    pack_flush();
    int x0 = 0, y0 = 0, x1 = 1023, y1 = 511;
    if (coherence().cpu_dirty.any)
        x0 = coherence().cpu_dirty.x0, y0 = coherence().cpu_dirty.y0, x1 = coherence().cpu_dirty.x1,
        y1 = coherence().cpu_dirty.y1;
    // Words an open upload has already written into the CPU image are handed over only when it completes: they
    // must survive the read-back, or the completed upload would carry the GPU's pixels in their place.
    int ux = 0, uy = 0, uw = 0, uh = 0, written = 0;
    std::vector<uint16_t> kept;
    if (draw_state().vram && gpu_open_upload(&ux, &uy, &uw, &uh, &written) && written > 0) {
        kept.resize(size_t(written));
        // Written words run row by row through the upload rectangle and wrap at the VRAM edges.
        // With ux = 1020 and uw = 8, word 5 sits in column (1020 + 5) & 1023 = 1 of the first row.
        for (int i = 0; i < written; ++i)
            kept[size_t(i)] = draw_state().vram[size_t((uy + i / uw) & 511) * 1024 + size_t((ux + i % uw) & 1023)];
    }
    if (draw_state().vram) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().raw_fbo);
        // A row length of 1024 makes each row of a narrower box land at the VRAM stride; without
        // it the rows would be packed end to end.
        glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glReadPixels(x0, y0, x1 - x0 + 1, y1 - y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                     draw_state().vram + size_t(y0) * 1024 + size_t(x0));
        // Back to GL's default pack state, which other reads in the context may rely on.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    // With no open upload kept is empty, so the loop body never runs and uw, still 0, is never a
    // divisor.
    for (size_t i = 0; i < kept.size(); ++i)
        draw_state().vram[size_t((uy + int(i) / uw) & 511) * 1024 + size_t((ux + int(i) % uw) & 1023)] = kept[i];
    coherence().gpu_dirty = 0;
    coherence().cpu_dirty.any = 0;
    coh_record(7, x0, y0, x1, y1);
}

namespace {
// Blended pixels not yet rounded to five bits, as one inclusive bounding box.
GlDirtyRect s_blend_box = {};
}

void blend_box_note(int x0, int y0, int x1, int y1) {
    if (exact_mode()) rect_add(&s_blend_box, x0, y0, x1, y1);
}

void blend_box_forget() { s_blend_box = GlDirtyRect{}; }

// Rounds the noted pixels by reading their packed 16-bit words, storing these in the CPU image and
// uploading them again. A rectangle that misses the box leaves it noted for later.
void blend_box_settle(int x0, int y0, int x1, int y1) {
    const GlDirtyRect r = s_blend_box;
    if (!r.any || x1 < r.x0 || x0 > r.x1 || y1 < r.y0 || y0 > r.y1) return;
    // Forgotten before the checks and flushes, so the early returns below drop the box too, and a
    // settle reached again during the flushes would find nothing to do.
    s_blend_box = GlDirtyRect{};
    if (context_state().raster_ok.load() != 1 || !draw_state().vram || !exact_mode()) return;
    // Here the CPU image is the authority, and the words read from the GPU must not replace it.
    if (coherence().cpu_auth_dual || coherence().hd_native_authority || coherence().depth24_skip_up ||
        netplay_hooks_active())
        return;
    flush_flat_at(7111);
    flush_tex_at(7111);
    flush_cpu_upload();
    pack_flush();
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    std::vector<uint16_t> words(size_t(w) * size_t(h));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().raw_fbo);
    // Rows are tightly packed in the buffer. Under the default alignment of 4, a box 3 words wide
    // would be padded from 6 to 8 bytes a row.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The CPU image takes the rounded words (except those an open upload has written and not yet handed over)
    // and sends them back up.
    int ux = 0, uy = 0, uw = 0, uh = 0, written = 0;
    const bool open = gpu_open_upload(&ux, &uy, &uw, &uh, &written) != 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const int x = r.x0 + i, y = r.y0 + j;
            if (open) {
                // Inverse of the upload's wrapped addressing. With ux = 1020 and uw = 8, x = 2
                // gives ox = 6; on the upload's second row that is word 14, so with 10 words
                // written it is not skipped.
                const int ox = (x - ux) & 1023, oy = (y - uy) & 511;
                if (ox < uw && oy < uh && oy * uw + ox < written) continue;
            }
            draw_state().vram[size_t(y) * 1024 + size_t(x)] = words[size_t(j) * size_t(w) + size_t(i)];
        }
    up_add(r.x0, r.y0, r.x1, r.y1);
    flush_cpu_upload();
}

// Discards pending dirty state without any read-back or upload. Authority flags and present cells
// keep their values.
void coherence_reset() {
    blend_box_forget();
    coherence().cpu_dirty = GlDirtyRect{};
    coherence().pack_dirty = GlDirtyRect{};
    coherence().stencil_stale = GlDirtyRect{};
    coherence().gpu_dirty = 0;
    fill_copy_state().stencil_valid = 1;
    depth24_forget_band();
}

}  // namespace glr

using namespace glr;

extern "C" {

// Counts every record ever written, not those still held; the readable indices are the last 65536
// below it.
uint64_t gl_renderer_coh_total(void) {
    gl_rth_acquire("coh_total");
    return s_coh_seq.load(std::memory_order_acquire);
}

int gl_renderer_coh_get(uint64_t index, GlCoherenceRecord* out) {
    gl_rth_acquire("coh_get");
    const uint64_t total = s_coh_seq.load(std::memory_order_acquire);
    // With a total of 70000 the oldest readable index is 4464, exactly 65536 back.
    if (!out || index >= total || total - index > kRingSize) return 0;
    *out = s_coh_ring[index % kRingSize];
    return 1;
}

// Makes the GPU surfaces match the CPU image by uploading all of VRAM. Returns 1 when a
// CPU-authority mode is on, and 0 otherwise, including when the renderer is not ready.
int gl_renderer_restage_vram_after_savestate(void) {
    gl_rth_acquire("restage_vram_after_savestate");
    if (!gl_renderer_ready() || !draw_state().vram) return 0;
    gpu_hd_textures_restage();
    // Rectangles still queued are covered by the full-VRAM upload added below.
    up_reset();
    depth24_forget_band();
    // Lowered for the full upload, and raised again afterwards if the display is in 24-bit mode
    // and the caller is not the render thread.
    coherence().depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (!on_render_thread() && gpu_display_is_depth24()) {
        coherence().depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
    if (coherence().cpu_auth_dual || coherence().hd_native_authority) {
        coherence().gpu_dirty = 0;
        coherence().cpu_dirty.any = 0;
        return 1;
    }
    return 0;
}

// Turning this on drops a pending read-back instead of performing it, so GPU-only pixels reach the
// CPU image only if gl_renderer_sync_cpu ran beforehand.
int gl_renderer_set_cpu_auth_dual(int on) {
    gl_rth_acquire("set_cpu_auth_dual");
    coherence().cpu_auth_dual = on != 0;
    if (coherence().cpu_auth_dual) {
        coherence().gpu_dirty = 0;
        coherence().cpu_dirty.any = 0;
    }
    return coherence().cpu_auth_dual;
}

int gl_renderer_cpu_auth_dual(void) { return coherence().cpu_auth_dual; }

void gl_renderer_set_hd_texture_mode(int on) {
    gl_rth_acquire("set_hd_texture_mode");
    coherence().hd_authority_pending = 0;
    const bool ready = gl_renderer_ready() != 0;
    // Switching on while rth_a0_open is set is merely noted as pending. Each call clears the note
    // first, so a later request to switch off cancels it.
    if (!coherence().hd_native_authority && ready && coherence().rth_a0_open && on) {
        coherence().hd_authority_pending = 1;
        return;
    }
    const int want = on != 0;
    if (want == coherence().hd_native_authority) return;
    if (ready) {
        flush_flat_at(7102);
        flush_tex_at(7102);
        flush_cpu_upload();
        hiw_flush_queue();
        // The newer copy is carried across before the flag changes. On the way in this order is
        // essential: ensure_cpu skips the read-back once hd_native_authority is set. On the way
        // out the CPU image is uploaded to the GPU.
        if (!want)
            gl_renderer_restage_vram_after_savestate();
        else
            ensure_cpu();
    }
    coherence().hd_native_authority = want;
    coherence().fg_broken = 1;
    coherence().gpu_dirty = 0;
    coherence().cpu_dirty.any = 0;
    if (want) submit_state().selected_bank_tex = 0;
}

void gl_renderer_flush_cpu_uploads(void) {
    gl_rth_acquire("flush_cpu_uploads");
    if (!gl_renderer_ready()) return;
    flush_flat_at(7103);
    flush_tex_at(7103);
    flush_cpu_upload();
}

void gl_renderer_sync_cpu(void) {
    gl_rth_acquire("sync_cpu");
    ensure_cpu();
}

void gl_renderer_invalidate_present(void) {
    gl_rth_acquire("invalidate_present");
    stereo_drop_pair();
    present_dirty_all();
    coherence().last_present_path = -1;
    // Each completed present with a non-empty rectangle takes one off this count in
    // gl_renderer_present_done_rect.
    coherence().force_present_remaining = 8;
    // A held copy shows what VRAM was before whatever invalidated it (a state load, a front-end change).
    settings_state().hold_kind = 0;
    interp_blend_reset();
}

void gl_renderer_present_done_rect(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    present_dirty_rect(x, y, x + w - 1, y + h - 1, 0);
    ++coherence().probe_swap;
    if (coherence().force_present_remaining > 0) --coherence().force_present_remaining;
    coh_record(8, x, y, x + w - 1, y + h - 1);
}

void gl_renderer_present_probe_reset(void) {
    gl_rth_acquire("present_probe_reset");
    coherence().probe_skip = coherence().probe_swap = coherence().probe_dirty_marks = 0;
}

// Hands over each requested counter and zeroes it; a counter whose pointer is null keeps running.
// The forced-present count is read without being reset.
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks, int32_t* force_remaining) {
    gl_rth_acquire("present_probe_take");
    if (skips) *skips = coherence().probe_skip, coherence().probe_skip = 0;
    if (swaps) *swaps = coherence().probe_swap, coherence().probe_swap = 0;
    if (marks) *marks = coherence().probe_dirty_marks, coherence().probe_dirty_marks = 0;
    if (force_remaining) *force_remaining = coherence().force_present_remaining;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    gl_rth_acquire("present_rect_dirty");
    if (w <= 0 || h <= 0 || !gl_renderer_ready()) return 0;
    const int x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
    // Summed in 64 bits so a large x + w cannot overflow before it is clipped.
    const int64_t xe = int64_t(x) + w, ye = int64_t(y) + h;
    const int x1 = int(xe < 1024 ? xe : 1024), y1 = int(ye < 512 ? ye : 512);
    if (x1 <= x0 || y1 <= y0) return 0;
    // x1 and y1 are exclusive here, hence the minus one: x = 0 with w = 16 must test column 0
    // alone, not column 1.
    const uint64_t m = column_mask(x0, x1 - 1);
    for (int r = y0 >> 4; r <= ((y1 - 1) >> 4); ++r)
        if (coherence().present_dirty[r] & m) return 1;
    return 0;
}

// A rectangle that leaves VRAM is refused rather than clipped, since dst is filled as w by h words
// without gaps.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst) {
    gl_rth_acquire("fbo_peek");
    if (!gl_renderer_ready() || !dst || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
    // Pending batches land first, or the peek would read words older than the draws already made.
    flush_flat_at(7105);
    flush_tex_at(7105);
    flush_cpu_upload();
    // Adding the rectangle to pack_dirty has pack_flush repack it even if no draw had marked it.
    rect_add(&coherence().pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(10, x, y, x + w - 1, y + h - 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

// Compares all of VRAM on the GPU with the CPU image, changing neither the CPU image nor its dirty
// state directly. Returns 0 on failure, otherwise the number of samples plus one, so identical
// copies give 1.
int gl_renderer_vram_diff(uint32_t* count, int32_t bbox[4], int32_t sample_xy[8][2], uint16_t sample_val[8][2]) {
    gl_rth_acquire("vram_diff");
    if (!gl_renderer_ready() || !draw_state().vram) return 0;
    std::vector<uint16_t> gpu;
    try {
        // An allocation failure becomes a return of 0, because an exception must not cross the C
        // interface.
        gpu.resize(size_t(1024) * 512);
    } catch (...) {
        return 0;
    }
    flush_flat_at(7104);
    flush_tex_at(7104);
    flush_cpu_upload();
    coherence().pack_dirty = GlDirtyRect{0, 0, 1023, 511, 1};
    pack_flush();
    coh_record(11, 0, 0, 1023, 511);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    uint32_t n = 0;
    int samples = 0;
    // Starts inverted so the first mismatch sets all four sides. With no mismatch the caller
    // receives 1024, 512, -1, -1.
    int32_t box[4] = {1024, 512, -1, -1};
    for (int yy = 0; yy < 512; ++yy) {
        for (int xx = 0; xx < 1024; ++xx) {
            const uint16_t g = gpu[size_t(yy) * 1024 + size_t(xx)],
                           c = draw_state().vram[size_t(yy) * 1024 + size_t(xx)];
            if (g == c) continue;
            ++n;
            if (xx < box[0]) box[0] = xx;
            if (yy < box[1]) box[1] = yy;
            if (xx > box[2]) box[2] = xx;
            if (yy > box[3]) box[3] = yy;
            // Samples the 1st, 978th, 1955th mismatch and so on, up to eight, which spreads them
            // out instead of taking eight neighbours. Each value pair holds the GPU word first,
            // then the CPU word.
            if (samples < 8 && n % 977 == 1) {
                if (sample_xy) sample_xy[samples][0] = xx, sample_xy[samples][1] = yy;
                if (sample_val) sample_val[samples][0] = g, sample_val[samples][1] = c;
                ++samples;
            }
        }
    }
    if (count) *count = n;
    if (bbox) std::memcpy(bbox, box, sizeof(box));
    return samples + 1;
}

void gl_renderer_diag(int32_t* gpu_dirty, GlPendingUploadDiag* uploads, GlPackDiag* pack) {
    gl_rth_acquire("diag");
    if (gpu_dirty) *gpu_dirty = coherence().gpu_dirty;
    if (uploads) {
        *uploads = GlPendingUploadDiag{upload_state().up_nrects, 0, 0, 0, 0};
        for (int i = 0; i < upload_state().up_nrects; ++i) {
            const GlDirtyRect& r = upload_state().up_rects[i];
            // The first rectangle seeds the box, as the zeros set above would otherwise pin its
            // left and top to 0.
            if (i == 0 || r.x0 < uploads->x0) uploads->x0 = r.x0;
            if (i == 0 || r.y0 < uploads->y0) uploads->y0 = r.y0;
            if (i == 0 || r.x1 > uploads->x1) uploads->x1 = r.x1;
            if (i == 0 || r.y1 > uploads->y1) uploads->y1 = r.y1;
        }
    }
    if (pack)
        *pack = GlPackDiag{coherence().pack_dirty.any, coherence().pack_dirty.x0, coherence().pack_dirty.y0,
                           coherence().pack_dirty.x1, coherence().pack_dirty.y1};
}

uint64_t gl_renderer_perf_prim_split(double* textured_share) {
    gl_rth_acquire("perf_prim_split");
    // The share is 0.0 when no primitive was counted, which avoids dividing by zero.
    if (textured_share)
        *textured_share =
            coherence().scene_prims ? double(submit_state().scene_prims_tex) / double(coherence().scene_prims) : 0.0;
    return coherence().scene_prims;
}

int gl_renderer_perf_aggregate(int, GlPerfAggregate* out) {
    gl_rth_acquire("perf_aggregate");
    if (out) std::memset(out, 0, sizeof(*out));
    return 0;
}

}  // extern "C"
