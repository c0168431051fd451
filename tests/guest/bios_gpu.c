/* The GPU routines of the A0 table as a program uses them: GPUSTAT (A0:4D), GP1 writes (A0:48), a fill by a
   run of GP0 words (A0:4A), a 3 x 3 image by CPU writes (A0:46), a 16 x 16 and a 10 x 10 image by DMA (A0:47),
   the wait (A0:4E), one GP0 word (A0:49), a three-node display list (A0:4B), and the time-out report called
   directly with a label of its own. Entered with the kernel in place; no globals. Results at 0x80180000:
   +0 GPUSTAT at the start, +4 channel 2's CHCR right after the 16 x 16 upload returned, +8 the wait's answer
   after it, +12 GPUSTAT's DMA direction after that wait, +16 the wait's answer after the 10 x 10 upload,
   +20 the one-word routine's answer, +24 the wait's answer after the list, +28 GPUSTAT before the report. */
typedef unsigned int u32;
typedef unsigned short u16;

#define RESULTS ((volatile u32*)0x80180000u)
#define IO32(address) (*(volatile u32*)(address))
#define DATA ((volatile u32*)0x80140000u) /* images and the list */

u32 a0_gpustat(void);
void a0_gp1(u32 word);
void a0_cpu_upload(u32 x, u32 y, u32 w, u32 h, u32 pixels);
void a0_dma_upload(u32 x, u32 y, u32 w, u32 h, u32 pixels);
u32 a0_gp0_word(u32 word);
void a0_gp0_words(u32 words, u32 count);
u32 a0_send_list(u32 first);
u32 a0_wait(void);

__asm__(".set push\n.set noreorder\n"
        ".globl a0_gpustat\na0_gpustat:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x4D\n"
        ".globl a0_gp1\na0_gp1:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x48\n"
        ".globl a0_cpu_upload\na0_cpu_upload:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x46\n"
        ".globl a0_dma_upload\na0_dma_upload:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x47\n"
        ".globl a0_gp0_word\na0_gp0_word:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x49\n"
        ".globl a0_gp0_words\na0_gp0_words:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x4A\n"
        ".globl a0_send_list\na0_send_list:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x4B\n"
        ".globl a0_wait\na0_wait:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x4E\n"
        ".set pop\n");

/* A fill of w x h at (x, y) in a 24-bit colour, as three GP0 words at `at`. */
static void fill_words(volatile u32* at, u32 colour, u32 x, u32 y, u32 w, u32 h) {
    at[0] = 0x02000000u | colour;
    at[1] = y << 16 | x;
    at[2] = h << 16 | w;
}

__attribute__((section(".text.start"))) u32 _start(void) {
    RESULTS[0] = a0_gpustat();
    a0_gp1(0);

    /* A red 16 x 16 fill at the origin, then nine pixels by CPU writes over it: the ninth is not sent, so the
       fill shows at (2, 2); the GPU still waits for it, which a command-buffer reset ends. */
    volatile u32* fill = DATA;
    fill_words(fill, 0x0000F8u, 0, 0, 16, 16);
    a0_gp0_words((u32)fill, 3);
    volatile u32* nine = DATA + 4;
    for (u32 i = 0; i < 5; ++i) nine[i] = (0x100u + 2 * i) | (0x101u + 2 * i) << 16;
    a0_cpu_upload(0, 0, 3, 3, (u32)nine);
    a0_gp1(0x01000000u);

    /* 16 x 16 at (32, 48) by DMA: pixel k is 0x4000 + k. */
    volatile u32* image = DATA + 16;
    for (u32 k = 0; k < 128; ++k) image[k] = (0x4000u + 2 * k) | (0x4001u + 2 * k) << 16;
    a0_dma_upload(32, 48, 16, 16, (u32)image);
    RESULTS[1] = IO32(0x1F8010A8u);
    RESULTS[2] = a0_wait();
    RESULTS[3] = a0_gpustat() & 0x60000000u;

    /* 10 x 10 at (64, 0) by DMA: 100 pixels, three blocks of 32 go; the rest of the GPU's wait is reset. */
    volatile u32* hundred = DATA + 160;
    for (u32 k = 0; k < 50; ++k) hundred[k] = (0x2000u + 2 * k) | (0x2001u + 2 * k) << 16;
    a0_dma_upload(64, 0, 10, 10, (u32)hundred);
    RESULTS[4] = a0_wait();
    a0_gp1(0x01000000u);

    /* One word (a no-op), a run of none, and a run of five: a green fill at (96, 0) and two no-ops. */
    RESULTS[5] = a0_gp0_word(0x00000000u);
    a0_gp0_words((u32)fill, 0);
    volatile u32* five = DATA + 220;
    fill_words(five, 0x00F800u, 96, 0, 16, 8);
    five[3] = 0;
    five[4] = 0;
    a0_gp0_words((u32)five, 5);

    /* A list of three nodes, each a blue fill of its own row at (128, 16 n). */
    volatile u32* node = DATA + 240;
    for (u32 n = 0; n < 3; ++n) {
        volatile u32* at = node + 4 * n;
        at[0] = 3u << 24 | (n == 2 ? 0xFFFFFFu : (0x140000u + 4 * (240 + 4 * (n + 1))));
        fill_words(at + 1, 0xF80000u, 128, 16 * n, 16, 8);
    }
    a0_send_list(0x80140000u + 4 * 240);
    RESULTS[6] = a0_wait();

    /* The time-out report on its own: its text, then the abort. */
    RESULTS[7] = a0_gpustat();
    ((void (*)(const char*))0xBFC051CCu)("probe");
    return 0;
}
