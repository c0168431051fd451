// How many in-between frames a guest interval gets and when each is due, and the three feedback records that
// take generation back when it costs too much or disturbs pacing: a breaker with exponential back-off, a
// smoothed cost model that probes now and then while over budget, and a ceiling that drops at each trip and
// climbs back one slot at a time. Generated frames come from surplus time only; a real frame is never late
// for one of them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/fg/fg_core.h"

namespace {

constexpr double kNever = -1e30;
// A refresh that covers this much of its share of the interval counts as a whole one, so that 59.94 Hz
// content on a 60 Hz panel gets one slot, not two.
constexpr double kSlotFill = 0.985;

int32_t slots_for(double interval, double hz) {
    const double r = 1.0 / (interval * hz);
    for (int32_t k = 1; k <= 63; ++k)
        if (k * r >= kSlotFill) return k;
    return 64;
}

}  // namespace

extern "C" {

int32_t fg_slots(double interval, double hz) {
    if (!(interval > 0) || !(hz > 0)) return 0;
    return slots_for(interval, hz);
}

double fg_plan_hz(double interval, double hz) {
    if (!(interval > 0) || !(hz > 0)) return hz;
    return slots_for(interval, hz) / interval;
}

int32_t fg_plan(double interval, double hz, double real_cost, double gen_cost, double share, int32_t cap) {
    if (!(hz > 0) || !(interval > 0) || cap <= 0) return 0;
    // Compared as doubles first: no out-of-range value is converted to an integer.
    const double slots_d = std::floor(hz * interval + 0.5);
    if (!(slots_d >= 2)) return 0;
    const int32_t n = slots_d - 1 >= cap ? cap : int32_t(slots_d - 1);
    const double budget = interval * share - std::max(real_cost, 0.0);
    if (!(budget > 0)) return 0;
    if (!(gen_cost > 0)) return budget >= interval * share / 3 ? 1 : 0;
    const double h = std::floor(budget / gen_cost);
    if (h >= n) return n;
    return h > 0 ? int32_t(h) : 0;
}

double fg_step_s(double interval, double hz, int32_t n) {
    if (hz > 0) return 1.0 / hz;
    if (n > 0 && interval > 0) return interval / (n + 1);
    return std::max(interval, 0.0);
}

uint64_t fg_next_due(uint64_t last_due, uint64_t now, uint64_t period) {
    // An unset deadline, one in the future, or one missed by half a period or more is re-anchored to now.
    if (last_due >= 1 && last_due <= now && now - last_due < period / 2) return last_due + period;
    return now + period;
}

double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t flip) {
    if (flip == 0) return 0;
    const double x = double(elapsed + step) / double(flip);
    return x < kSlotFill ? x : 0;  // 0: the interval has no time left for another frame
}

// ---- Breaker ----------------------------------------------------------------------------------------------

void fg_breaker_init(FgBreaker* b, double initial, double max, double window) {
    std::memset(b, 0, sizeof *b);
    b->initial_backoff = initial;
    b->max_backoff = max;
    b->repeat_window = window;
    b->allowed_at = kNever;
    b->last_trip = kNever;
}

double fg_breaker_trip(FgBreaker* b, double now_s, const char* reason) {
    b->trips += 1;
    b->reason = reason;
    if (b->allowed_at > now_s) return b->allowed_at;  // already backing off: only counted
    if (b->backoff > 0 && now_s - b->last_trip <= b->repeat_window)
        b->backoff = std::min(2 * b->backoff, b->max_backoff);
    else
        b->backoff = b->initial_backoff;
    b->allowed_at = b->last_trip = now_s + b->backoff;
    return b->backoff;
}

int fg_breaker_open(const FgBreaker* b, double now_s) { return now_s >= b->allowed_at ? 1 : 0; }

// ---- Cost model -------------------------------------------------------------------------------------------

void fg_cost_init(FgCostModel* m, double initial_interval, double max_interval) {
    std::memset(m, 0, sizeof *m);
    m->probe_interval = m->initial_interval = initial_interval;
    m->max_interval = max_interval;
    m->over_since = -1;
}

void fg_cost_cold(FgCostModel* m, int32_t n) { m->cold_left = std::max(m->cold_left, n); }

void fg_cost_add(FgCostModel* m, double sample, double budget) {
    if (!(sample > 0)) return;
    // The first frames after new surfaces pay for their creation; they say nothing about the steady cost.
    if (m->cold_left > 0) {
        m->cold_left -= 1;
        m->cold_skipped += 1;
        return;
    }
    m->samples += 1;
    if (m->probing) {
        m->estimate = sample;
        m->probing = 0;
        if (budget > 0 && sample > budget)
            m->probe_interval = std::min(2 * m->probe_interval, m->max_interval);  // failed: wait longer
        else
            m->probe_interval = m->initial_interval;
    } else if (m->estimate <= 0) {
        m->estimate = sample;
    } else {
        if (m->clamp && sample > 4 * m->estimate) sample = 4 * m->estimate;
        m->estimate = 0.2 * sample + 0.8 * m->estimate;
    }
    if (budget <= 0 || budget >= m->estimate) m->over_since = -1;
}

double fg_cost_estimate(FgCostModel* m, double now_s, double budget) {
    if (m->estimate <= 0) return 0;  // no estimate: the plan asks for one trial frame
    if (m->probing) {
        if (now_s - m->probe_t0 < m->probe_interval) return m->estimate;
        m->probing = 0;  // the probe's sample never came
        m->over_since = now_s;
    }
    if (budget > 0 && m->estimate > budget) {
        if (m->over_since < 0) {
            m->over_since = now_s;
            return m->estimate;
        }
        if (now_s - m->over_since < m->probe_interval) return m->estimate;
        // Over budget long enough: one interval plans a single trial frame whose cost replaces the estimate.
        m->over_since = now_s;
        m->probing = 1;
        m->probe_t0 = now_s;
        m->probes += 1;
        return 0;
    }
    m->over_since = -1;
    return m->estimate;
}

// ---- Ceiling ----------------------------------------------------------------------------------------------

void fg_ceiling_init(FgCeiling* c, int32_t max, double step) {
    c->current = c->max = max;
    c->last = kNever;
    c->step = step;
}

void fg_ceiling_trip(FgCeiling* c, int32_t slots, double now_s) {
    if (slots <= 0) return;
    const int32_t s = std::max(slots, 2);
    if (s <= c->current) c->current = s - 1;
    c->last = now_s;  // a trip above the ceiling still restarts its recovery clock
}

int32_t fg_ceiling_get(FgCeiling* c, double now_s) {
    if (c->current >= c->max) return c->current;
    while (now_s - c->last >= c->step) {
        c->current += 1;
        c->last = c->last < -1e29 ? now_s : c->last + c->step;
        if (c->current >= c->max) break;
    }
    return c->current;
}

// ---- Pacing check -----------------------------------------------------------------------------------------

int fg_pace_note(FgPace* p, double now_s, double interval, double tolerance) {
    if (interval <= 0) return 0;
    if (!p->started) {
        p->started = 1;
        p->expected = now_s + interval;
        return 0;
    }
    const int late = now_s > p->expected + tolerance ? 1 : 0;
    const double anchor = (late || now_s < p->expected - interval) ? now_s : p->expected;
    p->expected = anchor + interval;
    return late;
}

}  // extern "C"
