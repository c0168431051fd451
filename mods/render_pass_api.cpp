// The plug-in entries of render passes: they check their arguments, keep the session counters and hand over to
// the transaction engine (render_pass.cpp). All run on the emulation thread, the pass-only ones from inside a pass
// callback.
#include <cstdlib>
#include <cstring>

#include "cpu/dirty_ram.h"
#include "diag/mod_hooks.h"
#include "gl/gl_pass.h"
#include "gte/gte.h"
#include "mods/mod_api_setters.h"
#include "mods/render_pass.h"
#include "psx_mod_plugin.h"

namespace {

// Turns plug-in calls into transactions and settings. psx_mod_render_pass_frame drives a host
// frame: it plans the phases, then runs one plain pass for each. The plan comes first because it
// opens the generation that the first pass takes up. The view, pose and span entries return 0
// unless g_psx_render_pass_active is set, so they work only from inside a callback.
constexpr uint64_t kSpanBudget = 1000000;
constexpr uint32_t kBlendClarity = 1;  // "motion-adaptive clarity"
constexpr uint32_t kBlendHold = 2;     // "hold (render passes supply in-between frames)"
constexpr uint32_t kSourceFrameFlips = 1;

// Whether psx_mod_render_pass_frame last switched the blend to the fallback.
int s_frame_fallback = 0;

// Accepts larger structures, so a caller may append fields. Rotation entries are in 4096ths, so
// the bounds stand for -1.0 to 1.0. The multipliers must be positive only when the pose brings its
// own projection.
bool pose_valid(const GteRenderPose* p) {
    if (!p || p->struct_size < sizeof(GteRenderPose)) return false;
    for (int32_t r : p->rotation)
        if (r < -4096 || r > 4096) return false;
    for (int32_t v : p->view)
        if (v < -65536 || v > 65536) return false;
    if (p->project > 1 || p->divisor > 65535) return false;
    return !p->project || (p->xmul > 0 && p->ymul > 0);
}

// A whole decimal number, or 0 when the text has anything else.
uint32_t parse_rate(const char* text) {
    if (!text[0]) return 0;
    uint64_t n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + uint64_t(*c - '0');
        // Checked after every digit, so the 64-bit sum cannot overflow: "4294967295" is accepted
        // and "4294967296" gives 0, as does "60fps".
        if (n > 0xFFFFFFFFu) return 0;
    }
    return uint32_t(n);
}

}  // namespace

extern "C" {

int psx_mod_render_pass(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user) {
    return render_transaction(ctx, request, callback, user, kRenderPassPlain);
}

int psx_mod_render_local_view(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                              void* user) {
    RenderPassStats* stats = render_pass_stats_record();
    ++stats->local_attempts;
    // The rectangle may touch the edge of the 1024 by 512 area: x 1000 with w 24 ends at 1024 and
    // passes, while w 25 is refused.
    if (!request || request->struct_size < 16 || uint32_t(request->x) + request->w > 1024 ||
        uint32_t(request->y) + request->h > 512) {
        ++stats->argument_refused;
        // render_transaction is never reached, so its record is filled here; the attempt number
        // stays 0.
        RenderPassAttempt* attempt = render_pass_attempt_record();
        *attempt = RenderPassAttempt{};
        if (request) attempt->struct_size = request->struct_size;
        attempt->reason = "arguments";
        attempt->status = uint32_t(transaction_status(kRenderPassClassLocalView));
        stats->last_failure = *attempt;
        return 0;
    }
    // Rebuilt with alpha 0, since a local view has no phase. An empty rectangle is left for
    // render_transaction to refuse.
    const RenderPassRequest local{16, 0, request->x, request->y, request->w, request->h};
    return render_transaction(ctx, &local, callback, user, kRenderPassLocalView);
}

uint32_t psx_mod_render_pass_status(void) { return uint32_t(transaction_status(kRenderPassClassPlain)); }
uint32_t psx_mod_render_local_view_status(void) { return uint32_t(transaction_status(kRenderPassClassLocalView)); }
uint32_t psx_mod_render_stereo_status(void) {
    return render_stereo_pair_busy() ? 6u : uint32_t(transaction_status(kRenderPassClassStereo));
}

uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t max) {
    // Done before any check, so a refused plan leaves no earlier generation open for the next
    // pass.
    render_pass_plan_close_generation();
    if (period < 1 || period > 8 || offset > 8 || !phases || max == 0 || transaction_status(kRenderPassClassPlain))
        return 0;
    uint32_t wanted = 0;
    const uint32_t planned = gl_renderer_pass_plan(period, offset, phases, max, &wanted);
    RenderPassStats* stats = render_pass_stats_record();
    stats->wanted += wanted;
    if (planned == 0) {
        // Counted only when the back end wanted phases and planned none; wanting none is no
        // refusal.
        if (wanted > 0) ++stats->refused;
        return 0;
    }
    render_pass_plan_opened(period);
    ++stats->plans;
    stats->planned += planned;
    return planned;
}

int psx_mod_render_pass_frame(CPUState* ctx, const RenderPassFrameRequest* request, RenderPassCallback callback,
                              void* user) {
    const uint32_t status = psx_mod_render_pass_status();
    // Only 2 and 3 switch to the fallback, because hold relies on passes to supply the in-between
    // frames. Passing states such as fast-forward leave the blend alone.
    const int fallback = (status == 2 || status == 3) ? 1 : 0;
    // The blend is set only on a change, so a setting made elsewhere is not overwritten every
    // frame.
    if (fallback != s_frame_fallback) {
        s_frame_fallback = fallback;
        psx_mod_set_frame_interpolation_blend(fallback ? kBlendClarity : kBlendHold);
    }
    if (!ctx || !request || !callback || request->struct_size < sizeof(RenderPassFrameRequest) ||
        request->period == 0 || request->w == 0 || request->h == 0)
        return 0;
    uint32_t phases[16];
    const uint32_t planned = psx_mod_render_pass_plan(request->period, request->offset, phases, 16);
    int committed = 0;
    for (uint32_t i = 0; i < planned; ++i) {
        const RenderPassRequest pass{16, phases[i], request->x, request->y, request->w, request->h};
        // A failed pass does not stop the later phases; with three planned and one rolled back,
        // the result is 2.
        committed += psx_mod_render_pass(ctx, &pass, callback, user) == 1 ? 1 : 0;
    }
    return committed;
}

// A missing option, "display" or text that is no whole number leaves the rate at 0. The first
// setting refused ends the call, and those already made stay in force.
int psx_mod_activate_render_pass_rate(const char* mod, const char* plugin, const char* option, uint32_t flip) {
    uint32_t rate = 0;
    if (mod && plugin && option) {
        char value[16] = "";
        if (psx_mod_option_value(mod, plugin, option, value, sizeof value) && std::strcmp(value, "display") != 0)
            rate = parse_rate(value);
    }
    // Matches the hold blend set below, so the next frame call switches only if the fallback is
    // needed.
    s_frame_fallback = 0;
    if (!psx_mod_set_frame_interpolation_source(kSourceFrameFlips)) return 0;
    if (!psx_mod_set_render_pass_flip(flip)) return 0;
    if (!psx_mod_set_frame_interpolation_blend(kBlendHold)) return 0;
    return psx_mod_set_frame_interpolation(rate);
}

int psx_mod_set_render_pass_netplay(int allow) {
    render_pass_set_netplay_allowed(allow);
    return 1;
}

int psx_mod_set_render_pass_flip(uint32_t flip) {
    if (flip > 1) return 0;
    gl_renderer_pass_set_flip_shown(flip == 1 ? 1 : 0);
    return 1;
}

// For a stereo eye, render_transaction reads the view back after the callback and records it in
// eye_view.
int psx_mod_render_view_offset(int32_t a, int32_t b, int32_t c) {
    if (!g_psx_render_pass_active) return 0;
    const GteRenderView view{a, b, c};
    gte_render_view_set(&view);
    return 1;
}

int psx_mod_render_view(const GteRenderPose* pose) {
    if (!g_psx_render_pass_active || !pose_valid(pose)) return 0;
    gte_render_pose_set(pose);
    return 1;
}

// If the pass is cut off inside the span, control jumps to render_transaction and neither counter
// moves.
int psx_mod_run_guest_span(CPUState* ctx, uint32_t start, uint32_t end) {
    if (!g_psx_render_pass_active || !ctx) return 0;
    RenderPassStats* stats = render_pass_stats_record();
    if (dirty_ram_run_span(ctx, start, end, kSpanBudget)) {
        ++stats->spans;
        return 1;
    }
    ++stats->span_failures;
    return 0;
}

int psx_mod_local_view_scope(void) { return render_pass_local_view_scope(); }

}  // extern "C"
