// The scenes the GL tests draw through the renderer interface: textures, sprites, fills, copies, uploads,
// triangles of every kind, lines, mask bits and a GP0 command stream.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "gl_test_util.h"

namespace glscenes {

// Builds VRAM contents and drawing sequences on which two rasterisers can be compared. The caller
// runs upload_textures first and then one entry of kScenes, since the scenes rely on the shared
// pages, CLUTs and background being there. The scenes drawn through gr_ calls put mask bits,
// texture window, blending and draw area back before they end; the GP0 stream leaves its drawing
// offset set. Colours come in two packings, rgb15 for VRAM words, flat shapes and lines, and c24
// for the vertex colours of triangles. Neither masks its components, so rgb15 needs 0 to 31 and
// c24 needs 0 to 255.
inline uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }
inline uint32_t c24(int r, int g, int b) { return uint32_t(r | g << 8 | b << 16); }
// px counts steps of 64 columns, and depth 0, 1 and 2 select 4-bit, 8-bit and 15-bit texels:
// texpage(12, 0, 1) is 12 | 128 = 140, the 8-bit page at column 768.
inline int texpage(int px, int py, int depth) { return px | py << 4 | depth << 7; }

// Textures shared by the scenes: a 4-bit page at x 640 with its CLUT at (0, 480), an 8-bit page at x 768 with
// its CLUT at (0, 481), a 15-bit page at x 896; each holds transparent (0) and STP texels.
inline void upload_textures() {
    // A page is 256 texels wide, and at four 4-bit texels to a word that takes 64 words.
    // Multiplying by 0x1111 repeats a small value in all four (u = 1, v = 0 gives 0x7777); adding
    // v makes them differ on lower rows.
    std::vector<uint16_t> page(64 * 256);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 64; ++u) page[size_t(v) * 64 + size_t(u)] = uint16_t((u * 7 + v * 13) * 0x1111 + v);
    gr_vram_transfer_in(640, 0, 64, 256, page.data());
    std::vector<uint16_t> page8(128 * 256);
    // Two texels share a word here. 0x0101 gives both the same value and adding u separates them:
    // u = 1, v = 0 gives 0x0304, texels 4 and 3.
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 128; ++u) page8[size_t(v) * 128 + size_t(u)] = uint16_t((u * 3 + v * 5) * 0x0101 + u);
    gr_vram_transfer_in(768, 0, 128, 256, page8.data());
    // A 15-bit page spans 256 columns, but only 128 fit before the edge of VRAM at 896 + 128 =
    // 1024.
    std::vector<uint16_t> page15(128 * 256);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 128; ++u) {
            uint16_t t = uint16_t(((u * 5) & 31) | ((v * 3) & 31) << 5 | ((u + v) & 31) << 10);
            if ((u + v) % 11 == 0) t = 0;
            // Coming after the zeroing, this turns some transparent texels into 0x8000, which is
            // black but drawn: u = 1, v = 10 meets both tests, as 11 % 11 = 0 and 10 % 7 = 3.
            if ((u * v) % 7 == 3) t |= 0x8000;
            page15[size_t(v) * 128 + size_t(u)] = t;
        }
    gr_vram_transfer_in(896, 0, 128, 256, page15.data());
    std::vector<uint16_t> clut(256);
    // The special entries repeat every 16, so the first 16 alone give the 4-bit page every kind
    // that the 8-bit page gets from all 256.
    for (int i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(rgb15((i * 5) & 31, (i * 9) & 31, (i * 3 + 7) & 31));
        if (i % 16 == 0) c = 0;        // transparent
        if (i % 16 == 5) c |= 0x8000;  // STP
        if (i % 16 == 9) c = 0x8000;   // black with STP: drawn
        clut[size_t(i)] = c;
    }
    gr_vram_transfer_in(0, 480, 16, 1, clut.data());
    gr_vram_transfer_in(0, 481, 256, 1, clut.data());
    // A background with mask bits in places, for the blending and mask scenes.
    std::vector<uint16_t> bg(256 * 128);
    // The mask bit covers whole 16 x 16 blocks along diagonals, one block in four: blocks (0, 0)
    // and (3, 1) carry it, block (1, 0) does not.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x)
            bg[size_t(y) * 256 + size_t(x)] = uint16_t(rgb15((x >> 3) & 31, (y >> 2) & 31, ((x + y) >> 4) & 31) |
                                                       (((x / 16 + y / 16) & 3) == 0 ? 0x8000 : 0));
    gr_vram_transfer_in(0, 0, 256, 128, bg.data());
}

inline void sprites_and_rects() {
    gr_draw_flat_rect(300, 10, 40, 20, rgb15(31, 0, 7));
    gr_draw_flat_rect(345, 10, 1, 1, rgb15(1, 2, 3));
    // 128 is the neutral factor, which leaves texel colours as they are. The last argument asks
    // for raw texels when it is 1, as for the final sprite.
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_rect(300, 40, 64, 32, 3, 5, 0, 480, texpage(10, 0, 0));
    gr_draw_textured_rect(370, 40, 64, 32, 9, 200, 0, 481, texpage(12, 0, 1));
    gr_draw_textured_rect(440, 40, 60, 30, 1, 1, 0, 0, texpage(14, 0, 2));
    gr_set_color_modulation(200, 64, 96, 0);
    gr_draw_textured_rect(300, 80, 40, 40, 250, 250, 0, 480, texpage(10, 0, 0));  // wraps inside the page
    gr_set_color_modulation(128, 128, 128, 1);
    gr_draw_textured_rect(350, 80, 40, 40, 20, 20, 0, 0, texpage(14, 0, 2));
}

// The second pair of texture coordinates is the end, one past the last texel, and lies below the
// start for a flip: 31 to -1 over 32 pixels reads texels 31 down to 0. The 50 x 37 sprite steps
// 200 / 50 = 4 texels across and 111 / 37 = 3 down.
inline void scaled_and_flipped_sprites() {
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_rect_scaled(300, 130, 32, 32, 0, 0, 32, 32, 0, 0, texpage(14, 0, 2));
    gr_draw_textured_rect_scaled(340, 130, 32, 32, 31, 0, -1, 32, 0, 0, texpage(14, 0, 2));
    gr_draw_textured_rect_scaled(380, 130, 50, 37, 0, 0, 200, 111, 0, 0, texpage(14, 0, 2));     // minified
    gr_draw_textured_rect_scaled(440, 130, 97, 61, 3, 2, 40, 30, 0, 481, texpage(12, 0, 1));     // magnified
    gr_draw_textured_rect_scaled(540, 130, 45, 45, 250, 100, 10, 5, 0, 480, texpage(10, 0, 0));  // flipped both
}

inline void texture_windows() {
    gr_set_color_modulation(128, 128, 128, 0);
    // The fields are mask x, mask y, offset x and offset y, five bits each, in units of 8 texels.
    // Mask 3 with offset 1 turns u = 20 into (20 & ~24) | 8 = 12.
    gr_set_texture_window(0x3u | 0x3u << 5 | 0x1u << 10 | 0x2u << 15);
    gr_draw_textured_rect(300, 200, 64, 64, 0, 0, 0, 480, texpage(10, 0, 0));
    // A full x mask leaves only the low three bits of u, so texel columns 0 to 7 repeat across the
    // sprite.
    gr_set_texture_window(0x1Fu | 0x10u << 5);
    gr_draw_textured_rect(370, 200, 64, 64, 7, 9, 0, 0, texpage(14, 0, 2));
    gr_set_texture_window(0);
}

inline void semi_modes() {
    // The modes sit 60 columns apart and end at 10 + 180 + 50 = 240, inside the 256 x 128
    // background, so each blends with pixels that were uploaded. In the sprites only texels with
    // the STP bit blend.
    for (int mode = 0; mode < 4; ++mode) {
        gr_set_semi_transparency(1, mode);
        gr_draw_flat_rect(10 + mode * 60, 10, 50, 40, rgb15(20, 11, 6 + mode));
        gr_set_color_modulation(128, 128, 128, 0);
        gr_draw_textured_rect(10 + mode * 60, 60, 50, 40, 0, 0, 0, 480, texpage(10, 0, 0));
        gr_draw_textured_rect(10 + mode * 60, 100, 50, 20, 0, 0, 0, 0, texpage(14, 0, 2));
    }
    gr_set_semi_transparency(0, 0);
}

inline void mask_check_and_set() {
    // The arguments are set, then check. This rectangle marks its pixels, and the next one, drawn
    // with checking alone, must leave them and the marked background blocks untouched.
    gr_set_mask_bits(1, 0);
    gr_draw_flat_rect(20, 20, 30, 30, rgb15(5, 5, 5));
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(0, 0, 120, 60, rgb15(31, 31, 0));
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_rect(100, 30, 80, 40, 0, 0, 0, 480, texpage(10, 0, 0));
    gr_set_mask_bits(1, 1);
    gr_draw_textured_rect(140, 70, 80, 40, 3, 3, 0, 0, texpage(14, 0, 2));
    // Both bits are still on, so the copy has to skip marked destination pixels and mark those it
    // writes.
    gr_copy_rect(0, 0, 180, 0, 64, 64);
    gr_set_mask_bits(0, 0);
    // With checking off, marked pixels are overwritten again: the background has the mask bit on
    // columns 32 to 39 of this strip.
    gr_draw_flat_rect(0, 100, 40, 10, rgb15(9, 9, 9));
}

inline void fills_with_wrap() {
    // Columns 1020 to 1027 continue at 0 to 3 and rows 510 to 513 at 0 and 1. The next two fills
    // wrap on one axis each.
    gr_fill_rect(1020, 510, 8, 4, rgb15(1, 2, 3));
    gr_fill_rect(1000, 100, 100, 20, rgb15(31, 31, 31));
    gr_fill_rect(10, 500, 30, 30, rgb15(0, 31, 0));
    gr_set_mask_bits(1, 1);
    gr_fill_rect(0, 0, 64, 64, rgb15(4, 4, 4));  // a fill ignores and clears the mask bits
    gr_set_mask_bits(0, 0);
}

inline void overlapping_copies() {
    // Source and destination share columns 8 to 15, and the next copy overlaps up and to the left,
    // so the order of reading and writing pixels shows in the result.
    gr_copy_rect(0, 0, 8, 0, 16, 16);
    gr_copy_rect(100, 100, 96, 98, 40, 40);
    gr_copy_rect(1000, 0, 0, 200, 100, 10);  // shortened at the right edge, not wrapped
    // Puts texture words at (300, 300), which the last copy takes as its source; upload_textures
    // writes nothing there.
    gr_copy_rect(640, 0, 300, 300, 200, 100);
    gr_set_mask_bits(1, 0);
    gr_copy_rect(300, 300, 320, 310, 50, 50);
    gr_set_mask_bits(0, 0);
}

inline void uploads_and_readbacks() {
    std::vector<uint16_t> block(100 * 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint16_t(i * 37 + 5);
    gr_vram_transfer_in(1000, 500, 100, 20, block.data());  // wraps on both axes
    gr_draw_flat_rect(0, 0, 40, 40, rgb15(3, 3, 3));
    std::vector<uint16_t> out(50 * 50);
    // The block holds part of the rectangle just drawn, so a back end that draws on the GPU must
    // bring it into the CPU image before handing out the words.
    gr_vram_transfer_out(10, 10, 50, 50, out.data());
    gr_vram_transfer_in(500, 300, 50, 50, out.data());
    gr_vram_write(7, 7, 0x8123);
    // (20, 20) lies in the rectangle, so the word moved is rgb15(3, 3, 3) = 0x0C63.
    gr_vram_write(8, 7, gr_vram_read(20, 20));
    // Reads the block uploaded just above, so an upload still held back has to land before this
    // copy.
    gr_copy_rect(500, 300, 600, 300, 50, 50);
}

inline void flat_triangles() {
    gr_draw_flat_triangle(300, 300, 400, 310, 320, 400, rgb15(31, 10, 0));
    gr_draw_flat_triangle(500, 300, 450, 380, 560, 390, rgb15(0, 10, 31));
    // Shares its diagonal from (700, 300) to (600, 400) with the next triangle, which has another
    // colour, so an edge pixel given to the wrong one shows.
    gr_draw_flat_triangle(600, 300, 700, 300, 600, 400, rgb15(10, 31, 10));
    gr_draw_flat_triangle(700, 300, 700, 400, 600, 400, rgb15(31, 31, 10));
    gr_draw_flat_triangle(10, 10, 12, 200, 11, 50, rgb15(1, 1, 1));  // thin
}

inline void gouraud_triangles() {
    gr_draw_gouraud_triangle(300, 300, c24(255, 0, 0), 400, 310, c24(0, 255, 0), 320, 400, c24(0, 0, 255));
    gr_draw_gouraud_triangle(500, 300, c24(255, 255, 255), 450, 380, c24(0, 0, 0), 560, 390, c24(130, 67, 33));
}

inline void textured_triangles() {
    gr_set_color_modulation(128, 128, 128, 0);
    // 60 texels over 100 pixels is 0.6 a step, so the texel chosen depends on how interpolated
    // coordinates are rounded.
    gr_draw_textured_triangle(300, 300, 0, 0, 400, 300, 60, 0, 300, 400, 0, 60, 0, 480, texpage(10, 0, 0));
    gr_draw_textured_triangle(500, 300, 10, 10, 600, 320, 100, 20, 520, 420, 20, 110, 0, 481, texpage(12, 0, 1));
    gr_draw_shaded_textured_triangle(600, 300, 0, 0, c24(128, 128, 128), 700, 300, 99, 0, c24(128, 128, 128), 600, 400,
                                     0, 99, c24(128, 128, 128), 0, 0, texpage(14, 0, 2), 0);
}

inline void semi_transparent_and_masked_triangles() {
    gr_set_color_modulation(128, 128, 128, 0);
    for (int mode = 0; mode < 4; ++mode) {
        gr_set_semi_transparency(1, mode);
        // The triangles reach at most column 190 + 55 = 245 and row 124, so they blend with the
        // uploaded background throughout.
        const int x = 10 + mode * 60;
        gr_draw_gouraud_triangle(x, 5, c24(250, 10, 90), x + 55, 20, c24(10, 250, 40), x + 5, 60, c24(90, 90, 250));
        gr_draw_textured_triangle(x, 60, 0, 0, x + 50, 64, 50, 0, x + 4, 118, 0, 50, 0, 480, texpage(10, 0, 0));
        gr_draw_shaded_textured_triangle(x + 50, 64, 50, 0, c24(200, 100, 50), x + 4, 118, 0, 50, c24(60, 120, 250),
                                         x + 54, 124, 50, 50, c24(128, 128, 128), 0, 0, texpage(14, 0, 2), 0);
    }
    gr_set_semi_transparency(0, 0);
    // The flat triangle marks what it writes, so the textured one after it lands only outside it;
    // swapping the two would change the picture.
    gr_set_mask_bits(1, 1);
    gr_draw_flat_triangle(0, 0, 250, 30, 20, 127, rgb15(7, 21, 3));
    gr_draw_textured_triangle(100, 0, 0, 0, 250, 10, 99, 0, 120, 127, 0, 99, 0, 481, texpage(12, 0, 1));
    gr_set_mask_bits(0, 0);
}

inline void clipped_large_and_windowed_triangles() {
    gr_set_draw_area(20, 10, 700, 400);
    // Spans 1023 columns and 511 rows, the largest triangle the console's GPU draws, with corners
    // beyond the draw area on three sides.
    gr_draw_gouraud_triangle(-300, -100, c24(255, 0, 0), 723, 40, c24(0, 255, 0), 100, 411, c24(3, 7, 250));
    // Only a small corner survives clipping: the left edge runs at 1000 - 0.8 * y, reaching column
    // 700 at row 375 and column 680 at row 400.
    gr_draw_flat_triangle(1000, 0, 600, 500, 1010, 500, rgb15(3, 30, 12));
    gr_set_color_modulation(100, 200, 128, 0);
    gr_set_texture_window(0x1Fu | 0x1Bu << 5 | 0x3u << 10 | 0x1u << 15);
    gr_draw_textured_triangle(30, 300, 0, 0, 250, 320, 255, 10, 60, 399, 5, 255, 0, 0, texpage(14, 0, 2));
    gr_set_texture_window(0);
    // At two texels to a word, u from 180 to 255 is word 90 to 127 of the page, columns 1050 to
    // 1087, so every fetch tests the edge handling.
    gr_draw_textured_triangle(400, 300, 200, 10, 500, 330, 255, 60, 420, 390, 180, 250, 0, 481,
                              texpage(15, 1, 1));  // page at x 960 reads past column 1023
    gr_set_draw_area(0, 0, 1023, 511);
}

inline void lines() {
    gr_draw_line(300, 300, 400, 300, rgb15(31, 0, 0));
    gr_draw_line(300, 310, 300, 400, rgb15(0, 31, 0));
    gr_draw_line(310, 310, 400, 350, rgb15(0, 0, 31));
    // Unlike the shaded triangles, a shaded line takes its end colours as 15-bit words.
    gr_draw_shaded_line(320, 320, rgb15(31, 31, 31), 330, 400, rgb15(0, 0, 0));
}

// Enough primitives of one kind to fill several batches, so batches end because they are full.
inline void full_batches() {
    // A constant seed, restarted on each call, because both back ends must be given the same
    // shapes.
    uint32_t seed = 99;
    // The shift leaves 24 bits, so the int is never negative and next() % n lies in 0 to n - 1.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 8);
    };
    gr_set_color_modulation(128, 128, 128, 0);
    for (int i = 0; i < 2500; ++i) {
        // Starting at column 300 and row 280 keeps the shapes off the texture pages, which end at
        // row 255, and off the CLUTs, which end at column 255, so no draw alters texels that a
        // later one samples.
        const int x = 300 + next() % 600, y = 280 + next() % 200;
        gr_draw_gouraud_triangle(x, y, uint32_t(next()) & 0xFFFFFF, x + 3 + next() % 20, y + next() % 5,
                                 uint32_t(next()) & 0xFFFFFF, x + next() % 7, y + 3 + next() % 20,
                                 uint32_t(next()) & 0xFFFFFF);
    }
    for (int i = 0; i < 2500; ++i) {
        const int x = 300 + next() % 600, y = 280 + next() % 200, u = next() % 200, v = next() % 200;
        gr_draw_textured_triangle(x, y, u, v, x + 12, y + 1, u + 12, v, x + 2, y + 12, u, v + 12, 0, 480,
                                  texpage(10, 0, 0));
    }
    for (int i = 0; i < 1500; ++i) gr_draw_line(300 + i % 700, 300, 320 + i % 650, 310 + i % 90, uint16_t(i));
}

// Triangles whose covered pixels sit at the very edge of what the rasteriser is given: slivers with sharp corners,
// edges running through pixel corners at slopes 1, 2 and 1/2, shallow sides, triangles a pixel or two across, both
// windings, flat, shaded and textured.
inline void slivers_and_corner_edges() {
    gr_set_color_modulation(128, 128, 128, 0);
    const struct {
        int x[3], y[3];
    } tris[] = {
        {{300, 500, 300}, {100, 101, 102}}, {{300, 300, 302}, {100, 200, 300}},  // sharp corners
        {{310, 330, 330}, {120, 140, 120}}, {{340, 350, 360}, {120, 140, 120}},  // slopes 1 and 2
        {{370, 410, 370}, {120, 140, 140}}, {{420, 421, 421}, {120, 120, 121}},  // slope 1/2, one pixel
        {{430, 432, 430}, {120, 121, 122}}, {{440, 441, 440}, {120, 130, 121}},  // a few pixels
        {{450, 490, 470}, {140, 140, 120}}, {{450, 470, 490}, {150, 170, 150}},  // flat top, flat bottom
        {{500, 300, 700}, {200, 199, 201}}, {{310, 311, 400}, {210, 290, 250}},  // long slivers
        {{600, 700, 680}, {100, 100, 110}}, {{600, 680, 700}, {140, 130, 140}},  // shallow sides leaning in
        {{710, 740, 770}, {100, 110, 100}}, {{720, 800, 760}, {130, 131, 150}},  // and out
    };
    int i = 0;
    for (const auto& t : tris) {
        // i is twice the triangle's index plus wind, so i % 2 equals wind and the reversed copy
        // goes 200 rows lower, to row 500 at most. As i % 3 picks the kind, the two windings of a
        // triangle are drawn as different kinds.
        for (int wind = 0; wind < 2; ++wind, ++i) {
            const int a = wind ? 2 : 1, b = wind ? 1 : 2;  // the same triangle in the other winding
            const int dy = 200 * (i % 2);
            const int x0 = t.x[0], y0 = t.y[0] + dy, x1 = t.x[a], y1 = t.y[a] + dy, x2 = t.x[b], y2 = t.y[b] + dy;
            switch (i % 3) {
            // The 16 triangles in two windings take i from 0 to 31, which just keeps 31 - i and i
            // within five bits. A 17th triangle would reach i = 33 here, and the negative red
            // would spill over the other components.
            case 0: gr_draw_flat_triangle(x0, y0, x1, y1, x2, y2, uint16_t(rgb15(31 - i, i, 17))); break;
            case 1:
                gr_draw_gouraud_triangle(x0, y0, c24(250, 10, 90), x1, y1, c24(10, 250, 40), x2, y2, c24(90, 90, 250));
                break;
            default: gr_draw_textured_triangle(x0, y0, 0, 0, x1, y1, 60, 5, x2, y2, 5, 60, 0, 480, texpage(10, 0, 0));
            }
        }
    }
}

// Words written to the GP0 port, as the CPU or DMA would: the front end decodes them into the back-end calls.
inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(0x1F801810u);
        gpu_write_gp0(w);
    }
}
// The 16-bit casts keep a negative x out of the y half: xy(-1, 2) is 0x0002FFFF.
inline uint32_t xy(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

inline void gp0_command_stream() {
    // This packet comes first because the polygons, lines and sprite depend on its state: with the
    // offset, a vertex sent as (300, 300) is drawn at (305, 303).
    gp0({0xE1000000u | 10u | 1u << 9,                                                   // texture page 10, dithering on
         0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u | 5u | 3u << 11});  // area, offset (5, 3)
    gp0({0x28123456u, xy(300, 300), xy(380, 305), xy(302, 370), xy(390, 380)});         // flat quad
    gp0({0x38FF0000u, xy(400, 300), 0x0000FF00u, xy(480, 310), 0x000000FFu, xy(395, 380), 0x00808080u,
         xy(470, 390)});  // gouraud quad
    // The first texture word carries the CLUT in its upper half (480 << 22 is row 480, column 0)
    // and the second carries page 10. The lower halves hold v above u, so 0x3F00 is u = 0, v = 63.
    gp0({0x2C808080u, xy(500, 300), uint32_t(480u << 22) | 0x0000u, xy(560, 300), (10u << 16) | 0x003Fu, xy(500, 360),
         0x3F00u, xy(560, 360), 0x3F3Fu});  // textured quad
    gp0({0x2E808080u, xy(570, 300), uint32_t(480u << 22), xy(630, 300), (10u << 16) | 0x3Fu, xy(570, 360), 0x3F00u,
         xy(630, 360), 0x3F3Fu});                                                   // semi-transparent
    // The size word holds height above width: 0x00200030 is 48 wide and 32 high.
    gp0({0x64808080u, xy(300, 400), uint32_t(480u << 22) | 0x0505u, 0x00200030u});  // sprite
    gp0({0x40FFFFFFu, xy(300, 450), xy(400, 470)});                                 // line
    gp0({0x50FF0000u, xy(300, 480), 0x000000FFu, xy(420, 440)});                    // shaded line
    gp0({0x0200FF00u, xy(1000, 500), 0x00200040u});                                 // fill with wrap
    gp0({0x80000000u, xy(300, 300), xy(310, 296), 0x00400040u});                    // overlapping copy
    gp0({0xA0000000u, xy(1020, 100), 0x00020008u});                                 // upload 8 x 2
    // 8 x 2 pixels at two to a word need exactly eight words; with fewer, the next command would
    // be taken as pixel data. Both halves of each word have the mask bit set.
    for (uint32_t i = 0; i < 8; ++i) gp0({0x80018000u + i * 0x00210021u});
    // Two pixels by one row is a single word, so one read of the port completes the transfer.
    gp0({0xC0000000u, xy(300, 300), 0x00010002u});  // read back
    gpu_read_gpuread();
}

// draw expects the shared textures to be in VRAM already. The name becomes part of a GoogleTest
// name, so it must be unique and hold no spaces or punctuation.
struct Scene {
    const char* name;
    std::function<void()> draw;
};

// Order matters: the scaled tests take the entries before kRectangularScenes, so a new scene made
// of rectangles goes among the first eight with that constant raised, and one with polygons or
// lines goes after them.
inline const Scene kScenes[] = {
    {"SpritesAndRects", sprites_and_rects},
    {"ScaledAndFlippedSprites", scaled_and_flipped_sprites},
    {"TextureWindows", texture_windows},
    {"SemiTransparencyModes", semi_modes},
    {"MaskCheckAndSet", mask_check_and_set},
    {"FillsWithWrap", fills_with_wrap},
    {"OverlappingCopies", overlapping_copies},
    {"UploadsAndReadbacks", uploads_and_readbacks},
    {"FlatTriangles", flat_triangles},
    {"GouraudTriangles", gouraud_triangles},
    {"TexturedTriangles", textured_triangles},
    {"Lines", lines},
    {"SemiTransparentAndMaskedTriangles", semi_transparent_and_masked_triangles},
    {"ClippedLargeAndWindowedTriangles", clipped_large_and_windowed_triangles},
    {"Gp0CommandStream", gp0_command_stream},
    {"FullBatches", full_batches},
    {"SliversAndCornerEdges", slivers_and_corner_edges},
};

// The scenes before this index are made of whole rectangles only.
constexpr int kRectangularScenes = 8;

}  // namespace glscenes
