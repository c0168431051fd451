/* Kernel calloc at RAM 0x275C: count = a0 * a1, a block from the kernel allocator (resume 0x2778), then
   either 0 or the block cleared by A0:2B, which returns to calloc's caller with the block in v0. The null
   test and the hand-over to the fill do not fit before 0x279C, so the entry jumps from its resume point to a
   tail in the kernel image's free room before 0x540; the entry and resume addresses keep their places. */
#include "../rom.inc"

        ROUTINE 0000275C
        mult    $a0, $a1
        addiu   $sp, $sp, -24
        sw      $s0, 0x10($sp)
        mflo    $s0
        sw      $ra, 0x14($sp)
        jal     0x2580                  /* 0x2770: kernel heap allocator */
        move    $a0, $s0
        j       own_calloc_tail         /* 0x2778 */
        nop

        KERNEL_FREE_ROUTINE own_calloc_tail
        lw      $ra, 0x14($sp)
        move    $a2, $s0
        lw      $s0, 0x10($sp)
        bne     $v0, $zero, 1f
        addiu   $sp, $sp, 24
        jr      $ra                     /* no block: v0 = 0, nothing cleared */
        nop
1:      move    $a0, $v0
        move    $a1, $zero
        j       0xA0                    /* A0:2B fills and returns to the caller with v0 = the block */
        addiu   $t1, $zero, 0x2B
