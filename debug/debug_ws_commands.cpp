// Widescreen and display-shape commands of the debug server: the widescreen engine's margins, HUD tagging,
// aspect-cone sites, backdrop diagnostics and census, the geometry coprocessor's widescreen functions, and the
// window and display aspect of the present path. Settings are applied first, then the reply reports.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/debug_cmd_internal.h"
#include "debug/debug_server.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "present/present.h"

namespace {

// "{id, ok," then the members `members` writes into the rest of a `size`-byte buffer (less room for the closing
// brace), then "}"; the "alloc failed" error when the buffer cannot be had.
std::string ws_json_reply(int id, int size, int (*members)(char*, int)) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size_t(size)]);
    char head[64];
    if (!buf) {
        std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":false,\"error\":\"alloc failed\"}", id);
        return head;
    }
    // For id 7 the head is 18 characters, so with a 65536-byte buffer the writer is offered 65536
    // - 18 - 4 = 65514 bytes. The same expression bounds n below and must change together with
    // this one.
    const int pos = std::snprintf(buf.get(), size_t(size), "{\"id\":%d,\"ok\":true,", id);
    int n = members(buf.get() + pos, size - pos - 4);
    if (n < 0) n = 0;
    // A writer that counts like snprintf can return more than it was given room for; the clamp
    // keeps the string built below inside the buffer.
    if (n > size - pos - 4) n = size - pos - 4;
    std::string reply(buf.get(), size_t(pos + n));
    reply += '}';
    return reply;
}

// The length is passed along, so these replies do not go through a format string and a '%' inside
// the JSON stays as it is.
void send_text(const std::string& text) { debug_reply_append(text.data(), text.size()); }

// A numeric field that is present: its value through *value.
bool field(const char* line, const char* key, long* value, long fallback = 0) {
    // *value is written whether or not the field is there, so callers test the return value before
    // using it. That order is what lets one variable serve several fields in a row.
    bool present = false;
    *value = debug_field_long(line, key, fallback, &present);
    return present;
}

using ull = unsigned long long;

}  // namespace

// Building the text is kept apart from sending it, so a caller can take the string without
// anything being appended to a reply.
std::string debug_cmd_ws_backdrop_ring(int id) { return ws_json_reply(id, 65536, psx_ws_backdrop_ring_json); }

void cmd_ws_backdrop_ring(int id, const char*) { send_text(debug_cmd_ws_backdrop_ring(id)); }

void cmd_ws_ui_groups(int id, const char*) { send_text(ws_json_reply(id, 524288, psx_ws_ui_groups_json)); }

void cmd_ws_margin(int id, const char* line) {
    long value = 0;
    // -1 is a real argument here (clear the override), so presence has to come from field() and
    // not from a negative default.
    if (!field(line, "value", &value) || value < -1) return send_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(int(value));
    // Read after the override is set, so the margins in the reply are the engine's own figures,
    // while "override" merely repeats the request.
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id,
        int(value), w.x_margin, w.activation_margin, w.active);
}

void cmd_ws_hud_mode(int id, const char* line) {
    long value = 0;
    // The value is required: without it the command is refused, so there is no form that just
    // reports the setting.
    if (!field(line, "tag_rects", &value) || value < 0) return send_error(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(int(value));
    // The setter receives the number as sent but the reply folds it to 0 or 1: tag_rects 5 is
    // passed on as 5 and reported as 1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, value != 0 ? 1 : 0);
}

void cmd_ws_aspect(int id, const char* line) {
    const long num = debug_field_long(line, "num", -1);
    long den = 0;
    // A missing num arrives as -1 and fails the same test as a zero or negative one, so neither
    // term reaches the geometry code unless it is positive.
    if (!field(line, "den", &den) || num <= 0 || den <= 0) return send_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(int(num), int(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, int(num), int(den));
}

void cmd_display_aspect(int id, const char* line) {
    const long num = debug_field_long(line, "num", -1), den = debug_field_long(line, "den", -1);
    const long adaptive = debug_field_long(line, "adaptive", 0);
    // A missing term is -1 and becomes 4294967295 in the cast, far outside the 1..99 the error
    // text names. The range check is left to the callee, whose false return turns into the error.
    if (!psx_debug_display_aspect(uint32_t(num), uint32_t(den), adaptive != 0))
        return send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, int(num), int(den),
                          adaptive != 0 ? 1 : 0);
}

void cmd_window_size(int id, const char* line) {
    // Both sizes default to -1, which lies below the 64 minimum, so leaving one out ends in the
    // same error as a bad size or having no window.
    const long w = debug_field_long(line, "w", -1), h = debug_field_long(line, "h", -1);
    if (!psx_debug_window_size(int(w), int(h))) return send_error(id, "need a window and 64<=w,h<=16384");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, int(w), int(h));
}

void cmd_ws_far_threshold(int id, const char* line) {
    long t = 0;
    // -123456789 counts as "not given", so other negative thresholds can still be set. Without t
    // the command changes nothing and just reports the threshold and the depth statistics.
    if (field(line, "t", &t) && t != -123456789) gte_ws_set_far_threshold(int(t));
    int lo = 0, hi = 0;
    uint32_t n = 0, far = 0;
    gte_ws_get_sz_stats(&lo, &hi, &n, &far);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
        gte_ws_get_far_threshold(), lo, hi, n, far);
}

// No field is required, and the defaults are applied rather than reported: sent bare, this
// switches the expansion on at 16:9. It cannot be used to look at the current setting.
void cmd_ws_dome(int id, const char* line) {
    const long on = debug_field_long(line, "on", 1);
    const long num = debug_field_long(line, "num", 16), den = debug_field_long(line, "den", 9);
    gte_ws_set_dome_expand(int(on), int(num), int(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0 ? 1 : 0, int(num),
                          int(den));
}

void cmd_ws_aspect_cone_site(int id, const char* line) {
    uint32_t address = 0;
    if (!debug_field_hex(line, "address", &address)) return send_error(id, "missing address");
    GpuWsAspectConeSiteDebug d{};
    // The lookup doubles as the check that the address is a configured site; on failure d is not
    // used.
    if (!gpu_ws_get_aspect_cone_site_debug(address, &d)) return send_error(id, "aspect-cone site not configured");
    // The counters are matched to their names by position alone, so the order of these names has
    // to follow the engine's counter indexes 0 to 7.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
        "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
        "\"queue_reject\":%llu}",
        id, d.address, ull(d.counters[0]), ull(d.counters[1]), ull(d.counters[2]), ull(d.counters[3]),
        ull(d.counters[4]), ull(d.counters[5]), ull(d.counters[6]), ull(d.counters[7]));
}

void cmd_ws_tag_stats(int id, const char*) {
    GpuWsTagStats t[2] = {};
    gpu_ws_get_tag_stats(&t[0], &t[1]);
    // Enough for the worst case: about 100 characters of fixed text, five 64-bit counts of up to
    // 20 digits and two 32-bit frame numbers of up to 10 come to 220.
    char text[2][320];
    for (int i = 0; i < 2; ++i)
        std::snprintf(text[i], sizeof text[i],
                      "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                      "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                      ull(t[i].calls), ull(t[i].refused), ull(t[i].hits), ull(t[i].stale), ull(t[i].mismatches),
                      t[i].last_tag_frame, t[i].last_hit_frame);
    // The two texts are complete JSON objects, so they go in through %s without quotes or
    // escaping; index 0 is the HUD and index 1 the background.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id, ull(s_frame_count),
                          text[0], text[1]);
}

// The two switches are independent, and an absent or negative one is left alone, so a bare request
// is a pure query.
void cmd_ws_nw(int id, const char* line) {
    long v = 0;
    if (field(line, "on", &v) && v >= 0) psx_ws_set_native_wide(int(v));
    if (field(line, "projection_correction", &v) && v >= 0) psx_mod_set_native_wide_projection_correction(int(v));
    // Taken after both switches are applied, so the mode and extra width in the reply belong to
    // the new settings.
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    uint64_t vertices = 0;
    const int correction = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
        "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
        id, psx_ws_get_native_wide(), w.mode, w.nw_extra, correction, ull(vertices),
        ull(gpu_ws_native_wide_nclip_rescues()), ull(gl_renderer_wide_triangle_recovery_count()));
}

void cmd_ws_dome_probe(int id, const char* line) {
    const long on = debug_field_long(line, "on", -1), thr = debug_field_long(line, "thr", -1);
    // Without "on", or with a negative one, the probe keeps its state and the table is just
    // dumped; thr has no effect unless "on" comes with it.
    if (on >= 0) gte_dome_probe(int(on), int(thr));
    // 48 is the size of all three arrays and also the limit handed to the dump; the numbers have
    // to change together.
    uint32_t ra[48], n[48], sz[48];
    const int count = gte_dome_probe_dump(ra, n, sz, 48);
    // Largest count first; equal counts keep the table's order (an insertion sort is stable).
    for (int i = 1; i < count; ++i)
        for (int k = i; k > 0 && n[k] > n[k - 1]; --k) {
            // The three arrays are columns of one table and must move in step, or a count would
            // end up beside another function's address. Counts 5, 9, 9 become 9, 5, 9 and then 9,
            // 9, 5; the strict comparison stops there, so the first 9 stays first.
            std::swap(ra[k], ra[k - 1]);
            std::swap(n[k], n[k - 1]);
            std::swap(sz[k], sz[k - 1]);
        }
    DebugText text(4096);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, count);
    // Stopping at 4016 leaves 80 bytes, room for one more entry (at most 56 characters) and the
    // closing "]}". Forty-eight entries take under 2800 bytes, so the limit matters if the table
    // is made larger.
    for (int i = 0; i < count && text.length < 4016; ++i)
        text.add("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", ra[i], n[i], int(sz[i]));
    text.add("]}");
    text.send();
}

void cmd_ws_census(int id, const char* line) {
    char action[16];
    json_get_str(line, "action", action, sizeof action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // Just "on" and "off" get here, and their second letters differ, so one character decides.
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                                     ull(gpu_ws_census_seq()));
    }
    long start = -1, end = -1;
    // Both fields are read before either is tested, so start and end each hold a value when the
    // range check runs.
    const bool has_start = field(line, "start", &start, -1), has_end = field(line, "end", &end, -1);
    if (!has_start || !has_end || start < 0 || end < 0) return send_error(id, "missing start/end (or action on|off)");
    char out[256];
    // The output name is optional; without it the CSV goes to psx_census.csv, relative to the
    // working directory.
    if (!json_get_str(line, "out", out, sizeof out)) std::snprintf(out, sizeof out, "psx_census.csv");
    // The census writes its CSV under a temporary name and renames it once complete.
    const int rows = gpu_ws_census_dump(uint32_t(start), uint32_t(end), out);
    // Zero rows is a success with nothing in the range; a negative count alone reports failure.
    if (rows < 0) return send_error(id, "census dump: cannot open file");
    char echo[256 * 6 + 1];
    json_escape_string(echo, sizeof echo, out);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, echo,
                          ull(gpu_ws_census_seq()));
}

// The setting is applied before the validation runs, so one request can switch it and check the
// result.
void cmd_kvo2_freshfix(int id, const char* line) {
    long v = 0;
    if (field(line, "on", &v) && v >= 0) gpu_ws_kvo2_set_freshfix(int(v));
    // Without a positive "validate" the check is skipped and these start values are what the reply
    // carries: total 0, bad -1.
    int total = 0, bad = -1;
    if (field(line, "validate", &v) && v > 0) total = gpu_ws_kvo2_validate(&bad);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,\"validate_bad\":%d}",
        id, gpu_ws_kvo2_freshfix_get(), long(gpu_ws_kvo2_refill_cols()), total, bad);
}

namespace {

// The request's value, unless absent, not numeric or the number that stands for absent.
bool given(const char* line, const char* key, long* value) {
    // Used where negative numbers are meaningful settings, so the "v >= 0" test of the other
    // commands would not do.
    return field(line, key, value, -123456789) && *value != -123456789;
}

}  // namespace

void cmd_ws_backdrop_margin(int id, const char* line) {
    long m = 0;
    if (given(line, "m", &m)) g_ws_bd_margin = int32_t(m);
    const int32_t v = g_ws_bd_margin;
    // -2 has to be tested before the general negative case, or it would read as whole-row. So -2
    // gives adaptive, -1 whole-row, 0 off and 4 widen-cols.
    const char* mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, int(v), mode);
}

void cmd_ws_backdrop_stretch(int id, const char* line) {
    long v = 0;
    // Each of the four settings is applied on its own, and an absent or negative one keeps its
    // value, so a request without fields only reports.
    if (field(line, "on", &v) && v >= 0) g_ws_bd_stretch_on = int(v);
    if (field(line, "pct", &v) && v >= 0) g_ws_bd_stretch_pct = int(v);
    if (field(line, "thresh", &v) && v >= 0) g_ws_bd_phase_thresh = int(v);
    if (field(line, "mode", &v) && v >= 0) g_ws_bd_phase_mode = int(v);
    GlBackdropSnapshot b{};
    gl_renderer_backdrop_snapshot(&b);
    uint32_t src_lo = 0, src_hi = 0;
    gpu_ws_backdrop_source_range(&src_lo, &src_hi);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,\"prims\":%d,"
        "\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%"
        "08x\","
        "\"src_hi\":\"%08x\"}}",
        id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode, b.applied, b.prims,
        b.cur, b.base, b.w, b.off, g_ws_backdrop_lo, g_ws_backdrop_hi, src_lo, src_hi);
}

// Arms the backdrop query's debug gate (a mode switches the stretch on with the phase mode) and reports it with
// the matches of the last present.
void cmd_ws_dbg_stretch(int id, const char* line) {
    // The current gate is read first so that fields missing from the request keep their values
    // when the whole gate is written back below.
    GpuWsDebugGate gate{};
    gpu_ws_get_debug_gate(&gate);
    long v = 0;
    // A mode of 0 counts as given too, so it also switches the stretch and the phase mode on;
    // leave the field out to keep both as they are.
    if (field(line, "mode", &v) && v >= 0) {
        gate.mode = int(v);
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (field(line, "pct", &v) && v >= 0) g_ws_bd_stretch_pct = int(v);
    uint32_t hex = 0;
    // The mask drops the top three address bits, so the cached and uncached views of one location
    // compare equal: 0x80012340 and 0xA0012340 both become 0x00012340.
    if (debug_field_hex(line, "lo", &hex)) gate.lo = hex & 0x1FFFFFFFu;
    if (debug_field_hex(line, "hi", &hex)) gate.hi = hex & 0x1FFFFFFFu;
    if (debug_field_hex(line, "clut", &hex)) gate.clut = hex & 0xFFFFu;
    // The match counts are not handed back to the setter; those in the reply come from the copy
    // read at the start, before this change of gate.
    gpu_ws_set_debug_gate(gate.mode, gate.lo, gate.hi, gate.clut);
    GlBackdropSnapshot b{};
    gl_renderer_backdrop_snapshot(&b);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
        "\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
        id, gate.mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, gate.lo, gate.hi, gate.clut, int(gate.matched),
        int(gate.matched_tagged), b.applied);
}
