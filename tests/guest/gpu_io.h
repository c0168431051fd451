/* Guest-side access to the GPU, the DMA controller, the interrupt controller and the runner's TTY port, for
   the GPU scene programs. */
#ifndef ZP_GUEST_GPU_IO_H
#define ZP_GUEST_GPU_IO_H

#include "gpu_scenes.h"

#define IO32(address) (*(volatile unsigned int*)(address))
#define IO8(address) (*(volatile unsigned char*)(address))

#define GP0_PORT 0x1F801810u
#define GP1_PORT 0x1F801814u
#define I_STAT 0x1F801070u
#define DMA_DPCR 0x1F8010F0u
#define DMA2_MADR 0x1F8010A0u
#define DMA2_BCR 0x1F8010A4u
#define DMA2_CHCR 0x1F8010A8u
#define TTY_DATA 0x1F802002u

static inline void gp0(unsigned int word) { IO32(GP0_PORT) = word; }
static inline void gp1(unsigned int word) { IO32(GP1_PORT) = word; }
static inline unsigned int xy(int x, int y) { return ((unsigned int)y << 16) | ((unsigned int)x & 0xFFFFu); }

static inline void tty_puts(const char* text) {
    while (*text) IO8(TTY_DATA) = (unsigned char)*text++;
}

/* 320 x 240 NTSC display at VRAM (0, 0), drawing area over the whole VRAM, offset 0. */
static inline void scene_display_setup(int depth24) {
    gp1(0x00000000u);                          /* reset */
    gp1(0x08000001u | (depth24 ? 0x10u : 0u)); /* 320 wide, 240 lines, NTSC */
    gp1(0x05000000u);                          /* display start (0, 0) */
    gp1(0x06000000u | SCENE_HRANGE_X1 | ((unsigned)SCENE_HRANGE_X2 << 12));
    gp1(0x07000000u | SCENE_VRANGE_Y1 | ((unsigned)SCENE_VRANGE_Y2 << 10));
    gp1(0x03000000u);                        /* display on */
    gp0(0xE3000000u);                        /* drawing area top-left (0, 0) */
    gp0(0xE4000000u | 1023u | (511u << 10)); /* bottom-right (1023, 511) */
    gp0(0xE5000000u);                        /* offset (0, 0) */
}

/* Waits until channel 2 has finished. */
static inline void dma2_wait(void) {
    while (IO32(DMA2_CHCR) & 0x01000000u) {
    }
}

/* Sends a display list: each node starts with a header word (word count << 24 | next node's address, 0xFFFFFF
   at the end). */
static inline void dma2_linked_list(const unsigned int* first_node) {
    gp1(0x04000002u); /* DMA direction: CPU to GP0 */
    IO32(DMA_DPCR) |= 0x00000800u;
    IO32(DMA2_MADR) = (unsigned int)first_node & 0x00FFFFFFu;
    IO32(DMA2_BCR) = 0;
    IO32(DMA2_CHCR) = 0x01000401u; /* linked list, from RAM, start */
    dma2_wait();
}

/* Sends `blocks` blocks of `block_words` words from RAM to GP0 (a VRAM upload's data). */
static inline void dma2_blocks(const unsigned int* words, unsigned block_words, unsigned blocks) {
    gp1(0x04000002u);
    IO32(DMA_DPCR) |= 0x00000800u;
    IO32(DMA2_MADR) = (unsigned int)words & 0x00FFFFFFu;
    IO32(DMA2_BCR) = block_words | (blocks << 16);
    IO32(DMA2_CHCR) = 0x01000201u; /* blocks on request, from RAM, start */
    dma2_wait();
}

/* Spins forever, printing nothing: the runner ends the run after its frames. */
static inline void idle_forever(void) {
    for (;;) {
        __asm__ volatile("nop");
    }
}

#endif
