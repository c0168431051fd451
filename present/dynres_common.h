// The scaffolding both dynamic-resolution controllers share: range set-up, the gate every sample passes,
// holds, forcing and the up-block query. The controllers differ in what discarding a window clears, so
// they pass their own.
#pragma once

#include <algorithm>

#include "present/dynres.h"

inline int dynres_clamp_level(int level, int lo, int hi) { return std::max(lo, std::min(hi, level)); }

template <class Ctl, class Params>
void dynres_common_init(Ctl* ctl, const Params* params, void (*defaults)(Params*), int floor, int ceiling, int level) {
    *ctl = Ctl{};
    if (params)
        ctl->p = *params;
    else
        defaults(&ctl->p);
    ctl->ceiling = dynres_clamp_level(ceiling, 1, DYNRES_MAX_LEVEL);
    ctl->floor = floor < 2 ? 1 : std::min(floor, ctl->ceiling);
    ctl->level = dynres_clamp_level(level, ctl->floor, ctl->ceiling);
    ctl->scaled_share = ctl->p.scaled_share;
    ctl->hold_until = DYNRES_LONG_AGO;
    ctl->last_change_time = DYNRES_LONG_AGO;
    dynres_history_init(&ctl->hist, ctl->p.down_block_s, ctl->p.up_block_s);
    ctl->last_reason = "start";
    ctl->last_reason_time = DYNRES_LONG_AGO;
}

// Whether a sample may enter the window: not while forced, without a budget, unsteady or held (the last two
// throw away what the window held).
template <class Ctl>
bool dynres_common_admit(Ctl* ctl, double now, double period_s, int unsteady, void (*discard)(Ctl*)) {
    if (ctl->forced || period_s <= 0.0) return false;
    if (unsteady) {
        discard(ctl);
        return false;
    }
    if (now < ctl->hold_until) {
        if (ctl->win_frames > 0) discard(ctl);
        return false;
    }
    return true;
}

template <class Ctl>
void dynres_common_hold(Ctl* ctl, double now, double seconds, void (*discard)(Ctl*)) {
    ctl->hold_until = std::max(ctl->hold_until, now + std::max(seconds, 0.0));
    discard(ctl);
}

template <class Ctl>
int dynres_common_force(Ctl* ctl, int level, void (*discard)(Ctl*)) {
    if (level <= 0) {
        ctl->forced = 0;
        ctl->last_reason = "force released";
    } else {
        ctl->level = ctl->forced = dynres_clamp_level(level, ctl->floor, ctl->ceiling);
        ctl->last_reason = "forced";
    }
    discard(ctl);
    return ctl->level;
}

template <class Ctl>
double dynres_common_up_blocked_s(const Ctl* ctl, int level, double now) {
    if (level < 0 || level > DYNRES_MAX_LEVEL) return 0.0;
    return std::max(ctl->hist.up_blocked_until[level] - now, 0.0);
}
