// The frame-generation statistics as JSON. The render thread publishes a copy of the records the report reads
// (fit, breaker, cost model, ceiling, texts) under a sequence counter after each change; the report reads the copy
// and retries while a publication is under way, so it never prints half of one record and half of another.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gl/fg/fg_internal.h"
#include "gl/gl_coherence.h"
#include "gl/gl_present.h"

namespace glr {

namespace {

// Everything the report needs from the render thread's records, in one plain block that is moved
// as raw bytes, so its members must stay copyable with memcpy. The init flags travel along because
// a record whose flag is 0 holds nothing usable yet.
struct ReportCopy {
    FgCamFit fit;
    FgBreaker brk;
    FgCostModel cost;
    FgCeiling ceil;
    int32_t brk_init, cost_init, ceil_init, last_n, last_slots, flip_vb;
    double real_ema, real_gpu_ema, swap_ema, gen_cpu_ms, gen_gpu_ms, match_ms;
    const char* reject_why;
    const char* hold_why;
    char noplan_why[96];
};

// Rounds up to whole 64-bit words, so a size of 100 bytes would take 13 words. Atomic words let
// the reader overlap a writer without a data race.
constexpr size_t kWords = (sizeof(ReportCopy) + 7) / 8;
std::atomic<uint64_t> s_copy[kWords];
// Odd while a publication is under way and even when the copy is complete: one publication takes
// it from 0 to 1 and then to 2. Two publishers at once would break this parity, so calls must not
// overlap.
std::atomic<uint64_t> s_copy_seq{0};

}  // namespace

void fg_publish_report() {
    ReportCopy c;
    std::memset(&c, 0, sizeof c);
    c.fit = fg_capture().fit, c.brk = fg_feedback().brk, c.cost = fg_feedback().cost, c.ceil = fg_feedback().ceil;
    c.brk_init = fg_feedback().brk_init, c.cost_init = fg_feedback().cost_init, c.ceil_init = fg_feedback().ceil_init;
    c.last_n = fg_capture().last_n, c.last_slots = fg_capture().last_slots, c.flip_vb = fg_capture().flip_vb;
    c.real_ema = rth_exec_state().fg_real_ema, c.real_gpu_ema = rth_exec_state().fg_real_gpu_ema,
    c.swap_ema = fg_feedback().swap_ema;
    c.gen_cpu_ms = fg_feedback().gen_cpu_ms, c.gen_gpu_ms = fg_feedback().gen_gpu_ms,
    c.match_ms = fg_capture().last_match_ms;
    // These two are copied as pointers, so the texts behind them must stay alive and unchanged
    // after publication. The noplan text is copied by content instead.
    c.reject_why = fg_capture().reject_why, c.hold_why = fg_switches().hold_why;
    std::memcpy(c.noplan_why, fg_capture().noplan_why, sizeof c.noplan_why);
    uint64_t words[kWords] = {};
    std::memcpy(words, &c, sizeof c);
    s_copy_seq.fetch_add(1, std::memory_order_acq_rel);
    for (size_t i = 0; i < kWords; ++i) s_copy[i].store(words[i], std::memory_order_relaxed);
    s_copy_seq.fetch_add(1, std::memory_order_release);
}

}  // namespace glr

using namespace glr;

extern "C" int gl_renderer_frame_gen_json(char* buf, size_t size) {
    ReportCopy c;
    uint64_t words[kWords];
    for (;;) {
        const uint64_t before = s_copy_seq.load(std::memory_order_acquire);
        if (before & 1) continue;
        for (size_t i = 0; i < kWords; ++i) words[i] = s_copy[i].load(std::memory_order_relaxed);
        // The fence keeps the word loads above ahead of the second look at the counter. An
        // unchanged even value then means that no publication began during the copy; otherwise the
        // loop reads the whole copy again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s_copy_seq.load(std::memory_order_relaxed) == before) break;
    }
    std::memcpy(&c, words, sizeof c);
    const uint64_t now = fg_now_ns();
    const double now_s = double(now) * 1e-9;
    // Open means that generation is allowed. A breaker that was not yet set up counts as open, and
    // breaker_s below is then 0 instead of the time left until allowed_at.
    const bool open = !c.brk_init || fg_breaker_open(&c.brk, now_s);
    // Records not yet set up are given their starting values in the local copy alone, so a report
    // made before the first publication still prints defaults and the shared records stay
    // untouched.
    if (!c.cost_init) fg_cost_init(&c.cost, kFgCostInitialInterval, kFgCostMaxInterval);
    if (!c.ceil_init) fg_ceiling_init(&c.ceil, kFgCeilingMax, kFgCeilingStep);
    c.cost.clamp = fg_switches().reproject.load();
    const uint64_t until = fg_switches().hold_until.load();
    const FgCamView& v0 = c.fit.view[0];
    // Taking the absolute value picks the shorter of the two equivalent rotations, and the cap at
    // 1 keeps acos within its domain when rounding overshoots. A qw of 0.5 gives 2 * 60 = 120
    // degrees; a NaN fails the comparison and gives 0.
    const double w = std::fabs(v0.qw) < 1.0 ? std::fabs(v0.qw) : 1.0;
    const double shift = std::sqrt(v0.tx * v0.tx + v0.ty * v0.ty + v0.tz * v0.tz);
    // A null text is printed as an empty one, since %s must not be given a null pointer.
    auto str = [](const char* s) { return s ? s : ""; };
    auto u = [](const std::atomic<uint64_t>& a) { return (unsigned long long)a.load(std::memory_order_relaxed); };
    const bool on = fg_switches().on.load() != 0;
    // The result is a list of members without the outer braces. The return value is the length the
    // full text needs, so a value of size or more means it was cut. Arguments must keep the order
    // and types of the format. Averages held in seconds are multiplied by 1000, while gen_cpu_ms,
    // gen_gpu_ms and match_ms are already in milliseconds. Counters are read live and may be newer
    // than the copied records. The held_s test avoids unsigned wrap-around once the hold has
    // passed.
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,"
        "\"trips\":%u,\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,"
        "\"gen_samples\":%u,\"gen_cold\":%u,\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,"
        "\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,"
        "\"trips_behind\":%u,\"place_camera\":%u,\"place_object\":%u,\"place_neighbour\":%u,"
        "\"place_unchanged\":%u,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,"
        "\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\","
        "\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,"
        "\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        on ? 1 : 0, (on && coherence().rth_on && open) ? 1 : 0, int(fg_switches().force.load()),
        u(fg_counters().generated), u(fg_counters().real_presents), u(fg_counters().flips), u(fg_counters().dups),
        u(fg_counters().flushed), u(fg_counters().skipped_plan), c.last_n, c.last_slots, c.flip_vb,
        fg_switches().refresh_hz.load(), c.real_ema * 1000.0, c.cost.estimate * 1000.0, c.gen_cpu_ms, c.gen_gpu_ms,
        c.swap_ema * 1000.0, c.match_ms, c.fit.prims, c.fit.views, v0.pairs, v0.inliers, fg_counters().src_seen.load(),
        open ? 0.0 : c.brk.allowed_at - now_s, unsigned(c.brk.trips), str(c.brk.reason),
        now < until ? double(until - now) / 1e9 : 0.0, str(c.hold_why),
        (unsigned long long)present_draw_state().swaps_total, unsigned(c.cost.samples), unsigned(c.cost.cold_skipped),
        unsigned(c.cost.probes), u(fg_counters().ignored_late), u(fg_counters().ignored_bp), c.real_ema * 1000.0,
        c.real_gpu_ema * 1000.0, c.ceil.current, fg_counters().trip_late.load(), fg_counters().trip_bp.load(),
        fg_counters().trip_behind.load(), c.fit.place_camera, c.fit.place_object, c.fit.place_neighbour,
        c.fit.place_unchanged, 2.0 * std::acos(w) * 57.29578, shift, c.fit.clamped, c.fit.guessed, c.fit.ok,
        u(fg_counters().rejected), str(c.reject_why), c.noplan_why, 0.0, rp_last_depth_ms(), rp_last_warp_ms(),
        rp_last_vertices(), (unsigned long long)rp_frames(), (unsigned long long)rp_fallbacks(),
        int(fg_switches().reproject.load()), u(fg_counters().np_brk), u(fg_counters().np_stale),
        u(fg_counters().np_held), u(fg_counters().np_room), u(fg_counters().end_ahead), u(fg_counters().end_bp),
        u(fg_counters().end_phase));
}
