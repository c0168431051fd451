// The VBlank dynamic-resolution controller and the cost model and step history it shares with the
// render-thread controller. Pure decision code: no renderer calls, no clock reads.
#include "present/dynres_common.h"

#include <algorithm>

namespace {

// Keeps the pointer, not a copy, so the text must outlive its use; the callers here pass string
// literals.
void set_reason(DynresController* ctl, double now, const char* reason) {
    ctl->last_reason = reason;
    ctl->last_reason_time = now;
}

// Throws away the open window and what rests on an unbroken run of windows: the headroom, an armed
// up step and the previous load. A pending step loses its verification, so it neither teaches the
// share nor counts as futile. A scheduled undo stays.
void discard_window(DynresController* ctl) {
    if (ctl->win_frames > 0) ctl->held_windows++;
    ctl->win_period = ctl->win_busy = ctl->win_interval = 0.0;
    ctl->win_frames = ctl->win_late = 0;
    ctl->headroom = 0.0;
    ctl->step.pending = 0;
    ctl->up_ready = 0;
    ctl->prev_load = -1.0;
}

// Takes the highest lower level predicted to meet the target load, or the floor when none does.
// With share 0.6, load 1.2 and level 4, level 3 predicts 0.885 and level 2 predicts 0.66, so a
// target of 0.8 leads straight to 2.
void step_down(DynresController* ctl, double now, double load, const char* reason) {
    int target = ctl->floor;
    for (int t = ctl->level - 1; t > ctl->floor; --t) {
        if (dynres_predict(ctl, load, ctl->level, t) <= ctl->p.down_target_load) {
            target = t;
            break;
        }
    }
    // Must run before the level changes, because a relapse is charged to the level being left.
    if (dynres_history_note_down(&ctl->hist, ctl->level, now, ctl->p.relapse_s, ctl->p.up_block_max_s)) ctl->relapses++;
    ctl->step =
        DynresPendingStep{1, 1, ctl->level, target, 0, load, dynres_predict(ctl, load, ctl->level, target), 0.0};
    ctl->level = target;
    ctl->last_down_time = ctl->last_change_time = now;
    ctl->last_change_up = 0;
    ctl->headroom = 0.0;
    ctl->up_ready = 0;
    ctl->prev_load = -1.0;
    ctl->downs++;
    set_reason(ctl, now, reason);
}

// The caller has checked that the level is below the ceiling. The up time noted here lets a down
// step soon afterwards be recognised as a relapse.
void step_up(DynresController* ctl, double now) {
    const int to = ctl->level + 1;
    ctl->step =
        DynresPendingStep{1, 0, ctl->level, to, 0, ctl->load, dynres_predict(ctl, ctl->load, ctl->level, to), 0.0};
    ctl->level = to;
    ctl->hist.up_time[to] = now;
    ctl->last_change_time = now;
    ctl->last_change_up = 1;
    ctl->headroom = 0.0;
    ctl->up_ready = 0;
    ctl->prev_load = -1.0;
    ctl->ups++;
    set_reason(ctl, now, "headroom");
}

// Turns the window's sums into a load, then works in a fixed order: verify a pending step, carry
// out a due undo, judge the load. A down step is taken here at once, while an up step is only
// armed and waits for a later sample.
int close_window(DynresController* ctl, double now) {
    const double period = ctl->win_period;
    ctl->load = period > 0.0 ? ctl->win_busy / period : 0.0;
    ctl->late = ctl->win_late;
    ctl->vblank_hz = ctl->win_interval > 0.0 ? ctl->win_frames / ctl->win_interval : 0.0;
    ctl->closed_any = 1;
    ctl->windows++;
    ctl->win_period = ctl->win_busy = ctl->win_interval = 0.0;
    ctl->win_frames = ctl->win_late = 0;

    bool decides = true;
    if (ctl->step.pending) {
        const DynresPendingStep& s = ctl->step;
        if (++ctl->step.windows_since < 2) {
            decides = false;  // the first window still mixes frames from both levels
        } else {
            ctl->step.pending = 0;
            const double predicted_drop = s.load_before - s.predicted;
            // Futile means the load fell by less than the given fraction of the predicted drop.
            // From level 4 to 3 at load 1.0 and share 0.6 the prediction is 0.7375, a drop of
            // 0.2625; with a fraction of 0.3, a load above about 0.921 afterwards is futile.
            if (s.went_down && predicted_drop > 0.0 &&
                predicted_drop * ctl->p.futile_fraction > s.load_before - ctl->load) {
                dynres_history_block_down(&ctl->hist, now, ctl->p.down_block_s, ctl->p.down_block_max_s,
                                          ctl->p.down_block_reset_s);
                ctl->undo_level = s.from;
                ctl->undo_time = now + ctl->p.undo_delay_s;
                set_reason(ctl, now, "down step did not lower the load (not resolution-bound)");
            } else {
                dynres_learn_share(&ctl->scaled_share, ctl->p.share_rate, &s, ctl->load);
            }
        }
    }
    // No new step is decided while an undo waits. The down block set together with it keeps the
    // restored level from being lowered again at once.
    if (ctl->undo_level != 0) {
        if (now >= ctl->undo_time) {
            const int target = dynres_clamp_level(ctl->undo_level, ctl->floor, ctl->ceiling);
            ctl->undo_level = 0;
            if (target != ctl->level) {
                ctl->undos++;
                ctl->level = target;
                ctl->last_change_time = now;
                ctl->last_change_up = 1;
                ctl->prev_load = -1.0;
                ctl->headroom = 0.0;
                ctl->up_ready = 0;
                set_reason(ctl, now, "undo");
                return ctl->level;
            }
        } else {
            decides = false;
        }
    }
    dynres_history_reset_level(&ctl->hist, ctl->level, now, ctl->p.up_block_reset_s, ctl->p.up_block_s);
    const double previous = ctl->prev_load;
    // Stored even when this window decides nothing, so the second window after a step can already
    // be the second high one in a row.
    ctl->prev_load = ctl->load;
    if (!decides) return ctl->level;

    // With enough late frames one window suffices; without them the load must be high in two
    // windows running.
    const bool busy = (ctl->load >= ctl->p.busy_load && ctl->late >= ctl->p.busy_late) ||
                      (ctl->load > ctl->p.high_load && previous > ctl->p.high_load);
    if (busy) {
        ctl->headroom = 0.0;
        ctl->up_ready = 0;
        if (ctl->level > ctl->floor && now >= ctl->hist.down_blocked_until &&
            (now - ctl->last_down_time >= ctl->p.down_interval_s || ctl->late >= ctl->p.down_interval_late))
            step_down(ctl, now, ctl->load,
                      ctl->late < ctl->p.busy_late ? "busy for two windows" : "busy with late frames");
        return ctl->level;
    }
    // This return also keeps level + 1 within the per-level arrays below.
    if (ctl->level >= ctl->ceiling) {
        ctl->headroom = 0.0;
        ctl->up_ready = 0;
        return ctl->level;
    }
    if (ctl->late > 0)
        ctl->headroom = 0.0;
    else if (dynres_predict(ctl, ctl->load, ctl->level, ctl->level + 1) <= ctl->p.up_target_load)
        ctl->headroom += period;
    else
        ctl->headroom = 0.0;
    const double settle = ctl->last_change_up ? ctl->p.up_after_up_s : ctl->p.up_after_down_s;
    // Headroom grows by the guest time of each clean window, so 3 seconds take six windows of 0.5
    // in a row. The tolerance absorbs rounding in that sum.
    ctl->up_ready = ctl->headroom >= ctl->p.headroom_s - 1e-9 && now - ctl->last_change_time >= settle &&
                    now >= ctl->hist.up_blocked_until[ctl->level + 1];
    return ctl->level;
}

}  // namespace

// Only the scaled share follows the pixel area: cost 10 from level 2 to 4 at share 0.6 gives 10 ×
// (4 × 0.6 + 0.4) = 28.
double dynres_model(double share, double cost, int from, int to) {
    if (from <= 0 || to <= 0) return cost;
    const double area = double(to) * to / (double(from) * from);
    return cost * (area * share + (1.0 - share));
}

void dynres_history_init(DynresLevelHistory* hist, double down_block_s, double up_block_s) {
    for (int i = 0; i < DYNRES_LEVELS; ++i) {
        hist->up_time[i] = DYNRES_LONG_AGO;
        hist->up_blocked_until[i] = DYNRES_LONG_AGO;
        hist->up_block_len[i] = up_block_s;
    }
    hist->down_blocked_until = DYNRES_LONG_AGO;
    hist->down_block_len = down_block_s;
    hist->last_futile_time = DYNRES_LONG_AGO;
}

// Repeated relapses lengthen the block: 10, 20, 40, 80, then 160 seconds with the defaults.
// Clearing the up time makes one up step count as a relapse at most once.
int dynres_history_note_down(DynresLevelHistory* hist, int level, double now, double relapse_s, double up_block_max_s) {
    int relapse = 0;
    if (now - hist->up_time[level] < relapse_s) {
        hist->up_blocked_until[level] = now + hist->up_block_len[level];
        hist->up_block_len[level] = std::min(2.0 * hist->up_block_len[level], up_block_max_s);
        relapse = 1;
    }
    hist->up_time[level] = DYNRES_LONG_AGO;
    return relapse;
}

void dynres_history_reset_level(DynresLevelHistory* hist, int level, double now, double reset_s, double up_block_s) {
    if (now - hist->up_time[level] >= reset_s) {
        hist->up_block_len[level] = up_block_s;
        hist->up_time[level] = DYNRES_LONG_AGO;
    }
}

void dynres_history_block_down(DynresLevelHistory* hist, double now, double block_s, double max_s, double reset_s) {
    // A futile step long after the last one starts again at the base length; a sooner one uses the
    // doubled length, 60 seconds after 30 with the defaults.
    const double length = now - hist->last_futile_time > reset_s ? block_s : hist->down_block_len;
    hist->down_blocked_until = now + length;
    hist->down_block_len = std::min(2.0 * length, max_s);
    hist->last_futile_time = now;
}

void dynres_learn_share(double* share, double rate, const DynresPendingStep* step, double load_after) {
    // Equal levels would divide by zero below, and the negated comparison also turns away a NaN
    // load.
    if (!(step->load_before > 0.05) || step->from == step->to) return;
    const double area = double(step->to) * step->to / (double(step->from) * step->from);
    // Solves the cost model for the share. From level 4 to 3 with the load falling from 1.0 to
    // 0.65, -0.35 / -0.4375 gives 0.8, and at rate 0.3 a share of 0.6 becomes 0.66.
    const double r = std::max(0.1, std::min(0.95, (load_after / step->load_before - 1.0) / (area - 1.0)));
    *share += (r - *share) * rate;
}

extern "C" {

void dynres_default_params(DynresParams* p) {
    *p = DynresParams{};
    p->window_s = 0.5;
    p->late_factor = 1.1;
    p->gap_factor = 4.0;
    p->gap_hold_s = 1.0;
    p->busy_load = 0.9;
    p->busy_late = 2;
    p->high_load = 0.92;
    p->down_target_load = 0.8;
    p->down_interval_s = 2.0;
    p->down_interval_late = 6;
    p->futile_fraction = 0.3;
    p->undo_delay_s = 1.0;
    p->down_block_s = 30.0;
    p->down_block_max_s = 480.0;
    p->down_block_reset_s = 300.0;
    // Lies below the busy thresholds, so an up step that turns out as predicted does not by itself
    // call for a down step.
    p->up_target_load = 0.75;
    p->headroom_s = 3.0;
    p->up_after_up_s = 3.0;
    p->up_after_down_s = 5.0;
    p->relapse_s = 10.0;
    p->up_block_s = 10.0;
    p->up_block_max_s = 160.0;
    p->up_block_reset_s = 60.0;
    p->scaled_share = 0.6;
    p->share_rate = 0.3;
    p->step_cost_s = 0.004;
}

void dynres_init(DynresController* ctl, const DynresParams* params, int floor, int ceiling, int initial_level) {
    dynres_common_init(ctl, params, dynres_default_params, floor, ceiling, initial_level);
    ctl->prev_load = -1.0;
    ctl->last_down_time = DYNRES_LONG_AGO;
    ctl->step_cost_s = ctl->p.step_cost_s;
}

int dynres_sample(DynresController* ctl, double now, const DynresSample* s) {
    if (!s || !dynres_common_admit(ctl, now, s->period_s, s->unsteady, discard_window)) return ctl->level;
    // At a 16.7 ms period and the default factor, an interval above about 67 ms is a gap: it
    // discards the window instead of counting as a late frame.
    if (s->interval_s > ctl->p.gap_factor * s->period_s) {
        dynres_hold(ctl, now, ctl->p.gap_hold_s);
        set_reason(ctl, now, "gap");
        return ctl->level;
    }
    const double busy = std::max(s->busy_s, 0.0);
    // An armed up step waits for a frame whose spare time covers the scale change itself.
    if (ctl->up_ready && ctl->level < ctl->ceiling && s->period_s - busy >= ctl->step_cost_s) {
        step_up(ctl, now);
        return ctl->level;
    }
    ctl->win_period += s->period_s;
    ctl->win_busy += busy;
    ctl->win_interval += s->interval_s;
    ctl->win_frames++;
    if (s->interval_s > s->period_s * ctl->p.late_factor) ctl->win_late++;
    if (ctl->win_period >= ctl->p.window_s - 1e-9) return close_window(ctl, now);
    return ctl->level;
}

void dynres_hold(DynresController* ctl, double now, double seconds) {
    dynres_common_hold(ctl, now, seconds, discard_window);
}

int dynres_force(DynresController* ctl, int level) {
    // A forced level cancels a waiting undo, which would otherwise move the level once the force
    // is released.
    if (level > 0) ctl->undo_level = 0;
    return dynres_common_force(ctl, level, discard_window);
}

void dynres_note_step_cost(DynresController* ctl, double seconds) {
    // Moves three tenths of the way to each new measurement: from 4 ms, a step that took 14 ms
    // raises the estimate to 7 ms.
    if (seconds > 0.0) ctl->step_cost_s += (seconds - ctl->step_cost_s) * 0.3;
}

double dynres_up_blocked_s(const DynresController* ctl, int level, double now) {
    return dynres_common_up_blocked_s(ctl, level, now);
}

double dynres_predict(const DynresController* ctl, double cost, int from, int to) {
    return dynres_model(ctl->scaled_share, cost, from, to);
}

}  // extern "C"
