/* The kernel library's guarded block operations, the pseudo-random generator and the two searches that call
   a routine of the caller's. Entries and the return addresses of their guest calls keep their places. */
#include "rom.inc"

/* bcopy (source first): nothing for a zero source or a negative count; v0 = the source as it came. The
   byte copy returns to 0xBFC06070. */
        ROUTINE 1FC0604C
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        beq     $a0, $zero, 1f
        move    $s0, $a0
        bltz    $a2, 1f
        move    $a0, $a1
        jal     0xBFC085D8
        move    $a1, $s0
1:      move    $v0, $s0                /* 0xBFC06070 */
        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24

/* bzero: nothing and v0 = 0 for a zero buffer or a count not above 0; else the fill (returning to
   0xBFC060A8) and v0 = the buffer. */
        ROUTINE 1FC06084
        addiu   $sp, $sp, -24
        sw      $s0, 16($sp)
        move    $s0, $zero
        beq     $a0, $zero, 1f
        sw      $ra, 20($sp)
        blez    $a1, 1f
        move    $a2, $a1
        jal     0xBFC086C4
        move    $a1, $zero
        move    $s0, $v0                /* 0xBFC060A8 */
1:      move    $v0, $s0
        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24

/* bcmp: a zero address reports equality; otherwise the byte compare returns straight to the caller. */
        ROUTINE 1FC060C4
        beq     $a0, $zero, 1f
        nop
        beq     $a1, $zero, 1f
        nop
        j       0xBFC08674
        nop
1:      jr      $ra
        move    $v0, $zero

/* rand: seed := seed * 1103515245 + 12345 (the seed word at RAM 0x8548); v0 = bits 16..30. The old seed
   stays in a0 and 0x10000 in v1. */
        ROUTINE 1FC060E4
        lui     $v1, 1
        lw      $a0, -0x7AB8($v1)
        lui     $v0, 0x41C6
        ori     $v0, $v0, 0x4E6D
        mult    $a0, $v0
        mflo    $v0
        addiu   $v0, $v0, 0x3039
        sw      $v0, -0x7AB8($v1)
        srl     $v0, $v0, 16
        jr      $ra
        andi    $v0, $v0, 0x7FFF

/* srand: the seed word := a0. */
        ROUTINE 1FC06110
        lui     $v0, 1
        jr      $ra
        sw      $a0, -0x7AB8($v0)

/* Linear search: the compare routine (the fifth argument) is called up to count times, always with the key
   and the base (the element address never advances); v0 = the base after a call that returned 0, else 0.
   The compare call returns to 0xBFC06150. */
        ROUTINE 1FC0611C
        bgtz    $a2, 1f
        nop
        move    $a1, $zero
        jr      $ra
        move    $v0, $a1
1:      addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
2:      lw      $v0, 40($sp)
        addiu   $a2, $a2, -1
        sw      $a2, 32($sp)
        sw      $a1, 28($sp)
        jalr    $v0
        sw      $a0, 24($sp)
        lw      $a0, 24($sp)            /* 0xBFC06150 */
        lw      $a1, 28($sp)
        lw      $a2, 32($sp)
        beq     $v0, $zero, 3f
        nop
        bgtz    $a2, 2b
        nop
        move    $a1, $zero
3:      lw      $ra, 20($sp)
        move    $v0, $a1
        jr      $ra
        addiu   $sp, $sp, 24

/* Binary search: the probe index is (upper - lower) / 2 counted from the base; the compare routine gets
   the element first and the key second; v0 = the element for which it returned 0, else 0. The compare call
   returns to 0xBFC061F4. */
        ROUTINE 1FC06180
        addiu   $sp, $sp, -40
        sw      $s2, 32($sp)
        sw      $s1, 28($sp)
        sw      $ra, 36($sp)
        sw      $s0, 24($sp)
        sw      $a0, 40($sp)
        move    $s2, $a1
        move    $s1, $zero
1:      slt     $v0, $s1, $a2
        bne     $v0, $zero, 3f
        move    $a0, $zero
2:      lw      $ra, 36($sp)
        lw      $s2, 32($sp)
        lw      $s1, 28($sp)
        lw      $s0, 24($sp)
        move    $v0, $a0
        jr      $ra
        addiu   $sp, $sp, 40
3:      subu    $s0, $a2, $s1
        sra     $s0, $s0, 1
        mult    $s0, $a3
        lw      $a1, 40($sp)
        lw      $v0, 56($sp)
        sw      $a2, 48($sp)
        sw      $a3, 52($sp)
        mflo    $a0
        addu    $a0, $s2, $a0
        jalr    $v0
        sw      $a0, 16($sp)
        lw      $a0, 16($sp)            /* 0xBFC061F4 */
        beq     $v0, $zero, 2b
        nop
        lw      $a3, 52($sp)
        lw      $a2, 48($sp)
        bltz    $v0, 4f
        nop
        b       1b
        addiu   $s1, $s0, 1
4:      b       1b
        addiu   $a2, $s0, -1
