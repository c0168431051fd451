// The render-thread dynamic-resolution controller. With the render thread the guest frame and its rendering
// no longer share one timeline, so this controller judges the render thread's cost per rendered frame, the
// main thread's waits for it, and windows in which the guest itself is the bottleneck (a lower scale would
// not help those). It can jump several levels right after events that change the load abruptly.
#include <algorithm>

#include "present/dynres_common.h"

namespace {

// Keeps the pointer, not a copy, so the text must outlive the controller; the callers here pass
// literals. The time lets the trace tell a fresh reason from an old one.
void set_reason(DynrtController* ctl, double now, const char* reason) {
    ctl->last_reason = reason;
    ctl->last_reason_time = now;
}

// Handed to the shared hold, force and admit helpers as the way to drop a half-filled window. The
// pending step goes too, because costs from before and after a break cannot be compared. The last
// load and an open strike are kept.
void discard_window(DynrtController* ctl) {
    if (ctl->win_frames > 0) ctl->held_windows++;
    ctl->win_period = ctl->win_interval = ctl->win_render = ctl->win_bp = ctl->win_generated = 0.0;
    ctl->win_frames = ctl->win_rendered = 0;
    ctl->over_count = 0;
    ctl->headroom = 0.0;
    ctl->step.pending = 0;
}

// A zero deadline means the time limit has not started, not that it has passed.
void disarm_descent(DynrtController* ctl) {
    ctl->descent_armed = 0;
    ctl->descent_used = 0;
    ctl->descent_deadline = 0.0;
}

// The order matters: the snapshot and the history need the old level, load and queue share, so
// they are taken before ctl->level changes. close_window later checks the snapshot to see whether
// the step paid off.
void take_step(DynrtController* ctl, double now, int target, const char* reason) {
    const bool down = target < ctl->level;
    ctl->step = DynresPendingStep{1,
                                  uint8_t(down),
                                  ctl->level,
                                  target,
                                  0,
                                  ctl->load,
                                  dynrt_predict(ctl, ctl->load, ctl->level, target),
                                  ctl->bp_share};
    if (down) {
        if (dynres_history_note_down(&ctl->hist, ctl->level, now, ctl->p.relapse_s, ctl->p.up_block_max_s))
            ctl->relapses++;
        ctl->downs++;
    } else {
        ctl->hist.up_time[target] = now;
        ctl->ups++;
    }
    ctl->level = target;
    ctl->last_change_time = now;
    ctl->over_count = 0;
    ctl->headroom = 0.0;
    set_reason(ctl, now, reason);
}

// Turns the sums of one window into loads, judges the previous step, then moves the level down, up
// or not at all. The result is the level to use from now on.
int close_window(DynrtController* ctl, double now) {
    const double period = ctl->win_period, interval = ctl->win_interval;
    const double render = ctl->win_render, bp = ctl->win_bp, generated = ctl->win_generated;
    const int frames = ctl->win_frames, rendered = ctl->win_rendered;
    // Cleared before the early returns below, so the next window starts from zero whichever way
    // this one ends.
    ctl->win_period = ctl->win_interval = ctl->win_render = ctl->win_bp = ctl->win_generated = 0.0;
    ctl->win_frames = ctl->win_rendered = 0;
    ctl->windows++;

    // Too few frames came out of the render thread to say anything about its cost.
    if (rendered <= 0 || frames * ctl->p.thin_fraction > rendered) {
        // With the default thin_fraction of 0.5, 15 VBlanks need at least 8 rendered frames: 7.5 >
        // 7 is thin, 7.5 > 8 is not. A thin window also breaks a run of over-budget windows and
        // drops the pending step.
        ctl->thin_windows++;
        ctl->over_count = 0;
        ctl->headroom = 0.0;
        ctl->step.pending = 0;
        return ctl->level;
    }
    const double avg_period = period / frames;
    const double per_frame = render / rendered;
    // Cost per rendered frame as a share of one VBlank period: 10 ms against 16.7 ms gives 0.6,
    // and 1.0 means the whole period is used.
    ctl->load = per_frame / avg_period;
    ctl->base_load = ((render - generated) / rendered) / avg_period;
    ctl->bp_share = interval > 0.0 ? bp / interval : 0.0;
    ctl->guest_hz = interval > 0.0 ? frames / interval : 0.0;
    ctl->closed_any = 1;

    if (ctl->descent_armed) {
        // The time limit starts at the first usable window after arming, so a hold right after a
        // savestate load does not use it up.
        if (ctl->descent_deadline <= 0.0)
            ctl->descent_deadline = now + ctl->p.descent_s;
        else if (now >= ctl->descent_deadline)
            disarm_descent(ctl);
    }
    const double avg_interval = interval / frames;
    ctl->guest_bound = 0;
    // With the defaults, a 16.7 ms period stretched to 20 ms, almost no queue wait and 12 ms of
    // render cost is guest-bound: 20 is above 17.2, and 12 is below 18.
    if (ctl->bp_share < ctl->p.bp_none && avg_interval > avg_period * ctl->p.slow_factor) {
        ctl->guest_bound = per_frame < avg_interval * ctl->p.guest_fraction;
        if (ctl->guest_bound) ctl->guest_bound_windows++;
    }

    bool decides = true, may_descend = true;
    if (ctl->step.pending) {
        const DynresPendingStep s = ctl->step;
        // The first window after a step is only counted; the verdict waits for the second, and no
        // new step is decided in between.
        if (++ctl->step.windows_since < 2) {
            decides = false;
        } else {
            ctl->step.pending = 0;
            const double predicted_drop = s.load_before - s.predicted;
            // A step taken against a full queue that emptied it did its job, whatever the cost says.
            const bool queue_cleared = s.bp_before >= ctl->p.bp_full && ctl->bp_share < ctl->p.bp_none;
            // A load of 1.0 predicted to fall to 0.8 must drop by at least 0.06 at the default
            // fraction of 0.3. Falling to 0.95 is futile, falling to 0.9 is not.
            const bool futile = s.went_down && !queue_cleared && predicted_drop > 0.0 &&
                                predicted_drop * ctl->p.futile_fraction > s.load_before - ctl->load;
            if (futile) {
                disarm_descent(ctl);
                if (ctl->strike) {
                    ctl->strike = 0;
                    dynres_history_block_down(&ctl->hist, now, ctl->p.down_block_s, ctl->p.down_block_max_s,
                                              ctl->p.down_block_reset_s);
                    // Goes back to where the first failed step began. After 6 to 5 and 5 to 4 both
                    // failed, strike_from is 6 and s.from is 5, so the level returns to 6.
                    const int target = dynres_clamp_level(std::max(ctl->strike_from, s.from), ctl->floor, ctl->ceiling);
                    if (target != ctl->level) {
                        ctl->undos++;
                        ctl->level = target;
                        ctl->last_change_time = now;
                    }
                    ctl->over_count = 0;
                    ctl->headroom = 0.0;
                    set_reason(ctl, now, "two down steps did not lower the cost: undone, down steps blocked");
                    return ctl->level;
                }
                ctl->strike = 1;
                ctl->strike_from = s.from;
                ctl->strike_time = now;
                set_reason(ctl, now, "down step removed less than predicted (one strike)");
                may_descend = false;
            } else {
                if (s.went_down) ctl->strike = 0;
                // Steps in both directions correct the learned share that dynrt_predict uses.
                // Futile ones are left out.
                dynres_learn_share(&ctl->scaled_share, ctl->p.share_rate, &s, ctl->load);
            }
        }
    }
    // Two failures count as a pair only if they lie close together, within 2 s by default.
    if (ctl->strike && now - ctl->strike_time > ctl->p.strike_expiry_s) ctl->strike = 0;
    dynres_history_reset_level(&ctl->hist, ctl->level, now, ctl->p.up_block_reset_s, ctl->p.up_block_s);

    // Guest-bound wins over both signs of overload, since a lower scale would not help there.
    ctl->over = ctl->guest_bound ? 0 : (ctl->bp_share >= ctl->p.bp_full || ctl->load >= 1.0 - ctl->p.margin);
    if (!decides) return ctl->level;

    if (ctl->over) {
        ctl->over_count++;
        ctl->headroom = 0.0;
        if (ctl->level <= ctl->floor) {
            set_reason(ctl, now, "over budget at the floor");
            return ctl->level;
        }
        // over_count has already risen here, so a lasting overload can step down in the first
        // window after the block ends.
        if (now < ctl->hist.down_blocked_until) return ctl->level;
        const bool queue_full = ctl->bp_share >= ctl->p.bp_full;
        const bool over_interval = queue_full || ctl->load >= ctl->p.interval_load;
        // A full queue or a load of 1.0 steps at once. A milder overload, 0.85 up to 1.0 by
        // default, needs two windows in a row.
        if (!over_interval && ctl->over_count < ctl->p.over_windows) return ctl->level;
        int target = ctl->level - 1;
        const char* reason = queue_full      ? "queue full (render thread behind)"
                             : over_interval ? "render cost over the interval"
                                             : "render cost over budget";
        if (ctl->descent_armed && may_descend) {
            ctl->descent_used = 1;
            // A full queue alone is not enough for a jump: the cost itself must be over the
            // interval, or the overload must have lasted. Otherwise the single step stands.
            if (ctl->load >= ctl->p.interval_load || ctl->over_count >= ctl->p.over_windows) {
                const int fast = dynrt_descent_target(ctl, ctl->load, ctl->level);
                if (fast < target) {
                    target = fast;
                    ctl->fast_downs++;
                    reason = "fast descent (predicted from area)";
                }
            }
        }
        take_step(ctl, now, target, reason);
        return ctl->level;
    }

    ctl->over_count = 0;
    // The first window within budget after a descent step ends the descent, so later overloads go
    // down one level at a time again.
    if (ctl->descent_used) disarm_descent(ctl);
    if (ctl->guest_bound) set_reason(ctl, now, "guest-bound (no step)");
    // This exit also keeps the level + 1 lookup below from going past the ceiling.
    if (ctl->level >= ctl->ceiling) {
        ctl->headroom = 0.0;
        return ctl->level;
    }
    // The target of 0.7 lies below the 0.85 that counts as over, so a step up does not lead
    // straight back down. One window that misses it restarts the count.
    if (ctl->bp_share < ctl->p.bp_none &&
        dynrt_predict(ctl, ctl->load, ctl->level, ctl->level + 1) <= ctl->p.up_target_load)
        ctl->headroom += period;
    else
        ctl->headroom = 0.0;
    // At 0.25 s per window, 3 s of headroom means twelve good windows in a row. The small
    // tolerance absorbs rounding in the sum.
    if (ctl->headroom >= ctl->p.headroom_s - 1e-9 && now - ctl->last_change_time >= ctl->p.up_interval_s &&
        now >= ctl->hist.up_blocked_until[ctl->level + 1]) {
        disarm_descent(ctl);
        take_step(ctl, now, ctl->level + 1, "headroom");
    }
    return ctl->level;
}

}  // namespace

extern "C" {

void dynrt_default_params(DynrtParams* p) {
    *p = DynrtParams{};
    p->window_s = 0.25;
    p->margin = 0.15;
    p->over_windows = 2;
    p->interval_load = 1.0;
    // Between bp_none and bp_full a window is neither over budget because of the queue nor allowed
    // to collect headroom.
    p->bp_full = 0.05;
    p->bp_none = 0.01;
    p->slow_factor = 1.03;
    p->guest_fraction = 0.9;
    p->up_target_load = 0.7;
    p->headroom_s = 3.0;
    p->up_interval_s = 2.0;
    p->futile_fraction = 0.3;
    p->down_block_s = 20.0;
    p->down_block_max_s = 320.0;
    p->down_block_reset_s = 300.0;
    p->strike_expiry_s = 2.0;
    p->relapse_s = 10.0;
    p->up_block_s = 10.0;
    p->up_block_max_s = 160.0;
    p->up_block_reset_s = 60.0;
    p->scaled_share = 0.8;
    p->share_rate = 0.3;
    p->gap_factor = 4.0;
    p->gap_hold_s = 1.0;
    p->thin_fraction = 0.5;
    p->descent_s = 6.0;
    p->descent_target_load = 0.78;
}

void dynrt_init(DynrtController* ctl, const DynrtParams* params, int floor, int ceiling, int initial_level) {
    dynres_common_init(ctl, params, dynrt_default_params, floor, ceiling, initial_level);
    ctl->descent_armed = ctl->p.descent_s > 0.0;
}

int dynrt_sample(DynrtController* ctl, double now, const DynrtSample* s) {
    // Samples that are not admitted add nothing to the window.
    if (!s || !dynres_common_admit(ctl, now, s->period_s, s->unsteady, discard_window)) return ctl->level;
    // Waiting on a full queue is not a gap: only the rest of the interval counts.
    if (s->interval_s - std::max(s->backpressure_s, 0.0) > ctl->p.gap_factor * s->period_s) {
        dynrt_hold(ctl, now, ctl->p.gap_hold_s);
        set_reason(ctl, now, "gap");
        return ctl->level;
    }
    ctl->win_period += s->period_s;
    ctl->win_interval += s->interval_s;
    ctl->win_frames++;
    // A VBlank without a rendered frame still adds its period and interval, which is how thin
    // windows come about. Generated time is capped at the render time so that base_load cannot go
    // negative.
    if (s->frames > 0 && s->render_s >= 0.0) {
        ctl->win_rendered += s->frames;
        ctl->win_render += s->render_s;
        ctl->win_generated += std::min(s->render_s, std::max(s->generated_s, 0.0));
    }
    if (s->backpressure_s > 0.0) ctl->win_bp += s->backpressure_s;
    // Fifteen periods of 1/60 s may sum to slightly less than 0.25, and the tolerance closes the
    // window there instead of one VBlank later.
    if (ctl->win_period >= ctl->p.window_s - 1e-9) return close_window(ctl, now);
    return ctl->level;
}

void dynrt_hold(DynrtController* ctl, double now, double seconds) {
    dynres_common_hold(ctl, now, seconds, discard_window);
}

int dynrt_force(DynrtController* ctl, int level) { return dynres_common_force(ctl, level, discard_window); }

void dynrt_arm_descent(DynrtController* ctl) {
    // A descent_s of zero or less switches fast descent off. Arming again while armed restarts the
    // time limit.
    if (ctl->p.descent_s <= 0.0) return;
    ctl->descent_armed = 1;
    ctl->descent_used = 0;
    ctl->descent_deadline = 0.0;
}

int dynrt_descent_target(const DynrtController* ctl, double load, int level) {
    // Finds the highest level whose cost, scaled by area alone, meets the target. From level 8 at
    // load 1.5, level 7 gives 1.15, level 6 gives 0.84 and level 5 gives 0.59, so 5 is returned.
    // If none fits, the floor is.
    for (int t = level - 1; t > ctl->floor; --t)
        if (double(t) * t * load / (double(level) * level) <= ctl->p.descent_target_load) return t;
    return std::min(ctl->floor, level);
}

double dynrt_up_blocked_s(const DynrtController* ctl, int level, double now) {
    return dynres_common_up_blocked_s(ctl, level, now);
}

// Uses the learned share, unlike dynrt_descent_target, which treats the whole cost as growing with
// area.
double dynrt_predict(const DynrtController* ctl, double cost, int from, int to) {
    return dynres_model(ctl->scaled_share, cost, from, to);
}

}  // extern "C"
