// Stereo pairs on the guest side: two render-pass transactions run back to back from the same guest state, the left
// eye then the right, each captured into its eye texture and rolled back. The pair is published only when both eyes
// ran from an unchanged guest (same cycle counter, same store count, same state hash when verifying).
#include <cstdint>

#include "diag/overlay_hooks.h"
#include "gl/gl_pass.h"
#include "mods/render_pass.h"
#include "psx_mod_plugin.h"
#include "timing/timing.h"

namespace {

constexpr uint32_t kMaxShedRetries = 29;
constexpr double kGuestCyclesPerMs = 33868.8;

struct EyeCall {
    RenderStereoCallback callback;
    void* user;
    uint32_t eye;
};

int stereo_eye_draw(CPUState* ctx, void* record, uint32_t) {
    const EyeCall* eye = static_cast<const EyeCall*>(record);
    return eye->callback(ctx, eye->user, eye->eye);
}

void fail(RenderStereoStats& s, const char* reason) {
    if (!s.last_failure) s.last_failure = reason;
}

}  // namespace

extern "C" {

int psx_mod_render_stereo(CPUState* ctx, const RenderPassRequest* request, RenderStereoCallback callback, void* user) {
    if (render_stereo_pair_busy()) return 0;
    RenderStereoStats& s = *render_stereo_stats_record();
    ++s.attempts;
    s.last_eye = -1;
    if (!ctx || !request || !callback || request->struct_size < 16 || request->w == 0 || request->h == 0 ||
        request->alpha_q16 < 1 || request->alpha_q16 > 8 || uint32_t(request->x) + request->w > 1024 ||
        uint32_t(request->y) + request->h > 512) {
        ++s.refused;
        s.last_failure = "arguments";
        return 0;
    }
    if (transaction_status(kRenderPassClassStereo)) {
        ++s.refused;
        s.last_failure = "status";
        return 0;
    }
    // A pair that costs more than its share of the frames it may take is shed, but never more than 29 in a row.
    const double budget_ms = double(g_psx_vblank_cycles) * request->alpha_q16 / kGuestCyclesPerMs * 0.8;
    uint32_t& retries = *render_stereo_shed_retries();
    if (s.avg_pair_ms > budget_ms && retries < kMaxShedRetries) {
        ++retries;
        ++s.shed;
        return 0;
    }
    retries = 0;

    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    const uint64_t start_cycle = psx_get_cycle_count();
    const uint64_t start_stores = g_guest_store_count;
    const RenderPassStats* stats = render_pass_stats_record();
    const uint64_t mismatches = stats->verify_mismatch, aborted = stats->aborted;
    s.last_failure = nullptr;
    for (int e = 0; e < 2; ++e) s.eye_cycles[e] = s.eye_hashes[e] = 0;
    gl_renderer_stereo_stage_reset();
    const RenderPassRequest eye_request{16, 0, request->x, request->y, request->w, request->h};
    render_stereo_set_busy(1);
    render_pass_plan_serial_next();
    const uint64_t start_tick = gl_renderer_perf_ticks();

    for (uint32_t eye = 0; eye < 2 && !s.last_failure; ++eye) {
        s.last_eye = int32_t(eye);
        if (psx_get_cycle_count() != start_cycle || g_guest_store_count != start_stores) {
            fail(s, "checkpoint_changed");
            break;
        }
        EyeCall call{callback, user, eye};
        if (!render_transaction(ctx, &eye_request, stereo_eye_draw, &call, int(eye)))
            fail(s, stats->aborted == aborted ? "eye_refused_or_discarded" : "eye_abort");
    }
    if (!s.last_failure && (stats->verify_mismatch != mismatches || s.eye_cycles[0] != s.eye_cycles[1] ||
                            (verify_on() && s.eye_hashes[0] != s.eye_hashes[1])))
        fail(s, "eye_checkpoint_mismatch");

    const uint64_t frequency = gl_renderer_perf_frequency();
    s.last_pair_ms = frequency ? double(gl_renderer_perf_ticks() - start_tick) * 1000.0 / double(frequency) : 0.0;
    s.avg_pair_ms = s.avg_pair_ms <= 0.0 ? s.last_pair_ms : 0.9 * s.avg_pair_ms + 0.1 * s.last_pair_ms;

    if (!s.last_failure) {
        if (gl_renderer_stereo_publish(s.attempts, start_cycle, s.eye_view)) {
            ++s.pairs;
            s.last_pair_id = s.attempts;
            s.last_guest_cycle = start_cycle;
            render_stereo_set_busy(0);
            return 1;
        }
        s.last_failure = "pair_publish";
    }
    ++s.failed;
    s.last_failed_attempt = s.attempts;
    s.last_failed_eye = s.last_eye;
    s.last_failed_reason = s.last_failure;
    s.retained_pair_id = s.last_pair_id;
    gl_renderer_stereo_stage_reset();
    render_stereo_set_busy(0);
    return 0;
}

int psx_mod_set_stereo_presentation(uint32_t mode) { return gl_renderer_stereo_set_presentation(mode); }

}  // extern "C"
