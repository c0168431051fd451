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
