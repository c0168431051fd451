// Renderer interface: thin forwarders to the selected back end, plus the HD-texture bookkeeping and the
// upload window that the interface adds around them.
#include "gpu/renderer.h"

#include <cstdio>
#include <cstring>

#include "gpu/neighbours.h"

namespace {

// Never null: it starts at the software table, and the functions that change it either store a
// table or keep the old one. The forwarders can therefore call required slots unchecked and test
// just the optional ones.
const gr_backend_ops* g_b = &SW_BACKEND;
// The kind actually running, not the one asked for: a failed request leaves 0 here.
int g_effective = 0;  // 0 software, 1 opengl, 2 vulkan
int g_hd_offset_x = 0;
int g_hd_offset_y = 0;
// Copies of the last texture window and semi-transparency flag sent to the back end. The table has
// no getters for them, and hd_observe_draw has to pass them on.
uint32_t g_hd_texture_window = 0;
int g_hd_semi = 0;
// Lasts for one triangle: gr_set_perspective_triangle sets it, hd_observe_triangle reads it, and
// each triangle draw clears it at the end.
int g_hd_perspective = 0;
uint64_t g_draw_work = 0;  // pixels the drawing commands have asked of the renderer (see gr_draw_work)

// The HD texture session's answers; without one installed there is no session to observe or to tell anything.
bool hd_active() {
    const auto active = g_gpu_hdtex_hooks.active;
    return active && active();
}
bool hd_dump_enabled() {
    const auto dump_enabled = g_gpu_hdtex_hooks.dump_enabled;
    return dump_enabled && dump_enabled();
}
// uv_box holds inclusive texel bounds in the order u min, v min, u max, v max.
void hd_observe_draw(int texpage, int clut_x, int clut_y, const int* uv_box) {
    if (const auto observe_draw = g_gpu_hdtex_hooks.observe_draw)
        observe_draw(texpage, clut_x, clut_y, uv_box, g_hd_texture_window, g_hd_semi);
}

// Reports an overwritten region by one route: the back end's own note slot if it has one, else the
// session hook. It does not ask whether a session is active, so callers check hd_active first.
void hd_note_or_invalidate(int x, int y, int w, int h) {
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(0, x, y, w, h, 0, 0);
    else if (const auto invalidate = g_gpu_hdtex_hooks.invalidate)
        invalidate(x, y, w, h);
}

// A draw overwrote the inclusive box; tell the HD session which part of the drawing area that was. The box
// already carries the drawing offset (the decoder adds it before every draw), so it is not moved again: a
// second move would invalidate a region the draw never touched and leave the real one stale.
void hd_invalidate_draw(int x0, int y0, int x1, int y1) {
    if (!hd_active()) return;
    int l = 0, t = 0, r = 1023, b = 511;
    g_b->get_draw_area(&l, &t, &r, &b);
    if (x0 < l) x0 = l;
    if (y0 < t) y0 = t;
    if (x1 > r) x1 = r;
    if (y1 > b) y1 = b;
    if (x0 > x1 || y0 > y1) return;
    // Inclusive bounds become a size: with a left edge of 0, a box from -10 to 20 is clipped to 0
    // to 20 and reported as 21 wide.
    hd_note_or_invalidate(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

int min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// Texture coordinates wrap at 256. Bounds that differ in bit 8 or above lie in different 256-texel
// pages, so the wrapped range splits in two and the full axis is stored: 250 and 260 give an XOR
// of 510, hence 0 to 255. Bounds of 260 and 270 share a page and become 4 to 14.
void store_axis(int mn, int mx, int* lo, int* hi) {
    if ((mn ^ mx) >= 256) {
        *lo = 0, *hi = 255;
    } else {
        *lo = mn & 0xFF, *hi = mx & 0xFF;
    }
}

// Works out the texels a triangle can sample and reports them for dumping. Where a coordinate runs
// along just one screen axis, its far end is treated as exclusive, so the affine branch finds that
// direction and trims one texel. The perspective branch keeps the vertex range untrimmed.
void hd_observe_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
                         int clut_x, int clut_y, int texpage) {
    if (g_effective == 1 || !hd_dump_enabled()) return;
    int rect[4];
    int umin = min3(u0, u1, u2), umax = max3(u0, u1, u2);
    int vmin = min3(v0, v1, v2), vmax = max3(v0, v1, v2);
    if (g_hd_perspective) {
        store_axis(umin, umax, &rect[0], &rect[2]);
        store_axis(vmin, vmax, &rect[1], &rect[3]);
    } else {
        // Twice the signed area. A degenerate triangle gives zero, so du and dv stay 0 and no end
        // is trimmed.
        long long a = (long long)(x1 - x0) * (y2 - y0) - (long long)(x2 - x0) * (y1 - y0);
        long long du = 0, dv = 0;
        if (a != 0) {
            // gx and gy are the numerators of the coordinate's screen gradients, both over the
            // area a. The result is the slope along the one axis where it changes, or 0 if it
            // changes along both or neither. For (0,0), (16,0), (0,16) with u of 0, 16, 0: a is
            // 256, gx 256, gy 0, so u rises and 0 to 16 becomes 0 to 15.
            auto dir = [&](int c0, int c1, int c2) {
                long long gx = (long long)c2 * (y0 - y1) - (long long)c1 * (y0 - y2) - (long long)c0 * (y2 - y1);
                long long gy = (long long)c1 * (x0 - x2) + (long long)c0 * (x2 - x1) + (long long)c2 * (x1 - x0);
                long long d = gx == 0 ? gy : (gy == 0 ? gx : 0);
                // Only the sign matters to adjust, so flipping it for a negative area replaces the
                // division and makes both windings agree.
                return a < 0 ? -d : d;
            };
            du = dir(u0, u1, u2);
            dv = dir(v0, v1, v2);
        }
        // A rising coordinate loses its maximum, a falling one its minimum: the same triangle with
        // u of 16, 0, 16 gives 1 to 16. The mx > mn test keeps at least one texel.
        auto adjust = [](int& mn, int& mx, long long d) {
            if (mx > mn && d > 0) --mx;
            if (mx > mn && d < 0) ++mn;
        };
        adjust(umin, umax, du);
        adjust(vmin, vmax, dv);
        // Unlike the perspective branch, a page crossing on either axis widens both.
        if ((umin ^ umax) >= 256 || (vmin ^ vmax) >= 256) {
            rect[0] = 0, rect[1] = 0, rect[2] = 255, rect[3] = 255;
        } else {
            rect[0] = umin & 0xFF, rect[1] = vmin & 0xFF, rect[2] = umax & 0xFF, rect[3] = vmax & 0xFF;
        }
    }
    hd_observe_draw(texpage, clut_x, clut_y, rect);
}

void hd_observe_rect(int u0, int v0, int u1, int v1, int clut_x, int clut_y, int texpage) {
    if (g_effective == 1 || !hd_dump_enabled()) return;
    // The start texel is included and the end texel is not, in either direction: 0 to 16 gives 0
    // to 15, and 16 to 0 gives 1 to 16. Equal ends keep that single texel.
    auto axis = [](int s, int e, int& mn, int& mx) {
        mn = s < e ? s : e;
        mx = s < e ? e : s;
        if (e > s)
            --mx;  // runs upwards: the end is exclusive
        else if (e < s && e + 1 <= mx)
            mn = e + 1;  // runs downwards
    };
    int umin, umax, vmin, vmax;
    axis(u0, u1, umin, umax);
    axis(v0, v1, vmin, vmax);
    int rect[4];
    if ((umin ^ umax) >= 256 || (vmin ^ vmax) >= 256) {
        rect[0] = 0, rect[1] = 0, rect[2] = 255, rect[3] = 255;
    } else {
        rect[0] = umin & 0xFF, rect[1] = vmin & 0xFF, rect[2] = umax & 0xFF, rect[3] = vmax & 0xFF;
    }
    hd_observe_draw(texpage, clut_x, clut_y, rect);
}

// Drawing work in pixels, counted from the primitive's own size before any clipping: a rectangle's area, a
// triangle's half bounding box, a line's longer axis. It stands for the time the console's GPU spends on it.
void note_rect_work(int w, int h) {
    // Sizes of zero or less add nothing; a negative one converted to unsigned would add a huge
    // amount.
    if (w > 0 && h > 0) g_draw_work += uint64_t(w) * uint64_t(h);
}
// Both ends of each span count, hence the + 1, and the half is rounded up so that a single point
// still costs 1. Spans of 10 by 10 give (100 + 1) / 2 = 50.
void note_triangle_work(int x0, int y0, int x1, int y1, int x2, int y2) {
    const uint64_t w = uint64_t(int64_t(max3(x0, x1, x2)) - min3(x0, x1, x2) + 1);
    const uint64_t h = uint64_t(int64_t(max3(y0, y1, y2)) - min3(y0, y1, y2) + 1);
    g_draw_work += (w * h + 1) / 2;
}
// Counts both endpoints: (0,0) to (10,4) is 11 pixels, and a line of one point is 1.
void note_line_work(int x0, int y0, int x1, int y1) {
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    g_draw_work += uint64_t(ax > ay ? ax : ay) + 1;
}

void rect_invalidate(int x, int y, int w, int h) {
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

}  // namespace

extern "C" {

// ---- Selection ---------------------------------------------------------------------------------------------

void gr_set_backend(int kind) {
    // Swaps the table pointer and the kind together. No init or state setter runs here, so callers
    // must send the new table its state. Kinds other than 1 and 2 select software without a
    // message.
    const gr_backend_ops* ops = nullptr;
    const char* label = nullptr;
    if (kind == 1) {
        const auto gl_backend = g_gpu_renderer_hooks.backend;
        ops = gl_backend ? gl_backend() : nullptr;
        label = "opengl";
    } else if (kind == 2) {
        ops = vk_backend_get();
        label = "vulkan";
    } else {
        g_b = &SW_BACKEND;
        g_effective = 0;
        return;
    }
    if (ops) {
        g_b = ops;
        g_effective = kind;
        std::printf("kelvardin: renderer = %s (%s)\n", label, ops->name);
    } else {
        std::printf("kelvardin: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                    label);
        // Resetting the kind as well makes gr_backend report 0 after a failed request, even if
        // another back end was running before.
        g_b = &SW_BACKEND;
        g_effective = 0;
    }
    std::fflush(stdout);
}

int gr_backend(void) { return g_effective; }

// Asks the hook for the OpenGL table again, so a different table offered since selection takes
// effect. A null answer keeps the present one.
void gr_refresh_backend(void) {
    if (g_effective != 1) return;
    const auto gl_backend = g_gpu_renderer_hooks.backend;
    const gr_backend_ops* ops = gl_backend ? gl_backend() : nullptr;
    if (ops) g_b = ops;
}

int gr_wide_supported(void) { return g_b->render_wide_display != nullptr; }
const gr_backend_ops* gr_current_ops_for_test(void) { return g_b; }

// A null table forces kind 0 whatever effective_kind says, which keeps the pair consistent. init
// is not called.
void gr_install_backend_for_test(const gr_backend_ops* ops, int effective_kind) {
    g_b = ops ? ops : &SW_BACKEND;
    g_effective = ops ? effective_kind : 0;
}

// ---- Forwarders ----------------------------------------------------------------------------------------------

void gr_init(uint16_t* vram) {
    // The session gets the VRAM pointer before the back end starts on it. g_draw_work is not reset
    // here and keeps counting.
    if (const auto set_vram = g_gpu_hdtex_hooks.set_vram) set_vram(vram);
    g_b->init(vram);
    g_hd_offset_x = g_hd_offset_y = 0;
    g_hd_texture_window = 0;
    g_hd_perspective = 0;
    g_hd_semi = 0;
}

void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int mode) { g_b->set_texture_filter(mode); }
int gr_texture_filter(void) { return g_b->texture_filter(); }

void gr_set_semi_transparency(int enabled, int mode) {
    g_b->set_semi_transparency(enabled, mode);
    g_hd_semi = enabled;
}

void gr_set_mask_bits(int set_bit, int check_bit) { g_b->set_mask_bits(set_bit, check_bit); }

void gr_set_texture_window(uint32_t value) {
    g_b->set_texture_window(value);
    g_hd_texture_window = value;
}

void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }

void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // Set only if all three q values are positive: q of 1, 0.5 and 0 leaves the affine texel box
    // in use. The back end still receives valid and q unchanged.
    g_hd_perspective = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
}

void gr_set_dither(int enabled) {
    if (g_b->set_dither) g_b->set_dither(enabled);
}

void gr_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, z0, z1, z2);
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    note_rect_work(w, h);
    g_b->fill_rect(x, y, w, h, colour);
    // Reported at full size, without the drawing-area clipping that hd_invalidate_draw applies.
    if (hd_active()) hd_note_or_invalidate(x, y, w, h);
}

void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    note_rect_work(w, h);
    if (!hd_active()) {
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        return;
    }
    // Kinds 3 and 4 bracket the copy, so the note comes both before the pixels move and after.
    // Kind 3 lists the destination first and the source last, the reverse of begin_copy below.
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(3, dx, dy, w, h, sx, sy);
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        g_b->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
    } else {
        const auto begin_copy = g_gpu_hdtex_hooks.begin_copy;
        const auto end_copy = g_gpu_hdtex_hooks.end_copy;
        if (begin_copy) begin_copy(sx, sy, dx, dy, w, h);
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        if (end_copy) end_copy();
    }
}

// The triangle calls share one order: count the work, observe any texture, draw, invalidate the
// covered box, clear the perspective flag. The flag is cleared even for untextured triangles, or
// it would reach the next textured one.
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    note_triangle_work(x0, y0, x1, y1, x2, y2);
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    hd_invalidate_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    note_triangle_work(x0, y0, x1, y1, x2, y2);
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    hd_invalidate_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, int clut_x, int clut_y, int texpage) {
    note_triangle_work(x0, y0, x1, y1, x2, y2);
    // Observed before drawing, as the draw may overwrite the very VRAM its texture is read from.
    hd_observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    hd_invalidate_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                      int texpage, int raw) {
    note_triangle_work(x0, y0, x1, y1, x2, y2);
    hd_observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                       texpage, raw);
    hd_invalidate_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    note_rect_work(w, h);
    g_b->draw_flat_rect(x, y, w, h, colour);
    rect_invalidate(x, y, w, h);
}

// One texel per pixel, so the end coordinates are start plus size: u = 240 and w = 32 cover 240 to
// 271, which crosses a page and is reported as the full 256 by 256 box.
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
    note_rect_work(w, h);
    hd_observe_rect(u, v, u + w, v + h, clut_x, clut_y, texpage);
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    rect_invalidate(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                  int texpage) {
    note_rect_work(w, h);
    hd_observe_rect(u0, v0, u1, v1, clut_x, clut_y, texpage);
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    rect_invalidate(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
    note_line_work(x0, y0, x1, y1);
    g_b->draw_line(x0, y0, x1, y1, colour);
    hd_invalidate_draw(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0);
}

void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    note_line_work(x0, y0, x1, y1);
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    hd_invalidate_draw(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0);
}

uint64_t gr_draw_work(void) { return g_draw_work; }

int gr_render_display(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h) {
    return g_b->render_display(dst, pitch_bytes, x, y, w, h);
}
int gr_render_display_hires(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h) {
    return g_b->render_display_hires(dst, pitch_bytes, x, y, w, h);
}

void gr_vram_write(int x, int y, uint16_t value) {
    g_b->vram_write(x, y, value);
    if (hd_active()) hd_note_or_invalidate(x, y, 1, 1);
}

uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }

// The session is told once the pixels are in VRAM. An upload has its own note kind, and its hook
// also takes the pixel data, so hd_note_or_invalidate does not serve here.
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    g_b->vram_transfer_in(x, y, w, h, pixels);
    if (hd_active()) {
        if (g_b->hd_texture_note)
            g_b->hd_texture_note(1, x, y, w, h, 0, 0);
        else if (const auto track_upload = g_gpu_hdtex_hooks.track_upload)
            track_upload(x, y, w, h, pixels);
    }
}

void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels) { g_b->vram_transfer_out(x, y, w, h, pixels); }

// First half of an upload: opens the window on the back end, then announces the target region,
// before any pixel arrives. gr_vram_upload_commit finishes it.
void gr_vram_upload_begin(int x, int y, int w, int h) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    if (hd_active()) {
        if (g_b->hd_texture_note)
            g_b->hd_texture_note(2, x, y, w, h, 0, 0);
        else if (const auto begin_upload = g_gpu_hdtex_hooks.begin_upload)
            begin_upload(x, y, w, h);
    }
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
    // Pixels go in while the window is still open; closing first would place the transfer outside
    // it.
    gr_vram_transfer_in(x, y, w, h, pixels);
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

void gr_vram_upload_set_open(int open) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(open != 0);
}

void gr_set_draw_area(int left, int top, int right, int bottom) { g_b->set_draw_area(left, top, right, bottom); }

void gr_set_draw_offset(int x, int y) {
    g_b->set_draw_offset(x, y);
    g_hd_offset_x = x;
    g_hd_offset_y = y;
}

void gr_wide_configure(int width, int offset) {
    if (g_b->wide_configure) g_b->wide_configure(width, offset);
}
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}
void gr_wide_set_target(int base_x) {
    if (g_b->wide_set_target) g_b->wide_set_target(base_x);
}
void gr_wide_disable_target(void) {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int base_x, int y, int h, uint16_t colour) {
    if (g_b->wide_clear) g_b->wide_clear(base_x, y, h, colour);
}
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t colour, int flags) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(base_x, y, h, colour, flags);
}
int gr_render_wide_display(uint32_t* dst, int pitch_bytes, int base_x, int y, int h) {
    return g_b->render_wide_display ? g_b->render_wide_display(dst, pitch_bytes, base_x, y, h) : 0;
}
int gr_wide_dump_full(uint32_t* dst, int capacity, int* width, int* height, int base_x) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(dst, capacity, width, height, base_x) : 0;
}

// ---- Vulkan: no back end behind these in this build --------------------------------------------------------

const gr_backend_ops* vk_backend_get(void) { return nullptr; }
int vk_perf_json(char* buffer, int size) {
    // Three bytes hold the two brackets and the terminator, which the returned length of 2 leaves
    // out.
    if (!buffer || size < 3) return 0;
    std::memcpy(buffer, "[]", 3);
    return 2;
}
void vk_renderer_sync_cpu(void) {}

}  // extern "C"
