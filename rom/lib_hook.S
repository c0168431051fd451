/* The code hash that the call-table hook uses to recognise the code that called a table getter. */
#include "rom.inc"

/* Hash of a2 words from a0 with 2-bit codes from the mask bytes at a1 (four words a byte, low bits first):
   0 the whole word, 1 its upper half, 2 its opcode, 3 nothing. Changes a0-a2, t0-t3, HI and LO. */
        ROUTINE 1FC07DBC
        lui     $v0, 0x5810
        ori     $v0, $v0, 0xD659
        beq     $a2, $zero, 6f
        addiu   $t0, $zero, 1           /* no codes left: the next word reads a mask byte */
1:      lw      $t1, 0($a0)
        addiu   $t2, $zero, 1
        bne     $t0, $t2, 2f
        nop
        lbu     $t0, 0($a1)
        addiu   $a1, $a1, 1
        ori     $t0, $t0, 0x100
2:      andi    $t2, $t0, 3
        beq     $t2, $zero, 5f
        addiu   $t3, $zero, 1
        bne     $t2, $t3, 3f
        addiu   $t3, $zero, 2
        lui     $t3, 0xFFFF
        b       5f
        and     $t1, $t1, $t3
3:      bne     $t2, $t3, 4f
        lui     $t3, 0xFC00
        b       5f
        and     $t1, $t1, $t3
4:      move    $t1, $zero
5:      srl     $t2, $t1, 16
        xor     $t1, $t2, $t1
        xori    $t1, $t1, 0x3D
        addiu   $t3, $zero, 9
        mult    $t1, $t3
        mflo    $t1
        srl     $t2, $t1, 4
        xor     $t1, $t1, $t2
        lui     $t3, 0x27D4
        ori     $t3, $t3, 0xEB2F
        mult    $t1, $t3
        mflo    $t1
        srl     $t2, $t1, 15
        xor     $t1, $t1, $t2
        addu    $t1, $t1, $v0
        lui     $t3, 0xB503
        ori     $t3, $t3, 0x198F
        mult    $t1, $t3
        mflo    $v0
        srl     $t0, $t0, 2
        addiu   $a2, $a2, -1
        bne     $a2, $zero, 1b
        addiu   $a0, $a0, 4
6:      jr      $ra
        nop
