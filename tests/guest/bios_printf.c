/* Prints through the kernel's printf (A0:3F) on the boot ROM: entered with the kernel in place, it returns
   the sum of printf's results. No globals, so it needs no gp; psx-exe-run --bios starts it as the boot
   executable, a test calls it with a return address of its own. */
typedef unsigned int u32;

int k_printf(const char* format, ...);

__asm__(".set push\n.set noreorder\n"
        ".globl k_printf\nk_printf:\n"
        "  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x3F\n"
        ".set pop\n");

__attribute__((section(".text.start"))) int _start(void) {
    int n = k_printf("printf through A0:3F\n");
    n += k_printf("%d|%5s|%-4x|%c|%08X|%%\n", -42, "ok", 0xBE, 'z', 0xDEADBEEFu);
    return n;
}
