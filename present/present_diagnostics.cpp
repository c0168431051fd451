// Per-frame diagnostics that cost nothing unless switched on: the periodic frame report, the runtime
// performance diagnostics with the bench window, the FPS readout in the window title, and the stack depth.
#include <SDL.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/dirty_ram.h"
#include "devices/audio_output.h"
#include "diag/audio_trace.h"
#include "diag/diag_state.h"
#include "diag/overlay_hooks.h"
#include "gl/dynres_records.h"
#include "gl/fg/fg.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth_ring.h"
#include "platform/env.h"
#include "present/dynres.h"
#include "present/present_internal.h"
#include "timing/timing.h"

extern "C" {
// Clock ticks spent waiting, as a running total that the frame report differences to work out how
// busy emulation was. The reports here share one pattern: totals only grow, each report keeps the
// values from its last line, and its first tick just sets that baseline. present_diagnostics_step
// drives them, and present_diagnostics_frame_end marks where the next stretch of guest work
// begins.
uint64_t g_frame_report_wait_ticks = 0;
}

namespace {

// The overlay pipeline's counters both snapshot lines difference (all 0 while the pipeline is absent).
struct OverlayFigures {
    uint64_t native = 0, interp = 0, stale = 0, load_total_us = 0, triggers = 0;
    int loads = 0, invalidations = 0, unregistered = 0, revalidations = 0;
    uint32_t overlays = 0;
};

// Each hook is optional, and one that is absent leaves its fields at 0 in both snapshots, so the
// difference printed is 0 as well.
OverlayFigures overlay_figures() {
    const OverlayHooks& h = g_overlay_hooks;
    OverlayFigures f;
    if (h.get_counters)
        h.get_counters(&f.loads, &f.invalidations, &f.unregistered, &f.native, &f.interp, &f.stale, nullptr, nullptr,
                       nullptr, nullptr, &f.revalidations);
    if (h.get_load_timing) h.get_load_timing(&f.load_total_us, nullptr, nullptr);
    if (h.get_capture_status) h.get_capture_status(nullptr, &f.triggers, nullptr);
    if (h.capture_count) f.overlays = h.capture_count();
    return f;
}

// Printed as it is read, unlike the overlay figures, which are differenced between two snapshots.
uint64_t capture_last_dispatch_delta() {
    uint64_t growth = 0;
    if (g_overlay_hooks.get_capture_status) g_overlay_hooks.get_capture_status(nullptr, nullptr, &growth);
    return growth;
}

// The work fields are running totals in present-clock ticks, and the snap_ fields hold their
// values at the start of the bench window. Both the cadence line and the bench line subtract from
// the same totals, so neither may reset them.
struct RuntimePerf {
    uint8_t initialised = 0, enabled = 0;
    uint32_t interval_ms = 5000;
    uint64_t freq = 1;
    uint64_t frame_end = 0;
    uint64_t guest_work = 0, pacer = 0, autocapture = 0, provider_poll = 0;
    uint8_t bench_on = 0, bench_started = 0, bench_done = 0;
    uint64_t bench_start = 0, bench_end = 0;
    uint64_t snap_counter = 0, snap_frame = 0, snap_guest = 0, snap_pacer = 0, snap_auto = 0, snap_poll = 0;
    uint64_t snap_dirty_insns = 0, snap_dirty_dispatch = 0;
    OverlayFigures snap_overlay;
} g_runtime_perf;

// -1 means the environment has not been read; after that it is 0 or 1.
int s_fps_telemetry_enabled = -1;
// Zero means no baseline yet, so the next tick starts a new measurement.
uint64_t s_fps_last_time = 0;
uint64_t s_fps_last_frame = 0;
// The window title without the readout. Each update is built from this copy, otherwise the
// readouts would pile up in the title.
std::string s_fps_base_title;

int interval_ms = -1;  // frame report: -1 until the environment was read
// The last_ values move only when a line is printed, so each line covers the whole stretch since
// the one before it.
uint64_t first_ticks, last_ticks, last_frames, last_pc, last_wait;

// What the OpenGL back end reports for the frame report, as totals; zeros without it.
struct RendererTotals {
    uint64_t main_wait_ns = 0, busy_ns = 0, generated = 0, real = 0;
    bool render_thread = false;
};
RendererTotals renderer_totals() {
    RendererTotals t;
    RtStats st{};
    rt_get_stats(&st);
    // Adds up the three ways the main thread can block on the render thread, in nanoseconds; the
    // frame report adds its own wait ticks after converting both to seconds.
    t.main_wait_ns = st.frames_ahead_wait_ns + st.ring_full_wait_ns + st.acquire_wait_ns;
    t.busy_ns = st.render_busy_ns;
    t.render_thread = st.running != 0;
    gl_renderer_frame_gen_counts(&t.generated, &t.real);
    return t;
}
RendererTotals last_totals;

// The first call reads the interval and records baselines without printing. An interval of 0 makes
// later calls return at once.
void frame_report_tick() {
    if (interval_ms < 0) {
        const char* v = platform_env_string("PSX_FRAME_REPORT_MS");
        long n = v && *v ? std::strtol(v, nullptr, 10) : 0;
        // Zero, negative, oversized and non-numeric values all disable the report. Trailing text
        // is tolerated, so "5000ms" reads as 5000.
        interval_ms = n >= 1 && n <= 0x7FFFFFFF ? int(n) : 0;
        first_ticks = last_ticks = present_clock_ticks_ms();
        last_frames = s_frame_count;
        last_pc = present_clock_counter();
        last_wait = g_frame_report_wait_ticks;
        last_totals = renderer_totals();
        if (interval_ms) std::printf("kelvardin: frame report every %d ms\n", interval_ms);
        return;
    }
    if (!interval_ms) return;
    const uint64_t now_ms = present_clock_ticks_ms();
    if (now_ms - last_ticks < uint64_t(interval_ms)) return;
    const uint64_t pc = present_clock_counter();
    // Falls back to 1 so that the divisions below cannot divide by zero.
    const uint64_t freq = present_clock_frequency() ? present_clock_frequency() : 1;
    const double dt = double(pc - last_pc) / double(freq);
    const RendererTotals totals = renderer_totals();
    // Time blocked counts as idle. Over a 5 s interval with 1 s blocked on the renderer and 1.5 s
    // of counted waits, waited_s is 2.5 and emu_busy comes out at 50 %.
    const double waited_s = double(totals.main_wait_ns - last_totals.main_wait_ns) * 1e-9 +
                            double(g_frame_report_wait_ticks - last_wait) / double(freq);
    const double emu_busy = dt > 0 ? (1.0 - waited_s / dt) * 100.0 : 0.0;
    const double render_busy =
        dt > 0 && totals.render_thread ? double(totals.busy_ns - last_totals.busy_ns) * 100.0 * 1e-9 / dt : 0.0;
    const double dms = double(now_ms - last_ticks), ems = double(now_ms - first_ticks);
    const double fps = dms > 0 ? double(s_frame_count - last_frames) / (dms / 1000.0) : 0.0;
    const double avg = ems > 0 ? double(s_frame_count) / (ems / 1000.0) : 0.0;
    // The scale the renderer draws at now (dynamic resolution moves it), not the one asked for at start.
    DynresStats dyn{};
    dynres_renderer()->stats(&dyn);
    // A scale of 0 means the renderer reported none, so the configured one is printed.
    const int scale = dyn.scale > 0 ? dyn.scale : g_video_scale;
    const double gen_fps = dt > 0 ? double(totals.generated - last_totals.generated) / dt : 0.0;
    const double real_fps = dt > 0 ? double(totals.real - last_totals.real) / dt : 0.0;
    std::printf("kelvardin: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                (unsigned long long)s_frame_count, (unsigned long long)(now_ms - first_ticks), fps, avg, emu_busy,
                render_busy, scale, g_dynres.rt.load, gen_fps, real_fps);
    std::fflush(stdout);
    last_totals = totals;
    last_ticks = now_ms, last_frames = s_frame_count, last_pc = pc, last_wait = g_frame_report_wait_ticks;
}

// Runs once, from the first tick. When the flag is off it returns early, and the later ticks and
// the pacer hook see enabled as 0 and do nothing.
void runtime_perf_init() {
    RuntimePerf& p = g_runtime_perf;
    p.initialised = 1;
    p.enabled = platform_env_flag("PSX_RUNTIME_PERF_DIAG");
    if (!p.enabled) return;
    p.freq = present_clock_frequency() ? present_clock_frequency() : 1;
    // Clamped to between 250 ms and 10 minutes before narrowing to 32 bits, so a huge value
    // becomes 600000 instead of wrapping. 100 becomes 250.
    if (unsigned long long n = 0; platform_env_whole_number("PSX_RUNTIME_PERF_DIAG_MS", &n))
        p.interval_ms = uint32_t(n < 250 ? 250 : (n > 600000 ? 600000 : n));
    if (const char* w = platform_env_string("PSX_BENCH_WINDOW")) {
        const char* colon = std::strchr(w, ':');
        unsigned long long a = 0, b = 0;
        // Both halves must be whole numbers with 1 <= start < end. "600:1200" takes its snapshot
        // at frame 600 and prints at frame 1200, covering 600 frames.
        const bool ok = colon && platform_env_parse_whole_number(std::string(w, colon).c_str(), &a) &&
                        platform_env_parse_whole_number(colon + 1, &b) && a >= 1 && b > a;
        if (ok)
            p.bench_on = 1, p.bench_start = a, p.bench_end = b;
        else
            std::fprintf(
                stderr,
                "kelvardin: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n", w);
    }
    std::printf("kelvardin: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_on)
        std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    std::printf("\n");
}

// Only valid for ticks of the present clock, whose frequency runtime_perf_init stored; the OpenGL
// upload times use SDL's counter and are converted separately.
double ms_of(uint64_t ticks) { return double(ticks) * 1000.0 / double(g_runtime_perf.freq); }

// The counters the cadence line differences, as of its last line.
struct CadenceSnapshot {
    // runtime_cadence_line fills this struct by position, so a field added or moved here needs the
    // same change in that initialiser.
    uint64_t counter, frame, guest, pacer, autocapture, poll, dirty_insns, dirty_dispatch, underruns, overflows;
    OverlayFigures overlay;
    uint64_t spu_frames;  // the SPU's output frames
    GlRuntimeDiag gl;     // the OpenGL back end's upload counters (times in SDL performance-counter ticks)
};

GlRuntimeDiag gl_upload_figures() {
    GlRuntimeDiag d{};
    gl_renderer_runtime_diag(&d);
    return d;
}

bool s_cadence_have_last = false;
CadenceSnapshot s_cadence_last{};

// Called every enabled tick, but it gathers figures only when a line is due, or on the first call,
// which just stores the baseline.
void runtime_cadence_line(uint64_t now) {
    bool& have_last = s_cadence_have_last;
    CadenceSnapshot& last = s_cadence_last;
    RuntimePerf& p = g_runtime_perf;
    // The interval converted to ticks: 5000 ms at 1,000,000 ticks per second is 5,000,000. The
    // 64-bit cast comes first so the product does not overflow 32 bits.
    if (have_last && now - last.counter < uint64_t(p.interval_ms) * p.freq / 1000) return;
    double fill = 0, target = 0, corr = 0;
    uint64_t under = 0, over = 0;
    int32_t legacy = 0, rate = 0;
    psx_audio_out_stats(&fill, &target, &under, &over, &corr, &legacy, &rate);
    const CadenceSnapshot cur{now,
                              s_frame_count,
                              p.guest_work,
                              p.pacer,
                              p.autocapture,
                              p.provider_poll,
                              g_dirty_ram_insns_run,
                              g_dirty_window_dispatches,
                              under,
                              over,
                              overlay_figures(),
                              audio_trace_tap_total(0),
                              gl_upload_figures()};
    if (have_last) {
        const double secs = double(now - last.counter) / double(p.freq);
        // The subtraction is unsigned, so it relies on totals that do not go down between two
        // lines; a smaller new value would wrap to a huge rate.
        auto per_s = [&](uint64_t a, uint64_t b) { return secs > 0 ? double(a - b) / secs : 0.0; };
        // Milliseconds of work per second of wall time, so 1000 means the whole interval.
        // 3,000,000 ticks at 1,000,000 per second over 5 s is 3000 ms, printed as 600 ms/s.
        auto ms_per_s = [&](uint64_t a, uint64_t b) { return secs > 0 ? ms_of(a - b) / secs : 0.0; };
        // The upload times are the back end's own counter ticks.
        const double sdl_freq = double(SDL_GetPerformanceFrequency());
        auto gl_ms_per_s = [&](uint64_t a, uint64_t b) {
            return secs > 0 && sdl_freq > 0 ? double(a - b) * 1000.0 / sdl_freq / secs : 0.0;
        };
        const GlRuntimeDiag& g = cur.gl;
        const GlRuntimeDiag& lg = last.gl;
        const OverlayFigures& o = cur.overlay;
        const OverlayFigures& lo = last.overlay;
        // These are printed as the hooks return them, not differenced, and stay 0 where a hook is
        // absent.
        uint32_t hot_address = 0;
        uint64_t hot_count = 0, shadow_calls = 0, divergences = 0, load_max_us = 0, load_last_us = 0;
        uint32_t first_divergence = 0;
        if (g_overlay_hooks.take_hot_native) g_overlay_hooks.take_hot_native(&hot_address, &hot_count);
        if (g_overlay_hooks.get_shadow_summary)
            g_overlay_hooks.get_shadow_summary(&shadow_calls, &divergences, &first_divergence);
        if (g_overlay_hooks.get_load_timing) g_overlay_hooks.get_load_timing(nullptr, &load_max_us, &load_last_us);
        std::printf(
            "kelvardin: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
            "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
            "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
            "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu "
            "shadow=+%llu div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f "
            "last=%.1f ms; capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
            per_s(cur.frame, last.frame), per_s(cur.spu_frames, last.spu_frames), fill,
            (unsigned long long)(under - last.underruns), (unsigned long long)(over - last.overflows), corr,
            per_s(g.flushes, lg.flushes), per_s(g.rects, lg.rects), per_s(g.pixels, lg.pixels) / 1e6,
            gl_ms_per_s(g.conv_ticks, lg.conv_ticks), gl_ms_per_s(g.upload_ticks, lg.upload_ticks),
            gl_ms_per_s(g.blit_ticks, lg.blit_ticks), ms_per_s(cur.guest, last.guest), ms_per_s(cur.pacer, last.pacer),
            ms_per_s(cur.autocapture, last.autocapture), ms_per_s(cur.poll, last.poll),
            per_s(cur.dirty_insns, last.dirty_insns), per_s(cur.dirty_dispatch, last.dirty_dispatch),
            (unsigned long long)(o.native - lo.native), (unsigned long long)(o.interp - lo.interp), hot_address,
            (unsigned long long)hot_count, (unsigned long long)shadow_calls, (unsigned long long)divergences,
            first_divergence, unsigned(o.loads - lo.loads), unsigned(o.revalidations - lo.revalidations),
            double(o.load_total_us - lo.load_total_us) / 1000.0, double(load_max_us) / 1000.0,
            double(load_last_us) / 1000.0, unsigned(o.triggers - lo.triggers), int(o.overlays - lo.overlays),
            (unsigned long long)capture_last_dispatch_delta());
        std::fflush(stdout);
    }
    // Also stored on the first call, which prints nothing, so the first line has something to
    // subtract from.
    last = cur;
    have_last = true;
}

void runtime_perf_tick() {
    RuntimePerf& p = g_runtime_perf;
    if (!p.initialised) runtime_perf_init();
    if (!p.enabled) return;
    const uint64_t now = present_clock_counter();
    // Guest work is the time from the end of the previous frame's presentation to this tick. The
    // first tick has no frame end to measure from. Added before the reports below, so they include
    // the frame just finished.
    if (p.frame_end && now >= p.frame_end) p.guest_work += now - p.frame_end;
    runtime_cadence_line(now);
    if (!p.bench_on || p.bench_done) return;
    // Matched by equality, so the snapshot is taken on exactly this frame. This frame's work is
    // already in the totals, so the window covers the frames after start up to and including end.
    if (s_frame_count == p.bench_start) {
        p.snap_counter = now, p.snap_frame = s_frame_count;
        p.snap_guest = p.guest_work, p.snap_pacer = p.pacer, p.snap_auto = p.autocapture, p.snap_poll = p.provider_poll;
        p.snap_dirty_insns = g_dirty_ram_insns_run;
        p.snap_dirty_dispatch = g_dirty_window_dispatches;
        p.snap_overlay = overlay_figures();
        p.bench_started = 1;
    } else if (p.bench_started && s_frame_count == p.bench_end) {
        // Read once up front so that every overlay difference in the line belongs to the same
        // moment.
        const OverlayFigures o = overlay_figures();
        const OverlayFigures& so = p.snap_overlay;
        std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                    "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                    "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                    "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                    "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                    (unsigned long long)p.snap_frame, (unsigned long long)s_frame_count,
                    (unsigned long long)(s_frame_count - p.snap_frame), ms_of(now - p.snap_counter),
                    ms_of(p.guest_work - p.snap_guest), ms_of(p.pacer - p.snap_pacer),
                    ms_of(p.autocapture - p.snap_auto), ms_of(p.provider_poll - p.snap_poll),
                    (unsigned long long)(g_dirty_ram_insns_run - p.snap_dirty_insns),
                    (unsigned long long)(g_dirty_window_dispatches - p.snap_dirty_dispatch),
                    (unsigned long long)(o.native - so.native), (unsigned long long)(o.interp - so.interp),
                    unsigned(o.loads - so.loads), unsigned(o.invalidations - so.invalidations),
                    unsigned(o.unregistered - so.unregistered), (unsigned long long)(o.stale - so.stale),
                    unsigned(o.revalidations - so.revalidations), unsigned(o.triggers - so.triggers),
                    int(o.overlays - so.overlays), (unsigned long long)capture_last_dispatch_delta());
        std::fflush(stdout);
        // One line per run: the window is not measured again, while the cadence line carries on.
        p.bench_done = 1;
    }
}

// Refreshes about once a second: it counts frames since the last update and shows the rate in the
// title, the on-screen status and stderr.
void fps_readout_tick() {
    if (!present_fps_readout_enabled()) return;
    const uint64_t now = present_clock_counter();
    SDL_Window* win = present_window();
    if (s_fps_last_time == 0) {
        // A clock value of 0 is stored as 1, because 0 means no baseline.
        s_fps_last_time = now ? now : 1;
        s_fps_last_frame = s_frame_count;
        // Taken only when no title was supplied, so one given through
        // present_fps_readout_set_title wins.
        if (win && s_fps_base_title.empty()) s_fps_base_title = SDL_GetWindowTitle(win);
        return;
    }
    const uint64_t freq = present_clock_frequency();
    // One second in clock ticks. With a frequency of 0 there is nothing to divide by, so the
    // readout stays still.
    if (!freq || now - s_fps_last_time < freq) return;
    const double secs = double(now - s_fps_last_time) / double(freq);
    const double fps = double(s_frame_count - s_fps_last_frame) / secs;
    // Relative to the guest's nominal rate: 30 fps reads as 0.50x under NTSC and 0.60x under PAL.
    const double speed = fps / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    double display = 0.0;
    // This is the interpolation target, not a measurement: the configured rate if set, otherwise
    // the panel's refresh rate. It stays 0, and is left out of the text, unless interpolation runs
    // on OpenGL.
    if (g_frame_interpolation && present_opengl_active())
        display = g_frame_interpolation_fps > 0 ? double(g_frame_interpolation_fps) : g_host_refresh_hz;
    // Headless runs skip the title and the status line but still print to stderr below.
    if (!present_headless()) {
        char text[256];
        if (win) {
            if (display > 0.0)
                std::snprintf(text, sizeof text, "%s  [Game %.0f fps %.2fx | Display %.0f fps]",
                              s_fps_base_title.c_str(), fps, speed, display);
            else
                std::snprintf(text, sizeof text, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), fps, speed);
            SDL_SetWindowTitle(win, text);
        }
        if (display > 0.0)
            std::snprintf(text, 96, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display);
        else
            std::snprintf(text, 96, "Game %.0f FPS  %.2fx", fps, speed);
        host_osd_set_status(text);
    }
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed,
                 (unsigned long long)s_frame_count);
    std::fflush(stderr);
    s_fps_last_time = now;
    s_fps_last_frame = s_frame_count;
}

}  // namespace

extern "C" {

// Gives the current depth of the calling thread's stack in whole kilobytes, or 0 when there is no
// usable sample.
uint32_t present_stack_used_kb(void) {
    // A thread's stack never moves, so its bounds are asked once per thread: for the main thread the C library
    // reads them from the process's memory map, which cost a tenth of a headless run when asked every frame.
    thread_local void* addr = nullptr;
    thread_local size_t size = 0;
    thread_local bool asked = false;
    if (!asked) {
        pthread_attr_t attr;
        // asked stays false on failure, so the next call tries again.
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
        // Returns the lowest address of the stack, so adding the size gives the top, from which
        // the stack grows down.
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        asked = true;
    }
    // Its address marks how deep the stack is at this call. If it lies 300,000 bytes below the
    // top, the result is 292.
    volatile char local = 0;
    const uintptr_t base = reinterpret_cast<uintptr_t>(addr) + size;
    const uintptr_t here = reinterpret_cast<uintptr_t>(&local);
    // A frame body run on a guest fiber's stack lies outside the thread's stack: no sample then.
    return here < base && base - here <= size ? uint32_t((base - here) / 1024) : 0;
}

// Runs on every frame even with all reports off; each tick then ends at its own flag check. The
// stack note has no such check here and gets 0 when there is no sample.
void present_diagnostics_step(void) {
    frame_report_tick();
    runtime_perf_tick();
    fps_readout_tick();
    stack_profile_note(s_frame_count, present_stack_used_kb());
}

// Has to run after presenting and pacing, so that the wait is not counted as guest work by the
// next runtime_perf_tick.
void present_diagnostics_frame_end(void) {
    if (g_runtime_perf.enabled) g_runtime_perf.frame_end = present_clock_counter();
}

// Puts each setting back to its unread state, so the next step reads the environment again and
// starts from new baselines. The bench window can then run again too.
void present_diagnostics_reload_env_for_test(void) {
    interval_ms = -1;
    g_runtime_perf = RuntimePerf{};
    s_cadence_have_last = false;
    s_fps_telemetry_enabled = -1;
    present_fps_readout_reset(1);
}

// The environment is read on the first query only. A call to present_fps_readout_set_enabled
// before that settles the value, and the variable is not consulted.
int present_fps_readout_enabled(void) {
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = platform_env_flag("PSX_FPS_TELEMETRY") ? 1 : 0;
    return s_fps_telemetry_enabled;
}

void present_fps_readout_set_enabled(int on) {
    s_fps_telemetry_enabled = on ? 1 : 0;
    // Clearing the baseline here means that time spent switched off does not count towards the
    // first rate after switching back on.
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    if (!on) {
        // The title goes back to the window's own name and the status line empties.
        SDL_Window* win = present_window();
        if (win && !s_fps_base_title.empty()) SDL_SetWindowTitle(win, s_fps_base_title.c_str());
        host_osd_set_status(nullptr);
    }
    // Must come after the title is restored, which needs the saved name. Once empty, the next
    // first tick reads the window's title afresh.
    s_fps_base_title.clear();
}

// Null counts as empty, which lets the next first tick take the name from the window. The window
// itself is not touched here.
void present_fps_readout_set_title(const char* title) { s_fps_base_title = title ? title : ""; }

// Restarts the measurement without changing the on/off state or what is on display. Pass 0 to keep
// the saved title.
void present_fps_readout_reset(int clear_title) {
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    if (clear_title) s_fps_base_title.clear();
}

}  // extern "C"

// Takes present-clock ticks, since ms_of converts the total with that clock's frequency. Ticks
// added before the first step are dropped, because enabled is still 0.
void present_diagnostics_add_pacer(uint64_t ticks) {
    if (g_runtime_perf.enabled) g_runtime_perf.pacer += ticks;
}
