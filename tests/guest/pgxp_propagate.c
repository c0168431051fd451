/* Precise geometry through a lot of ordinary CPU work: the GTE projects many triangles, and the screen positions
   travel through word copies, halfword splits, offsets and recombination, multiplies and divides, moves through
   HI/LO and the GTE registers, and byte stores that spoil some of them, before three display lists made of
   them go to the GPU by DMA. Every kind of instruction precise geometry follows runs in loops, so the
   interpreter's fast straight-line runs carry most of it. */
#include "gpu_io.h"
#include "gte_io.h"

#define TRIANGLES 40
#define LISTS 3
#define CX 160
#define CY 120

static unsigned int screen[TRIANGLES * 3];
static unsigned int from_gte[TRIANGLES];
static short halves[TRIANGLES * 3][2];
static unsigned int nodes[LISTS][TRIANGLES][5];
static unsigned int seed = 12345;

static unsigned int rnd(void) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
}

static int spread(int range) { return (int)(rnd() % (unsigned)(2 * range + 1)) - range; }

static unsigned int vxy(int x, int y) { return ((unsigned int)y << 16) | ((unsigned int)x & 0xFFFFu); }

static void project_all(void) {
    CTC2(0x1000, 0);
    CTC2(0, 1);
    CTC2(0x1000, 2);
    CTC2(0, 3);
    CTC2(0x1000, 4);
    CTC2(CX << 16, 24);
    CTC2(CY << 16, 25);
    CTC2(300, 26);
    for (int i = 0; i < TRIANGLES; ++i) {
        const int tx = spread(250), ty = spread(180);
        CTC2(tx, 5);
        CTC2(ty, 6);
        CTC2(900 + (int)(rnd() % 700), 7);
        MTC2(vxy(spread(60), spread(60)), 0);
        MTC2(spread(40), 1);
        MTC2(vxy(spread(60), spread(60)), 2);
        MTC2(spread(40), 3);
        MTC2(vxy(spread(60), spread(60)), 4);
        MTC2(spread(40), 5);
        RTPT();
        SWC2(12, &screen[3 * i]);
        SWC2(13, &screen[3 * i + 1]);
        SWC2(14, &screen[3 * i + 2]);
        unsigned int last;
        MFC2(last, 14);
        from_gte[i] = last;
        /* Back through the GTE: the word moved in and out again keeps its precise value. */
        MTC2(last, 8);
        unsigned int again;
        MFC2(again, 8);
        from_gte[i] ^= again ^ last;
    }
}

/* A position split into its halves, an offset added to each and the word put together again. */
static unsigned int moved(int k, int dx, int dy) {
    const int x = halves[k][0] + dx, y = halves[k][1] + dy;
    return ((unsigned int)y << 16) | ((unsigned int)x & 0xFFFFu);
}

/* A position scaled about the screen centre by 5/4 with a multiply and a divide (the factors are variables, so
   the compiler keeps MULT and DIV), stored as two halfwords. */
int scale_num = 5, scale_den = 4;
static void scaled(int k, unsigned int* to) {
    volatile short* halves_to = (volatile short*)to;
    halves_to[0] = (short)(CX + ((halves[k][0] - CX) * scale_num) / scale_den);
    halves_to[1] = (short)(CY + ((halves[k][1] - CY) * scale_num) / scale_den);
}

static unsigned int link(const unsigned int* next, unsigned count) {
    return (count << 24) | (next ? ((unsigned int)next & 0x00FFFFFFu) : 0x00FFFFFFu);
}

int main(void) {
    scene_display_setup(0);
    project_all();

    for (int k = 0; k < TRIANGLES * 3; ++k) {
        const unsigned int w = screen[k];
        halves[k][0] = (short)w;
        halves[k][1] = (short)(w >> 16);
    }

    for (int i = 0; i < TRIANGLES; ++i) {
        unsigned int* a = nodes[0][i];
        unsigned int* b = nodes[1][i];
        unsigned int* c = nodes[2][i];
        a[1] = 0x20000000u | (rnd() & 0xFFFFFFu);
        b[1] = 0x20000000u | (rnd() & 0xFFFFFFu);
        c[1] = 0x20000000u | (rnd() & 0xFFFFFFu);
        for (int j = 0; j < 3; ++j) {
            const int k = 3 * i + j;
            a[2 + j] = j == 2 ? from_gte[i] : screen[k];
            b[2 + j] = moved(k, 3 + (i & 7), (i % 5) - 2);
            scaled(k, &c[2 + j]);
        }
        if (i % 4 == 0) { /* the last vertex copied as two halfwords */
            volatile short* to = (volatile short*)&a[4];
            to[0] = halves[3 * i + 2][0];
            to[1] = halves[3 * i + 2][1];
        }
        if (i % 7 == 3) ((volatile unsigned char*)&b[3])[0] ^= 1; /* a byte store spoils one vertex */
    }

    for (int l = 0; l < LISTS; ++l)
        for (int i = 0; i < TRIANGLES; ++i) {
            const unsigned int* next = i + 1 < TRIANGLES ? nodes[l][i + 1] : l + 1 < LISTS ? nodes[l + 1][0] : 0;
            nodes[l][i][0] = link(next, 4);
        }
    dma2_linked_list(nodes[0][0]);

    unsigned int check = 0;
    for (int k = 0; k < TRIANGLES * 3; ++k) check = (check << 1 | check >> 31) ^ screen[k];
    return (int)check;
}
