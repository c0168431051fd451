/* The kernel's exception path: the Cause/EPC read, the entry and its second part (context save into the
   current thread's record, stack switch, walk of the four handler chains), the custom exit through the jump
   buffer named at 0x4BF8, and the return from exception. The words guest programs patch keep their exact
   values: [0x27B4, 0x27E4) and [0x281C, 0x282C) with the twelve no-operations after it; also the SIO0 fast
   path's status test [0x357C, 0x358C). The record pointer k0 is the thread record's address + 8, so a record
   offset is k0's offset + 8. */
#include "../rom.inc"

#define TCB(off) ((off) - 8)

/* v0 := Cause, v1 := EPC. */
        ROUTINE 0000279C
        mfc0    $v0, $13
        mfc0    $v1, $14
        jr      $ra
        nop

/* Exception entry 0x27AC. */
        ROUTINE 000027AC
        nop
        nop
        nop                             /* 0x27B4: first patch range */
        nop
        addiu   $k0, $zero, 0x100
        lw      $k0, 8($k0)             /* the current-thread block */
        nop
        lw      $k0, 0($k0)             /* the current thread's record */
        nop
        addi    $k0, $k0, 8
        sw      $at, TCB(0x0C)($k0)
        sw      $v0, TCB(0x10)($k0)
        sw      $v1, TCB(0x14)($k0)
        sw      $ra, TCB(0x84)($k0)
        jal     0x279C                  /* 0x27E4 */
        nop
        andi    $v0, $v0, 0x3C          /* 0x27EC: exception code; 0 = interrupt */
        bne     $v0, $zero, r_00002814 + 4
        nop
        lw      $v0, 0($v1)             /* 0x27F8: the interrupted word */
        nop
        srl     $v0, $v0, 24
        andi    $v0, $v0, 0xFE
        addiu   $at, $zero, 0x4A        /* a coprocessor-2 command: it ran, resume after it */
        bne     $v0, $at, r_00002814 + 4        /* delay slot: the no-operation at 0x2810 */

/* Second part 0x2810. */
        ROUTINE 00002810
        nop
        ROUTINE 00002814
        addi    $v1, $v1, 4
        sw      $v1, TCB(0x88)($k0)     /* 0x2818: resume address */
        nop                             /* 0x281C: second patch range, the card driver's call slot */
        nop
        nop
        nop
        .rept   12                      /* 0x282C-0x2858 */
        nop
        .endr
        sw      $a0, TCB(0x18)($k0)
        sw      $a1, TCB(0x1C)($k0)
        sw      $a2, TCB(0x20)($k0)
        sw      $a3, TCB(0x24)($k0)
        mfc0    $a0, $12
        nop
        sw      $a0, TCB(0x94)($k0)
        mfc0    $a1, $13
        nop
        sw      $a1, TCB(0x98)($k0)
        sw      $k1, TCB(0x74)($k0)
        sw      $s0, TCB(0x48)($k0)
        sw      $s1, TCB(0x4C)($k0)
        sw      $s2, TCB(0x50)($k0)
        sw      $s3, TCB(0x54)($k0)
        sw      $s4, TCB(0x58)($k0)
        sw      $s5, TCB(0x5C)($k0)
        sw      $s6, TCB(0x60)($k0)
        sw      $s7, TCB(0x64)($k0)
        sw      $t0, TCB(0x28)($k0)
        sw      $t1, TCB(0x2C)($k0)
        sw      $t2, TCB(0x30)($k0)
        sw      $t3, TCB(0x34)($k0)
        sw      $t4, TCB(0x38)($k0)
        sw      $t5, TCB(0x3C)($k0)
        sw      $t6, TCB(0x40)($k0)
        sw      $t7, TCB(0x44)($k0)
        sw      $t8, TCB(0x68)($k0)
        sw      $t9, TCB(0x6C)($k0)
        sw      $gp, TCB(0x78)($k0)
        sw      $sp, TCB(0x7C)($k0)
        sw      $fp, TCB(0x80)($k0)
        mfhi    $a0
        nop
        sw      $a0, TCB(0x8C)($k0)
        mflo    $a0
        nop
        sw      $a0, TCB(0x90)($k0)
        lw      $sp, 0x4B84($zero)      /* the exception stack */
        lw      $s3, 0x100($zero)       /* the handler-chain table */
        move    $gp, $zero
        move    $fp, $sp
        addi    $s4, $s3, 0x20
1:      lw      $s6, 0($s3)             /* 0x2908: first record of the chain */
        nop
        nop
2:      beq     $s6, $zero, 4f          /* 0x2914 */
        nop
        lw      $s1, 8($s6)             /* verifier */
        lw      $s0, 4($s6)             /* handler */
        beq     $s1, $zero, 3f          /* 0x2924 */
        nop
        nop
        nop
        jalr    $s1                     /* 0x2934 */
        nop
        beq     $v0, $zero, 3f          /* 0x293C */
        nop
        beq     $s0, $zero, 3f          /* 0x2944 */
        move    $a0, $v0
        jalr    $s0                     /* 0x294C */
        nop
3:      lw      $s6, 0($s6)             /* 0x2954: next record */
        nop
        b       2b
        nop
4:      addi    $s3, $s3, 8             /* 0x2964 */
        bne     $s3, $s4, 1b            /* delay slot: the no-operation at 0x296C */

/* Custom exit 0x296C: a long jump through the buffer named at 0x4BF8; its save returns 1. */
        ROUTINE 0000296C
        nop
        ROUTINE 00002970
        addiu   $k0, $zero, 0x100
        lw      $k0, 8($k0)
        lui     $a0, 0
        addiu   $a0, $a0, 0x4BF8
        lw      $k0, 0($k0)
        lw      $a0, 0($a0)
        addiu   $a1, $zero, 1
        addi    $k0, $k0, 8
        lw      $ra, 0x00($a0)
        lw      $gp, 0x2C($a0)
        lw      $sp, 0x04($a0)
        lw      $fp, 0x08($a0)
        lw      $s0, 0x0C($a0)
        lw      $s1, 0x10($a0)
        lw      $s2, 0x14($a0)
        lw      $s3, 0x18($a0)
        lw      $s4, 0x1C($a0)
        lw      $s5, 0x20($a0)
        lw      $s6, 0x24($a0)
        lw      $s7, 0x28($a0)
        move    $v0, $a1
        jr      $ra
        nop

/* Return from exception 0x29CC: reloads the current thread's registers (whichever thread is current now)
   and resumes it with RFE. */
        ROUTINE 000029CC
        addiu   $k1, $zero, 0x100
        lw      $k1, 8($k1)
        nop
        lw      $k1, 0($k1)
        nop
        lw      $v0, 0x90($k1)
        addiu   $k1, $k1, 8
        mtlo    $v0
        lw      $v1, TCB(0x8C)($k1)
        lw      $k0, TCB(0x88)($k1)
        mthi    $v1
        lw      $a1, TCB(0x94)($k1)
        lw      $at, TCB(0x0C)($k1)
        mtc0    $a1, $12
        lw      $v0, TCB(0x10)($k1)
        lw      $v1, TCB(0x14)($k1)
        lw      $a0, TCB(0x18)($k1)
        lw      $a1, TCB(0x1C)($k1)
        lw      $a2, TCB(0x20)($k1)
        lw      $a3, TCB(0x24)($k1)
        lw      $t0, TCB(0x28)($k1)
        lw      $t1, TCB(0x2C)($k1)
        lw      $t2, TCB(0x30)($k1)
        lw      $t3, TCB(0x34)($k1)
        lw      $t4, TCB(0x38)($k1)
        lw      $t5, TCB(0x3C)($k1)
        lw      $t6, TCB(0x40)($k1)
        lw      $t7, TCB(0x44)($k1)
        lw      $s0, TCB(0x48)($k1)
        lw      $s1, TCB(0x4C)($k1)
        lw      $s2, TCB(0x50)($k1)
        lw      $s3, TCB(0x54)($k1)
        lw      $s4, TCB(0x58)($k1)
        lw      $s5, TCB(0x5C)($k1)
        lw      $s6, TCB(0x60)($k1)
        lw      $s7, TCB(0x64)($k1)
        lw      $t8, TCB(0x68)($k1)
        lw      $t9, TCB(0x6C)($k1)
        lw      $gp, TCB(0x78)($k1)
        lw      $sp, TCB(0x7C)($k1)
        lw      $fp, TCB(0x80)($k1)
        lw      $ra, TCB(0x84)($k1)
        lw      $k1, TCB(0x74)($k1)
        jr      $k0
        rfe

/* The exception stack's top, in the kernel's free RAM (cleared at boot, unused by any pinned table). */
        DATA    00004B84
        .word   0x80008540
