/* Precise geometry end to end: the GTE projects a triangle (RTPT), its screen positions are stored with SWC2
   into a display-list node, a second node is built from the first through CPU loads and stores (whole words,
   and the last vertex as two halfwords), and both nodes go to the GPU by a linked-list DMA. The projected
   positions have fractions the integer screen coordinates drop. */
#include "gpu_io.h"
#include "gte_io.h"

/* Camera: identity rotation, the vertices 1000 units ahead, H = 300, screen centre (160, 120). */
#define PGXP_H 300
#define PGXP_DEPTH 1000

static unsigned int node_gte[1 + 4];
static unsigned int node_cpu[1 + 4];

static unsigned int link(const unsigned int* next, unsigned count) {
    return (count << 24) | (next ? ((unsigned int)next & 0x00FFFFFFu) : 0x00FFFFFFu);
}

static unsigned int vxy(int x, int y) { return ((unsigned int)y << 16) | ((unsigned int)x & 0xFFFFu); }

int main(void) {
    scene_display_setup(0);

    gte_camera(PGXP_DEPTH, 160, 120, PGXP_H);
    MTC2(vxy(-101, -67), 0);
    MTC2(0, 1);
    MTC2(vxy(203, -31), 2);
    MTC2(0, 3);
    MTC2(vxy(37, 151), 4);
    MTC2(0, 5);
    __asm__ volatile("nop\n\tnop\n\t.word 0x4A080030\n\tnop\n\tnop" ::: "memory"); /* RTPT, sf = 1 */

    node_gte[0] = link(node_cpu, 4);
    node_gte[1] = 0x20000000u | 0x00FF8040u;
    SWC2(12, &node_gte[2]);
    SWC2(13, &node_gte[3]);
    SWC2(14, &node_gte[4]);

    volatile unsigned int* from = node_gte;
    volatile unsigned int* to = node_cpu;
    to[0] = link(0, 4);
    to[1] = 0x20000000u | 0x004080FFu;
    to[2] = from[2];
    to[3] = from[3];
    volatile short* half_from = (volatile short*)&node_gte[4];
    volatile short* half_to = (volatile short*)&node_cpu[4];
    half_to[0] = half_from[0];
    half_to[1] = half_from[1];

    dma2_linked_list(node_gte);
    return 0;
}
