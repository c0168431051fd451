// The per-frame dynamic-resolution sample: once per guest VBlank, after the present, measure how the host
// spent the last frame interval, decide holds, feed the controller in use, write the trace rows and apply
// the level it returns.
#include <SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "devices/mdec.h"
#include "diag/diag.h"
#include "diag/netplay_hooks.h"
#include "gl/frame_pacer.h"
#include "gpu/gpu.h"
#include "present/dynres.h"
#include "present/feature_hooks.h"
#include "present/present.h"

namespace {

// Compares the text itself, since two identical string literals need not share one address. A null
// on either side, such as no hold reason this time, counts as no match.
bool same_text(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

void trace_row(DynresState* st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Does nothing when no trace is open, so callers need no check of their own. The flush after the
// row hands it to the system at once, so a later crash does not lose it.
void trace_row(DynresState* st, const char* fmt, ...) {
    FILE* f = static_cast<FILE*>(st->trace);
    if (!f) return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(f, fmt, args);
    va_end(args);
    std::fflush(f);
}

}  // namespace

extern "C" {

// Works on differences between running totals and the values kept from the previous call. The
// controller in use turns them into a level, which dynres_apply_level then passes on. The returned
// level is the controller's wish; the renderer may still have refused it.
int dynres_frame_sample(DynresState* st, const DynresFrameInput* in) {
    const DynresRenderer* r = dynres_renderer();
    DynresLedger ledger;
    r->host_ledger(&ledger);
    // Zero marks the first call. There is no earlier reading to subtract, so this call just stores
    // the baselines and leaves the level alone.
    if (st->last_now == 0) {
        st->last_now = in->now;
        st->last_ledger = ledger;
        st->last_wait = st->wait_ticks;
        return st->render_thread_mode ? st->rt.level : st->vb.level;
    }

    // How the host spent the interval.
    const double freq = double(in->frequency);
    const double period_s = in->period_ms / 1000.0;
    const double interval_s = double(in->now - st->last_now) / freq;
    const double now_s = double(in->now) / freq;
    const DynresLedger& was = st->last_ledger;
    const double pass_s = double(ledger.pass_ticks - was.pass_ticks) / freq;
    const uint64_t interp_n = ledger.interp_presents - was.interp_presents;
    // One average present stays in the busy time: three interpolated presents taking 9 ms give 9 *
    // 2/3 = 6 ms to subtract, while a single one gives nothing.
    const double interp_s = interp_n >= 2 ? double(ledger.interp_present_ticks - was.interp_present_ticks) / freq *
                                                double(interp_n - 1) / double(interp_n)
                                          : 0.0;
    // A late frame without a render pass does not count its swap wait.
    double swap_s = double(ledger.swap_ticks - was.swap_ticks) / freq;
    // Zeroing swap_s keeps that wait inside busy_s further down, where it weighs as work on the
    // load.
    if (pass_s <= 0.0 && interval_s > st->vb.p.late_factor * period_s) swap_s = 0.0;
    const double wait_s = double(st->wait_ticks - st->last_wait) / freq;
    const double idle_s = double(ledger.idle_ticks - was.idle_ticks) / freq;
    const double step_s = double(st->step_ticks) / freq;
    st->last_now = in->now;
    st->last_ledger = ledger;
    st->last_wait = st->wait_ticks;
    // The apply at the end of a sample adds to step_ticks, so the total read above belongs to the
    // interval just finished. Without this reset the same step would be subtracted again next
    // time.
    st->step_ticks = 0;

    // The row for a step comes one sample after the step itself, because only now is the length of
    // the interval that contained it known.
    if (st->step_noted) {
        st->step_noted = 0;
        st->step_interval_ms = interval_s * 1000.0;
        trace_row(st, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now_s - st->trace_origin, st->step_to,
                  st->step_from, st->step_to, st->step_ms, st->step_interval_ms);
    }

    // Holds: periods in which the scale must not change, with their reason.
    const char* text = nullptr;
    // Later checks replace the text, but the hold can only grow. The reason shown and the longest
    // hold may therefore come from different events: a movie right at game entry shows the movie
    // text with the 5 s of game entry.
    double hold_s = 0.0;
    int unsteady = 0;
    if (!in->game_started) {
        text = "boot";
        unsteady = 1;
    } else if (!st->game_started) {
        text = "game entry";
        hold_s = 5.0;
    }
    // Storing the flag makes game entry a one-time event on the change from not started to
    // started. The baseline call returns before this point, so a game already running then is
    // still seen as an entry by the next call.
    st->game_started = in->game_started ? 1 : 0;
    if (in->movie_or_no_display) {
        text = "FMV or no display";
        hold_s = std::max(hold_s, 1.0);
        unsteady = 1;
    } else if (in->fast_forward) {
        text = "fast-forward";
        hold_s = std::max(hold_s, 1.0);
        unsteady = 1;
    }
    if (in->overlay_compile || in->resim) {
        text = in->overlay_compile ? "overlay compile" : "resim";
        hold_s = std::max(hold_s, 1.0);
        unsteady = 1;
    }
    if (in->has_window) {
        // The second condition keeps the first size ever seen from counting as a resize, since the
        // stored size is still zero by zero then.
        if ((in->window_w != st->window_w || in->window_h != st->window_h) && (st->window_w || st->window_h)) {
            text = "window resize";
            hold_s = std::max(hold_s, 1.0);
        }
        st->window_w = in->window_w;
        st->window_h = in->window_h;
    }
    // Marks holds that the render-thread controller may shorten to half a second. An unsteady
    // period never qualifies, since its measurements say nothing about the coming load.
    bool short_hold = !unsteady && hold_s > 0.0 && same_text(text, "game entry");
    if (st->pending_hold_s > 0.0) {
        text = "savestate load";
        // The savestate hold decides the kind only if it is the longer one. With 2 s pending over
        // a 1 s resize hold it becomes short; with 1 s pending the resize hold stays as it was.
        if (st->pending_hold_s > hold_s) short_hold = !unsteady;
        hold_s = std::max(hold_s, st->pending_hold_s);
        st->pending_hold_s = 0.0;
    }

    // The render thread started or stopped: the controller taking over starts afresh from the current scale.
    const int rt_active = r->render_thread_active() ? 1 : 0;
    if (rt_active != st->render_thread_mode) {
        st->render_thread_mode = uint8_t(rt_active);
        r->render_thread_measure(rt_active);
        DynresStats stats;
        r->stats(&stats);
        if (rt_active) {
            // Parameters and the forced level are copied out first, because the init call rewrites
            // the controller they live in. The forced level is then set again on top of the fresh
            // state.
            const DynrtParams params = st->rt.p;
            const int forced = st->rt.forced;
            dynrt_init(&st->rt, &params, st->vb.floor, st->vb.ceiling, stats.scale);
            if (forced) dynrt_force(&st->rt, forced);
            // New baselines for the cost totals, so that the first differences after the switch do
            // not include work from before it.
            r->render_thread_costs(&st->rt_last);
            st->last_bp_ns = r->render_thread_wait_ns();
        } else {
            const DynresParams params = st->vb.p;
            const int forced = st->vb.forced;
            dynres_init(&st->vb, &params, st->vb.floor, st->vb.ceiling, stats.scale);
            if (forced) dynres_force(&st->vb, forced);
        }
        if (!text) text = rt_active ? "render thread started" : "render thread stopped";
        hold_s = std::max(hold_s, 1.0);
    }

    int level;
    if (rt_active) {
        DynrtController* rt = &st->rt;
        // Cuts the 5 s of game entry to 0.5 s here. Together with the armed descent this lets the
        // controller react soon after the load has changed.
        if (short_hold) hold_s = std::min(hold_s, 0.5);
        if (same_text(text, "savestate load") || same_text(text, "game entry") || same_text(text, "window resize"))
            dynrt_arm_descent(rt);
        if (hold_s > 0.0) dynrt_hold(rt, now_s, hold_s);
        // The text stays up while its hold is running and is cleared by the first sample without a
        // reason after hold_until. It is a borrowed pointer to a literal, not a copy.
        if (text || now_s >= rt->hold_until) st->hold_text = text ? text : "";

        DynresRtCosts costs;
        r->render_thread_costs(&costs);
        const uint64_t bp_ns = r->render_thread_wait_ns();
        const int frames = int(costs.frames - st->rt_last.frames);
        const double render_s = double(costs.render_ns - st->rt_last.render_ns) * 1e-9;
        const double bp_s = double(bp_ns - st->last_bp_ns) * 1e-9;
        st->sum_cpu_ms += double(costs.cpu_ns - st->rt_last.cpu_ns) * 1e-6;
        st->sum_gpu_ms += double(costs.gpu_ns - st->rt_last.gpu_ns) * 1e-6;
        st->sum_frames += uint64_t(frames);
        st->sum_gpu_frames += costs.gpu_frames - st->rt_last.gpu_frames;
        st->rt_last = costs;
        st->last_bp_ns = bp_ns;

        uint64_t generated = 0, costed = 0, cost_ns = 0;
        r->frame_gen_costs(&generated, &costed, &cost_ns);
        // Refreshes the average cost of a generated frame when new measurements came in; otherwise
        // the last average goes on being used. Two new frames costing 3 ms together give 1.5 ms.
        if (costed > st->last_costed)
            st->gen_frame_cost_s = double(cost_ns - st->last_cost_ns) * 1e-9 / double(costed - st->last_costed);
        if (generated >= st->last_generated)
            st->gen_time_s += double(generated - st->last_generated) * st->gen_frame_cost_s;
        st->last_generated = generated;
        st->last_costed = costed;
        st->last_cost_ns = cost_ns;
        double gen_s = 0.0;
        // Generation time is saved up until a sample that has rendered frames, because
        // dynrt_sample ignores render cost when frames is zero. Unsteady periods throw the saved
        // time away.
        if (frames > 0 && !unsteady) {
            gen_s = st->gen_time_s;
            st->gen_time_s = 0.0;
        } else if (unsteady) {
            st->gen_time_s = 0.0;
        }

        const int before = rt->level;
        // Generation cost goes in twice: inside the render time, so it weighs on the load, and
        // alone, so that base_load can leave it out again.
        const DynrtSample sample{period_s, interval_s, frames, render_s + gen_s, bp_s, unsteady, gen_s};
        level = dynrt_sample(rt, now_s, &sample);
        if (level < before)
            r->frame_gen_hold(0, 0.25);
        else if (rt->over_count > 0 && rt->base_load >= 1.0 - rt->p.margin)
            r->frame_gen_hold(1, 0.1);

        // The counter changes when a window closes, so averages and rows come once per window
        // instead of once per VBlank.
        if (rt->windows != st->rt_windows_logged) {
            st->rt_windows_logged = rt->windows;
            st->cpu_ms = st->sum_frames ? st->sum_cpu_ms / double(st->sum_frames) : 0.0;
            st->gpu_ms = st->sum_gpu_frames ? st->sum_gpu_ms / double(st->sum_gpu_frames) : 0.0;
            st->sum_cpu_ms = st->sum_gpu_ms = 0.0;
            st->sum_frames = st->sum_gpu_frames = 0;
            if (st->trace && !st->rt_header_written) {
                st->rt_header_written = 1;
                trace_row(st, "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
            }
            // The exact comparison of times works because set_reason stores the very now_s passed
            // in above. A reason from an earlier window is thus left blank.
            trace_row(st, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now_s - st->trace_origin, rt->level, rt->load,
                      rt->bp_share, rt->guest_hz, st->cpu_ms, st->gpu_ms, rt->guest_bound,
                      rt->last_reason_time == now_s ? rt->last_reason : "");
        }
    } else {
        DynresController* vb = &st->vb;
        // Busy time is what remains after the known waits and costs are taken off. An interval of
        // 16.7 ms with 5 ms of waiting, 0.5 ms idle, 1 ms of swap and 2 ms of pass leaves 8.2 ms.
        const double busy_s = interval_s - wait_s - idle_s - swap_s - pass_s - interp_s - step_s;
        if (hold_s > 0.0) dynres_hold(vb, now_s, hold_s);
        if (text || now_s >= vb->hold_until) st->hold_text = text ? text : "";
        const DynresSample sample{period_s, interval_s, busy_s, unsteady};
        level = dynres_sample(vb, now_s, &sample);
        if (vb->windows != st->vb_windows_logged) {
            st->vb_windows_logged = vb->windows;
            trace_row(st, "%.3f,%d,%.3f,%d,%.2f,%s\n", now_s - st->trace_origin, level, vb->load, vb->late,
                      vb->vblank_hz, vb->last_reason_time == now_s ? vb->last_reason : "");
        }
    }
    // Called even when the level did not change, so that a step the renderer refused earlier is
    // tried again.
    dynres_apply_level(level);
    return level;
}

// Collects the live inputs for dynres_frame_sample and works on g_dynres. It returns before
// reading the clock while dynamic resolution is inactive or OpenGL is not in use.
void dynres_vblank_sample(void) {
    if (!g_dynres.active || !dynres_renderer()->opengl_active()) return;
    DynresFrameInput in{};
    in.now = present_clock_counter();
    in.frequency = present_clock_frequency();
    in.period_ms = g_frame_period_ms;
    in.game_started = fntrace_is_game_started() ? 1 : 0;
    GpuDisplayInfo display{};
    gpu_get_display_info(&display);
    in.movie_or_no_display = display.depth24 || display.disabled || mdec_recently_active(2);
    in.fast_forward = s_presentation_fast_forward != 0;
    // The hook is optional. Without one, compilation counts as not busy.
    int (*const compile_busy)(void) = g_present_feature_hooks.autocompile_busy;
    in.overlay_compile = compile_busy ? compile_busy() != 0 : 0;
    in.resim = netplay_hooks_resimulating() ? 1 : 0;
    // Without a window has_window stays zero, and the sample then keeps the last known size
    // instead of seeing a resize to nothing.
    if (SDL_Window* window = present_window()) {
        in.has_window = 1;
        SDL_GL_GetDrawableSize(window, &in.window_w, &in.window_h);
    }
    dynres_frame_sample(&g_dynres, &in);
}

}  // extern "C"
