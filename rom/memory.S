/* Byte-wise memory routines used by the table set-up: forward copy and fill. Only v0, v1 and a0-a3 change. */
#include "rom.inc"

/* Forward copy: bytes ascending from a1 to a0, a2 of them; v0 = destination. */
        ROUTINE 1FC085D8
        move    $v0, $a0
        beq     $a2, $zero, 2f
        nop
1:      lbu     $v1, 0($a1)
        addiu   $a2, $a2, -1
        sb      $v1, 0($a0)
        addiu   $a1, $a1, 1
        bne     $a2, $zero, 1b
        addiu   $a0, $a0, 1
2:      jr      $ra
        nop

/* Fill: the low byte of a1 to a0 .. a0 + a2 - 1, ascending; v0 = destination. */
        ROUTINE 1FC086C4
        addu    $a2, $a0, $a2
        beq     $a0, $a2, 2f
        move    $v0, $a0
1:      addiu   $a0, $a0, 1
        bne     $a0, $a2, 1b
        sb      $a1, -1($a0)
2:      jr      $ra
        nop

/* Overlap-safe copy: ascending when the destination lies below the source, descending when above, nothing
   when they are equal; v0 = destination. */
        ROUTINE 1FC08604
        move    $v0, $a0
        sltu    $v1, $a0, $a1
        bne     $v1, $zero, 2f
        nop
        beq     $a0, $a1, 4f
        nop
        addu    $a1, $a1, $a2
        addu    $a0, $a0, $a2
        move    $a3, $zero
1:      sltu    $v1, $a3, $a2
        beq     $v1, $zero, 4f
        addiu   $a3, $a3, 1
        addiu   $a1, $a1, -1
        lbu     $v1, 0($a1)
        addiu   $a0, $a0, -1
        b       1b
        sb      $v1, 0($a0)
2:      beq     $a2, $zero, 4f
        nop
3:      lbu     $v1, 0($a1)
        addiu   $a2, $a2, -1
        sb      $v1, 0($a0)
        addiu   $a1, $a1, 1
        bne     $a2, $zero, 3b
        addiu   $a0, $a0, 1
4:      jr      $ra
        nop

/* Compare: -1, 0 or +1 by the first differing pair of unsigned bytes (never their difference). */
        ROUTINE 1FC08674
        beq     $a2, $zero, 2f
        nop
1:      lbu     $v0, 0($a0)
        lbu     $v1, 0($a1)
        addiu   $a2, $a2, -1
        sltu    $t0, $v0, $v1
        bne     $t0, $zero, 3f
        sltu    $t0, $v1, $v0
        bne     $t0, $zero, 4f
        addiu   $a0, $a0, 1
        bne     $a2, $zero, 1b
        addiu   $a1, $a1, 1
2:      jr      $ra
        move    $v0, $zero
3:      jr      $ra
        addiu   $v0, $zero, -1
4:      jr      $ra
        addiu   $v0, $zero, 1

/* Shell sort of a3-compared elements (a0 base, a1 count, a2 size), gaps 1, 4, 13, 40, ... times the size.
   The comparison gets the lower element first and returns to 0xBFC08550; a result above 0 swaps the two.
   s0 base, s2 size, s3 comparison, s4 gap, s5 total, s6 offset, s7 element. */
        ROUTINE 1FC08478
        sltiu   $v0, $a1, 2
        beq     $v0, $zero, 1f
        nop
        jr      $ra
        nop
1:      addiu   $sp, $sp, -64
        sw      $s0, 24($sp)
        sw      $s2, 32($sp)
        sw      $s3, 36($sp)
        sw      $s4, 40($sp)
        sw      $s5, 44($sp)
        sw      $s6, 48($sp)
        sw      $s7, 52($sp)
        sw      $ra, 56($sp)
        move    $s0, $a0
        move    $s2, $a2
        move    $s3, $a3
        beq     $s2, $zero, 9f
        multu   $a1, $a2
        addiu   $v0, $a1, -1
        mflo    $s5
        addiu   $v1, $zero, 3
        nop
        divu    $zero, $v0, $v1
        mflo    $t0
        addiu   $v0, $zero, 1
2:      sltu    $v1, $v0, $t0
        beq     $v1, $zero, 3f
        nop
        sll     $v1, $v0, 1
        addu    $v0, $v0, $v1
        b       2b
        addiu   $v0, $v0, 1
3:      multu   $v0, $s2
        mflo    $s4
/* Keeps the comparison's return address at 0xBFC08550. */
        nop
        nop
        nop
        nop
        nop
        nop
        nop
4:      move    $s6, $s4
5:      sltu    $v0, $s6, $s5
        beq     $v0, $zero, 8f
        addu    $s7, $s0, $s6
6:      subu    $v0, $s7, $s0
        sltu    $v0, $v0, $s4
        bne     $v0, $zero, 7f
        subu    $a0, $s7, $s4
        move    $a1, $s7
        sw      $a0, 16($sp)
        jalr    $s3
        sw      $a1, 20($sp)
        lw      $a0, 16($sp)            /* 0xBFC08550 */
        lw      $a1, 20($sp)
        blez    $v0, 7f
        move    $t0, $zero
10:     beq     $t0, $s2, 11f
        addu    $t1, $a0, $t0
        addu    $t2, $a1, $t0
        lbu     $v0, 0($t1)
        lbu     $v1, 0($t2)
        addiu   $t0, $t0, 1
        sb      $v1, 0($t1)
        b       10b
        sb      $v0, 0($t2)
11:     b       6b
        subu    $s7, $s7, $s4
7:      b       5b
        addu    $s6, $s6, $s2
8:      subu    $v0, $s4, $s2
        addiu   $v1, $zero, 3
        divu    $zero, $v0, $v1
        mflo    $s4
        bne     $s4, $zero, 4b
        nop
9:      lw      $ra, 56($sp)
        lw      $s0, 24($sp)
        lw      $s2, 32($sp)
        lw      $s3, 36($sp)
        lw      $s4, 40($sp)
        lw      $s5, 44($sp)
        lw      $s6, 48($sp)
        lw      $s7, 52($sp)
        jr      $ra
        addiu   $sp, $sp, 64
