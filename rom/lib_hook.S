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

/* Flag setters of the pad and card driver: one store each; v0 is left holding the address's upper half. */
        ROUTINE 1FC07704
        lui     $v0, 1
        addiu   $v1, $zero, 1
        jr      $ra
        sw      $v1, -0x510C($v0)       /* 0xAEF4: the handler leaves the VBlank unacknowledged */
        ROUTINE 1FC07714
        lui     $v0, 1
        addiu   $v1, $zero, 1
        jr      $ra
        sw      $v1, -0x5110($v0)       /* 0xAEF0: the port is selected before an exchange */
        ROUTINE 1FC07724
        lui     $v0, 1
        addiu   $v1, $zero, 1
        jr      $ra
        sw      $v1, -0x5114($v0)       /* 0xAEEC: the polled exchange runs */
        ROUTINE 1FC07734
        lui     $v0, 1
        addiu   $v1, $zero, 1
        jr      $ra
        sw      $v1, -0x5118($v0)       /* 0xAEE8 := 1: the VBlank pad/card exchange on */
        ROUTINE 1FC07744
        lui     $v0, 1
        jr      $ra
        sw      $zero, -0x5118($v0)     /* 0xAEE8 := 0: off */
        ROUTINE 1FC07750
        lui     $v0, 0
        addiu   $v1, $zero, 1
        jr      $ra
        sw      $v1, 0x4C44($v0)        /* the card driver skips the new-card test */

/* Channel of the last card request on the port the driver reported last. */
        ROUTINE 1FC07944
        lw      $v0, 0x4C54($zero)
        nop
        sll     $v0, $v0, 2
        addiu   $v1, $zero, 0x4C10
        addu    $v0, $v0, $v1
        lw      $v0, 0($v0)
        jr      $ra
        nop

/* Patch routines for recognised code at a0: the flag setter (returning to entry + 0x10), pointer stores
   through address pairs of the recognised instructions (word i's immediate as the upper half, word j's
   signed immediate as the lower), then word 2 := a branch over the sequence and word 3 := 0; v0 = 1. */
        .macro  PATCH_HEAD setter
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        jal     \setter
        sw      $a0, 24($sp)
        lw      $a0, 24($sp)
        addiu   $v0, $zero, 1
        .endm
        .macro  PATCH_PAIR i, j, value
        lw      $t0, 4*\i($a0)
        lh      $t1, 4*\j($a0)
        lui     $t2, (\value >> 16) & 0xFFFF
        sll     $t0, $t0, 16
        addu    $t0, $t0, $t1
        ori     $t2, $t2, \value & 0xFFFF
        sw      $t2, 0($t0)
        .endm
        .macro  PATCH_TAIL branch
        lui     $t0, 0x1000
        ori     $t0, $t0, \branch & 0xFFFF
        sw      $t0, 8($a0)
        sw      $zero, 12($a0)
        lw      $ra, 16($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24
        .endm

        ROUTINE 1FC0810C
        PATCH_HEAD 0xBFC07714
        PATCH_PAIR 3, 4, 0xBFC07734
        PATCH_PAIR 6, 7, 0xBFC07744
        PATCH_TAIL 0x1000000B
        ROUTINE 1FC0817C
        PATCH_HEAD 0xBFC07714
        PATCH_PAIR 1, 3, 0xBFC07734
        PATCH_PAIR 4, 7, 0xBFC07744
        PATCH_TAIL 0x1000000A
        ROUTINE 1FC08288
        PATCH_HEAD 0xBFC07724
        PATCH_PAIR 7, 8, 0x000040B0
        PATCH_TAIL 0x1000000F
        ROUTINE 1FC082DC
        PATCH_HEAD 0xBFC07724
        PATCH_PAIR 3, 7, 0x000040B0
        PATCH_TAIL 0x1000000C

/* Without pointer stores the tail is packed into 13 words. */
        .macro  PATCH_SHORT setter, branch
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        jal     \setter
        sw      $a0, 24($sp)
        lw      $a0, 24($sp)
        lui     $t0, 0x1000
        ori     $t0, $t0, \branch & 0xFFFF
        sw      $t0, 8($a0)
        sw      $zero, 12($a0)
        lw      $ra, 16($sp)
        addiu   $v0, $zero, 1
        jr      $ra
        addiu   $sp, $sp, 24
        .endm
        ROUTINE 1FC081EC
        PATCH_SHORT 0xBFC07714, 0x10000002
        ROUTINE 1FC08220
        PATCH_SHORT 0xBFC07704, 0x10000007
        ROUTINE 1FC08254
        PATCH_SHORT 0xBFC07704, 0x10000005
