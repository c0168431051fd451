/* GPU scene on a 24-bit display: a picture of three bytes per pixel is built in RAM and uploaded to VRAM by a
   CPU-to-VRAM transfer whose data go by a DMA block transfer. The picture is defined in gpu_scenes.h. */
#include "gpu_io.h"

#define WORDS (D24_HALFWORDS_W * SCENE_DISPLAY_H / 2)
#define BLOCK_WORDS 16

static unsigned int picture[WORDS];

int main(void) {
    scene_display_setup(1);

    unsigned char* bytes = (unsigned char*)picture;
    for (unsigned y = 0; y < SCENE_DISPLAY_H; ++y)
        for (unsigned x = 0; x < SCENE_DISPLAY_W; ++x)
            for (unsigned c = 0; c < 3; ++c) *bytes++ = scene24_channel(x, y, c);

    gp0(0x01000000u); /* clear the texture cache, as before any upload */
    gp0(0xA0000000u);
    gp0(xy(0, 0));
    gp0(xy(D24_HALFWORDS_W, SCENE_DISPLAY_H));
    dma2_blocks(picture, BLOCK_WORDS, WORDS / BLOCK_WORDS);

    tty_puts("scene_24bit drawn\n");
    idle_forever();
    return 0;
}
