// Present cadence: pacing follows the guest video standard; the driver's vsync takes the cadence when the
// panel runs within 2 % of the guest rate, and the wall-clock pacer then caps at the panel's period.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "diag/netplay_hooks.h"
#include "gpu/renderer.h"
#include "platform/env.h"
#include "present/neighbours.h"
#include "present/present.h"
#include "timing/timing.h"

extern "C" {

// The pacing state here keeps two periods apart: this one follows the guest video standard, and
// g_frame_period_ms is the one handed to the pacer, which becomes the panel's period when the two
// rates match. sync_guest_cadence_to_video_standard updates the guest side,
// refresh_host_display_cadence measures the panel and picks the period, and apply_present_cadence
// then passes the resulting swap interval to the renderers.
double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;
// Starts at -1 so that a first generation of 0 or more counts as a change.
int32_t g_video_timing_generation_seen = -1;
uint8_t g_mod_native_vblank_rate = 0;
double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
// SDL reports a failed lookup as a negative index, -1, so -2 matches neither a display nor a
// failure and the first refresh is not taken for a repeat.
int32_t g_host_refresh_display_idx = -2;
// Zero means not probed yet; a probe made at clock value 0 is stored as 1.
uint64_t g_host_refresh_last_probe_ms = 0;
int32_t g_frame_interpolation_blend = 0;
int32_t g_frame_interpolation_source = 0;
uint8_t g_netplay_vsync_forced_off = 0;

}  // extern "C"

namespace {

// Compared with == against the current guest period, so keep the full precision: a shortened
// literal would look like a change of standard.
constexpr double kNtscPeriodMs = 16.683350016683352;

// Only modes with the current width and height count towards the maximum: a 60 Hz desktop with a
// 144 Hz mode of the same size gives 60 and 144, while a faster mode of a smaller size is ignored.
// On failure neither output is written.
bool sdl_refresh_probe(int display, double* cur, double* max) {
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return false;
    *cur = mode.refresh_rate;
    double best = *cur;
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w == mode.w && m.h == mode.h && m.refresh_rate > best)
            best = m.refresh_rate;
    }
    *max = best;
    return true;
}

bool (*s_refresh_probe)(int, double*, double*) = sdl_refresh_probe;

// Unset, empty, non-numeric and non-finite values all give 0, meaning no override. Trailing text
// is tolerated, so "60Hz" reads as 60; negative numbers come through, and the caller drops them
// with its > 0 tests.
double env_hz(const char* name) {
    const char* v = platform_env_string(name);
    if (!v || !*v) return 0.0;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    return end != v && std::isfinite(d) ? d : 0.0;
}

bool opengl_active() { return gr_backend() == 1; }

// The tolerance is taken around the guest rate, not around g_frame_period_ms, which may already
// hold the panel's own period. At 59.94 Hz it accepts about 58.74 to 61.14 Hz, at 50 Hz 49 to 51,
// so a 60 Hz panel matches NTSC but not PAL, and 120 Hz matches neither.
bool panel_matches_guest(double hz) {
    const double p = g_guest_frame_period_ms;
    if (!(hz > 0.0) || !(p > 0.0)) return false;
    const double guest = 1000.0 / p;
    return std::fabs(hz - guest) <= 0.02 * guest;
}

}  // namespace

extern "C" {

void present_set_refresh_probe_for_test(bool (*probe)(int, double*, double*)) {
    s_refresh_probe = probe ? probe : sdl_refresh_probe;
}

void sync_guest_cadence_to_video_standard(void) {
    const int32_t gen = int32_t(psx_video_timing_generation());
    if (gen == g_video_timing_generation_seen) return;
    // Recorded before the mod check, so a change that arrives while the mod owns the rate is
    // consumed and not replayed later.
    g_video_timing_generation_seen = gen;
    if (g_mod_native_vblank_rate) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? 20.0 : kNtscPeriodMs;
    if (period == g_guest_frame_period_ms) return;
    // Both periods move together, so pacing follows the new standard even when there is no window
    // to refresh.
    g_guest_frame_period_ms = g_frame_period_ms = period;
    std::printf("kelvardin: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (present_window()) refresh_host_display_cadence(1, 0);
    // The interpolator gets its rates as arguments, so it has to be told again, after the refresh
    // above may have replaced g_frame_period_ms.
    if (g_frame_interpolation && opengl_active())
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                      1000.0 / g_frame_period_ms, g_frame_interpolation_blend);
}

void refresh_host_display_cadence(int force_apply, int force_probe) {
    SDL_Window* window = present_window();
    if (!window) return;
    const uint64_t now = present_clock_ticks_ms();
    const int display = SDL_GetWindowDisplayIndex(window);
    // At most one probe a second while the window stays on the same display. Moving to another
    // display, or a clock that ran backwards, probes at once.
    if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        now >= g_host_refresh_last_probe_ms && now - g_host_refresh_last_probe_ms < 1000)
        return;
    g_host_refresh_last_probe_ms = now ? now : 1;
    double cur = 0.0, max = 0.0;
    if (display < 0 || !s_refresh_probe(display, &cur, &max)) cur = max = 0.0;
    const double env_cur = env_hz("PSX_HOST_REFRESH_HZ"), env_max = env_hz("PSX_HOST_REFRESH_MAX_HZ");
    // Overrides come after the probe and work even when it failed and left zeros.
    if (env_cur > 0.0) cur = env_cur;
    if (env_max > 0.0) max = env_max;
    // Keeps the maximum at or above the current rate, for instance when an override raises only
    // the latter.
    g_host_refresh_max_hz = max > cur ? max : cur;
    if (!force_apply && display == g_host_refresh_display_idx && std::fabs(cur - g_host_refresh_hz) <= 0.05) return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = cur;
    // Falls back to the guest period first, so leaving a matching panel also drops that panel's
    // period. A 60 Hz panel under NTSC turns 16.6834 ms into 16.6667 ms.
    g_frame_period_ms = g_guest_frame_period_ms;
    if (panel_matches_guest(cur)) {
        g_frame_period_ms = 1000.0 / cur;
        std::printf("kelvardin: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", cur,
                    g_frame_period_ms);
    } else if (cur > 0.0) {
        const double p = g_guest_frame_period_ms;
        std::printf("kelvardin: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", cur,
                    p > 0.0 ? 1000.0 / p : 0.0);
    } else {
        std::printf("kelvardin: host refresh unknown; keeping %.2f Hz pacing\n",
                    g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0);
    }
    // Comes last because the vsync decision reads the refresh rate and period stored above.
    apply_present_cadence();
}

int psx_present_vsync_owns_cadence(void) {
    return g_video_vsync != 0 && g_video_vsync != 2 && !g_present_vsync_disabled && g_frame_period_ms > 0.0 &&
           !g_frame_interpolation && !g_netplay_vsync_forced_off && !netplay_hooks_active() &&
           panel_matches_guest(g_host_refresh_hz);
}

int present_effective_swap_interval(void) { return psx_present_vsync_owns_cadence() ? g_video_vsync : 0; }

// OpenGL receives the interval itself, while SDL's renderer only takes on or off, so any nonzero
// interval becomes on.
void apply_present_cadence(void) {
    const int interval = present_effective_swap_interval();
    if (opengl_active()) gl_renderer_set_swap_interval(interval);
    if (SDL_Renderer* r = present_sdl_renderer()) SDL_RenderSetVSync(r, interval != 0);
    latency_ring_set_present_mode(interval);
}

int present_should_wall_pace(void) {
    // Temporal blending paces itself.
    if (g_frame_interpolation && opengl_active() && gl_renderer_interpolation_owns_cadence()) return 0;
    // Vsync ownership is not consulted: the pacer stays on beside the driver's vsync as a cap. A
    // period of 0 or less turns it off.
    return g_frame_period_ms > 0.0;
}

void log_present_cadence(void) {
    if (psx_present_vsync_owns_cadence()) {
        std::printf("kelvardin: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_host_refresh_hz, g_frame_period_ms);
    } else if (g_frame_period_ms <= 0.0) {
        // Tested before the pacer messages, since a period of 0 or less also makes the vsync check
        // refuse.
        std::printf("kelvardin: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off) {
        std::printf("kelvardin: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_frame_period_ms);
    } else if (g_host_refresh_hz > 0.0) {
        std::printf("kelvardin: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    g_frame_period_ms, g_host_refresh_hz);
    } else {
        std::printf("kelvardin: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    g_frame_period_ms);
    }
}

}  // extern "C"
