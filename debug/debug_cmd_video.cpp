// The video and internal-resolution state, the HD texture replacement's switches and diagnostics, and the
// dynamic-resolution controller: forcing a level, and stepping the internal scale to check that VRAM is left
// unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_cmd_internal.h"
#include "gl/dynres_records.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "hdtex/gpu_hd_textures.h"
#include "present/dynres.h"
#include "present/present.h"

namespace {

using ull = unsigned long long;

// Values other than 1 and 2 are reported as "software".
const char* backend_name() {
    const int b = gr_backend();
    return b == 1 ? "opengl" : b == 2 ? "vulkan" : "software";
}

// 64-bit FNV-1a over every VRAM pixel, low byte then high byte, rows top to bottom.
uint64_t vram_hash() {
    // The result can be compared just with hashes that start from this same value.
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            // Covers 1024 by 512 pixels of two bytes, so one call hashes 1048576 bytes. Position
            // matters: two swapped pixels with different values normally change the result.
            const uint16_t p = gpu_vram_peek(x, y);
            h = (h ^ (p & 0xFFu)) * 0x100000001B3ull;
            h = (h ^ (p >> 8)) * 0x100000001B3ull;
        }
    return h;
}

int current_scale() {
    // Asks the renderer afresh on each call, so the value is right after a step; the zeroed struct
    // gives 0 if nothing is filled in.
    DynresStats s{};
    gl_renderer_dynres_stats(&s);
    return s.scale;
}

}  // namespace

void cmd_video_info(int id, const char*) {
    int dynamic = 0, level = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&dynamic, &level, &floor, &ceiling);
    int preset = 0, ref = 0, requested = 0, hidpi = 0, ww = 0, wh = 0, dw = 0, dh = 0;
    psx_video_resolution_info(&preset, &ref, &requested, &hidpi, &ww, &wh, &dw, &dh);
    // Zeroed so the GL members print as 0 if the renderer leaves them unfilled; alloc_scale is
    // also forced to 0 when the call returns 0.
    GlScaleInfo s{};
    const int gl = gl_renderer_scale_info(&s);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Also used for internal_lines, where a scale below 1 counts as 1: a display height of 240
    // gives 960 lines at scale 4 and 240 at scale 0.
    const int scale = gr_scale();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
        "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
        "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
        "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
        "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
        "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
        "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, dynamic, level, floor, gl ? s.alloc_scale : 0, backend_name(), preset, ref, requested, scale,
        gr_texture_filter(), unsigned((scale > 1 ? scale : 1) * d.height), gl, s.gl_max_dim, s.gl_max_scale,
        gl_renderer_get_swap_interval(), s.gl_clamp_reason, s.gl_alloc_retries, s.gl_budget_mib, s.fbo_w, s.fbo_h,
        hidpi, ww, wh, dw, dh, unsigned(d.display_x), unsigned(d.display_y), unsigned(d.width), unsigned(d.height),
        s.hr_scale, s.windowed, s.hires_window_x, s.hires_window_w, s.hires_fbo_w, s.hires_fbo_h, s.hires_window_grows,
        s.hires_window_tiles, s.hires_window_mib);
}

namespace {

void hd_reply(int id) {
    GpuHdTexturesDiag d{};
    gpu_hd_textures_get_diag(&d);
    std::string root(8192 * 6 + 1, '\0'), diagnostic(4096 * 6 + 1, '\0');
    char cut_root[8192], cut_diag[4096];
    // The text is cut before it is escaped, so the limit cannot fall in the middle of an escape
    // sequence. A null pointer becomes an empty string.
    std::snprintf(cut_root, sizeof cut_root, "%s", d.root ? d.root : "");
    std::snprintf(cut_diag, sizeof cut_diag, "%s", d.diagnostic ? d.diagnostic : "");
    json_escape_string(root.data(), root.size(), cut_root);
    json_escape_string(diagnostic.data(), diagnostic.size(), cut_diag);
    auto tf = [](int v) { return v ? "true" : "false"; };
    // c_str() prints up to the first terminator, which matters because both strings keep their
    // full allocated size. Replacement counts as supported on backend 1 alone, the one named
    // "opengl".
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
        "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
        "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
        "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
        "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
        "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
        id, root.c_str(), tf(d.active), tf(d.replacements), tf(d.dump), d.format, backend_name(), tf(gr_backend() == 1),
        ull(d.replacement_count), ull(d.draw_queries), ull(d.matched_draws), ull(d.ready_draws), ull(d.applied_draws),
        ull(d.dumped_textures), ull(d.pending_dump_sources), ull(d.composition_hits), ull(d.composition_builds),
        ull(d.composition_pixels), ull(d.gl_uploads), ull(d.gl_evictions), ull(d.decoded_images),
        ull(d.decode_evictions), ull(d.decoded_bytes), diagnostic.c_str());
}

}  // namespace

void cmd_hd_textures(int id, const char* line) {
    GpuHdTexturesDiag d{};
    gpu_hd_textures_get_diag(&d);
    const long replacements = debug_field_long(line, "replacements", -1), dump = debug_field_long(line, "dump", -1);
    const bool reload = debug_field_long(line, "reload", 0) != 0;
    // -1 means "not given". With no change requested the state is reported straight away, even
    // when no texture pack is configured; the checks below apply to changes.
    if (replacements == -1 && dump == -1 && !reload) return hd_reply(id);
    if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
        return send_error(id, "replacements and dump must be 0 or 1");
    if (!d.root || !d.root[0]) return send_error(id, "no texture pack is configured; enable the mod and click Play");
    char message[512] = "";
    // A copy of its own keeps the path valid during the configure call, whatever happens to the
    // storage that d.root points to.
    const std::string root = d.root;
    if (replacements >= 0) {
        // Sets both switches together; a missing "dump" keeps the value read at the start. reload
        // is looked at only in the other branch.
        if (!gpu_hd_textures_configure(root.c_str(), int(replacements), dump == -1 ? d.dump : int(dump), message,
                                       sizeof message))
            return send_error(id, message);
    } else {
        // Dumping is switched before the reload, so a failed reload returns its error with the new
        // dump setting already in place.
        if (dump >= 0) gpu_hd_textures_set_dump_enabled(int(dump));
        if (reload && !gpu_hd_textures_reload(message, sizeof message)) return send_error(id, message);
    }
    // Reads the diagnostics again, so the reply shows the state after the change and not the copy
    // in d.
    hd_reply(id);
}

void cmd_dynres(int id, const char*) {
    char members[2048];
    members[0] = '\0';
    psx_dynres_status_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_dynres_force(int id, const char* line) {
    bool present = false;
    const long scale = debug_field_long(line, "scale", -1, &present);
    // Zero is a valid scale here and releases the forced level, so just a missing or negative
    // value is refused.
    if (!present || scale < 0) return send_error(id, "need scale (0 releases)");
    // A negative level means the controller is off. Otherwise a scale of 3 replies "forced":1 and
    // a scale of 0 replies "forced":0.
    const int level = psx_dynres_force(int(scale));
    if (level < 0) return send_error(id, "dynamic resolution is not on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

void cmd_dynres_check(int id, const char* line) {
    char seq[256];
    if (!json_get_str(line, "seq", seq, sizeof seq)) return send_error(id, "need seq");
    DynresStats stats{};
    gl_renderer_dynres_stats(&stats);
    // With a ceiling of 1 there is no other scale to step to, so the check is refused before VRAM
    // is read.
    if (stats.ceiling <= 1) return send_error(id, "runtime scale steps are not available");
    const int restored = stats.scale;
    // Brings the renderer's picture into the VRAM that vram_hash reads. The same sync comes before
    // each later hash; without it, the comparison could use stale pixels.
    gl_renderer_sync_cpu();
    const uint64_t hash0 = vram_hash();
    int mismatches = 0;
    char steps[4096] = "[";
    size_t used = 1;
    char* save = nullptr;
    bool first = true;
    // strtok_r cuts seq in place and skips empty items, so "2,,4" makes two steps. The loop stops
    // once fewer than 161 bytes of the step list remain.
    for (char* token = strtok_r(seq, ",", &save); token && used < 3936; token = strtok_r(nullptr, ",", &save)) {
        const int to = std::atoi(token);
        const int ok = gl_renderer_step_internal_scale_now(to);
        // Read after the step, so "level" is the scale in force: a refused step shows its ok value
        // beside the unchanged level.
        gl_renderer_dynres_stats(&stats);
        gl_renderer_sync_cpu();
        // Compares with the hash from before the first step, not the previous one, so a change
        // that persists is counted again at each later step.
        const bool same = vram_hash() == hash0;
        if (!same) ++mismatches;
        const int n =
            std::snprintf(steps + used, sizeof steps - used - 1,
                          "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}", first ? "" : ",",
                          to, ok, stats.scale, same ? 1 : 0, stats.last_ms, stats.last_rects);
        // snprintf returns the length it wanted, so a row that did not fit is noticed here. used
        // stays where it was, and the closing bracket overwrites the partial row. The byte held
        // back above leaves room for bracket and terminator.
        if (n < 0 || used + size_t(n) >= sizeof steps - 1) break;
        used += size_t(n);
        first = false;
    }
    steps[used++] = ']';
    steps[used] = '\0';
    // Back to the scale the check found, whatever the steps did (a refused step included).
    if (current_scale() != restored) gl_renderer_step_internal_scale_now(restored);
    gl_renderer_sync_cpu();
    // The way back is checked as well, so three steps can report up to four mismatches.
    if (vram_hash() != hash0) ++mismatches;
    // "restored" is the scale read back from the renderer, not the saved number, so it shows
    // whether the return worked.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}", id, ull(hash0),
        mismatches, current_scale(), steps);
}
