/* The kernel's fast fill at RAM 0x540: short ranges byte by byte; long ones a byte head up to a word
   boundary (entered through the table at 0x5A8 by the destination's misalignment), 256-byte blocks of 64
   word stores, and a byte tail. The length drops by the head's own byte count, so every alignment writes
   exactly the bytes asked for. v0 = destination; scratch v1, t0-t2, a0-a2. */
#include "../rom.inc"

        ROUTINE 00000540
        move    $v0, $a0
        beq     $a2, $zero, 2f
        sltiu   $t0, $a2, 32
        beq     $t0, $zero, 3f
        nop
1:      sb      $a1, 0($a0)             /* 0x554: the byte loop, also the tail */
        addiu   $a2, $a2, -1
        bne     $a2, $zero, 1b
        addiu   $a0, $a0, 1
2:      jr      $ra                     /* 0x564 */
        nop
3:      sll     $t0, $a1, 8             /* 0x56C: pattern, misalignment, blocks and tail */
        or      $t0, $t0, $a1
        sll     $t1, $t0, 16
        or      $t1, $t1, $t0
        andi    $t2, $a0, 3             /* m */
        sll     $v1, $t2, 2
        lw      $t0, 0x5A8($v1)         /* the head entry for m */
        subu    $v1, $zero, $t2
        andi    $v1, $v1, 3             /* the head's byte stores, (4 - m) & 3 */
        subu    $a2, $a2, $v1           /* what the words and the tail still owe */
        srl     $v1, $a2, 8
        jr      $t0                     /* 0x598 */
        andi    $a2, $a2, 0xFF
        nop
        nop
        /* 0x5A8: head entry by misalignment m: m = 0 runs no head store, m = 1 three, m = 2 two, m = 3 one,
           so the word stores always start on a word boundary. */
        .word   0x5D0, 0x5B8, 0x5C0, 0x5C8
        sb      $t1, 0($a0)             /* 0x5B8 */
        addiu   $a0, $a0, 1
        sb      $t1, 0($a0)             /* 0x5C0 */
        addiu   $a0, $a0, 1
        sb      $t1, 0($a0)             /* 0x5C8 */
        addiu   $a0, $a0, 1
        beq     $v1, $zero, 5f          /* 0x5D0 */
        nop
4:      .set    off, 0                  /* 0x5D8: one block of 64 word stores */
        .rept   64
        sw      $t1, off($a0)
        .set    off, off + 4
        .endr
        addiu   $v1, $v1, -1
        bne     $v1, $zero, 4b
        addiu   $a0, $a0, 256
5:      beq     $a2, $zero, 2b          /* 0x6E4 */
        nop
        j       1b
        nop
