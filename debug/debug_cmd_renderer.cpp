// The OpenGL renderer's switches (post anti-aliasing, FMV chroma smoothing, texture LOD and anisotropy, accurate
// blending, texture filtering, bloom, dithering, widescreen ablation, the wide fast path, texture-window
// batching), frame interpolation's state, and the renderer's VRAM copy read and compared with the GPU's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_cmd_internal.h"
#include "gl/gl_renderer.h"
#include "gpu/renderer.h"

namespace {

using ull = unsigned long long;

// A switch field: present, numeric and 0 or more.
bool switch_field(const char* line, const char* key, long* value) {
    // The value is overwritten in both cases, with -1 for an absent field. Callers take false as a
    // plain query and leave the setting alone, so a negative number can be sent to read it.
    bool present = false;
    *value = debug_field_long(line, key, -1, &present);
    return present && *value >= 0;
}

// A decimal number read with strtod after the first ':' that follows the key; -1 when the key is absent.
double decimal_field(const char* line, const char* key) {
    char quoted[64];
    // The quotes make the search match the whole name: strength is not found inside a longer key
    // that merely ends in it.
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* at = std::strstr(line, quoted);
    if (!at) return -1.0;
    const char* colon = std::strchr(at + std::strlen(quoted), ':');
    if (!colon) return -1.0;
    // Spaces and an opening quote are skipped, so 0.5 is read the same whether it is sent as a
    // number or as a string.
    const char* p = colon + 1;
    while (*p == ' ' || *p == '"') ++p;
    // Text that is no number comes back as 0.0, which callers can tell from the -1 of an absent
    // key.
    return std::strtod(p, nullptr);
}

// Callers pass what the renderer reports after the change, so the client sees the setting in force
// and not merely its own request.
void on_reply(int id, int on) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, on); }
void mode_reply(int id, int mode) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, mode); }

}  // namespace

void cmd_post_aa(int id, const char* line) {
    long v = 0;
    // Modes above 2 become 0 here, so a mode of 7 has the same effect as 0. The reply reads the
    // mode back together with the pass counter and GPU time.
    if (switch_field(line, "mode", &v)) gl_renderer_set_post_aa(v > 2 ? 0 : int(v));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), ull(gl_renderer_post_aa_passes()),
                          double(gl_renderer_post_aa_gpu_us()));
}

void cmd_fmv_chroma(int id, const char* line) {
    long v = 0;
    // Any number from 0 up is handed on without an upper limit; the reply shows what the renderer
    // made of it.
    if (switch_field(line, "on", &v)) gl_renderer_set_fmv_chroma_smoothing(int(v));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                          ull(gl_renderer_fmv_chroma_frames()));
}

void cmd_accurate_blending(int id, const char* line) {
    long v = 0;
    if (switch_field(line, "on", &v)) gl_renderer_set_accurate_blending(int(v));
    on_reply(id, gl_renderer_accurate_blending());
}

void cmd_texture_filter(int id, const char* line) {
    long v = 0;
    // Set and read through the gr_ interface, unlike the neighbouring switches, which address the
    // OpenGL renderer directly.
    if (switch_field(line, "mode", &v)) gr_set_texture_filter(int(v));
    mode_reply(id, gr_texture_filter());
}

void cmd_dithering(int id, const char* line) {
    long v = 0;
    if (switch_field(line, "mode", &v)) gl_renderer_set_dithering(int(v));
    mode_reply(id, gl_renderer_dithering());
}

void cmd_gl_ws_ablate(int id, const char* line) {
    long v = 0;
    // Values above 3 turn into 0 before the cast to unsigned.
    if (switch_field(line, "mode", &v)) gl_renderer_set_ws_ablate(v > 3 ? 0u : uint32_t(v));
    mode_reply(id, int(gl_renderer_get_ws_ablate()));
}

void cmd_gl_wide_fast(int id, const char* line) {
    long v = 0;
    if (switch_field(line, "on", &v)) gl_renderer_set_wide_fast(int(v));
    on_reply(id, gl_renderer_get_wide_fast());
}

void cmd_gl_texwin_batch(int id, const char* line) {
    long v = 0;
    if (switch_field(line, "on", &v)) gl_renderer_set_texture_window_batching(int(v));
    on_reply(id, int(gl_renderer_get_texture_window_batching()));
}

void cmd_texture_lod(int id, const char* line) {
    long mode = debug_field_long(line, "mode", -1), aniso = debug_field_long(line, "aniso", -1);
    // The setter takes both values at once, so one that is absent is filled in with the current
    // setting. With mode at 1, a request holding only an aniso of 8 ends up as the pair 1 and 8.
    // Without either field nothing is set.
    if (mode >= 0 || aniso >= 0) {
        if (mode < 0) mode = gl_renderer_texture_lod();
        if (aniso < 0) aniso = gl_renderer_anisotropy();
        gl_renderer_set_texture_lod(int(mode), int(aniso));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void cmd_bloom(int id, const char* line) {
    // An absent strength or threshold is -1, which is passed on as it is.
    const double strength = decimal_field(line, "strength"), threshold = decimal_field(line, "threshold");
    const long time = debug_field_long(line, "time", -1);
    GlBloomDebug b{};
    // One call carries the request down and fills in the statistics, and it is made even when the
    // request has no fields. An absent time arrives as 0xFFFFFFFF, the unsigned form of -1.
    gl_renderer_bloom_debug(float(strength), float(threshold), uint32_t(time), &b);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                          "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                          id, double(b.strength), double(b.threshold), ull(b.passes), ull(b.timed), b.us_mean,
                          ull(b.gen_timed), b.gen_us_mean, ull(b.reused));
}

void cmd_gl_interp(int id, const char*) {
    // Zeroed first, so the reply prints defined values even for results that the two calls leave
    // untouched.
    int enabled = 0, suspended = 0, history = 0, source = 0;
    double host = 0, target = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    uint32_t period = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host, &target, &swaps);
    gl_renderer_interpolation_source_diag(&source, &period, &captures, &duplicates);
    // The source is sent as a word: nonzero reads flip, zero reads vblank.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_hz\":%.3f,"
        "\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,\"duplicates\":%llu}",
        id, enabled, suspended, history, host, target, ull(swaps), source ? "flip" : "vblank", period, ull(captures),
        ull(duplicates));
}

// Does nothing: the client gets an empty reply.
void cmd_synth_recurse(int, const char*) {}

void cmd_gl_fbo_peek(int id, const char* line) {
    const long x = debug_field_long(line, "x", 0), y = debug_field_long(line, "y", 0);
    const long w = debug_clamp_count(debug_field_long(line, "w", 8), 128);
    const long h = debug_clamp_count(debug_field_long(line, "h", 1), 128);
    // 16384 pixels, 32 KiB on the stack. The limits of 128 on w and h above are what keep the read
    // inside this array, so the three numbers have to change together.
    uint16_t pixels[128 * 128];
    // x and y are not limited here; a rectangle that cannot be read is reported by the renderer
    // and ends the command.
    if (!gl_renderer_fbo_peek(int(x), int(y), int(w), int(h), pixels))
        return send_error(id, "GL pipeline inactive or rect out of range");
    int32_t dirty = 0;
    GlPendingUploadDiag up{};
    GlPackDiag pack{};
    // Taken after the read, so the dirty flag and the rectangles in the reply describe the state
    // the read left behind.
    gl_renderer_diag(&dirty, &up, &pack);
    // Four digits for each pixel plus a terminator, 65537 bytes for the largest rectangle.
    std::unique_ptr<char[]> hex(new (std::nothrow) char[size_t(w * h * 4 + 1)]);
    if (!hex) return send_error(id, "alloc failed");
    // Each call writes four digits and a terminator that the next call overwrites. Two pixels
    // 0x7FFF and 0x001F give 7fff001f.
    for (long i = 0; i < w * h; ++i) std::snprintf(hex.get() + 4 * i, 5, "%04x", unsigned(pixels[i]));
    hex[size_t(w * h * 4)] = '\0';
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
        "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
        id, int(x), int(y), int(w), int(h), dirty, up.count, up.x0, up.y0, up.x1, up.y1, pack.any, pack.x0, pack.y0,
        pack.x1, pack.y1, hex.get());
}

void cmd_gl_vram_diff(int id, const char*) {
    uint32_t count = 0;
    int32_t bbox[4] = {};
    int32_t xy[8][2] = {};
    uint16_t values[8][2] = {};
    // The result is one more than the number of samples: 1 means the comparison ran and returned
    // none, 4 means three samples, and 0 or less means there was nothing to compare.
    const int r = gl_renderer_vram_diff(&count, bbox, xy, values);
    if (r <= 0) return send_error(id, "GL pipeline inactive");
    int32_t dirty = 0;
    GlPendingUploadDiag up{};
    GlPackDiag pack{};
    gl_renderer_diag(&dirty, &up, &pack);
    // Eight samples need at most about 350 characters, so they fit even with the longest
    // coordinates.
    char samples[512] = "";
    size_t used = 0;
    for (int i = 0; i < r - 1 && i < 8; ++i) {
        const int n = std::snprintf(samples + used, sizeof samples - used, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]",
                                    i ? "," : "", xy[i][0], xy[i][1], unsigned(values[i][0]), unsigned(values[i][1]));
        // used moves on only past complete samples, so stopping here leaves it at the end of the
        // last whole one.
        if (n < 0 || used + size_t(n) >= sizeof samples) break;
        used += size_t(n);
    }
    // Cuts off whatever a truncated sample wrote beyond used, which keeps the JSON array well
    // formed.
    samples[used] = '\0';
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[%s]}",
        id, count, bbox[0], bbox[1], bbox[2], bbox[3], dirty, samples);
}
