/* Objects culled by the game's own 4:3 tests (ws_cull_sites.s) and drawn, when kept, as GTE-projected
   Gouraud squares over a full-screen background, every frame. The numbers are in ws_scenes.h. */
#include "gpu_io.h"
#include "gte_io.h"
#include "ws_scenes.h"

int cull_right(int left_x);
int cull_left(int right_x);
int cull_cone(const void* object, int x, int z, int cosine);
int cull_half_angle(void);

unsigned int node_env[1 + 2];
unsigned int node_full[1 + 3];
unsigned int node_obj[WS_CULL_OBJECTS][1 + 8];

static unsigned int link(const unsigned int* next, unsigned count) {
    return (count << 24) | (next ? ((unsigned int)next & 0x00FFFFFFu) : 0x00FFFFFFu);
}

/* Projects object i's square into its node; the projected x of its left and right edges. */
static void project(int i, int* left, int* right) {
    unsigned int* n = node_obj[i];
    const int x0 = ws_cull_x[i] - WS_CULL_SIZE / 2, y0 = ws_cull_row_y[ws_cull_kind[i]];
    unsigned int sxy;
    gte_project_quad(n, x0, y0, x0 + WS_CULL_SIZE, y0 + WS_CULL_SIZE, WS_DEPTH, ws_cull_rgb[ws_cull_kind[i]]);
    sxy = n[2];
    *left = (short)(sxy & 0xFFFFu);
    sxy = n[4];
    *right = (short)(sxy & 0xFFFFu);
}

static int kept(int i, int left, int right) {
    switch (ws_cull_kind[i]) {
    case WS_CULL_RIGHT: return cull_right(left);
    case WS_CULL_LEFT: return !cull_left(right);
    case WS_CULL_CONE: return !cull_cone(node_obj[i], ws_cull_x[i], WS_DEPTH, ws_cull_cos[i]);
    default: return ws_cull_angle[i] <= cull_half_angle();
    }
}

/* One frame's list; a host test runs it alone, as generated code and interpreted. */
__attribute__((noinline)) void ws_cull_build_list(void) {
    unsigned int* last = node_full;
    node_env[0] = link(node_full, 2);
    node_env[1] = 0xE3000000u;
    node_env[2] = 0xE4000000u | 1023u | (511u << 10);
    node_full[1] = 0x60000000u | WS_CULL_BG_RGB;
    node_full[2] = xy(0, 0);
    node_full[3] = xy(SCENE_DISPLAY_W, SCENE_DISPLAY_H);
    for (int i = 0; i < WS_CULL_OBJECTS; ++i) {
        int left, right;
        project(i, &left, &right);
        if (!kept(i, left, right)) continue;
        last[0] = link(node_obj[i], last == node_full ? 3 : 8);
        last = node_obj[i];
    }
    last[0] = link(0, last == node_full ? 3 : 8);
}

/* The camera and its forward vector; a host test runs it alone too. */
__attribute__((noinline)) void ws_cull_camera(void) {
    volatile short* forward = (volatile short*)WS_CULL_FORWARD;
    forward[0] = 0;
    forward[1] = 4096;
    forward[2] = 0;
    gte_camera(0, WS_OFX, WS_OFY, WS_H);
}

int main(void) {
    scene_display_setup(0);
    ws_cull_camera();
    IO32(I_STAT) = 0;
    for (;;) {
        ws_cull_build_list();
        dma2_linked_list(node_env);
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
    }
    return 0;
}
