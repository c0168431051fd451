// The per-VBlank driver: the GPU front end's VBlank callback and the frame body it runs, step by step in a
// fixed order, with the render-thread start, the cadence sync and the dynamic-resolution hand-over around it.
#include <SDL.h>

#include <cstdio>
#include <numeric>

#include "cpu/scheduler.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "timing/timing.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/netplay_hooks.h"
#include "diag/overlay_hooks.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen.h"
#include "present/neighbours.h"
#include "present/dynres.h"
#include "present/present_internal.h"
#include "sio/host_input.h"

extern "C" {

FramePacer s_frame_pacer = {0};
int32_t s_presentation_fast_forward = 0;

}  // extern "C"

namespace {

PresentHostServices s_host{};
// One start attempt per run: the flag is set before the attempt, so a refused start is not tried
// again at the next VBlank.
uint8_t s_render_thread_tried = 0;

}  // namespace

// A snapshot, not a cached state: the menu or rewind can open between two steps, so each caller
// takes its own. A hook or service that is not installed counts as 0.
PadExtLiveness present_pad_liveness(void) {
    PadExtLiveness l{};
    l.headless = present_headless() ? 1 : 0;
    l.netplay_active = netplay_hooks_active() ? 1 : 0;
    l.netplay_resimulating = netplay_hooks_resimulating() ? 1 : 0;
    l.selfcheck_locked = ZP_CALL_OR(g_netplay_hooks.selfcheck_input_locked, 0) ? 1 : 0;
    l.selfcheck_resim = netplay_hooks_selfcheck_resim() ? 1 : 0;
    l.render_pass = g_psx_render_pass_active ? 1 : 0;
    l.savestate_menu_open = savestate_menu_open;
    l.rewind_open = ZP_CALL_OR(g_netplay_hooks.rewind_is_open, 0) ? 1 : 0;
    l.input_guard = s_host.savestate_input_guard_active && s_host.savestate_input_guard_active() ? 1 : 0;
    return l;
}

namespace {

// ---- the real steps ------------------------------------------------------------------------------------
bool step_begin(VblankPresentResult* r) {
    *r = VblankPresentResult{0, 0, -1};
    psx_scheduler_top_level_resume_clear();
    debug_hook_record_frame();
    ++s_frame_count;
    // Cleared before the later steps so that step_end, which runs even for a frame cut short,
    // cannot see the presented flag of the frame before.
    s_frame = PresentFrameState{};
    return true;
}

bool step_local_mouse(VblankPresentResult*) {
    const PadExtLiveness l = present_pad_liveness();
    psx_local_mouse_begin(present_window(), pad_ext_live(&l));
    return true;
}

bool step_diagnostics(VblankPresentResult*) {
    present_diagnostics_step();
    return true;
}

bool step_autocapture(VblankPresentResult*) {
    const OverlayHooks& overlay = g_overlay_hooks;
    if (overlay.autocapture_tick) overlay.autocapture_tick();
    // The provider's poll commits at most one prepared object per frame.
    const CodeProvider* provider = overlay.code_provider_active ? overlay.code_provider_active() : nullptr;
    if (provider && provider->poll_main) provider->poll_main();
    return true;
}

// The claim runs headless too; only the event drain and hotkeys are left out. A false from the
// input step ends the frame.
bool step_host_input(VblankPresentResult*) {
    present_claim_p1_buttons();
    if (present_headless()) return true;
    return present_host_input_step();
}

// sdl_vblank_present reads netplay_frame after the body to decide on the barrier. A frame that
// ended before this step keeps the 0 from step_begin and does not wait there.
bool step_pads(VblankPresentResult* r) {
    r->netplay_frame = netplay_hooks_active() ? 1 : 0;
    r->sim_tick = -1;
    if (!r->netplay_frame) present_offline_pads_step();
    return true;
}

bool step_rumble(VblankPresentResult*) {
    present_rumble_step();
    return true;
}

bool step_latency_begin(VblankPresentResult*) {
    latency_ring_frame_begin();
    if (!netplay_hooks_resimulating() && !netplay_hooks_selfcheck_resim()) cdrom_savestate_boost_vblank();
    return true;
}

bool step_load_turbo(VblankPresentResult*) { return present_load_turbo_step(); }
bool step_movie_skip(VblankPresentResult*) { return present_movie_skip_step(); }
bool step_audio(VblankPresentResult*) { return present_audio_step(); }

bool step_publish_fast_forward(VblankPresentResult*) {
    s_presentation_fast_forward = (s_frame.turbo || s_frame.movie_skip_acting) ? 1 : 0;
    return true;
}

bool step_frame_hooks(VblankPresentResult*) {
    // Index loop: a hook may register another hook.
    auto& hooks = mod_frame_hooks();
    // size() is read again on each pass, so a hook added by a running one is called in this same
    // frame; iterators would not survive the vector growing.
    for (size_t i = 0; i < hooks.size(); ++i) hooks[i]();
    return true;
}

bool step_aspect(VblankPresentResult*) {
    SDL_Window* win = present_window();
    if (win && g_ws_adaptive_view) {
        int w = 0, h = 0, num = 4, den = 3;
        SDL_GetWindowSize(win, &w, &h);
        // The pair is compared as reduced numbers, so a resize that keeps the shape, say 1280x720
        // to 1920x1080, changes nothing: with no cap in play both give 16 and 9.
        if (present_adaptive_aspect(w, h, &num, &den) && (num != g_video_aspect_num || den != g_video_aspect_den)) {
            g_video_aspect_num = num;
            g_video_aspect_den = den;
            gl_renderer_set_display_aspect(num, den);
            if (SDL_Renderer* ren = present_sdl_renderer()) {
                // Multiplying before the integer division keeps the precision: 16:9 at scale 1
                // gives 16 * 480 / 9 = 853, and 4:3 gives 640.
                g_logical_w = num * present_cpu_scale() * 480 / den;
                SDL_RenderSetLogicalSize(ren, g_logical_w, present_cpu_scale() * 480);
            }
            refresh_widescreen_projection();
        }
    }
    if (g_ws_engaged && fntrace_is_game_started()) {
        g_ws_engaged = 0;
        g_ws_projection_mode = -1;
    }
    if (!g_ws_engaged) refresh_widescreen_projection();
    return true;
}

bool step_headless_exit(VblankPresentResult* r) {
    if (!present_headless()) return true;
    r->present_skipped = 1;
    return false;
}

bool step_cadence_and_thinning(VblankPresentResult* r) {
    refresh_host_display_cadence(0, 0);
    return present_thinning_step(r);
}

// Netplay and self-check re-simulation skip the whole step. Otherwise low-latency input reads the
// pad again after the wait, so the sample is as fresh as possible.
bool step_wall_pacing(VblankPresentResult*) {
    if (netplay_hooks_active() || netplay_hooks_selfcheck_resim()) return true;
    if (!s_frame.fast_forward_held && !s_frame.load_turbo_paced && present_should_wall_pace())
        present_pacer_wait_timed(g_frame_period_ms, true);
    latency_ring_mark(1);
    if (g_low_latency_input && !ZP_CALL_OR(g_netplay_hooks.selfcheck_input_locked, 0)) {
        SDL_GameControllerUpdate();
        // The mouse needs its events handled now, so the host's drain runs. The menu or rewind may
        // then be open, hence the pause loops, and the mouse is begun afresh after them.
        if (psx_local_mouse_installed()) {
            psx_local_mouse_begin(present_window(), true);
            if (s_host.drain_host_events && !s_host.drain_host_events()) return false;
            if (savestate_menu_open && s_host.savestate_menu_host_pause_loop) s_host.savestate_menu_host_pause_loop();
            if (ZP_CALL_OR(g_netplay_hooks.rewind_is_open, 0) && s_host.rewind_host_pause_loop)
                s_host.rewind_host_pause_loop();
            psx_local_mouse_begin(present_window(), true);
        } else {
            // Only gathers events into SDL's queue; they stay there for a later drain.
            SDL_PumpEvents();
        }
        sample_pad_into_sio(0);
        env_pad_hold_apply();
        latency_ring_restamp_input();
    }
    return true;
}

// A nonzero tick means hold: the frame ends here, step_present does not run and presented stays 0.
bool step_depth24_hold(VblankPresentResult*) { return !gpu_depth24_present_hold_tick(); }

// This system's netplay interface never reports a session, so there is never a re-simulated tick to hold.
bool step_netplay_hold(VblankPresentResult*) { return true; }

bool step_present(VblankPresentResult*) {
    s_frame.presented = 1;
    present_frame_step();
    return true;
}

void step_end(VblankPresentResult*, int turbo, int presented) {
    present_diagnostics_frame_end();
    post_load_probe_step(turbo, presented);
}

// Filled by position, so the order must match the fields of PresentFrameSteps. The steps before
// step_end share one signature, and two of them swapped would still compile.
const PresentFrameSteps kRealSteps = {
    step_begin,       step_local_mouse,  step_diagnostics,   step_autocapture,
    step_host_input,  step_pads,         step_rumble,        step_latency_begin,
    step_load_turbo,  step_movie_skip,   step_audio,         step_publish_fast_forward,
    step_frame_hooks, step_aspect,       step_headless_exit, step_cadence_and_thinning,
    step_wall_pacing, step_depth24_hold, step_netplay_hold,  step_present,
    step_end,
};
const PresentFrameSteps* s_steps = &kRealSteps;
void (*s_netplay_barrier)(int) = nullptr;

}  // namespace

const PresentHostServices& present_host(void) { return s_host; }
int present_manual_turbo_latched(void) { return s_host.manual_turbo_latched ? *s_host.manual_turbo_latched : 0; }

extern "C" {

// The table is copied, so the caller's struct may go away, but the flags it points to, such as
// headless, are read at every query and must stay alive. Null clears every service.
void present_set_host_services(const PresentHostServices* services) {
    s_host = services ? *services : PresentHostServices{};
}

int present_headless(void) { return s_host.headless && *s_host.headless ? 1 : 0; }

const PresentFrameSteps* present_default_frame_steps_for_test(void) { return &kRealSteps; }
void present_set_frame_steps_for_test(const PresentFrameSteps* steps) {
    s_steps = steps ? steps : &kRealSteps;
    s_frame = PresentFrameState{};  // other steps start with no frame in progress, whatever the last one left
}

}  // extern "C"

// A function-local static is built on first call, so a hook may be registered during the static
// initialisation of another source file.
std::vector<void (*)(void)>& mod_frame_hooks(void) {
    static std::vector<void (*)(void)> hooks;
    return hooks;
}

// Runs the steps in the order of this array. A step returning false ends the frame, yet end is
// still called: after a depth24 hold, for example, it gets presented = 0. No entry may be null.
void sdl_vblank_present_body(VblankPresentResult* r) {
    const PresentFrameSteps& s = *s_steps;
    bool (*const order[])(VblankPresentResult*) = {
        s.begin,        s.local_mouse,   s.diagnostics,   s.autocapture,          s.host_input,  s.pads,
        s.rumble,       s.latency_begin, s.load_turbo,    s.movie_skip,           s.audio,       s.publish_fast_forward,
        s.frame_hooks,  s.aspect,        s.headless_exit, s.cadence_and_thinning, s.wall_pacing, s.depth24_hold,
        s.netplay_hold, s.present,
    };
    for (auto step : order)
        if (!step(r)) break;
    s.end(r, s_presentation_fast_forward, s_frame.presented);
}

void sdl_vblank_present(void) {
    sync_guest_cadence_to_video_standard();
    VblankPresentResult r{0, 0, -1};
    sdl_vblank_present_body(&r);
    if (g_render_thread) {
        if (!s_render_thread_tried) {
            s_render_thread_tried = 1;
            gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
            // The render thread keeps 1 to 8 frames ahead whatever was asked; the line says what it uses.
            const int frames =
                g_render_thread_frames < 2 ? 1 : (g_render_thread_frames > 8 ? 8 : g_render_thread_frames);
            // The start is tried only when gr_backend() is 1; another backend goes straight to the
            // message below. The clamp above turns a request of 0 into 1 and 12 into 8.
            if (gr_backend() == 1 && gl_renderer_render_thread_start(frames)) {
                std::printf("kelvardin: render thread on (OpenGL, %d frame(s) in flight)\n", frames);
                if (g_frame_generation) {
                    gl_renderer_set_frame_generation_method(g_frame_generation_method);
                    gl_renderer_set_frame_generation(1);
                    std::printf("kelvardin: Smooth motion (frame generation) on (render thread, from surplus only)\n");
                }
            } else {
                std::fprintf(stderr,
                             "kelvardin: render thread requested but not started (needs the OpenGL backend without "
                             "netplay, frame interpolation or a 24-bit display)\n");
                if (g_frame_generation)
                    std::fprintf(stderr, "kelvardin: Smooth motion (frame generation) needs the render thread; off\n");
            }
            std::fflush(stdout);
        }
        if (g_frame_generation) {
            const double display_hz =
                g_video_vsync == 2 && g_host_refresh_max_hz > 0.0 ? g_host_refresh_max_hz : g_host_refresh_hz;
            // A period of 20 ms gives 50 Hz; an unset period gives 0 instead of a division by
            // zero.
            const double guest_hz = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
            gl_renderer_frame_gen_configure(display_hz, guest_hz);
        }
        gl_renderer_render_thread_frame_boundary();
    }
    ZP_CALL(g_netplay_hooks.selfcheck_flush_load);
    // Dynamic resolution measures the host's frame once per VBlank (nothing unless it is active).
    dynres_vblank_sample();
    // A session's tick waits here until the session admits the next one, unless the run goes back to the lobby.
    if (!r.netplay_frame || psx_return_to_lobby_requested()) return;
    if (s_netplay_barrier) s_netplay_barrier(-1);
}

void present_set_netplay_barrier(void (*barrier)(int forced_buttons)) { s_netplay_barrier = barrier; }

void present_render_thread_retry_for_test(void) { s_render_thread_tried = 0; }

extern "C" {

// Picks the aspect for a window: 4:3 for one that is not wider, else the window's own ratio up to
// the configured maximum. For an empty window it returns false and leaves the outputs alone.
bool present_adaptive_aspect(int w, int h, int* num, int* den) {
    if (w <= 0 || h <= 0) return false;
    int n = 4, d = 3;
    // The w - 1 forgives one pixel of rounding: 641x480 compares 1920 with 1920 and stays 4:3,
    // while 642x480 compares 1920 with 1923 and counts as wide. The products are 64-bit so large
    // sizes cannot overflow.
    if (int64_t(h) * 4 < int64_t(w - 1) * 3) {
        // Cross-multiplied cap: with a 21:9 maximum, 2560x1080 gives 23040 >= 22680 and is capped,
        // while 1920x1080 gives 17280 >= 22680, which fails, and keeps its own 16:9. A maximum
        // below 1 means no cap.
        if (g_ws_adaptive_max_num >= 1 && g_ws_adaptive_max_den >= 1 &&
            int64_t(g_ws_adaptive_max_den) * w >= int64_t(g_ws_adaptive_max_num) * h) {
            n = g_ws_adaptive_max_num, d = g_ws_adaptive_max_den;
        } else {
            const int g = std::gcd(w, h);
            n = w / g, d = h / g;
        }
    }
    // A native-wide surface that would pass the GPU's largest texture is narrowed to the widest one it allows.
    if (g_ws_native_wide && int64_t(n) * 3 > int64_t(d) * 4)
        gl_renderer_fit_wide_aspect(uint32_t(gpu_ws_display_width()), &n, &d);
    *num = n, *den = d;
    return true;
}

}  // extern "C"

// The measured wait is in raw clock counter ticks, not milliseconds. It always goes to
// diagnostics, but count_wait decides on the frame report and dynamic resolution takes it only
// while active.
void present_pacer_wait_timed(double period_ms, bool count_wait) {
    const uint64_t t0 = present_clock_counter();
    frame_pacer_wait(&s_frame_pacer, period_ms);
    const uint64_t dt = present_clock_counter() - t0;
    if (count_wait) g_frame_report_wait_ticks += dt;
    if (g_dynres.active) g_dynres.wait_ticks += dt;
    present_diagnostics_add_pacer(dt);
}

void present_pacer_reset(void) { s_frame_pacer.deadline = 0; }
