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

std::atomic<uint32_t> s_fg_on{0};
std::atomic<int32_t> s_fg_force{0}, s_fg_reproject{0};
std::atomic<double> s_fg_refresh_hz{0.0}, s_fg_guest_hz{0.0};
std::atomic<const char*> s_fg_hold_reason{nullptr};
std::atomic<uint64_t> s_fg_hold_until{0};
const char* s_fg_hold_why = nullptr;
std::atomic<int> s_fg_late{0};

uint8_t s_fg_pending = 0;
int32_t s_fg_pa = -1, s_fg_pb = -1, s_fg_n = 0, s_fg_k = 1;
uint64_t s_fg_t0 = 0, s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_due = 0, s_fg_bp_seen = 0;
std::atomic<uint64_t> s_fg_last_gen_ns{0};
int s_fg_reprojected_now = 0, s_fg_presenting = 0;
int s_fg_capture_real = 0, s_fg_real_kept = 0;

FgBreaker s_fg_brk = {};
int s_fg_brk_init = 0;
FgCostModel s_fg_cost = {};
int s_fg_cost_init = 0;
FgCeiling s_fg_ceil = {};
int s_fg_ceil_init = 0;
FgPace s_fg_pace = {};
std::atomic<double> s_fg_cost_ema_pub{0.0};
double s_fg_swap_ema = 0.0;
double s_fg_gen_cpu_ms = 0.0, s_fg_gen_gpu_ms = 0.0;
std::atomic<uint64_t> s_fg_gen_measured{0}, s_fg_gen_cost_ns{0}, s_fg_gen_cost_seq{0};

GLuint s_fg_hr_fbo = 0, s_fg_hr_tex = 0, s_fg_hr_rb = 0, s_fg_w_fbo = 0, s_fg_w_tex = 0, s_fg_w_rb = 0;
int s_fg_hr_S = 0, s_fg_w_S = 0, s_fg_w_w = 0;
GLuint s_fg_real_fbo = 0, s_fg_real_tex = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;

namespace {

// GPU timing of generated frames: four queries in flight.
int s_fg_qok = -1;
GLuint s_fg_q[4] = {};
uint64_t s_fg_q_cpu[4] = {};
uint32_t s_fg_qh = 0, s_fg_qt = 0;

bool force_from_env() {
    const char* v = platform_env_string("PSX_FRAME_GEN_FORCE");
    return v && v[0] == '1';
}

// Takes the render thread for a switch made from another thread.
void take_render_thread(const char* reason) {
    if (coherence().rth_on && !rt_on_render_thread() && !rt_held()) gl_rth_acquire(reason);
}

void delete_surface(GLuint* fbo, GLuint* tex, GLuint* rb) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
    *fbo = *tex = 0;
    if (rb) *rb = 0;
}

void surface_warm(GLuint fbo) {
    bind_for_clear(fbo);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    fg_cost_setup();
    fg_cost_cold(&s_fg_cost, 2);
}

// The bookkeeping a generated frame's drawing may change, kept and put back around it.
struct Bookkeeping {
    GlDirtyRect cpu_dirty, pack_dirty, stencil_stale;
    int gpu_dirty, stencil_valid, force_present;
    uint64_t present_dirty[32];
    uint8_t depth_used, depth_need_clear;
    int depth_need_reason, dither;
    GLuint wide_cur;
    int wide_base;
};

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
    GL_BACKEND.set_dither(b.dither);
}

int visible_rows(const FgLayer& L) { return std::min(L.dy + L.dh, 512) - std::max(L.dy, 0); }

// Draws the generated frame of P into the window, as the real present draws a VRAM frame (the bezel around it
// and the post effects over it) or a native-wide one (from the wide surface, its centre copied from the scaled
// surface first unless reprojection drew it).
void fg_compose(const FgLayer& P, GLuint wide_fbo, GLuint wide_tex, int smooth, int fixed_4_3) {
    int W = 0, H = 0;
    if (window_state().win) SDL_GL_GetDrawableSize(window_state().win, &W, &H);
    const bool wide = wide_fbo != 0;
    int rx = 0, ry = 0, rw = 0, rh = 0;
    letterbox_rect_aspect(W, H, fixed_4_3 && !wide ? 4 : settings_state().aspect_num,
                          fixed_4_3 && !wide ? 3 : settings_state().aspect_den, &rx, &ry, &rw, &rh);
    if (wide && !s_fg_reprojected_now) wide_blit_center(wide_fbo, P.dx);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    if (!(rx == 0 && ry == 0 && rw == W && rh == H)) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (!wide) present_bezel(W, H, rx, ry, rw, rh);
    const GLuint source = wide ? wide_tex : context_state().hr_tex;
    if (W > 0 && H > 0 && P.dw > 0 && P.dh > 0 && rw > 0 && rh > 0) {
        if (wide)
            present_target_quad(wide_tex, float(P.wide_w), 512.0f, 0, P.dy, P.wide_w, P.dh, smooth, rx, ry, rw, rh, 1,
                                1, scale_state().hr_scale);
        else
            present_target_quad(context_state().hr_tex, 1024.0f, 512.0f, P.dx, P.dy, P.dw, P.dh, smooth, rx, ry, rw, rh,
                                1, 1, scale_state().hr_scale);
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
    const int S = scale_state().hr_scale;
    const int rows0 = std::max(P.dy, 0), rows1 = std::min(P.dy + P.dh, 512);
    for (uint32_t j = 0; j < s_fg_fit.views && j < 4; ++j) {
        const float* r = s_fg_fit.view[j].rect;
        int x0 = int(std::floor(r[0])) + origin, x1 = int(std::ceil(r[2])) + 1 + origin;
        int y0 = int(r[1]) + P.dy, y1 = int(r[3]) + 1 + P.dy;
        x0 = std::max(x0, lo), x1 = std::min(x1, hi);
        y0 = std::max(y0, rows0), y1 = std::min(y1, rows1);
        if (x1 <= x0 || y1 <= y0) continue;
        const float* m = &s_fg_margin[4 * j];
        auto strip = [&](int sx0, int sy0, int sx1, int sy1) {
            if (sx1 <= sx0 || sy1 <= sy0) return;
            fg_blit2(real_fbo, gen_fbo, sx0 * S, (sy0 + src_dy) * S, sx0 * S, sy0 * S, (sx1 - sx0) * S,
                     (sy1 - sy0) * S);
        };
        const int w = x1 - x0, h = y1 - y0;
        if (m[0] > 0) strip(x0, y0, x0 + std::min(int(std::ceil(m[0])) + 1, w), y1);
        if (m[1] > 0) strip(x0, y0, x1, y0 + std::min(int(std::ceil(m[1])) + 1, h));
        if (m[2] > 0) strip(x1 - std::min(int(std::ceil(m[2])) + 1, w), y0, x1, y1);
        if (m[3] > 0) strip(x0, y1 - std::min(int(std::ceil(m[3])) + 1, h), x1, y1);
    }
}

// The native-wide surface a capture presented from one was shown from, while the wide width is still the
// capture's; -1 when there is none.
int wide_slot_of(const FgLayer& L) {
    if (wide_state().wide_w < 1 || wide_state().wide_w != L.wide_w) return -1;
    for (int i = 0; i < 4; ++i)
        if (wide_state().wide[i].fbo && wide_state().wide[i].base == L.dx) return i;
    return -1;
}

// The scaled surface and its generation twin change places, around the drawing of a generated frame.
void swap_hr() {
    std::swap(context_state().hr_fbo, s_fg_hr_fbo);
    std::swap(context_state().hr_tex, s_fg_hr_tex);
    std::swap(context_state().hr_rb, s_fg_hr_rb);
}

void swap_wide(WideSlot& w) {
    std::swap(w.fbo, s_fg_w_fbo);
    std::swap(w.tex, s_fg_w_tex);
    std::swap(w.rb, s_fg_w_rb);
}

// Draws and presents in-between frame k at phase t; answers whether it was drawn.
bool draw_frame(double t) {
    if (s_fg_pa < 0 || s_fg_pb < 0) return false;
    const FgLayer& A = s_fg_l[s_fg_pa];
    const FgLayer& B = s_fg_l[s_fg_pb];
    if (!A.valid || !B.valid || scale_state().hiw) return false;
    const int slot = B.wide ? wide_slot_of(B) : -1;
    if (B.wide && slot < 0) return false;
    flush_flat_at(15101);
    flush_tex_at(15102);
    flush_cpu_upload();
    hiw_flush_queue();
    pack_flush();
    if (!fg_surfaces_ensure(B.wide)) return false;
    // A wide surface kept at another scale than the generation twin (dynamic resolution) is not generated from.
    if (slot >= 0 && wide_state().wide[slot].scale != s_fg_w_S) return false;

    const FgLayer& P = s_fg_src_older ? A : B;
    const FgLayer& O = s_fg_src_older ? B : A;
    if (s_fg_src_older) t = 1.0 - t;
    if (P.dx != B.dx || P.dw != B.dw || visible_rows(P) != visible_rows(B)) return false;

    FgDrawState state;
    fg_state_snapshot(&state);
    Bookkeeping books;
    keep(&books);
    const int S = scale_state().hr_scale;
    // The newest real picture lies under the replay, moved to where P was drawn when the buffers differ; a wide
    // frame's whole band of its wide surface with it.
    const int rows = visible_rows(B);
    const int src_dy = std::max(B.dy, 0) - std::max(P.dy, 0);
    bool try_rp = false;
    // Reprojection warps the kept display area only: a wide frame is replayed whole.
    if (s_fg_reproject.load() && &P == &B && s_fg_fit.ok && slot < 0)
        for (const RpKept& k : s_rp_ls) try_rp = try_rp || k.li == s_fg_pb;
    auto copy_real = [&](GLuint real, GLuint gen) {
        fg_blit2(real, gen, B.dx * S, std::max(B.dy, 0) * S, P.dx * S, std::max(P.dy, 0) * S, B.dw * S, rows * S);
    };
    if (!try_rp) copy_real(context_state().hr_fbo, s_fg_hr_fbo);
    if (slot >= 0)
        fg_blit2(wide_state().wide[slot].fbo, s_fg_w_fbo, 0, std::max(B.dy, 0) * S, 0, std::max(P.dy, 0) * S,
                 B.wide_w * S, rows * S);
    swap_hr();
    if (slot >= 0) swap_wide(wide_state().wide[slot]);
    const GLuint wide_fbo = slot >= 0 ? wide_state().wide[slot].fbo : 0,
                 wide_tex = slot >= 0 ? wide_state().wide[slot].tex : 0;
    coherence().fg_drawing = 1;
    bool reprojected = false;
    if (try_rp) {
        flush_line_batch();
        flush_flat_at(15105);
        flush_tex_at(15106);
        reprojected =
            fg_reproject(&P, &O, t, context_state().hr_fbo, P.dx, std::max(P.dy, 0), P.dw, rows, 0.0f, S) != 0;
        if (!reprojected) copy_real(s_fg_hr_fbo, context_state().hr_fbo);
        reset_draw_state();
    }
    s_fg_replay_objects_only = reprojected ? 1 : 0;
    gpu_hd_textures_suppress_dumps(1);
    fg_replay(&O, &P, t, wide_fbo);
    gpu_hd_textures_suppress_dumps(0);
    s_fg_replay_objects_only = 0;
    flush_flat_at(15103);
    flush_tex_at(15104);
    fill_margins(P, s_fg_hr_fbo, context_state().hr_fbo, src_dy, P.dx, P.dx, P.dx + P.dw);
    if (slot >= 0) fill_margins(P, s_fg_w_fbo, wide_fbo, src_dy, P.wide_off, 0, P.wide_w);
    s_fg_reprojected_now = reprojected ? 1 : 0;
    fg_compose(P, wide_fbo, wide_tex, B.pv[0], B.pv[1]);
    s_fg_reprojected_now = 0;
    coherence().fg_drawing = 0;
    swap_hr();
    if (slot >= 0) swap_wide(wide_state().wide[slot]);
    fg_state_apply(&state, books.wide_cur);
    wide_state().wide_cur_base = books.wide_base;
    put_back(books);
    reset_draw_state();
    return true;
}

void generate(double t, uint64_t now) {
    rthf_pause();
    if (s_fg_pb >= 0) fg_surfaces_ensure(s_fg_l[s_fg_pb].wide);
    if (s_fg_reproject.load()) rp_resources();
    if (s_fg_qok < 0) {
        s_fg_qok = (p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v) ? 1 : 0;
        if (s_fg_qok) p_glGenQueries(4, s_fg_q);
    }
    const bool timed = s_fg_qok == 1 && s_fg_qh - s_fg_qt <= 3;
    if (timed) p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh % 4]);
    const uint64_t cpu0 = rt_now_ns(), swap0 = rth_exec_state().rthf_swap_ns;
    fg_publish_real_overlays();
    const bool drawn = draw_frame(t);
    if (timed) {
        const uint64_t spent = rt_now_ns() - cpu0, swapped = rth_exec_state().rthf_swap_ns - swap0;
        s_fg_q_cpu[s_fg_qh % 4] = spent > swapped ? spent - swapped : 0;
        p_glEndQuery(GL_TIME_ELAPSED);
        ++s_fg_qh;
    }
    if (drawn) {
        s_fg_presenting = 1;
        gl_swap_with_osd();
        s_fg_presenting = 0;
        s_fgc.generated.fetch_add(1);
        s_fg_last_gen_ns.store(now);
    }
    rth_exec_state().rth_ov.active = 0;
    rthf_resume();
}

}  // namespace

void fg_breaker_setup() {
    const int method = s_fg_reproject.load() ? 1 : 0;
    if (s_fg_brk_init == method + 1) return;
    if (method)
        fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
    else
        fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
    s_fg_brk_init = method + 1;
}

void fg_ceiling_setup() {
    if (s_fg_ceil_init) return;
    fg_ceiling_init(&s_fg_ceil, kFgCeilingMax, kFgCeilingStep);
    s_fg_ceil_init = 1;
}

void fg_cost_setup() {
    if (!s_fg_cost_init) {
        fg_cost_init(&s_fg_cost, kFgCostInitialInterval, kFgCostMaxInterval);
        s_fg_cost_init = 1;
    }
    s_fg_cost.clamp = s_fg_reproject.load();
}

void fg_trip(const char* reason) {
    fg_breaker_setup();
    if (reason && reason[0] == 'g')
        s_fgc.trip_late.fetch_add(1);
    else
        s_fgc.trip_bp.fetch_add(1);
    const double now_s = double(fg_now_ns()) * 1e-9;
    fg_breaker_trip(&s_fg_brk, now_s, reason);
    fg_ceiling_setup();
    fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_slots, now_s);
}

bool fg_generated_recently(uint64_t now) {
    const uint64_t last = s_fg_last_gen_ns.load();
    return last != 0 && now >= last && now - last < 500000000ull;
}

void fg_trip_behind(int32_t n, double now_s) {
    s_fgc.trip_behind.fetch_add(1, std::memory_order_relaxed);
    fg_ceiling_setup();
    fg_ceiling_trip(&s_fg_ceil, n, now_s);
}

void fg_blit2(GLuint src_fbo, GLuint dst_fbo, int sx, int sy, int dx, int dy, int w, int h) {
    if (w <= 0 || h <= 0) return;
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, src_fbo);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, dst_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
}

int fg_surfaces_ensure(int want_wide) {
    const int S = scale_state().hr_scale;
    if (S < 1) return 0;
    if (s_fg_hr_S != S || !s_fg_hr_fbo) {
        delete_surface(&s_fg_hr_fbo, &s_fg_hr_tex, &s_fg_hr_rb);
        s_fg_hr_S = 0;
        if (!hr_alloc_surface(S, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) return 0;
        s_fg_hr_S = S;
        surface_warm(s_fg_hr_fbo);
    }
    if (!want_wide) return 1;
    if (s_fg_w_S != S || s_fg_w_w != wide_state().wide_w || !s_fg_w_fbo) {
        delete_surface(&s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb);
        s_fg_w_S = s_fg_w_w = 0;
        if (!wide_alloc_surface(uint32_t(S), &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo)) return 0;
        s_fg_w_S = S, s_fg_w_w = wide_state().wide_w;
        surface_warm(s_fg_w_fbo);
    }
    return 1;
}

void fg_free_surfaces() {
    if (s_fg_qok == 1 && p_glDeleteQueries) p_glDeleteQueries(4, s_fg_q);
    s_fg_qok = -1;
    s_fg_qh = s_fg_qt = 0;
    delete_surface(&s_fg_hr_fbo, &s_fg_hr_tex, &s_fg_hr_rb);
    delete_surface(&s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb);
    delete_surface(&s_fg_real_fbo, &s_fg_real_tex, nullptr);
    s_fg_hr_S = s_fg_w_S = s_fg_w_w = 0;
    s_fg_real_w = s_fg_real_h = 0;
    s_fg_real_kept = 0;
}

void fg_collect_costs() {
    if (s_fg_qok != 1) return;
    while (s_fg_qt != s_fg_qh) {
        const GLuint q = s_fg_q[s_fg_qt % 4];
        GLuint64 available = 0;
        p_glGetQueryObjectui64v(q, GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) break;
        GLuint64 gpu = 0;
        p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu);
        const uint64_t cpu = s_fg_q_cpu[s_fg_qt % 4];
        const uint64_t cost = std::max<uint64_t>(gpu, cpu);
        fg_cost_setup();
        fg_cost_add(&s_fg_cost, double(cost) * 1e-9, s_fg_fit_s);
        s_fg_cost_ema_pub.store(s_fg_cost.estimate);
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_measured.fetch_add(1);
        s_fg_gen_cost_ns.fetch_add(cost);
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_gpu_ms = double(gpu) * 1e-6;
        s_fg_gen_cpu_ms = double(cpu) * 1e-6;
        ++s_fg_qt;
    }
}

void fg_keep_window() {
    int W = 0, H = 0;
    if (window_state().win) SDL_GL_GetDrawableSize(window_state().win, &W, &H);
    if (W <= 0 || H <= 0) return;
    if (!s_fg_real_tex || W != s_fg_real_w || H != s_fg_real_h) {
        delete_surface(&s_fg_real_fbo, &s_fg_real_tex, nullptr);
        s_fg_real_w = s_fg_real_h = 0;
        s_fg_real_tex = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0)) {  // it names the status
            delete_surface(&s_fg_real_fbo, &s_fg_real_tex, nullptr);
            return;
        }
        s_fg_real_w = W, s_fg_real_h = H;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_fg_real_kept = 1;
}

int fg_keep_real_frame() {
    if (!s_fg_capture_real) return 0;
    fg_keep_window();
    return s_fg_real_kept;
}

void fg_note_swap(uint64_t ns) {
    const double s = double(ns) * 1e-9;
    s_fg_swap_ema = s_fg_swap_ema > 0 ? 0.9 * s_fg_swap_ema + 0.1 * s : s;
}

void fg_job_start(int32_t n, uint64_t t0, uint64_t flip_ns, uint64_t step_ns) {
    s_fg_pa = s_fg_older, s_fg_pb = s_fg_newer;
    s_fg_n = n, s_fg_k = 1;
    s_fg_t0 = t0, s_fg_flip_ns = flip_ns, s_fg_step_ns = step_ns;
    if (s_fg_due < s_fg_t0 || s_fg_due > s_fg_t0 + s_fg_step_ns) s_fg_due = s_fg_t0;
    s_fg_pending = 1;
    s_fg_bp_seen = fg_backpressure_events();
}

void fg_present_real() {
    const uint64_t now = fg_now_ns();
    if (s_fg_pending && s_fg_k <= s_fg_n) s_fgc.flushed.fetch_add(1, std::memory_order_relaxed);
    if (s_fg_real_kept) {
        s_fg_real_kept = 0;
        int W = 0, H = 0;
        if (window_state().win) SDL_GL_GetDrawableSize(window_state().win, &W, &H);
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        if (W != s_fg_real_w || H != s_fg_real_h) {
            glViewport(0, 0, W, H);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        p_glBlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT,
                            GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl_swap_now();
        s_fgc.real_presents.fetch_add(1);
    }
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    s_fg_pending = 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_frame_generation(int on) {
    take_render_thread("frame_generation");
    s_fg_on.store(on ? 1 : 0);
    s_fg_force.store(force_from_env() ? 1 : 0);
    if (!on && window_state().ctx.load()) {
        fg_free_surfaces();
        rp_free();
    }
    fg_capture_reset();
    fg_publish_report();
}

int gl_renderer_frame_generation(void) { return int(s_fg_on.load()); }

int gl_renderer_set_frame_generation_method(int method) {
    take_render_thread("frame_generation_method");
    const int m = method == 1 ? 1 : 0;
    if (m == s_fg_reproject.load()) return m;
    s_fg_reproject.store(m);
    if (!m) rp_free();
    fg_capture_reset();
    return m;
}

int gl_renderer_frame_generation_method(void) { return s_fg_reproject.load(); }

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
    s_fg_refresh_hz.exchange(refresh_hz);
    if (guest_hz > 1) s_fg_guest_hz.exchange(guest_hz);
}

void gl_renderer_frame_gen_hold(int kind, double seconds) {
    if (!s_fg_on.load()) return;
    const bool reproject = s_fg_reproject.load() != 0;
    if (kind == 1 && reproject) return;
    s_fg_hold_reason.exchange(kind == 1 ? "dynres over budget" : "dynres stepped down");
    if (reproject) seconds = std::min(seconds, 0.05);
    const uint64_t until = fg_now_ns() + (seconds > 0 ? uint64_t(seconds * 1e9) : 100000000ull);
    uint64_t have = s_fg_hold_until.load();
    while (until > have && !s_fg_hold_until.compare_exchange_weak(have, until)) {
    }
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = s_fgc.generated.load();
    if (real) *real = s_fgc.real_presents.load();
}

void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
    if (generated) *generated = s_fgc.generated.load();
    uint64_t m = 0, c = 0, before = 0;
    do {
        while ((before = s_fg_gen_cost_seq.load()) & 1) {
        }
        m = s_fg_gen_measured.load();
        c = s_fg_gen_cost_ns.load();
    } while (s_fg_gen_cost_seq.load() != before);
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = c;
}

uint64_t fg_tick(void*, uint64_t now) {
    if (!s_fg_pending) return 0;
    const uint64_t B = fg_backpressure_events();
    const int64_t A = fg_frames_ahead();
    const bool free = s_fg_force.load() || (A <= 0 && B == s_fg_bp_seen);
    if (free) {
        if (now < s_fg_due) return s_fg_due;
        if (s_fg_k > s_fg_n) {
            fg_present_real();
            return 0;
        }
        const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
        if (phase <= 0) {
            s_fgc.end_phase.fetch_add(1);
            fg_present_real();
            return 0;
        }
        generate(phase, now);
        s_fg_k += 1;
        s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
        return s_fg_due;
    }
    if (B == s_fg_bp_seen && A >= 2 && fg_generated_recently(now)) fg_trip_behind(s_fg_n, double(now) * 1e-9);
    if (s_fg_k <= s_fg_n) (B == s_fg_bp_seen ? s_fgc.end_ahead : s_fgc.end_bp).fetch_add(1);
    s_fg_bp_seen = B;
    fg_present_real();
    return 0;
}

uint64_t fg_tick_timer(void* context, uint64_t now) {
    // A test clock replaces the ring's own, so that a job scheduled on it is not run early or late.
    return fg_tick(context, fg_clock_is_test() ? fg_now_ns() : now);
}

void gl_renderer_fg_reset_for_test(void) {
    for (auto* c :
         {&s_fgc.generated, &s_fgc.real_presents, &s_fgc.flips, &s_fgc.dups, &s_fgc.flushed, &s_fgc.skipped_plan,
          &s_fgc.np_brk, &s_fgc.np_stale, &s_fgc.np_held, &s_fgc.np_room, &s_fgc.ignored_late, &s_fgc.ignored_bp,
          &s_fgc.end_ahead, &s_fgc.end_bp, &s_fgc.end_phase, &s_fgc.rejected})
        c->store(0);
    for (auto* c : {&s_fgc.trip_late, &s_fgc.trip_bp, &s_fgc.trip_behind, &s_fgc.src_seen}) c->store(0);
    s_fg_nbuf = 0;
    s_fg_newer = s_fg_older = -1;
    s_fg_pending = 0;
    s_fg_pa = s_fg_pb = -1;
    s_fg_n = 0, s_fg_k = 1;
    s_fg_due = 0;
    s_fg_brk_init = s_fg_cost_init = s_fg_ceil_init = 0;
    s_fg_last_gen_ns.store(0);
    s_fg_hold_until.store(0);
    s_fg_hold_reason.store(nullptr);
    s_fg_hold_why = nullptr;
    s_fg_late.store(0);
    s_fg_last_n = s_fg_last_slots = 0;
    s_fg_flip_vb = 1;
    s_fg_reject_why = nullptr;
    s_fg_noplan_why[0] = 0;
    std::memset(&s_fg_fit, 0, sizeof s_fg_fit);
    s_fg_pace = FgPace{};
    rp_reset_counters();
    s_fg_real_ema = s_fg_real_gpu_ema = s_fg_swap_ema = 0.0;
    s_fg_gen_cpu_ms = s_fg_gen_gpu_ms = 0.0;
    fg_capture_reset();
    fg_publish_report();
}

int gl_renderer_fg_presenting_generated(void) { return s_fg_presenting; }

uint64_t gl_renderer_fg_flip_count(void) { return s_fgc.flips.load(); }

void gl_renderer_fg_note_generated_for_test(uint64_t at_ns) { s_fg_last_gen_ns.store(at_ns); }

void gl_renderer_fg_job_for_test(int n, uint64_t t0, uint64_t flip_ns, uint64_t step_ns) {
    fg_keep_window();
    fg_job_start(n, t0, flip_ns, step_ns);
}

void gl_renderer_fg_job_state_for_test(int* pending, int* k, int* n, uint64_t* due) {
    *pending = s_fg_pending, *k = s_fg_k, *n = s_fg_n, *due = s_fg_due;
}

int gl_renderer_fg_ceiling_for_test(uint64_t now_ns) {
    fg_ceiling_setup();
    return fg_ceiling_get(&s_fg_ceil, double(now_ns) * 1e-9);
}

uint64_t gl_renderer_fg_hold_until_for_test(void) { return s_fg_hold_until.load(); }

void gl_renderer_fg_trip_for_test(const char* reason) {
    fg_trip(reason);
    fg_publish_report();
}

}  // extern "C"
