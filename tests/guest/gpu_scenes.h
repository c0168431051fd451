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

#endif
