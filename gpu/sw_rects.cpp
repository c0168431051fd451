// Software rasteriser rectangles, lines, fills, copies, single pixels and block transfers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/line_walk.h"
#include "gpu/sw_internal.h"

using namespace sw;

namespace sw {

// Draws rectangles, lines, fills, copies and block transfers into VRAM and its scaled companions.
// A draw call goes to VRAM first, then to the high-resolution copy if g_hr is set, then to the
// wide surface if one is selected, with native coordinates multiplied by g_scale for the last two.
// The rasterisers work out the visible span and leave mask, blending and dirty rows to put_pixel
// and put_textured. Fills, copies and transfers bypass those helpers, wrap coordinates at 1024 x
// 512 and leave the wide surface alone. With filtering on, UV limits must be set before the first
// rasteriser call.
void raster_textured_rect(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                          int texpage) {
    if (w <= 0 || h <= 0) return;
    const int s = t.scale < 1 ? 1 : t.scale;
    const float off = filter_offset(t.scale);
    // Loop bounds are offsets from the rectangle's corner, so clipping does not shift the texture:
    // with x = -8 and clip_left 0, j starts at 8 and the first visible pixel samples 8 / s texels
    // in.
    const int i0 = std::max({0, t.clip_top - y, -y});
    const int i1 = std::min({h - 1, t.clip_bottom - y, t.height - 1 - y});
    const int j0 = std::max({0, t.clip_left - x, -x});
    const int j1 = std::min({w - 1, t.clip_right - x, t.width - 1 - x});
    for (int i = i0; i <= i1; ++i) {
        for (int j = j0; j <= j1; ++j) {
            uint16_t texel;
            // Dividing by s gives each texel an s-pixel run: at scale 2, j = 5 samples u + 2. Only
            // the unfiltered path wraps here, so u = 250 plus 10 texels reads column 4.
            if (g_texture_filter)
                texel = texel_fetch_bilinear(float(j) / float(s) + float(u) + off, float(i) / float(s) + float(v) + off,
                                             texpage, clut_x, clut_y);
            else
                texel = texel_fetch((u + j / s) & 0xFF, (v + i / s) & 0xFF, texpage, clut_x, clut_y);
            // The dither argument is left at its default of false, so rectangles are not dithered
            // even when g_dither is on.
            put_textured(t, x + j, y + i, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
        }
    }
}

// Here w and h are target pixels with the scale already included, so the texel step comes from (u1
// - u0) / w and never from t.scale. u1 and v1 are exclusive ends, and either may be below its
// start, which mirrors the texture.
void raster_textured_rect_scaled(const SwRasterTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, int texpage) {
    if (w <= 0 || h <= 0) return;
    const float off = filter_offset(t.scale);
    const int i0 = std::max({0, t.clip_top - y, -y});
    const int i1 = std::min({h - 1, t.clip_bottom - y, t.height - 1 - y});
    const int j0 = std::max({0, t.clip_left - x, -x});
    const int j1 = std::min({w - 1, t.clip_right - x, t.width - 1 - x});
    for (int i = i0; i <= i1; ++i) {
        // The product is taken in 64 bits before dividing, so a large span cannot overflow. With
        // v0 = 0, v1 = 16 and h = 32, row 31 gives 15, so v1 itself is not reached.
        const int vi = v0 + int(int64_t(v1 - v0) * i / h);
        for (int j = j0; j <= j1; ++j) {
            uint16_t texel;
            if (g_texture_filter) {
                const float fu = float(j) * float(u1 - u0) / float(w) + float(u0) + off;
                const float fv = float(i) * float(v1 - v0) / float(h) + float(v0) + off;
                texel = texel_fetch_bilinear(fu, fv, texpage, clut_x, clut_y);
            } else {
                const int uj = u0 + int(int64_t(j) * (u1 - u0) / w);
                texel = texel_fetch(uj & 0xFF, vi & 0xFF, texpage, clut_x, clut_y);
            }
            put_textured(t, x + j, y + i, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
        }
    }
}

}  // namespace sw

namespace {

// Intersects the rectangle with clip area and surface first, so one lying wholly outside costs no
// pixel work. put_pixel is still needed for mask test, blending and dirty rows.
void raster_flat_rect(const SwRasterTarget& t, int x, int y, int w, int h, uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    const int ya = std::max({y, t.clip_top, 0});
    const int yb = std::min({y + h - 1, t.clip_bottom, t.height - 1});
    const int xa = std::max({x, t.clip_left, 0});
    const int xb = std::min({x + w - 1, t.clip_right, t.width - 1});
    for (int yy = ya; yy <= yb; ++yy)
        for (int xx = xa; xx <= xb; ++xx) put_pixel(t, xx, yy, colour);
}

// Left edge and width of a rectangle on the wide surface, in native pixels before scaling, with the backdrop
// stretch applied when it holds.
void wide_rect_edges(int x, int w, bool stretch, int& left, int& width) {
    // Both edges are stretched and the width taken from their difference, so neighbours sharing an
    // edge still meet after rounding. Stretching w alone could open gaps or overlaps.
    if (stretch) {
        const int l = backdrop_stretch_x(x);
        const int r = backdrop_stretch_x(x + w);
        left = l, width = r - l;
    } else {
        left = x, width = w;
    }
}

// A line pixel's 15-bit colour from its 8-bit channels: every line is dithered while dithering is on.
uint16_t line_colour15(uint32_t c24, int x, int y) {
    // x and y are native, so the whole scaled block of a line point gets one dither offset and one
    // colour.
    const int d = g_dither ? dither_offset(x, y) : 0;
    return uint16_t(reduce8(int(c24 & 0xFF), d) | reduce8(int((c24 >> 8) & 0xFF), d) << 5 |
                    reduce8(int((c24 >> 16) & 0xFF), d) << 10);
}

// Turns one native point into an s x s block on the scaled targets: at scale 2, (10, 4) covers x
// 20 to 21 and y 8 to 9. Each target blends against its own background, since put_pixel reads the
// destination.
void line_point_all_targets(int x, int y, uint16_t colour) {
    if (x >= 0 && x <= 1023 && y >= 0 && y <= 511) put_pixel(vram_target(), x, y, colour);
    const int s = g_scale;
    if (g_hr) {
        const SwRasterTarget t = hires_target();
        for (int r = 0; r < s; ++r)
            for (int c = 0; c < s; ++c) put_pixel(t, s * x + c, s * y + r, colour);
    }
    if (wide_view().surface) {
        const SwRasterTarget t = wide_target();
        // wide_shift() is in native pixels, so it is added before multiplying by the scale.
        const int bx = s * (x + wide_shift());
        for (int r = 0; r < s; ++r)
            for (int c = 0; c < s; ++c) put_pixel(t, bx + c, s * y + r, colour);
    }
}

}  // namespace

extern "C" {

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    raster_flat_rect(vram_target(), x, y, w, h, colour);
    const int s = g_scale;
    if (g_hr) raster_flat_rect(hires_target(), s * x, s * y, s * w, s * h, colour);
    if (wide_view().surface) {
        // n is the native width of the 4:3 frame inside the wide surface, e.g. 428 - 2 * 54 = 320.
        const int n = wide_view().width - 2 * wide_view().offset;
        const int base = wide_view().surface_base;
        // A rectangle spanning the whole 4:3 frame is widened to the full surface so that it also
        // covers the side margins. With base 0 and n = 320, x = 0 and w = 320 qualifies, while w =
        // 319 takes the ordinary path. The wide target's clip still applies.
        if (x + w - base >= n && n > 0 && base >= x) {
            raster_flat_rect(wide_target(), 0, s * y, s * wide_view().width, s * h, colour);
        } else {
            int l, wd;
            wide_rect_edges(x, w, backdrop_stretch_applies(), l, wd);
            raster_flat_rect(wide_target(), s * (l + wide_shift()), s * y, s * wd, s * h, colour);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
    // The limits are in texels, so one call serves all three targets.
    if (g_texture_filter) rect_uv_limits(u, v, w, h);
    raster_textured_rect(vram_target(), x, y, w, h, u, v, clut_x, clut_y, texpage);
    const int s = g_scale;
    if (g_hr) raster_textured_rect(hires_target(), s * x, s * y, s * w, s * h, u, v, clut_x, clut_y, texpage);
    if (wide_view().surface) {
        // A stretched rectangle no longer has one texel per native pixel, so it goes through the
        // scaled rasteriser with its original texel span. If 32 texels become 80 target pixels,
        // the last pixel reads 79 * 32 / 80 = 31, the last texel.
        if (backdrop_stretch_applies()) {
            const int l = backdrop_stretch_x(x), r = backdrop_stretch_x(x + w);
            raster_textured_rect_scaled(wide_target(), s * (l + wide_shift()), s * y, s * (r - l), s * h, u, v, u + w,
                                        v + h, clut_x, clut_y, texpage);
        } else {
            raster_textured_rect(wide_target(), s * (x + wide_shift()), s * y, s * w, s * h, u, v, clut_x, clut_y,
                                 texpage);
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                  int texpage) {
    if (w <= 0 || h <= 0) return;
    if (g_texture_filter) rect_scaled_uv_limits(u0, v0, u1, v1);
    raster_textured_rect_scaled(vram_target(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    const int s = g_scale;
    if (g_hr)
        raster_textured_rect_scaled(hires_target(), s * x, s * y, s * w, s * h, u0, v0, u1, v1, clut_x, clut_y,
                                    texpage);
    if (wide_view().surface) {
        int l, wd;
        // Only the edges move under the stretch; the texel range stays u0 to u1, so the same image
        // is spread over the new width.
        wide_rect_edges(x, w, backdrop_stretch_applies(), l, wd);
        raster_textured_rect_scaled(wide_target(), s * (l + wide_shift()), s * y, s * wd, s * h, u0, v0, u1, v1, clut_x,
                                    clut_y, texpage);
    }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
    const uint32_t c = colour & 0xFFFFFF;
    gpu_line_walk(x0, y0, x1, y1, [&](int x, int y, int) { line_point_all_targets(x, y, line_colour15(c, x, y)); });
}

void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    // n is the length of the longer axis, 10 for a line from (0, 0) to (10, 4), and k is the
    // walker's step passed with it to the shading. n is 0 when both ends coincide.
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    gpu_line_walk(x0, y0, x1, y1, [&](int x, int y, int k) {
        line_point_all_targets(x, y, line_colour15(gpu_line_shade(c0, c1, k, n), x, y));
    });
}

// Ignores draw area, mask bits and blending: value is stored as given, bit 15 included.
void sw_fill_rect(int x, int y, int w, int h, uint16_t value) {
    if (w > 0 && h > 0) {
        const int xs = x & 1023;
        for (int i = 0; i < h; ++i) {
            uint16_t* row = g_vram + size_t((y + i) & 511) * 1024;
            // Splits the row at the right edge: x = 1000 with w = 64 fills 24 pixels up to column
            // 1023, and the other 40 wrap to column 0 of the same row.
            const int first = std::min(w, 1024 - xs);
            std::fill(row + xs, row + xs + first, value);
            for (int k = first; k < w; ++k) row[(xs + k) & 1023] = value;
        }
        if (g_hr) {
            const int s = g_scale;
            // The start is wrapped in native units before scaling, which keeps it non-negative for
            // the % below.
            const int hx = (x & 1023) * s, hy = (y & 511) * s;
            for (int i = 0; i < s * h; ++i) {
                uint16_t* row = g_hr + size_t((hy + i) % g_hr_h) * size_t(g_hr_w);
                for (int k = 0; k < s * w; ++k) row[(hx + k) % g_hr_w] = value;
            }
        }
    }
    gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    // The decoder never passes more than 1024 x 512; anything larger would overrun the row buffer and is cut.
    if (w <= 0 || h <= 0) return;
    // buf holds one VRAM row, so the width must be capped before buf and hbuf are filled.
    if (w > 1024) w = 1024;
    uint16_t buf[1024];
    const int s = g_scale;
    std::vector<uint16_t> hbuf;
    bool hr_ok = false;
    if (g_hr) {
        try {
            // Room for one native row at high resolution: s sub-rows of s * w pixels, so 64
            // entries for s = 2 and w = 16.
            hbuf.resize(size_t(s) * size_t(s) * size_t(w));
            hr_ok = true;
        } catch (...) {
            hr_ok = false;  // the high-resolution copy is simply not updated
        }
    }
    for (int i = 0; i < h; ++i) {
        const int srow = (sy + i) & 511;
        const int drow = (dy + i) & 511;
        // The whole source row is read before any of it is written, so a sideways overlap copies
        // cleanly. Rows go top to bottom, though, so with dy = sy + 1 and masking off each row
        // re-reads the one just written and the first row repeats downwards.
        for (int k = 0; k < w; ++k) buf[k] = g_vram[size_t(srow) * 1024 + size_t((sx + k) & 1023)];
        if (hr_ok) {
            for (int r = 0; r < s; ++r) {
                const uint16_t* hrow = g_hr + size_t((srow * s + r) % g_hr_h) * size_t(g_hr_w);
                for (int k = 0; k < w; ++k)
                    for (int c = 0; c < s; ++c)
                        hbuf[(size_t(r) * w + k) * s + c] = hrow[(((sx + k) & 1023) * s + c) % g_hr_w];
            }
        }
        uint16_t* drow_p = g_vram + size_t(drow) * 1024;
        for (int k = 0; k < w; ++k) {
            const int col = (dx + k) & 1023;
            // The native VRAM pixel decides for its whole high-resolution block, so masking cannot
            // make the two images differ.
            if (g_mask_check_bit && (drow_p[col] & 0x8000)) continue;
            drow_p[col] = g_mask_set_bit ? uint16_t(buf[k] | 0x8000) : buf[k];
            if (hr_ok) {
                for (int r = 0; r < s; ++r) {
                    uint16_t* hrow = g_hr + size_t((drow * s + r) % g_hr_h) * size_t(g_hr_w);
                    for (int c = 0; c < s; ++c) {
                        const uint16_t p = hbuf[(size_t(r) * w + k) * s + c];
                        hrow[(col * s + c) % g_hr_w] = g_mask_set_bit ? uint16_t(p | 0x8000) : p;
                    }
                }
            }
        }
        mark_dirty_row(drow);
    }
}

void sw_vram_write(int x, int y, uint16_t value) {
    const int cx = x & 1023, cy = y & 511;
    g_vram[size_t(cy) * 1024 + size_t(cx)] = value;
    // The row must be marked here because this path does not go through put_pixel.
    mark_dirty_row(cy);
    if (g_hr) {
        const int s = g_scale;
        for (int r = 0; r < s; ++r)
            for (int c = 0; c < s; ++c) g_hr[size_t(cy * s + r) * size_t(g_hr_w) + size_t(cx * s + c)] = value;
    }
}

uint16_t sw_vram_read(int x, int y) { return g_vram[size_t(y & 511) * 1024 + size_t(x & 1023)]; }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (w <= 0 || h <= 0 || !src || !g_vram) return;
    const int s = g_scale;
    // A full-size upload at the origin needs no wrapping, so it is one block copy, after which the
    // high-resolution copy is rebuilt by repeating each pixel s x s times.
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_vram, src, size_t(1024) * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (g_hr) {
            for (int yy = 0; yy < 512; ++yy)
                for (int r = 0; r < s; ++r) {
                    uint16_t* hrow = g_hr + size_t(yy * s + r) * size_t(g_hr_w);
                    const uint16_t* vrow = g_vram + size_t(yy) * 1024;
                    for (int xx = 0; xx < 1024; ++xx)
                        for (int c = 0; c < s; ++c) hrow[xx * s + c] = vrow[xx];
                }
        }
        return;
    }
    const int cx = x & 1023, cy = y & 511;
    // Row copies are valid only when nothing wraps and there is no high-resolution copy to update.
    // src is tightly packed, w pixels per row.
    if (cx + w <= 1024 && cy + h <= 512 && !g_hr) {
        for (int j = 0; j < h; ++j)
            std::memcpy(g_vram + size_t(cy + j) * 1024 + size_t(cx), src + size_t(j) * size_t(w),
                        size_t(w) * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(cx, cy, w, h);
        return;
    }
    for (int j = 0; j < h; ++j) {
        const int row = (y + j) & 511;
        for (int k = 0; k < w; ++k) {
            // Wraps pixel by pixel: x = 1020 with w = 8 writes columns 1020 to 1023, then 0 to 3.
            const int col = (x + k) & 1023;
            const uint16_t p = src[size_t(j) * size_t(w) + size_t(k)];
            g_vram[size_t(row) * 1024 + size_t(col)] = p;
            if (g_hr)
                for (int r = 0; r < s; ++r)
                    for (int c = 0; c < s; ++c)
                        g_hr[size_t((row * s + r) % g_hr_h) * size_t(g_hr_w) + size_t((col * s + c) % g_hr_w)] = p;
        }
        mark_dirty_row(row);
    }
}

// Reads native VRAM only, never the high-resolution copy. dst must hold w * h pixels, packed
// without row padding.
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (w <= 0 || h <= 0 || !dst || !g_vram) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(dst, g_vram, size_t(1024) * 512 * sizeof(uint16_t));
        return;
    }
    const int cx = x & 1023, cy = y & 511;
    if (cx + w <= 1024 && cy + h <= 512) {
        for (int j = 0; j < h; ++j)
            std::memcpy(dst + size_t(j) * size_t(w), g_vram + size_t(cy + j) * 1024 + size_t(cx),
                        size_t(w) * sizeof(uint16_t));
        return;
    }
    for (int j = 0; j < h; ++j)
        for (int k = 0; k < w; ++k)
            dst[size_t(j) * size_t(w) + size_t(k)] = g_vram[size_t((y + j) & 511) * 1024 + size_t((x + k) & 1023)];
}

}  // extern "C"
