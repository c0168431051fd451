// The picture's half of a render-pass transaction: at the begin every VRAM surface's copy of the pass rectangle
// is backed up (scaled colour and stencil, raw VRAM, the widescreen band, the CPU image); while it is open every
// VRAM write outside the rectangle is backed up first (journalled) or refused; at the end the drawing is captured
// or kept and every surface is put back. Backups stay allocated and are reused by the next transaction of the
// same rectangle.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_fill_copy.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_mod_hooks.h"
#include "gl/gl_pass.h"
#include "gl/gl_pass_guard.h"
#include "gl/gl_pass_internal.h"
#include "gl/gl_rth.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gl/gl_window.h"
#include "platform/env.h"

namespace glr {

namespace detail {
PassState g_pass_state;
}  // namespace detail

namespace {

// Flush-statistics sites of the pass layer.
constexpr int kSitePassBegin = 24124, kSitePassJournal = 24125, kSitePassEnd = 24126, kSiteLocalEnd = 24127;

// A colour texture with an optional depth-stencil renderbuffer and its framebuffer, made once per size.
struct PassSurface {
    // Zero names mean nothing has been made yet. A zero size with live names marks a failed build,
    // which the next request deletes and makes again.
    GLuint tex = 0, rb = 0, fbo = 0;
    int w = 0, h = 0;
};

// Backups of the pass rectangle: scaled colour and stencil, raw VRAM at one texel per pixel, and
// the widescreen band over its full width.
PassSurface s_pb_hr, s_pb_raw, s_pb_wide;
// The wide framebuffer the band was copied from, 0 when there was none. The restore writes the
// band back only if the same framebuffer still serves that x.
GLuint s_pb_wide_src = 0;
uint16_t* s_pb_cpu = nullptr;
// Counted in 16-bit pixels, not bytes, so the allocation asks for twice this number.
size_t s_pb_cpu_cap = 0;
// What the backups were taken for. A later transaction may reuse them only while position, size,
// scale and wide source all still match and s_pb_valid is set.
int s_pb_x = 0, s_pb_y = 0, s_pb_w = 0, s_pb_h = 0, s_pb_scale = 0, s_pb_valid = 0;

// The coherence state saved at the begin.
GlDirtyRect s_pb_cpu_dirty = {}, s_pb_pack_dirty = {};
// Both the save and the restore copy sizeof this array, so its length must stay equal to
// upload_state().up_rects.
GlDirtyRect s_pb_up_rects[16] = {};
int s_pb_up_n = 0, s_pb_gpu_dirty = 0, s_pb_stencil_valid = 1, s_pb_force_present = 0, s_pb_last_path = -1;
// The save takes its size from this array and the restore from the live one, so the two lengths
// must agree.
uint64_t s_pb_present_dirty[32] = {};

// Verification.
int s_pass_verify = -1;
// Readbacks made at the begin, against which the surfaces are compared once they have been put
// back.
uint8_t *s_pv_hr = nullptr, *s_pv_raw = nullptr;
size_t s_pv_hr_cap = 0, s_pv_raw_cap = 0;
uint64_t s_pv_cpu_hash = 0;
// Stays 1 while verification is off, so a 0 means a comparison was made and did not match, or its
// readback failed.
int s_pv_ok = 1;

// Counts the writes turned away during a pass, including those no longer printed.
uint32_t s_pass_leaks = 0;
uint64_t s_pj_total = 0, s_pb_reused = 0, s_local_commits = 0;
int s_pass_force_refuse = -1;
int s_pass_kind = 0;  // 0 plain, 1 stereo eye, 2 local view

// The CPU side of the journal. Entry i here and s_pj[i] describe the same area, so both are
// indexed by this count.
PassVramJournal s_pj_cpu = {};
struct JournalGl {
    PassSurface hr, raw;
};
JournalGl s_pj[kPassJournalMax];

// Test hooks: the next restore leaves the pass's value in this raw pixel (x -1: none); framebuffers the pass
// layer makes come out incomplete after this many more (-1: never).
int s_skip_raw_x = -1, s_skip_raw_y = -1;
int s_fail_fbos_after = -1;

// The switch has three states: -1 is not read yet, after which 0 or 1 sticks. The environment is
// therefore consulted once at most, and not at all if gl_renderer_pass_force_refuse set a value
// first.
bool forced_refusal() {
    if (s_pass_force_refuse < 0) {
        s_pass_force_refuse = platform_env_flag("PSX_RENDER_PASS_REFUSE") ? 1 : 0;
        if (s_pass_force_refuse) {
            std::fprintf(stderr, "kelvardin: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
            std::fflush(stderr);
        }
    }
    return s_pass_force_refuse == 1;
}

// Cached the same way as the forced refusal: the environment is read on the first call, and later
// changes to it have no effect.
bool verify_on() {
    if (s_pass_verify < 0) {
        s_pass_verify = platform_env_flag("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
    }
    return s_pass_verify == 1;
}

bool context_ready() { return window_state().ctx.load() && context_state().raster_ok.load() == 1; }

// Each check reads the forced refusal first, so the switch is read (and told) by the first check of any kind.
int pass_status() {
    // The answers are 0 for ready, 1 when the context or the interpolation source is unsuitable, 2
    // when the VRAM state or the debug switch forbids a pass, and 6 when the view is not valid
    // yet.
    const bool refused = forced_refusal();
    InterpView v{};
    interp_view(&v);
    // Written as a negated comparison so that a NaN rate is turned down as well as zero and
    // negative ones.
    if (!context_ready() || !v.enabled || v.suspended || v.source != 1 || !(v.source_hz > 0)) return 1;
    // With the hook null, netplay counts as not allowed, and cpu_auth_dual alone is then enough to
    // refuse the pass.
    const auto netplay_enabled = g_gl_mod_hooks.render_pass_netplay_enabled;
    const bool netplay = netplay_enabled && netplay_enabled();
    if (coherence().hd_native_authority || (coherence().cpu_auth_dual && !netplay) || refused || scale_state().hiw)
        return 2;
    if (!v.valid) return 6;
    return 0;
}

// Needs cpu_auth_dual to be set, the very state in which stereo_status refuses, so the two kinds
// of transaction are not available at the same time.
int local_view_status() {
    const bool refused = forced_refusal();
    if (!context_ready() || !context_state().hr_fbo || settings_state().present_d24) return 1;
    if (refused || !coherence().cpu_auth_dual || scale_state().hiw) return 2;
    return 0;
}

// The 24-bit present setting rules stereo out only when asked from outside the render thread. An
// active wide surface refuses it too, which is why a stereo pass has no band to back up.
int stereo_status() {
    const bool refused = forced_refusal();
    if (!context_ready() || !context_state().hr_fbo || (!on_render_thread() && settings_state().present_d24)) return 1;
    if (wide_state().wide_w > 0 || refused || coherence().hd_native_authority || coherence().cpu_auth_dual ||
        scale_state().hiw)
        return 2;
    return 0;
}

// Needs a current context, since it deletes GL names. Clearing the struct afterwards makes the
// next request build from nothing instead of reusing dead names.
void delete_surface(PassSurface* s) {
    if (s->fbo) p_glDeleteFramebuffers(1, &s->fbo);
    if (s->tex) glDeleteTextures(1, &s->tex);
    if (s->rb) p_glDeleteRenderbuffers(1, &s->rb);
    *s = PassSurface{};
}

// pass_make_color_fbo: a framebuffer of w x h with a colour texture of the given format (and a depth-stencil
// renderbuffer when asked), reused while the size stays.
int pass_make_color_fbo(PassSurface* s, bool depth_stencil, int w, int h, GLenum internal_format, GLenum format,
                        GLenum type) {
    // Only the size is compared, not the format, so a given PassSurface must be requested with the
    // same formats each time.
    if (s->fbo && s->w == w && s->h == h) return 1;
    // Errors left by earlier calls are taken off the queue here. Otherwise the glGetError below
    // would blame them on this allocation and refuse a good framebuffer.
    pass_state().begin_diag.gl_error_before = pass_drain_errors();
    delete_surface(s);
    s->tex = make_tex(internal_format, w, h, format, type);
    if (depth_stencil) s->rb = make_depth_stencil(w, h);
    p_glGenFramebuffers(1, &s->fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s->fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->tex, 0);
    if (s->rb) p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s->rb);
    GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // With the counter at 2, two creations succeed and count it down to 0, and each one after that
    // fails until the hook is set again. Reused surfaces return earlier and do not count.
    if (s_fail_fbos_after == 0)
        status = GL_FRAMEBUFFER_UNSUPPORTED;
    else if (s_fail_fbos_after > 0)
        --s_fail_fbos_after;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ++pass_state().allocs;
    pass_state().begin_diag.fbo_status = status;
    pass_state().begin_diag.gl_error = glGetError();
    // The GL names are kept on failure but the size is zeroed, so the reuse test cannot match and
    // the next call deletes them before trying again.
    if (status != GL_FRAMEBUFFER_COMPLETE || pass_state().begin_diag.gl_error != GL_NO_ERROR) {
        std::printf("kelvardin: GL FBO incomplete (0x%X)\n", unsigned(status));
        std::fflush(stdout);
        s->w = s->h = 0;
        return 0;
    }
    s->w = w, s->h = h;
    return 1;
}

// The depth-stencil buffer is required because the backups copy stencil along with colour.
int make_hr_surface(PassSurface* s, int w, int h) {
    return pass_make_color_fbo(s, true, w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
}
// The integer format keeps each 16-bit VRAM word exact, with no conversion on the way out or back.
int make_raw_surface(PassSurface* s, int w, int h) {
    return pass_make_color_fbo(s, false, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
}

// Copies w x h texels without scaling. Scissor is turned off because it would clip the blit, and
// it stays off afterwards; both framebuffer bindings are left at 0. GL accepts only nearest
// filtering for stencil and for integer colour.
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
    hiw_flush_queue();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

constexpr GLbitfield kColourStencil = GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

// VRAM rows are 1024 pixels apart while the backup is packed at w pixels a row. For x 640, y 10
// the first row starts at pixel 10 * 1024 + 640 = 10880. The caller must have checked that the
// rectangle lies inside VRAM.
void copy_rows_out(uint16_t* dst, const uint16_t* vram, int x, int y, int w, int h) {
    for (int r = 0; r < h; ++r) std::memcpy(dst + size_t(r) * w, vram + size_t(y + r) * 1024 + x, size_t(w) * 2);
}
void copy_rows_in(uint16_t* vram, const uint16_t* src, int x, int y, int w, int h) {
    for (int r = 0; r < h; ++r) std::memcpy(vram + size_t(y + r) * 1024 + x, src + size_t(r) * w, size_t(w) * 2);
}

// Hashes the whole CPU image, 131072 words of 8 bytes, which is 1024 x 512 pixels of 2 bytes.
// Covering all of it also catches a stray write outside the pass rectangle. Without an image the
// answer is 0 both times, so the comparison still matches.
uint64_t cpu_vram_hash() {
    if (!draw_state().vram) return 0;
    uint64_t h = 0x14650FB0739D0383ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(draw_state().vram);
    for (size_t i = 0; i < 131072; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + i * 8, 8);
        h ^= word;
        h *= 0x100000001B3ull;
    }
    return h;
}

// When realloc fails the old buffer and its capacity remain as they were, so the caller still owns
// a valid block.
bool grow(uint8_t** buf, size_t* cap, size_t need) {
    if (*cap >= need) return true;
    auto* p = static_cast<uint8_t*>(std::realloc(*buf, need));
    if (!p) return false;
    *buf = p, *cap = need;
    return true;
}

// pass_verify_read: the scaled and raw copies of the pass rectangle as they are now; false without memory.
bool pass_verify_read(uint8_t** hr, size_t* hr_cap, uint8_t** raw, size_t* raw_cap) {
    // The scaled copy has S * S texels of 4 bytes per VRAM pixel. A 320 x 240 pass at scale 4
    // needs 4,915,200 bytes, and its raw copy 153,600.
    const int S = pass_scale();
    const size_t hr_bytes = size_t(S) * S * pass_state().w * pass_state().h * 4,
                 raw_bytes = size_t(pass_state().w) * pass_state().h * 2;
    if (!grow(hr, hr_cap, hr_bytes) || !grow(raw, raw_cap, raw_bytes)) return false;
    // Rows must be packed without padding to fit the sizes computed above. A raw row of 3 pixels
    // is 6 bytes, which the default alignment of 4 would stretch to 8 and so run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().hr_fbo);
    glReadPixels(pass_state().x * S, pass_state().y * S, pass_state().w * S, pass_state().h * S, GL_RGBA,
                 GL_UNSIGNED_BYTE, *hr);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().raw_fbo);
    glReadPixels(pass_state().x, pass_state().y, pass_state().w, pass_state().h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 *raw);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return true;
}

// Must run after the pending draws and uploads were flushed, so that the saved marks describe the
// same moment as the pixel backups.
void save_coherence() {
    s_pb_cpu_dirty = coherence().cpu_dirty, s_pb_pack_dirty = coherence().pack_dirty;
    std::memcpy(s_pb_up_rects, upload_state().up_rects, sizeof s_pb_up_rects);
    s_pb_up_n = upload_state().up_nrects, s_pb_gpu_dirty = coherence().gpu_dirty,
    s_pb_stencil_valid = fill_copy_state().stencil_valid;
    std::memcpy(s_pb_present_dirty, coherence().present_dirty, sizeof s_pb_present_dirty);
    s_pb_force_present = coherence().force_present_remaining, s_pb_last_path = coherence().last_present_path;
}

// The marks go back together with the pixels. Left as the pass changed them, they would describe
// contents that no longer exist.
void restore_coherence() {
    coherence().cpu_dirty = s_pb_cpu_dirty, coherence().pack_dirty = s_pb_pack_dirty;
    std::memcpy(upload_state().up_rects, s_pb_up_rects, sizeof s_pb_up_rects);
    upload_state().up_nrects = s_pb_up_n, coherence().gpu_dirty = s_pb_gpu_dirty,
    fill_copy_state().stencil_valid = s_pb_stencil_valid;
    std::memcpy(coherence().present_dirty, s_pb_present_dirty, sizeof coherence().present_dirty);
    coherence().force_present_remaining = s_pb_force_present, coherence().last_present_path = s_pb_last_path;
}

// Keeps the pointer, not a copy, so the reason must outlive the call, as a string literal does.
// The 0 is what the begin functions return for a transaction that did not open.
int refuse(const char* reason) {
    pass_state().begin_diag.reason = reason;
    return 0;
}

// Step 9: the backups of the pass rectangle on every surface (or the ones of the last transaction, reused).
const char* take_backups(int x, int y, int w, int h, int reuse) {
    // Answers null on success, or the name of the backup that failed, which the caller passes on
    // as the reason for refusing.
    const int S = pass_scale();
    const GLuint wide_src = wide_state().wide_w > 0 ? pass_wide_fbo_for(x) : 0;
    // Pixels are not compared, so by passing reuse the caller vouches that the contents are
    // unchanged. A hit skips every copy below and keeps the coherence state saved with the earlier
    // backups.
    if (reuse && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h && s_pb_scale == S &&
        s_pb_wide_src == wide_src) {
        ++s_pb_reused;
        return nullptr;
    }
    // From here the old backups are being overwritten, so a failure halfway must not leave them
    // reusable. Only a restore without commit marks them valid again.
    s_pb_valid = 0;
    // Set before each attempt, so after a failed allocation the diagnostics still name the surface
    // that was being made.
    pass_state().begin_diag.resource = "backup_hr";
    if (!make_hr_surface(&s_pb_hr, S * w, S * h)) return "backup_hr";
    pass_blit(context_state().hr_fbo, s_pb_hr.fbo, x * S, y * S, 0, 0, w * S, h * S, kColourStencil);
    pass_state().begin_diag.resource = "backup_raw";
    if (!make_raw_surface(&s_pb_raw, w, h)) return "backup_raw";
    pass_blit(context_state().raw_fbo, s_pb_raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    s_pb_wide_src = wide_src;
    if (wide_src) {
        int slot = -1;
        pass_wide_fbo_for(x, &slot);
        // A wide slot can carry a scale of its own; one that is not positive falls back to the
        // renderer's scale.
        const int K = wide_state().wide[slot].scale > 0 ? wide_state().wide[slot].scale : S;
        pass_state().begin_diag.resource = "backup_wide";
        if (!make_hr_surface(&s_pb_wide, K * wide_state().wide_w, K * h)) return "backup_wide";
        // The band takes the full wide width but only the pass's rows: source row y * K lands in
        // row 0 of the backup.
        pass_blit(wide_src, s_pb_wide.fbo, 0, y * K, 0, 0, K * wide_state().wide_w, K * h, kColourStencil);
    }
    pass_state().begin_diag.resource = nullptr;
    const size_t need = size_t(w) * h;
    if (s_pb_cpu_cap < need) {
        auto* p = static_cast<uint16_t*>(std::realloc(s_pb_cpu, need * 2));
        if (!p) return "backup_cpu";
        s_pb_cpu = p, s_pb_cpu_cap = need;
    }
    if (draw_state().vram) copy_rows_out(s_pb_cpu, draw_state().vram, x, y, w, h);
    save_coherence();
    // Recorded last, once every copy has succeeded, so the key and the contents belong together.
    s_pb_x = x, s_pb_y = y, s_pb_w = w, s_pb_h = h, s_pb_scale = S;
    return nullptr;
}

// The shared begin of all three kinds; it returns 1 when open, or 0 with the reason in begin_diag.
// The order matters: check, flush pending work, fix the rectangle, open the generation, take the
// backups, and only then set pass_active, so a refusal at any point leaves no open transaction to
// restore.
int transaction_begin(int x, int y, int w, int h, int opens_generation, uint32_t period, int reuse, int kind) {
    GlPassBeginDiag& d = pass_state().begin_diag;
    d = GlPassBeginDiag{};
    InterpView v{};
    interp_view(&v);
    d.status = uint32_t(kind == 0 ? pass_status() : (kind == 2 ? local_view_status() : stereo_status()));
    d.active = coherence().pass_active & 1;
    d.open_gen = opens_generation ? 1 : 0;
    d.hr_scale = scale_state().hr_scale, d.out_scale = scale_state().out_scale;
    d.source_path = v.source_path;
    d.capture_w = v.capture_w, d.capture_h = v.capture_h;
    // Chosen before the diagnostics are filled in, so that they describe the slot this pass would
    // write even if it is refused below.
    if (kind == 0 && opens_generation) pass_gen_choose_write();
    const PassGeneration& g = pass_gen_state().slots[pass_gen_state().write];
    d.generation = pass_gen_state().write, d.valid = int32_t(g.valid), d.promoted = int32_t(g.promoted);
    d.generation_rect[0] = int32_t(g.capture_x), d.generation_rect[1] = int32_t(g.capture_y);
    d.generation_rect[2] = int32_t(g.capture_w), d.generation_rect[3] = int32_t(g.capture_h);
    if (d.status != 0) return refuse("gl_status");
    if (d.active) return refuse("gl_active");
    // The rectangle must lie wholly inside the 1024 x 512 VRAM. At x 1000 a width of 24 just fits
    // and 25 is refused. The row copies rely on this check.
    if (w < 1 || h < 1 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return refuse("rect_range");
    pass_state().allocs_begin = pass_state().allocs;
    // Draws and uploads still queued belong to the frame before the pass. If they landed after the
    // backups, the restore would wipe them out.
    flush_all_at(kSitePassBegin);
    flush_cpu_upload();
    const int S = pass_scale();
    const bool wide = v.source_path == 1 && wide_state().wide_w > 0 && pass_wide_fbo_for(x) != 0;
    d.wide = wide ? 1 : 0;
    PassCapture cap{x, y, w, h, wide ? 1 : 0};
    // A plain pass captures just the part of its rectangle that is presented. For x 320, w 320,
    // crop_dx 8 and crop_w 304, the capture starts at 328 and is 304 wide. A crop reaching outside
    // the rectangle is refused, since nothing outside it is backed up.
    if (kind == 0 && !wide && v.crop_w > 0 && v.crop_h > 0) {
        const int dx = v.crop_dx, dy = v.crop_dy;
        if (dx < 0 || dy < 0 || dx + v.crop_w > w || dy + v.crop_h > h) return refuse("present_crop");
        cap = PassCapture{x + dx, y + dy, v.crop_w, v.crop_h, 0};
    }
    // Sizes in scaled texels: a capture 304 pixels wide at scale 4 asks for 1216.
    d.requested_w = S * (wide ? wide_state().wide_w : cap.w);
    d.requested_h = S * cap.h;
    // Has to be set before the verification readback below, which takes its rectangle from
    // pass_state.
    pass_state().x = x, pass_state().y = y, pass_state().w = w, pass_state().h = h;
    if (kind == 1) pass_stereo_stage_rect(x, y, w, h);
    if (kind == 0) {
        if (const char* why =
                pass_gen_begin(opens_generation, period, cap, d.requested_w, d.requested_h, v.capture_w, v.capture_h))
            return refuse(why);
    }
    if (const char* why = take_backups(x, y, w, h, reuse)) return refuse(why);
    s_pv_ok = 1;
    if (verify_on()) {
        // Zeroed capacities make the size test after the restore fail, so a readback that could
        // not be made counts as a mismatch, not as a pass.
        if (!pass_verify_read(&s_pv_hr, &s_pv_hr_cap, &s_pv_raw, &s_pv_raw_cap)) s_pv_hr_cap = s_pv_raw_cap = 0;
        s_pv_cpu_hash = cpu_vram_hash();
    }
    // Only the count is reset; the entries keep their pixel buffers and surfaces for the next
    // writes.
    s_pj_cpu.count = 0;
    // From this point pass_refuse_write checks writes instead of letting them straight through.
    coherence().pass_active = 1;
    pass_state().local = kind == 2 ? 1 : 0;
    s_pass_kind = kind;
    return 1;
}

// Extends the wide surface's rows to redraw at a scale change by the band the restore wrote.
void touch_wide_band(int slot, int y0, int y1) {
    // Rows are half open, and y0 >= y1 stands for an empty range. An existing 100 to 200 joined
    // with 50 to 120 becomes 50 to 200.
    WideSlot& ws = wide_state().wide[slot];
    if (ws.dyn_y0 >= ws.dyn_y1)
        ws.dyn_y0 = y0, ws.dyn_y1 = y1;
    else
        ws.dyn_y0 = std::min(ws.dyn_y0, y0), ws.dyn_y1 = std::max(ws.dyn_y1, y1);
}

// Part of the test hook: fetches what the pass left in one raw pixel before the restore overwrites
// it.
uint16_t read_raw_pixel(int x, int y) {
    uint16_t v = 0;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().raw_fbo);
    glReadPixels(x, y, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &v);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return v;
}

// Leaves the 2D texture binding at 0 and the unpack alignment at GL's default of 4.
void write_raw_pixel(int x, int y, uint16_t v) {
    glBindTexture(GL_TEXTURE_2D, context_state().raw_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &v);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Puts the surfaces back and closes the transaction; without an open one it does nothing. With
// commit the scaled colour drawn in the rectangle stays, while stencil, raw VRAM and the CPU image
// are restored all the same.
void transaction_restore_ex(int commit) {
    if (!(coherence().pass_active & 1)) return;
    const int S = pass_scale();
    const bool skip = s_skip_raw_x >= 0;
    uint16_t kept = 0;
    if (skip) kept = read_raw_pixel(s_skip_raw_x, s_skip_raw_y);
    // Newest first: where two entries overlap, the later one may hold pixels already changed
    // during the pass, and the older copy has to be written last to win.
    for (uint32_t i = s_pj_cpu.count; i-- > 0;) {
        const PassVramJournal::Entry& e = s_pj_cpu.entries[i];
        pass_blit(s_pj[i].hr.fbo, context_state().hr_fbo, 0, 0, e.x * S, e.y * S, e.w * S, e.h * S, kColourStencil);
        pass_blit(s_pj[i].raw.fbo, context_state().raw_fbo, 0, 0, e.x, e.y, e.w, e.h, GL_COLOR_BUFFER_BIT);
    }
    if (draw_state().vram) render_pass_journal_rollback(&s_pj_cpu, draw_state().vram, 1024);
    // Needed for the case without a CPU image, where the rollback that would reset the count is
    // not called.
    s_pj_cpu.count = 0;
    const GLbitfield mask = commit ? GL_STENCIL_BUFFER_BIT : kColourStencil;
    // The rectangle's own backup goes on after the journal. An entry can cover the rectangle as
    // well, as the one for the whole of VRAM does, and it then holds pixels drawn during the pass.
    pass_blit(s_pb_hr.fbo, context_state().hr_fbo, 0, 0, s_pb_x * S, s_pb_y * S, s_pb_w * S, s_pb_h * S, mask);
    pass_blit(s_pb_raw.fbo, context_state().raw_fbo, 0, 0, s_pb_x, s_pb_y, s_pb_w, s_pb_h, GL_COLOR_BUFFER_BIT);
    if (s_pb_wide_src) {
        int slot = -1;
        // Looked up again because the slots may have been reassigned since the begin. If another
        // framebuffer now serves this x, the band is left alone.
        if (pass_wide_fbo_for(s_pb_x, &slot) == s_pb_wide_src) {
            const int K = wide_state().wide[slot].scale > 0 ? wide_state().wide[slot].scale : S;
            pass_blit(s_pb_wide.fbo, s_pb_wide_src, 0, 0, 0, s_pb_y * K, s_pb_wide.w, s_pb_wide.h, mask);
            touch_wide_band(slot, s_pb_y, s_pb_y + s_pb_h);
        }
    }
    if (skip) {
        write_raw_pixel(s_skip_raw_x, s_skip_raw_y, kept);
        s_skip_raw_x = s_skip_raw_y = -1;
    }
    // After the journal rollback for the same reason as on the GPU side: the copy from the begin
    // must have the last word.
    if (draw_state().vram) copy_rows_in(draw_state().vram, s_pb_cpu, s_pb_x, s_pb_y, s_pb_w, s_pb_h);
    restore_coherence();
    coherence().pass_active = 0;
    pass_state().local = 0;
    if (commit) {
        s_pb_valid = 0;  // the committed colour differs from the backup
        // The dirty rectangle takes inclusive corners, so x 0 with w 320 ends at 319.
        const int x1 = std::min(pass_state().x + pass_state().w, 1024) - 1,
                  y1 = std::min(pass_state().y + pass_state().h, 512) - 1;
        present_dirty_rect(pass_state().x, pass_state().y, x1, y1, 1);
        ++coherence().probe_dirty_marks;
        // A commit changes the colour on purpose, so there is nothing to compare and the result
        // counts as good.
        s_pv_ok = 1;
        return;
    }
    // The surfaces now equal the backups again, so the next begin of the same rectangle may skip
    // copying.
    s_pb_valid = 1;
    if (verify_on()) {
        static uint8_t *after_hr = nullptr, *after_raw = nullptr;
        static size_t after_hr_cap = 0, after_raw_cap = 0;
        const size_t hr_bytes = size_t(S) * S * pass_state().w * pass_state().h * 4,
                     raw_bytes = size_t(pass_state().w) * pass_state().h * 2;
        const bool read = pass_verify_read(&after_hr, &after_hr_cap, &after_raw, &after_raw_cap);
        // Capacities are tested before the contents, so memcmp cannot read past a buffer that was
        // never filled for this size.
        s_pv_ok = read && s_pv_hr_cap >= hr_bytes && s_pv_raw_cap >= raw_bytes &&
                  std::memcmp(after_hr, s_pv_hr, hr_bytes) == 0 && std::memcmp(after_raw, s_pv_raw, raw_bytes) == 0 &&
                  cpu_vram_hash() == s_pv_cpu_hash;
    }
}

// Step 2 of the refused-write check: the area's backups, then the CPU journal entry.
bool journal_write(int x, int y, int w, int h) {
    // The index is taken before the entry is added, and render_pass_journal_add fills the same
    // position, which keeps the CPU and GL halves paired.
    const uint32_t i = s_pj_cpu.count;
    if (i >= kPassJournalMax) return false;
    const int S = pass_scale();
    // Surfaces are made before the entry is added. If one fails, the count has not moved and the
    // restore will not blit from an incomplete backup.
    if (!make_hr_surface(&s_pj[i].hr, S * w, S * h) || !make_raw_surface(&s_pj[i].raw, w, h)) return false;
    // Queued work must reach the surfaces before they are copied, and all of this must happen
    // before the caller's write goes ahead.
    flush_all_at(kSitePassJournal);
    flush_cpu_upload();
    if (render_pass_journal_add(&s_pj_cpu, draw_state().vram, 1024, x, y, w, h) < 0) return false;
    pass_blit(context_state().hr_fbo, s_pj[i].hr.fbo, x * S, y * S, 0, 0, w * S, h * S, kColourStencil);
    pass_blit(context_state().raw_fbo, s_pj[i].raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    ++s_pj_total;
    return true;
}

}  // namespace

// A scale that is not positive counts as 1, so the sizes derived from it cannot become zero or
// negative.
int pass_scale() { return scale_state().hr_scale > 0 ? scale_state().hr_scale : 1; }

void pass_restore(int commit) { transaction_restore_ex(commit); }

// Rows are inclusive. A range that misses the pass comes out reversed: with pass rows 240 to 479,
// an input of 0 to 100 becomes 240 to 100, which callers must read as empty.
void pass_clip_rows(int* y1, int* y2) {
    *y1 = std::max(*y1, pass_state().y), *y2 = std::min(*y2, pass_state().y + pass_state().h - 1);
}

// Clips both axes with the same inclusive ends, and a miss on either axis shows as a reversed
// pair.
void pass_clip_area(int* x1, int* y1, int* x2, int* y2) {
    *x1 = std::max(*x1, pass_state().x), *y1 = std::max(*y1, pass_state().y);
    *x2 = std::min(*x2, pass_state().x + pass_state().w - 1), *y2 = std::min(*y2, pass_state().y + pass_state().h - 1);
}

int pass_stereo_status() { return stereo_status(); }

// A slot matches only when its base equals x exactly, not when x merely falls within its width. On
// a miss the answer is 0 and *slot keeps the caller's value.
unsigned pass_wide_fbo_for(int x, int* slot) {
    if (wide_state().wide_w <= 0) return 0;
    for (int i = 0; i < 4; ++i)
        if (wide_state().wide[i].fbo && wide_state().wide[i].base == x) {
            if (slot) *slot = i;
            return wide_state().wide[i].fbo;
        }
    return 0;
}

// Returns the first error found, the one closest to the cause. The limit of 16 ends the loop even
// if the driver keeps reporting errors, as can happen with a lost context.
unsigned pass_drain_errors() {
    GLenum first = GL_NO_ERROR;
    for (int i = 0; i < 16; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

// GL objects are deleted only while a context exists. The CPU journal's pixel buffers are not
// touched here; render_pass_journal_free releases those.
void pass_layer_free_all() {
    if (window_state().ctx.load()) {
        delete_surface(&s_pb_hr), delete_surface(&s_pb_raw), delete_surface(&s_pb_wide);
        for (JournalGl& j : s_pj) delete_surface(&j.hr), delete_surface(&j.raw);
        pass_gen_free_all();
    }
    pass_stereo_free_all(window_state().ctx.load() != nullptr);
    s_pb_valid = 0;
    coherence().pass_active = 0;
    pass_state().local = 0;
}

// The GL objects went with their context, so their names are forgotten without delete calls. In a
// new context the same numbers could belong to other objects.
void pass_context_lost() {
    s_pb_hr = s_pb_raw = s_pb_wide = PassSurface{};
    for (JournalGl& j : s_pj) j = JournalGl{};
    s_pb_valid = 0;
    s_pb_wide_src = 0;
    coherence().pass_active = 0;
    pass_state().local = 0;
    pass_gen_forget();
    pass_stereo_free_all(false);
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_pass_unavailable(void) {
    gl_rth_acquire("pass_unavailable");
    return pass_status();
}

int gl_renderer_local_view_unavailable(void) { return local_view_status(); }

int gl_renderer_stereo_unavailable(void) {
    gl_rth_acquire("stereo_unavailable");
    return stereo_status();
}

int gl_renderer_pass_ready(void) { return gl_renderer_pass_unavailable() == 0 ? 1 : 0; }

// Overrides PSX_RENDER_PASS_REFUSE in both directions from now on, because the cached value no
// longer asks for the environment to be read.
int gl_renderer_pass_force_refuse(int on) {
    gl_rth_acquire("pass_force_refuse");
    s_pass_force_refuse = on ? 1 : 0;
    return s_pass_force_refuse;
}

int gl_renderer_pass_begin(int x, int y, int w, int h, int opens_generation, uint32_t period, int reuse) {
    gl_rth_acquire("pass_begin");
    return transaction_begin(x, y, w, h, opens_generation, period, reuse, 0);
}

// Kind 2, with no generation to open and reuse off, so it takes fresh backups each time.
int gl_renderer_local_view_begin(int x, int y, int w, int h) {
    gl_rth_acquire("local_view_begin");
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

// Kind 1: no generation is opened, but the backups of the previous transaction may be reused,
// which suits two eyes drawn over the same rectangle.
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse) {
    gl_rth_acquire("stereo_begin");
    return transaction_begin(x, y, w, h, 0, 0, reuse, 1);
}

int gl_renderer_pass_end(uint32_t alpha, int commit) {
    gl_rth_acquire("pass_end");
    if (!(coherence().pass_active & 1)) return 0;
    // The pass's last draws must land before the picture is captured and before the restore, or
    // they would spill into the normal frame.
    flush_all_at(kSitePassEnd);
    flush_cpu_upload();
    // Here commit means keeping a captured image, not keeping the drawing in VRAM. Only a plain
    // pass with a non-zero alpha adds one to the generation.
    if (commit && alpha != 0 && s_pass_kind == 0) {
        const PassGeneration& g = pass_gen_state().slots[pass_gen_state().write];
        pass_gen_add_image(alpha, PassCapture{int(g.capture_x), int(g.capture_y), int(g.capture_w), int(g.capture_h),
                                              int(g.wide)});
    }
    // Passes 0 whatever the caller's commit was, so VRAM goes back in full.
    transaction_restore_ex(0);
    return 1;
}

int gl_renderer_local_view_end(int commit) {
    gl_rth_acquire("local_view_end");
    // A plain or stereo transaction cannot be closed from here, since pass_state().local is set
    // only by a local view's begin.
    if (!(coherence().pass_active & 1) || !pass_state().local) return 0;
    flush_all_at(kSiteLocalEnd);
    flush_cpu_upload();
    transaction_restore_ex(commit);
    if (commit) ++s_local_commits;
    return 1;
}

// To be called before a VRAM write: 0 lets it go ahead, 1 tells the caller to drop it. Outside a
// transaction the answer is 0.
int pass_refuse_write(const char* kind, int x, int y, int w, int h) {
    if (!(coherence().pass_active & 1)) return 0;
    int jx = x, jy = y, jw = w, jh = h;
    // Works on copies of the rectangle because the policy clips them, and may widen them to the
    // whole of VRAM.
    int policy = render_pass_vram_policy(&s_pj_cpu, pass_state().x, pass_state().y, pass_state().w, pass_state().h,
                                         1024, 512, 1, &jx, &jy, &jw, &jh);
    if (policy == 0) return 0;
    // When journalling fails, for instance for want of memory, the write is refused, because the
    // restore could not undo it.
    if (policy == 1 && journal_write(jx, jy, jw, jh)) return 0;
    // The first eight refusals are printed; later ones only raise the counter, so a write repeated
    // each frame cannot flood the output.
    if (s_pass_leaks <= 7) {
        std::printf("kelvardin: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", kind ? kind : "?", jx, jy,
                    jw, jh, pass_state().x, pass_state().y, pass_state().w, pass_state().h);
        std::fflush(stdout);
    }
    ++s_pass_leaks;
    return 1;
}

int render_pass_vram_policy(const PassVramJournal* journal, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int allow_journal, int* x, int* y, int* w, int* h) {
    // Answers 0 when the write may go ahead as it is, 1 when the area must be journalled first,
    // and 2 when it must be refused. The rectangle is replaced by its part inside VRAM: x -16 with
    // w 64 becomes x 0 with w 48.
    int x0 = *x, y0 = *y, x1 = *x + *w, y1 = *y + *h;
    if (*w <= 0 || *h <= 0) return 0;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, vram_w), y1 = std::min(y1, vram_h);
    if (x0 >= x1 || y0 >= y1) return 0;
    *x = x0, *y = y0, *w = x1 - x0, *h = y1 - y0;
    // The ends are exclusive, so a write that shares an edge with the area still counts as inside.
    auto inside = [&](int ax, int ay, int aw, int ah) {
        return x0 >= ax && y0 >= ay && x1 <= ax + aw && y1 <= ay + ah;
    };
    if (inside(px, py, pw, ph)) return 0;
    if (!allow_journal) return 2;
    const uint32_t n = journal ? journal->count : 0;
    // One entry has to hold the whole write. An area covered only by two entries together is
    // journalled again, which the newest-first rollback copes with.
    for (uint32_t i = 0; i < n; ++i) {
        const PassVramJournal::Entry& e = journal->entries[i];
        if (inside(e.x, e.y, e.w, e.h)) return 0;
    }
    if (n >= kPassJournalMax) return 2;
    // Any later write then falls inside this entry and needs no slot of its own.
    if (n == kPassJournalMax - 1) *x = 0, *y = 0, *w = vram_w, *h = vram_h;  // the last entry backs up everything
    return 1;
}

// Returns the new entry's index, or -1 with the journal's count unchanged. The stride is in
// pixels, and the rectangle must already be clipped to VRAM because it is not checked here.
// Without an image the entry is filled with zeros.
int render_pass_journal_add(PassVramJournal* journal, const uint16_t* vram, int stride, int x, int y, int w, int h) {
    if (!journal || w <= 0 || h <= 0 || journal->count >= kPassJournalMax) return -1;
    PassVramJournal::Entry& e = journal->entries[journal->count];
    const size_t need = size_t(w) * size_t(h);
    // Buffers outlive the count, so an entry used in an earlier pass allocates again only for a
    // larger area.
    if (e.capacity < need) {
        auto* p = static_cast<uint16_t*>(std::realloc(e.pixels, need * 2));
        if (!p) return -1;
        e.pixels = p, e.capacity = uint32_t(need);
    }
    for (int r = 0; r < h; ++r) {
        uint16_t* dst = e.pixels + size_t(r) * w;
        if (vram)
            std::memcpy(dst, vram + size_t(y + r) * stride + x, size_t(w) * 2);
        else
            std::memset(dst, 0, size_t(w) * 2);
    }
    e.x = x, e.y = y, e.w = w, e.h = h;
    // The count grows last, once the entry is complete.
    return int(journal->count++);
}

// Undoes the entries newest first, so that overlapping areas end with their oldest contents. The
// count is cleared even without an image, while the pixel buffers stay for reuse.
void render_pass_journal_rollback(PassVramJournal* journal, uint16_t* vram, int stride) {
    if (!journal) return;
    for (uint32_t i = journal->count; i-- > 0;) {
        const PassVramJournal::Entry& e = journal->entries[i];
        if (vram)
            for (int r = 0; r < e.h; ++r)
                std::memcpy(vram + size_t(e.y + r) * stride + e.x, e.pixels + size_t(r) * e.w, size_t(e.w) * 2);
    }
    journal->count = 0;
}

void render_pass_journal_free(PassVramJournal* journal) {
    if (!journal) journal = &s_pj_cpu;  // the renderer's own journal (shutdown)
    // Goes through all the slots, not just the counted ones, since earlier passes may have left
    // buffers beyond the count.
    for (PassVramJournal::Entry& e : journal->entries) {
        std::free(e.pixels);
        e.pixels = nullptr;
        e.capacity = 0;
    }
    journal->count = 0;
}

void gl_renderer_pass_begin_diag(GlPassBeginDiag* out) {
    gl_rth_acquire("pass_begin_diag");
    // Describes the latest begin, refused or not. Surfaces made later for the journal also update
    // its framebuffer and error fields.
    if (out) *out = pass_state().begin_diag;
}

void gl_renderer_pass_diag(GlPassDiag* out) {
    gl_rth_acquire("pass_diag");
    if (!out) return;
    PassGenCounters c{};
    pass_gen_counters(&c);
    const double freq = double(gl_renderer_perf_frequency());
    *out = GlPassDiag{};
    out->promotions = c.promotions, out->pass_presents = c.presents, out->blended_presents = c.blends;
    out->expired = c.expired, out->late_presents = c.late, out->unmatched_flips = c.unmatched;
    out->early_presents = c.early;
    // Ticks become microseconds: 25,000 ticks at 10,000,000 per second give 2500. A frequency of
    // zero yields 0 instead of a division by zero.
    out->cost_us = freq > 0 ? uint64_t(pass_cost_estimate_ticks() * 1e6 / freq) : 0;
    out->cost_rewarms = pass_cost_rewarms();
    out->frame_images = pass_gen_frame_images();
}

uint32_t gl_renderer_pass_leaks(void) {
    gl_rth_acquire("pass_leaks");
    return s_pass_leaks;
}

uint64_t gl_renderer_pass_journaled(void) {
    gl_rth_acquire("pass_journaled");
    return s_pj_total;
}

uint64_t gl_renderer_pass_backups_reused(void) {
    gl_rth_acquire("pass_backups_reused");
    return s_pb_reused;
}

// Reports the last restore's comparison. It also reads 1 while verification is off, after a
// commit, and between a begin and its end.
int gl_renderer_pass_verify_vram(void) {
    gl_rth_acquire("pass_verify_vram");
    return s_pv_ok;
}

// Ticks and frequency come from the same present clock, so their quotient is in seconds.
uint64_t gl_renderer_perf_ticks(void) { return present_clock_counter(); }
uint64_t gl_renderer_perf_frequency(void) { return present_clock_frequency(); }

void gl_renderer_pass_keep_raw_pixel_for_test(int x, int y) {
    gl_rth_acquire("pass_keep_raw_pixel_for_test");
    // Takes effect at the next restore only, which then sets both back to -1. A negative x cancels
    // a pending request.
    s_skip_raw_x = x, s_skip_raw_y = y;
}

void gl_renderer_pass_fail_framebuffers_for_test(int after) {
    gl_rth_acquire("pass_fail_framebuffers_for_test");
    // Remains in force until set again: 0 fails every new framebuffer of the pass layer from now
    // on, and -1 turns the hook off.
    s_fail_fbos_after = after;
}

}  // extern "C"
