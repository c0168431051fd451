// Dynamic resolution around the controllers: set-up from the settings, forcing a level, handing levels to
// the renderer, the status reports, and the renderer table through which all of it reaches the OpenGL back end.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/frame_pacer.h"
#include "gl/fg/fg.h"
#include "gl/gl_renderer.h"
#include "platform/env.h"
#include "present/dynres.h"
#include "present/present.h"
#include "present/present_internal.h"

namespace {

// Serves as the first line of a new trace and as the mark by which open_trace knows its own files.
// After a change to this text, traces written before it are refused instead of replaced.
const char kTraceHeader[] = "t_s,level,load,late,vblank_hz,decision\n";

int default_opengl_active() { return present_opengl_active() ? 1 : 0; }
int default_ceiling() { return gl_renderer_dynamic_resolution_ceiling(); }
int default_step(int scale) { return gl_renderer_step_internal_scale_now(scale); }
// Like the other wrappers with an output struct, it resets the struct first, so fields the
// renderer leaves alone hold defaults, not stack contents.
void default_stats(DynresStats* out) {
    *out = DynresStats{};
    gl_renderer_dynres_stats(out);
}
void default_ledger(DynresLedger* out) {
    *out = DynresLedger{};
    gl_renderer_host_ledger(out);
}
int default_rt_active() { return gl_renderer_render_thread_active(); }
void default_rt_measure(int on) { gl_renderer_render_thread_measure(on); }
void default_rt_costs(DynresRtCosts* out) {
    *out = DynresRtCosts{};
    gl_renderer_render_thread_cost_totals(out);
}
uint64_t default_rt_wait() { return gl_renderer_render_thread_wait_ns(); }
void default_gen_costs(uint64_t* generated, uint64_t* costed, uint64_t* cost_ns) {
    *generated = *costed = *cost_ns = 0;  // frame generation is not in this build yet
    gl_renderer_frame_gen_costs(generated, costed, cost_ns);
}
void default_gen_hold(int mode, double seconds) { gl_renderer_frame_gen_hold(mode, seconds); }

// The entries are matched by position, so their order must follow the fields of DynresRenderer.
// Several share a signature, and swapping those would still compile.
const DynresRenderer kDefaultRenderer = {default_opengl_active, default_ceiling,   default_step,       default_stats,
                                         default_ledger,        default_rt_active, default_rt_measure, default_rt_costs,
                                         default_rt_wait,       default_gen_costs, default_gen_hold};
// Borrowed, not owned. It is never null, because the setter falls back to the default table, so
// callers use it without a check.
const DynresRenderer* s_renderer = &kDefaultRenderer;

// Reads the same clock as the VBlank sample, so its values can be subtracted from the hold and
// block times the controllers keep.
double clock_seconds() { return double(present_clock_counter()) / double(present_clock_frequency()); }

// An environment value of zero or more wins over the setting, so zero there can override a setting
// that is on. A negative value means the environment says nothing.
int requested() { return g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres; }

// The trace may only replace a file that is already one of its own traces: a mistyped path must not
// truncate somebody's document.
FILE* open_trace(const char* path) {
    struct stat st {};
    // A path that stat cannot find goes straight to creation. An existing one must be a regular
    // file whose first line is the header; directories, devices and empty files are refused.
    if (stat(path, &st) == 0) {
        bool ours = false;
        if (S_ISREG(st.st_mode)) {
            if (FILE* f = std::fopen(path, "rb")) {
                // The header ends in a newline, where fgets stops. The spare room lets a longer
                // first line come out different instead of being cut to a match, and the binary
                // mode keeps a carriage return visible.
                char line[sizeof kTraceHeader + 1] = {};
                ours = std::fgets(line, sizeof line, f) && std::strcmp(line, kTraceHeader) == 0;
                std::fclose(f);
            }
        }
        if (!ours) {
            std::fprintf(stderr,
                         "kelvardin: PSX_DYNRES_TRACE=%s exists and is not a dynamic-resolution trace; tracing off\n",
                         path);
            return nullptr;
        }
    }
    return std::fopen(path, "w");
}

}  // namespace

extern "C" {

// Shared by the VBlank sample, the force call and the status reports. dynres_setup rebuilds it
// from scratch.
DynresState g_dynres;

// Keeps the pointer, so the table must live as long as it is in use. Null brings back the default
// table.
void dynres_set_renderer_for_test(const DynresRenderer* renderer) {
    s_renderer = renderer ? renderer : &kDefaultRenderer;
}
const DynresRenderer* dynres_renderer(void) { return s_renderer; }

// Gives the lowest scale that still covers the wanted number of lines. A request of -1 stands for
// the fixed internal-resolution request if there is one, else for the display height; other values
// below 2 give a floor of 1.
int dynres_floor_for(int request, int ir_request, int display_height, int ref_lines, int ceiling) {
    if (request == -1 && ir_request != 0) request = ir_request;
    if (request < 2 && request != -1) return 1;
    const int target = request == -1 ? display_height : request;
    const int ref = ref_lines > 0 ? ref_lines : 240;
    if (target <= ref) return 1;
    // Rounds up: 1080 lines over 240 give (1080 + 239) / 240 = 5, while 480 lines give exactly 2.
    // The ceiling then caps the result, so a ceiling of 4 turns that 5 into 4.
    const int floor = (target + ref - 1) / ref;
    return floor < ceiling ? floor : ceiling;
}

void dynres_setup(void) {
    // Must come before the reset on the next line, which would lose the only handle to the open
    // trace.
    if (g_dynres.trace) std::fclose(static_cast<FILE*>(g_dynres.trace));
    g_dynres = DynresState{};
    g_dynres.hold_text = "";
    // Returning here leaves active at its reset value, and dynres_vblank_sample then does nothing.
    if (!s_renderer->opengl_active()) return;
    const int ceiling = s_renderer->ceiling();
    if (ceiling <= 1) {
        // The message appears only if the feature was asked for; otherwise a fixed scale is
        // nothing to report.
        if (requested() > 0)
            std::printf("kelvardin: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        return;
    }
    // Zero in the environment value means not set. The other values, including -1, replace the
    // setting.
    const int request = g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min;
    int ir_request = 0;
    psx_video_resolution_info(&ir_request, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    int display_height = 0;
    // The display is queried only for a request of -1. A height of zero is harmless, since
    // dynres_floor_for then returns 1.
    if (request == -1) display_height = psx_sdl_display_pixel_height(present_window());
    const int floor = dynres_floor_for(request, ir_request, display_height, g_video_ref_lines, ceiling);
    // Both controllers are set up here, because the render thread may start or stop later. They
    // begin at the ceiling and step down if the load demands it. The null stands for default
    // parameters.
    dynres_init(&g_dynres.vb, nullptr, floor, ceiling, ceiling);
    dynrt_init(&g_dynres.rt, nullptr, floor, ceiling, ceiling);
    // With floor and ceiling equal there is no level to choose, so sampling stays off unless a
    // forced level turns it on below.
    g_dynres.active = floor < ceiling;

    if (const char* force = platform_env_string("PSX_DYNRES_FORCE")) {
        char* end = nullptr;
        errno = 0;
        const long level = std::strtol(force, &end, 10);
        // An end pointer that has not moved means no digits were found. Zero and negative numbers
        // do parse but are ignored without a message.
        if (end == force) {
            std::fprintf(stderr, "kelvardin: PSX_DYNRES_FORCE=%s not understood (a scale, 1..32)\n", force);
        } else if (level > 0) {
            // Limited while still a long, so that a huge number cannot wrap in the conversion to
            // int.
            const int lvl = level > DYNRES_MAX_LEVEL ? DYNRES_MAX_LEVEL : int(level);
            // Turned on even if the floor equals the ceiling, so the sample goes on asking for the
            // forced level should the renderer refuse it now.
            g_dynres.active = 1;
            dynres_force(&g_dynres.vb, lvl);
            dynrt_force(&g_dynres.rt, lvl);
            // Passes on the level the controller holds after forcing, not the number that was
            // typed.
            s_renderer->step_internal_scale_now(g_dynres.vb.level);
        }
    }
    if (const char* path = platform_env_string("PSX_DYNRES_TRACE"); path && *path) {
        if (FILE* f = open_trace(path)) {
            // The header must be the first line, since the next open_trace checks exactly that.
            std::fputs(kTraceHeader, f);
            std::fflush(f);
            g_dynres.trace = f;
        }
    }
    // Trace rows subtract this, so their time column counts seconds from set-up.
    g_dynres.trace_origin = clock_seconds();
    const int ref = g_video_ref_lines;
    std::printf("kelvardin: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                g_dynres.active ? "on" : "inert (floor = ceiling)", g_dynres.vb.floor, g_dynres.vb.ceiling,
                g_dynres.vb.floor * ref, g_dynres.vb.ceiling * ref);
    std::fflush(stdout);
}

// Brings the renderer to the wanted level and books what the change cost. It compares with the
// scale the renderer reports, not with the last request, which is what makes repeated calls cheap
// and refused ones retry.
void dynres_apply_level(int level) {
    DynresStats stats;
    s_renderer->stats(&stats);
    if (level == stats.scale) return;
    const uint64_t t0 = present_clock_counter();
    const int done = s_renderer->step_internal_scale_now(level);
    const uint64_t t1 = present_clock_counter();
    // A refused or deferred change is not a step: the controller keeps its level and asks again next VBlank.
    if (!done) return;
    const double seconds = double(t1 - t0) / double(present_clock_frequency());
    // The cost goes to the VBlank controller in both modes; the render-thread controller is not
    // told.
    dynres_note_step_cost(&g_dynres.vb, seconds);
    // Added up, not assigned, because a forced level can cause a further step between two samples.
    // The next sample takes the sum out of the busy time.
    g_dynres.step_ticks += t1 - t0;
    g_dynres.step_from = stats.scale;
    g_dynres.step_to = level;
    g_dynres.step_ms = seconds * 1000.0;
    // Tells the next sample to write the row for this step. If two steps fall into one interval,
    // the later one is reported.
    g_dynres.step_noted = 1;
}

// Returns -1 while inactive, else the level the controller settled on. Only the controller in use
// is forced; the other keeps its own setting. The change is tried at once instead of at the next
// VBlank.
int psx_dynres_force(int level) {
    if (!g_dynres.active) return -1;
    const int lvl = g_dynres.render_thread_mode ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.vb, level);
    dynres_apply_level(lvl);
    return lvl;
}

// Null pointers are allowed for values the caller does not want. Scale and ceiling come from the
// renderer, so they are also filled in while dynamic resolution is off.
void psx_dynres_summary(int* out_active, int* out_scale, int* out_floor, int* out_ceiling) {
    DynresStats stats;
    s_renderer->stats(&stats);
    if (out_active) *out_active = g_dynres.active ? 1 : 0;
    if (out_scale) *out_scale = stats.scale;
    if (out_floor) *out_floor = g_dynres.active ? g_dynres.vb.floor : 0;
    if (out_ceiling) *out_ceiling = stats.ceiling;
}

// Writes the fields without the outer braces, so the caller can place them inside an object of its
// own. The result is that of snprintf: the full length needed, so a value of size or more means
// the text was cut.
int psx_dynres_status_json(char* buffer, size_t size) {
    DynresStats stats;
    s_renderer->stats(&stats);
    const double now = clock_seconds();
    // Each controller keeps its own counters and limits, so the report follows the one in use. The
    // render-thread form starts with a mode field that the other form lacks.
    const bool rt = g_dynres.render_thread_mode != 0;
    const int floor = rt ? g_dynres.rt.floor : g_dynres.vb.floor,
              ceiling = rt ? g_dynres.rt.ceiling : g_dynres.vb.ceiling;
    char blocked[256] = "";
    size_t len = 0;
    // The loop stops once 232 of the 256 bytes are used, leaving room for one more entry such as a
    // comma, a quoted level and 160.0.
    for (int level = floor; g_dynres.active && level <= ceiling && len < 232; ++level) {
        const double left =
            rt ? dynrt_up_blocked_s(&g_dynres.rt, level, now) : dynres_up_blocked_s(&g_dynres.vb, level, now);
        // Levels that are not blocked are left out, so an empty list means no step up is blocked.
        if (left <= 0.0) continue;
        const int n = std::snprintf(blocked + len, sizeof blocked - len, "%s\"%d\":%.1f", len ? "," : "", level, left);
        // snprintf returns the length it wanted, not what it wrote. After a cut, len is set to the
        // last usable position so that the next remaining size cannot wrap around.
        if (n > 0) len += size_t(n) < sizeof blocked - len ? size_t(n) : sizeof blocked - len - 1;
    }
    const int enabled = g_dynres.active, lines = stats.scale * g_video_ref_lines;
    const char* hold = g_dynres.hold_text ? g_dynres.hold_text : "";
    // Turns a point in time into the seconds left, with zero for a time already past.
    auto left = [now](double until) { return until - now > 0.0 ? until - now : 0.0; };
    using ull = unsigned long long;
    if (!rt) {
        const DynresController& c = g_dynres.vb;
        return std::snprintf(
            buffer, size,
            "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,\"forced\":"
            "%d,"
            "\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,"
            "\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,"
            "\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,"
            "\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,"
            "\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,"
            "\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
            enabled, requested(), stats.ceiling, enabled ? c.floor : 0, stats.scale, lines, c.forced, c.load, c.late,
            c.vblank_hz, c.scaled_share, hold, left(c.hold_until), c.last_reason ? c.last_reason : "", ull(c.downs),
            ull(c.ups), ull(c.undos), ull(c.relapses), ull(c.windows), ull(c.held_windows), ull(stats.steps),
            ull(stats.deferred), stats.last_from, stats.last_to, stats.last_ms, g_dynres.step_interval_ms,
            stats.last_prep_ms, stats.last_seed_ms, stats.last_rects_ms, stats.last_wide_ms, ull(stats.hr_reallocs),
            ull(stats.wide_reallocs), c.step_cost_s * 1000.0, left(c.hist.down_blocked_until), blocked);
    }
    const DynrtController& c = g_dynres.rt;
    DynresRtCosts costs;
    // These are running totals from the renderer, unlike cpu_ms and gpu_ms, which are averages per
    // frame over the last logged window.
    s_renderer->render_thread_costs(&costs);
    return std::snprintf(
        buffer, size,
        "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
        "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
        "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,"
        "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
        "\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},\"fast_downs\":%llu,\"descent_armed\":%d",
        enabled, requested(), stats.ceiling, enabled ? c.floor : 0, stats.scale, lines, c.forced, c.load,
        1.0 - c.p.margin, c.bp_share, c.guest_hz, g_dynres.cpu_ms, g_dynres.gpu_ms, c.guest_bound, c.over,
        c.scaled_share, hold, left(c.hold_until), c.last_reason ? c.last_reason : "", ull(c.downs), ull(c.ups),
        ull(c.undos), ull(c.relapses), ull(c.windows), ull(c.held_windows), ull(c.guest_bound_windows),
        ull(c.thin_windows), ull(stats.steps), stats.last_from, stats.last_to, stats.last_ms, ull(costs.frames),
        ull(costs.gpu_frames), ull(costs.dropped), left(c.hist.down_blocked_until), blocked, ull(c.fast_downs),
        c.descent_armed ? 1 : 0);
}

}  // extern "C"
