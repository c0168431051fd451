/* The scenes the GPU scene programs draw, as plain C shared by the guest programs (MIPS) and the host tests
   that compute the expected pictures from these same numbers. Colours in GP0 words are 0xBBGGRR; 15-bit
   colours are 5:5:5 with red in the low bits. */
#ifndef ZP_GUEST_GPU_SCENES_H
#define ZP_GUEST_GPU_SCENES_H

/* ---- common display set-up: 320 x 240, NTSC, display area at VRAM (0, 0) -------------------------------- */
#define SCENE_DISPLAY_W 320
#define SCENE_DISPLAY_H 240
#define SCENE_HRANGE_X1 0x260
#define SCENE_HRANGE_X2 (0x260 + 320 * 8)
#define SCENE_VRANGE_Y1 16
#define SCENE_VRANGE_Y2 (16 + 240)

/* ---- scene_basic: 15-bit display ------------------------------------------------------------------------ */
/* Background: a fill over the display area. */
#define BASIC_BG_RGB 0x302010u /* r 0x10, g 0x20, b 0x30 */
/* A second fill outside the display, seen only in VRAM. */
#define BASIC_OFFSCREEN_X 512
#define BASIC_OFFSCREEN_Y 256
#define BASIC_OFFSCREEN_W 64
#define BASIC_OFFSCREEN_H 32
#define BASIC_OFFSCREEN_RGB 0x00F8F8u /* yellow */
/* Flat rectangle (GP0 0x60) sent through a DMA linked list. */
#define BASIC_RECT_X 16
#define BASIC_RECT_Y 24
#define BASIC_RECT_W 40
#define BASIC_RECT_H 30
#define BASIC_RECT_RGB 0x0000F8u /* red */
/* Flat triangle (GP0 0x20) written to GP0 directly: a right angle at (X, Y), legs of LEG pixels along +x and
   +y. */
#define BASIC_FLAT_TRI_X 100
#define BASIC_FLAT_TRI_Y 20
#define BASIC_FLAT_TRI_LEG 60
#define BASIC_FLAT_TRI_RGB 0x00F800u /* green */
/* Gouraud triangle (GP0 0x30) through the linked list: right angle at (X, Y) in black, (X + LEG, Y) red
   2 * LEG, (X, Y + LEG) green 2 * LEG; blue BLUE at all three. */
#define BASIC_GOURAUD_X 180
#define BASIC_GOURAUD_Y 100
#define BASIC_GOURAUD_LEG 124
#define BASIC_GOURAUD_BLUE 0x80
/* 4-bit texture: TEX_W x TEX_H texels at VRAM (TEX_X, TEX_Y) (texture page 10 of the upper row), CLUT of 16
   entries at (CLUT_X, CLUT_Y); both uploaded by CPU-to-VRAM transfers (GP0 0xA0). */
#define BASIC_TEX_X 640
#define BASIC_TEX_Y 256
#define BASIC_TEX_W 32
#define BASIC_TEX_H 16
#define BASIC_CLUT_X 0
#define BASIC_CLUT_Y 480
#define BASIC_TEXPAGE (10u | (1u << 4)) /* x 640, y 256, 4-bit texels */
/* The same texture drawn raw as a sprite (GP0 0x65, through the list) and as a quad (GP0 0x2D, direct). */
#define BASIC_SPRITE_X 20
#define BASIC_SPRITE_Y 120
#define BASIC_QUAD_X 60
#define BASIC_QUAD_Y 150

static inline unsigned scene_texel(unsigned u, unsigned v) { return (u + 3u * v) & 15u; }
/* No entry is 0, which would be transparent. */
static inline unsigned short scene_clut(unsigned i) {
    return (unsigned short)((2u * i + 1u) | ((31u - 2u * i) << 5) | (16u << 10));
}

/* ---- scene_24bit: 24-bit display of an image uploaded by a DMA block transfer ------------------------------ */
/* The picture's pixel (x, y) is (red, green, blue) = (x & 255, y, (x + y) & 255), stored as three bytes per
   pixel from VRAM (0, 0): a 480 x 240 halfword rectangle. */
#define D24_HALFWORDS_W (SCENE_DISPLAY_W * 3 / 2)
static inline unsigned char scene24_channel(unsigned x, unsigned y, unsigned channel) {
    return (unsigned char)(channel == 0 ? x & 255u : channel == 1 ? y : (x + y) & 255u);
}
/* Byte byte_x of picture row y. */
static inline unsigned char scene24_byte(unsigned byte_x, unsigned y) {
    return scene24_channel(byte_x / 3u, y, byte_x % 3u);
}

/* ---- scene_rules: how the console draws flips, texel mask bits, sloped edges and shading (15-bit display) -- */
/* Background fill colour of the display area. */
#define RULES_BG_RGB 0x102030u
/* Textures, 32 x 32 texels each, all in the upper texture row (y 256): 4-bit at page 10 (x 640) with the
   scene_basic texels and CLUT (CLUT at RULES_CLUT4_Y), 8-bit at page 11 (x 704) with a 256-entry CLUT at
   RULES_CLUT8_Y, 15-bit at page 12 (x 768). */
#define RULES_TEX_SIZE 32
#define RULES_PAGE4 10u
#define RULES_PAGE8 11u
#define RULES_PAGE15 12u
#define RULES_CLUT4_Y 480
#define RULES_CLUT8_Y 481
/* Flipped rectangles: 16 x 16 from (u, v) = (16, 16) in each depth, drawn with flips 0 (none), 1 (X), 2 (Y)
   and 3 (both) at x = RULES_FLIP_X + depth * 88 + flips * 20, y = RULES_FLIP_Y, by GP0 0x65 (variable size,
   raw). A 16 x 16 GP0 0x7D sprite with both flips from the 4-bit texture at RULES_FIXED_X, and a raw textured
   quad in sprite layout (which becomes a rectangle) with both flip bits set at RULES_QUADRECT_X, same y. */
#define RULES_FLIP_X 8
#define RULES_FLIP_Y 8
#define RULES_FLIP_UV 16
#define RULES_FIXED_X 272
#define RULES_QUADRECT_X 296
/* Texel mask bits, each a 16 x 16 raw sprite of the 15-bit texture from (0, 0) at y RULES_MASK_Y, covered
   afterwards with mask checking on by a flat rectangle 4 pixels larger on every side:
   - at RULES_MASK_PLAIN_X an opaque sprite: only the texels with bit 15 keep their pixels;
   - at RULES_MASK_FORCE_X drawn with the force-mask bit: every texel keeps its pixel;
   - at RULES_MASK_SEMI_X semi-transparent (mode 1, add): bit-15 texels are blended and keep their pixels. */
#define RULES_MASK_Y 40
#define RULES_MASK_PLAIN_X 8
#define RULES_MASK_FORCE_X 48
#define RULES_MASK_SEMI_X 88
#define RULES_MASK_COVER_RGB 0x0000F8u
/* Flat triangles with sloped edges on both sides: in the first the middle vertex lies left of the long edge,
   in the second right of it. */
#define RULES_TRI1 60, 72, 30, 117, 125, 132
#define RULES_TRI2 160, 72, 230, 100, 150, 140
#define RULES_TRI_RGB 0x00F8F8u
/* Gouraud quad (GP0 0x38): corners (x0, y0) .. (x0 + W, y0 + H); red grows to RQ across, green to GQ down,
   blue B everywhere; the four colours lie in one plane. */
#define RULES_GQUAD_X 200
#define RULES_GQUAD_Y 150
#define RULES_GQUAD_W 100
#define RULES_GQUAD_H 40
#define RULES_GQUAD_RQ 0xF0
#define RULES_GQUAD_GQ 0xC8
#define RULES_GQUAD_B 0x40
/* Shaded textured triangle (GP0 0x34, opaque, modulated) over the 15-bit texture: vertex (x, y, u, v, colour)
   three times. */
#define RULES_STRI_V0 20, 160, 0, 0, 0x808080u
#define RULES_STRI_V1 82, 160, 31, 0, 0x40FF20u
#define RULES_STRI_V2 20, 220, 0, 30, 0xE0A010u
/* Drawn after every unknown command: a flat rectangle. */
#define RULES_MARKER_X 300
#define RULES_MARKER_Y 220
#define RULES_MARKER_SIZE 10
#define RULES_MARKER_RGB 0xF8F8F8u

/* The textures' texels: 8-bit indices and CLUT entries, and 15-bit texels (bit 15 set on a checker of 4 x 4
   blocks). No CLUT entry or 15-bit texel is 0, which would be transparent. */
static inline unsigned rules_index8(unsigned u, unsigned v) { return (u * 7u + v * 3u) & 255u; }
static inline unsigned short rules_clut8(unsigned i) {
    return (unsigned short)((i & 31u) | ((i >> 3) & 31u) << 5 | (31u - (i & 31u)) << 10);
}
static inline unsigned short rules_texel15(unsigned u, unsigned v) {
    return (unsigned short)((u & 31u) | (v & 31u) << 5 | 16u << 10 | (((u ^ v) & 4u) ? 0x8000u : 0u));
}

#endif
