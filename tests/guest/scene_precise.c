/* A scene drawn from projected geometry: the GTE projects a fan of triangles whose screen positions have
   fractions the integer coordinates drop, stores them with SWC2 into display-list nodes (flat, Gouraud and
   a four-point polygon whose last corner comes from a second projection) and sends them by a linked-list
   DMA. With precise geometry on, the renderer draws them at the projected positions. */
#include "gpu_io.h"
#include "gte_io.h"

#define PRECISE_H 300
#define PRECISE_DEPTH 1000
#define PRECISE_TRIANGLES 6

/* Header, colour, three positions; the Gouraud kind has a colour before each position. */
static unsigned int flat_nodes[PRECISE_TRIANGLES][1 + 4];
static unsigned int shaded_nodes[PRECISE_TRIANGLES][1 + 6];
static unsigned int quad_node[1 + 5];

static unsigned int link(const unsigned int* next, unsigned count) {
    return (count << 24) | (next ? ((unsigned int)next & 0x00FFFFFFu) : 0x00FFFFFFu);
}

static unsigned int vxy(int x, int y) { return ((unsigned int)y << 16) | ((unsigned int)x & 0xFFFFu); }

/* Projects three view-space points at the camera's depth; the screen positions land in SXY0..SXY2. */
static void project3(int x0, int y0, int x1, int y1, int x2, int y2) {
    MTC2(vxy(x0, y0), 0);
    MTC2(0, 1);
    MTC2(vxy(x1, y1), 2);
    MTC2(0, 3);
    MTC2(vxy(x2, y2), 4);
    MTC2(0, 5);
    RTPT();
}

int main(void) {
    scene_display_setup(0);
    gp0(0x02000000u | 0x00201008u); /* background */
    gp0(0);
    gp0(vxy(320, 240));

    gte_camera(PRECISE_DEPTH, 160, 120, PRECISE_H);
    for (int i = 0; i < PRECISE_TRIANGLES; ++i) {
        const int dx = -230 + 77 * i, dy = -121 + 13 * i;
        project3(dx, dy, dx + 61, dy + 7, dx + 17, dy + 53);
        unsigned int* f = flat_nodes[i];
        f[0] = link(shaded_nodes[i], 4);
        f[1] = 0x20000000u | (0x00103070u + 0x00200800u * (unsigned)i);
        SWC2(12, &f[2]);
        SWC2(13, &f[3]);
        SWC2(14, &f[4]);

        project3(dx + 3, dy + 83, dx + 59, dy + 97, dx + 29, dy + 151);
        unsigned int* s = shaded_nodes[i];
        s[0] = link(i + 1 < PRECISE_TRIANGLES ? flat_nodes[i + 1] : quad_node, 6);
        s[1] = 0x30000000u | 0x000000F0u;
        SWC2(12, &s[2]);
        s[3] = 0x0000F000u;
        SWC2(13, &s[4]);
        s[5] = 0x00F00000u | (unsigned)(20 * i);
        SWC2(14, &s[6]);
    }
    project3(-47, 111, 71, 103, -39, 171);
    quad_node[0] = link(0, 5);
    quad_node[1] = 0x28000000u | 0x0060A0E0u;
    SWC2(12, &quad_node[2]);
    SWC2(13, &quad_node[3]);
    SWC2(14, &quad_node[4]);
    project3(83, 167, 0, 0, 0, 0);
    SWC2(12, &quad_node[5]);

    dma2_linked_list(flat_nodes[0]);

    tty_puts("scene_precise drawn\n");
    idle_forever();
    return 0;
}
