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

/* Call-table hook: the B0 and C0 getters pass the code that called them (a0) and the table (a1: 0 B, 1 C).
   Code whose words 0, 1 and 3 are zero was patched before and leaves at once. Otherwise the 16 words after
   the call are hashed and looked up in the table's recognition entries (hash, patch routine, message
   word); a match is reported and patched (result 1: words 0 and 1 become no-operations and the
   instruction cache is flushed through A0:44 as the last step; result 2: the code stays). A caller that
   is not recognised is reported and the getter returns its table as usual: programs that ask for the
   tables must get them, whatever RAM 0x4C70 says. */
        ROUTINE 1FC07E84
        lw      $t0, 0($a0)
        nop
        bne     $t0, $zero, 1f
        nop
        lw      $t0, 4($a0)
        nop
        bne     $t0, $zero, 1f
        nop
        lw      $t0, 12($a0)
        nop
        bne     $t0, $zero, 1f
        nop
        jr      $ra
        nop
1:      addiu   $sp, $sp, -56
        sw      $ra, 40($sp)
        sw      $s0, 20($sp)
        sw      $s1, 24($sp)
        sw      $s2, 28($sp)
        sw      $s3, 32($sp)
        sw      $s4, 36($sp)
        move    $s0, $a0
        bne     $a1, $zero, 2f
        lui     $s1, 0xBFC1
        addiu   $s1, $s1, -0x5B80       /* B table 0xBFC0A480, 10 entries, mask 0xBFC0A4FC */
        addiu   $s2, $zero, 10
        addiu   $a1, $s1, 0x7C
        b       3f
        addiu   $s3, $zero, 0x42
2:      addiu   $s1, $s1, -0x5BE0       /* C table 0xBFC0A420, 8 entries, mask 0xBFC0A4F8 */
        addiu   $s2, $zero, 8
        addiu   $a1, $s1, 0xD8
        addiu   $s3, $zero, 0x43
3:      jal     0xBFC07DBC
        addiu   $a2, $zero, 16
        sw      $v0, 44($sp)
        move    $s4, $v0
4:      lw      $t0, 0($s1)
        nop
        beq     $t0, $s4, 6f
        addiu   $s2, $s2, -1
        bne     $s2, $zero, 4b
        addiu   $s1, $s1, 12
/* Not recognised: both messages, the second as the last step, returning to the getter. */
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, -0x6294       /* 0xBFC09D6C */
        move    $a1, $s3
        move    $a2, $s4
        jal     0xBFC06990
        move    $a3, $s0
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, -0x6260       /* 0xBFC09DA0 */
        move    $a1, $s3
        move    $a2, $s4
        lw      $ra, 40($sp)
        lw      $s0, 20($sp)
        lw      $s1, 24($sp)
        lw      $s2, 28($sp)
        lw      $s3, 32($sp)
        lw      $s4, 36($sp)
        j       0xBFC06990
        addiu   $sp, $sp, 56
/* Recognised: the message, then the entry's patch routine. */
6:      lui     $a0, 0xBFC1
        addiu   $a0, $a0, -0x62D4       /* 0xBFC09D2C */
        move    $a1, $s3
        move    $a2, $s4
        lw      $a3, 8($s1)
        jal     0xBFC06990
        sw      $s0, 16($sp)
        lw      $t0, 4($s1)
        move    $a0, $s0
        jalr    $t0
        nop
        addiu   $t0, $zero, 2
        lw      $ra, 40($sp)
        lw      $s1, 24($sp)
        lw      $s2, 28($sp)
        lw      $s3, 32($sp)
        lw      $s4, 36($sp)
        beq     $v0, $t0, 7f
        nop
        sw      $zero, 0($s0)
        sw      $zero, 4($s0)
        lw      $s0, 20($sp)
        addiu   $sp, $sp, 56
        addiu   $t2, $zero, 0xA0
        jr      $t2
        addiu   $t1, $zero, 0x44
7:      lw      $s0, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 56

/* Patch routines that leave the code as it is. */
        ROUTINE 1FC08060
        jr      $ra
        addiu   $v0, $zero, 2
        ROUTINE 1FC08068
        jr      $ra
        addiu   $v0, $zero, 2
        ROUTINE 1FC08070
        jr      $ra
        addiu   $v0, $zero, 2
        ROUTINE 1FC0809C
        jr      $ra
        addiu   $v0, $zero, 2
        ROUTINE 1FC080A4
        jr      $ra
        addiu   $v0, $zero, 2
        ROUTINE 1FC080F4
        jr      $ra
        addiu   $v0, $zero, 2
        ROUTINE 1FC080FC
        jr      $ra
        addiu   $v0, $zero, 2
        ROUTINE 1FC08104
        jr      $ra
        addiu   $v0, $zero, 2

/* Recognition tables (C then B) and their masks. The code that these entries recognise is other
   programs' library code, of which we hold no copy: every entry is an empty slot (hash 0, a patch routine
   that leaves the code as it is), so every caller takes the not-recognised path. */
        DATA    1FC0A420
        .rept   18
        .word   0, 0xBFC08060, 0
        .endr
        .word   0, 0

/* The hook's messages: letter, hash, then the entry's word and the code address, or the code address. */
        DATA    1FC09D2C
        .asciz  "%c0 table caller %08x/%x at %08x\n"
        DATA    1FC09D6C
        .asciz  "%c0 table caller %08x at %08x\n"
        DATA    1FC09DA0
        .asciz  "not recognised: %c0 %08x\n"
