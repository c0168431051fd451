// Frame generation's switches and its timed step. The main thread turns it on, picks the method, feeds the rates
// and asks for holds; the render thread's timer calls fg_tick, which draws one in-between frame whenever one is
// due and presents the held real frame when the job ends, is overtaken or the render thread falls behind. Here
// too: the held real frame, the breaker and ceiling trips, the generation surfaces and the compose to the window.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl/fg/fg_internal.h"
#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_fill_copy.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_postfx.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ring.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_submit.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gl/gl_window.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "hdtex/gpu_hd_textures.h"
#include "platform/env.h"

namespace glr {

namespace detail {
FgTickState g_fg_tick;
}  // namespace detail

namespace {

// GPU timing of generated frames: four queries in flight.
int s_fg_qok = -1;
// The names are made on the first generated frame, once the entry points are known to exist.
// fg_free_surfaces deletes them and puts s_fg_qok back to -1, so the next frame probes and makes
// them again.
GLuint s_fg_q[4] = {};
// CPU nanoseconds spent on the frame timed by the query in the same slot; fg_collect_costs reads
// the two together.
uint64_t s_fg_q_cpu[4] = {};
// Head and tail run freely and are reduced modulo 4 only to pick a slot. Head minus tail is the
// number of queries in flight, which stays right when the counters wrap because they are unsigned.
uint32_t s_fg_qh = 0, s_fg_qt = 0;

bool force_from_env() {
    const char* v = platform_env_string("PSX_FRAME_GEN_FORCE");
    // Only the first character counts, so "1" and "10" both force, while an unset variable does
    // not.
    return v && v[0] == '1';
}

// Takes the render thread for a switch made from another thread.
void take_render_thread(const char* reason) {
    // A caller that is the render thread, or already holds it, goes straight on, as does everyone
    // when no render thread is running.
    if (coherence().rth_on && !rt_on_render_thread() && !rt_held()) gl_rth_acquire(reason);
}

// Needs the GL context current. The names are zeroed afterwards, so a second call does nothing,
// and the ensure functions read a zero fbo as "must be allocated". `rb` is null for the held real
// frame, which has no renderbuffer.
void delete_surface(GLuint* fbo, GLuint* tex, GLuint* rb) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
    *fbo = *tex = 0;
    if (rb) *rb = 0;
}

// Clears a newly allocated generation surface once, so that its first use is not a replay over
// undefined contents, and tells the cost estimate that the next measurements come from a cold
// surface.
void surface_warm(GLuint fbo) {
    bind_for_clear(fbo);
    // glClear obeys the scissor and the write masks, so state left over from drawing would
    // otherwise leave part of the surface uncleared.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    // Must precede the cold mark: a first setup after it would initialise the cost state again and
    // lose the mark.
    fg_cost_setup();
    fg_cost_cold(&fg_feedback().cost, 2);
}

// The bookkeeping a generated frame's drawing may change, kept and put back around it.
struct Bookkeeping {
    GlDirtyRect cpu_dirty, pack_dirty, stencil_stale;
    int gpu_dirty, stencil_valid, force_present;
    uint64_t present_dirty[32];
    uint8_t depth_used, depth_need_clear;
    int depth_need_reason, dither;
    // The two wide fields are kept here but not restored by put_back; draw_frame puts them back
    // itself, the first through fg_state_apply.
    GLuint wide_cur;
    int wide_base;
};

// Must run before the surfaces are swapped and anything is replayed. Drawing the in-between frame
// marks areas dirty and depth used as real drawing would, though the real surfaces have not
// changed.
void keep(Bookkeeping* b) {
    b->cpu_dirty = coherence().cpu_dirty, b->pack_dirty = coherence().pack_dirty,
    b->stencil_stale = coherence().stencil_stale;
    b->gpu_dirty = coherence().gpu_dirty, b->stencil_valid = fill_copy_state().stencil_valid,
    b->force_present = coherence().force_present_remaining;
    std::memcpy(b->present_dirty, coherence().present_dirty, sizeof b->present_dirty);
    b->depth_used = submit_state().depth_used, b->depth_need_clear = submit_state().depth_need_clear;
    b->depth_need_reason = submit_state().depth_need_reason, b->dither = draw_state().dither_bit;
    b->wide_cur = wide_state().wide_cur, b->wide_base = wide_state().wide_cur_base;
}

void put_back(const Bookkeeping& b) {
    coherence().cpu_dirty = b.cpu_dirty, coherence().pack_dirty = b.pack_dirty,
    coherence().stencil_stale = b.stencil_stale;
    coherence().gpu_dirty = b.gpu_dirty, fill_copy_state().stencil_valid = b.stencil_valid,
    coherence().force_present_remaining = b.force_present;
    std::memcpy(coherence().present_dirty, b.present_dirty, sizeof b.present_dirty);
    submit_state().depth_used = b.depth_used, submit_state().depth_need_clear = b.depth_need_clear;
    submit_state().depth_need_reason = b.depth_need_reason;
    // Dither goes back through the backend's setter and not by writing the field, unlike the rest.
    GL_BACKEND.set_dither(b.dither);
}

// Rows of the display area that lie inside the 512 rows of VRAM. With dy = -8 and dh = 240 it
// gives 232; with dy = 300 and dh = 240 it gives 212. An area wholly outside gives zero or less,
// which fg_blit2 then skips.
int visible_rows(const FgLayer& L) { return std::min(L.dy + L.dh, 512) - std::max(L.dy, 0); }

// Draws the generated frame of P into the window, as the real present draws a VRAM frame (the bezel around it
// and the post effects over it) or a native-wide one (from the wide surface, its centre copied from the scaled
// surface first unless reprojection drew it).
void fg_compose(const FgLayer& P, GLuint wide_fbo, GLuint wide_tex, int smooth, int fixed_4_3) {
    int W = 0, H = 0;
    if (window_state().win) SDL_GL_GetDrawableSize(window_state().win, &W, &H);
    const bool wide = wide_fbo != 0;
    int rx = 0, ry = 0, rw = 0, rh = 0;
    // A fixed 4:3 picture keeps that shape whatever the chosen aspect; a native-wide frame ignores
    // the flag, since its surface already has the wider view.
    letterbox_rect_aspect(W, H, fixed_4_3 && !wide ? 4 : settings_state().aspect_num,
                          fixed_4_3 && !wide ? 3 : settings_state().aspect_den, &rx, &ry, &rw, &rh);
    if (wide && !fg_job().reprojected_now) wide_blit_center(wide_fbo, P.dx);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    // The bars are cleared only when the picture leaves some of the window uncovered.
    if (!(rx == 0 && ry == 0 && rw == W && rh == H)) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (!wide) present_bezel(W, H, rx, ry, rw, rh);
    // Called while the surfaces are swapped, so hr_tex here is the generated picture and not the
    // real one.
    const GLuint source = wide ? wide_tex : context_state().hr_tex;
    if (W > 0 && H > 0 && P.dw > 0 && P.dh > 0 && rw > 0 && rh > 0) {
        // The wide surface is wide_w columns across and is shown from column 0, whereas the scaled
        // surface mirrors the 1024 by 512 VRAM and is shown from the display's own position.
        if (wide)
            present_target_quad(wide_tex, float(P.wide_w), 512.0f, 0, P.dy, P.wide_w, P.dh, smooth, rx, ry, rw, rh, 1,
                                1, scale_state().hr_scale);
        else
            present_target_quad(context_state().hr_tex, 1024.0f, 512.0f, P.dx, P.dy, P.dw, P.dh, smooth, rx, ry, rw, rh,
                                1, 1, scale_state().hr_scale);
        // Leaves the texture on nearest sampling whatever `smooth` asked for, because this is a
        // working surface and not only a picture to show.
        glBindTexture(GL_TEXTURE_2D, source);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    postfx_after_generated(rx, ry, rw, rh);
}

// Copies the strips that the moved picture left uncovered along each fitted view's edges from the real picture
// `real_fbo` to `gen_fbo`. Display-relative column 0 lies at column `origin` of both surfaces, whose columns
// [lo, hi) hold the picture.
void fill_margins(const FgLayer& P, GLuint real_fbo, GLuint gen_fbo, int src_dy, int origin, int lo, int hi) {
    // The arguments and rectangles are in unscaled VRAM units; only the blit multiplies by S.
    // `src_dy` is how much lower the same row lies in the real picture than in the generated one.
    const int S = scale_state().hr_scale;
    const int rows0 = std::max(P.dy, 0), rows1 = std::min(P.dy + P.dh, 512);
    for (uint32_t j = 0; j < fg_capture().fit.views && j < 4; ++j) {
        const float* r = fg_capture().fit.view[j].rect;
        // The right and bottom ends are exclusive, hence the + 1. With r[0] = 10.4, r[2] = 99.2
        // and origin 320, the columns are [330, 421).
        int x0 = int(std::floor(r[0])) + origin, x1 = int(std::ceil(r[2])) + 1 + origin;
        int y0 = int(r[1]) + P.dy, y1 = int(r[3]) + 1 + P.dy;
        // Clamped to the picture's columns and the visible rows, so a view reaching past the
        // display area cannot pull in neighbouring VRAM.
        x0 = std::max(x0, lo), x1 = std::min(x1, hi);
        y0 = std::max(y0, rows0), y1 = std::min(y1, rows1);
        if (x1 <= x0 || y1 <= y0) continue;
        // Four margins per view, in the order left, top, right, bottom, as the strips below use
        // them.
        const float* m = &fg_replay_state().margin[4 * j];
        auto strip = [&](int sx0, int sy0, int sx1, int sy1) {
            if (sx1 <= sx0 || sy1 <= sy0) return;
            fg_blit2(real_fbo, gen_fbo, sx0 * S, (sy0 + src_dy) * S, sx0 * S, sy0 * S, (sx1 - sx0) * S,
                     (sy1 - sy0) * S);
        };
        const int w = x1 - x0, h = y1 - y0;
        // A margin is rounded up and given one more column, then capped at the view's width: 2.3
        // copies 4 columns, and 0 copies none.
        if (m[0] > 0) strip(x0, y0, x0 + std::min(int(std::ceil(m[0])) + 1, w), y1);
        if (m[1] > 0) strip(x0, y0, x1, y0 + std::min(int(std::ceil(m[1])) + 1, h));
        if (m[2] > 0) strip(x1 - std::min(int(std::ceil(m[2])) + 1, w), y0, x1, y1);
        if (m[3] > 0) strip(x0, y1 - std::min(int(std::ceil(m[3])) + 1, h), x1, y1);
    }
}

// The native-wide surface a capture presented from one was shown from, while the wide width is still the
// capture's; -1 when there is none.
int wide_slot_of(const FgLayer& L) {
    // A changed width means the slots no longer hold the picture the capture was shown from, so
    // none of them may be used.
    if (wide_state().wide_w < 1 || wide_state().wide_w != L.wide_w) return -1;
    for (int i = 0; i < 4; ++i)
        if (wide_state().wide[i].fbo && wide_state().wide[i].base == L.dx) return i;
    return -1;
}

// The scaled surface and its generation twin change places, around the drawing of a generated frame.
void swap_hr() {
    // A plain exchange, so a second call undoes the first. In between, all drawing aimed at the
    // scaled surface lands on the twin and fg_surfaces() names the real one. draw_frame must not
    // return between the two calls, or the real picture would stay displaced.
    std::swap(context_state().hr_fbo, fg_surfaces().hr_fbo);
    std::swap(context_state().hr_tex, fg_surfaces().hr_tex);
    std::swap(context_state().hr_rb, fg_surfaces().hr_rb);
}

void swap_wide(WideSlot& w) {
    std::swap(w.fbo, fg_surfaces().w_fbo);
    std::swap(w.tex, fg_surfaces().w_tex);
    std::swap(w.rb, fg_surfaces().w_rb);
}

// Draws and presents in-between frame k at phase t; answers whether it was drawn.
bool draw_frame(double t) {
    // Every refusal comes before the snapshot and the swap, so returning false leaves no state to
    // put back.
    if (fg_job().pa < 0 || fg_job().pb < 0) return false;
    const FgLayer& A = fg_capture().layers[fg_job().pa];
    const FgLayer& B = fg_capture().layers[fg_job().pb];
    if (!A.valid || !B.valid || scale_state().hiw) return false;
    const int slot = B.wide ? wide_slot_of(B) : -1;
    if (B.wide && slot < 0) return false;
    // Batched drawing and pending uploads belong to the real picture. They must reach its surface
    // before it is copied and swapped out, or they would end up in the generated frame instead.
    flush_flat_at(15101);
    flush_tex_at(15102);
    flush_cpu_upload();
    hiw_flush_queue();
    pack_flush();
    if (!fg_surfaces_ensure(B.wide)) return false;
    // A wide surface kept at another scale than the generation twin (dynamic resolution) is not generated from.
    if (slot >= 0 && wide_state().wide[slot].scale != fg_surfaces().w_S) return false;

    // P is the capture whose drawing is replayed and O is the one it is blended with. The phase
    // counts from the older capture, so it is turned round when the older one is P: 0.25 becomes
    // 0.75.
    const FgLayer& P = fg_capture().src_older ? A : B;
    const FgLayer& O = fg_capture().src_older ? B : A;
    if (fg_capture().src_older) t = 1.0 - t;
    // The copy below uses one rectangle size for both pictures, and the compose shows P's area, so
    // the two must agree in column, width and visible rows.
    if (P.dx != B.dx || P.dw != B.dw || visible_rows(P) != visible_rows(B)) return false;

    FgDrawState state;
    // Taken after the flushes, so that what is restored at the end is the state with no real
    // drawing pending.
    fg_state_snapshot(&state);
    Bookkeeping books;
    keep(&books);
    const int S = scale_state().hr_scale;
    // The newest real picture lies under the replay, moved to where P was drawn when the buffers differ; a wide
    // frame's whole band of its wide surface with it.
    const int rows = visible_rows(B);
    // With B at row 256 and P at row 0 this is 256, so row 10 of the generated picture is filled
    // from row 266 of the real one.
    const int src_dy = std::max(B.dy, 0) - std::max(P.dy, 0);
    bool try_rp = false;
    // Reprojection warps the kept display area only: a wide frame is replayed whole.
    if (fg_switches().reproject.load() && &P == &B && fg_capture().fit.ok && slot < 0)
        for (const RpKept& k : rp_state().kept) try_rp = try_rp || k.li == fg_job().pb;
    // The surfaces are parameters because real and twin change places at swap_hr: before it the
    // twin is in fg_surfaces(), after it the real one is.
    auto copy_real = [&](GLuint real, GLuint gen) {
        fg_blit2(real, gen, B.dx * S, std::max(B.dy, 0) * S, P.dx * S, std::max(P.dy, 0) * S, B.dw * S, rows * S);
    };
    // When reprojection will be tried the copy is put off, since a successful warp supplies the
    // picture itself; a failed one makes the copy afterwards.
    if (!try_rp) copy_real(context_state().hr_fbo, fg_surfaces().hr_fbo);
    if (slot >= 0)
        fg_blit2(wide_state().wide[slot].fbo, fg_surfaces().w_fbo, 0, std::max(B.dy, 0) * S, 0, std::max(P.dy, 0) * S,
                 B.wide_w * S, rows * S);
    swap_hr();
    if (slot >= 0) swap_wide(wide_state().wide[slot]);
    // Read after the swap, so both names are those of the generation twin.
    const GLuint wide_fbo = slot >= 0 ? wide_state().wide[slot].fbo : 0,
                 wide_tex = slot >= 0 ? wide_state().wide[slot].tex : 0;
    coherence().fg_drawing = 1;
    bool reprojected = false;
    if (try_rp) {
        // Reprojection draws into the surface directly, so nothing may still be waiting in a batch
        // when it starts.
        flush_line_batch();
        flush_flat_at(15105);
        flush_tex_at(15106);
        reprojected =
            fg_reproject(&P, &O, t, context_state().hr_fbo, P.dx, std::max(P.dy, 0), P.dw, rows, 0.0f, S) != 0;
        // The warp failed, so the real picture is laid under a full replay after all. The
        // arguments look reversed against the first copy because the surfaces are swapped by now.
        if (!reprojected) copy_real(fg_surfaces().hr_fbo, context_state().hr_fbo);
        reset_draw_state();
    }
    // After a successful warp the replay is limited to objects; otherwise it draws the whole
    // frame. The flag is cleared right after, so that no later replay inherits it.
    fg_replay_state().objects_only = reprojected ? 1 : 0;
    // Dumps are held off for the replay alone, because it draws again textures that the real frame
    // has already used.
    gpu_hd_textures_suppress_dumps(1);
    fg_replay(&O, &P, t, wide_fbo);
    gpu_hd_textures_suppress_dumps(0);
    fg_replay_state().objects_only = 0;
    // The replay's last batches must be drawn while the twin is still in place. Flushed after the
    // swap back, they would land on the real picture.
    flush_flat_at(15103);
    flush_tex_at(15104);
    // Runs after the replay so that the strips cover what it left at the edges. The real picture
    // is the source, found in fg_surfaces() because of the swap.
    fill_margins(P, fg_surfaces().hr_fbo, context_state().hr_fbo, src_dy, P.dx, P.dx, P.dx + P.dw);
    // On the wide surface the display's column 0 sits at wide_off, and the whole width from 0 to
    // wide_w may be filled.
    if (slot >= 0) fill_margins(P, fg_surfaces().w_fbo, wide_fbo, src_dy, P.wide_off, 0, P.wide_w);
    fg_job().reprojected_now = reprojected ? 1 : 0;
    // Shown with B's presentation flags, the newest frame's, even when P is the older capture.
    fg_compose(P, wide_fbo, wide_tex, B.pv[0], B.pv[1]);
    fg_job().reprojected_now = 0;
    coherence().fg_drawing = 0;
    // From here the order is the reverse of the setup: the real surfaces return first, then the GL
    // state, which may refer to them, then the bookkeeping.
    swap_hr();
    if (slot >= 0) swap_wide(wide_state().wide[slot]);
    fg_state_apply(&state, books.wide_cur);
    wide_state().wide_cur_base = books.wide_base;
    put_back(books);
    reset_draw_state();
    return true;
}

void generate(double t, uint64_t now) {
    // Paired with rthf_resume at the end; an early return added between them would leave it
    // paused.
    rthf_pause();
    // Allocates ahead of the timers, so that the cost of making a surface is not charged to the
    // frame. draw_frame asks again and normally finds everything ready.
    if (fg_job().pb >= 0) fg_surfaces_ensure(fg_capture().layers[fg_job().pb].wide);
    if (fg_switches().reproject.load()) rp_resources();
    if (s_fg_qok < 0) {
        s_fg_qok = (p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v) ? 1 : 0;
        if (s_fg_qok) p_glGenQueries(4, s_fg_q);
    }
    // With four queries in flight the frame goes untimed, because starting another would reuse a
    // slot whose result has not been read: head 6 and tail 2 give 4, so no timing.
    const bool timed = s_fg_qok == 1 && s_fg_qh - s_fg_qt <= 3;
    if (timed) p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh % 4]);
    // Swap time that accrues while the frame is being drawn is measured as well, so that it can be
    // taken off the CPU cost.
    const uint64_t cpu0 = rt_now_ns(), swap0 = rth_exec_state().rthf_swap_ns;
    fg_publish_real_overlays();
    const bool drawn = draw_frame(t);
    if (timed) {
        const uint64_t spent = rt_now_ns() - cpu0, swapped = rth_exec_state().rthf_swap_ns - swap0;
        // Guards the unsigned subtraction, which would become a huge cost if the swaps added up to
        // more than the span.
        s_fg_q_cpu[s_fg_qh % 4] = spent > swapped ? spent - swapped : 0;
        // The query ends before the window swap, so presentation is not part of the measured cost.
        p_glEndQuery(GL_TIME_ELAPSED);
        ++s_fg_qh;
    }
    if (drawn) {
        // Raised only around the swap, so that code running inside it can tell a generated frame
        // from a real one through gl_renderer_fg_presenting_generated.
        fg_job().presenting = 1;
        gl_swap_with_osd();
        fg_job().presenting = 0;
        fg_counters().generated.fetch_add(1);
        // Stamped with the tick's own time, the same clock that fg_generated_recently is asked
        // about.
        fg_job().last_gen_ns.store(now);
    }
    rth_exec_state().rth_ov.active = 0;
    rthf_resume();
}

}  // namespace

// brk_init holds the method plus one: 0 means never set up, 1 replay, 2 reprojection. A change of
// method therefore starts a new breaker with that method's own constants, while a repeated call
// keeps the running one.
void fg_breaker_setup() {
    const int method = fg_switches().reproject.load() ? 1 : 0;
    if (fg_feedback().brk_init == method + 1) return;
    if (method)
        fg_breaker_init(&fg_feedback().brk, 0.1, 1.0, 1.0);
    else
        fg_breaker_init(&fg_feedback().brk, 0.5, 8.0, 2.0);
    fg_feedback().brk_init = method + 1;
}

// Cheap to call before each use: the ceiling is initialised once and keeps its history until
// brk_init's companion flag ceil_init is cleared.
void fg_ceiling_setup() {
    if (fg_feedback().ceil_init) return;
    fg_ceiling_init(&fg_feedback().ceil, kFgCeilingMax, kFgCeilingStep);
    fg_feedback().ceil_init = 1;
}

void fg_cost_setup() {
    if (!fg_feedback().cost_init) {
        fg_cost_init(&fg_feedback().cost, kFgCostInitialInterval, kFgCostMaxInterval);
        fg_feedback().cost_init = 1;
    }
    // Refreshed on each call, outside the one-time part, because the method can change while the
    // estimate is kept.
    fg_feedback().cost.clamp = fg_switches().reproject.load();
}

// Trips both the breaker and the ceiling. Only the first letter of the reason picks the counter:
// 'g' counts as late, and anything else, null included, as back-pressure.
void fg_trip(const char* reason) {
    fg_breaker_setup();
    if (reason && reason[0] == 'g')
        fg_counters().trip_late.fetch_add(1);
    else
        fg_counters().trip_bp.fetch_add(1);
    const double now_s = double(fg_now_ns()) * 1e-9;
    fg_breaker_trip(&fg_feedback().brk, now_s, reason);
    fg_ceiling_setup();
    // The ceiling is told how many in-between frames were being attempted: the running job's
    // count, or the last plan's when no job is pending.
    fg_ceiling_trip(&fg_feedback().ceil, fg_job().pending ? fg_job().n : fg_capture().last_slots, now_s);
}

bool fg_generated_recently(uint64_t now) {
    const uint64_t last = fg_job().last_gen_ns.load();
    // 0 means that none was ever generated. A time before the stamp also answers no, since the
    // unsigned difference would wrap. The window is half a second, exclusive.
    return last != 0 && now >= last && now - last < 500000000ull;
}

// Lowers the ceiling without touching the breaker, unlike fg_trip.
void fg_trip_behind(int32_t n, double now_s) {
    fg_counters().trip_behind.fetch_add(1, std::memory_order_relaxed);
    fg_ceiling_setup();
    fg_ceiling_trip(&fg_feedback().ceil, n, now_s);
}

// An unscaled colour copy in real pixels. It leaves the scissor off and both framebuffer bindings
// at 0, so a caller that needs its own state must set it again.
void fg_blit2(GLuint src_fbo, GLuint dst_fbo, int sx, int sy, int dx, int dy, int w, int h) {
    if (w <= 0 || h <= 0) return;
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, src_fbo);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, dst_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
}

// Answers 1 when the surfaces asked for are ready at the current scale. Callers must stop on 0,
// since the names are then zero.
int fg_surfaces_ensure(int want_wide) {
    const int S = scale_state().hr_scale;
    if (S < 1) return 0;
    if (fg_surfaces().hr_S != S || !fg_surfaces().hr_fbo) {
        delete_surface(&fg_surfaces().hr_fbo, &fg_surfaces().hr_tex, &fg_surfaces().hr_rb);
        // Forgotten before the allocation, so that a failure is not mistaken for a usable surface
        // and the next call tries again.
        fg_surfaces().hr_S = 0;
        if (!hr_alloc_surface(S, &fg_surfaces().hr_tex, &fg_surfaces().hr_rb, &fg_surfaces().hr_fbo)) return 0;
        fg_surfaces().hr_S = S;
        surface_warm(fg_surfaces().hr_fbo);
    }
    if (!want_wide) return 1;
    // The wide twin also depends on the wide width. If only this part fails, the scaled twin above
    // stays valid for frames that are not wide.
    if (fg_surfaces().w_S != S || fg_surfaces().w_w != wide_state().wide_w || !fg_surfaces().w_fbo) {
        delete_surface(&fg_surfaces().w_fbo, &fg_surfaces().w_tex, &fg_surfaces().w_rb);
        fg_surfaces().w_S = fg_surfaces().w_w = 0;
        if (!wide_alloc_surface(uint32_t(S), &fg_surfaces().w_tex, &fg_surfaces().w_rb, &fg_surfaces().w_fbo)) return 0;
        fg_surfaces().w_S = S, fg_surfaces().w_w = wide_state().wide_w;
        surface_warm(fg_surfaces().w_fbo);
    }
    return 1;
}

// Needs the GL context current. Sizes and scales are zeroed with the names, which makes the next
// ensure or keep allocate afresh.
void fg_free_surfaces() {
    if (s_fg_qok == 1 && p_glDeleteQueries) p_glDeleteQueries(4, s_fg_q);
    s_fg_qok = -1;
    s_fg_qh = s_fg_qt = 0;
    delete_surface(&fg_surfaces().hr_fbo, &fg_surfaces().hr_tex, &fg_surfaces().hr_rb);
    delete_surface(&fg_surfaces().w_fbo, &fg_surfaces().w_tex, &fg_surfaces().w_rb);
    delete_surface(&fg_surfaces().real_fbo, &fg_surfaces().real_tex, nullptr);
    fg_surfaces().hr_S = fg_surfaces().w_S = fg_surfaces().w_w = 0;
    fg_surfaces().real_w = fg_surfaces().real_h = 0;
    // The held picture has just been deleted, so fg_present_real must not try to show it.
    fg_job().real_kept = 0;
}

void fg_collect_costs() {
    if (s_fg_qok != 1) return;
    // Reads the oldest query first and stops at the first unfinished one, so that collecting never
    // waits for the GPU.
    while (s_fg_qt != s_fg_qh) {
        const GLuint q = s_fg_q[s_fg_qt % 4];
        GLuint64 available = 0;
        p_glGetQueryObjectui64v(q, GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) break;
        GLuint64 gpu = 0;
        p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu);
        const uint64_t cpu = s_fg_q_cpu[s_fg_qt % 4];
        // CPU and GPU work overlap, so the larger of the two stands for the cost: 3 ms of GPU and
        // 5 ms of CPU count as 5 ms.
        const uint64_t cost = std::max<uint64_t>(gpu, cpu);
        fg_cost_setup();
        fg_cost_add(&fg_feedback().cost, double(cost) * 1e-9, fg_capture().fit_s);
        fg_feedback().cost_ema_pub.store(fg_feedback().cost.estimate);
        // The sequence is odd while the two totals are being changed and even again afterwards.
        // gl_renderer_frame_gen_costs relies on this to read them as a pair.
        fg_feedback().gen_cost_seq.fetch_add(1);
        fg_feedback().gen_measured.fetch_add(1);
        fg_feedback().gen_cost_ns.fetch_add(cost);
        fg_feedback().gen_cost_seq.fetch_add(1);
        fg_feedback().gen_gpu_ms = double(gpu) * 1e-6;
        fg_feedback().gen_cpu_ms = double(cpu) * 1e-6;
        ++s_fg_qt;
    }
}

// Copies the window's back buffer, so it must run after the real frame is fully composed and
// before the swap, which leaves the back buffer undefined.
void fg_keep_window() {
    int W = 0, H = 0;
    if (window_state().win) SDL_GL_GetDrawableSize(window_state().win, &W, &H);
    if (W <= 0 || H <= 0) return;
    if (!fg_surfaces().real_tex || W != fg_surfaces().real_w || H != fg_surfaces().real_h) {
        delete_surface(&fg_surfaces().real_fbo, &fg_surfaces().real_tex, nullptr);
        fg_surfaces().real_w = fg_surfaces().real_h = 0;
        fg_surfaces().real_tex = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&fg_surfaces().real_fbo, fg_surfaces().real_tex, 0)) {  // it names the status
            // With the texture gone and the sizes left at 0, the next call starts over.
            delete_surface(&fg_surfaces().real_fbo, &fg_surfaces().real_tex, nullptr);
            return;
        }
        fg_surfaces().real_w = W, fg_surfaces().real_h = H;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, fg_surfaces().real_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fg_job().real_kept = 1;
}

int fg_keep_real_frame() {
    if (!fg_job().capture_real) return 0;
    fg_keep_window();
    return fg_job().real_kept;
}

void fg_note_swap(uint64_t ns) {
    const double s = double(ns) * 1e-9;
    // The first sample is taken whole, and later ones weigh a tenth: an average of 10 ms and a
    // swap of 20 ms give 11 ms.
    fg_feedback().swap_ema = fg_feedback().swap_ema > 0 ? 0.9 * fg_feedback().swap_ema + 0.1 * s : s;
}

// Fixes the pair of captures the job draws between, so both must already be in the capture state.
// k counts from 1, and frames 1 to n are still to be drawn.
void fg_job_start(int32_t n, uint64_t t0, uint64_t flip_ns, uint64_t step_ns) {
    fg_job().pa = fg_capture().older, fg_job().pb = fg_capture().newer;
    fg_job().n = n, fg_job().k = 1;
    fg_job().t0 = t0, fg_job().flip_ns = flip_ns, fg_job().step_ns = step_ns;
    // A due time carried over from the last job is kept if it falls within the first step, which
    // holds the pacing even across jobs. With t0 = 1000 and a step of 8, 1005 stays, while 990 or
    // 1020 becomes 1000.
    if (fg_job().due < fg_job().t0 || fg_job().due > fg_job().t0 + fg_job().step_ns) fg_job().due = fg_job().t0;
    fg_job().pending = 1;
    // The baseline for fg_tick: any rise in this count during the job means back-pressure.
    fg_job().bp_seen = fg_backpressure_events();
}

// Ends the job whether or not a picture is held. Without one nothing is swapped, but the due time
// still moves on and pending is cleared.
void fg_present_real() {
    const uint64_t now = fg_now_ns();
    // Counts the job once, however many of its frames were left undrawn.
    if (fg_job().pending && fg_job().k <= fg_job().n) fg_counters().flushed.fetch_add(1, std::memory_order_relaxed);
    if (fg_job().real_kept) {
        fg_job().real_kept = 0;
        int W = 0, H = 0;
        if (window_state().win) SDL_GL_GetDrawableSize(window_state().win, &W, &H);
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, fg_surfaces().real_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        // The window changed size since the picture was kept. The copy is not scaled, so a larger
        // window is cleared first to avoid stale pixels around it.
        if (W != fg_surfaces().real_w || H != fg_surfaces().real_h) {
            glViewport(0, 0, W, H);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        p_glBlitFramebuffer(0, 0, fg_surfaces().real_w, fg_surfaces().real_h, 0, 0, fg_surfaces().real_w,
                            fg_surfaces().real_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl_swap_now();
        fg_counters().real_presents.fetch_add(1);
    }
    fg_job().due = fg_next_due(fg_job().due, now, fg_job().step_ns);
    fg_job().pending = 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_frame_generation(int on) {
    // Comes before any change, so that the render thread is not in the middle of a tick while
    // surfaces are freed and captures reset.
    take_render_thread("frame_generation");
    fg_switches().on.store(on ? 1 : 0);
    fg_switches().force.store(force_from_env() ? 1 : 0);
    // GL objects can only be deleted where there is a context; without one the switch alone
    // changes.
    if (!on && window_state().ctx.load()) {
        fg_free_surfaces();
        rp_free();
    }
    fg_capture_reset();
    fg_publish_report();
}

int gl_renderer_frame_generation(void) { return int(fg_switches().on.load()); }

// Any value but 1 selects replay, and the answer is the method now in effect. Asking for the
// current one returns before the reset, so the captures survive.
int gl_renderer_set_frame_generation_method(int method) {
    take_render_thread("frame_generation_method");
    const int m = method == 1 ? 1 : 0;
    if (m == fg_switches().reproject.load()) return m;
    fg_switches().reproject.store(m);
    if (!m) rp_free();
    fg_capture_reset();
    return m;
}

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
    fg_switches().refresh_hz.exchange(refresh_hz);
    // A guest rate of 1 or less is ignored and the earlier one stays; the refresh rate is stored
    // as given.
    if (guest_hz > 1) fg_switches().guest_hz.exchange(guest_hz);
}

void gl_renderer_frame_gen_hold(int kind, double seconds) {
    if (!fg_switches().on.load()) return;
    const bool reproject = fg_switches().reproject.load() != 0;
    // An over-budget hold is dropped under reprojection; other kinds still apply there, shortened
    // to at most 50 ms.
    if (kind == 1 && reproject) return;
    fg_switches().hold_reason.exchange(kind == 1 ? "dynres over budget" : "dynres stepped down");
    if (reproject) seconds = std::min(seconds, 0.05);
    // A length of zero or less stands for 100 ms.
    const uint64_t until = fg_now_ns() + (seconds > 0 ? uint64_t(seconds * 1e9) : 100000000ull);
    uint64_t have = fg_switches().hold_until.load();
    // A hold is only ever extended. A failed exchange reloads `have`, so the loop ends as soon as
    // another thread has stored a later time.
    while (until > have && !fg_switches().hold_until.compare_exchange_weak(have, until)) {
    }
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = fg_counters().generated.load();
    if (real) *real = fg_counters().real_presents.load();
}

void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
    // Read apart from the pair below, so it can differ from `measured`, which also lags until
    // query results arrive.
    if (generated) *generated = fg_counters().generated.load();
    uint64_t m = 0, c = 0, before = 0;
    do {
        // An odd sequence means that the writer is between its two updates. The outer loop then
        // repeats if the sequence moved during the reads, so count and cost belong together.
        while ((before = fg_feedback().gen_cost_seq.load()) & 1) {
        }
        m = fg_feedback().gen_measured.load();
        c = fg_feedback().gen_cost_ns.load();
    } while (fg_feedback().gen_cost_seq.load() != before);
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = c;
}

// Answers the time of the next wake-up, or 0 when the job is over. A job with n = 1 draws at its
// first due tick and, if nothing interferes, presents the real frame at the next one.
uint64_t fg_tick(void*, uint64_t now) {
    if (!fg_job().pending) return 0;
    const uint64_t B = fg_backpressure_events();
    const int64_t A = fg_frames_ahead();
    // The job goes on only while no frames are queued ahead and no back-pressure has been seen
    // since it began; the force switch overrides both.
    const bool free = fg_switches().force.load() || (A <= 0 && B == fg_job().bp_seen);
    if (free) {
        // An early wake-up draws nothing and asks for the same time again.
        if (now < fg_job().due) return fg_job().due;
        if (fg_job().k > fg_job().n) {
            fg_present_real();
            return 0;
        }
        const double phase = fg_clock_phase(now - fg_job().t0, fg_job().step_ns, fg_job().flip_ns);
        // No usable phase is left, so the real frame goes out now instead of an in-between one.
        if (phase <= 0) {
            fg_counters().end_phase.fetch_add(1);
            fg_present_real();
            return 0;
        }
        generate(phase, now);
        // Counted even when draw_frame refused, so a job that cannot draw still ends after n
        // steps.
        fg_job().k += 1;
        fg_job().due = fg_next_due(fg_job().due, now, fg_job().step_ns);
        return fg_job().due;
    }
    // Being two or more frames behind is blamed on generation only if a frame was generated within
    // the last half second and back-pressure does not already explain it.
    if (B == fg_job().bp_seen && A >= 2 && fg_generated_recently(now)) fg_trip_behind(fg_job().n, double(now) * 1e-9);
    // The reason is counted only if in-between frames were given up; a job that had drawn them all
    // lost nothing.
    if (fg_job().k <= fg_job().n) (B == fg_job().bp_seen ? fg_counters().end_ahead : fg_counters().end_bp).fetch_add(1);
    fg_job().bp_seen = B;
    fg_present_real();
    return 0;
}

uint64_t fg_tick_timer(void* context, uint64_t now) {
    // A test clock replaces the ring's own, so that a job scheduled on it is not run early or late.
    return fg_tick(context, fg_clock_is_test() ? fg_now_ns() : now);
}

void gl_renderer_fg_reset_for_test(void) {
    for (auto* c :
         {&fg_counters().generated, &fg_counters().real_presents, &fg_counters().flips, &fg_counters().dups,
          &fg_counters().flushed, &fg_counters().skipped_plan, &fg_counters().np_brk, &fg_counters().np_stale,
          &fg_counters().np_held, &fg_counters().np_room, &fg_counters().ignored_late, &fg_counters().ignored_bp,
          &fg_counters().end_ahead, &fg_counters().end_bp, &fg_counters().end_phase, &fg_counters().rejected})
        c->store(0);
    for (auto* c :
         {&fg_counters().trip_late, &fg_counters().trip_bp, &fg_counters().trip_behind, &fg_counters().src_seen})
        c->store(0);
    fg_capture().nbuf = 0;
    // -1 marks "no capture", which draw_frame checks before it indexes the layers.
    fg_capture().newer = fg_capture().older = -1;
    fg_job().pending = 0;
    fg_job().pa = fg_job().pb = -1;
    fg_job().n = 0, fg_job().k = 1;
    fg_job().due = 0;
    // Clearing the flags is enough: each setup function builds its state again on the next use.
    fg_feedback().brk_init = fg_feedback().cost_init = fg_feedback().ceil_init = 0;
    fg_job().last_gen_ns.store(0);
    fg_switches().hold_until.store(0);
    fg_switches().hold_reason.store(nullptr);
    fg_switches().hold_why = nullptr;
    fg_switches().late.store(0);
    fg_capture().last_n = fg_capture().last_slots = 0;
    fg_capture().flip_vb = 1;
    fg_capture().reject_why = nullptr;
    fg_capture().noplan_why[0] = 0;
    std::memset(&fg_capture().fit, 0, sizeof fg_capture().fit);
    fg_feedback().pace = FgPace{};
    rp_reset_counters();
    rth_exec_state().fg_real_ema = rth_exec_state().fg_real_gpu_ema = fg_feedback().swap_ema = 0.0;
    fg_feedback().gen_cpu_ms = fg_feedback().gen_gpu_ms = 0.0;
    fg_capture_reset();
    // Comes last, so that the published report shows the cleared values.
    fg_publish_report();
}

int gl_renderer_fg_presenting_generated(void) { return fg_job().presenting; }

uint64_t gl_renderer_fg_flip_count(void) { return fg_counters().flips.load(); }

void gl_renderer_fg_note_generated_for_test(uint64_t at_ns) { fg_job().last_gen_ns.store(at_ns); }

void gl_renderer_fg_job_for_test(int n, uint64_t t0, uint64_t flip_ns, uint64_t step_ns) {
    // The window is kept first, so that the job has a real frame to present when it ends.
    fg_keep_window();
    fg_job_start(n, t0, flip_ns, step_ns);
}

void gl_renderer_fg_job_state_for_test(int* pending, int* k, int* n, uint64_t* due) {
    *pending = fg_job().pending, *k = fg_job().k, *n = fg_job().n, *due = fg_job().due;
}

int gl_renderer_fg_ceiling_for_test(uint64_t now_ns) {
    // Lets a test ask for the ceiling before any trip has set it up.
    fg_ceiling_setup();
    return fg_ceiling_get(&fg_feedback().ceil, double(now_ns) * 1e-9);
}

uint64_t gl_renderer_fg_hold_until_for_test(void) { return fg_switches().hold_until.load(); }

void gl_renderer_fg_trip_for_test(const char* reason) {
    fg_trip(reason);
    fg_publish_report();
}

}  // extern "C"
