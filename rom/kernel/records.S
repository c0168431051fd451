/* Interrupt handler records of the kernel image (next, handler, check, spare): the four root-counter records
   and the default dispatcher's. */
#include "../rom.inc"

        DATA    000045EC
        .word   0, 0x1C6C, 0x1B7C, 0        /* counter 0 */
        .word   0, 0x1C38, 0x1B24, 0        /* counter 1 */
        .word   0, 0x1C04, 0x1ACC, 0        /* counter 2 */
        .word   0, 0x1BD0, 0x1A74, 0        /* counter 3, the vertical blank */
        DATA    0000462C
        .word   0, 0, 0x16E4, 0
        DATA    0000463C
        .word   0, 0, 0x1F6C, 0                 /* the system-call record: its check serves the exception */
