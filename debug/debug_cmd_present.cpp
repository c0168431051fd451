// The presentation side: the capture mark that freezes the diagnostic rings, the presented-image ring and its
// pictures, the render thread's and frame generation's state, the debug toggle keys, scanlines, the OpenGL
// back end's coherence and present rings, the front end's present ring, the GPU timeline, frame timing and
// batch sites.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_cmd_gpu_text.h"
#include "debug/debug_png.h"
#include "debug/debug_server.h"
#include "gl/fg/fg.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_timeline.h"
#include "present/present.h"

namespace {

// The capture mark: what the last mark stamped, and whether the rings are frozen (debug_display_ring().frozen).
uint64_t s_capture_mark_frame = 0;
// Counts the marks that took effect: a request that finds the display ring already frozen returns
// before the increment. A release does not reset it.
uint64_t s_capture_mark_count = 0;
// Path of the picture the last mark tried to write. It outlives a release, so a later status still
// names it; s_capture_wide_ok says whether that write succeeded.
char s_capture_wide_path[512] = "";
int s_capture_wide_ok = 0;

// The shell's debug toggle keys, handed down at start-up; null in a program without the shell.
int (*s_toggle_key)(int key, char* state, int size) = nullptr;

using ull = unsigned long long;

// The lowest and highest frame held by the display ring (0 and 0 with none).
void display_ring_span(uint32_t* lo, uint32_t* hi) {
    *lo = *hi = 0;
    // Tells an empty span apart from one that starts at frame 0. Without it the initial zero in lo
    // would win each minimum and the span would seem to begin at 0.
    bool any = false;
    for (const DebugDisplayEntry& e : debug_display_ring().entries) {
        // With no pixel storage no entry counts, whatever its valid flag says, so the caller gets
        // 0 and 0.
        if (!debug_display_ring().pixels || !e.valid) continue;
        // Frames are narrowed to 32 bits here to match the span's type, and the minimum and
        // maximum are taken on the narrowed values.
        const uint32_t f = uint32_t(e.frame);
        if (!any || f < *lo) *lo = f;
        if (!any || f > *hi) *hi = f;
        any = true;
    }
}

// The first sequence of the newest n of total.
uint64_t first_of_last(uint64_t total, long n) { return total > uint64_t(n) ? total - uint64_t(n) : 0; }

}  // namespace

// Stores the handler that cmd_debug_key calls. A null handler is allowed and makes that command
// answer with ok false and an empty state.
void debug_set_toggle_key_handler(int (*handler)(int key, char* state, int size)) { s_toggle_key = handler; }

// Stamps the frame, writes the wide picture, then freezes the display, GP0, presented-image and
// timeline rings in turn. C linkage lets code outside the debug server trigger the same mark as
// the capture_mark command.
extern "C" void debug_server_capture_mark(void) {
    // The display ring's flag stands for the whole capture. A second mark before a release leaves
    // the first one's stamp, picture and rings untouched, so a repeated trigger cannot overwrite
    // the evidence.
    if (debug_display_ring().frozen) return;
    s_capture_mark_frame = s_frame_count;
    ++s_capture_mark_count;
    // The frame number makes the name: a mark at frame 1234 writes capture_mark_1234_wide.png,
    // relative to the working directory. Marking the same frame again after a release reuses the
    // name.
    std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                  ull(s_capture_mark_frame));
    // The writer reports failure as a message and success as null, hence the comparison. A failed
    // picture does not stop the mark; the rings still freeze and the status reply carries wide_ok
    // 0.
    s_capture_wide_ok = write_wide_png(s_capture_wide_path, nullptr, nullptr) == nullptr;
    debug_display_ring().frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    // The render thread is synchronised before the presented-image ring is frozen. Keep this
    // order, since freezing first could shut out images that thread still has in hand.
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

// Runs the requested op and then, for all three valid ops, falls through to one status reply. A
// client therefore sees the resulting frozen flag and ring spans without a second request.
void cmd_capture_mark(int id, const char* line) {
    char op[16];
    // A request without an op is treated as a status query, so it changes nothing.
    if (!json_get_str(line, "op", op, sizeof op)) std::snprintf(op, sizeof op, "status");
    if (std::strcmp(op, "mark") == 0) {
        debug_server_capture_mark();
    } else if (std::strcmp(op, "release") == 0) {
        // Release must thaw the same four rings that the mark froze; one left out here would stay
        // frozen with no later mark to reveal it. The stamp, count and picture path are kept for
        // later status queries.
        debug_display_ring().frozen = 0;
        gpu_gp0_ring_set_frozen(0);
        present_image_ring_set_frozen(0);
        gpu_timeline_set_frozen(0);
    } else if (std::strcmp(op, "status") != 0) {
        // An unknown op is answered with the error alone; returning here keeps a second reply from
        // going out for the same id.
        return send_error(id, "op must be status|mark|release");
    }
    uint32_t gp0_lo = 0, gp0_hi = 0, ring_lo = 0, ring_hi = 0;
    gpu_gp0_ring_frame_span(&gp0_lo, &gp0_hi);
    // Synchronised again before the span is read, because the display ring's entries are walked
    // directly by display_ring_span.
    gl_renderer_render_thread_sync("display_ring");
    display_ring_span(&ring_lo, &ring_hi);
    char path[512 * 6 + 1];
    json_escape_string(path, sizeof path, s_capture_wide_path);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
        "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
        id, int(debug_display_ring().frozen), ull(s_capture_mark_frame), ull(s_capture_mark_count), path,
        s_capture_wide_ok, ring_lo, ring_hi, gp0_lo, gp0_hi, ull(s_frame_count));
}

void cmd_present_image_ring_stats(int id, const char*) {
    gl_renderer_render_thread_sync("present_image_ring");
    uint32_t oldest = 0, newest = 0, seq_lo = 0, seq_hi = 0;
    int count = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&seq_lo, &seq_hi);
    // Capacity 600 and height 120 are literals in this reply, not values read from the ring, so a
    // change to the ring's dimensions has to be repeated here.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                          "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
                          id, oldest, newest, count, seq_lo, seq_hi, present_image_ring_frozen(), 600, 120);
}

void cmd_present_image_ring_get(int id, const char* line) {
    gl_renderer_render_thread_sync("present_image_ring");
    // Both selectors default to -1, meaning absent. When both are given, sequence wins and frame
    // is ignored.
    const long frame = debug_field_long(line, "frame", -1), sequence = debug_field_long(line, "sequence", -1);
    char path[512];
    const bool has_path = json_get_str(line, "path", path, sizeof path) && path[0];
    if ((frame < 0 && sequence < 0) || !has_path) return send_error(id, "need frame or sequence and path");
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    // A lookup by frame echoes the requested number. A lookup by sequence passes this variable
    // along to receive the frame that the image belongs to.
    uint32_t got_frame = uint32_t(frame);
    const int held = sequence >= 0
                         ? present_image_ring_get_sequence_rgb(uint32_t(sequence), &pixels, &w, &h, &got_frame)
                         : present_image_ring_get_rgb(uint32_t(frame), &pixels, &w, &h);
    // The pixel buffer belongs to this function once the lookup returns. Freeing it here covers a
    // lookup that fails after allocating, and free accepts null.
    if (!held || !pixels) {
        std::free(pixels);
        return send_error(id, "image not in presented-image ring");
    }
    const char* failure = debug_png_save(path, pixels, w, h);
    // Freed before the result is examined, so the success and failure paths both release the
    // pixels. The failure text is separate from them and only its presence is tested.
    std::free(pixels);
    if (failure) return send_error(id, "png write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
                          got_frame, sequence >= 0 ? int(sequence) : -1, w, h);
}

namespace {

// The callback writes bare JSON members without braces, which are wrapped in the common id and ok
// envelope. A result of zero or less, or empty text, selects the inactive members instead, so the
// reply stays valid JSON.
void json_members_reply(int id, int (*members)(char*, size_t), const char* inactive) {
    char buffer[4096];
    // Emptied first so that a callback that writes nothing is recognised by the check below.
    buffer[0] = '\0';
    const int n = members(buffer, sizeof buffer);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, n > 0 && buffer[0] ? buffer : inactive);
}

}  // namespace

void cmd_render_thread(int id, const char*) { json_members_reply(id, gl_renderer_render_thread_json, "\"active\":0"); }

void cmd_frame_gen(int id, const char*) { json_members_reply(id, gl_renderer_frame_gen_json, "\"enabled\":0"); }

// Translates a numeric key code to a character and passes it to the shell's handler. A missing or
// unmapped key, or no handler, gives ok false with an empty state, not an error reply.
void cmd_debug_key(int id, const char* line) {
    bool present = false;
    const long key = debug_field_long(line, "key", -1, &present);
    char state[256] = "";
    int handled = 0;
    int character = -1;
    // Digits map to their characters: key 3 becomes '3', not the value 3.
    if (present && key >= 0 && key <= 9) character = '0' + int(key);
    // Codes 110 to 112 become 98 to 100, the characters 'b', 'c' and 'd'.
    if (present && key >= 110 && key <= 112) character = int(key) - 12;
    if (character >= 0 && s_toggle_key) handled = s_toggle_key(character, state, sizeof state);
    // The handler fills this buffer, so the last byte is forced to zero before the loop below
    // looks for the end.
    state[sizeof state - 1] = '\0';
    // The state goes into the reply without escaping. Replacing quotes and backslashes with an
    // apostrophe keeps them from ending the JSON string early.
    for (char* c = state; *c; ++c)
        if (*c == '"' || *c == '\\') *c = '\'';
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, handled ? "true" : "false", state);
}

void cmd_scanline(int id, const char* line) {
    const long on = debug_field_long(line, "on", -1), pct = debug_field_long(line, "pct", -1);
    float strength = 0.0f;
    const int current = psx_video_get_scanlines(&strength);
    // Each setting can be changed alone: a negative or absent on keeps the current switch, and a
    // pct outside 0 to 100 keeps the current strength. For example pct 50 alone sets 0.5 and
    // leaves the switch as it was.
    psx_video_set_scanlines(on < 0 ? current : on != 0, pct >= 0 && pct <= 100 ? float(pct) / 100.0f : strength);
    // Read back after the set, so the reply reports what the video side holds and not what was
    // asked for. Adding 0.5 rounds the percentage to the nearest whole number.
    const int now = psx_video_get_scanlines(&strength);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now,
                          int(strength * 100.0f + 0.5f));
}

void cmd_gl_coh_ring(int id, const char* line) {
    // Indexed by the record's reason code, so the order must follow those codes. There are twelve
    // names, 0 to 11, and the bound in the loop must grow with the table.
    static const char* const kKinds[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
    const long n = debug_clamp_count(debug_field_long(line, "n", 200), 8192);
    const long frame_min = debug_field_long(line, "frame_min", -1);
    DebugText text(size_t(n) * 64 + 64);
    if (!text.data) return send_error(id, "alloc failed");
    const uint64_t total = gl_renderer_coh_total();
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    bool first = true;
    // The limit keeps a tail free for the record being added and the closing brackets. With n 200
    // the buffer holds 12864 bytes and no record is started once the text reaches 12736.
    for (uint64_t seq = first_of_last(total, n); seq < total && text.length < size_t(n) * 64 - 64; ++seq) {
        GlCoherenceRecord r{};
        if (!gl_renderer_coh_get(seq, &r)) continue;
        // The filter applies after the newest n have been chosen, so a high frame_min can return
        // fewer than n events even if older ones match.
        if (frame_min >= 0 && r.frame < uint32_t(frame_min)) continue;
        text.add("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", ull(seq), r.frame,
                 r.reason <= 11 ? kKinds[r.reason] : "?", r.x0, r.y0, r.x1, r.y1);
        // Cleared only after a record is written. Testing the sequence number instead would leave
        // a leading comma whenever the first records are skipped.
        first = false;
    }
    text.add("]}");
    text.send();
}

void cmd_gl_present_ring(int id, const char* line) {
    static const char* const kPaths[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    const long n = debug_clamp_count(debug_field_long(line, "n", 300), 4096);
    DebugText text(size_t(n) * 112 + 96);
    if (!text.data) return send_error(id, "alloc failed");
    const uint64_t total = gl_renderer_pres_total();
    // now_ms is SDL's millisecond tick at the time of the reply.
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, ull(total), SDL_GetTicks());
    bool first = true;
    for (uint64_t seq = first_of_last(total, n); seq < total && text.length < size_t(n) * 112 - 64; ++seq) {
        GlPresentRecord r{};
        if (!gl_renderer_pres_get(seq, &r)) continue;
        // Events are positional arrays without keys, so clients depend on this order: a new value
        // belongs at the end, and the format and argument lists must change together.
        text.add("%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", first ? "" : ",",
                 ull(seq), r.frame, r.path <= 5 ? kPaths[r.path] : "?", r.host_ms, r.src_x, r.src_y, r.src_w, r.src_h,
                 r.rect_x, r.rect_y, r.rect_w, r.rect_h, r.probe_r, r.probe_g, r.probe_b, unsigned(r.gl_error),
                 r.vram_r, r.vram_g, r.vram_b, r.vram_valid);
        first = false;
    }
    text.add("]}");
    text.send();
}

void cmd_present_ring(int id, const char* line) {
    static const char* const kPaths[] = {"blank", "native43", "wide", "canonical"};
    const long n = debug_clamp_count(debug_field_long(line, "n", 300), 4096);
    DebugText text(size_t(n) * 128 + 96);
    if (!text.data) return send_error(id, "alloc failed");
    const uint64_t total = present_ring_total();
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    bool first = true;
    // With n 300 the buffer is 38496 bytes and records stop once the text reaches 38368, leaving
    // 128 for the last one and the closing text.
    for (uint64_t seq = first_of_last(total, n); seq < total && text.length < size_t(n) * 128 - 32; ++seq) {
        PresentRingRecord r{};
        if (!present_ring_get(seq, &r)) continue;
        text.add("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",", ull(seq), r.frame,
                 r.path <= 3 ? kPaths[r.path] : "?", unsigned(r.present_width), unsigned(r.width), unsigned(r.height),
                 unsigned(r.ws_game_mode), unsigned(r.ws_native_43), unsigned(r.fallback), long(r.tag_age),
                 unsigned(r.nw_extra), unsigned(r.gte_verts), unsigned(r.ovh_prev), unsigned(r.backdrop));
        first = false;
    }
    text.add("]}");
    text.send();
}

// Lists the timeline events of an inclusive frame range, oldest first. The range filters a scan of
// all held events, so a narrow range still walks the whole window.
void cmd_gpu_timeline(int id, const char* line) {
    constexpr uint64_t kRing = 32768;
    const uint64_t total = gpu_timeline_total();
    const uint64_t held = total < kRing ? total : kRing;
    GpuTimelineEvent oldest{}, newest{};
    // Guards the empty case: total - 1 would wrap to a huge sequence. Both events then stay zeroed
    // and the reply gives frames 0 and 0.
    if (held) {
        gpu_timeline_get(total - held, &oldest);
        gpu_timeline_get(total - 1, &newest);
    }
    const long to = debug_field_long(line, "to", held ? long(newest.frame) : 0);
    // The default span is eight frames ending at to: with the newest frame at 100 it is 93 to 100.
    // Near the start, to 3 gives -4, which is raised to 0.
    long from = debug_field_long(line, "from", to - 7);
    if (from < 0) from = 0;
    // Since from is never negative by now, this also rejects a negative to.
    if (to < from) return send_error(id, "to < from");
    DebugText text(327936);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, ull(total), oldest.frame,
             newest.frame);
    int written = 0;
    // The 327936 bytes are 4096 events at 80 each plus 256. The scan stops at whichever comes
    // first, the event cap or the text limit, and so keeps the oldest events of the range.
    for (uint64_t seq = total - held; seq < total && written < 4096 && text.length <= 327807; ++seq) {
        GpuTimelineEvent e{};
        if (!gpu_timeline_get(seq, &e)) continue;
        if (long(e.frame) < from || long(e.frame) > to) continue;
        text.add("%s[%llu,%llu,%u,\"%s\",%u,%u]", written ? "," : "", ull(seq), ull(e.cycle), e.frame,
                 gpu_timeline_kind_name(int(e.kind)), uint32_t(e.a), uint32_t(e.b));
        ++written;
    }
    text.add("],\"truncated\":%s}", written == 4096 ? "true" : "false");
    text.send();
}

void cmd_frame_perf(int id, const char*) {
    // The record: 18 doubles in the order the reply's keys name them.
    struct Perf {
        // Filled by memcpy from the aggregate's raw bytes, so the order and type of these fields
        // are a layout contract. Inserting or reordering one silently shifts the values after it.
        double n, total_avg, total_max, emu_cpu_avg, present_wall_avg, scene_avg, scene_max, present_gpu_avg,
            present_gpu_max, prims_avg, mirror_avg, mirror_max, mirror_passes_avg, cpu_flush_avg, cpu_wide_avg,
            batches_avg, wide_sets_avg, fbo_creates_avg;
    };
    static_assert(sizeof(Perf) <= sizeof(GlPerfAggregate), "the aggregate holds the 18 doubles");
    Perf p[3] = {};
    GlPerfAggregate raw{};
    // The selector picks the frames: -1 all of them, 1 the wide ones, 0 the 4:3 ones. These become
    // p[0], p[1] and p[2].
    const int samples = gl_renderer_perf_aggregate(-1, &raw);
    std::memcpy(&p[0], raw.bytes, sizeof(Perf));
    if (samples <= 0)
        return send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    gl_renderer_perf_aggregate(1, &raw);
    std::memcpy(&p[1], raw.bytes, sizeof(Perf));
    gl_renderer_perf_aggregate(0, &raw);
    std::memcpy(&p[2], raw.bytes, sizeof(Perf));
    double tex = 0.0;
    gl_renderer_perf_prim_split(&tex);
    GlBatchDiag b{};
    gl_renderer_batch_diag(&b);
    // Converts milliseconds per frame to microseconds per primitive: 4 ms over 2000 primitives
    // gives 2. No primitives gives 0 and avoids a division by zero.
    auto per_prim = [](const Perf& r) { return r.prims_avg > 0 ? 1000.0 * r.scene_avg / r.prims_avg : 0.0; };
    const Perf &a = p[0], &w = p[1], &q = p[2];
    // The wide scene time without its mirror share, so 6.0 ms with 2.5 ms of mirroring leaves 3.5.
    // It is held at 0 when the mirror average is the larger.
    const double canon = w.scene_avg - w.mirror_avg > 0 ? w.scene_avg - w.mirror_avg : 0.0;
    const double pass_us = w.mirror_passes_avg > 0 ? 1000.0 * w.mirror_avg / w.mirror_passes_avg : 0.0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
        "\"ws_ablate\":%d,\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],\"all\":{"
        "\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
        "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,"
        "\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f},\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,"
        "\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,"
        "\"prims_avg\":%.0f,\"per_prim_us\":%.3f,\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,"
        "\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,"
        "\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
        "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
        id, samples, int(w.n), int(q.n), tex, int(gl_renderer_get_ws_ablate()), ull(b.total), ull(b.reasons[0]),
        ull(b.reasons[1]), ull(b.reasons[2]), ull(b.reasons[3]), ull(b.reasons[4]), ull(b.reasons[5]),
        ull(b.reasons[6]), ull(b.reasons[7]), a.total_avg, a.total_max, a.emu_cpu_avg, a.present_wall_avg, a.scene_avg,
        a.scene_max, a.present_gpu_avg, a.present_gpu_max, a.prims_avg, int(w.n), w.total_avg, w.emu_cpu_avg,
        w.scene_avg, w.scene_max, w.present_gpu_avg, w.prims_avg, per_prim(w), w.mirror_avg, w.mirror_max, canon,
        w.mirror_passes_avg, pass_us, w.cpu_flush_avg, w.cpu_wide_avg, w.batches_avg, w.wide_sets_avg,
        w.fbo_creates_avg, int(q.n), q.total_avg, q.emu_cpu_avg, q.scene_avg, q.scene_max, q.present_gpu_avg,
        q.prims_avg, per_prim(q), q.cpu_flush_avg, q.batches_avg);
}

void cmd_batch_sites(int id, const char*) {
    DebugText text(8192);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true", id);
    // Kind 0 is reported as tex and kind 1 as flat. Both share one buffer; when it nears full the
    // entries stop, but the brackets are still added so the JSON closes.
    for (int kind = 0; kind < 2; ++kind) {
        int sites[128];
        uint64_t counts[128];
        const int n = gl_renderer_batch_sites(kind, sites, counts, 128);
        text.add(",\"%s\":[", kind ? "flat" : "tex");
        for (int i = 0; i < n && text.length <= 8127; ++i)
            text.add("%s[%d,%llu]", i ? "," : "", sites[i], ull(counts[i]));
        text.add("]");
    }
    text.add("}");
    text.send();
}
