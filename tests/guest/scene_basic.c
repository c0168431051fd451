/* GPU scene on a 15-bit display: fills, a flat rectangle, a flat and a gouraud triangle, and a 4-bit CLUT
   texture (uploaded by CPU-to-VRAM transfers) drawn as a sprite and as a quad; some primitives go through a
   DMA linked list, the others straight to GP0. The numbers are in gpu_scenes.h. */
#include "gpu_io.h"

#define RGB(c) ((unsigned int)(c)&0xFFFFFFu)

/* The linked list: three nodes, built at run time because they hold their own addresses. */
static unsigned int node_rect[1 + 3];
static unsigned int node_gouraud[1 + 6];
static unsigned int node_sprite[1 + 5];

static unsigned int link(const unsigned int* next, unsigned count) {
    return (count << 24) | (next ? ((unsigned int)next & 0x00FFFFFFu) : 0x00FFFFFFu);
}

static void upload_texture(void) {
    /* CLUT: one row of 16 halfwords, two per word. */
    gp0(0xA0000000u);
    gp0(xy(BASIC_CLUT_X, BASIC_CLUT_Y));
    gp0(xy(16, 1));
    for (unsigned i = 0; i < 16; i += 2) gp0(scene_clut(i) | ((unsigned int)scene_clut(i + 1) << 16));
    /* Texels: four per halfword, the lowest nibble first. */
    gp0(0xA0000000u);
    gp0(xy(BASIC_TEX_X, BASIC_TEX_Y));
    gp0(xy(BASIC_TEX_W / 4, BASIC_TEX_H));
    for (unsigned v = 0; v < BASIC_TEX_H; ++v) {
        for (unsigned u = 0; u < BASIC_TEX_W; u += 8) {
            unsigned int word = 0;
            for (unsigned k = 0; k < 8; ++k) word |= scene_texel(u + k, v) << (4 * k);
            gp0(word);
        }
    }
}

int main(void) {
    scene_display_setup(0);

    gp0(0x02000000u | RGB(BASIC_BG_RGB));
    gp0(xy(0, 0));
    gp0(xy(SCENE_DISPLAY_W, SCENE_DISPLAY_H));
    gp0(0x02000000u | RGB(BASIC_OFFSCREEN_RGB));
    gp0(xy(BASIC_OFFSCREEN_X, BASIC_OFFSCREEN_Y));
    gp0(xy(BASIC_OFFSCREEN_W, BASIC_OFFSCREEN_H));

    upload_texture();
    gp0(0xE1000000u | BASIC_TEXPAGE); /* the sprite's texture page */

    node_rect[0] = link(node_gouraud, 3);
    node_rect[1] = 0x60000000u | RGB(BASIC_RECT_RGB);
    node_rect[2] = xy(BASIC_RECT_X, BASIC_RECT_Y);
    node_rect[3] = xy(BASIC_RECT_W, BASIC_RECT_H);

    node_gouraud[0] = link(node_sprite, 6);
    node_gouraud[1] = 0x30000000u | (BASIC_GOURAUD_BLUE << 16);
    node_gouraud[2] = xy(BASIC_GOURAUD_X, BASIC_GOURAUD_Y);
    node_gouraud[3] = (BASIC_GOURAUD_BLUE << 16) | (2u * BASIC_GOURAUD_LEG);
    node_gouraud[4] = xy(BASIC_GOURAUD_X + BASIC_GOURAUD_LEG, BASIC_GOURAUD_Y);
    node_gouraud[5] = (BASIC_GOURAUD_BLUE << 16) | ((2u * BASIC_GOURAUD_LEG) << 8);
    node_gouraud[6] = xy(BASIC_GOURAUD_X, BASIC_GOURAUD_Y + BASIC_GOURAUD_LEG);

    const unsigned int clut = (BASIC_CLUT_X / 16u) | ((unsigned int)BASIC_CLUT_Y << 6);
    node_sprite[0] = link(0, 4);
    node_sprite[1] = 0x65808080u; /* raw texture: the colour is not used */
    node_sprite[2] = xy(BASIC_SPRITE_X, BASIC_SPRITE_Y);
    node_sprite[3] = clut << 16; /* u 0, v 0 */
    node_sprite[4] = xy(BASIC_TEX_W, BASIC_TEX_H);

    dma2_linked_list(node_rect);

    gp0(0x20000000u | RGB(BASIC_FLAT_TRI_RGB));
    gp0(xy(BASIC_FLAT_TRI_X, BASIC_FLAT_TRI_Y));
    gp0(xy(BASIC_FLAT_TRI_X + BASIC_FLAT_TRI_LEG, BASIC_FLAT_TRI_Y));
    gp0(xy(BASIC_FLAT_TRI_X, BASIC_FLAT_TRI_Y + BASIC_FLAT_TRI_LEG));

    gp0(0x2D808080u); /* textured quad, opaque, raw */
    gp0(xy(BASIC_QUAD_X, BASIC_QUAD_Y));
    gp0(clut << 16);
    gp0(xy(BASIC_QUAD_X + BASIC_TEX_W, BASIC_QUAD_Y));
    gp0((BASIC_TEXPAGE << 16) | BASIC_TEX_W);
    gp0(xy(BASIC_QUAD_X, BASIC_QUAD_Y + BASIC_TEX_H));
    gp0((unsigned int)BASIC_TEX_H << 8);
    gp0(xy(BASIC_QUAD_X + BASIC_TEX_W, BASIC_QUAD_Y + BASIC_TEX_H));
    gp0(((unsigned int)BASIC_TEX_H << 8) | BASIC_TEX_W);

    tty_puts("scene_basic drawn\n");
    idle_forever();
    return 0;
}
