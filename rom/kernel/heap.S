/* The kernel heaps: two best-fit free lists in address order (heads 0x6544 and 0x6540, both ended by the
   marker address 0x6538). A block is an 8-byte header (link, size including the header) and its payload;
   a request of n bytes needs (n + 15) & ~7. Free merges with both neighbours; resize shrinks or grows in
   place where it can and moves otherwise. Sizes wrap modulo 2^32 as the guest gives them; nothing is
   validated. Register use: allocate a0-a3, v0, v1, t0-t2; free a0-a3, v0, v1, t0; resize keeps the old
   pointer in t4 and the old size in t3 across allocate, the new pointer in t1 across free. */
#include "../rom.inc"

#define END_MARK 0x6538

/* Allocate a0 bytes from heap a1 (0 = heap 0): the payload, or 0. */
        ROUTINE 00002088
        addiu   $t0, $a0, 15
        addiu   $t1, $zero, -8
        and     $t0, $t0, $t1           /* need */
        bne     $a1, $zero, 1f
        addiu   $a2, $zero, 0x6540
        addiu   $a2, $zero, 0x6544
1:      lw      $a3, 0($a2)             /* current block */
        addiu   $v1, $zero, END_MARK
        move    $v0, $zero              /* best: none */
        move    $t1, $zero              /* last size */
        move    $a0, $a2                /* the link word that names the current block */
2:      beq     $t0, $t1, 5f            /* an exact fit ends the search */
        nop
        beq     $a3, $v1, 5f
        nop
        lw      $t1, 4($a3)
        nop
        sltu    $a2, $t1, $t0
        bne     $a2, $zero, 4f          /* too small */
        nop
        beq     $v0, $zero, 3f
        nop
        lw      $a2, 4($v0)
        nop
        sltu    $a2, $t1, $a2
        beq     $a2, $zero, 4f          /* not strictly smaller than the best */
        nop
3:      move    $v0, $a3
        move    $t2, $a0
4:      move    $a0, $a3
        lw      $a3, 0($a3)
        b       2b
        nop
5:      beq     $v0, $zero, 7f
        nop
        lw      $a2, 4($v0)
        lw      $a3, 0($v0)
        nop
        bne     $a2, $t0, 6f
        nop
        b       8f
        sw      $a3, 0($t2)             /* exact: unlinked */
6:      addu    $a1, $v0, $t0           /* split: the remainder takes the block's place */
        sw      $a3, 0($a1)
        subu    $a2, $a2, $t0
        sw      $a2, 4($a1)
        sw      $a1, 0($t2)
8:      sw      $t0, 4($v0)
        addiu   $v0, $v0, 8
7:      jr      $ra
        nop

/* Free payload a0 (0: nothing) into heap a1. */
        ROUTINE 000021B0
        beq     $a0, $zero, 99f
        nop
        addiu   $a0, $a0, -8            /* the block */
        bne     $a1, $zero, 1f
        addiu   $a2, $zero, 0x6540
        addiu   $a2, $zero, 0x6544
1:      lw      $v0, 0($a2)             /* head */
        addiu   $v1, $zero, END_MARK
        bne     $v0, $v1, 2f
        nop
        sw      $a0, 0($a2)             /* empty list: the block alone */
        jr      $ra
        sw      $v1, 0($a0)
2:      beq     $v0, $zero, 99f         /* head 0: no change */
        sltu    $t0, $a0, $v0
        beq     $t0, $zero, 5f
        nop
        lw      $a3, 4($a0)             /* below the head */
        nop
        addu    $t0, $a0, $a3
        bne     $t0, $v0, 3f
        nop
        lw      $t0, 4($v0)
        lw      $a1, 0($v0)
        addu    $a3, $a3, $t0
        sw      $a3, 4($a0)
        b       4f
        sw      $a1, 0($a0)
3:      sw      $v0, 0($a0)
4:      jr      $ra
        sw      $a0, 0($a2)
5:      lw      $a1, 0($v0)             /* v0 = previous, a1 = next */
        nop
        bne     $a1, $v1, 7f
        lw      $a3, 4($v0)             /* the end: after the last block */
        nop
        addu    $t0, $v0, $a3
        bne     $t0, $a0, 6f
        nop
        lw      $t0, 4($a0)
        nop
        addu    $a3, $a3, $t0
        jr      $ra
        sw      $a3, 4($v0)
6:      sw      $v1, 0($a0)
        jr      $ra
        sw      $a0, 0($v0)
7:      sltu    $t0, $a0, $a1
        bne     $t0, $zero, 8f
        nop
        b       5b
        move    $v0, $a1
8:      lw      $a3, 4($v0)             /* between previous and next */
        nop
        addu    $t0, $v0, $a3
        bne     $t0, $a0, 9f
        nop
        lw      $t0, 4($a0)             /* joins the previous */
        nop
        addu    $a3, $a3, $t0
        sw      $a3, 4($v0)
        addu    $t0, $v0, $a3
        bne     $t0, $a1, 99f
        nop
        lw      $t0, 4($a1)             /* and the next */
        lw      $a2, 0($a1)
        addu    $a3, $a3, $t0
        sw      $a3, 4($v0)
        jr      $ra
        sw      $a2, 0($v0)
9:      lw      $a3, 4($a0)
        nop
        addu    $t0, $a0, $a3
        bne     $t0, $a1, 10f
        nop
        lw      $t0, 4($a1)             /* joins the next */
        lw      $a2, 0($a1)
        addu    $a3, $a3, $t0
        sw      $a3, 4($a0)
        b       11f
        sw      $a2, 0($a0)
10:     sw      $a1, 0($a0)
11:     jr      $ra
        sw      $a0, 0($v0)
99:     jr      $ra
        nop

/* Resize payload a0 to a1 bytes in heap a2: the payload (same or moved), or 0 with the block unchanged. */
        ROUTINE 00002308
        bne     $a0, $zero, 1f
        nop
        move    $a0, $a1                /* no block: allocate */
        j       0x2088
        move    $a1, $a2
1:      bne     $a1, $zero, 2f
        nop
        addiu   $sp, $sp, -32           /* size 0: free, result 0 */
        sw      $ra, 28($sp)
        jal     0x21B0
        move    $a1, $a2
        lw      $ra, 28($sp)
        addiu   $sp, $sp, 32
        jr      $ra
        move    $v0, $zero
2:      addiu   $t0, $a1, 15
        addiu   $t5, $zero, -8
        and     $t0, $t0, $t5           /* need */
        addiu   $t6, $a0, -8            /* the block */
        lw      $t3, 4($t6)             /* its size */
        move    $t4, $a0
        bne     $t0, $t3, 3f
        nop
        jr      $ra
        move    $v0, $a0
3:      bne     $a2, $zero, 4f
        addiu   $t7, $zero, 0x6540
        addiu   $t7, $zero, 0x6544
4:      lw      $t8, 0($t7)             /* head */
        addiu   $t9, $zero, END_MARK
        move    $v1, $t7                /* the link word before the block */
        bne     $t8, $t9, 5f
        nop
        b       7f
        move    $a3, $t9                /* empty list: next = the end */
5:      sltu    $t5, $t6, $t8
        beq     $t5, $zero, 6f
        nop
        b       7f
        move    $a3, $t8
6:      move    $v1, $t8
61:     lw      $a3, 0($v1)             /* next */
        nop
        beq     $a3, $zero, 7f
        nop
        sltu    $t5, $t6, $a3
        bne     $t5, $zero, 7f
        nop
        beq     $a3, $t9, 7f
        nop
        b       61b
        move    $v1, $a3
7:      sltu    $t5, $t0, $t3
        beq     $t5, $zero, 10f
        nop
        addu    $t5, $t6, $t0           /* shrink: the remainder */
        subu    $a1, $t3, $t0
        beq     $a3, $t9, 8f
        addu    $t2, $t6, $t3
        bne     $t2, $a3, 8f
        nop
        lw      $t2, 0($a3)             /* the remainder absorbs the next block */
        lw      $v0, 4($a3)
        sw      $t2, 0($t5)
        addu    $a1, $a1, $v0
        b       9f
        nop
8:      sw      $a3, 0($t5)
9:      sw      $a1, 4($t5)
        sw      $t5, 0($v1)
        sw      $t0, 4($t6)
        jr      $ra
        move    $v0, $a0
10:     beq     $t8, $t9, 13f           /* grow; an empty list cannot */
        subu    $t5, $t0, $t3           /* extra */
        beq     $a3, $t9, 14f
        nop
        beq     $a3, $zero, 14f
        nop
        addu    $t2, $t6, $t3
        bne     $t2, $a3, 14f
        nop
        lw      $v0, 4($a3)
        nop
        sltu    $t2, $v0, $t5
        bne     $t2, $zero, 14f
        nop
        lw      $t2, 0($a3)
        bne     $v0, $t5, 11f
        nop
        b       12f
        sw      $t2, 0($v1)             /* the next block taken whole */
11:     addu    $a1, $t6, $t0
        sw      $t2, 0($a1)
        subu    $v0, $v0, $t5
        sw      $v0, 4($a1)
        sw      $a1, 0($v1)
12:     sw      $t0, 4($t6)
        jr      $ra
        move    $v0, $a0
13:     jr      $ra
        move    $v0, $zero
14:     addiu   $sp, $sp, -32           /* move: allocate, copy words, free the old block */
        sw      $ra, 28($sp)
        sw      $a2, 16($sp)
        move    $a0, $a1
        jal     0x2088
        move    $a1, $a2
        beq     $v0, $zero, 16f
        nop
        addiu   $t5, $t3, -8
        move    $t6, $zero
15:     sltu    $t7, $t6, $t5
        beq     $t7, $zero, 151f
        addu    $t7, $t4, $t6
        lw      $t8, 0($t7)
        addu    $t7, $v0, $t6
        addiu   $t6, $t6, 4
        b       15b
        sw      $t8, 0($t7)
151:    move    $t1, $v0
        move    $a0, $t4
        jal     0x21B0
        lw      $a1, 16($sp)
        move    $v0, $t1
16:     lw      $ra, 28($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 32

        ROUTINE 00002580
        j       0x2088
        move    $a1, $zero
        ROUTINE 00002588
        j       0x21B0
        move    $a1, $zero
        ROUTINE 00002590
        j       0x2308
        move    $a2, $zero

/* Initialise a heap: one free block from a0 rounded up to 8, size (a1 - 1) & ~7 (the rounding is not taken
   off the size, the length is not checked). */
        .macro  HEAP_INIT head
        addiu   $a0, $a0, 7
        addiu   $t0, $zero, -8
        and     $a0, $a0, $t0
        sw      $a0, \head($zero)
        addiu   $v0, $zero, END_MARK
        sw      $v0, 0($a0)
        addiu   $a1, $a1, -1
        and     $a1, $a1, $t0
        jr      $ra
        sw      $a1, 4($a0)
        .endm

        ROUTINE 00002598
        HEAP_INIT 0x6544

        ROUTINE 000025C8
        j       0x2088
        addiu   $a1, $zero, 1
        ROUTINE 000025D0
        j       0x21B0
        addiu   $a1, $zero, 1
        ROUTINE 000025D8
        j       0x2308
        addiu   $a2, $zero, 1

        ROUTINE 000025E0
        HEAP_INIT 0x6540
