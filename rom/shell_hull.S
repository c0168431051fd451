/* The boot shell's turn test, the angular comparator about the hull's pivot point and the point sort that
   the convex hull (shell_hull.c) uses. Geometry works in whole pixels (8.24 coordinates shifted right by
   17); products wrap at 32 bits. Shell code runs at RAM 0x80030000 + (ROM address - 0x1FC0A500). */
#include "rom.inc"

/* Turn test (RAM 0x80031724): A = (a0, a1), B = (a2, a3), C = the words at sp+16 and sp+20; v0 = 1, 0 or -1
   by the sign of p1 - p2, p1 = (By - Ay)(Cx - Bx), p2 = (Bx - Ax)(Cy - By); 0 when p1 = p2. */
        ROUTINE 1FC0BC24
        lw      $t0, 16($sp)
        lw      $t1, 20($sp)
        sra     $a1, $a1, 17
        sra     $a3, $a3, 17
        sra     $a2, $a2, 17
        sra     $t0, $t0, 17
        subu    $t2, $a3, $a1
        subu    $t3, $t0, $a2
        mult    $t2, $t3
        sra     $a0, $a0, 17
        mflo    $t4                     /* p1 */
        sra     $t1, $t1, 17
        subu    $t2, $a2, $a0
        subu    $t3, $t1, $a3
        mult    $t2, $t3
        mflo    $t5                     /* p2 */
        beq     $t4, $t5, 1f
        subu    $t4, $t4, $t5
        slt     $v0, $zero, $t4
        sll     $v0, $v0, 1
        jr      $ra
        addiu   $v0, $v0, -1
1:      jr      $ra
        move    $v0, $zero

/* Comparator (RAM 0x80031788): a0 = P, a1 = Q; -1 orders P first. By the turn about the pivot point V (the
   record the word 0x80044DA0 names); in line with V, the nearer first (1 when |VQ|^2 < |VP|^2, else -1);
   0 only for the same record. */
        ROUTINE 1FC0BC88
        beq     $a0, $a1, 9f
        lui     $v1, 0x8004
        lw      $v1, 0x4DA0($v1)        /* V */
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        lw      $a2, 0($a0)
        lw      $a3, 4($a0)
        lw      $t0, 0($a1)
        lw      $t1, 4($a1)
        lw      $a0, 0($v1)
        lw      $a1, 4($v1)
        sw      $t0, 16($sp)
        sw      $t1, 20($sp)
        sra     $t2, $a2, 17            /* the squared distances first: the turn test decides when it can */
        sra     $t3, $a3, 17
        sra     $t4, $t0, 17
        sra     $t5, $t1, 17
        sra     $t6, $a0, 17
        sra     $t7, $a1, 17
        subu    $t2, $t6, $t2
        subu    $t3, $t7, $t3
        subu    $t4, $t6, $t4
        subu    $t5, $t7, $t5
        mult    $t2, $t2
        mflo    $t2
        nop
        nop
        mult    $t3, $t3
        mflo    $t3
        addu    $t2, $t2, $t3           /* |VP|^2 */
        nop
        mult    $t4, $t4
        mflo    $t4
        nop
        nop
        mult    $t5, $t5
        mflo    $t5
        addu    $t4, $t4, $t5           /* |VQ|^2 */
        slt     $t6, $t4, $t2
        sll     $t6, $t6, 1
        addiu   $t6, $t6, -1
        jal     r_1FC0BC24
        sw      $t6, 24($sp)
        bne     $v0, $zero, 8f
        nop
        lw      $v0, 24($sp)
8:      lw      $ra, 28($sp)
        addiu   $sp, $sp, 32
        jr      $ra
        nop
9:      jr      $ra
        move    $v0, $zero

/* Point sort (RAM 0x8003186C): a0 = first record, a1 = count (unsigned); a quicksort with the comparator,
   in place, recursing into the smaller part only. s0 base, s1 count, s2 i, s3 j, s4 the partition element's
   index, which follows it when an exchange moves it. The scans need no bounds: the element stops both. */
        ROUTINE 1FC0BD6C
        addiu   $sp, $sp, -40
        sw      $ra, 36($sp)
        sw      $s4, 32($sp)
        sw      $s3, 28($sp)
        sw      $s2, 24($sp)
        sw      $s1, 20($sp)
        sw      $s0, 16($sp)
        move    $s0, $a0
        move    $s1, $a1
5:      sltiu   $t0, $s1, 2             /* loop head */
        bne     $t0, $zero, 9f
        nop
6:      addiu   $s3, $s1, -1            /* partition */
        srl     $s4, $s3, 1
        move    $s2, $zero
1:      sll     $a0, $s4, 3
        addu    $a0, $s0, $a0
        sll     $a1, $s2, 3
        jal     r_1FC0BC88
        addu    $a1, $s0, $a1
        li      $t0, 1
        beq     $v0, $t0, 1b
        addiu   $s2, $s2, 1
        addiu   $s2, $s2, -1
2:      sll     $a0, $s4, 3
        addu    $a0, $s0, $a0
        sll     $a1, $s3, 3
        jal     r_1FC0BC88
        addu    $a1, $s0, $a1
        li      $t0, -1
        beq     $v0, $t0, 2b
        addiu   $s3, $s3, -1
        addiu   $s3, $s3, 1
        sltu    $t0, $s2, $s3
        beq     $t0, $zero, 4f
        sll     $t1, $s2, 3
        addu    $t1, $s0, $t1
        sll     $t2, $s3, 3
        addu    $t2, $s0, $t2
        lw      $t3, 0($t1)
        lw      $t4, 4($t1)
        lw      $t5, 0($t2)
        lw      $t6, 4($t2)
        sw      $t3, 0($t2)
        sw      $t4, 4($t2)
        sw      $t5, 0($t1)
        sw      $t6, 4($t1)
        beq     $s2, $s4, 3f            /* the element moved: p := the other index */
        xor     $t0, $s2, $s3
        bne     $s3, $s4, 7f
        nop
3:      xor     $s4, $s4, $t0
7:      addiu   $s2, $s2, 1
        b       1b
        addiu   $s3, $s3, -1
4:      addiu   $s2, $s3, 1             /* left count (records 0..j); i is no longer needed */
        subu    $t1, $s1, $s2           /* right count */
        sltu    $t2, $s2, $t1
        beq     $t2, $zero, 8f
        sll     $t3, $s2, 3
        move    $a0, $s0                /* the left part is smaller: sort it, go on with the right */
        jal     r_1FC0BD6C
        move    $a1, $s2
        sll     $t3, $s2, 3
        addu    $s0, $s0, $t3
        b       6b
        subu    $s1, $s1, $s2
8:      addu    $a0, $s0, $t3           /* otherwise sort the right part, go on with the left */
        jal     r_1FC0BD6C
        subu    $a1, $s1, $s2
        b       5b
        move    $s1, $s2
9:      lw      $ra, 36($sp)
        lw      $s4, 32($sp)
        lw      $s3, 28($sp)
        lw      $s2, 24($sp)
        lw      $s1, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 40
