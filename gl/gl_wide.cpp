// Native-wide surfaces: the displayed frame buffer drawn a second time with extra columns at each side, at the
// output scale K. Up to four exist at once, each keyed by its base (the VRAM column where its frame buffer
// starts). Here: their configuration, allocation within the GPU limit, clears, the draw set-up that maps VRAM
// columns into them, the second draw of every flushed batch, the fast path's centre copy, the backdrop gate,
// their mask-bit stencil regions and their read-backs.
#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
#include "gl/gl_window.h"
#include "gpu/sw_renderer.h"
#include "widescreen/widescreen.h"
#include "platform/env.h"

// The backdrop's phase split. Mode on: the widescreen engine says what is backdrop, as it does for the software back
// end, so both renderers fill the native-wide margins alike; the debug server may switch it off for the columns
// guess (thresh: its tolerance, 0 the built-in split).
extern "C" {
int g_ws_bd_phase_mode = 1;
// Slack in native columns that bd_prim_gate's columns guess allows on both sides of the 4:3 span.
// With 0 a primitive must lie between wide_cur_base and wide_cur_base + n, both ends included.
int g_ws_bd_phase_thresh = 0;
}

namespace glr {

namespace detail {
WideState g_wide_state;
}  // namespace detail
// Totals of the stencil rebuilds by region: calls made, area in native pixels (not multiplied by
// the scale), and times a centre part was held back for later.
uint64_t s_wst_rebuilds = 0, s_wst_px = 0, s_wst_deferred = 0;

namespace {

// Keeps the "exceeds the GPU limit" message to one print. A change of width and wide_reset_all
// clear it, so a new width can report again.
int s_wide_refused_logged = 0;
// The first counter goes up on entry to wide_alloc_surface, so attempts that fail are in it too.
uint32_t s_cw_fbo_creates = 0, s_cw_wide_cfgs = 0, s_cw_wide_sets = 0, s_cw_wide_clears = 0;
double s_cw_wide_ms = 0.0;

// Test stand-ins for the engine's per-primitive answers (the engine asks its own tables otherwise).
struct WsAnswers {
    // The three answers count while `on` is nonzero, and then just on the emulation thread for a
    // command without a recorded tag; see gl_ws_in_backdrop.
    int on = 0, in_backdrop = 0, tagged = 0, flat_backdrop = 0;
} s_ws_test;

int ws_in_backdrop() { return gl_ws_in_backdrop(); }
int ws_tagged() { return gl_ws_tagged(); }
int ws_flat_backdrop() { return gl_ws_flat_backdrop(); }

bool ready() { return context_state().raster_ok.load() == 1; }

double ms_since(uint64_t t0) {
    return double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
}

int stencil_full() {
    // The environment is read at the first call and the answer kept, so a later change of the
    // variable has no effect. Just the first character is tested: "1" and "10" both turn it on.
    static int v = -1;
    if (v < 0) {
        const char* e = platform_env_string("PSX_GL_WIDE_STENCIL_FULL");
        v = (e && e[0] == '1') ? 1 : 0;
    }
    return v;
}

int slot_of_fbo(GLuint fbo) {
    // Free slots hold framebuffer 0, so without this test a zero would match the first free slot
    // instead of answering -1.
    if (!fbo) return -1;
    for (int i = 0; i < 4; ++i)
        if (wide_state().wide[i].fbo == fbo) return i;
    return -1;
}

void region_clear(WideSlot& s) { s.wst_x0 = s.wst_y0 = s.wst_x1 = s.wst_y1 = 0; }
bool region_empty(const WideSlot& s) { return s.wst_x0 >= s.wst_x1 || s.wst_y0 >= s.wst_y1; }

// A surface of `cols` native columns at scale `e` against the GPU limit, in 64 bits: a width from the engine
// times K may pass what an int holds.
bool fits_limit(int64_t cols, int64_t e) {
    // Worked example: 400 columns at scale 4 need 1600 x 2048 pixels. The height alone can fail
    // the test: at scale 33 it is 16896, past a limit of 16384. With gl_max_dim at 0 or below,
    // just the int range is checked.
    const int64_t w = cols * e, h = 512 * e;
    if (w > INT32_MAX || h > INT32_MAX || w <= 0) return false;
    return scale_state().gl_max_dim <= 0 || (w <= scale_state().gl_max_dim && h <= scale_state().gl_max_dim);
}

void colour_of15(uint16_t c, float* r, float* g, float* b) {
    const int r5 = c & 0x1F, g5 = (c >> 5) & 0x1F, b5 = (c >> 10) & 0x1F;
    // The two scalings differ at the top end: for the component 31 the accurate one gives 248 /
    // 255, about 0.973, and the other gives 1.0. A clear has to take the same choice as the
    // blended draws around it or the shades would not match.
    const bool acc = settings_state().accurate_blend != 0;
    *r = acc ? float(r5 << 3) / 255.0f : float(r5) / 31.0f;
    *g = acc ? float(g5 << 3) / 255.0f : float(g5) / 31.0f;
    *b = acc ? float(b5 << 3) / 255.0f : float(b5) / 31.0f;
}

// Rows [y, y + h) of a surface at K, cut to the surface; false when nothing is left.
bool clear_rows(int y, int h, int* r0, int* r1) {
    const int64_t K = scale_state().out_scale;
    // The result is a half-open range of surface rows. With y = -10, h = 20 and K = 2 the band
    // -20..20 is cut to 0..20; a height of zero or less leaves nothing and answers false.
    int64_t a = int64_t(y) * K, b = (int64_t(y) + h) * K;
    if (a < 0) a = 0;
    if (b > 512 * K) b = 512 * K;
    *r0 = int(a), *r1 = int(b);
    return a < b;
}

// Columns and rows are surface pixels here, already multiplied by K. Scissor off and framebuffer 0
// bound is the state left behind, so a draw that follows has to bind its own target.
void clear_cols(GLuint fbo, int x0, int x1, int r0, int r1, uint16_t colour) {
    float r, g, b;
    colour_of15(colour, &r, &g, &b);
    bind_for_clear(fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, r0, x1 - x0, r1 - r0);
    // Bit 15 of the colour goes into alpha and, on the next line, into the stencil. The two copies
    // of the mask bit thus agree after a clear, which is why the clears add nothing to the slot's
    // rebuild region.
    glClearColor(r, g, b, (colour & 0x8000) ? 1.0f : 0.0f);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    // glClear obeys the stencil and colour write masks, so a mask left over from an earlier draw
    // would leave old values in place.
    glStencilMask(0xFF);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int local_viewport_width() { return gl_ws_viewport_width(); }
int background_full() { return gl_ws_background_full(); }

// Both batches (the flat one only when it holds GL lines, as the configuration asks) and the window queue.
void flush_for_config(int site) {
    if (batch_state().fb_n && (batch_state().fb_mode & 1)) flush_flat_at(site);
    flush_tex_at(site);
    hiw_flush_queue();
}

void flush_both(int site) {
    flush_flat_at(site);
    flush_tex_at(site);
}

}  // namespace

// ---- Surfaces ------------------------------------------------------------------------------------------------------

int wide_alloc_surface(uint32_t scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
    ++s_cw_fbo_creates;
    *tex = *rb = *fbo = 0;
    // A positive alloc_fail_above makes larger scales fail before any GL object is made, so the
    // failure path can be exercised: with 2, a scale of 3 answers 0.
    if (context_state().alloc_fail_above > 0 && int(scale) > context_state().alloc_fail_above) return 0;
    // The width comes from wide_state(), so it has to be configured before the call; wide_fbo_for
    // refuses to get here while it is zero.
    const int w = wide_state().wide_w * int(scale), h = 512 * int(scale);
    drain_gl_errors();
    *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    *rb = make_depth_stencil(w, h);
    // Fresh storage has undefined contents, so the surface starts as black with mask bit and
    // stencil 0. The clear relies on the new framebuffer being bound at this point.
    if (attach_colour_depth(fbo, *tex, *rb) == GL_FRAMEBUFFER_COMPLETE) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClearStencil(0);
        glStencilMask(0xFF);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return 1;
    }
    std::printf("kelvardin: GL FBO incomplete (0x%X)\n", unsigned(context_state().last_fbo_status));
    std::fflush(stdout);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A failed attempt hands back three zeros. The caller's slot passes its own members, so it
    // stays free and can be tried again.
    p_glDeleteFramebuffers(1, fbo);
    glDeleteTextures(1, tex);
    p_glDeleteRenderbuffers(1, rb);
    *tex = *rb = *fbo = 0;
    return 0;
}

void wide_free_all() {
    // Recorded batches may still be meant for these surfaces, so the queue is drawn before their
    // framebuffers go. Without a GL context nothing can be drawn or deleted, and the loop below
    // just forgets the names.
    if (window_state().ctx.load()) hiw_flush_queue();
    for (WideSlot& s : wide_state().wide) {
        if (window_state().ctx.load()) {
            if (s.fbo) p_glDeleteFramebuffers(1, &s.fbo);
            if (s.tex) glDeleteTextures(1, &s.tex);
            if (s.rb) p_glDeleteRenderbuffers(1, &s.rb);
        }
        s.fbo = s.tex = s.rb = 0;
        s.base = -1;
        s.scale = 0;
        s.dyn_y0 = s.dyn_y1 = 0;
        region_clear(s);
    }
    // The current target was one of the surfaces just released; zero makes wide_batch_pass skip
    // the wide draw until glb_wide_set_target chooses again.
    wide_state().wide_cur = 0;
}

// Finds the surface of a base or makes one in the first free slot. Zero means that no wide width
// is set, the size is past the limit, the allocation failed or the four slots are taken; callers
// treat it as "no wide drawing".
GLuint wide_fbo_for(int base) {
    if (wide_state().wide_w <= 0) return 0;
    for (const WideSlot& s : wide_state().wide)
        if (s.fbo && s.base == base) return s.fbo;
    // The limit is tested at the larger of the two scales although the surface is made at
    // out_scale. With 400 columns, out_scale 2 and alloc_scale 4, it must fit as 1600 x 2048 even
    // though 800 x 1024 is allocated.
    const int E =
        scale_state().out_scale > scale_state().alloc_scale ? scale_state().out_scale : scale_state().alloc_scale;
    if (!fits_limit(wide_state().wide_w, E)) {
        if (!s_wide_refused_logged) {
            std::printf("kelvardin: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        int(int64_t(E) * wide_state().wide_w), 512 * E, E, scale_state().gl_max_dim);
            std::fflush(stdout);
        }
        s_wide_refused_logged = 1;
        return 0;
    }
    for (WideSlot& s : wide_state().wide) {
        if (s.fbo) continue;
        if (!wide_alloc_surface(uint32_t(scale_state().out_scale), &s.tex, &s.rb, &s.fbo)) return 0;
        s.scale = scale_state().out_scale;
        s.base = base;
        s.dyn_y0 = s.dyn_y1 = 0;
        region_clear(s);
        return s.fbo;
    }
    return 0;  // four bases in use: no slot is evicted
}

void wide_reset_all() {
    // Freeing comes before the width is zeroed, because it draws the queued batches and those
    // still need the old width and offset.
    wide_free_all();
    wide_state().wide_w = wide_state().wide_off = wide_state().wide_cur_base = 0;
    wide_state().view_enabled = wide_state().view_shift = wide_state().view_pad_left = wide_state().view_pad_right = 0;
    s_wide_refused_logged = 0;
    wide_state().wide_suppress = 0;
}

// ---- Drawing into the current target ---------------------------------------------------------------------------------

void wide_target_begin(int xoff, GLint loc_xoff, GLint loc_xhalf) {
    const int K = scale_state().out_scale;
    // Ablation mode 3 leaves the bound framebuffer alone here and at the end of wide_batch_pass;
    // the rest of the set-up runs as usual.
    if (wide_state().ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, wide_state().wide_cur);
    if (scale_state().hiw)
        p_glUniform1f(loc_xoff == context_state().tex_uXoff ? context_state().tex_uShift : context_state().geo_uShift,
                      context_state().shift_hi);
    glViewport(0, 0, K * wide_state().wide_w, 512 * K);
    glEnable(GL_SCISSOR_TEST);
    // The view pads cut columns off both ends: for a width of 400 with pads 10 and 20 the box
    // covers 10..380. The drawing area clips rows but not columns here, since its columns would
    // cut away the margins.
    int x0 = wide_state().view_pad_left, x1 = wide_state().wide_w - wide_state().view_pad_right;
    // Both rows are inclusive, hence the + 1 in the height: 0..239 gives 240 rows.
    int y0 = draw_state().area_y1, y1 = draw_state().area_y2;
    if (coherence().pass_active & 1) pass_clip_rows(&y0, &y1);
    if (y0 < 0) y0 = 0;
    if (y1 > 511) y1 = 511;
    // glScissor rejects a negative size and would keep the previous box, so an empty area becomes
    // a zero-sized box, which lets nothing through.
    const int w = x1 - x0 > 0 ? x1 - x0 : 0, h = y1 - y0 + 1 > 0 ? y1 - y0 + 1 : 0;
    glScissor(K * x0, K * y0, K * w, K * h);
    p_glUniform1f(loc_xoff, float(xoff));
    // Half the target's width in columns. The ordinary VRAM mapping uses 512, half of 1024;
    // wide_batch_pass puts that back after the draw.
    p_glUniform1f(loc_xhalf, float(wide_state().wide_w) * 0.5f);
}

// The engine's answer, as the software back end has it; the columns guess (the debug server's mode 0) would stretch a
// 3D object lying inside the 4:3 frame across the margins.
bool bd_phase_mode() { return g_ws_bd_phase_mode != 0 || gpu_ws_nw_phase_backdrop_enabled() != 0; }

// Answers the class that backdrop_stretch takes: 0 no stretch, 1 a stretch about the centre, 2 a
// stretch of the outer parts alone. The tests run from the flat-backdrop setting, which `no_flat`
// skips, to the engine's answer, and to the columns guess when the phase mode is off.
int bd_prim_gate(const int xs[], int nverts, int no_flat) {
    if (wide_state().wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (!no_flat && ws_flat_backdrop()) return 1;
    if (bd_phase_mode()) {
        const int a = ws_in_backdrop();
        // Values from the engine outside 0..2 count as no backdrop.
        return a >= 0 && a <= 2 ? a : 0;
    }
    // The guess needs a real 4:3 span between the margins, and a primitive the engine has tagged
    // is not taken for backdrop.
    if (2 * wide_state().wide_off >= wide_state().wide_w || ws_tagged()) return 0;
    // A line has two entries in xs, so the third is read just for other counts. A fourth vertex
    // does not enter the bounds.
    int xmin = xs[0] < xs[1] ? xs[0] : xs[1], xmax = xs[0] < xs[1] ? xs[1] : xs[0];
    if (nverts != 2) {
        xmin = xs[2] < xmin ? xs[2] : xmin;
        xmax = xs[2] > xmax ? xs[2] : xmax;
    }
    const int t = g_ws_bd_phase_thresh;
    // Worked example: width 400 and offset 40 give n = 320. With base 320 and no slack, a
    // primitive passes when its columns lie within 320..640. The sums are in 64 bits so that large
    // bases or slacks do not overflow.
    const int64_t n = int64_t(wide_state().wide_w) - 2 * int64_t(wide_state().wide_off);
    return (xmax <= int64_t(wide_state().wide_cur_base) + n + t && xmin >= int64_t(wide_state().wide_cur_base) - t) ? 1
                                                                                                                    : 0;
}

namespace {

// The backdrop stretch of a draw of class `gate` (0 none): scale and centre of the shaders' x stretch.
void backdrop_stretch(int gate, float* scale, float* centre) {
    *scale = 1.0f, *centre = 0.0f;
    const int n = wide_state().wide_w - 2 * wide_state().wide_off;
    // With any of these true the caller keeps scale 1 and centre 0, the identity mapping. The test
    // on n also keeps the division below away from zero.
    if (wide_state().wide_w <= 0 || !g_ws_bd_stretch_on || gate == 0 || n == 0 ||
        2 * wide_state().wide_off > wide_state().wide_w)
        return;
    // A percentage setting wins over the ratio that fills the surface. For width 400 and n = 320
    // the ratio is 1.25, and a setting of 150 gives 1.5.
    float k = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(wide_state().wide_w) / float(n);
    // The sign carries the class: a negative scale means that the middle stays put and the parts
    // beyond it are stretched by the magnitude. wst_note_draw shows the same mapping on the CPU
    // side.
    if (gate == 2) k = -(g_ws_tex_edge_pct > 0 ? float(g_ws_tex_edge_pct) / 100.0f : k);
    *scale = k;
    *centre = float(n) * 0.5f + float(wide_state().wide_cur_base);
    // Draws whose scale comes out as exactly 1 are not counted, since nothing moves.
    if (k != 1.0f) ++wide_state().bdg_applied, ++wide_state().bdg_applied_total;
}

}  // namespace

void wide_batch_pass(const WideBatch& batch) {
    if (batch.n <= 0) return;
    // A private copy, because the stretch values and the upload flag are changed below before the
    // batch is recorded or drawn.
    WideBatch b = batch;
    bool wide = wide_state().wide_cur && !wide_state().wide_suppress && wide_state().ws_ablate != 1;
    // Floats per vertex, x first: 27 for a textured vertex, 6 for an untextured one (x, y and four
    // colour values).
    const int fpv = b.textured ? 27 : 6;
    // The conditions under which the centre copy can stand in for a direct draw. Those on the
    // view, the viewport and the background repeat wide_centre_composed and must stay in step with
    // it: a batch skipped here reaches the wide surface just through that copy. A stretched batch
    // moves its columns, so it does not qualify.
    const bool inside_applies = (b.textured ? b.gate == 0 : g_ws_bd_stretch_on == 0) && settings_state().wide_fast &&
                                local_viewport_width() <= 0 && !background_full() && !wide_state().view_enabled;
    if (wide && inside_applies) {
        float lo = b.verts[0], hi = b.verts[0];
        for (int i = 1; i < b.n; ++i) {
            const float x = b.verts[size_t(i) * fpv];
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
        }
        int64_t xmin = int64_t(std::floor(lo)), xmax = int64_t(std::ceil(hi));
        // Integer columns, when the caller has them, replace the bounds taken from the vertices.
        if (b.int_xs) {
            xmin = b.int_xs[0] < b.int_xs[1] ? b.int_xs[0] : b.int_xs[1];
            xmax = b.int_xs[0] < b.int_xs[1] ? b.int_xs[1] : b.int_xs[0];
        }
        const int n = wide_state().wide_w - 2 * wide_state().wide_off;
        // The right end is strict. With base 0 and n = 320, columns 0..319 are left to the centre
        // copy, while a batch reaching 320 touches the margin and is drawn directly.
        if (n != 0 && 2 * wide_state().wide_off <= wide_state().wide_w && xmin >= wide_state().wide_cur_base &&
            xmax < int64_t(wide_state().wide_cur_base) + n)
            wide = false;
    }
    float scale = 1.0f, centre = 0.0f;
    // Moves the displayed frame buffer behind the left margin: with base 320, offset 40 and no
    // view shift this is -280, so VRAM column 320 lands on surface column 40.
    const int xoff = wide_state().view_shift + wide_state().wide_off - wide_state().wide_cur_base;
    if (wide) {
        backdrop_stretch(b.gate, &scale, &centre);
        // The drawn area is noted for a stencil rebuild. Passing mask_check as the last argument
        // leaves out batches drawn with the mask test on.
        wst_note_draw(wide_state().wide_cur, b.note_verts ? b.note_verts : b.verts,
                      b.note_verts ? b.note_n : uint32_t(b.n), uint32_t(fpv), xoff, scale, centre,
                      draw_state().mask_check);
    }
    // With window tiles the batch is recorded and drawn at K later, into the tiles and the wide target.
    if (scale_state().hiw && scale_state().hiw_n > 0 && (wide || hiw_area_overlaps_tile())) {
        b.xscale = scale, b.xcenter = centre;
        if (hiw_enqueue_batch(b, wide)) return;
        // The queue did not take the batch, so what it already holds is drawn first to keep the
        // drawing order. That drawing may replace the buffer contents and texture bindings, hence
        // the forced upload.
        hiw_flush_queue();
        b.upload = true;
    }
    if (!wide) return;
    // Direct draw into the wide surface; the vertices are still in the bound buffer unless the caller gives
    // others to upload.
    wide_state().bd_gate = b.gate;
    // The uniform calls below act on the program in use, so it has to be selected before
    // wide_target_begin.
    p_glUseProgram(b.textured ? context_state().tex_prog : context_state().geo_prog);
    p_glBindVertexArray(b.textured ? context_state().tex_vao : context_state().geo_vao);
    if (b.textured && b.upload) bind_tex_sources(b.vram_tex, b.palette_tex, b.hd_tex, b.set_mask);
    const GLint lxoff = b.textured ? context_state().tex_uXoff : context_state().geo_uXoff,
                lxhalf = b.textured ? context_state().tex_uXhalf : context_state().geo_uXhalf;
    const GLint lscale = b.textured ? context_state().tex_uXscale : context_state().geo_uXscale,
                lcentre = b.textured ? context_state().tex_uXcenter : context_state().geo_uXcenter;
    if (b.upload)
        upload_vertices(b.textured ? context_state().tex_vbo : context_state().geo_vbo, b.verts,
                        size_t(b.n) * size_t(fpv) * 4);
    wide_target_begin(xoff, lxoff, lxhalf);
    p_glUniform1f(lscale, scale);
    p_glUniform1f(lcentre, centre);
    // A textured batch is drawn by the program for its kinds, which takes the wide mapping just set on the full one.
    if (b.textured) tex_program_begin(tex_kinds_of(reinterpret_cast<const TexVertex*>(b.verts), b.n));
    depth_apply_ex(b.depth, b.textured ? 1 : 0);
    // Ablation mode 2 goes through the whole set-up and restore but leaves out the draw itself,
    // which separates the cost of state changes from that of drawing.
    if (wide_state().ws_ablate != 2) {
        if (b.textured) {
            tex_draw_passes_ex(b.n, b.semi, b.set_mask, draw_state().mask_check, 1, b.b3d);
        } else {
            const GLenum mode = b.lines ? GL_LINES : GL_TRIANGLES;
            semi_blend_untextured(b.semi);
            mask_state(b.set_mask, draw_state().mask_check);
            // Line width is in surface pixels, so a line one native pixel thick has to be K pixels
            // wide here.
            if (b.lines) glLineWidth(float(scale_state().out_scale));
            glDrawArrays(mode, 0, b.n);
            if (settings_state().bcls_on && b.depth != 2 && !(coherence().fg_drawing & 1))
                geo_bloom_marks(b.semi, b.b3d, b.set_mask, mode, b.n);
        }
    }
    depth_restore_ex(b.depth, b.textured ? 1 : 0, b.n);
    // The resets below belong to the full textured program, so it is selected again once the
    // program for the batch's kinds is done.
    if (b.textured) {
        tex_program_end();
        p_glUseProgram(context_state().tex_prog);
    }
    // From here the ordinary VRAM mapping is restored: scale 1, centre 0, no offset, half width
    // 512, and the main framebuffer. Later VRAM draws would otherwise land shifted or stretched.
    p_glUniform1f(lscale, 1.0f);
    p_glUniform1f(lcentre, 0.0f);
    if (scale_state().hiw)
        p_glUniform1f(b.textured ? context_state().tex_uShift : context_state().geo_uShift, context_state().shift_hr);
    p_glUniform1f(lxoff, 0.0f);
    p_glUniform1f(lxhalf, 512.0f);
    if (wide_state().ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, context_state().hr_fbo);
}

// A flat rectangle spanning the displayed width also fills the whole band of the wide surface. Answers false
// when the rectangle does not span it (the caller draws it as two triangles).
bool wide_full_width_rect(int x, int y, int w, int h, uint16_t colour, int semi) {
    // Sums in 64 bits, so that a large x + w cannot wrap and pass the span test by accident. With
    // base 320 and n = 320, a rectangle at x = 320 with w = 320 just spans the display; w = 319
    // does not.
    const int64_t x2 = int64_t(x) + w, y2 = int64_t(y) + h;
    const int n = wide_state().wide_w - 2 * wide_state().wide_off;
    if (!wide_state().wide_cur || 2 * wide_state().wide_off >= wide_state().wide_w || wide_state().wide_cur_base < x ||
        x2 - wide_state().wide_cur_base < n)
        return false;
    // Earlier batches go out before wide_suppress is set. Flushed later, they would lose their
    // draw into the wide surface as well as their place in the order.
    flush_line_batch();
    flush_both(7801);
    const uint32_t c = colour24_of15(colour);
    const uint32_t cs[3] = {c, c, c};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    // While this is set the two triangles reach the ordinary target alone. The flush at 7802 must
    // come before it is cleared, or they would be drawn into the wide surface too and, when
    // semi-transparent, blend twice with the band below.
    wide_state().wide_suppress = 1;
    blend_group_begin(x, y, w, h, semi);
    gpu_geometry(4, xa, ya, cs, 3, semi);
    gpu_geometry(4, xb, yb, cs, 3, semi);
    blend_group_end();
    flush_flat_at(7802);
    wide_state().wide_suppress = 0;
    // Still true: the triangles have been drawn, so the caller must not draw the rectangle again.
    if (wide_state().ws_ablate == 1) return true;
    // The band may be tested against the mask bits, so the stencil is brought up to date first,
    // and recorded batches are then drawn so that they lie beneath it.
    wide_stencil_ready();
    hiw_flush_queue();
    const int slot = slot_of_fbo(wide_state().wide_cur);
    // An unknown framebuffer becomes slot 4, which wst_add ignores. As for ordinary batches,
    // nothing is noted while the mask test is on.
    if (!draw_state().mask_check)
        wst_add(uint32_t(slot < 0 ? 4 : slot), 0, y, wide_state().wide_w, int(y2 > INT32_MAX ? INT32_MAX : y2));
    if (wide_state().wide_w != 0) {
        const int K = scale_state().out_scale;
        p_glBindFramebuffer(GL_FRAMEBUFFER, wide_state().wide_cur);
        glViewport(0, 0, wide_state().wide_w * K, 512 * K);
        glEnable(GL_SCISSOR_TEST);
        // The drawing area limits the rows, both ends inclusive; the columns run over the full
        // surface so that the margins are filled.
        int f = draw_state().area_y1 > 0 ? draw_state().area_y1 : 0;
        int last = draw_state().area_y2 < 511 ? draw_state().area_y2 : 511;
        const int g = last - f + 1 > 0 ? last - f + 1 : 0;
        glScissor(0, f * K, wide_state().wide_w * K, g * K);
        semi_blend_untextured(semi);
        mask_state(draw_state().mask_set, draw_state().mask_check);
        p_glUseProgram(context_state().geo_prog);
        if (scale_state().hiw) p_glUniform1f(context_state().geo_uShift, context_state().shift_hi);
        // With offset 0 and half of wide_w, the quad's x values are surface columns 0..wide_w and
        // not VRAM columns.
        p_glUniform1f(context_state().geo_uXoff, 0.0f);
        p_glUniform1f(context_state().geo_uXhalf, float(wide_state().wide_w) * 0.5f);
        p_glBindVertexArray(context_state().geo_vao);
        GeoVertex q[6];
        const float fx0 = 0.0f, fx1 = float(wide_state().wide_w), fy0 = float(y), fy1 = float(y2);
        const float xyq[12] = {fx0, fy0, fx1, fy0, fx0, fy1, fx1, fy0, fx1, fy1, fx0, fy1};
        // The mask bit travels in the alpha value, as in the clears.
        const float a = float(draw_state().mask_set ? 1 : 0);
        for (int i = 0; i < 6; ++i)
            q[i] = GeoVertex{xyq[2 * i],
                             xyq[2 * i + 1],
                             float(c & 0xFF) / 255.0f,
                             float((c >> 8) & 0xFF) / 255.0f,
                             float((c >> 16) & 0xFF) / 255.0f,
                             a};
        // The geometry program's second vertex buffer gets zeros for these six vertices, so the
        // quad does not pick up values of an earlier batch.
        const GeoExact none[6] = {};
        upload_vertices(context_state().geo_ex_vbo, none, sizeof(none));
        upload_vertices(context_state().geo_vbo, q, sizeof(q));
        glDrawArrays(GL_TRIANGLES, 0, 6);
        if (settings_state().bcls_on && !(coherence().fg_drawing & 1))
            geo_bloom_marks(semi, 0, draw_state().mask_set, GL_TRIANGLES, 6);
        if (scale_state().hiw) p_glUniform1f(context_state().geo_uShift, context_state().shift_hr);
        p_glUniform1f(context_state().geo_uXoff, 0.0f);
        p_glUniform1f(context_state().geo_uXhalf, 512.0f);
    }
    // This draw set its state directly, past the batch code, so the common draw state is put back
    // before the next batch.
    reset_draw_state();
    return true;
}

// ---- The fast path's centre copy ---------------------------------------------------------------------------------------

bool wide_centre_composed() {
    // True when the 4:3 centre of a wide surface is to come from the ordinary frame buffer.
    // wide_batch_pass leaves out inside batches on the same terms, so loosening or tightening one
    // test alone would lose or repeat the centre's drawing.
    return settings_state().wide_fast && local_viewport_width() <= 0 && !background_full() &&
           !wide_state().view_enabled && wide_state().wide_w > 0 && 2 * wide_state().wide_off < wide_state().wide_w;
}

void wide_blit_center(GLuint wide_fbo, int base) {
    if (!wide_centre_composed()) return;
    const int slot = slot_of_fbo(wide_fbo);
    // The copy brings in pixels with their own mask bits, so the whole centre is noted for a
    // stencil rebuild: columns 40..360 for a width of 400 and an offset of 40.
    if (slot >= 0) wst_add(uint32_t(slot), wide_state().wide_off, 0, wide_state().wide_w - wide_state().wide_off, 512);
    const int n = wide_state().wide_w - 2 * wide_state().wide_off, K = scale_state().out_scale;
    const GLbitfield bits = (settings_state().bcls_on && scale_state().hiw)
                                ? (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)
                                : GL_COLOR_BUFFER_BIT;
    // The scissor box also cuts framebuffer blits, so one left from a draw would trim the copy.
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, wide_fbo);
    const int dx0 = wide_state().wide_off * K, dx1 = (wide_state().wide_off + n) * K;
    // Columns of VRAM past 1023 do not exist: the copy stops at the VRAM edge.
    const int x1 = base + n < 1024 ? base + n : 1024;
    // A base outside VRAM leaves no source columns. The binding is dropped and the centre keeps
    // what it had.
    if (base < 0 || base >= x1) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    // The destination is cut along with the source, which keeps the scale. With base 800 and n =
    // 320, 224 columns remain; at offset 40 and K = 2 they fill 80..528, and pixels from 528 on
    // are not written.
    const int dcut = dx0 + (x1 - base) * K;
    if (!scale_state().hiw) {
        // Source and destination may be at different scales here; the nearest filter then repeats
        // or drops pixels and does not mix neighbouring colours.
        const int S = scale_state().hr_scale;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().hr_fbo);
        p_glBlitFramebuffer(base * S, 0, x1 * S, 512 * S, dx0, 0, dcut, 512 * K, bits, GL_NEAREST);
    } else {
        // One tile covering the whole span gives the copy at K in a single step. Tile columns
        // count from the tile's own x0, hence the subtraction.
        const HiwTile* t = hiw_ensure(base, x1);
        if (t) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
            p_glBlitFramebuffer((base - t->x0) * K, 0, (x1 - t->x0) * K, 512 * K, dx0, 0, dcut, 512 * K, bits,
                                GL_NEAREST);
        } else {
            // Without such a tile the main surface, one pixel per column in this mode, is enlarged
            // by K as a base layer. The tiles are then laid over the columns they cover, so this
            // order matters.
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().hr_fbo);
            p_glBlitFramebuffer(base, 0, x1, 512, dx0, 0, dcut, 512 * K, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            for (int i = 0; i < scale_state().hiw_n; ++i) {
                const HiwTile& tt = hiwin_state().hiw_t[i];
                const int a = tt.x0 > base ? tt.x0 : base, b = tt.x1 < x1 ? tt.x1 : x1;
                if (a >= b) continue;
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tt.fbo);
                p_glBlitFramebuffer((a - tt.x0) * K, 0, (b - tt.x0) * K, 512 * K, dx0 + (a - base) * K, 0,
                                    dx0 + (b - base) * K, 512 * K, bits, GL_NEAREST);
            }
        }
    }
    (void)dx1;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// ---- Mask-bit stencil regions ----------------------------------------------------------------------------------------

void wst_add(uint32_t slot, int x0, int y0, int x1, int y1) {
    // The slot is unsigned, so a -1 from a failed lookup turns into a large number and is dropped
    // here as well.
    if (slot > 3) return;
    x0 = x0 < 0 ? 0 : x0, y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > wide_state().wide_w ? wide_state().wide_w : x1, y1 = y1 > 512 ? 512 : y1;
    if (x0 >= x1 || y0 >= y1) return;
    WideSlot& s = wide_state().wide[slot];
    // An empty region is replaced, not joined: its zero edges would otherwise pull the box to the
    // corner of the surface.
    if (region_empty(s)) {
        s.wst_x0 = x0, s.wst_y0 = y0, s.wst_x1 = x1, s.wst_y1 = y1;
        return;
    }
    // The region is one bounding box. Columns 0..10 joined with 300..310 become 0..310, so a
    // rebuild may cover more than was drawn but not less.
    s.wst_x0 = x0 < s.wst_x0 ? x0 : s.wst_x0;
    s.wst_y0 = y0 < s.wst_y0 ? y0 : s.wst_y0;
    s.wst_x1 = x1 > s.wst_x1 ? x1 : s.wst_x1;
    s.wst_y1 = y1 > s.wst_y1 ? y1 : s.wst_y1;
}

void wst_note_draw(GLuint fbo, const float* verts, uint32_t nverts, uint32_t stride, int xoff, float xscale,
                   float xcenter, int skip) {
    if (!fbo || nverts < 1 || skip) return;
    const int slot = slot_of_fbo(fbo);
    if (slot < 0) return;
    double xmin = verts[0], xmax = verts[0], ymin = verts[1], ymax = verts[1];
    for (uint32_t i = 1; i < nverts; ++i) {
        const double x = verts[size_t(i) * stride], y = verts[size_t(i) * stride + 1];
        xmin = x < xmin ? x : xmin, xmax = x > xmax ? x : xmax;
        ymin = y < ymin ? y : ymin, ymax = y > ymax ? y : ymax;
    }
    // Applies the x stretch to the batch's two extreme columns. Both forms of the mapping keep the
    // order of columns, so the stretched extremes are still the outermost ones.
    if (xscale != 1.0f) {
        auto stretch = [&](double e) {
            if (xscale < 0.0f) {
                // The untouched middle reaches hb to each side of the centre. For width 400, scale
                // -1.25 and centre 480, hb is 160: column 600 stays, while 660 becomes 640 + 20 *
                // 1.25 = 665.
                const double s = -xscale, hb = wide_state().wide_w * 0.5 / s;
                if (e < xcenter - hb) return (xcenter - hb) + (e - (xcenter - hb)) * s;
                if (e > xcenter + hb) return (xcenter + hb) + (e - (xcenter + hb)) * s;
                return e;
            }
            return (e - xcenter) * xscale + xcenter;
        };
        xmin = stretch(xmin), xmax = stretch(xmax);
    }
    // Converting a double outside the range of int is undefined, so it is limited first. The bound
    // of 1e9 also leaves room for the offset and border added below.
    auto clampi = [](double v) { return v < -1e9 ? -1000000000 : (v > 1e9 ? 1000000000 : int(v)); };
    // The box gets a border of about two pixels, and the end is exclusive: a batch from 10.4 to
    // 20.2 notes rows 8..24. The border is cheap, while a missed pixel would leave a stale stencil
    // value.
    const int y0 = std::max(clampi(std::floor(ymin)) - 2, 0), y1 = std::min(clampi(std::ceil(ymax)) + 3, 512);
    const int x0 = std::max(xoff + clampi(std::floor(xmin)) - 2, 0);
    const int x1 = std::min(xoff + clampi(std::ceil(xmax)) + 3, wide_state().wide_w);
    if (x0 < x1 && y0 < y1) wst_add(uint32_t(slot), x0, y0, x1, y1);
}

void wst_rebuild(int slot, uint32_t allow_defer) {
    WideSlot& s = wide_state().wide[slot];
    if (region_empty(s)) return;
    const int K = scale_state().out_scale, L = wide_state().wide_off, R = wide_state().wide_w - wide_state().wide_off;
    // Rebuilds native columns x0..x1 over the region's rows, scaled to surface pixels for the
    // call. An empty span does nothing, so the callers below need not test for one.
    auto rebuild = [&](int x0, int x1) {
        if (x0 >= x1) return;
        rebuild_target_stencil_tiled(s.fbo, wide_state().wide_w * K, 512 * K, x0 * K, s.wst_y0 * K, (x1 - x0) * K,
                                     (s.wst_y1 - s.wst_y0) * K);
        ++s_wst_rebuilds;
        s_wst_px += uint64_t(x1 - x0) * uint64_t(s.wst_y1 - s.wst_y0);
    };
    // Deferring splits the region at the margins' inner edges. For width 400 and offset 40, a
    // region over 10..390 has 10..40 and 360..390 rebuilt now, and 40..360 stays noted for a later
    // call.
    if (L > 0 && L < R && allow_defer) {
        rebuild(s.wst_x0, s.wst_x1 < L ? s.wst_x1 : L);
        rebuild(s.wst_x0 > R ? s.wst_x0 : R, s.wst_x1);
        // The region is narrowed after both margins are done, because they read its old edges. If
        // it does not reach the centre, nothing is left to defer and it is cleared.
        if (s.wst_x0 < R && s.wst_x1 > L) {
            s.wst_x0 = s.wst_x0 > L ? s.wst_x0 : L;
            s.wst_x1 = s.wst_x1 < R ? s.wst_x1 : R;
            ++s_wst_deferred;
        } else {
            region_clear(s);
        }
        return;
    }
    rebuild(s.wst_x0, s.wst_x1);
    region_clear(s);
}

// Prepares the current surface for a draw with the mask test on. Nothing is done at scale 1 or
// with full rebuilds forced; those cases are handled for the whole surface in
// wide_rebuild_stencils.
void wide_stencil_ready() {
    if (!wide_state().wide_cur || !draw_state().mask_check || scale_state().out_scale <= 1 || stencil_full()) return;
    const int slot = slot_of_fbo(wide_state().wide_cur);
    if (slot < 0 || region_empty(wide_state().wide[slot])) return;
    // On the fast path the region stays noted and is left to wide_rebuild_stencils. The three
    // conditions are the ones that turn the fast path off elsewhere.
    if (settings_state().wide_fast && !(local_viewport_width() > 0 || background_full() || wide_state().view_enabled))
        return;
    // Recorded batches are drawn first so that their mask bits are in the surface when the stencil
    // is rebuilt from it.
    hiw_flush_queue();
    wst_rebuild(slot, 0);
}

void wide_rebuild_stencils(int K) {
    if (K >= 2) {
        const bool defer = settings_state().wide_fast && local_viewport_width() < 1 && !background_full();
        for (int i = 0; i < 4; ++i) {
            WideSlot& s = wide_state().wide[i];
            if (!s.fbo) continue;
            // With full rebuilds forced, the noted region gives way to the whole surface, and the
            // deferral below is switched off too.
            if (stencil_full()) {
                s.wst_x0 = 0, s.wst_y0 = 0, s.wst_x1 = wide_state().wide_w, s.wst_y1 = 512;
            }
            wst_rebuild(i, (defer && !stencil_full() && !wide_state().view_enabled) ? 1u : 0u);
        }
        return;
    }
    // At scale 1 regions are not used: the surfaces are rebuilt whole and their regions dropped as
    // covered.
    for (WideSlot& s : wide_state().wide) {
        if (s.fbo) rebuild_target_stencil(s.fbo, wide_state().wide_w * K, 512 * K);
        region_clear(s);
    }
}

// ---- Read-backs ------------------------------------------------------------------------------------------------------

namespace {

// Looks up a surface without making one, so a read of an unknown base answers null and has no side
// effect on the slots.
const WideSlot* surface_of(int base) {
    if (!ready() || !window_state().ctx.load() || wide_state().wide_w <= 0) return nullptr;
    for (const WideSlot& s : wide_state().wide)
        if (s.fbo && s.base == base) return &s;
    return nullptr;
}

// Reads w x n pixels from row y0 of a wide surface as opaque 0xAARRGGBB.
// A read into client memory waits for the drawing it reads, and only for that: no finish is needed before it.
bool read_rows(GLuint fbo, int w, int y0, int n, std::vector<uint32_t>& out) {
    // The buffer can be large, and its callers are C entry points that an exception must not
    // leave; running out of memory becomes a plain false.
    try {
        out.resize(size_t(w) * size_t(n));
    } catch (...) {
        return false;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, y0, w, n, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Alpha holds the mask bit, 0 or 255, so it is forced to 255 to keep image viewers from
    // showing unmasked pixels as transparent.
    for (uint32_t& p : out) p |= 0xFF000000u;
    return true;
}

}  // namespace

// The engine's answers belong to the emulation thread: on the render thread the draws read the tag recorded
// with their command and the widescreen state last recorded.
// A draw that recorded no answer has none: the engine's state is not the render thread's to read (asking would
// move its phase from another thread).
int gl_ws_in_backdrop() {
    // A recorded tag comes first, whichever thread asks.
    if (rth_exec_tag().rthx_prim) return rth_exec_tag().rthx_backdrop;
    if (on_render_thread()) return 0;
    return s_ws_test.on ? s_ws_test.in_backdrop : psx_ws_prim_in_backdrop();
}
int gl_ws_tagged() {
    if (rth_exec_tag().rthx_prim) return rth_exec_tag().rthx_tagged;
    if (on_render_thread()) return 0;
    return s_ws_test.on ? s_ws_test.tagged : psx_ws_prim_is_tagged();
}
int gl_ws_flat_backdrop() {
    // This answer belongs to the recorded widescreen state and not to a single primitive, so the
    // command's tag is not consulted.
    if (on_render_thread()) return rth_exec_state().rths_flat_bd;
    return s_ws_test.on ? s_ws_test.flat_backdrop : gpu_ws_nw_flat_backdrop_enabled();
}
int gl_ws_viewport_width() {
    return on_render_thread() ? rth_exec_state().rths_vp_w : gpu_ws_netplay_local_viewport_width();
}
int gl_ws_background_full() {
    return on_render_thread() ? rth_exec_state().rths_bg_full : gpu_ws_background_requires_full_composite();
}

}  // namespace glr

using namespace glr;

extern "C" {

int glb_wide_read_display(uint32_t* dst, int stride, int base, int y, int rows) {
    const WideSlot* s = surface_of(base);
    if (!s || !dst) return 0;
    // The copy is at output scale: `y` and `rows` are native, while the stride is in bytes and a
    // row holds wide_w * K pixels. The answer is the number of pixels copied, 0 on failure.
    const int K = scale_state().out_scale;
    const int64_t W = int64_t(wide_state().wide_w) * K;
    // The caller gives no buffer size: a stride narrower than a row would write past each row.
    if (int64_t(stride) < 4 * W) return 0;
    // The order matters: pending batches, then CPU writes, then the recorded window batches, and
    // last the centre copy, which reads the frame buffer that the others have just completed.
    flush_both(7803);
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(s->fbo, base);
    int64_t y0 = int64_t(y) * K;
    if (y0 < 0) y0 = 0;
    int64_t n = int64_t(rows) * K;
    // The band ends at the surface's last row; a start beyond it leaves nothing, and the call
    // answers 0.
    if (n > 512 * K - y0) n = 512 * K - y0;
    if (n <= 0) return 0;
    std::vector<uint32_t> tmp;
    if (!read_rows(s->fbo, int(W), int(y0), int(n), tmp)) return 0;
    // Rows are copied one by one because the stride may be wider than a row; the bytes between
    // rows are left as they were.
    for (int64_t r = 0; r < n; ++r)
        std::memcpy(reinterpret_cast<uint8_t*>(dst) + size_t(r) * size_t(stride), tmp.data() + size_t(r) * size_t(W),
                    size_t(W) * 4);
    return int(W * n);
}

int glb_wide_dump(uint32_t* dst, int capacity, int* out_w, int* out_h, int base) {
    const WideSlot* s = surface_of(base);
    if (!s || !dst) return 0;
    flush_tex_at(7804);
    if (upload_state().up_nrects > 0) flush_flat_at(7804);
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(s->fbo, base);
    const int K = scale_state().out_scale;
    const int64_t W = int64_t(wide_state().wide_w) * K;
    int64_t H = 512 * int64_t(K);
    // Capacity counts pixels, and the image is cut to whole rows: 100000 pixels at a width of 400
    // give 250 rows. Zero or less means no limit, and a capacity below one row answers 0.
    if (capacity > 0 && int64_t(capacity) < W * H) H = capacity / W;
    if (H < 1) return 0;
    std::vector<uint32_t> tmp;
    if (!read_rows(s->fbo, int(W), 0, int(H), tmp)) return 0;
    // Rows are packed without padding, so the caller steps by the width returned in out_w.
    std::memcpy(dst, tmp.data(), tmp.size() * 4);
    if (out_w) *out_w = int(W);
    if (out_h) *out_h = int(H);
    return int(W * H);
}

void glb_wide_configure(int width, int offset) {
    if (!ready()) return;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    ++s_cw_wide_cfgs;
    // Pending drawing was meant for the old width and offset, so it goes out before either
    // changes.
    flush_for_config(7805);
    if (width <= 0) {
        wide_free_all();
        wide_state().wide_w = wide_state().wide_off = 0;
    } else {
        // A change of offset alone keeps the surfaces and their contents. A new width needs new
        // storage, and the old surfaces are freed while wide_w still holds their width.
        if (width != wide_state().wide_w) {
            wide_free_all();
            s_wide_refused_logged = 0;
        }
        wide_state().wide_w = width;
        wide_state().wide_off = offset;
    }
    s_cw_wide_ms += ms_since(t0);
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // Normalised before the comparison, so that repeated "off" calls with different leftovers
    // count as no change and do not force a flush.
    if (!enabled) shift = pad_left = pad_right = 0;
    enabled = enabled != 0;
    if (enabled == wide_state().view_enabled && shift == wide_state().view_shift &&
        pad_left == wide_state().view_pad_left && pad_right == wide_state().view_pad_right)
        return;
    // Batches take the view at the moment they are drawn, so those recorded under the old view are
    // flushed before it changes.
    flush_both(7806);
    wide_state().view_enabled = enabled, wide_state().view_shift = shift, wide_state().view_pad_left = pad_left,
    wide_state().view_pad_right = pad_right;
}

void glb_wide_set_target(int base) {
    if (!ready()) {
        wide_state().wide_cur = 0;
        return;
    }
    const uint64_t t0 = SDL_GetPerformanceCounter();
    ++s_cw_wide_sets;
    // Flushed while the old target is still current; afterwards the pending batches would be drawn
    // into the new base's surface.
    flush_both(7807);
    // May be 0 when no surface can be had; drawing then goes on in the ordinary target alone. The
    // base is stored either way.
    wide_state().wide_cur = wide_fbo_for(base);
    wide_state().wide_cur_base = base;
    s_cw_wide_ms += ms_since(t0);
}

void glb_wide_disable_target(void) {
    // The surface itself stays allocated, so choosing the same base again finds it with its
    // contents.
    flush_both(7808);
    wide_state().wide_cur = 0;
}

void glb_wide_clear(int base, int y, int h, uint16_t colour) {
    if (!ready() || wide_state().ws_ablate == 1) return;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    ++s_cw_wide_clears;
    flush_tex_at(7809);
    hiw_flush_queue();
    // A clear makes the surface if the base has none yet, as choosing it as the target does.
    const GLuint fbo = wide_fbo_for(base);
    int r0, r1;
    if (fbo && clear_rows(y, h, &r0, &r1))
        clear_cols(fbo, 0, wide_state().wide_w * scale_state().out_scale, r0, r1, colour);
    s_cw_wide_ms += ms_since(t0);
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    if (!ready() || wide_state().ws_ablate == 1 || wide_state().wide_off < 1) return;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    ++s_cw_wide_clears;
    flush_both(7810);
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(base);
    // Margin and full width in surface pixels: for width 400, offset 40 and K = 2 the sides are
    // 0..80 and 720..800. The test 2 * m < W below refuses margins that would meet or overlap.
    const int m = scale_state().out_scale * wide_state().wide_off, W = scale_state().out_scale * wide_state().wide_w;
    int r0, r1;
    if (fbo && clear_rows(y, h, &r0, &r1) && 2 * m < W) {
        // Bit 0 of `sides` clears the left margin, bit 1 the right one.
        if (sides & 1) clear_cols(fbo, 0, m, r0, r1, colour);
        if (sides & 2) clear_cols(fbo, W - m, W, r0, r1, colour);
    }
    s_cw_wide_ms += ms_since(t0);
}

uint32_t gl_renderer_set_ws_ablate(uint32_t mode) {
    gl_rth_acquire("set_ws_ablate");
    // Mode 1 drops the wide draws and clears, 2 sets up the batches without drawing them, 3 draws
    // them without switching the framebuffer. Larger values count as 0, normal drawing, and the
    // caller gets back the mode in force.
    wide_state().ws_ablate = mode > 3 ? 0 : mode;
    return wide_state().ws_ablate;
}

uint32_t gl_renderer_get_ws_ablate(void) { return wide_state().ws_ablate; }

void gl_renderer_set_ws_answers_for_test(int on, int in_backdrop, int tagged, int flat_backdrop) {
    s_ws_test = WsAnswers{on, in_backdrop, tagged, flat_backdrop};
}

void gl_renderer_set_ws_backdrop_settings_for_test(int phase_mode, int phase_thresh, int tex_edge_pct) {
    g_ws_bd_phase_mode = phase_mode;
    g_ws_bd_phase_thresh = phase_thresh;
    g_ws_tex_edge_pct = tex_edge_pct;
}

int gl_renderer_wide_slot_for_test(int slot, int* base, int* scale, int region[4]) {
    // A slot number out of range answers 0 with the outputs untouched, while a free slot also
    // answers 0 but has its fields written.
    if (slot < 0 || slot > 3) return 0;
    const WideSlot& s = wide_state().wide[slot];
    if (base) *base = s.base;
    if (scale) *scale = s.scale;
    if (region) region[0] = s.wst_x0, region[1] = s.wst_y0, region[2] = s.wst_x1, region[3] = s.wst_y1;
    return s.fbo != 0;
}

void gl_renderer_wide_stencil_for_test(int op, int slot, int x0, int y0, int x1, int y1) {
    if (op == 0) wst_add(uint32_t(slot), x0, y0, x1, y1);
    // For a rebuild x0 is not a column: it is passed on as the allow_defer flag.
    if (op == 1 && slot >= 0 && slot < 4) wst_rebuild(slot, uint32_t(x0));
}

void gl_renderer_wide_counters_for_test(GlWideCounters* out) {
    if (!out) return;
    out->fbo_creates = s_cw_fbo_creates;
    out->configures = s_cw_wide_cfgs;
    out->set_targets = s_cw_wide_sets;
    out->clears = s_cw_wide_clears;
    out->ms = s_cw_wide_ms;
    out->stencil_rebuilds = s_wst_rebuilds;
    out->stencil_px = s_wst_px;
    out->stencil_deferred = s_wst_deferred;
    out->backdrop_stretches = wide_state().bdg_applied_total;
}

}  // extern "C"
