/* The kernel words that guest programs patch: the context save at the exception entry, the hook slot after
   it, and the SIO0 fast path's status test. The words of these ranges are fixed; the routines around them
   are least forms until the exception handling is written (entry, resume and patch addresses kept). */
#include "../rom.inc"

/* Exception entry 0x27AC: [0x27B4, 0x27E4) is the context save into the current thread's record. */
        ROUTINE 000027AC
        nop
        nop
        nop
        nop
        addiu   $k0, $zero, 0x100
        lw      $k0, 8($k0)
        nop
        lw      $k0, 0($k0)
        nop
        addi    $k0, $k0, 8
        sw      $at, 4($k0)
        sw      $v0, 8($k0)
        sw      $v1, 12($k0)
        sw      $ra, 0x7C($k0)
1:      b       1b                      /* 0x27E4 */
        nop

/* Entry part two 0x2810: [0x281C, 0x282C) is the slot the card driver copies its call template into, then
   twelve no-operations up to 0x2858. */
        ROUTINE 00002810
        .rept   19
        nop
        .endr
1:      b       1b                      /* 0x285C */
        nop

/* SIO0 fast path 0x3554: [0x357C, 0x358C) tests the port status and branches to 0x369C. */
        ROUTINE 00003554
        jr      $ra
        nop
        .rept   8
        nop
        .endr
        lw      $v0, 0x1074($v1)        /* 0x357C */
        nop
        andi    $v0, $v0, 0x80
        beq     $v0, $zero, 1f
        nop
        .rept   67
        nop
        .endr
1:      jr      $ra                     /* 0x369C */
        nop
