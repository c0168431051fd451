// Renderer settings applied by the host shell and presentation, and the diagnostic readers. Settings that feed
// shader uniforms draw the pending batches first; settings given before the context exists are stored and
// applied by init.
#include <cmath>
#include <cstring>

#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_submit.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gl/gl_window.h"
#include "gpu/sw_renderer.h"

namespace glr {

namespace detail {
// Most setters below clamp or normalise a value before storing it here, and the getters return the
// stored field, so a caller can read back something other than what it passed.
SettingsState g_settings_state;
}  // namespace detail

namespace {

// Each setter that flushes passes its own number to flush_all_at, which hands it on to both batch
// flushes.
constexpr int kSiteTextureLod = 5189;
constexpr int kSiteAccurate = 5209;
constexpr int kSiteDither = 5232;

uint64_t s_wide_triangle_recovery_count = 0;

// Runs fn with `prog` current and puts the previously current program back.
template <typename Fn>
void with_program(GLuint prog, Fn fn) {
    // glUniform1i writes to whichever program is current, so prog has to be bound before fn runs.
    // Restoring the saved one leaves the caller's binding as it was.
    GLint saved = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &saved);
    p_glUseProgram(prog);
    fn();
    p_glUseProgram(GLuint(saved));
}

}  // namespace

// The flag is derived from these four fields, so whatever changes one of them must call this
// afterwards or gl_renderer_pgxp_render_wanted returns a stale answer.
void recompute_pgxp_wanted() {
    settings_state().pgxp_render_wanted = (settings_state().pgxp_depth || settings_state().pgxp_cpersp ||
                                           settings_state().pgxp_seam > 0 || settings_state().bcls_on)
                                              ? 1
                                              : 0;
}

// Must run before a setting is changed: primitives already queued are then drawn with the value
// they were queued under, not the new one.
void flush_all_at(int site) {
    flush_flat_at(site);
    flush_tex_at(site);
    hiw_flush_queue();
}

// Does nothing until the texture program exists. A location of -1 means not looked up yet; if the
// shader has no such uniform it stays -1, the lookup repeats on the next call, and OpenGL ignores
// the write.
void aniso_apply_uniform() {
    if (!context_state().tex_prog) return;
    if (context_state().uAniso == -1)
        context_state().uAniso = p_glGetUniformLocation(context_state().tex_prog, "u_aniso");
    with_program(context_state().tex_prog, [] { p_glUniform1i(context_state().uAniso, settings_state().tex_aniso); });
}

// The texture program is required, but the geometry program is optional and is skipped while it
// does not exist. Both get the same value, so the two kinds of batch blend alike.
void accurate_apply_uniforms() {
    if (!context_state().tex_prog) return;
    if (context_state().uAccurate == -1)
        context_state().uAccurate = p_glGetUniformLocation(context_state().tex_prog, "u_accurate");
    if (context_state().geo_prog && context_state().geo_uAccurate == -1)
        context_state().geo_uAccurate = p_glGetUniformLocation(context_state().geo_prog, "u_accurate");
    with_program(context_state().tex_prog,
                 [] { p_glUniform1i(context_state().uAccurate, settings_state().accurate_blend); });
    if (context_state().geo_prog)
        with_program(context_state().geo_prog,
                     [] { p_glUniform1i(context_state().geo_uAccurate, settings_state().accurate_blend); });
}

// Unlike accurate_apply_uniforms, this needs both programs and sets neither if one is absent.
void dither_apply_uniforms() {
    if (!context_state().tex_prog || !context_state().geo_prog) return;
    if (context_state().tex_uDither == -1)
        context_state().tex_uDither = p_glGetUniformLocation(context_state().tex_prog, "u_dither");
    if (context_state().geo_uDither == -1)
        context_state().geo_uDither = p_glGetUniformLocation(context_state().geo_prog, "u_dither");
    with_program(context_state().tex_prog,
                 [] { p_glUniform1i(context_state().tex_uDither, settings_state().dither_mode); });
    with_program(context_state().geo_prog,
                 [] { p_glUniform1i(context_state().geo_uDither, settings_state().dither_mode); });
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_runtime_diag(GlRuntimeDiag* out) {
    if (out) *out = settings_state().rt_up_diag;
}

// In record mode the flag travels through the command ring, and the count is left to whoever
// executes the record. It is counted here directly outside record mode, or when rth_record returns
// 0.
void gl_renderer_note_wide_triangle_recovery(int happened) {
    if (rth_record_mode()) {
        const int32_t flag = happened;
        if (rth_record(RthOp::WideTriangleRecovery, 0, &flag, 4)) return;
    }
    // Only recoveries that happen while a wide surface is current count; the rest are dropped
    // silently.
    if (happened && gl_renderer_ready() && wide_state().wide_cur != 0) ++s_wide_triangle_recovery_count;
}

uint64_t gl_renderer_wide_triangle_recovery_count(void) {
    gl_rth_acquire("wide_triangle_recovery_count");
    return s_wide_triangle_recovery_count;
}

// Modes outside 0 to 2 turn the effect off rather than being refused, so the return value is 1 for
// any input.
int gl_renderer_set_post_aa(int mode) {
    gl_rth_acquire("post_aa");
    const int m = (mode >= 0 && mode <= 2) ? mode : 0;
    // Compares with the old value before it is overwritten, so setting the same mode again does
    // not signal a change.
    if (m != settings_state().post_aa) present_setting_changed();
    settings_state().post_aa = m;
    return 1;
}

int gl_renderer_post_aa(void) {
    gl_rth_acquire("post_aa");
    return settings_state().post_aa;
}

uint64_t gl_renderer_post_aa_passes(void) {
    gl_rth_acquire("post_aa_stats");
    return settings_state().paa_passes;
}

uint64_t gl_renderer_post_aa_gpu_us(void) { return 0; }

int gl_renderer_set_wide_fast(int on) {
    gl_rth_acquire("set_wide_fast");
    settings_state().wide_fast = on != 0;
    return settings_state().wide_fast;
}

int gl_renderer_get_wide_fast(void) { return settings_state().wide_fast; }
int gl_renderer_pgxp_render_wanted(void) { return settings_state().pgxp_render_wanted; }

// Also drops the pending depth clear, its reason and pz_valid, so nothing left from the previous
// setting carries over. This happens even when the value stays the same.
void gl_renderer_set_pgxp_depth(int on) {
    gl_rth_acquire("set_pgxp_depth");
    settings_state().pgxp_depth = on != 0;
    submit_state().depth_need_clear = 0;
    submit_state().depth_need_reason = 0;
    draw_state().pz_valid = 0;
    recompute_pgxp_wanted();
}

int gl_renderer_get_pgxp_depth(void) { return settings_state().pgxp_depth; }

void gl_renderer_set_pgxp_color_perspective(int on) {
    gl_rth_acquire("set_pgxp_color_perspective");
    settings_state().pgxp_cpersp = on != 0;
    recompute_pgxp_wanted();
}

// Clamped to 0 to 2, so -1 becomes 0 and 5 becomes 2. Any level above 0 is enough to make PGXP
// rendering wanted.
void gl_renderer_set_pgxp_seam(int level) {
    gl_rth_acquire("set_pgxp_seam");
    settings_state().pgxp_seam = level < 0 ? 0 : (level > 2 ? 2 : level);
    recompute_pgxp_wanted();
}

int gl_renderer_get_pgxp_seam_for_test(void) { return settings_state().pgxp_seam; }

// Stored as given, without a range check. The threshold is not an input of recompute_pgxp_wanted,
// so no recompute is needed.
void gl_renderer_set_pgxp_depth_threshold(float threshold) {
    gl_rth_acquire("set_pgxp_depth_threshold");
    settings_state().pgxp_depth_threshold = threshold;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_rth_acquire("pgxp_depth_clear_reasons");
    // The length comes from the source array, so that array and the five entries promised by the
    // parameter must be kept the same size.
    if (out) std::memcpy(out, submit_state().depth_clear_reason, sizeof(submit_state().depth_clear_reason));
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
    gl_rth_acquire("pgxp_render_stats");
    if (depth_tris) *depth_tris = submit_state().depth_tris;
    if (depth_clears) *depth_clears = submit_state().depth_clears;
    if (seam_tris) *seam_tris = submit_state().seam_tris;
}

// Anisotropy below 2 becomes 1 and above 16 becomes 16; values between pass unchanged, so 6 stays
// 6.
void gl_renderer_set_texture_lod(int on, int anisotropy) {
    gl_rth_acquire("texture_lod");
    const int aniso = anisotropy < 2 ? 1 : (anisotropy > 16 ? 16 : anisotropy);
    // Without a context there are no batches to draw and no program to update, so the values are
    // just stored for init to apply.
    if (!window_state().ctx.load()) {
        settings_state().tex_lod = on != 0;
        settings_state().tex_aniso = aniso;
        return;
    }
    // The order matters: draw the queued batches, store the new values, then send the uniform,
    // which is read from the stored value.
    flush_all_at(kSiteTextureLod);
    settings_state().tex_lod = on != 0;
    settings_state().tex_aniso = aniso;
    aniso_apply_uniform();
}

int gl_renderer_texture_lod(void) { return settings_state().tex_lod; }
int gl_renderer_anisotropy(void) { return settings_state().tex_aniso; }

// Follows the same order as gl_renderer_set_texture_lod, and flushes even when the value does not
// change.
void gl_renderer_set_accurate_blending(int on) {
    gl_rth_acquire("accurate_blending");
    if (!window_state().ctx.load()) {
        settings_state().accurate_blend = on != 0;
        return;
    }
    flush_all_at(kSiteAccurate);
    settings_state().accurate_blend = on != 0;
    accurate_apply_uniforms();
}

int gl_renderer_accurate_blending(void) { return settings_state().accurate_blend; }

void gl_renderer_set_dithering(int mode) {
    gl_rth_acquire("dithering");
    const int m = (mode == 1 || mode == 2) ? mode : 0;
    // Leaving early on an unchanged mode avoids splitting the current batches with a needless
    // flush. The comparison uses the normalised mode, so 7 counts as 0.
    if (m == settings_state().dither_mode) return;
    if (!window_state().ctx.load()) {
        settings_state().dither_mode = m;
        return;
    }
    flush_all_at(kSiteDither);
    settings_state().dither_mode = m;
    dither_apply_uniforms();
}

int gl_renderer_dithering(void) { return settings_state().dither_mode; }

int gl_renderer_set_fmv_chroma_smoothing(int on) {
    gl_rth_acquire("fmv_chroma");
    settings_state().fmv_chroma = on != 0;
    return settings_state().fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing(void) { return settings_state().fmv_chroma; }

uint64_t gl_renderer_fmv_chroma_frames(void) {
    gl_rth_acquire("fmv_chroma_stats");
    return settings_state().fmv_chroma_frames;
}

int gl_renderer_note_present_depth24(int on) {
    gl_rth_acquire("present_d24");
    settings_state().present_d24 = on != 0;
    return settings_state().present_d24;
}

void gl_renderer_set_fmv_filter(unsigned mode) {
    gl_rth_acquire("set_fmv_filter");
    // An out-of-range mode keeps the previous filter instead of resetting it. As the parameter is
    // unsigned, a caller's -1 arrives as a huge number and is ignored too.
    if (mode <= 3) settings_state().fmv_filter_cfg = int(mode);
}

// Both terms must be positive; otherwise the pair is replaced as a whole by 4:3, so a valid term
// is never mixed with a default one. Only the numerator is returned.
int gl_renderer_set_display_aspect(int num, int den) {
    gl_rth_acquire("set_display_aspect");
    if (num > 0 && den > 0) {
        settings_state().aspect_num = num;
        settings_state().aspect_den = den;
    } else {
        settings_state().aspect_num = 4;
        settings_state().aspect_den = 3;
    }
    return settings_state().aspect_num;
}

int gl_renderer_set_scanlines(int on, float strength) {
    gl_rth_acquire("set_scanlines");
    settings_state().scanline_on = on != 0;
    // Written as a negated comparison because every comparison with NaN is false; a plain strength
    // < 0 test would let NaN through.
    if (!(strength >= 0.0f)) strength = 0.0f;  // NaN and negatives
    settings_state().scanline_strength = strength > 1.0f ? 1.0f : strength;
    return settings_state().scanline_on;
}

int gl_renderer_get_scanlines_for_test(float* strength) {
    if (strength) *strength = settings_state().scanline_strength;
    return settings_state().scanline_on;
}

// Settings must not be null. Each setter does its own acquire and clamping, and the three PGXP
// switches each recompute the wanted flag, so it is right after the last of them. With a live
// context, the texture and blending setters flush batches on every call.
void gl_renderer_apply_settings(const KelvardinV4::RendererSettings* settings) {
    const KelvardinV4::RendererSettings& s = *settings;
    gl_renderer_set_pgxp_depth(s.pgxp_depth);
    gl_renderer_set_fmv_chroma_smoothing(s.fmv_chroma_smoothing);
    gl_renderer_set_texture_lod(s.texture_lod, s.anisotropy);
    gl_renderer_set_accurate_blending(s.accurate_blending);
    gl_renderer_set_dithering(s.dithering);
    gl_renderer_set_pgxp_color_perspective(s.pgxp_color_perspective);
    gl_renderer_set_pgxp_seam(s.pgxp_seam);
    gl_renderer_set_pgxp_depth_threshold(s.pgxp_depth_threshold);
    gl_renderer_set_scanlines(s.scanlines, s.scanline_strength);
    gl_renderer_set_display_aspect(s.aspect_num, s.aspect_den);
    gl_renderer_set_texture_window_batching(s.texture_window_batching);
}

// Normalises first and compares afterwards, so only a real change redraws: non-finite input
// becomes 1, and 5 becomes 3.
void gl_renderer_set_post_gamma_for_test(float gamma) {
    gl_rth_acquire("set_post_gamma");
    float g = std::isfinite(gamma) ? gamma : 1.0f;
    g = g < 0.5f ? 0.5f : (g > 3.0f ? 3.0f : g);
    // Snaps near-neutral values to exactly 1, so 1.004 is stored as 1.0 and causes no update if
    // the gamma was already 1.
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    if (g == settings_state().present_gamma) return;
    settings_state().present_gamma = g;
    // The new gamma must be stored before these calls, and every present is marked dirty because
    // images already shown used the old one.
    present_dirty_all();
    present_setting_changed();
    settings_state().hold_kind = 0;
}

float gl_renderer_get_post_gamma_for_test(void) { return settings_state().present_gamma; }

// Reads the displayed area at output scale into dst with tightly packed rows. Returns the reader's
// result, and leaves out_w and out_h untouched unless that is positive.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int capacity, int* out_w, int* out_h) {
    gl_rth_acquire("read_display_hires");
    uint32_t ow = 0, oh = 0;
    // Worked out in 64 bits so a large width cannot overflow before the range check. A width of
    // 320 at 4x gives 320 * 4 * 4 = 5120 bytes a row; zero or negative widths are refused.
    const int64_t pitch = int64_t(w) * scale_state().out_scale * 4;
    if (pitch <= 0 || pitch > 0x7FFFFFFF) return 0;
    const int n = gl_read_display_argb(x, y, w, h, dst, int(pitch), capacity, &ow, &oh);
    if (n > 0) {
        if (out_w) *out_w = int(ow);
        if (out_h) *out_h = int(oh);
    }
    return n;
}

}  // extern "C"
