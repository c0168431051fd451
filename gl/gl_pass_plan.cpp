// How many render passes a guest frame gets and at which phases: the host presents that fall inside the next
// guest frame, cut down to what the measured cost of one pass and the host's spare time allow. Also the cost
// tracker and the small pure functions the generations and the presentation pick slots and images with.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "diag/diag_state.h"
#include "gl/gl_dynres.h"
#include "gl/gl_pass.h"
#include "gl/gl_pass_internal.h"
#include "gl/gl_rth.h"
#include "platform/env.h"

namespace glr {

namespace detail {
// Turns measured host time into a list of render pass phases. gl_renderer_pass_note_cost feeds the
// ticks of a finished pass to the cost tracker and to the accumulators held here;
// gl_renderer_pass_plan takes and clears those accumulators, makes a budget of them and hands it
// with the present schedule to render_pass_plan_phases. The measured cost belongs to one capture
// size and is dropped when that size changes. The render_pass_ functions work only on what the
// caller passes in, so they can be used without a GL context.
PassPlanState g_pass_plan_state;
}  // namespace detail

namespace {

// What the last plan took out of the accumulators, kept because the accumulators are cleared
// before the budget is worked out.
double s_idle_ticks_last = 0, s_present_ticks_last = 0, s_pass_ticks_last = 0;
PassCostTracker s_pass_cost = {};
int s_pass_cost_w = 0, s_pass_cost_h = 0;
uint64_t s_pass_cost_rewarms = 0;
// Below 0 means the environment has not been read yet; pass_plan_reset leaves the value alone, so
// it is read once per process.
int s_pass_budget_pct = -1;
GlPassPlanDiag s_pass_plan_diag = {};

constexpr uint32_t kMaxCandidates = 64, kMaxPhases = 16;

int budget_percent() {
    if (s_pass_budget_pct < 0) {
        s_pass_budget_pct = 80;
        if (const char* v = platform_env_string("PSX_RENDER_PASS_BUDGET"); v && *v) {
            char* end = nullptr;
            const double pct = std::strtod(v, &end);
            // The whole text must be a number from 5 to 100, otherwise 80 stays; a fraction is cut
            // off, so "62.5" gives 62.
            if (end != v && *end == '\0' && pct >= 5 && pct <= 100) s_pass_budget_pct = int(pct);
        }
    }
    return s_pass_budget_pct;
}

uint32_t q16_of(double p) {
    const double q = std::floor(p * 65536.0 + 0.5);
    // The clamp keeps a phase strictly between the two guest frames: 0.5 gives 32768, and a value
    // that rounds to 65536 gives 65535.
    return uint32_t(std::clamp(q, 1.0, 65535.0));
}

}  // namespace

void pass_plan_reset() {
    pass_plan_state().idle_ticks_accum = pass_plan_state().present_ticks_accum = pass_plan_state().pass_ticks_accum =
        pass_plan_state().present_cost_ema = 0;
    s_idle_ticks_last = s_present_ticks_last = s_pass_ticks_last = 0;
    pass_plan_state().intervals_since_plan = 0;
    s_pass_cost = PassCostTracker{};
    s_pass_cost_w = s_pass_cost_h = 0;
    s_pass_cost_rewarms = 0;
    s_pass_plan_diag = GlPassPlanDiag{};
}

uint64_t pass_cost_rewarms() { return s_pass_cost_rewarms; }
double pass_cost_estimate_ticks() { return render_pass_cost_estimate(&s_pass_cost); }

}  // namespace glr

using namespace glr;

extern "C" {

// Collects the presents inside the window as fractions of its length, then thins them evenly to
// what the budget pays for. The phases come out ascending, and the array must hold max_phases
// entries or 16, whichever is less. With start 100, length 40, interval 10 and a next present at
// 95, the presents 105, 115, 125 and 135 give 8192, 24576, 40960 and 57344.
int render_pass_plan_phases(const PassPhasePlan* plan, uint32_t* phases, uint32_t* wanted) {
    if (wanted) *wanted = 0;
    if (!plan || !phases || plan->max_phases == 0) return 0;
    const double interval = plan->present_interval, length = plan->window_length, start = plan->window_start;
    // Written as negated comparisons so that NaN is refused too; an infinite length or interval
    // would break the loop below.
    if (!(length > 0) || !std::isfinite(length) || !(interval > 0) || !std::isfinite(interval) ||
        !std::isfinite(plan->next_present) || !std::isfinite(start))
        return 0;
    double t = plan->next_present;
    // Moves to the first present strictly after the start; one exactly on the start goes a full
    // interval further.
    if (t <= start) t += (std::floor((start - t) / interval) + 1.0) * interval;
    const double end = start + length;
    if (!(t < end)) return 0;
    double found[kMaxCandidates];
    uint32_t w = 0;
    for (; t < end && w < kMaxCandidates; t += interval) {
        const double p = (t - start) / length;
        if (p >= 1.0) break;
        if (p < 1.0 / 64.0) continue;  // too close to the guest frame itself
        found[w++] = p;
    }
    if (w == 0) return 0;
    // Set before the budget cuts anything, so the caller can tell "no present in the window" from
    // "no time for a pass".
    if (wanted) *wanted = w;
    uint32_t n = std::min({w, plan->max_phases, kMaxPhases});
    // A negative budget means no cost limit. Otherwise a budget of 10 at cost 3 pays for 3 passes,
    // while an unknown cost (0) allows a single pass, which is how the first measurements come
    // about.
    if (plan->budget >= 0) {
        double affordable = 0;
        if (plan->pass_cost > 0)
            affordable = std::floor(plan->budget / plan->pass_cost);
        else
            affordable = plan->budget > 0 ? 1 : 0;
        if (!(affordable > 0)) affordable = 0;
        n = uint32_t(std::min<double>(n, affordable));
    }
    if (n == 0) return 0;
    if (n == w) {
        for (uint32_t i = 0; i < w; ++i) phases[i] = q16_of(found[i]);
        return int(w);
    }
    int written = 0;
    int64_t previous = -1;
    for (uint32_t k = 0; k < n; ++k) {
        // Takes the middle of each of n equal shares of the candidates: with 4 found and 2
        // affordable the indices are 1 and 3.
        int64_t index = int64_t(std::floor((double(k) + 0.5) * double(w) / double(n)));
        index = std::min<int64_t>(index, int64_t(w) - 1);
        if (index == previous) continue;
        previous = index;
        phases[written++] = q16_of(found[index]);
    }
    return written;
}

// The time the last passes took counts as available again, since the next ones replace them. Spare
// 6 and prior 4 at fraction 0.8 give 8, and the result is never more than the frame.
double render_pass_budget(double spare, double prior_pass, double frame, double fraction) {
    if (!(frame > 0) || !(fraction > 0)) return 0;
    return std::min(frame, (std::max(prior_pass, 0.0) + std::max(spare, 0.0)) * std::min(1.0, fraction));
}

// The first three accepted samples give their median as the estimate, so one outlier does not set
// it; later ones move it by a quarter of the difference (100 then 200 gives 125).
void render_pass_cost_add(PassCostTracker* t, double ticks, int allocated) {
    if (!t || !(ticks >= 0) || !std::isfinite(ticks)) return;
    // At most eight allocating passes in a row are left out; the ninth counts, so a pass that
    // allocates each time still gets a cost.
    if (allocated && t->skipped <= 7) {
        ++t->skipped;  // the pass paid for making textures: not its usual cost
        return;
    }
    t->skipped = 0;
    // An accepted sample restarts the count towards a re-measure, so that one comes due only after
    // a run of plans without a new sample, as when the estimate is too high for the budget.
    t->plans_since_warm = 0;
    if (t->sample_count >= 3) {
        t->estimate = t->estimate <= 0 ? ticks : 0.75 * t->estimate + 0.25 * ticks;
        return;
    }
    t->samples[t->sample_count++] = ticks;
    if (t->sample_count < 3) return;
    double s[3] = {t->samples[0], t->samples[1], t->samples[2]};
    std::sort(s, s + 3);
    t->estimate = s[1];
    if (t->previous_estimate > 0) {
        // A re-measure that found the cost unchanged waits longer for the next one.
        if (s[1] > 0.75 * t->previous_estimate)
            t->rewarm_interval = t->rewarm_interval == 0 ? 60 : 2 * std::min<uint32_t>(t->rewarm_interval, 480);
        else
            t->rewarm_interval = 0;
    }
    t->previous_estimate = 0;
}

double render_pass_cost_estimate(const PassCostTracker* t) { return t && t->sample_count >= 3 ? t->estimate : 0.0; }

// Answers 1 when a re-measure is due. The samples are then dropped, so render_pass_cost_estimate
// reports 0 until three new ones are in, and the old estimate is kept for comparison.
int render_pass_cost_note_plan(PassCostTracker* t) {
    if (!t || t->sample_count < 3) return 0;
    ++t->plans_since_warm;
    const uint32_t interval = t->rewarm_interval ? t->rewarm_interval : 30;
    if (t->plans_since_warm < interval) return 0;
    t->previous_estimate = t->estimate;
    t->sample_count = t->skipped = t->plans_since_warm = 0;
    return 1;
}

double render_pass_ema(double old_value, double sample) {
    if (!(sample >= 0) || !std::isfinite(sample)) return old_value;
    return old_value <= 0 ? sample : 0.75 * old_value + 0.25 * sample;
}

// The valid slot with the smallest stamp, the lower index on a tie, or -1 when none is valid. The
// mask has 32 bits, hence the limit on count.
int render_pass_generation_oldest(uint32_t valid_mask, const uint64_t* stamps, uint32_t count) {
    if (!stamps) return -1;
    const uint32_t n = std::min<uint32_t>(count, 32);
    int best = -1;
    for (uint32_t i = 0; i < n; ++i)
        if ((valid_mask >> i & 1u) && (best < 0 || stamps[i] < stamps[best])) best = int(i);
    return best;
}

// Never answers the current slot: the first other slot that is not valid, else the other one with
// the smallest stamp. With a single slot that is current the answer is -1.
int render_pass_generation_write(uint32_t current, uint32_t valid_mask, const uint64_t* stamps, uint32_t count) {
    if (!stamps || count == 0) return -1;
    const uint32_t n = std::min<uint32_t>(count, 32);
    for (uint32_t i = 0; i < n; ++i)
        if (i != current && !(valid_mask >> i & 1u)) return int(i);
    int best = -1;
    for (uint32_t i = 0; i < n; ++i)
        if (i != current && (best < 0 || stamps[i] < stamps[best])) best = int(i);
    return best;
}

int render_pass_gen_flip_matches(int inverted, int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t b0,
                                 int32_t b1, int32_t b2, int32_t b3, int32_t b4) {
    if (a2 != b2 || a3 != b3 || a4 != b4) return 0;
    const bool same_origin = a0 == b0 && a1 == b1;
    // The last three values must agree in either mode; inverted then asks for a different origin
    // (first two values) instead of the same one.
    return same_origin != (inverted != 0) ? 1 : 0;
}

// Finds the images around a phase; alphas must be ascending 16.16 fractions. Alphas 16384 and
// 49152 at phase 0.5 give images 0 and 1 with weight 0.5. Before the first or past the last alpha
// that one image is used alone.
int render_pass_select(const uint32_t* alphas, uint32_t count, double phase, uint32_t* lower, uint32_t* upper,
                       float* weight) {
    if (!alphas || count == 0 || std::isnan(phase)) return 0;
    uint32_t lo = 0, hi = 0;
    float wt = 0.0f;
    const double x = phase * 65536.0;
    if (x <= double(alphas[0])) {
        lo = hi = 0;
    } else {
        uint32_t i = 1;
        while (i < count && !(x < double(alphas[i]))) ++i;
        if (i >= count) {
            lo = hi = count - 1;
        } else {
            const double span = double(alphas[i]) - double(alphas[i - 1]);
            const double f = span != 0 ? (x - double(alphas[i - 1])) / span : 0.0;
            // Within 1/256 of a neighbour that image is used alone with weight 0, which saves a
            // blend of two images.
            if (f <= 1.0 / 256.0)
                lo = hi = i - 1;
            else if (f >= 255.0 / 256.0)
                lo = hi = i;
            else
                lo = i - 1, hi = i, wt = float(f);
        }
    }
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    if (weight) *weight = wt;
    return 1;
}

int render_pass_gen_select_mode(const uint32_t* alphas, uint32_t count, double phase, int hold, uint32_t* lower,
                                uint32_t* upper, float* weight) {
    // Refuses a phase beyond 4 and NaN as well; the outputs are left untouched whenever the answer
    // is 0.
    if (!(phase <= 4.0)) return 0;
    uint32_t lo = 0, hi = 0;
    float wt = 0.0f;
    if (!render_pass_select(alphas, count, phase, &lo, &hi, &wt)) return 0;
    // Holding shows the lower image unblended until the next one is reached.
    if (hold) hi = lo, wt = 0.0f;
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    if (weight) *weight = wt;
    return 1;
}

int render_pass_gen_select(const uint32_t* alphas, uint32_t count, double phase, uint32_t* lower, uint32_t* upper,
                           float* weight) {
    return render_pass_gen_select_mode(alphas, count, phase, 0, lower, upper, weight);
}

void gl_renderer_pass_note_cost(uint64_t ticks) {
    gl_rth_acquire("pass_note_cost");
    InterpView v{};
    interp_view(&v);
    // The cost of a pass depends on the picture size, so samples taken at another size must not be
    // mixed in.
    if (v.capture_w != s_pass_cost_w || v.capture_h != s_pass_cost_h) {
        s_pass_cost = PassCostTracker{};
        s_pass_cost_w = v.capture_w, s_pass_cost_h = v.capture_h;
    }
    // A surface allocation since the transaction's begin marks the sample as unusual.
    render_pass_cost_add(&s_pass_cost, double(ticks), pass_state().allocs != pass_state().allocs_begin);
    pass_plan_state().pass_ticks_accum += double(ticks);
    if (dynres_state().dyn_on.load()) dyn_ledger_add(1, ticks);
}

uint32_t gl_renderer_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t max, uint32_t* wanted) {
    gl_rth_acquire("pass_plan");
    if (wanted) *wanted = 0;
    s_idle_ticks_last = pass_plan_state().idle_ticks_accum,
    s_present_ticks_last = pass_plan_state().present_ticks_accum;
    s_pass_ticks_last = pass_plan_state().pass_ticks_accum;
    // Cleared before the checks below can return, so a refused plan does not leave its time to the
    // next one.
    pass_plan_state().idle_ticks_accum = pass_plan_state().present_ticks_accum = pass_plan_state().pass_ticks_accum = 0;
    const uint32_t intervals = pass_plan_state().intervals_since_plan;
    pass_plan_state().intervals_since_plan = 0;
    const FrameInterpolationSchedule* sched = interp_schedule();
    if (max == 0 || !phases || !gl_renderer_pass_ready() || intervals == 0 || !(sched->period > 0) ||
        !(sched->frame_end_next > 0))
        return 0;
    const double pct = budget_percent();
    InterpView v{};
    interp_view(&v);
    const uint32_t limit = pass_image_limit(v.capture_w, v.capture_h);
    if (limit < 2) return 0;
    const double freq = double(gl_renderer_perf_frequency());
    // Ticks per source interval: 10,000,000 ticks a second at 50 Hz give 200,000, so offset 1 and
    // period 2 make a window that starts 200,000 after the frame's end and lasts 400,000.
    const double T = freq / v.source_hz;
    const bool measured_here = v.capture_w == s_pass_cost_w && v.capture_h == s_pass_cost_h;
    PassPhasePlan plan{};
    plan.next_present = sched->next_due;
    plan.present_interval = sched->period;
    plan.window_start = sched->frame_end_next + double(offset) * T;
    plan.window_length = double(period) * T;
    plan.pass_cost = measured_here ? render_pass_cost_estimate(&s_pass_cost) : 0.0;
    // Holds back two average presents from the idle and present time: idle 5, present 2 and an
    // average of 1 leave 5 spare.
    const double reserve = 2.0 * pass_plan_state().present_cost_ema;
    const double spare = std::max(0.0, s_idle_ticks_last + s_present_ticks_last - reserve);
    plan.budget = render_pass_budget(spare, s_pass_ticks_last, plan.window_length, pct / 100.0);
    plan.max_phases = std::min(max, limit - 1);
    uint32_t want = 0;
    int n = render_pass_plan_phases(&plan, phases, &want);
    if (want > 0 && measured_here && render_pass_cost_note_plan(&s_pass_cost)) {
        ++s_pass_cost_rewarms;  // one plan without a cost limit so the cost is measured again
        // At cost 0 the planner grants one pass if the budget is above 0 and none otherwise.
        plan.pass_cost = 0;
        n = render_pass_plan_phases(&plan, phases, &want);
    }
    if (wanted) *wanted = want;
    GlPassPlanDiag& d = s_pass_plan_diag;
    const double ms = freq > 0 ? 1000.0 / freq : 0.0;
    // Reached only by plans that pass the checks above; a plan refused earlier leaves the
    // diagnostics as they were.
    ++d.plans;
    d.frame = s_frame_count;
    d.idle_ms = s_idle_ticks_last * ms, d.present_ms = s_present_ticks_last * ms;
    d.prior_pass_ms = s_pass_ticks_last * ms, d.present_reserve_ms = reserve * ms, d.spare_ms = spare * ms;
    d.frame_ms = plan.window_length * ms, d.cost_ms = plan.pass_cost * ms, d.budget_ms = plan.budget * ms;
    d.wanted = want, d.planned = uint32_t(n);
    if (want > 0 && n == 0 && plan.budget <= 0) ++d.zero_credit_refusals;
    return uint32_t(n);
}

void gl_renderer_pass_plan_diag(GlPassPlanDiag* out) {
    if (out) *out = s_pass_plan_diag;
}

}  // extern "C"
