// GP0 decoder: opcode routing, rectangles, lines, fills, VRAM copies and the environment commands.
#include <cstdio>
#include <cstdlib>

#include "diag/guest_bus_port.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_timeline.h"
#include "gpu/neighbours.h"
#include "gpu/renderer.h"
#include "gpu/wide_hooks.h"

extern "C" {
// Routes each complete GP0 command by opcode and carries out rectangles, lines, fills, VRAM copies
// and environment writes; polygons and CPU transfers go to handlers elsewhere. Environment
// commands store their fields in g_regs and pass most of them to the renderer at once, and later
// draws read them back for offsets, culling, blending and texture pages. A draw decodes its words
// from gp0_cmd_buf, lets the widescreen hooks move or resize the shape, adds the drawing offset,
// culls, sets modulation and blending, and only then calls the renderer. That order matters,
// because the hooks and squeezes work on packet coordinates while culling works on VRAM
// coordinates.
extern uint64_t s_frame_count;
}

namespace gpu {

// The extremes start inverted, so the first offset exec_draw_offset sees replaces both. While the
// count is 0 they hold no real offset.
int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = int32_t(0x80000001u), g_doff_cnt_this = 0;
int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;

namespace {

// Horizontal cull bounds of rectangles, widened by the native-wide margin when one applies.
void cull_bounds(int* left, int* right) {
    // Both bounds are inclusive and only ever move outwards. For an area 0..319 with a 320-pixel
    // view, margin 53 and no shift they become -53 and 372; a shift of 10 lowers the left one to
    // -63, and a shift of -10 raises the right one to 382.
    const int l = int(g_regs.draw_area_left);
    int L = l, R = int(g_regs.draw_area_right);
    const int m = draw_area_wide_x_margin();
    if (m > 0) {
        WsViewState view{};
        g_gpu_wide_hooks.ws_view_packet(&view);
        int base = 0, width = 0;
        int w = g_gpu_wide_hooks.ws_local_viewport_layout(&base, &width, nullptr, nullptr) ? width : 0;
        if (w == 0) {
            GpuDisplayInfo info;
            gpu_get_display_info(&info);
            w = info.width ? info.width : 320;
        }
        const int p = view.shift;
        const int nl = l - m - (p > 0 ? p : 0);
        const int nr = l + w + m - 1 - (p < 0 ? p : 0);
        L = L < nl ? L : nl;
        R = R > nr ? R : nr;
    }
    *left = L;
    *right = R;
}

// The rectangle is half-open and the drawing area inclusive, hence the mix of >= and <. With a
// left bound of 0, an 8-pixel rectangle at x = -8 is culled and one at -7 is kept. Empty sizes are
// not rejected as such, so callers that can get them must test for them.
bool rect_culled(int x, int y, int w, int h) {
    int L, R;
    cull_bounds(&L, &R);
    if (L >= x + w || R < x) return true;
    return int(g_regs.draw_area_top) >= y + h || int(g_regs.draw_area_bottom) < y;
}

bool point_culled(int x, int y) {
    int L, R;
    cull_bounds(&L, &R);
    return x < L || x > R || y < int(g_regs.draw_area_top) || y > int(g_regs.draw_area_bottom);
}

// Red is in the lowest byte, then green and blue. Bit 24 of the command word is the raw-texture
// bit and is passed along with the colour.
void set_modulation_from(uint32_t word) {
    gr_set_color_modulation(int(word & 0xFF), int((word >> 8) & 0xFF), int((word >> 16) & 0xFF), int((word >> 24) & 1));
}

// Whether to blend comes from bit 25 of the command, but how to blend comes from the current draw
// mode. It has to be set again for each primitive, or the previous one's choice would carry over.
void set_semi(uint32_t word) { gr_set_semi_transparency(int((word >> 25) & 1), int(g_regs.semi_transparency)); }

// The upper half of the word is the CLUT position: six bits of X in steps of 16 pixels, then nine
// bits of Y. Shifting by 12 instead of 16 does the multiplication by 16, so 0x7812 gives X 288 and
// Y 480.
void decode_uv(uint32_t word, int* u, int* v, int* clut_x, int* clut_y) {
    *u = int(word & 0xFF);
    *v = int((word >> 8) & 0xFF);
    *clut_x = int((word >> 12) & 0x3F0);
    *clut_y = int((word >> 22) & 0x1FF);
}

// Draws a textured rectangle of w x h pixels over the w0 x h0 texels from (u, v). U steps up across the
// rectangle and V down it, or the other way where the draw mode's flip bits say; a flipped rectangle is the
// mirrored form of the scaled rectangle. The console starts an X-flipped rectangle one texel to the right
// (its k-th column shows u + 1 - k) and a Y-flipped one on its own row (v - k).
void draw_textured_rect(int x, int y, int w, int h, int u, int v, int w0, int h0, int clut_x, int clut_y, int texpage) {
    const bool flip_x = g_regs.texture_rect_flip_x != 0, flip_y = g_regs.texture_rect_flip_y != 0;
    // The plain call has no end texel, so it serves only one texel per pixel without flips.
    // Otherwise the end texels are given, exclusive: u = 32 and w0 = 16 with X flipped run from 33
    // down to 17. On that path a size below 1 draws nothing.
    if (!flip_x && !flip_y && w == w0 && h == h0)
        gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    else if (w >= 1 && h >= 1)
        gr_draw_textured_rect_scaled(x, y, w, h, flip_x ? u + 1 : u, v, flip_x ? u + 1 - w0 : u + w0,
                                     flip_y ? v - h0 : v + h0, clut_x, clut_y, texpage);
}

// The layout's view: base x and width (the local viewport half, else the display width, 320 when 0).
void view_base_width(int* base, int* width) {
    int b = 0, half = 0;
    if (g_gpu_wide_hooks.ws_local_viewport_layout(&b, &half, nullptr, nullptr)) {
        *base = b;
        *width = half;
        return;
    }
    // Without a local viewport the base is 0 and not the display's X, since the result is compared
    // with packet coordinates that have no drawing offset yet.
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    *base = 0;
    *width = info.width ? info.width : 320;
}

// Squeezes x about anchor a and w by the projection ratio, halves away from zero, width at least 1.
void squeeze_rect(int a, int* x, int* w) {
    // The product is 64-bit so that it cannot overflow. At a ratio of 3/4 about 160, x = 0 and w =
    // 320 become 40 and 240; an offset of -2 scales to -1.5 and rounds to -2, mirroring what +2
    // does.
    const long long num = (long long)(*x - a) * ws_xnum;
    *x = a + int(num >= 0 ? (num + ws_xden / 2) / ws_xden : -((-num + ws_xden / 2) / ws_xden));
    *w = int(((long long)*w * ws_xnum + ws_xden / 2) / ws_xden);
    // Keeps thin shapes visible: at a ratio of 1/3 a width of 1 would round to 0.
    if (*w < 1) *w = 1;
}

// Native-wide margin clear of a reveal-clear-tagged rectangle's rows, on the frame buffer the drawing area
// belongs to.
void reveal_clear(int Y, int h) {
    // The tag is looked up by the packet's address in guest RAM, so a packet with no source
    // address, a misaligned one or one beyond RAM cannot be tagged.
    const uint32_t src = g_regs.gp0_cmd_source_addr;
    if (ws_mode != 2 || g_gpu_wide_hooks.gpu_ws_present_native_43() || src == 0xFFFFFFFFu || (src & 3) || h == 0)
        return;
    if ((src & 0x1FFFFFFCu) + 4 > guest_ram_size()) return;
    if (g_gpu_wide_hooks.anchor_lookup(ws::kRevealClearTags, guest_bus_gpu_packet_key(src), g_regs.gp0_words_needed,
                                       uint32_t(s_frame_count), nullptr) != 1)
        return;
    const GpuRegisters& r = g_regs;
    const int left = int(r.draw_area_left), right = int(r.draw_area_right);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    int base = 0, half = 0;
    bool found = false;
    // The base is sought in order: the local viewport, the buffer on display, then a recently
    // displayed buffer that starts at the drawing area's left edge. The last two apply only when
    // no local viewport is configured; if none fits, nothing is cleared.
    if (g_gpu_wide_hooks.ws_local_viewport_layout(&base, &half, nullptr, nullptr) && half > 0 && info.height > 0 &&
        right >= base && left < base + half) {
        found = true;
    } else if (!ws::ws_local_viewport_cfg && !info.disabled && !info.depth24 && info.width > 0 && info.height > 0 &&
               right >= info.display_x && left < info.display_x + info.width) {
        base = info.display_x;
        found = true;
    } else if (!ws::ws_local_viewport_cfg && is_recent_display_base(left)) {
        base = left;
        found = true;
    }
    if (!found) return;
    // Clips the rows to the drawing area as a half-open range, hence the + 1 on the inclusive
    // bottom. Y = -8 and h = 16 in an area 0..239 leave rows 0 to 7.
    const int y0 = Y > int(r.draw_area_top) ? Y : int(r.draw_area_top);
    const int y1 = Y + h < int(r.draw_area_bottom) + 1 ? Y + h : int(r.draw_area_bottom) + 1;
    if (y0 < y1) gr_wide_clear_margins(base, y0, y1 - y0, 0, 3);
}

// A tiled strip: the tag's tiles repeated every B pixels across the view, each squeezed about the anchor.
// False when the strip would take more than 129 tiles; the rectangle then continues with the tile width.
bool tiled_strip(int* x, int Y, int* w, int h, int* u, int v, int clut_x, int clut_y, int texpage) {
    int a = 0, B = 0, C = 0;
    if (!g_gpu_wide_hooks.ws_screen_tag(&a, &B, &C) || B <= 0 || *w == 0 || h == 0) return false;
    // A tag with its own tile width restarts the pattern at texel column 0: x = 40 with u = 8
    // moves to 32. These changes reach the caller even when false is returned later, so it must
    // take its sizes after this call.
    if (C >= 1) {
        *x -= *u;
        *u = 0;
        *w = C;
    } else {
        C = *w;
    }
    int L0, W;
    view_base_width(&L0, &W);
    // The view's edges are taken back through the squeeze, to be compared with unsqueezed tiles.
    // At 3/4 about 160, a view 0..320 becomes -53..373.
    const long long left = a + (long long)(L0 - a) * ws_xden / ws_xnum;
    const long long right = a + (long long)(L0 + W - a) * ws_xden / ws_xnum;
    // Division truncates towards zero, so one more tile is taken at each end and the loop drops
    // those outside. With x = 0 and B = 64, the range -53..373 gives k from -1 to 6.
    const long long k0 = (left - *x) / B - 1, k1 = (right - *x) / B + 1;
    if (k1 - k0 + 1 > 129) return false;
    const uint32_t word = g_regs.gp0_cmd_buf[0];
    set_modulation_from(word);
    set_semi(word);
    auto scale = [](long long d) {
        const long long n = d * ws_xnum;
        return n >= 0 ? (n + ws_xden / 2) / ws_xden : -((-n + ws_xden / 2) / ws_xden);
    };
    for (long long k = k0; k <= k1; ++k) {
        const long long tile = *x + k * B;
        if (tile + C <= left || tile >= right) continue;
        // Both edges are scaled and the width is their difference, so tiles that touch still touch
        // afterwards. At 3/4, edges 0, 10 and 20 from the anchor become 0, 8 and 15, widths 8 and
        // 7; rounding each width by itself would leave gaps or overlaps.
        const long long X0 = scale(tile - a), X1 = scale(tile + C - a);
        if (X1 - X0 < 1) continue;
        const int X = int(a + X0 + g_regs.draw_offset_x);
        if (rect_culled(X, Y, int(X1 - X0), h)) continue;
        gr_draw_textured_rect_scaled(X, Y, int(X1 - X0), h, *u, v, *u + C, v + h, clut_x, clut_y, texpage);
    }
    // True means the rectangle has been dealt with, even if every tile was skipped, and the caller
    // draws nothing more.
    return true;
}

// A rectangle tagged for repeating: copies every s pixels fill the parts of the native-wide margins beside
// the view.
void repeat_into_margins(int X, int Y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
    // Runs after the rectangle itself has been drawn and relies on the modulation and blending the
    // caller set for it. X and w are the final ones, after squeeze, shift and offset.
    const int M = draw_area_wide_x_margin();
    const uint32_t src = g_regs.gp0_cmd_source_addr;
    if (M <= 0 || src == 0xFFFFFFFFu || (src & 3) || (src & 0x1FFFFFFCu) + 4 > guest_ram_size()) return;
    int L0, W;
    view_base_width(&L0, &W);
    const GpuRegisters& r = g_regs;
    const int left = int(r.draw_area_left);
    // Only a drawing area exactly as wide as the view qualifies, such as 0..319 for 320; a
    // narrower one is a sub-window whose sides are not the picture's margins.
    if (int(r.draw_area_right) - left + 1 != W) return;
    uint32_t s = 0;
    if (!g_gpu_wide_hooks.repeat_rect_lookup(guest_bus_gpu_packet_key(src), g_regs.gp0_words_needed, &s) || s == 0)
        return;
    // Keeps the numbers small enough for the arithmetic below, and the texels within the 256
    // columns that u can address.
    if (w < 1 || w > 256 || X < -8192 || X > 8192 || u + w > 256 || left >= 1024 || W - 1 >= 1024 || M > 2048 ||
        s > 4096)
        return;
    struct Piece {
        int x, w, tile;
    };
    Piece pieces[128];
    int n = 0;
    // The two margins as half-open spans. With left 0, W 320 and M 53 they are -53..0 and
    // 320..373.
    const int spans[2][2] = {{left - M, left}, {left + W, left + W + M}};
    const long long lo = left - M, hi = left + W + M;
    const long long k0 = (lo - X - w) / (long long)s - 1, k1 = (hi - X) / (long long)s + 1;
    int tiles = 0;
    for (long long k = k0; k <= k1; ++k) {
        const long long tx = X + k * (long long)s;
        if (tx + w <= lo || tx >= hi) continue;
        // Pieces are gathered first and drawn afterwards, so passing either limit leaves the
        // margins untouched, not half filled.
        if (++tiles > 128) return;
        for (const auto& span : spans) {
            const long long a = tx > span[0] ? tx : span[0], b = tx + w < span[1] ? tx + w : span[1];
            if (b <= a) continue;
            if (n == 128) return;
            pieces[n++] = Piece{int(a), int(b - a), int(tx)};
        }
    }
    for (int i = 0; i < n; ++i) {
        const Piece& p = pieces[i];
        if (p.w <= 0 || rect_culled(p.x, Y, p.w, h)) continue;
        // A clipped copy starts further into its texture by what was cut off its left. A 64-pixel
        // copy at -64 cut to begin at -53 starts at u + 11.
        gr_draw_textured_rect(p.x, Y, p.w, h, u + (p.x - p.tile), v, clut_x, clut_y, texpage);
    }
}

// The split-screen divider: an opaque black bar or line at the display's centre in native-wide mode with a
// local viewport is drawn into VRAM only, never stretched into the wide picture.
bool split_divider(int x0, int x1, int y0, int y1, int lo_slack, int hi_slack) {
    if (ws_mode != 2 || g_gpu_wide_hooks.gpu_ws_present_native_43() ||
        !g_gpu_wide_hooks.ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr))
        return false;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int cx = info.display_x + info.width / 2;
    const int H = info.height;
    const int ox = g_regs.draw_offset_x;
    // X is compared in VRAM coordinates, Y as the packet gives it, and x1 may pass the centre by
    // hi_slack. With the centre at 160, a bar from 159 to an exclusive end of 161 passes with
    // slacks 1 and 1, and a vertical line passes at 159 or 160 with slacks 1 and 0.
    return x0 + ox >= cx - lo_slack && x1 + ox <= cx + hi_slack && y0 <= 0 && y1 >= H;
}

// The wide target is off for this one draw only, so the sync must come after it. The coordinates
// already include the drawing offset.
void draw_divider_rect(int x, int y, int w, int h) {
    gr_wide_disable_target();
    gr_set_semi_transparency(0, int(g_regs.semi_transparency));
    gr_draw_flat_rect(x, y, w, h, 0);
    g_gpu_wide_hooks.ws_nw_sync_target();
}

// Fills work in 16-pixel columns: X drops its low four bits and the width rounds up, so 1 becomes
// 16 and 0 stays 0. Neither the drawing offset nor the drawing area is applied to the rectangle.
void exec_fill_rect() {
    const uint32_t* b = g_regs.gp0_cmd_buf;
    const int x = int(b[1] & 0x3F0), y = int((b[1] >> 16) & 0x1FF);
    const int w = int(((b[2] & 0x3FF) + 15) & ~15u), h = int((b[2] >> 16) & 0x1FF);
    const uint16_t colour = colour15(b[0]);
    gr_fill_rect(x, y, w, h, colour);
    gpu_timeline_note(9, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w));
    if (ws_mode == 2 && !g_gpu_wide_hooks.gpu_ws_present_native_43()) {
        // A fill of VRAM does not cover the wide picture, so the same rows are cleared there too,
        // but only when the fill starts at a recent display base or exactly at the local
        // viewport's base.
        if (is_recent_display_base(x)) {
            gr_wide_clear(x, y, h, colour);
        } else {
            int base = 0, width = 0;
            GpuDisplayInfo info;
            gpu_get_display_info(&info);
            if (g_gpu_wide_hooks.ws_local_viewport_layout(&base, &width, nullptr, nullptr) && width > 0 &&
                info.height > 0 && int(g_regs.draw_area_right) >= base && int(g_regs.draw_area_left) < base + width &&
                g_regs.draw_area_bottom >= g_regs.draw_area_top && x == base)
                gr_wide_clear(x, y, h, colour);
        }
    }
}

void exec_copy() {
    const uint32_t* b = g_regs.gp0_cmd_buf;
    const int sx = int(b[1] & 0x3FF), sy = int((b[1] >> 16) & 0x1FF);
    const int dx = int(b[2] & 0x3FF), dy = int((b[2] >> 16) & 0x1FF);
    int w = int(b[3] & 0x3FF), h = int((b[3] >> 16) & 0x1FF);
    // A size field of 0 stands for the full extent: a width of 1024 does not fit in ten bits and
    // arrives as 0, as does a height of 512 in nine.
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
    gr_copy_rect(sx, sy, dx, dy, w, h);
}

void exec_line(uint32_t opcode) {
    const uint32_t* b = g_regs.gp0_cmd_buf;
    const bool shaded = opcode >= 0x50;
    int xs[2], ys[2];
    // A shaded line has a second colour word between its vertices, so its end point is word 3
    // instead of word 2.
    parse_vertex(b[1], &xs[0], &ys[0]);
    parse_vertex(b[shaded ? 3 : 2], &xs[1], &ys[1]);
    // Lines spanning more than 1023 pixels across or 511 down are dropped whole, not clipped. The
    // drawing offset cannot affect this, as it moves both ends alike.
    if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
    const uint32_t colour = shaded ? 1 : (b[0] & 0xFFFFFF);
    if (!shaded && colour == 0 && !((b[0] >> 25) & 1) && xs[0] == xs[1]) {
        const int top = ys[0] < ys[1] ? ys[0] : ys[1], bottom = ys[0] < ys[1] ? ys[1] : ys[0];
        // Both ends of the line are drawn, so bottom + 1 turns its range into the half-open one
        // split_divider expects.
        if (split_divider(xs[0], xs[0], top, bottom + 1, 1, 0)) {
            gr_wide_disable_target();
            gr_set_semi_transparency(0, int(g_regs.semi_transparency));
            gr_draw_line(xs[0] + g_regs.draw_offset_x, ys[0] + g_regs.draw_offset_y, xs[1] + g_regs.draw_offset_x,
                         ys[1] + g_regs.draw_offset_y, 0);
            g_gpu_wide_hooks.ws_nw_sync_target();
            return;
        }
    }
    // The shift must see packet coordinates, so it comes before the drawing offset is added.
    g_gpu_wide_hooks.ws_nw_hud_shift_vertices(xs, 2);
    for (int i = 0; i < 2; ++i) {
        xs[i] += g_regs.draw_offset_x;
        ys[i] += g_regs.draw_offset_y;
    }
    if (draw_area_out_bbox(xs, ys, 2)) return;
    set_semi(b[0]);
    if (shaded)
        gr_draw_shaded_line(xs[0], ys[0], b[0] & 0xFFFFFF, xs[1], ys[1], b[2] & 0xFFFFFF);
    else
        gr_draw_line(xs[0], ys[0], xs[1], ys[1], b[0] & 0xFFFFFF);
}

void exec_flat_rect(uint32_t opcode) {
    const uint32_t* b = g_regs.gp0_cmd_buf;
    int x, y;
    parse_vertex(b[1], &x, &y);
    const uint16_t colour = colour15(b[0]);
    // Bits 3 and 4 of the opcode give the size: 0 reads it from the packet, while 1, 2 and 3 mean
    // squares of 1, 8 and 16 pixels.
    const int size_code = (opcode >> 3) & 3;
    const int ox = g_regs.draw_offset_x, oy = g_regs.draw_offset_y;
    if (size_code == 0) {
        int w = int(b[2] & 0xFFFF), h = int(b[2] >> 16);
        if (w > 1023) w = 1023;
        if (h > 511) h = 511;
        // The divider test has to precede the widescreen transforms, which could widen or move the
        // bar so that it no longer matches.
        if ((b[0] & 0xFFFFFF) == 0 && !((b[0] >> 25) & 1) && (b[2] & 0xFFFF) != 0 &&
            split_divider(x, x + w, y, y + h, 1, 1)) {
            draw_divider_rect(x + ox, y + oy, w, h);
            return;
        }
        g_gpu_wide_hooks.ws_expand_fullscreen_rect(&x, &y, &w, &h);
        if ((ws_xnum != ws_xden) && !g_gpu_wide_hooks.gpu_ws_present_native_43() && w > 0) {
            int anchor = 0, total = 0, tile = 0;
            // A tagged rectangle is squeezed about its tag's anchor, with the rounding of
            // squeeze_rect; an untagged one is left to the automatic UI transform.
            if (g_gpu_wide_hooks.ws_screen_tag(&anchor, &total, &tile)) {
                const long long num = (long long)(x - anchor) * ws_xnum;
                x = anchor + int(num >= 0 ? (num + ws_xden / 2) / ws_xden : -((-num + ws_xden / 2) / ws_xden));
                w = int(((long long)w * ws_xnum + ws_xden / 2) / ws_xden);
                if (w < 1) w = 1;
            } else {
                g_gpu_wide_hooks.ws_auto_ui_transform_rect(&x, &y, &w, &h);
            }
        }
        const int X = x + g_gpu_wide_hooks.ws_nw_hud_shift(x, w) + ox, Y = y + oy;
        if (w < 1 || h < 1) return;
        if (rect_culled(X, Y, w, h)) return;
        set_semi(b[0]);
        gr_draw_flat_rect(X, Y, w, h, colour);
        return;
    }
    const int size = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
    int h = size;
    // The transform may move x and y and change the height through its pointers. A returned width
    // of 0 selects the nominal size, and single pixels stay 1 x 1 whatever it returns.
    int width = g_gpu_wide_hooks.ws_sprt_fixed_transform(&x, &y, size, &h);
    if (size == 1) {
        width = 1;
        h = 1;
    } else if (width == 0) {
        width = size;
    }
    const int X = x + g_gpu_wide_hooks.ws_nw_hud_shift(x, size) + ox, Y = y + oy;
    if (size == 1) {
        if (point_culled(X, Y)) return;
    } else if (size == 8) {
        if (h < 1) return;
        if (rect_culled(X, Y, width, h)) return;
    }
    set_semi(b[0]);
    gr_draw_flat_rect(X, Y, width, h, colour);
}

void exec_textured_rect(uint32_t opcode) {
    const uint32_t* b = g_regs.gp0_cmd_buf;
    int x, y, u, v, clut_x, clut_y;
    parse_vertex(b[1], &x, &y);
    decode_uv(b[2], &u, &v, &clut_x, &clut_y);
    const int texpage = int(texpage_from_state());
    const int size_code = (opcode >> 3) & 3;
    const int ox = g_regs.draw_offset_x, oy = g_regs.draw_offset_y;
    if (size_code == 0) {
        int w = int(b[3] & 0x3FF), h = int((b[3] >> 16) & 0x1FF);
        // The margins are cleared before any drawing, and before tiled_strip can end the command
        // early.
        reveal_clear(y + oy, h);
        if (tiled_strip(&x, y + oy, &w, h, &u, v, clut_x, clut_y, texpage)) return;
        // The texel extent is fixed here, before the squeeze changes w and h, so a narrowed
        // rectangle still shows its whole image.
        const int w0 = w, h0 = h;
        if ((ws_xnum != ws_xden) && !g_gpu_wide_hooks.gpu_ws_present_native_43() && w >= 1) {
            int anchor = 0;
            if (g_gpu_wide_hooks.ws_tagged_anchor(&anchor)) {
                squeeze_rect(anchor, &x, &w);
            } else if (!g_gpu_wide_hooks.ws_auto_ui_transform_rect(&x, &y, &w, &h) && ws_hud_sprt) {
                int B, W;
                view_base_width(&B, &W);
                // c is six times the rectangle's centre measured from the view's left edge, which
                // keeps the thirds exact in integers. In a view of 320, x = 8 and w = 32 give 144,
                // below 640, so the anchor is the left edge and 3/4 makes it x = 6, w = 24. At x =
                // 280, c is 1776, above 1280, and the right edge is the anchor.
                const int c = 6 * x + 3 * w - 6 * B;
                squeeze_rect(c < 2 * W ? B : (c <= 4 * W ? B + W / 2 : B + W), &x, &w);
            }
        }
        const int X = x + g_gpu_wide_hooks.ws_nw_hud_shift(x, w) + ox, Y = y + oy;
        if (rect_culled(X, Y, w, h)) return;
        set_modulation_from(b[0]);
        set_semi(b[0]);
        draw_textured_rect(X, Y, w, h, u, v, w0, h0, clut_x, clut_y, texpage);
        repeat_into_margins(X, Y, w, h, u, v, clut_x, clut_y, texpage);
        return;
    }
    const int size = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
    int w = size, h = size;
    // Only 16-pixel sprites can have a host packet. When there is one, the sprite keeps its
    // position and size, with no transform and no HUD shift.
    const uint32_t host_packet = size == 16 ? ws_bg2d_host_packet() : 0;
    int X, Y = y + oy;
    if (host_packet) {
        X = x + ox;
    } else {
        int tw = g_gpu_wide_hooks.ws_sprt_fixed_transform(&x, &y, size, &h);
        if (size == 1) {
            h = 1;
        } else {
            w = tw == 0 ? size : tw;
        }
        if (size == 16 && h < 1) return;
        X = x + g_gpu_wide_hooks.ws_nw_hud_shift(x, size) + ox;
        Y = y + oy;
    }
    if (size != 1 && rect_culled(X, Y, w, h)) return;
    set_modulation_from(b[0]);
    set_semi(b[0]);
    if (host_packet) {
        const uint32_t marker = guest_bus_read_word(host_packet + 28);
        // Bit 31 of the marker is a separate flag, so it is masked off before the comparison.
        if ((marker & 0x7FFFFFFFu) == 0x4B324248u) {
            const int bank = int(guest_bus_read_word(host_packet + 16) >> 16);
            if (bank != 0) {
                const auto select_bank_live_clut = g_gpu_renderer_hooks.select_texture_bank_live_clut;
                const auto select_bank = g_gpu_renderer_hooks.select_texture_bank;
                // With a bank named, the sprite is drawn only if the bank could be selected;
                // otherwise it is dropped, not drawn from the wrong texels.
                if (gr_backend() != 1 || !select_bank_live_clut || !select_bank_live_clut(bank)) return;
                gr_draw_textured_rect(X, Y, 16, 16, u, v, clut_x, clut_y, texpage);
                // Bank 0 is selected again at once, so that the choice does not carry over to
                // later draws.
                if (select_bank) select_bank(0);
                return;
            }
        }
        // Mirrors the tile by running U from u + 15 down to u, with u - 1 as the exclusive end.
        // This flip comes from the marker and does not consult the draw mode's flip bits.
        if (marker & 0x80000000u)
            gr_draw_textured_rect_scaled(X, Y, 16, 16, u + 15, v, u - 1, v + 16, clut_x, clut_y, texpage);
        else
            draw_textured_rect(X, Y, 16, 16, u, v, 16, 16, clut_x, clut_y, texpage);
        return;
    }
    draw_textured_rect(X, Y, w, h, u, v, size, size, clut_x, clut_y, texpage);
}

// The dither bit goes to the renderer here, while the page, blend and flip fields wait in g_regs
// until a rectangle or line reads them. Bit 11 counts only while texture disabling is allowed, and
// otherwise clears the field.
void exec_draw_mode(uint32_t word) {
    GpuRegisters& r = g_regs;
    r.texpage_x = word & 0xF;
    r.texpage_y = (word >> 4) & 1;
    r.semi_transparency = (word >> 5) & 3;
    r.texpage_colors = (word >> 7) & 3;
    r.dither_enabled = (word >> 9) & 1;
    gr_set_dither(int(r.dither_enabled));
    r.draw_to_display = (word >> 10) & 1;
    r.texture_disable = r.texture_disable_allowed ? (word >> 11) & 1 : 0;
    r.texture_rect_flip_x = (word >> 12) & 1;
    r.texture_rect_flip_y = (word >> 13) & 1;
}

// E3 and E4 each set one corner and both come through here, so between the two the renderer holds
// the new corner with the old opposite one.
void apply_draw_area() {
    g_gpu_wide_hooks.split_trace_note_draw_area();
    gr_set_draw_area(int(g_regs.draw_area_left), int(g_regs.draw_area_top), int(g_regs.draw_area_right),
                     int(g_regs.draw_area_bottom));
    g_gpu_wide_hooks.ws_nw_sync_target();
}

void exec_draw_offset(uint32_t word) {
    GpuRegisters& r = g_regs;
    // X is in bits 0-10 and Y in bits 11-21, both signed: 0x7FF means -1.
    r.draw_offset_x = sext11(word);
    r.draw_offset_y = sext11(word >> 11);
    if (r.draw_offset_y < g_doff_min_this) g_doff_min_this = r.draw_offset_y;
    if (r.draw_offset_y > g_doff_max_this) g_doff_max_this = r.draw_offset_y;
    ++g_doff_cnt_this;
    gr_set_draw_offset(r.draw_offset_x, r.draw_offset_y);
}

}  // namespace

// Packs the fields back into the low nine bits of an E1 word, since rectangles carry no texture
// page of their own. Page X 5, page Y 1, blend mode 1 and colour mode 2 give 0x135.
uint32_t texpage_from_state() {
    const GpuRegisters& r = g_regs;
    return r.texpage_x | r.texpage_y << 4 | r.semi_transparency << 5 | r.texpage_colors << 7;
}

// Expects the command's words to be complete in gp0_cmd_buf. The range tests rely on their order,
// each one assuming that the lower opcodes have already returned.
void gp0_dispatch_command(uint32_t opcode) {
    GpuRegisters& r = g_regs;
    const uint32_t word = r.gp0_cmd_buf[0];
    opcode &= 0xFF;
    if (opcode == 0x02) return exec_fill_rect();
    // Must come before the ranges, or the polyline opcodes 0x48-0x4F and 0x58-0x5F would reach
    // exec_line and be drawn as a single segment.
    if (opcode == 0x1F || (opcode >= 0x48 && opcode <= 0x4F) || (opcode >= 0x58 && opcode <= 0x5F))
        return note_ignored_command(0, opcode, word, "unimplemented");
    if (opcode < 0x20) return;
    if (opcode < 0x40) return gp0_exec_polygon(opcode);
    if (opcode < 0x60) return exec_line(opcode);
    // Bit 2 of the opcode tells textured rectangles from flat ones.
    if (opcode < 0x80) return (opcode & 4) ? exec_textured_rect(opcode) : exec_flat_rect(opcode);
    if (opcode < 0xA0) return exec_copy();
    if (opcode < 0xC0) return gp0_start_cpu_to_vram();
    if (opcode < 0xE0) return gp0_start_vram_to_cpu();
    switch (opcode) {
    case 0xE1: exec_draw_mode(word); break;
    case 0xE2:
        r.texture_window_value = word & 0xFFFFF;
        gr_set_texture_window(r.texture_window_value);
        break;
    case 0xE3:
        r.draw_area_left = word & 0x3FF;
        r.draw_area_top = (word >> 10) & 0x3FF;
        apply_draw_area();
        gpu_timeline_note(3, r.draw_area_left, r.draw_area_top);
        break;
    case 0xE4:
        r.draw_area_right = word & 0x3FF;
        r.draw_area_bottom = (word >> 10) & 0x3FF;
        apply_draw_area();
        break;
    case 0xE5: exec_draw_offset(word); break;
    case 0xE6:
        r.set_mask_bit = word & 1;
        r.check_mask_bit = (word >> 1) & 1;
        gr_set_mask_bits(int(r.set_mask_bit), int(r.check_mask_bit));
        break;
    default: break;
    }
}

}  // namespace gpu
