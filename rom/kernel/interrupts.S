/* Interrupts in the kernel: the default dispatcher (every pending, enabled line becomes an event, acknowledged
   when its line flag is set), its install and flag routines, the root-counter event checks and their
   acknowledge-and-leave handlers, the counter services, and the four handler queues. */
#include "../rom.inc"

/* One line of the dispatcher (twenty words): its event with code 0x1000 when enabled and pending, then the
   line acknowledged when its flag is set. */
        .macro  LINE_ROW line, class
        lui     $s0, 0xBF80
        lw      $v0, 0x1074($s0)
        lw      $v1, 0x1070($s0)
        addiu   $a1, $zero, 0x1000
        and     $v0, $v0, $v1
        andi    $v0, $v0, 1 << \line
        beq     $v0, $zero, 1f
        nop
        lui     $a0, 0xF000
        jal     0x2610
        ori     $a0, $a0, \class
        lw      $v0, 0x650C + 4 * \line($zero)
        nop
        beq     $v0, $zero, 1f
        nop
        lw      $v1, 0x1070($s0)
        addiu   $v0, $zero, -(1 << \line) - 1
        and     $v1, $v1, $v0
        sw      $v1, 0x1070($s0)
1:      nop
        .endm

/* Interrupt dispatcher 0x16E4: prologue, eleven rows of twenty words (the event call of row k returns to
   0x171C + 0x50 * k), epilogue. */
        ROUTINE 000016E4
        addiu   $sp, $sp, -24
        sw      $s0, 16($sp)
        sw      $ra, 20($sp)
        LINE_ROW 2, 0x3
        LINE_ROW 9, 0x9
        LINE_ROW 1, 0x2
        LINE_ROW 10, 0xA
        LINE_ROW 8, 0xB
        LINE_ROW 0, 0x1
        LINE_ROW 4, 0x5
        LINE_ROW 5, 0x6
        LINE_ROW 6, 0x6
        LINE_ROW 7, 0x8
        LINE_ROW 3, 0x4
        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        move    $v0, $zero
        jr      $ra
        addiu   $sp, $sp, 24

/* Counter event checks: the counter event (class 0xF2000000 + n, code 2) when its line is enabled and pending;
   v0 = 1 then, else 0. I_STAT is not written. The event call sits where its return address is pinned; counter
   0's class needs the LUI only, in the call's delay slot. */
        .macro  COUNTER_CHECK n, bit
        lui     $v1, 0xBF80
        lw      $v0, 0x1074($v1)
        nop
        andi    $v0, $v0, \bit
        beq     $v0, $zero, 1f
        nop
        lw      $v0, 0x1070($v1)
        nop
        andi    $v0, $v0, \bit
        beq     $v0, $zero, 1f
        addiu   $a1, $zero, 2
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        .if \n
        lui     $a0, 0xF200
        jal     0x2610
        ori     $a0, $a0, \n
        .else
        jal     0x2610
        lui     $a0, 0xF200
        .endif
        lw      $ra, 20($sp)
        addiu   $v0, $zero, 1
        jr      $ra
        addiu   $sp, $sp, 24
1:      jr      $ra
        move    $v0, $zero
        .endm

        ROUTINE 00001A74
        COUNTER_CHECK 3, 0x01
        ROUTINE 00001ACC
        COUNTER_CHECK 2, 0x40
        ROUTINE 00001B24
        COUNTER_CHECK 1, 0x20
        ROUTINE 00001B7C
        COUNTER_CHECK 0, 0x10

/* Acknowledge and leave: with the counter's flag set, clear its line in I_STAT (a plain write) and return
   from the exception; with the flag 0, back to the queue walk. */
        .macro  COUNTER_ACK flag, bit
        lw      $v0, \flag($zero)
        nop
        beq     $v0, $zero, 1f
        nop
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $v1, 0xBF80
        addiu   $v0, $zero, -(\bit) - 1
        jal     0x29CC
        sw      $v0, 0x1070($v1)
        nop
1:      jr      $ra
        nop
        .endm

        ROUTINE 00001BD0
        COUNTER_ACK 0x6508, 0x01
        ROUTINE 00001C04
        COUNTER_ACK 0x6504, 0x40
        ROUTINE 00001C38
        COUNTER_ACK 0x6500, 0x20
        ROUTINE 00001C6C
        COUNTER_ACK 0x64FC, 0x10

/* Install the default dispatcher: clear the eleven line flags, then enqueue its record at priority a0. */
        ROUTINE 00001CA0
        addiu   $t0, $zero, 0x650C
        addiu   $t1, $zero, 0x6538
1:      sb      $zero, 0($t0)
        addiu   $t0, $t0, 1
        bne     $t0, $t1, 1b
        nop
        j       0x1EB8
        addiu   $a1, $zero, 0x462C

/* Set line acknowledge flag a0 to a1 (the line is not tested). */
        ROUTINE 00001CC8
        sll     $a0, $a0, 2
        sw      $a1, 0x650C($a0)
        jr      $ra
        nop

/* Install the counter handlers at priority a0: lines 0, 4, 5, 6 disabled, the four flags 1, the four records
   enqueued (each at the head: the queue then starts with counters 3, 2, 1, 0), counters 0-2 zeroed. */
        ROUTINE 00001CE0
        addiu   $sp, $sp, -40
        sw      $s2, 32($sp)
        sw      $s1, 28($sp)
        sw      $s0, 24($sp)
        sw      $ra, 36($sp)
        lui     $v1, 0xBF80
        lw      $v0, 0x1074($v1)
        addiu   $t0, $zero, -114        /* 0xFFFFFF8E */
        and     $v0, $v0, $t0
        sw      $v0, 0x1074($v1)
        move    $s0, $zero
        addiu   $s1, $zero, 0x45EC
        addiu   $s2, $zero, 16
1:      addiu   $t0, $zero, 1
        sw      $t0, 0x64FC($s0)
        sw      $s1, 16($sp)
        sw      $a0, 40($sp)
        move    $a1, $s1
        jal     0x1EB8                  /* returns to 0x1D30 */
        nop
        lw      $a0, 40($sp)
        lw      $s1, 16($sp)
        addiu   $s0, $s0, 4
        bne     $s0, $s2, 1b
        addiu   $s1, $s1, 16
        lui     $v1, 0xBF80
        sh      $zero, 0x1104($v1)
        sh      $zero, 0x1108($v1)
        sh      $zero, 0x1100($v1)
        sh      $zero, 0x1114($v1)
        sh      $zero, 0x1118($v1)
        sh      $zero, 0x1110($v1)
        sh      $zero, 0x1124($v1)
        sh      $zero, 0x1128($v1)
        sh      $zero, 0x1120($v1)
        lw      $ra, 36($sp)
        lw      $s2, 32($sp)
        lw      $s1, 28($sp)
        lw      $s0, 24($sp)
        jr      $ra
        addiu   $sp, $sp, 40

/* Swap counter a0's acknowledge flag for a1; v0 = the old flag. */
        ROUTINE 00001D84
        sll     $a0, $a0, 2
        lw      $v0, 0x64FC($a0)
        sw      $a1, 0x64FC($a0)
        jr      $ra
        nop

/* Get counter a0 (unsigned below 3, not masked to 16 bits): its count, else 0. */
        ROUTINE 00001DA0
        sltiu   $t0, $a0, 3
        beq     $t0, $zero, 1f
        move    $v0, $zero
        sll     $t0, $a0, 4
        lui     $v1, 0xBF80
        addu    $v1, $v1, $t0
        lhu     $v0, 0x1100($v1)
1:      jr      $ra
        nop

/* Set counter a0 & 0xFFFF: target a1, mode 0x48 plus 0x01 (a2 bit 4), 0x100 (bit 0), 0x10 (bit 12). */
        ROUTINE 00001DC4
        andi    $a0, $a0, 0xFFFF
        sltiu   $t0, $a0, 3
        beq     $t0, $zero, 1f
        sll     $t0, $a0, 4
        lui     $v1, 0xBF80
        addu    $v1, $v1, $t0
        addiu   $t1, $zero, 0x48
        andi    $t2, $a2, 0x10
        srl     $t2, $t2, 4
        or      $t1, $t1, $t2
        andi    $t2, $a2, 1
        sll     $t2, $t2, 8
        or      $t1, $t1, $t2
        andi    $t2, $a2, 0x1000
        srl     $t2, $t2, 8
        or      $t1, $t1, $t2
        sh      $zero, 0x1104($v1)
        sh      $a1, 0x1108($v1)
        sh      $t1, 0x1104($v1)
        jr      $ra
        addiu   $v0, $zero, 1
1:      jr      $ra
        move    $v0, $zero

/* Start counter a0 & 0xFFFF: its mask-table bit into I_MASK (for every index); v0 = 1 below 3. */
        ROUTINE 00001E24
        andi    $a0, $a0, 0xFFFF
        sll     $t0, $a0, 2
        lui     $v1, 0xBF80
        lw      $v0, 0x1074($v1)
        lui     $t1, 0xBFC1
        addu    $t1, $t1, $t0
        lw      $t1, -0x5D34($t1)       /* 0xBFC0A2CC + 4n */
        nop
        or      $v0, $v0, $t1
        sw      $v0, 0x1074($v1)
        jr      $ra
        sltiu   $v0, $a0, 3

/* Stop counter a0 & 0xFFFF: its mask-table bit out of I_MASK; v0 = 1. */
        ROUTINE 00001E58
        andi    $a0, $a0, 0xFFFF
        sll     $t0, $a0, 2
        lui     $t1, 0xBFC1
        addu    $t1, $t1, $t0
        lw      $t1, -0x5D34($t1)
        lui     $v1, 0xBF80
        lw      $v0, 0x1074($v1)
        nor     $t1, $t1, $zero
        and     $v0, $v0, $t1
        sw      $v0, 0x1074($v1)
        jr      $ra
        addiu   $v0, $zero, 1

/* Reset counter a0 & 0xFFFF: count 0; v0 = 1, or 0 for a counter above 2. */
        ROUTINE 00001E8C
        andi    $a0, $a0, 0xFFFF
        sltiu   $t0, $a0, 3
        beq     $t0, $zero, 1f
        move    $v0, $zero
        sll     $t0, $a0, 4
        lui     $v1, 0xBF80
        addu    $v1, $v1, $t0
        sh      $zero, 0x1100($v1)
        addiu   $v0, $zero, 1
1:      jr      $ra
        nop

/* Enqueue record a1 at the head of queue a0; v0 = 0. */
        ROUTINE 00001EB8
        lw      $t0, 0x100($zero)
        sll     $a0, $a0, 3
        addu    $t0, $t0, $a0
        lw      $t1, 0($t0)
        sw      $a1, 0($t0)
        sw      $t1, 0($a1)
        jr      $ra
        move    $v0, $zero

/* Dequeue record a1 from queue a0: v0 = a1 when found and unlinked, else 0. The removed record keeps its
   next word. */
        ROUTINE 00001EDC
        lw      $t0, 0x100($zero)
        sll     $a0, $a0, 3
        addu    $t0, $t0, $a0
        lw      $t2, 0($t0)
        nop
        beq     $t2, $zero, 9f
        nop
        bne     $t2, $a1, 1f
        nop
        lw      $t1, 0($a1)
        nop
        sw      $t1, 0($t0)
        jr      $ra
        move    $v0, $a1
1:      lw      $t3, 0($t2)             /* t2 = previous, t3 = candidate */
        nop
2:      beq     $t3, $zero, 9f
        nop
        beq     $t3, $a1, 3f
        nop
        lw      $t4, 0($t3)
        nop
        beq     $t4, $zero, 9f
        nop
        move    $t2, $t3
        b       2b
        move    $t3, $t4
3:      lw      $t1, 0($a1)
        nop
        sw      $t1, 0($t2)
        jr      $ra
        move    $v0, $a1
9:      jr      $ra
        move    $v0, $zero
