/* Runs for ever and keeps computing while the GPU's linked-list DMA runs: every list holds screen-sized fills and
   shaded quads, so much drawing that channel 2 stays busy for several frames after the store that starts it. The
   program mixes channel 2's control word, the interrupt register's pending bits and root counter 2 into a RAM walk
   as it goes, and starts the next list as soon as the last has ended. The savestate tests save it while a list is
   half sent and check that a fresh machine loading that state runs on exactly as the uninterrupted run. */
#include "gpu_io.h"

#define T2_VALUE 0x1F801120u
#define T2_MODE 0x1F801124u
#define DMA_DICR 0x1F8010F4u

enum { kNodes = 24, kNodeWords = 10 };

unsigned int walk_table[1024];
unsigned int list[kNodes * kNodeWords];

/* Node n: a fill of most of VRAM in a colour of this round, or a shaded quad over the display area. */
static void build_list(unsigned int seed) {
    for (int n = 0; n < kNodes; ++n) {
        unsigned int* p = &list[n * kNodeWords];
        const unsigned int next =
            n + 1 < kNodes ? ((unsigned int)&list[(n + 1) * kNodeWords] & 0x00FFFFFFu) : 0xFFFFFFu;
        const unsigned int colour = (seed * (unsigned int)(n + 3)) & 0x00FFFFFFu;
        if (n & 1) {
            p[0] = 8u << 24 | next;
            p[1] = 0x38000000u | colour;
            p[2] = xy(0, 0);
            p[3] = colour ^ 0x00FF00u;
            p[4] = xy(639, 0);
            p[5] = colour ^ 0xFF0000u;
            p[6] = xy(0, 479);
            p[7] = colour ^ 0x0000FFu;
            p[8] = xy(639, 479);
        } else {
            p[0] = 3u << 24 | next;
            p[1] = 0x02000000u | colour;
            p[2] = xy((int)((seed >> 4) & 0x70u), (int)((seed >> 9) & 0x1Fu));
            p[3] = xy(896, 480);
        }
    }
}

int main(void) {
    scene_display_setup(0);
    IO32(T2_MODE) = 0; /* counter 2 counts the system clock, free-running */
    IO32(I_STAT) = 0;
    IO32(DMA_DICR) = 0x00840000u; /* channel 2's completion flag on, master enable on, interrupts masked */
    gp0(0xE1000400u);             /* drawing to the display area allowed */
    gp0(0xE3000000u);
    gp0(0xE4000000u | (511u << 10) | 1023u);
    gp0(0xE5000000u);
    gp1(0x04000002u); /* DMA direction: CPU to GP0 */
    IO32(DMA_DPCR) |= 0x00000800u;
    unsigned int seed = 1;
    for (unsigned int frame = 1;; ++frame) {
        if (!(IO32(DMA2_CHCR) & 0x01000000u)) {
            IO32(DMA_DICR) = IO32(DMA_DICR); /* acknowledges the flag of the list that ended */
            build_list(seed);
            IO32(DMA2_MADR) = (unsigned int)list & 0x00FFFFFFu;
            IO32(DMA2_BCR) = 0;
            IO32(DMA2_CHCR) = 0x01000401u; /* linked list, from RAM, start: runs on past this store */
        }
        while (!(IO32(I_STAT) & 1u)) {
            seed = seed * 1103515245u + 12345u;
            walk_table[(seed >> 8) & 1023u] += seed ^ IO32(T2_VALUE) ^ IO32(DMA2_CHCR) ^ IO32(DMA2_MADR);
            seed ^= IO32(DMA_DICR) >> 24;
        }
        IO32(I_STAT) = ~1u;
    }
    return 0;
}
