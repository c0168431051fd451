// Native-wide drawing: the HUD moved out to the corners, full-screen masks and rectangles enlarged over the
// margins, background quads stretched, radial masks scaled, the per-packet view of a scrolled layer, and the
// screen-tag transforms of projection mode.
#include <cmath>

#include "diag/guest_bus_port.h"
#include "gpu/gpu_hooks.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen_internal.h"
#include "gte/pgxp.h"

namespace ws {
namespace {

bool explicit_anchor_nw(int* side) { return native_wide_active() && ws_explicit_hud_anchor(side); }

// Reduces an anchor side of any size to a direction, so that the shift is one offset at most.
int sign_of(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The projection squeeze of an offset v: (v * num + sign(v) * (den / 2)) / den, ties away from zero.
int squeeze(int v) {
    // With 3/4, an offset of 5 gives (15 + 2) / 4 = 4 and -5 gives -4. Division truncates towards
    // zero, so the half must carry the sign to keep mirrored vertices mirrored.
    const int64_t s = v >= 0 ? 1 : -1;
    return int((int64_t(v) * ws_xnum + s * (ws_xden / 2)) / ws_xden);
}

}  // namespace
}  // namespace ws

using namespace ws;

extern "C" {

// Returns the columns to add to x. A role or an explicit anchor decides first; only then does the
// position on screen count, and only for packets in the configured range or with the corner switch
// on.
int ws_nw_hud_shift(int x, int w) {
    if (!native_wide_active()) return 0;
    if (g_bg2d_host_size != 0 && ws_tagged_world_primitive()) return 0;
    const int off = ws_nw_configured_offset();
    if (off <= 0) return 0;
    int side = 0;
    // A role with side 0 falls through to the next tests, whereas an explicit anchor with side 0
    // ends the search with no shift.
    if (role_side(&side) && side != 0) return side * off;
    if (explicit_anchor_nw(&side)) return sign_of(side) * off;
    // The range is compared without segment bits, while 0xFFFFFFFF in the raw value means that the
    // packet has no source address. An empty range matches nothing.
    const uint32_t src = gpu::g_regs.gp0_cmd_source_addr & 0x1FFFFFFFu;
    const bool in_range = ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                          gpu::g_regs.gp0_cmd_source_addr != 0xFFFFFFFFu && src >= ws_nw_left_hud_packet_lo &&
                          src < ws_nw_left_hud_packet_hi;
    if (!in_range && !ws_nw_hud_corners) return 0;
    if (ws_anchor_addr && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    // e is six times the distance of the centre from the view's left edge, which avoids fractions.
    // In a 320 view a 40-wide item at x 10 gives 180, below 640, and moves left; at 140 it gives
    // 960 and stays; at 270 it gives 1740, above 1280, and moves right.
    const int e = 6 * x + 3 * w - 6 * ws_disp_x(), f = ws_disp_w();
    if (e < 2 * f) return -off;
    if (e > 4 * f) return off;
    return 0;
}

// One shift from the bounding box is applied to all vertices, so the shape is not distorted. n
// must be at least 1, as the first vertex is read before the loop.
void ws_nw_hud_shift_vertices(int* xs, int n) {
    int shift;
    int side = 0;
    if (explicit_anchor_nw(&side)) {
        shift = sign_of(side) * ws_nw_configured_offset();
    } else {
        // With an anchor address configured, vertices without an explicit anchor stay where they
        // are.
        if (ws_anchor_addr) return;
        int mn = xs[0], mx = xs[0];
        for (int i = 1; i < n; ++i) {
            mn = xs[i] < mn ? xs[i] : mn;
            mx = xs[i] > mx ? xs[i] : mx;
        }
        shift = ws_nw_hud_shift(mn, mx - mn);
    }
    if (shift == 0) return;
    for (int i = 0; i < n; ++i) xs[i] += shift;
}

// A textured polygon that the GTE clamped at the screen limit (or whose division overflowed) reaches into the
// margins wrongly: the OpenGL back end redraws it from its vertices' precise projections instead.
int native_wide_projective_draw(void) {
    const GpuRegisters& r = gpu::g_regs;
    const auto projective_supported = g_gpu_renderer_hooks.projective_supported;
    const auto draw_projected_triangle = g_gpu_renderer_hooks.draw_projected_triangle;
    // The source address is needed because each vertex's projection is looked up by the address of
    // its packet word. Returning 0 leaves the polygon undrawn here.
    if (!pgxp_projection_tracking() || !gpu::s_native_wide_projection_correction || !native_wide_active() ||
        ws_nw_configured_offset() <= 0 || gr_backend() != 1 || !projective_supported || !draw_projected_triangle ||
        !projective_supported() || r.gp0_cmd_source_addr == 0xFFFFFFFFu)
        return 0;
    const uint32_t* b = r.gp0_cmd_buf;
    const int n = (b[0] >> 27) & 1 ? 4 : 3;
    const bool gouraud = (b[0] >> 28) & 1;
    // Words per vertex: position and texture coordinates, preceded by a colour when shaded. For a
    // shaded polygon vertex 1 has its colour in word 3, position in word 4 and texture word in 5.
    const int stride = gouraud ? 3 : 2;
    ProjectedVertex v[4];
    bool unreliable = false;
    for (int k = 0; k < n; ++k) {
        const int index = 1 + k * stride;
        PGXPProjection p;
        // One vertex without a recorded projection gives up the whole polygon. Nothing has been
        // drawn and no register changed by then.
        if (!pgxp_load_projection(r.gp0_cmd_source_addr + 4u * uint32_t(index), b[index], &p)) return 0;
        int x, y;
        gpu::parse_vertex(b[index], &x, &y);
        const int y11 = gpu::sext11(b[index] >> 16);
        // 1023 and -1024 are the ends of the signed 11-bit range. A single such vertex is enough
        // to redraw the polygon.
        unreliable = unreliable || x == 1023 || x == -1024 || y11 == 1023 || y11 == -1024 || p.z < p.w;
        const uint32_t uv = b[index + 1], colour = gouraud ? b[index - 1] : b[0];
        // The position is not yet divided by z, so the drawing offset is multiplied by z to come
        // out whole after the division.
        v[k] = ProjectedVertex{p.px + double(p.z) * r.draw_offset_x,
                               p.py + double(p.z) * r.draw_offset_y,
                               p.z,
                               double(uv & 0xFF),
                               double((uv >> 8) & 0xFF),
                               double(colour & 0xFF) / 255.0,
                               double((colour >> 8) & 0xFF) / 255.0,
                               double((colour >> 16) & 0xFF) / 255.0};
    }
    if (!unreliable) return 0;
    // The texture page sits in the upper half of the second vertex's texture word: word 5 when
    // shaded, word 4 when flat.
    const uint32_t page = b[2 + stride] >> 16;
    GpuRegisters& state = gpu::g_regs;
    // A textured polygon also sets the GPU's current texture page, and later primitives may rely
    // on it, so the registers are updated here too.
    state.texpage_x = page & 0xF;
    state.texpage_y = (page >> 4) & 1;
    state.semi_transparency = (page >> 5) & 3;
    state.texpage_colors = (page >> 7) & 3;
    // The palette is in the upper half of the first texture word: 0x7A41 gives x = 1 * 16 = 16 and
    // y = 489.
    const uint16_t clut_x = uint16_t(((b[2] >> 16) & 0x3F) * 16), clut_y = uint16_t((b[2] >> 22) & 0x1FF);
    const int raw = int((b[0] >> 24) & 1);
    // -1 stands for an opaque polygon; otherwise the blend mode just taken from the page is used.
    const int semi = (b[0] >> 25) & 1 ? int(state.semi_transparency) : -1;
    const int correction = gpu_texture_correction_enabled();
    draw_projected_triangle(v, uint16_t(page & 0x1FF), clut_x, clut_y, raw, semi, correction);
    if (n == 4) {
        // Quad vertices come in strip order. The second triangle shares the edge between 1 and 2,
        // and this order keeps the winding of the first.
        const ProjectedVertex second[3] = {v[2], v[1], v[3]};
        draw_projected_triangle(second, uint16_t(page & 0x1FF), clut_x, clut_y, raw, semi, correction);
    }
    return 1;
}

// Returns 1 for each packet that has a radial factor, even when the bounds below leave its
// vertices unchanged.
int ws_nw_radial_mask_transform(int* xs, int* ys) {
    if (!native_wide_active() || psx_ws_x_margin() <= 0 || gpu::g_regs.gp0_cmd_source_addr == 0xFFFFFFFFu) return 0;
    float factor = 0;
    if (!radial_lookup(guest_bus_gpu_packet_key(gpu::g_regs.gp0_cmd_source_addr), &factor)) return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int V = view_width(), H = info.height;
    // The factor test is written as a negated range so that a NaN is turned away too.
    if (V <= 0 || H < 0 || !(factor >= 1.0f && factor <= 64.0f)) return 1;
    const double cx = V / 2, cy = (H ? H : 240) / 2;
    for (int i = 0; i < 4; ++i) {
        // With a 320 view and factor 1.5, x 100 becomes (100 - 160) * 1.5 + 160 = 70.
        xs[i] = int(std::llround((xs[i] - cx) * double(factor) + cx));
        ys[i] = int(std::llround((ys[i] - cy) * double(factor) + cy));
    }
    return 1;
}

void ws_nw_backdrop_stretch_quad(int* xs, int* ys) {
    if (!ws_nw_backdrop || !native_wide_active() || ws_explicit_hud_anchor(nullptr)) return;
    const int off = ws_nw_configured_offset();
    if (off < 1) return;
    const int L = view_left(), V = view_width();
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < 4; ++i) {
        x0 = xs[i] < x0 ? xs[i] : x0;
        x1 = xs[i] > x1 ? xs[i] : x1;
        y0 = ys[i] < y0 ? ys[i] : y0;
        y1 = ys[i] > y1 ? ys[i] : y1;
    }
    // A background must reach within 24 columns of both view edges and be at least 64 lines high.
    // For a 320 view starting at 0 that means x0 up to 24 and x1 from 296.
    if (x0 > L + 24 || x1 < L + V - 24 || y1 - y0 <= 63) return;
    for (int i = 0; i < 4; ++i) {
        // Each vertex has to lie near a corner of the bounding box; a slanted or irregular quad is
        // left alone.
        const bool near_x = xs[i] - x0 <= 24 || x1 - xs[i] <= 24;
        const bool near_y = ys[i] - y0 <= 24 || y1 - ys[i] <= 24;
        if (!near_x || !near_y) return;
    }
    const int c = L + V / 2;
    for (int i = 0; i < 4; ++i) {
        const int d = xs[i] - c;
        // Scales about the view centre, in 64 bits. With a 320 view and an offset of 53, x 0 gives
        // -68320 / 320 = -213 and lands on -53, and x 320 lands on 373.
        const int64_t num = int64_t(d) * (V + 2 * off) + (d >= 0 ? V / 2 : -(V / 2));
        xs[i] = c + int(num / V);
    }
}

void ws_expand_fullscreen_rect(int* x, int* y, int* w, int* h) {
    if (!native_wide_active()) return;
    const int L = view_left(), V = view_width(), H = visible_height();
    // Only a rectangle covering the whole view grows; with an offset of 53, one of 0 and width 320
    // becomes -53 and width 426. Its height stays.
    if (*x <= L && *y <= 0 && *x + *w >= L + V && *y + *h >= H) {
        const int off = ws_nw_configured_offset();
        *x -= off;
        *w += 2 * off;
    }
}

// Starts from the frame's view, then replaces it if the packet belongs to a layer with a view of
// its own.
void ws_view_packet(WsViewState* view) {
    ws_view_current(view);
    if (const uint32_t slot = gpu::ws_bg2d_host_packet()) {
        const uint32_t marker = peek_word(slot + 28) & 0x7FFFFFFFu;
        const uint32_t raw = peek_word(slot + 16);
        // The marker tells the two forms of the record apart: one holds the shift as a signed
        // halfword, the other as a full word.
        const int shift = marker == 0x4B324248u ? int16_t(raw & 0xFFFF) : int32_t(raw);
        const int pad_l = int32_t(peek_word(slot + 20)), pad_r = int32_t(peek_word(slot + 24));
        const int o = native_wide_active() ? ws_nw_configured_offset() : 0;
        view->shift = shift;
        view->pad_left = pad_l;
        view->pad_right = pad_r;
        // The reveals follow from the shift and always sum to twice the offset less the padding.
        // With offset 53, shift 10 and no padding, 63 columns are revealed on the left and 43 on
        // the right.
        view->left_reveal = shift + o - pad_l;
        view->right_reveal = o - pad_r - shift;
    } else if (gpu::g_regs.gp0_cmd_source_addr != 0xFFFFFFFFu) {
        // A packet of a background layer drawn this frame or the last takes that layer's view.
        view_layer_of_packet(gpu::g_regs.gp0_cmd_source_addr, view);
    }
}

// Projection mode: a packet with a screen tag is squeezed about the tag's anchor, or, with a stretch, mapped
// from [x0, x1] onto the squeezed span between its two anchors.
void ws_screen_transform_quad(int* xs) {
    int a = 0, stretch[4] = {};
    if (!ws_screen_tag_entry(&a, nullptr, nullptr, stretch)) return;
    // Also makes sure that the divisor below is positive.
    if (stretch[1] > stretch[0]) {
        const int x0 = stretch[0], x1 = stretch[1];
        // Each end is squeezed about its own anchor. With 3/4, a span of 0 to 320 and both anchors
        // at 160, l is 40 and m is 240, so x 80 lands on 100.
        const int l = stretch[2] + squeeze(x0 - stretch[2]);
        const int m = stretch[3] + squeeze(x1 - stretch[3]) - l;
        for (int i = 0; i < 4; ++i) {
            const int64_t p = int64_t(xs[i] - x0) * m;
            const int64_t half = (x1 - x0) / 2;
            xs[i] = l + int((p + (p >= 0 ? half : -half)) / (x1 - x0));
        }
        return;
    }
    for (int i = 0; i < 4; ++i) xs[i] = a + squeeze(xs[i] - a);
}

// A fixed-size sprite in projection mode: squeezed about its tag anchor, or, with the HUD-sprite switch, about
// the view edge nearest its centre.
int ws_sprt_fixed_transform(int* x, int* y, int size, int* h) {
    (void)y;
    (void)h;
    // Returns the new width, or 0 when the sprite is left as it is.
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    int c = 0;
    if (!ws_tagged_anchor(&c)) {
        int rx = *x, ry = *y, rw = size, rh = *h;
        // Works on copies, so the caller's values change only if the rectangle is accepted.
        if (ws_auto_ui_transform_rect(&rx, &ry, &rw, &rh)) {
            *x = rx, *y = ry, *h = rh;
            return rw;
        }
        if (!ws_hud_sprt) return 0;
        const int L = view_left(), V = view_width();
        // The same test by thirds as in ws_nw_hud_shift, here choosing the left edge, the middle
        // or the right edge as anchor.
        const int f = 6 * *x + 3 * size - 6 * L;
        c = f < 2 * V ? L : (f <= 4 * V ? L + V / 2 : L + V);
    }
    *x = c + squeeze(*x - c);
    // Rounded to nearest, so 8 at 3/4 gives 6. At least 1 is returned, since 0 would tell the
    // caller that nothing was done.
    const int w = (size * ws_xnum + ws_xden / 2) / ws_xden;
    return w < 1 ? 1 : w;
}

}  // extern "C"
