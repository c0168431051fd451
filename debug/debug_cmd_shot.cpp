// Pictures of the guest display written as PNG files: the display as the GPU front end scans it out, at the
// renderer's internal scale, the native-wide surface and composition, the display ring's frames, the present
// path's and the host OSD's pictures. Every path is echoed escaped; every file is complete or absent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_cmd_internal.h"
#include "debug/debug_png.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen.h"
#include "present/present.h"

namespace {

// The request's path (511 characters at most) or the command's default name, and the path as a reply echoes it.
struct ShotPath {
    ShotPath(const char* line, const char* fallback) {
        // given tells a path from the request from a default. Commands without a default pass null
        // and must test both given and the first character before they use the path.
        if (!json_get_str(line, "path", path, sizeof path)) {
            if (fallback) std::snprintf(path, sizeof path, "%s", fallback);
            given = false;
        }
        // Done last, so the echo holds the path really used, the default included.
        json_escape_string(echo, sizeof echo, path);
    }
    char path[512] = {};
    char echo[512 * 6 + 1] = {};
    bool given = true;
};

// The pixel buffers come from malloc, so they have to go back through free and not through delete.
struct Freer {
    void operator()(void* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t, Freer>;

// rgb of w x h display pixels, from VRAM (the front end's, or a copy) as the display record scans it out.
Bytes display_rgb(const uint16_t* vram, const GpuDisplayInfo& info, int w, int h) {
    // The extra byte keeps the request above zero, since malloc(0) may return null and would look
    // like a failure.
    Bytes rgb(static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * 3 + 1)));
    if (!rgb) return rgb;
    uint8_t* out = rgb.get();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, out += 3) {
            // A null vram reads the front end's current VRAM, while a ring entry passes its own
            // copy. Both take the geometry and colour depth from info.
            if (vram)
                gpu_display_pixel_rgb_in(vram, &info, x, y, out, out + 1, out + 2);
            else
                gpu_display_pixel_rgb(&info, x, y, out, out + 1, out + 2);
        }
    return rgb;
}

// Has to be checked before the buffer size is worked out: a negative width would turn into a huge
// size_t.
bool display_off(const GpuDisplayInfo& info) { return info.disabled || info.width <= 0 || info.height <= 0; }

int min_int(int a, int b) { return a < b ? a : b; }

}  // namespace

void cmd_screenshot_file(int id, const char* line) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (display_off(info)) return send_error(id, "display disabled");
    // The pixels are read from VRAM on the CPU side, so what the renderers have drawn must be
    // brought back before display_rgb runs. Both are asked, whichever one is active; a 24-bit
    // display skips this.
    if (!info.depth24) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
    }
    const ShotPath p(line, "psx_screenshot.png");
    // The caps bound the picture at 640 x 512 whatever the display record claims.
    const int w = min_int(info.width, 640), h = min_int(info.height, 512);
    Bytes rgb = display_rgb(nullptr, info, w, h);
    if (!rgb) return send_error(id, "alloc failed");
    // debug_png_save returns null on success and otherwise the text for the error reply.
    if (const char* failure = debug_png_save(p.path, rgb.get(), w, h)) return send_error(id, failure);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, p.echo, unsigned(w),
                          unsigned(h));
}

void cmd_screenshot_hires(int id, const char* line) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (display_off(info)) return send_error(id, "display disabled");
    if (info.depth24) return send_error(id, "24bpp scanout (unsupported)");
    // A scale of 0 or 1 both mean the native size, and 1 keeps the products below from becoming
    // zero.
    int s = gr_scale();
    if (s < 2) s = 1;
    const ShotPath p(line, "psx_screenshot_hires.png");
    const int w = min_int(info.width, 640), h = min_int(info.height, 512);
    // At scale 4 a 320 x 240 display becomes 1280 x 960, with a row of 5120 bytes.
    int W = s * w, H = s * h;
    std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[size_t(W) * size_t(H)]());
    if (!pixels) return send_error(id, "alloc failed");
    const int x = info.display_x, y = info.display_y;
    int got_w = 0, got_h = 0;
    // First choice: the OpenGL renderer's own high-resolution surface. A result of any other size
    // is refused, because the rows in the buffer would not match W.
    bool have = gr_backend() == 1 && s > 1 &&
                gl_renderer_read_display_hires(x, y, w, h, pixels.get(), W * H, &got_w, &got_h) >= 1 && got_w == W &&
                got_h == H;
    // Second choice: rendering at full scale, accepted only if it covers all W x H pixels.
    if (!have) have = gr_render_display_hires(pixels.get(), W * 4, x, y, w, h) >= W * H;
    // Last choice: the picture at native size, packed into the start of the same buffer with a
    // pitch of w * 4.
    if (!have && gr_render_display(pixels.get(), w * 4, x, y, w, h) >= w * h) {
        have = true;
        // The size and scale must follow the fallback, or the PNG would be read with the wrong row
        // length and the reply would claim a scale it lacks.
        s = 1, W = w, H = h;
    }
    if (!have) return send_error(id, "no display surface");
    Bytes rgb(debug_argb_to_rgb(pixels.get(), size_t(W) * size_t(H)));
    // The scaled picture is freed before encoding, so it does not add to the encoder's memory.
    pixels.reset();
    if (!rgb) return send_error(id, "alloc failed");
    if (const char* failure = debug_png_save(p.path, rgb.get(), W, H)) return send_error(id, failure);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id, p.echo,
                          unsigned(W), unsigned(H), s);
}

void cmd_dump_buffer(int id, const char* line) {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    const long y = debug_field_long(line, "y", 0);
    const ShotPath p(line, "psx_buffer.png");
    // A hand-made display record: a fixed 512 x 240 area from the left edge of VRAM at row y. The
    // fields left at zero keep depth24 off, so the area is read as 16-bit pixels whatever mode the
    // display is in.
    GpuDisplayInfo info{};
    info.display_x = 0;
    info.display_y = int32_t(y);
    info.width = 512;
    info.height = 240;
    Bytes rgb = display_rgb(nullptr, info, 512, 240);
    if (!rgb) return send_error(id, "alloc failed");
    if (const char* failure = debug_png_save(p.path, rgb.get(), 512, 240)) return send_error(id, failure);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, p.echo, int(y));
}

namespace {

// The display-ring entry a request names, or null with the error answered.
const DebugDisplayEntry* ring_entry(int id, const char* line, const ShotPath& p, long* frame_out) {
    // Has to precede any look at the ring; cmd_display_ring_stats begins with the same call.
    gl_renderer_render_thread_sync("display_ring");
    bool present = false;
    const long frame = debug_field_long(line, "frame", -1, &present);
    // The comma operator sends the error and then yields null, so the caller only has to return.
    if (!present || frame < 0) return send_error(id, "missing frame"), nullptr;
    if (!p.given || !p.path[0]) return send_error(id, "missing path"), nullptr;
    if (!debug_display_ring().pixels) return send_error(id, "display ring not started"), nullptr;
    const DebugDisplayEntry& e = debug_display_ring().entries[uint64_t(frame) % kDebugDisplayRingSize];
    // Frames a multiple of the ring size apart share a slot, so the stored number is compared as
    // well. Otherwise a request for an old frame would get the picture of a newer one.
    if (!e.valid || e.frame != int32_t(frame)) return send_error(id, "frame not in display ring"), nullptr;
    *frame_out = frame;
    return &e;
}

}  // namespace

void cmd_display_ring_get(int id, const char* line) {
    const ShotPath p(line, nullptr);
    long frame = 0;
    const DebugDisplayEntry* e = ring_entry(id, line, p, &frame);
    if (!e) return;
    const int w = min_int(e->info.width, 640), h = min_int(e->info.height, 512);
    // Uses the pixels and the display record saved with the frame, so later changes of mode or
    // VRAM do not affect the picture.
    Bytes rgb = display_rgb(e->pixels, e->info, w, h);
    if (!rgb) return send_error(id, "alloc failed");
    if (const char* failure = debug_png_save(p.path, rgb.get(), w, h)) return send_error(id, failure);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", id,
        int(frame), p.echo, unsigned(w), unsigned(h), e->info.depth24 ? 1 : 0);
}

void cmd_display_ring_aux(int id, const char* line) {
    const ShotPath p(line, nullptr);
    long frame = 0;
    const DebugDisplayEntry* e = ring_entry(id, line, p, &frame);
    if (!e) return;
    // Little-endian 16-bit words, row-major 1024 x 512: the host's own order on every machine this builds for.
    if (const char* failure = debug_raw_save(p.path, e->pixels, kDebugVramPixels * sizeof(uint16_t)))
        return send_error(id, failure);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, int(frame),
                          p.echo, unsigned(kDebugVramPixels));
}

void cmd_display_ring_stats(int id, const char*) {
    gl_renderer_render_thread_sync("display_ring");
    // Also serves as the marker for the first entry found, which sets both oldest and newest. With
    // no entries, or a ring that was not started, all three stay 0.
    int valid = 0;
    uint32_t oldest = 0, newest = 0;
    if (debug_display_ring().pixels)
        for (const DebugDisplayEntry& e : debug_display_ring().entries) {
            if (!e.valid) continue;
            const uint32_t f = uint32_t(e.frame);
            if (!valid || f < oldest) oldest = f;
            if (!valid || f > newest) newest = f;
            ++valid;
        }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
        int(kDebugDisplayRingSize), valid, oldest, newest);
}

namespace {

// A whole wide surface in a buffer of `capacity` pixels; false when the renderer has none or it would not fit.
bool wide_surface(uint32_t* buffer, int64_t capacity, int base_x, int* w, int* h) {
    *w = *h = 0;
    // The capacity is narrowed to int, so callers must keep it below 2^31; the largest used here
    // is 268435455.
    if (gr_wide_dump_full(buffer, int(capacity), w, h, base_x) <= 0) return false;
    // The reported size is checked again in 64 bits, since callers index the buffer with it.
    return *w > 0 && *h > 0 && int64_t(*w) * int64_t(*h) <= capacity;
}

// Rows [top, top + rows) of a w-wide surface as a PNG, the reply's error answered on failure.
bool save_rows(int id, const char* path, const uint32_t* pixels, int w, int top, int rows) {
    // The band is not checked here: top + rows must lie within the surface. On false the error has
    // already been sent, and the caller must return without a second reply.
    Bytes rgb(debug_argb_to_rgb(pixels + size_t(top) * size_t(w), size_t(w) * size_t(rows)));
    if (!rgb) return send_error(id, "alloc failed"), false;
    if (const char* failure = debug_png_save(path, rgb.get(), w, rows)) return send_error(id, failure), false;
    return true;
}

}  // namespace

void cmd_wide_full(int id, const char* line) {
    gl_renderer_sync_cpu();
    const long base_x = debug_field_long(line, "base_x", 0);
    const ShotPath p(line, "psx_wide_full.png");
    // 2048 x 2048 pixels, or 16 MiB; a surface that does not fit is answered as an error.
    constexpr int64_t kCapacity = 4194304;
    std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[kCapacity]);
    if (!pixels) return send_error(id, "alloc failed");
    int w = 0, h = 0;
    if (!wide_surface(pixels.get(), kCapacity, int(base_x), &w, &h))
        return send_error(id, "no wide surface (SW backend? native-wide engaged?)");
    if (!save_rows(id, p.path, pixels.get(), w, 0, h)) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, p.echo, w, h);
}

void cmd_screenshot_wide_hires(int id, const char* line) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // The width is not tested, because the wide picture takes its own from the surface.
    if (info.disabled || info.height <= 0) return send_error(id, "display disabled");
    int s = gr_scale();
    if (s < 2) s = 1;
    const long base_x = debug_field_long(line, "base_x", info.display_x);
    const ShotPath p(line, "psx_screenshot_wide_hires.png");
    // In 64 bits: the product overflows 32 bits at large scales.
    int64_t n = int64_t(s) * s * int64_t(ws_nw_present_width()) * (int64_t(info.display_y) + info.height);
    // The estimate is used only between 67108865 and 268435455 pixels. A smaller one is raised to
    // 67108864, and a larger one falls back to that too, leaving wide_surface to refuse what does
    // not fit.
    if (n < 67108865 || n > 268435455) n = 67108864;
    std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[size_t(n)]);
    if (!pixels) return send_error(id, "alloc failed");
    int w = 0, h = 0;
    if (!wide_surface(pixels.get(), n, int(base_x), &w, &h))
        return send_error(id, "no wide surface (native-wide not engaged?)");
    // The display's first row in scaled pixels, not below 0. At scale 2 with display_y 16 and
    // height 240, top is 32 and the band 480 rows.
    const int64_t top = int64_t(s) * info.display_y > 0 ? int64_t(s) * info.display_y : 0;
    const int64_t band = int64_t(s) * info.height;
    // Cuts the band at the end of the surface: in that example a surface of 480 rows leaves 448,
    // while one of 600 keeps all 480. The result is zero or negative when the surface ends at or
    // above top.
    const int64_t rows = h < band + top ? h - top : band;
    if (rows <= 0) return send_error(id, "display band outside the surface");
    if (!save_rows(id, p.path, pixels.get(), w, int(top), int(rows))) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, p.echo,
                          w, int(rows), s);
}

void cmd_wide_shot(int id, const char* line) {
    const ShotPath p(line, "psx_wide.png");
    int w = 0, h = 0;
    if (const char* failure = write_wide_png(p.path, &w, &h)) return send_error(id, failure);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, p.echo, w, h);
}

void cmd_screenshot(int id, const char* line) {
    // Takes the wide composition only if the backend supports it and extra width is in use,
    // otherwise the plain display. The request is passed on whole, so the default file name
    // depends on the branch.
    if (gr_wide_supported() && ws_nw_extra() > 0) return cmd_wide_shot(id, line);
    cmd_screenshot_file(id, line);
}

void cmd_present_shot(int id, const char* line) {
    const ShotPath p(line, "psx_present_shot.png");
    // Only stages the shot, so a successful reply does not mean the file exists yet.
    // cmd_present_shot_seq reports the sequence number and the write result to poll for.
    if (!present_shot_request(p.path))
        return send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present "
                              "readback)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, p.echo,
                          present_shot_seq());
}

void cmd_present_shot_seq(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, present_shot_seq(), present_shot_ok());
}

void cmd_host_osd_shot(int id, const char* line) {
    const ShotPath p(line, nullptr);
    if (!p.given || !p.path[0]) return send_error(id, "need path");
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    // The image is borrowed: it is converted into a separate buffer and not freed here.
    if (!host_osd_image(&pixels, &w, &h) || !pixels || w <= 0 || h <= 0)
        return send_error(id, "no host OSD text image");
    Bytes rgb(debug_argb_to_rgb(pixels, size_t(w) * size_t(h)));
    if (!rgb) return send_error(id, "alloc failed");
    // The detailed message of the encoder is replaced by one fixed error text.
    if (debug_png_save(p.path, rgb.get(), w, h)) return send_error(id, "png write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}
