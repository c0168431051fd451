/* Uploads one 16 x 16 15-bit texture by DMA, once, then draws it as a sprite every frame, waiting for each VBlank
   by polling the interrupt controller. The HD texture tests save it mid-run and load it into a fresh machine:
   its texture is never uploaded again, so a replacement there must come from the slot's residency block. */
#include "gpu_io.h"

static unsigned int texture[128]; /* 256 words, two per RAM word: 0x0400 | index */

int main(void) {
    scene_display_setup(0);
    IO32(I_STAT) = 0;
    for (unsigned int i = 0; i < 128; ++i) texture[i] = (0x0400u | (2u * i)) | (0x0400u | (2u * i + 1u)) << 16;
    gp0(0xA0000000u);
    gp0(xy(640, 0));
    gp0(xy(16, 16));
    dma2_blocks(texture, 16, 8);
    for (;;) {
        gp0(0xE1000000u | 10u | (2u << 7)); /* page (640, 0), 15-bit */
        gp0(0x65808080u);                   /* raw textured sprite */
        gp0(xy(40, 40));
        gp0(0);
        gp0(xy(16, 16));
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
    }
    return 0;
}
