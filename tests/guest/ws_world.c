/* A native-wide world: each frame a DMA list draws a full-screen rectangle, a backdrop band, four
   GTE-projected (RTPT and RTPS) constant-depth Gouraud quads (inside the 4:3 frame, inside each margin and
   wholly beyond the left one) and two HUD sprites in the top corners. After WS_3D_FRAMES frames it stops
   drawing 3D. */
#include "gpu_io.h"
#include "gte_io.h"
#include "ws_scenes.h"

static unsigned int node_env[1 + 2];
static unsigned int node_full[1 + 3];
static unsigned int node_band[1 + 3];
static unsigned int node_quad[WS_QUADS][1 + 8];
/* Two nodes of three words each, at the fixed address. */
#define node_hud ((unsigned int(*)[1 + 2]) WS_HUD_NODES)

static unsigned int link(const unsigned int* next, unsigned count) {
    return (count << 24) | (next ? ((unsigned int)next & 0x00FFFFFFu) : 0x00FFFFFFu);
}

static void project_quad(int i) {
    gte_project_quad(node_quad[i], ws_quad_x0[i], ws_quad_y0[i], ws_quad_x1[i], ws_quad_y1[i], WS_DEPTH,
                     ws_quad_rgb[i]);
}

static void build_list(int with_3d) {
    /* The drawing area is set at the start of every frame, as games do when they swap buffers. */
    node_env[0] = link(node_full, 2);
    node_env[1] = 0xE3000000u;
    node_env[2] = 0xE4000000u | 1023u | (511u << 10);
    node_full[1] = 0x60000000u | WS_FULL_RGB;
    node_full[2] = xy(0, 0);
    node_full[3] = xy(SCENE_DISPLAY_W, SCENE_DISPLAY_H);
    node_band[1] = 0x60000000u | WS_BAND_RGB;
    node_band[2] = xy(0, WS_BAND_Y);
    node_band[3] = xy(SCENE_DISPLAY_W, WS_BAND_H);
    node_hud[0][1] = 0x78000000u | WS_HUD_LEFT_RGB;
    node_hud[0][2] = xy(WS_HUD_LEFT_X, WS_HUD_Y);
    node_hud[1][1] = 0x78000000u | WS_HUD_RIGHT_RGB;
    node_hud[1][2] = xy(WS_HUD_RIGHT_X, WS_HUD_Y);
    node_full[0] = link(node_band, 3);
    if (with_3d) {
        for (int i = 0; i < WS_QUADS; ++i) project_quad(i);
        node_band[0] = link(node_quad[0], 3);
        for (int i = 0; i < WS_QUADS; ++i) node_quad[i][0] = link(i + 1 < WS_QUADS ? node_quad[i + 1] : node_hud[0], 8);
    } else {
        node_band[0] = link(node_hud[0], 3);
    }
    node_hud[0][0] = link(node_hud[1], 2);
    node_hud[1][0] = link(0, 2);
}

int main(void) {
    scene_display_setup(0);
    gte_camera(0, WS_OFX, WS_OFY, WS_H);
    IO32(I_STAT) = 0;
    for (unsigned frame = 0;; ++frame) {
        build_list(frame < WS_3D_FRAMES);
        dma2_linked_list(node_env);
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
    }
    return 0;
}
