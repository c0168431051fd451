/* Runs for ever and changes the machine every frame: a pseudo-random walk over a RAM table mixed with root
   counter 2 and the GTE's leading-count registers, scratchpad words, filled rectangles in VRAM, and a wait for each
   VBlank by polling the interrupt controller (interrupts stay disabled). The savestate tests save it mid-run and check
   that a fresh machine loading that state runs on exactly as the uninterrupted run. */
#include "gpu_io.h"

#define T2_VALUE 0x1F801120u
#define T2_MODE 0x1F801124u
#define SCRATCHPAD ((volatile unsigned int*)0x1F800000u)

unsigned int walk_table[1024];

int main(void) {
    scene_display_setup(0);
    IO32(T2_MODE) = 0; /* counter 2 counts the system clock, free-running */
    IO32(I_STAT) = 0;
    unsigned int seed = 1;
    for (unsigned int frame = 1;; ++frame) {
        for (int i = 0; i < 200; ++i) {
            seed = seed * 1103515245u + 12345u;
            walk_table[(seed >> 8) & 1023u] += seed ^ IO32(T2_VALUE);
        }
        /* The GTE's leading-count pair: the result register follows the source register. */
        unsigned int leading;
        __asm__ volatile("mtc2 %1, $30\n\tnop\n\tnop\n\tmfc2 %0, $31\n\tnop" : "=r"(leading) : "r"(seed));
        SCRATCHPAD[frame & 255u] = seed ^ leading;
        gp0(0x02000000u | (seed & 0x00FFFFFFu));
        gp0(xy((int)((frame * 16u) & 1008u), (int)((frame * 3u) & 495u)));
        gp0(xy(16, 16));
        while (!(IO32(I_STAT) & 1u)) {
            seed += IO32(T2_VALUE) & 0xFFu;
        }
        IO32(I_STAT) = ~1u;
    }
    return 0;
}
