/* The GPU routines' benchmark program (bench/bench_gpu_routines.cpp): a0 = 0 uploads the 256 x 256 image at
   0x80100000 by DMA (A0:47), a0 = 1 sends the display list whose first node is at 0x80140000 (A0:4B); either
   way the wait (A0:4E) follows, and its answer is returned. Entered with the kernel in place; no globals. */
typedef unsigned int u32;

void a0_dma_upload(u32 x, u32 y, u32 w, u32 h, u32 pixels);
u32 a0_send_list(u32 first);
u32 a0_wait(void);

__asm__(".set push\n.set noreorder\n"
        ".globl a0_dma_upload\na0_dma_upload:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x47\n"
        ".globl a0_send_list\na0_send_list:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x4B\n"
        ".globl a0_wait\na0_wait:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x4E\n"
        ".set pop\n");

__attribute__((section(".text.start"))) u32 _start(u32 which) {
    if (which == 0)
        a0_dma_upload(0, 256, 256, 256, 0x80100000u);
    else
        a0_send_list(0x80140000u);
    return a0_wait();
}
