/* A render-pass plug-in built the way a package's author builds one: plain C against the plug-in header alone.
 * The test hands it the guest routines to re-run and asks for one transaction at a time, as a plug-in would from
 * its own hooks; each callback runs the routine through psx_mod_call_guest, returning to a stop address, and
 * keeps what it drew unless told to decline.
 */
#include <stddef.h>

#include "psx_mod_plugin.h"

#define RENDER_PASS_EXPORT __attribute__((visibility("default")))

enum { kA0 = 4 };

typedef struct RoutineCall {
    uint32_t target, stop, a0, a1;
    int keep;   /* what the callback answers */
    int nested; /* asks for a local view from inside the callback; its status lands in nested_status */
    uint32_t nested_status;
    uint32_t result;
    int calls;
} RoutineCall;

static RoutineCall s_call;

static int run_routine(CPUState* ctx, void* user, uint32_t alpha_q16) {
    RoutineCall* call = (RoutineCall*)user;
    (void)alpha_q16;
    ++call->calls;
    if (call->nested) call->nested_status = psx_mod_render_local_view_status();
    call->result = psx_mod_call_guest(ctx, call->target, call->stop, call->a0, call->a1, 0, 0);
    return call->keep;
}

static RenderPassRequest request(uint32_t alpha, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    RenderPassRequest r;
    r.struct_size = sizeof r;
    r.alpha_q16 = alpha;
    r.x = (uint16_t)x;
    r.y = (uint16_t)y;
    r.w = (uint16_t)w;
    r.h = (uint16_t)h;
    return r;
}

/* The routine the next transactions run, its stop address and arguments, and what the callback answers. */
RENDER_PASS_EXPORT void rp_plugin_set_routine(uint32_t target, uint32_t stop, uint32_t a0, uint32_t a1, int keep,
                                              int nested) {
    s_call.target = target;
    s_call.stop = stop;
    s_call.a0 = a0;
    s_call.a1 = a1;
    s_call.keep = keep;
    s_call.nested = nested;
    s_call.nested_status = 0xFFFFFFFFu;
    s_call.result = 0;
    s_call.calls = 0;
}

RENDER_PASS_EXPORT int rp_plugin_local_view(CPUState* ctx, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const RenderPassRequest r = request(0, x, y, w, h);
    return psx_mod_render_local_view(ctx, &r, run_routine, &s_call);
}

RENDER_PASS_EXPORT int rp_plugin_pass(CPUState* ctx, uint32_t alpha, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const RenderPassRequest r = request(alpha, x, y, w, h);
    return psx_mod_render_pass(ctx, &r, run_routine, &s_call);
}

/* One guest frame of in-between pictures over the window (period, offset). */
RENDER_PASS_EXPORT int rp_plugin_frame(CPUState* ctx, uint32_t period, uint32_t offset, uint32_t x, uint32_t y,
                                       uint32_t w, uint32_t h) {
    RenderPassFrameRequest r;
    r.struct_size = sizeof r;
    r.period = period;
    r.offset = offset;
    r.x = (uint16_t)x;
    r.y = (uint16_t)y;
    r.w = (uint16_t)w;
    r.h = (uint16_t)h;
    return psx_mod_render_pass_frame(ctx, &r, run_routine, &s_call);
}

/* A stereo pair: each eye sets its view offset (eye 0 at -offset, eye 1 at +offset along x) and runs the routine;
   the right eye declines when told to. */
static int s_decline_right;
static int32_t s_eye_offset;

static int run_eye(CPUState* ctx, void* user, uint32_t eye) {
    RoutineCall* call = (RoutineCall*)user;
    ++call->calls;
    if (!psx_mod_render_view_offset(eye ? s_eye_offset : -s_eye_offset, 0, 0)) return 0;
    call->result = psx_mod_call_guest(ctx, call->target, call->stop, call->a0, call->a1, 0, 0);
    return !(eye == 1 && s_decline_right);
}

RENDER_PASS_EXPORT int rp_plugin_stereo(CPUState* ctx, int32_t offset, int decline_right, uint32_t frames, uint32_t x,
                                        uint32_t y, uint32_t w, uint32_t h) {
    const RenderPassRequest r = request(frames, x, y, w, h);
    s_eye_offset = offset;
    s_decline_right = decline_right;
    return psx_mod_render_stereo(ctx, &r, run_eye, &s_call);
}

/* How often the callback ran, what the routine returned, and the status a nested request saw. */
RENDER_PASS_EXPORT int rp_plugin_calls(void) { return s_call.calls; }
RENDER_PASS_EXPORT uint32_t rp_plugin_result(void) { return s_call.result; }
RENDER_PASS_EXPORT uint32_t rp_plugin_nested_status(void) { return s_call.nested_status; }
