/* A projection-mode frame: each frame a reverse ordering table is built and sent by DMA. GTE-projected
   Gouraud quads sit in its middle slots; the 2D interface (a banner, a left panel with an icon and a bar,
   centred text sprites, a right score and a textured quad) sits in the front slot. */
#include "gpu_io.h"
#include "gte_io.h"
#include "ws_scenes.h"

#define TEXPAGE ((WS_HUD_TEX_X / 64) | (2u << 7)) /* 15-bit texels */
#define WORLD_QUADS (WS_HUD_WORLD_COLUMNS * WS_HUD_WORLD_ROWS)

static unsigned int ot[WS_HUD_SLOTS];
static unsigned int node_env[1 + 4];
static unsigned int node_world[WORLD_QUADS][1 + 8];
static unsigned int node_hud[WS_HUD_ITEMS][1 + 9];

/* Adds a packet of `count` words at the head of a slot: the walk meets the last one added first. */
static void add_prim(int slot, unsigned int* node, unsigned count) {
    node[0] = (count << 24) | (ot[slot] & 0x00FFFFFFu);
    ot[slot] = (ot[slot] & 0xFF000000u) | ((unsigned int)node & 0x00FFFFFFu);
}

static void clear_ot(void) {
    ot[0] = 0x00FFFFFFu;
    for (int i = 1; i < WS_HUD_SLOTS; ++i) ot[i] = (unsigned int)&ot[i - 1] & 0x00FFFFFFu;
}

static void project_quad(unsigned int* n, int x0, int y0, unsigned int rgb) {
    gte_project_quad(n, x0, y0, x0 + WS_HUD_WORLD_SIZE, y0 + WS_HUD_WORLD_SIZE, WS_DEPTH, rgb);
}

static unsigned hud_packet(unsigned int* n, const struct ws_hud_item* it) {
    switch (it->kind) {
    case 0:
        n[1] = 0x60000000u | it->rgb;
        n[2] = xy(it->x, it->y);
        n[3] = xy(it->w, it->h);
        return 3;
    case 1:
    case 2:
        n[1] = (it->kind == 1 ? 0x75000000u : 0x7D000000u) | 0x808080u;
        n[2] = xy(it->x, it->y);
        n[3] = 0;
        return 3;
    case 3:
        n[1] = 0x65808080u;
        n[2] = xy(it->x, it->y);
        n[3] = 0;
        n[4] = xy(it->w, it->h);
        return 4;
    default:
        n[1] = 0x2D808080u;
        n[2] = xy(it->x, it->y);
        n[3] = 0;
        n[4] = xy(it->x + it->w, it->y);
        n[5] = (TEXPAGE << 16) | (unsigned)it->w;
        n[6] = xy(it->x, it->y + it->h);
        n[7] = (unsigned)it->h << 8;
        n[8] = xy(it->x + it->w, it->y + it->h);
        n[9] = (unsigned)it->w | ((unsigned)it->h << 8);
        return 9;
    }
}

static void build_frame(void) {
    clear_ot();
    /* The frame starts with the environment: the drawing area, the texture page and a clear. */
    node_env[0] = (4u << 24) | ((unsigned int)&ot[WS_HUD_SLOTS - 1] & 0x00FFFFFFu);
    node_env[1] = 0xE1000000u | TEXPAGE;
    node_env[2] = 0x02000000u | WS_HUD_BG_RGB;
    node_env[3] = xy(0, 0);
    node_env[4] = xy(SCENE_DISPLAY_W, SCENE_DISPLAY_H);
    for (int r = 0; r < WS_HUD_WORLD_ROWS; ++r)
        for (int c = 0; c < WS_HUD_WORLD_COLUMNS; ++c) {
            unsigned int* n = node_world[r * WS_HUD_WORLD_COLUMNS + c];
            project_quad(n, ws_hud_world_x[c], ws_hud_world_y[r], ws_hud_world_rgb[r]);
            add_prim(3 + r, n, 8);
        }
    /* Added last first, so the walk draws them in their listed order. */
    for (int i = WS_HUD_ITEMS - 1; i >= 0; --i) add_prim(0, node_hud[i], hud_packet(node_hud[i], &ws_hud_items[i]));
}

int main(void) {
    scene_display_setup(0);
    gte_camera(0, WS_OFX, WS_OFY, WS_H);
    /* The texture page: one colour over 64 x 64 texels. */
    gp0(0x02000000u | WS_HUD_TEX_RGB);
    gp0(xy(WS_HUD_TEX_X, 0));
    gp0(xy(64, 64));
    IO32(I_STAT) = 0;
    for (;;) {
        build_frame();
        dma2_linked_list(node_env);
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
    }
    return 0;
}
