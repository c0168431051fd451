/* The boot shell's fixed-point mathematics (8.24: 1.0 = 0x01000000): the cosine table and the cosine, the
   rotation about one axis, the 3x3 matrix product, scale, matrix times vector, the depth row and the signed
   quotient. A product a (x) b is the signed 64-bit product shifted right by 24 and cut to 32 bits, formed
   as (HI << 8) + (LO >> 24); sums wrap. Angles are 1/2048 turn, bits 0..10. Matrices are nine words, row
   by row. Shell code runs at RAM 0x80030000 + (ROM address - 0x1FC0A500). */
#include "rom.inc"

/* d := (a * b) >> 24, using t as scratch; d may be a or b. */
        .macro  FMUL d, a, b, t
        mult    \a, \b
        mflo    \d
        mfhi    \t
        srl     \d, \d, 24
        sll     \t, \t, 8
        addu    \d, \d, \t
        .endm

/* acc += (a * b) >> 24, using p and t as scratch. */
        .macro  FMAC acc, a, b, p, t
        mult    \a, \b
        mflo    \p
        mfhi    \t
        srl     \p, \p, 24
        sll     \t, \t, 8
        addu    \p, \p, \t
        addu    \acc, \acc, \p
        .endm

/* Cosine table (RAM 0x800313CC): 512 words at 0x80044598 by the recurrence
   T[k+2] = ((T[k+1] * c) >> 23) - T[k] with T[0] = 1.0 and T[1] = c = 0x00FFFFB1; T[511] = 0. */
        ROUTINE 1FC0B8CC
        lui     $t0, 0x8004             /* T at 0x4598(t0), t0 moving up a word a step */
        lui     $t1, 0x0100             /* T[k] */
        sw      $t1, 0x4598($t0)
        lui     $t2, 0x00FF
        ori     $t2, $t2, 0xFFB1        /* c */
        sw      $t2, 0x459C($t0)
        move    $t3, $t2                /* T[k+1] */
        li      $t4, 509
1:      mult    $t3, $t2
        mfhi    $t5
        mflo    $t6
        sll     $t5, $t5, 9
        srl     $t6, $t6, 23
        addu    $t5, $t5, $t6
        subu    $t5, $t5, $t1
        sw      $t5, 0x45A0($t0)
        move    $t1, $t3
        move    $t3, $t5
        addiu   $t4, $t4, -1
        bne     $t4, $zero, 1b
        addiu   $t0, $t0, 4
        jr      $ra
        sw      $zero, 0x45A0($t0)      /* T[511] */

/* Cosine (RAM 0x80031E54): a0 = angle, v0 = cosine from the quarter-wave table. Changes v0, v1, a0 and a1
   only: the rotation keeps its state in a2, a3, t0 and t1 across it. */
        ROUTINE 1FC0C354
        andi    $a1, $a0, 0x600
        bne     $a1, $zero, 1f
        andi    $a0, $a0, 0x7FF
2:      sll     $a0, $a0, 2             /* T[index] */
        lui     $v1, 0x8004
        addu    $v1, $v1, $a0
        lw      $v0, 0x4598($v1)
        jr      $ra
        nop
1:      andi    $a1, $a0, 0x400
        bne     $a1, $zero, 1f
        sltiu   $a1, $a0, 0x600
        li      $a1, 0x3FF              /* second quarter: -T[0x3FF - i] */
        b       3f
        subu    $a0, $a1, $a0
1:      beq     $a1, $zero, 1f
        nop
        addiu   $a0, $a0, -0x400        /* third quarter: -T[i - 0x400] */
3:      sll     $a0, $a0, 2
        lui     $v1, 0x8004
        addu    $v1, $v1, $a0
        lw      $v0, 0x4598($v1)
        jr      $ra
        subu    $v0, $zero, $v0
1:      li      $a1, 0x7FF              /* fourth quarter: T[0x7FF - i] */
        b       2b
        subu    $a0, $a1, $a0

/* Rotation (RAM 0x80031EC0): a0 = matrix, a1 = angle, a2 = axis (0 X, 1 Y, 2 Z; any other: nothing
   written). The sine is the cosine of the angle less a quarter turn. The calls return to 0x80031EE8 and
   0x80031EF4. */
        ROUTINE 1FC0C3C0
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        move    $a3, $a0
        move    $t1, $a1
        lui     $t2, 0x0100             /* 1.0 */
        li      $t4, 1
        li      $t5, 2
        addiu   $a0, $a1, -0x200        /* a quarter turn less: the cosine folds it into 0..0x7FF */
        jal     r_1FC0C354
        nop
        move    $t0, $v0                /* s */
        jal     r_1FC0C354
        move    $a0, $t1
        subu    $t3, $zero, $t0         /* -s; v0 = c */
        beq     $a2, $t4, 1f
        nop
        beq     $a2, $t5, 2f
        nop
        bne     $a2, $zero, 9f
        nop
        sw      $t2, 0($a3)             /* about X: (1, 0, 0), (0, c, s), (0, -s, c) */
        sw      $zero, 4($a3)
        sw      $zero, 8($a3)
        sw      $zero, 12($a3)
        sw      $v0, 16($a3)
        sw      $t0, 20($a3)
        sw      $zero, 24($a3)
        sw      $t3, 28($a3)
        b       9f
        sw      $v0, 32($a3)
1:      sw      $v0, 0($a3)             /* about Y: (c, 0, -s), (0, 1, 0), (s, 0, c) */
        sw      $zero, 4($a3)
        sw      $t3, 8($a3)
        sw      $zero, 12($a3)
        sw      $t2, 16($a3)
        sw      $zero, 20($a3)
        sw      $t0, 24($a3)
        sw      $zero, 28($a3)
        b       9f
        sw      $v0, 32($a3)
2:      sw      $v0, 0($a3)             /* about Z: (c, s, 0), (-s, c, 0), (0, 0, 1) */
        sw      $t0, 4($a3)
        sw      $zero, 8($a3)
        sw      $t3, 12($a3)
        sw      $v0, 16($a3)
        sw      $zero, 20($a3)
        sw      $zero, 24($a3)
        sw      $zero, 28($a3)
        sw      $t2, 32($a3)
9:      lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        jr      $ra
        nop

/* Matrix product (RAM 0x80031FA8): a0 = A, a1 = B, a2 = C := B x A. All eighteen words are loaded before
   the first store, so C may be A or B. */
        ROUTINE 1FC0C4A8
        addiu   $sp, $sp, -32
        sw      $s0, 4($sp)
        sw      $s1, 8($sp)
        sw      $s2, 12($sp)
        sw      $s3, 16($sp)
        sw      $s4, 20($sp)
        sw      $s5, 24($sp)
        sw      $s6, 28($sp)
        lw      $t0, 0($a0)             /* A in t0..t8 */
        lw      $t1, 4($a0)
        lw      $t2, 8($a0)
        lw      $t3, 12($a0)
        lw      $t4, 16($a0)
        lw      $t5, 20($a0)
        lw      $t6, 24($a0)
        lw      $t7, 28($a0)
        lw      $t8, 32($a0)
        lw      $s0, 0($a1)             /* B in s0..s6, t9, a3 */
        lw      $s1, 4($a1)
        lw      $s2, 8($a1)
        lw      $s3, 12($a1)
        lw      $s4, 16($a1)
        lw      $s5, 20($a1)
        lw      $s6, 24($a1)
        lw      $t9, 28($a1)
        lw      $a3, 32($a1)
        FMUL    $v0, $s0, $t0, $a0
        FMAC    $v0, $s1, $t3, $v1, $a0
        FMAC    $v0, $s2, $t6, $v1, $a0
        sw      $v0, 0($a2)
        FMUL    $v0, $s0, $t1, $a0
        FMAC    $v0, $s1, $t4, $v1, $a0
        FMAC    $v0, $s2, $t7, $v1, $a0
        sw      $v0, 4($a2)
        FMUL    $v0, $s0, $t2, $a0
        FMAC    $v0, $s1, $t5, $v1, $a0
        FMAC    $v0, $s2, $t8, $v1, $a0
        sw      $v0, 8($a2)
        FMUL    $v0, $s3, $t0, $a0
        FMAC    $v0, $s4, $t3, $v1, $a0
        FMAC    $v0, $s5, $t6, $v1, $a0
        sw      $v0, 12($a2)
        FMUL    $v0, $s3, $t1, $a0
        FMAC    $v0, $s4, $t4, $v1, $a0
        FMAC    $v0, $s5, $t7, $v1, $a0
        sw      $v0, 16($a2)
        FMUL    $v0, $s3, $t2, $a0
        FMAC    $v0, $s4, $t5, $v1, $a0
        FMAC    $v0, $s5, $t8, $v1, $a0
        sw      $v0, 20($a2)
        FMUL    $v0, $s6, $t0, $a0
        FMAC    $v0, $t9, $t3, $v1, $a0
        FMAC    $v0, $a3, $t6, $v1, $a0
        sw      $v0, 24($a2)
        FMUL    $v0, $s6, $t1, $a0
        FMAC    $v0, $t9, $t4, $v1, $a0
        FMAC    $v0, $a3, $t7, $v1, $a0
        sw      $v0, 28($a2)
        FMUL    $v0, $s6, $t2, $a0
        FMAC    $v0, $t9, $t5, $v1, $a0
        FMAC    $v0, $a3, $t8, $v1, $a0
        sw      $v0, 32($a2)
        lw      $s0, 4($sp)
        lw      $s1, 8($sp)
        lw      $s2, 12($sp)
        lw      $s3, 16($sp)
        lw      $s4, 20($sp)
        lw      $s5, 24($sp)
        lw      $s6, 28($sp)
        jr      $ra
        addiu   $sp, $sp, 32

/* Matrix scale (RAM 0x80032328): a0 = matrix, a1 = factor; each word M[k] := a1 (x) M[k], in order. */
        ROUTINE 1FC0C828
        addiu   $t2, $a0, 36
1:      lw      $t0, 0($a0)
        nop
        FMUL    $t0, $a1, $t0, $t1
        sw      $t0, 0($a0)
        addiu   $a0, $a0, 4
        bne     $a0, $t2, 1b
        nop
        jr      $ra
        nop

/* Matrix times vector (RAM 0x80032470): a0 = M, a1 = v, a2 = out := M v. All twelve words are loaded
   first, so out may be v; the stores go out(1), out(2), out(0). */
        ROUTINE 1FC0C970
        lw      $t0, 0($a0)
        lw      $t1, 4($a0)
        lw      $t2, 8($a0)
        lw      $t3, 12($a0)
        lw      $t4, 16($a0)
        lw      $t5, 20($a0)
        lw      $t6, 24($a0)
        lw      $t7, 28($a0)
        lw      $t8, 32($a0)
        lw      $t9, 0($a1)
        lw      $a3, 4($a1)
        lw      $a1, 8($a1)
        FMUL    $v0, $t3, $t9, $v1
        FMAC    $v0, $t4, $a3, $v1, $a0
        FMAC    $v0, $t5, $a1, $v1, $a0
        sw      $v0, 4($a2)
        FMUL    $v0, $t6, $t9, $v1
        FMAC    $v0, $t7, $a3, $v1, $a0
        FMAC    $v0, $t8, $a1, $v1, $a0
        sw      $v0, 8($a2)
        FMUL    $v0, $t0, $t9, $v1
        FMAC    $v0, $t1, $a3, $v1, $a0
        FMAC    $v0, $t2, $a1, $v1, $a0
        sw      $v0, 0($a2)
        jr      $ra
        nop

/* Depth (RAM 0x800325B0): a0 = M, a1 = v; v0 = the third row of M times v. */
        ROUTINE 1FC0CAB0
        lw      $t6, 24($a0)
        lw      $t7, 28($a0)
        lw      $t8, 32($a0)
        lw      $t0, 0($a1)
        lw      $t1, 4($a1)
        lw      $t2, 8($a1)
        FMUL    $v0, $t6, $t0, $v1
        FMAC    $v0, $t7, $t1, $t3, $t4
        mult    $t8, $t2
        mflo    $t3
        mfhi    $t4
        srl     $t3, $t3, 24
        sll     $t4, $t4, 8
        addu    $t3, $t3, $t4
        jr      $ra
        addu    $v0, $v0, $t3

/* Quotient (RAM 0x80032620): v0 = a0 / a1 in 8.24, truncated toward zero, by restoring division of the
   64-bit |a0| << 24 by |a1|. Whole multiples of 2^32 go first with a DIVU, whose zero-divisor BREAK
   (0x8003265C) is the one way out of this routine that does not return. */
        ROUTINE 1FC0CB20
        bgez    $a0, 1f
        li      $t0, 1                  /* sign */
        subu    $a0, $zero, $a0
        li      $t0, -1
1:      bgez    $a1, 1f
        nop
        subu    $a1, $zero, $a1
        subu    $t0, $zero, $t0
1:      sra     $t1, $a0, 8             /* N: t1 high, t2 low */
        sll     $t2, $a0, 24
        sltu    $t3, $t1, $a1
        bne     $t3, $zero, 2f
        divu    $zero, $t1, $a1
        bne     $a1, $zero, 1f
        nop
        break   7                       /* RAM 0x8003265C */
1:      mfhi    $t1
2:      move    $t4, $zero              /* D: t4 high, t5 low */
        move    $t5, $a1
        move    $t6, $zero              /* K: t6 high, t7 low */
        li      $t7, 1
        move    $t8, $zero              /* Q */
3:      bltz    $t4, 5f                 /* D's top bit set */
        sltu    $t9, $t4, $t1
        bne     $t9, $zero, 4f          /* D < N */
        nop
        bne     $t4, $t1, 5f
        sltu    $t9, $t5, $t2
        beq     $t9, $zero, 5f
        nop
4:      srl     $t9, $t5, 31            /* D <<= 1, K <<= 1 */
        sll     $t4, $t4, 1
        or      $t4, $t4, $t9
        sll     $t5, $t5, 1
        srl     $t9, $t7, 31
        sll     $t6, $t6, 1
        or      $t6, $t6, $t9
        b       3b
        sll     $t7, $t7, 1
5:      sltu    $t9, $t4, $t1
        bne     $t9, $zero, 6f          /* N > D */
        nop
        bne     $t4, $t1, 7f            /* N < D */
        sltu    $t9, $t2, $t5
        bne     $t9, $zero, 7f
        nop
6:      sltu    $t9, $t2, $t5           /* N -= D */
        subu    $t2, $t2, $t5
        subu    $t1, $t1, $t4
        subu    $t1, $t1, $t9
        addu    $t8, $t8, $t7
7:      sll     $t9, $t4, 31            /* D >>= 1, K >>= 1 */
        srl     $t5, $t5, 1
        or      $t5, $t5, $t9
        srl     $t4, $t4, 1
        sll     $t9, $t6, 31
        srl     $t7, $t7, 1
        or      $t7, $t7, $t9
        srl     $t6, $t6, 1
        or      $t9, $t6, $t7
        bne     $t9, $zero, 5b
        nop
        mult    $t0, $t8
        mflo    $v0
        jr      $ra
        nop
