/* Console output through every kernel call that writes to it, and printf fields at their limits: putchar
   (B0:3D, A0:3C), puts (A0:3E, B0:3F), putc (A0:09, B0:3B) and write (B0:35, A0:03) on descriptor 1, and
   printf (A0:3F). Then next-file (B0:43) with no search started. Results at 0x80180000: +0 next-file's
   answer, +4 the kernel's last-error word after it, +8 onwards printf's answers. Entered with the kernel in
   place; returns the sum of printf's answers. No globals, so it needs no gp. */
typedef unsigned int u32;

#define RESULTS ((volatile u32*)0x80180000u)
#define LAST_ERROR (*(volatile u32*)0x80004BF0u)

/* kcall(vector, number, a0, a1, a2): the kernel call returns straight to kcall's caller. */
u32 kcall(u32 vector, u32 number, u32 a0, u32 a1, u32 a2);
int k_printf(const char* format, ...);

__asm__(".set push\n.set noreorder\n"
        ".globl kcall\nkcall:\n"
        "  move $t2, $a0\n  move $t1, $a1\n  move $a0, $a2\n  move $a1, $a3\n  lw $a2, 16($sp)\n"
        "  jr $t2\n  nop\n"
        ".globl k_printf\nk_printf:\n"
        "  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x3F\n"
        ".set pop\n");

__attribute__((section(".text.start"))) int _start(void) {
    kcall(0xB0, 0x3D, 'a', 0, 0);
    kcall(0xA0, 0x3C, 'b', 0, 0);
    kcall(0xB0, 0x3D, '\n', 0, 0);
    kcall(0xA0, 0x3E, (u32) "cd\n", 0, 0);
    kcall(0xB0, 0x3F, (u32) "ef\n", 0, 0);
    kcall(0xA0, 0x09, 'g', 1, 0);
    kcall(0xB0, 0x3B, 'h', 1, 0);
    kcall(0xB0, 0x3B, '\n', 1, 0);
    kcall(0xB0, 0x35, 1, (u32) "ij\n", 3);
    kcall(0xA0, 0x03, 1, (u32) "kl\n", 3);

    int n = 0, k = 2;
    RESULTS[k++] = k_printf("%2-d|%3+d|\n", 5, 5);
    RESULTS[k++] = k_printf("%*d|\n", (int)0x80000000u, 5);
    RESULTS[k++] = k_printf("%0*d|\n", (int)0x80000000u, -5);
    RESULTS[k++] = k_printf("%+02147483648d|\n", 5);
    for (int i = 2; i < k; ++i) n += (int)RESULTS[i];

    LAST_ERROR = 0;
    RESULTS[0] = kcall(0xB0, 0x43, 0x80170000u, 0, 0);
    RESULTS[1] = LAST_ERROR;
    return n;
}
