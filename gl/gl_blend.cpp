// Temporal blending: a guest slower than the display is shown smoothly by capturing each presented guest frame
// into a texture and, over the following guest-frame interval, presenting the window several times at the
// display rate, each time mixing the previous and the current capture at a phase that advances with time. It
// runs where the context is and waits on the presentation's clock. The blend is linear in colour; there are no
// motion vectors.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gl/frame_pacer.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_mod_hooks.h"
#include "gl/gl_pass.h"
#include "gl/gl_pass_internal.h"
#include "gl/gl_postfx.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_window.h"
#include "platform/env.h"

namespace glr {

namespace {

// Settings.
bool s_interp_enabled = false;
// The target and source rates are 0 whenever blending is off; the host rate is kept as given, even
// then.
double s_interp_host_hz = 0.0, s_interp_target_hz = 0.0, s_interp_source_hz = 0.0;
// Blend mode and hold both come from one mode number: 1 sets the first, 2 sets the second, and
// anything else leaves both 0, which is the plain linear mix. They are therefore never set
// together.
int s_interp_blend_mode = 0, s_interp_hold = 0, s_interp_suspended = 0, s_interp_source = 0, s_interp_diag = 0;
int s_interp_xr_gated = 0;

// Captures: two of the three textures hold the previous and the current frame.
GLuint s_interp_fbo = 0;
// Prev and cur index the capture textures, and valid counts the usable captures: 0 none, 1 only
// cur, 2 a full pair. While valid is 1 both indices are 0, so a present mixes the one picture with
// itself.
int s_interp_prev = 0, s_interp_cur = 0, s_interp_valid = 0;
// The first pair is the size of the capture textures, the second the size of the source rectangle
// in scaled pixels. A reset zeroes them, and since a real source is never 0 wide, the next stored
// capture has to respecify the textures.
int s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
int s_interp_source_path = -1, s_interp_force_4_3 = 0, s_interp_linear = 0;

// The flip-aware source.
FrameFlipTracker s_interp_flip = {0, 1, 0};
int s_interp_origin_x = -1, s_interp_origin_y = -1;
// The part of the blend that the next interval covers: 0 to 1 for a whole guest frame, or the
// range the flip tracker gives when one guest frame spans several captures' worth of time.
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;

FrameInterpolationSchedule s_interp_schedule = {};
// What the last capture from the VRAM present path showed of its display area (offset and size; w 0: none): a
// pass captures only that part of its rectangle.
int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;

// Running totals that a reset leaves alone, so the cadence report works from differences.
uint64_t s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0, s_interp_intervals = 0;

// Cadence diagnostics: the counters at the last report.
bool s_diag_started = false;
uint64_t s_diag_at = 0, s_diag_captures = 0, s_diag_swaps = 0;

// A change of XR session state restarts the pair; true while a session runs.
bool xr_gate() {
    // An absent hook counts as no session. Because a change of state resets the pair here, even a
    // caller that only asks a question can drop the captures.
    const auto xr_active = g_gl_mod_hooks.xr_session_active;
    const int active = xr_active && xr_active() ? 1 : 0;
    if (active != s_interp_xr_gated) {
        s_interp_xr_gated = active;
        interp_blend_reset();
    }
    return active != 0;
}

// Waits on the presentation clock until `deadline`: sleeps in whole milliseconds while more than 300 us remain,
// keeping 200 us to spin so the present lands on time.
void wait_until(uint64_t deadline) {
    const uint64_t freq = present_clock_frequency();
    // Without a clock rate there is nothing to convert ticks with, and the division below would be
    // by zero, so the wait is skipped.
    if (freq == 0) return;
    for (uint64_t now = present_clock_counter(); now < deadline; now = present_clock_counter()) {
        // The loop condition keeps now below the deadline, so the unsigned subtraction cannot
        // wrap. With a 10 MHz clock and 52000 ticks left, 5200 us remain and the sleep is (5200 -
        // 200) / 1000 = 5 ms. Below 1200 us the quotient is 0 and the loop spins on the clock
        // instead.
        const uint64_t remain_us = (deadline - now) * 1000000 / freq;
        if (remain_us < 301) continue;
        const uint64_t ms = (remain_us - 200) / 1000;
        if (ms >= 1) present_clock_sleep_ms(uint32_t(ms));
    }
}

// Gives all the capture textures new storage and keeps any names they already have. The old
// pictures are lost, so the caller must have set the valid count to 0.
void respecify_captures(int w, int h) {
    for (GLuint& t : context_state().interp_tex) {
        if (!t) glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // A filter without mipmaps is needed because only level 0 exists; the GL default would
        // leave the texture incomplete. The present sets the filter it really wants.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void report_cadence() {
    const uint64_t now = present_clock_counter(), freq = present_clock_frequency();
    if (!s_diag_started || now < s_diag_at) {  // the first interval, or a clock that was replaced
        s_diag_started = true;
        // This only sets the baseline, so the first figures appear at least five seconds later.
        s_diag_at = now, s_diag_captures = s_interp_captures, s_diag_swaps = s_interp_swaps;
        return;
    }
    if (!s_interp_diag || freq == 0) return;
    // Rates are counter differences over the elapsed time: 300 captures and 600 swaps in 5 seconds
    // print as 60.00 and 120.00.
    const double seconds = double(now - s_diag_at) / double(freq);
    if (seconds < 5.0) return;
    std::printf("kelvardin: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                double(s_interp_captures - s_diag_captures) / seconds, double(s_interp_swaps - s_diag_swaps) / seconds);
    std::fflush(stdout);
    s_diag_at = now, s_diag_captures = s_interp_captures, s_diag_swaps = s_interp_swaps;
}

}  // namespace

void interp_view(InterpView* out) {
    out->enabled = s_interp_enabled ? 1 : 0;
    out->suspended = s_interp_suspended;
    out->source = s_interp_source;
    // Flattened to 0 or 1, so a reader of the view cannot tell a single capture from a full pair;
    // gl_renderer_interpolation_diag hands out the raw count.
    out->valid = s_interp_valid > 0 ? 1 : 0;
    out->hold = s_interp_hold;
    out->blend_mode = s_interp_blend_mode;
    out->source_path = s_interp_source_path;
    out->source_hz = s_interp_source_hz;
    out->capture_w = s_interp_w, out->capture_h = s_interp_h;
    out->crop_dx = s_present_crop_dx, out->crop_dy = s_present_crop_dy;
    out->crop_w = s_present_crop_w, out->crop_h = s_present_crop_h;
}

// Hands out the live record, not a copy, so changes made through it affect the running interval.
FrameInterpolationSchedule* interp_schedule() { return &s_interp_schedule; }

}  // namespace glr

using namespace glr;

extern "C" {

// Drops the pair and the timing but keeps the settings, the counters and the texture and
// framebuffer names. The zeroed sizes make the next stored capture start again from texture 0.
void interp_blend_reset(void) {
    s_interp_valid = 0;
    s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
}

int interp_blend_enabled(void) { return s_interp_enabled ? 1 : 0; }

void interp_context_lost(void) {
    // The name is forgotten rather than deleted, because it belonged to the lost context; the next
    // scaled capture generates a new one.
    s_interp_fbo = 0;
    interp_blend_reset();
}

void gl_renderer_set_interpolation(int on, double host_hz, int requested_rate, double guest_fps, int mode) {
    gl_rth_acquire("set_interpolation");
    // A requested rate wins over the host's, and neither may fall below the guest's. With a guest
    // at 60, no request and a 144 Hz host give 144, while a request of 30 is raised to 60.
    double rate = requested_rate > 0 ? double(requested_rate) : host_hz;
    if (rate < guest_fps) rate = guest_fps;
    // After the raise above, the test of rate against guest_fps can fail only for a NaN, which
    // thus turns blending off like an out-of-range rate does.
    const bool enabled = on && guest_fps >= 1.0 && guest_fps <= 1000.0 && rate >= guest_fps && rate <= 1000.0;
    // Any value that is not empty and does not begin with 0 turns the report on, and it stays on
    // through later calls.
    if (const char* d = platform_env_string("PSX_GL_INTERP_DIAG"); d && d[0] && d[0] != '0') s_interp_diag = 1;
    const double target = enabled ? rate : 0.0, source = enabled ? guest_fps : 0.0;
    // Repeating a call with the same rates keeps the running pair and schedule. A new mode or host
    // rate alone does not reset them either, as long as the target rate stays the same.
    if (enabled != s_interp_enabled || source != s_interp_source_hz || target != s_interp_target_hz) {
        interp_blend_reset();
        s_diag_started = false;  // the cadence report measures one configuration
    }
    s_interp_enabled = enabled;
    s_interp_host_hz = host_hz;
    s_interp_target_hz = target;
    s_interp_source_hz = source;
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
    if (enabled)
        std::printf("kelvardin: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s; no motion vectors)\n",
                    rate, guest_fps,
                    s_interp_hold ? "hold, in-between frames from render passes"
                                  : (s_interp_blend_mode ? "change-adaptive blend" : "linear blend"));
    else
        std::printf("kelvardin: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    std::fflush(stdout);
}

// Changes only how the pair is mixed, so the captures stay valid and the next present uses the new
// mode. The answer is 1 only for hold.
int gl_renderer_set_interpolation_blend(int mode) {
    gl_rth_acquire("set_interpolation_blend");
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
    return mode == 2;
}

void gl_renderer_set_interpolation_suspended(int suspended) {
    // While calls are being recorded, the value is queued as a four-byte payload and no state is
    // touched here; the other setters acquire the context instead.
    if (rth_record_mode()) {
        const int32_t v = suspended ? 1 : 0;
        rth_record(RthOp::InterpolationSuspended, 0, &v, 4);
        return;
    }
    const int v = suspended ? 1 : 0;
    // Suspending and resuming both reset, so the first picture after a pause is never mixed with
    // one from before it.
    if (v != s_interp_suspended) interp_blend_reset();
    s_interp_suspended = v;
}

void gl_renderer_set_interpolation_source(int source) {
    gl_rth_acquire("set_interpolation_source");
    const int v = source == 1 ? 1 : 0;
    // The stored origin, flip cadence and phase range belong to one kind of source, so a switch
    // starts them afresh.
    if (v != s_interp_source) interp_blend_reset();
    s_interp_source = v;
    if (v == 1 && s_interp_enabled) {
        std::printf("kelvardin: GL temporal blending follows guest frame flips (flip-aware source)\n");
        std::fflush(stdout);
    }
}

int gl_renderer_interpolation_owns_cadence(void) {
    // These tests come before xr_gate(), which may reset the pair, so with no context or with
    // blending off the query changes nothing.
    if (!window_state().ctx.load() || !s_interp_enabled) return 0;
    return !xr_gate() && !s_interp_suspended;
}

void gl_renderer_interpolation_source_diag(int* source, uint32_t* cadence, uint64_t* captures, uint64_t* duplicates) {
    gl_rth_acquire("interpolation_source_diag");
    if (source) *source = s_interp_source;
    // A tracker that has no cadence yet reports 1, so the caller never receives 0.
    if (cadence) *cadence = s_interp_flip.cadence ? s_interp_flip.cadence : 1;
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
    gl_rth_acquire("interpolation_diag");
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = s_interp_suspended;
    if (valid) *valid = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (target_hz) *target_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

// Answers true when blending has taken the frame, which includes a repeat that was not copied, and
// false when it is off, suspended, gated by XR or given an empty source.
bool interp_capture(unsigned fbo, int src_x, int src_y, int w, int h, int smooth, int fixed_4_3, int path,
                    int display_x, int display_y, int dirty) {
    if (!s_interp_enabled || w <= 0 || h <= 0 || !fbo || xr_gate() || s_interp_suspended) return false;
    const int s = scale_state().out_scale > 0 ? scale_state().out_scale : 1;
    // The rectangle arrives in unscaled units while the framebuffer holds s times as many pixels
    // each way: 320 by 240 at scale 4 reads 1280 by 960.
    const int src_w = w * s, src_h = h * s;
    int cap_w = src_w, cap_h = src_h;
    gl_renderer_hiw_capture_size(src_w, src_h, fixed_4_3, &cap_w, &cap_h);
    const bool reconfigure = cap_w != s_interp_w || cap_h != s_interp_h || src_w != s_interp_src_w ||
                             src_h != s_interp_src_h || path != s_interp_source_path || fixed_4_3 != s_interp_force_4_3;
    if (s_interp_source == 1) {
        const bool new_frame = frame_flip_is_new_frame(reconfigure, s_interp_valid == 0, dirty, display_x, display_y,
                                                       s_interp_origin_x, s_interp_origin_y);
        // The origin is stored after the comparison that needs the old one, and for repeats too,
        // so each call compares with the one just before it.
        s_interp_origin_x = display_x, s_interp_origin_y = display_y;
        // The tracker runs on repeats as well, since each one moves the phase range on for the
        // next interval.
        frame_flip_tracker_vblank(&s_interp_flip, new_frame, &s_interp_phase_lo, &s_interp_phase_hi);
        if (!new_frame) {
            ++s_interp_duplicates;  // the running interval keeps showing the held pair
            return true;
        }
    } else {
        s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
    }
    if (reconfigure) {
        // New storage has no defined contents, so the pair must count as empty before anything can
        // present it.
        s_interp_valid = 0;
        s_interp_w = cap_w, s_interp_h = cap_h, s_interp_src_w = src_w, s_interp_src_h = src_h;
        s_interp_cur = s_interp_prev = 0;
        respecify_captures(cap_w, cap_h);
    }
    // The new picture overwrites the older one. The first capture goes to texture 0 and the second
    // to 1; the third takes prev, which is 0, after which prev is 1 and cur is 0. The current
    // picture is never the one written over.
    const int slot = s_interp_valid == 0 ? 0 : (s_interp_valid == 1 ? (s_interp_cur == 0 ? 1 : 0) : s_interp_prev);
    // A blit is clipped by the scissor rectangle, so one left enabled could cut the capture.
    glDisable(GL_SCISSOR_TEST);
    if (cap_w == src_w && cap_h == src_h) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, context_state().interp_tex[slot]);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, src_x * s, src_y * s, src_w, src_h);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        // A texture copy cannot resize, so a capture of another size goes through a framebuffer
        // and a blit. It is created on first use.
        if (!s_interp_fbo) p_glGenFramebuffers(1, &s_interp_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                 context_state().interp_tex[slot], 0);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glBlitFramebuffer(src_x * s, src_y * s, src_x * s + src_w, src_y * s + src_h, 0, 0, cap_w, cap_h,
                            GL_COLOR_BUFFER_BIT, smooth ? GL_LINEAR : GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_interp_valid == 0) {
        s_interp_valid = 1;
    } else {
        // Prev must take the old cur before cur moves to the new slot below, or both would name
        // the same picture. The first capture skips this, as it has no predecessor.
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    }
    s_interp_cur = slot;
    // Remembered for the present, which may come several times for one capture: this one picks the
    // filter, the next one the shape of the picture's rectangle.
    s_interp_linear = smooth ? 1 : 0;
    s_interp_force_4_3 = fixed_4_3 ? 1 : 0;
    s_interp_source_path = path;
    ++s_interp_captures;
    // A render pass captures only what this present shows.
    // The VRAM present shows its whole display area.
    s_present_crop_dx = s_present_crop_dy = 0;
    s_present_crop_w = path == 0 ? w : 0, s_present_crop_h = path == 0 ? h : 0;
    // The new guest frame brings the generation of in-between images drawn for it into view.
    if (s_interp_source == 1 && s_interp_source_hz > 0)
        pass_gen_on_new_frame(display_x, display_y, path, cap_w, cap_h, double(present_clock_counter()),
                              double(present_clock_frequency()) / s_interp_source_hz);
    return true;
}

void interp_present_source_interval(void) {
    const uint64_t freq = present_clock_frequency();
    // The captured pair is shown only if the schedule accepts a new interval. From here the call
    // blocks, waiting and presenting until the interval ends.
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, present_clock_counter(), freq, s_interp_source_hz,
                                                  s_interp_target_hz, s_interp_phase_lo, s_interp_phase_hi))
        return;  // the captured frame shows with the next interval
    ++s_interp_intervals;
    ++pass_plan_state().intervals_since_plan;
    uint64_t t = 0;
    float phase = 0.0f;
    const auto latency_mark = g_gl_present_hooks.latency_mark;
    // The render-pass planner learns from these how much of the interval the host spends waiting and presenting.
    const auto idle_until = [](uint64_t deadline) {
        const uint64_t before = present_clock_counter();
        wait_until(deadline);
        pass_plan_state().idle_ticks_accum += double(present_clock_counter() - before);
    };
    while (frame_interpolation_schedule_next(&s_interp_schedule, present_clock_counter(), &t, &phase)) {
        // A time of 0 means present at once, so it adds nothing to the idle time.
        if (t != 0) idle_until(t);
        if (latency_mark) latency_mark(2);
        const uint64_t before = present_clock_counter();
        // An in-between image drawn by a render pass takes the present; the captured pair otherwise.
        if (!pass_gen_present(t))
            interp_present_pair(context_state().interp_tex[s_interp_prev], context_state().interp_tex[s_interp_cur],
                                s_interp_hold ? 1.0f : phase, s_interp_blend_mode);
        // The cost covers the whole present, including any time the swap blocks. It goes into a
        // running sum and a smoothed average, both in clock ticks.
        const double cost = double(present_clock_counter() - before);
        pass_plan_state().present_ticks_accum += cost;
        pass_plan_state().present_cost_ema = render_pass_ema(pass_plan_state().present_cost_ema, cost);
        if (latency_mark) latency_mark(3);
    }
    // Waits out the rest of the interval after the last present, so the caller does not start the
    // next guest frame early; a deadline already past returns at once.
    idle_until(frame_interpolation_schedule_end(&s_interp_schedule));
    report_cadence();
}

bool interp_present_pair(unsigned prev_tex, unsigned cur_tex, float phase, int blend_mode) {
    // The gates are checked again for each present, because an XR session can begin in the middle
    // of an interval and reset the pair. Nothing is swapped then.
    if (!window_state().ctx.load() || !s_interp_enabled || s_interp_suspended || xr_gate() || s_interp_valid <= 0)
        return false;
    int W = 0, H = 0;
    drawable_size(&W, &H);
    int rx = 0, ry = 0, rw = 0, rh = 0;
    image_rect(W, H, s_interp_force_4_3, &rx, &ry, &rw, &rh);
    // The flag is true when some window area lies outside the picture: a 1440 by 1080 picture at x
    // 240 in a 1920 by 1080 window leaves bars, while one covering the whole window does not.
    clear_window_black(!(rx <= 0 && ry <= 0 && rw >= W && rh >= H));
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glViewport(rx, ry, rw, rh);
    // Set at each present because smoothing can change from one capture to the next without the
    // textures being respecified.
    const GLint filter = s_interp_linear ? GL_LINEAR : GL_NEAREST;
    const GLuint tex[2] = {prev_tex, cur_tex};
    for (int unit = 0; unit < 2; ++unit) {
        p_glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        glBindTexture(GL_TEXTURE_2D, tex[unit]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
    p_glUseProgram(context_state().interp_prog);
    p_glUniform1i(context_state().interp_uPrev, 0);
    p_glUniform1i(context_state().interp_uCurr, 1);
    p_glUniform1f(context_state().interp_uAlpha, phase);
    p_glUniform1i(context_state().interp_uBlendMode, blend_mode ? 1 : 0);
    p_glUniform1f(context_state().interp_uGamma, settings_state().present_gamma);
    p_glUniform4f(context_state().interp_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    // Both heights must be positive, since the scale below divides by the source height. With 960
    // window rows for 480 source rows the scale is 2.0; the source height already includes the
    // output scale.
    const bool lines = rh > 0 && s_interp_src_h > 0 && settings_state().scanline_on;
    p_glUniform1i(context_state().interp_uScanline, lines ? 1 : 0);
    if (lines) {
        p_glUniform1f(context_state().interp_uScanStrength, settings_state().scanline_strength);
        p_glUniform1f(context_state().interp_uScanLines, float(s_interp_src_h));
        p_glUniform1f(context_state().interp_uScanScale, float(rh) / float(s_interp_src_h));
    }
    p_glBindVertexArray(context_state().present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    // Unit 1 is emptied first so that unit 0 is the active one again for the code that follows.
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    // The renderer's marks belong to the real frame, not to this blend: the effects reuse the last mask.
    postfx_after_present(4, rx, ry, rw, rh);
    gl_swap_with_osd();
    // Counted only after a swap made here, so presents refused above do not raise the reported
    // rate.
    ++s_interp_swaps;
    reset_draw_state();
    return true;
}

}  // extern "C"
