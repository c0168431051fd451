// Dynamic resolution on the OpenGL side: preparing it and fixing its ceiling, taking scale requests (at once on
// the thread that owns the context, or as a command to the render thread), and the in-place scale change. The
// change keeps the picture: all of VRAM goes through a 1x copy and comes back enlarged, while the displayed and
// the drawn areas are carried over at full detail. Also the statistics and the host-time ledger the controllers
// read.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/dynres_records.h"
#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_dynres.h"
#include "gl/gl_fill_copy.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_rth_ring.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_shaders.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gl/gl_window.h"
#include "gpu/gpu.h"
#include "platform/env.h"

namespace glr {

namespace detail {
DynresState g_dynres_state;
}  // namespace detail

namespace {

// The last scale sent to the render thread: written and read by the thread that records.
std::atomic<int> s_rthm_scale{0};
int s_dyn_timing = -1;
DynresStats s_dyn_stats{};
std::atomic<uint8_t> s_dyn_stats_lock{0};
std::atomic<uint64_t> s_dyn_ledger[6];
// The display area the executing step command carried (render thread only).
int32_t s_dyn_rth_disp[5] = {};
int s_dyn_rth_disp_valid = 0;

GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
GLint s_tl_uHr = -1, s_tl_uS = -1, s_seed_uSrc = -1, s_seed_uS = -1;
GLint s_rs_uSrc = -1, s_rs_uOld = -1, s_rs_uNew = -1, s_rs_uOff = -1, s_rs_uSrcOff = -1;

// Each output texel takes the top-left texel of its block.
const char* const kToOneFs = "#version 330 core\n"
                             "uniform sampler2D u_hr;\n"
                             "uniform int u_s;\n"
                             "out vec4 frag;\n"
                             "void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }\n";

// Nearest-neighbour enlargement of the 1x copy.
const char* const kSeedFs = "#version 330 core\n"
                            "uniform sampler2D u_src;\n"
                            "uniform int u_s;\n"
                            "out vec4 frag;\n"
                            "void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }\n";

// Every guest pixel keeps its block; texels inside the block map proportionally.
const char* const kRescaleFs = "#version 330 core\n"
                               "uniform sampler2D u_src;\n"
                               "uniform int u_old;\n"
                               "uniform int u_new;\n"
                               "uniform ivec2 u_off;\n"
                               "uniform ivec2 u_src_off;\n"
                               "out vec4 frag;\n"
                               "void main() {\n"
                               "    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;\n"
                               "    ivec2 b = d / u_new;\n"
                               "    ivec2 r = d - b * u_new;\n"
                               "    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);\n"
                               "}\n";

uint64_t ticks() { return SDL_GetPerformanceCounter(); }
double ms_between(uint64_t a, uint64_t b) { return double(b - a) * 1000.0 / double(SDL_GetPerformanceFrequency()); }

bool timing_on() {
    platform_env_switch_default_off("PSX_DYNRES_TIMING", &s_dyn_timing);
    return s_dyn_timing == 1;
}

// Phase boundary: with timing on the GPU finishes first, so phase times are GPU times.
uint64_t phase_mark() {
    if (timing_on()) glFinish();
    return ticks();
}

template <class F>
void with_stats(F f) {
    while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire)) {
    }
    f(s_dyn_stats);
    s_dyn_stats_lock.store(0, std::memory_order_release);
}

void count_refusal() {
    with_stats([](DynresStats& s) { ++s.refused; });
}

bool usable() { return window_state().ctx.load() != nullptr && context_state().raster_ok.load() == 1; }

int clamp_scale(int scale) {
    if (scale < 1) return 1;
    return scale > scale_state().alloc_scale ? scale_state().alloc_scale : scale;
}

void draw_fullscreen(GLuint program) {
    p_glUseProgram(program);
    p_glBindVertexArray(context_state().empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

void plain_draw_state() {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void bind_source(GLuint tex) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
}

struct Rect {
    int x, y, w, h;
};

// Clipped to VRAM; false when nothing is left or the old-scale copy would pass the texture limit.
bool clip_rect(Rect* r, int old_scale) {
    int x0 = r->x < 0 ? 0 : r->x, y0 = r->y < 0 ? 0 : r->y;
    int x1 = r->x + r->w > 1024 ? 1024 : r->x + r->w, y1 = r->y + r->h > 512 ? 512 : r->y + r->h;
    if (x1 <= x0 || y1 <= y0) return false;
    *r = Rect{x0, y0, x1 - x0, y1 - y0};
    if (scale_state().gl_max_dim > 0 &&
        (int64_t(r->w) * old_scale > scale_state().gl_max_dim || int64_t(r->h) * old_scale > scale_state().gl_max_dim))
        return false;
    return true;
}

// The areas kept at full detail: the displayed one, and the drawing area unless the display holds it.
int preserved_rects(Rect out[2], int old_scale) {
    int n = 0;
    int off = 0;
    Rect disp{0, 0, 0, 0};
    bool have_disp = false;
    if (on_render_thread()) {
        if (s_dyn_rth_disp_valid) {
            off = s_dyn_rth_disp[0];
            disp = Rect{s_dyn_rth_disp[1], s_dyn_rth_disp[2], s_dyn_rth_disp[3], s_dyn_rth_disp[4]};
            have_disp = true;
        }
    } else {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        off = d.disabled;
        disp = Rect{d.display_x, d.display_y, d.width, d.height};
        have_disp = true;
    }
    have_disp = have_disp && disp.w > 0 && disp.h > 0;
    Rect r = disp;
    if (have_disp && !off && clip_rect(&r, old_scale)) out[n++] = r;
    const int ax0 = draw_state().area_x1, ay0 = draw_state().area_y1, ax1 = draw_state().area_x2,
              ay1 = draw_state().area_y2;
    if (ax1 >= ax0 && ay1 >= ay0) {
        const bool inside =
            have_disp && ax0 >= disp.x && ay0 >= disp.y && ax1 < disp.x + disp.w && ay1 < disp.y + disp.h;
        Rect a{ax0, ay0, ax1 - ax0 + 1, ay1 - ay0 + 1};
        if (!inside && clip_rect(&a, old_scale)) out[n++] = a;
    }
    return n;
}

// One band of columns [x, x + w) and rows [y, y + h) of a native-wide surface rescaled in place through the
// scratch texture, 64 rows at a time; the strips run so that no row is overwritten before it was read.
void wide_rescale_in_place(GLuint fbo, int x, int y, int w, int h, int old_scale, int new_scale) {
    const int strips = (h + 63) / 64;
    for (int i = 0; i < strips; ++i) {
        const int k = new_scale < old_scale ? i : strips - 1 - i;
        const int sy = y + 64 * k, sh = (y + h - sy) < 64 ? (y + h - sy) : 64;
        glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context_state().scratch_fbo);
        p_glBlitFramebuffer(x * old_scale, sy * old_scale, (x + w) * old_scale, (sy + sh) * old_scale, 0, 0,
                            w * old_scale, sh * old_scale, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        dyn_rescale_rect(context_state().scratch_tex, 0, 0, old_scale, fbo, x, sy, w, sh, new_scale);
    }
}

// A scaled surface's framebuffer, texture and depth-stencil renderbuffer, deleted (the names are left as they were).
void delete_surface(GLuint* fbo, GLuint* tex, GLuint* rb) {
    p_glDeleteFramebuffers(1, fbo);
    glDeleteTextures(1, tex);
    p_glDeleteRenderbuffers(1, rb);
}

// Every native-wide surface follows the new scale; returns the surfaces allocated.
uint64_t rescale_wide_surfaces(int old_scale, int new_scale) {
    uint64_t made = 0;
    if (wide_state().wide_w <= 0) return 0;
    // The fast path draws only the margins into the surface; its centre comes from VRAM at present.
    int bands[2][2] = {{0, wide_state().wide_w}, {0, 0}};
    int nbands = 1;
    const int centre = wide_state().wide_w - 2 * wide_state().wide_off;
    if (settings_state().wide_fast && !wide_state().view_enabled && centre > 0 && wide_state().wide_off > 0) {
        bands[0][0] = 0, bands[0][1] = wide_state().wide_off;
        bands[1][0] = wide_state().wide_w - wide_state().wide_off, bands[1][1] = wide_state().wide_off;
        nbands = 2;
    }
    for (WideSlot& s : wide_state().wide) {
        if (!s.fbo) continue;
        int y0 = s.dyn_y0, y1 = s.dyn_y1;
        if (y1 <= y0) y0 = 0, y1 = 512;
        GLuint tex = 0, rb = 0, fbo = 0;
        if (wide_alloc_surface(uint32_t(new_scale), &tex, &rb, &fbo)) {
            for (int b = 0; b < nbands; ++b)
                dyn_rescale_rect(s.tex, bands[b][0] * old_scale, y0 * old_scale, old_scale, fbo, bands[b][0], y0,
                                 bands[b][1], y1 - y0, new_scale);
            if (wide_state().wide_cur == s.fbo) wide_state().wide_cur = fbo;
            delete_surface(&s.fbo, &s.tex, &s.rb);
            s.fbo = fbo, s.tex = tex, s.rb = rb;
            s.scale = new_scale;
            ++made;
        } else if (new_scale > s.scale) {
            if (wide_state().wide_cur == s.fbo) wide_state().wide_cur = 0;
            delete_surface(&s.fbo, &s.tex, &s.rb);
            s.fbo = s.tex = s.rb = 0;
            s.base = -1;
            s.scale = 0;
            continue;
        } else {
            // The surface keeps its allocation (s.scale stays the size it was made at).
            if (!stage_tex_grow(context_state().scratch_tex, &context_state().scratch_w, &context_state().scratch_h,
                                wide_state().wide_w * old_scale, 64 * old_scale, "copy/stencil scratch",
                                &fill_copy_state().scratch_refused_logged))
                continue;
            for (int b = 0; b < nbands; ++b)
                wide_rescale_in_place(s.fbo, bands[b][0], y0, bands[b][1], y1 - y0, old_scale, new_scale);
        }
        if (s.wst_x0 >= s.wst_x1 || s.wst_y0 >= s.wst_y1) {
            s.wst_x0 = 0, s.wst_y0 = 0, s.wst_x1 = wide_state().wide_w, s.wst_y1 = 512;
        } else {
            s.wst_x0 = 0, s.wst_y0 = 0;
            if (s.wst_x1 < wide_state().wide_w) s.wst_x1 = wide_state().wide_w;
            s.wst_y1 = 512;
        }
    }
    return made;
}

void trim_scratch(int scale) {
    int tw = 1024 * scale, th = 512 * scale;
    if (scale >= 3) {
        if (tw > 2048) tw = 2048;
        if (th > 2048) th = 2048;
    }
    if (context_state().scratch_w <= tw && context_state().scratch_h <= th) return;
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, context_state().scratch_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    context_state().scratch_w = tw, context_state().scratch_h = th;
}

void load_shift(int scale) {
    context_state().shift_hr = context_state().shift_hi = 0.5f / float(scale) - 0.015625f;
    p_glUseProgram(context_state().geo_prog);
    p_glUniform1f(context_state().geo_uShift, context_state().shift_hr);
    p_glUseProgram(context_state().tex_prog);
    p_glUniform1f(context_state().tex_uShift, context_state().shift_hr);
    p_glUseProgram(context_state().blit_prog);
    p_glUniform1f(context_state().uBlitShift, context_state().shift_hr);
    p_glUseProgram(0);
}

// 1 when the change went to the render thread (or already is on its way), 0 when the caller applies it.
int dyn_record_step(int scale) {
    if (!rth_record_mode()) return 0;
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    if (scale == s_rthm_scale.load()) return 1;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const DynresStepCommand c{scale, d.disabled ? 1 : 0, d.display_x, d.display_y, d.width, d.height};
    if (!rth_record(RthOp::DynamicResolutionStep, 0, &c, sizeof c))
        return 0;  // the ring refused it and the render thread is now ours
    s_rthm_scale = scale;
    return 1;
}

int dyn_resources() {
    struct Program {
        GLuint* id;
        const char* fs;
    };
    for (const Program& p :
         {Program{&s_dyn_tl_prog, kToOneFs}, Program{&s_dyn_seed_prog, kSeedFs}, Program{&s_dyn_rs_prog, kRescaleFs}}) {
        if (*p.id) continue;
        *p.id = build_program_ex(kFullscreenVs, p.fs, 0);
        if (!*p.id) return 0;
    }
    s_tl_uHr = p_glGetUniformLocation(s_dyn_tl_prog, "u_hr");
    s_tl_uS = p_glGetUniformLocation(s_dyn_tl_prog, "u_s");
    s_seed_uSrc = p_glGetUniformLocation(s_dyn_seed_prog, "u_src");
    s_seed_uS = p_glGetUniformLocation(s_dyn_seed_prog, "u_s");
    s_rs_uSrc = p_glGetUniformLocation(s_dyn_rs_prog, "u_src");
    s_rs_uOld = p_glGetUniformLocation(s_dyn_rs_prog, "u_old");
    s_rs_uNew = p_glGetUniformLocation(s_dyn_rs_prog, "u_new");
    s_rs_uOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_off");
    s_rs_uSrcOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
    if (!s_dyn_tl_tex) {
        s_dyn_tl_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {  // it names the status
            p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
            glDeleteTextures(1, &s_dyn_tl_tex);
            s_dyn_tl_fbo = s_dyn_tl_tex = 0;
            return 0;
        }
        bind_for_clear(s_dyn_tl_fbo);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 1;
}

// Preparing at the current scale, which becomes the ceiling; 0 when the scale cannot move here.
int dyn_prepare() {
    if (scale_state().hiw || coherence().cpu_auth_dual || scale_state().hr_scale < 2) return 0;
    if (!dyn_resources()) return 0;
    scale_state().alloc_scale = scale_state().hr_scale;
    s_rthm_scale = scale_state().hr_scale;
    return scale_state().alloc_scale;
}

}  // namespace

void dyn_rescale_rect(GLuint src_tex, int src_x, int src_y, int old_scale, GLuint dst_fbo, int x, int y, int w, int h,
                      int new_scale) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, dst_fbo);
    glViewport(x * new_scale, y * new_scale, w * new_scale, h * new_scale);
    plain_draw_state();
    bind_source(src_tex);
    p_glUseProgram(s_dyn_rs_prog);
    p_glUniform1i(s_rs_uSrc, 0);
    p_glUniform1i(s_rs_uOld, old_scale);
    p_glUniform1i(s_rs_uNew, new_scale);
    p_glUniform2i(s_rs_uOff, x * new_scale, y * new_scale);
    p_glUniform2i(s_rs_uSrcOff, src_x, src_y);
    draw_fullscreen(s_dyn_rs_prog);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int dyn_apply(int scale) {
    if (scale_state().alloc_scale <= 0 || !usable() || scale_state().hiw) {
        count_refusal();
        return 0;
    }
    scale = clamp_scale(scale);
    const int old = scale_state().hr_scale;
    if (scale == old) return 1;
    if (coherence().pass_active) {
        dynres_state().dyn_pending = scale;
        with_stats([](DynresStats& s) { ++s.deferred; });
        return 0;
    }
    const uint64_t t0 = phase_mark();
    flush_flat_at(10586);
    flush_tex_at(10587);
    flush_cpu_upload();
    hiw_flush_queue();
    pack_flush();
    const uint64_t t_drained = phase_mark();

    const GLboolean depth_was_on = glIsEnabled(GL_DEPTH_TEST);
    // The whole of VRAM at 1x: what the new surface starts from.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    glViewport(0, 0, 1024, 512);
    plain_draw_state();
    bind_source(context_state().hr_tex);
    p_glUseProgram(s_dyn_tl_prog);
    p_glUniform1i(s_tl_uHr, 0);
    p_glUniform1i(s_tl_uS, old);
    draw_fullscreen(s_dyn_tl_prog);

    // The areas kept at full detail, side by side in the scratch texture at the old scale.
    Rect rects[2];
    int nrects = preserved_rects(rects, old);
    int need_w = 0, need_h = 0;
    for (int i = 0; i < nrects; ++i) {
        need_w += rects[i].w * old;
        if (rects[i].h * old > need_h) need_h = rects[i].h * old;
    }
    if (nrects && !stage_tex_grow(context_state().scratch_tex, &context_state().scratch_w, &context_state().scratch_h,
                                  need_w, need_h, "copy/stencil scratch", &fill_copy_state().scratch_refused_logged))
        nrects = 0;
    int at[2] = {0, 0};
    for (int i = 0, off = 0; i < nrects; ++i) {
        const Rect& r = rects[i];
        at[i] = off;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context_state().scratch_fbo);
        p_glBlitFramebuffer(r.x * old, r.y * old, (r.x + r.w) * old, (r.y + r.h) * old, off, 0, off + r.w * old,
                            r.h * old, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        off += r.w * old;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const uint64_t t_copied = phase_mark();

    GLuint tex = 0, rb = 0, fbo = 0;
    uint64_t hr_made = 0;
    if (hr_alloc_surface(scale, &tex, &rb, &fbo)) {
        delete_surface(&context_state().hr_fbo, &context_state().hr_tex, &context_state().hr_rb);
        context_state().hr_fbo = fbo, context_state().hr_tex = tex, context_state().hr_rb = rb;
        context_state().hr_alloc = scale;
        hr_made = 1;
    } else if (scale > context_state().hr_alloc) {
        count_refusal();
        if (depth_was_on) glEnable(GL_DEPTH_TEST);
        std::printf("kelvardin: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old,
                    scale);
        std::fflush(stdout);
        return 0;
    }
    // else: the surface made for a larger scale holds the smaller one in its corner.

    const uint64_t t_alloc = phase_mark();
    p_glBindFramebuffer(GL_FRAMEBUFFER, context_state().hr_fbo);
    glViewport(0, 0, 1024 * scale, 512 * scale);
    plain_draw_state();
    bind_source(s_dyn_tl_tex);
    p_glUseProgram(s_dyn_seed_prog);
    p_glUniform1i(s_seed_uSrc, 0);
    p_glUniform1i(s_seed_uS, scale);
    draw_fullscreen(s_dyn_seed_prog);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const uint64_t t_seeded = phase_mark();

    for (int i = 0; i < nrects; ++i)
        dyn_rescale_rect(context_state().scratch_tex, at[i], 0, old, context_state().hr_fbo, rects[i].x, rects[i].y,
                         rects[i].w, rects[i].h, scale);
    const uint64_t t_rects = phase_mark();

    const uint64_t wide_made = rescale_wide_surfaces(old, scale);
    trim_scratch(scale);
    const uint64_t t_wide = phase_mark();

    scale_state().out_scale = scale_state().hr_scale = scale;
    if (!on_render_thread()) s_rthm_scale = scale;
    load_shift(scale);
    rect_add(&coherence().stencil_stale, 0, 0, 1023, 511);
    fill_copy_state().stencil_valid = 0;
    if (draw_state().mask_check) rebuild_mask_stencils();
    present_dirty_all();
    glBindTexture(GL_TEXTURE_2D, 0);
    reset_draw_state();
    if (depth_was_on) glEnable(GL_DEPTH_TEST);
    const uint64_t t_end = ticks();

    const double total = ms_between(t0, t_end), prep = ms_between(t0, t_drained);
    const double copy = ms_between(t_drained, t_copied), seed = ms_between(t_alloc, t_seeded);
    const double back = ms_between(t_seeded, t_rects), wide = ms_between(t_rects, t_wide);
    with_stats([&](DynresStats& s) {
        ++s.steps;
        s.last_from = old, s.last_to = scale;
        s.last_ms = total, s.last_prep_ms = prep, s.last_seed_ms = copy + seed;
        s.last_rects_ms = back, s.last_wide_ms = wide;
        s.last_rects = nrects;
        s.hr_reallocs += hr_made;
        s.wide_reallocs += wide_made;
    });
    if (timing_on()) {
        std::printf("kelvardin: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    old, scale, total, prep, copy, seed, back, wide);
        std::fflush(stdout);
    }
    return 1;
}

void dyn_context_started() {
    // The names of the previous context died with it.
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    dynres_state().dyn_pending = 0;
    s_dyn_rth_disp_valid = 0;
    scale_state().alloc_scale = 0;
    with_stats([](DynresStats& s) { s = DynresStats{}; });  // counts are per context
    if (dynres_state().dyn_on) dyn_prepare();
}

void dyn_exec_step(const uint8_t* payload) {
    DynresStepCommand c;
    std::memcpy(&c, payload, sizeof c);
    s_dyn_rth_disp[0] = c.display_off;
    s_dyn_rth_disp[1] = c.x, s_dyn_rth_disp[2] = c.y, s_dyn_rth_disp[3] = c.w, s_dyn_rth_disp[4] = c.h;
    s_dyn_rth_disp_valid = 1;
    dyn_apply(c.scale);
    s_dyn_rth_disp_valid = 0;
}

void dyn_ledger_add(int field, uint64_t amount) {
    if (dynres_state().dyn_on && field >= 0 && field < 6)
        s_dyn_ledger[field].fetch_add(amount, std::memory_order_relaxed);
}

// The ledger reads the renderer's clock, the one the per-VBlank driver measures frames with, so the waits
// subtract in one unit.
uint64_t dyn_ledger_now() { return rt_clock_ticks(); }

void dyn_after_swap(uint64_t swap_start_ticks) {
    dyn_ledger_add(3, rt_clock_ticks() - swap_start_ticks);
    dyn_ledger_add(5, 1);
    dyn_apply_pending();
}

void dyn_apply_pending() {
    if (dynres_state().dyn_pending.load() == 0) return;
    dyn_apply(dynres_state().dyn_pending.exchange(0));
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_set_dynamic_resolution(int on) {
    if (window_state().ctx.load() && coherence().rth_on) gl_rth_acquire("set_dynamic_resolution");
    dynres_state().dyn_on = on ? 1 : 0;
    if (!usable()) return dynres_state().dyn_on;
    if (on) return scale_state().alloc_scale > 0 ? scale_state().alloc_scale : dyn_prepare();
    if (scale_state().alloc_scale <= 0) return 0;
    dynres_state().dyn_pending = scale_state().alloc_scale;  // back to full scale after the next present
    return scale_state().alloc_scale;
}

void gl_renderer_set_host_clock(uint64_t (*counter)(void), uint64_t (*frequency)(void)) {
    rt_set_clock(counter, frequency);
}

int gl_renderer_dynamic_resolution_ceiling(void) {
    return usable() && dynres_state().dyn_on ? scale_state().alloc_scale : 0;
}

int gl_renderer_step_internal_scale_now(int scale) {
    if (scale_state().alloc_scale <= 0 || !usable()) return 0;
    scale = clamp_scale(scale);
    if (dyn_record_step(scale)) return 1;
    dynres_state().dyn_pending = 0;
    return dyn_apply(scale) && scale_state().hr_scale == scale ? 1 : 0;
}

void gl_renderer_dynres_stats(DynresStats* out) {
    if (!out) return;
    with_stats([out](DynresStats& s) { *out = s; });
    const bool recorded = coherence().rth_on && !on_render_thread() && !rt_held();
    out->scale = !usable() ? 0 : (recorded ? s_rthm_scale.load() : scale_state().hr_scale);
    out->ceiling = usable() && dynres_state().dyn_on ? scale_state().alloc_scale : 0;
    out->pending = recorded ? 0 : dynres_state().dyn_pending.load();
}

void gl_renderer_host_ledger(DynresLedger* out) {
    if (!out) return;
    uint64_t v[6];
    for (int i = 0; i < 6; ++i) v[i] = s_dyn_ledger[i].load(std::memory_order_relaxed);
    *out = DynresLedger{v[0], v[1], v[2], v[3], v[4], v[5]};
}

void gl_renderer_render_thread_cost_totals(DynresRtCosts* out) {
    if (!out) return;
    uint64_t v[6] = {};
    gl_renderer_render_thread_costs(v);
    *out = DynresRtCosts{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Test hook: the whole high-resolution surface (slot -1) or a native-wide surface (slot 0..3) at the current
// scale, RGBA bytes, rows from VRAM row 0; 0 when there is no such surface.
int gl_renderer_surface_io_for_test(int slot, int write, uint32_t* pixels) {
    gl_rth_acquire("surface_io_for_test");
    if (!usable() || slot < -1 || slot > 3) return 0;
    const GLuint fbo = slot < 0 ? context_state().hr_fbo : wide_state().wide[slot].fbo,
                 tex = slot < 0 ? context_state().hr_tex : wide_state().wide[slot].tex;
    if (!fbo) return 0;
    flush_flat_at(0);
    flush_tex_at(0);
    const int w = (slot < 0 ? 1024 : wide_state().wide_w) * scale_state().hr_scale, h = 512 * scale_state().hr_scale;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (write) {
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    return 1;
}

uint64_t gl_renderer_render_thread_wait_ns(void) {
    RtStats st{};
    rt_get_stats(&st);
    return st.frames_ahead_wait_ns + st.ring_full_wait_ns;
}

}  // extern "C"
