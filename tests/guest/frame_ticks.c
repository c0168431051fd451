/* Counts vertical blanks by polling the interrupt controller's VBlank bit (interrupts stay disabled) and
   prints one line per blank seen: "vblank 1", "vblank 2", ... */
#include "gpu_io.h"

static void put_number(unsigned n) {
    char digits[12];
    int i = 0;
    do {
        digits[i++] = (char)('0' + n % 10u);
        n /= 10u;
    } while (n);
    while (i > 0) IO8(TTY_DATA) = (unsigned char)digits[--i];
}

int main(void) {
    IO32(I_STAT) = 0; /* acknowledge everything pending */
    for (unsigned n = 1;; ++n) {
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u; /* acknowledge the VBlank */
        tty_puts("vblank ");
        put_number(n);
        tty_puts("\n");
    }
    return 0;
}
