/* The boot shell's own CD-ROM driver: a polled state machine over the controller's registers, with no CPU
   interrupts and no kernel CD-ROM calls, that takes the drive through Init twice, GetTN, GetID, Setmode,
   then Setloc, ReadN, a one-sector DMA transfer and Pause for the volume descriptor (logical sector 16) and
   again for the first sector of the root directory, and accepts the disc when the descriptor says "CD001"
   version 1 and that sector names one of the kernel's boot files.

   The poll opens one frame (0x38 bytes, s0..s5 and ra at sp+0x1C..sp+0x34, sp+0x10..0x13 scratch) that every
   case routine runs inside and leaves through the poll's return (RAM 0x80030E78). In it s0 = 0x80040000
   (state word at s0+0x3D8C, retry counter at s0+0x4590, sector buffer at s0+0x3D90) and, from the
   interrupt service on, s2 = 0x80040000 (wait counter at s2+0x4594).

   State word: 0 stopped, 1 first Init (with a running wait: restart pending), 2 second Init, 3 GetTN,
   4 GetID, 5 Setmode, 6 Setloc 00:02:16, 7 ReadN for the descriptor, 8 its transfer and Pause, 9 descriptor
   in the buffer, 10 Setloc to the root directory, 11 ReadN, 12 transfer and Pause, 13 directory sector in
   the buffer, 14 accepted. Shell code runs at RAM 0x80030000 + (ROM address - 0x1FC0A500). */
#include "rom.inc"

/* Sector transfer start (RAM 0x80030C84): the CD-ROM bus timing, the controller asked for data, DMA
   channel 3 enabled with its interrupt flag (read by the poll, never taken) and started for one 2048-byte
   block into the sector buffer, then Pause. The transfer's end is the poll's business. */
        ROUTINE 1FC0B184
        lui     $t0, 0x1F80
        lui     $t1, 0x0002
        ori     $t1, $t1, 0x0943
        sw      $t1, 0x1018($t0)
        li      $t1, 0x132C
        sw      $t1, 0x1020($t0)
        sb      $zero, 0x1800($t0)
        lbu     $t9, 0x1800($t0)
        sb      $zero, 0x1803($t0)
        lbu     $t9, 0x1803($t0)
        sb      $zero, 0x1800($t0)
        li      $t1, 0x80
        sb      $t1, 0x1803($t0)
        lw      $t1, 0x10F4($t0)
        lui     $t2, 0x0088
        sll     $t1, $t1, 8
        srl     $t1, $t1, 8
        or      $t1, $t1, $t2
        sw      $t1, 0x10F4($t0)
        lw      $t1, 0x10F0($t0)
        nop
        ori     $t1, $t1, 0x8000
        sw      $t1, 0x10F0($t0)
        lui     $t1, 0x8004
        ori     $t1, $t1, 0x3D90
        sw      $t1, 0x10B0($t0)
        lui     $t1, 0x0001
        ori     $t1, $t1, 0x0200
        sw      $t1, 0x10B4($t0)
        lui     $t1, 0x1100
        sw      $t1, 0x10B8($t0)
        sb      $zero, 0x1800($t0)
        li      $t1, 0x09
        jr      $ra
        sb      $t1, 0x1801($t0)

/* Shell CD start (RAM 0x80030D18): every flag acknowledged, interrupt types 1..5 enabled, Init, state 1.
   The retry and wait counters keep their values. Uses t0..t2 only (the poll's restart calls it). */
        ROUTINE 1FC0B218
        lui     $t0, 0x1F80
        li      $t1, 1
        sb      $t1, 0x1800($t0)
        li      $t2, 0x1F
        sb      $t2, 0x1803($t0)
        sb      $t1, 0x1800($t0)
        sb      $t2, 0x1802($t0)
        sb      $zero, 0x1800($t0)
        li      $t1, 0x0A
        sb      $t1, 0x1801($t0)
        lui     $t1, 0x8004
        li      $t2, 1
        jr      $ra
        sw      $t2, 0x3D8C($t1)

/* Finished test: 1 when stopped (state 0) or after ten error interrupts or more. */
        ROUTINE 1FC0B250
        lui     $t0, 0x8004
        lw      $v0, 0x3D8C($t0)
        lw      $t1, 0x4590($t0)
        beq     $v0, $zero, 1f
        li      $v0, 1
        sltiu   $v0, $t1, 10
        xori    $v0, $v0, 1
1:      jr      $ra
        nop

/* Accepted test: 1 in state 14 or 15. */
        ROUTINE 1FC0B280
        lui     $t0, 0x8004
        lw      $v0, 0x3D8C($t0)
        nop
        addiu   $v0, $v0, -14
        jr      $ra
        sltiu   $v0, $v0, 2

/* State-15 test. */
        ROUTINE 1FC0B298
        lui     $t0, 0x8004
        lw      $v0, 0x3D8C($t0)
        nop
        xori    $v0, $v0, 15
        jr      $ra
        sltiu   $v0, $v0, 1

/* Shell CD poll (RAM 0x80030DB0): a0 = wait limit (the frame rate from the main program, 0 from the wait
   callback, which so never ends a wait). Notices a finished transfer in states 8 and 12, then services one
   interrupt when no wait runs, else counts the wait; the call that reaches the limit re-sends GetTN in
   state 3, GetID in state 4, restarts from Init in states 1 and 2, and re-sends nothing otherwise. */
        ROUTINE 1FC0B2B0
        addiu   $sp, $sp, -0x38
        sw      $s0, 0x1C($sp)
        sw      $s1, 0x20($sp)
        sw      $s2, 0x24($sp)
        sw      $s3, 0x28($sp)
        sw      $s4, 0x2C($sp)
        sw      $s5, 0x30($sp)
        sw      $ra, 0x34($sp)
        lui     $s0, 0x8004
        lw      $v0, 0x3D8C($s0)
        li      $t0, 14
        beq     $v0, $t0, 9f            /* accepted: the controller is left alone */
        li      $t0, 12
        beq     $v0, $t0, 1f
        li      $v1, 13
        li      $t0, 8
        bne     $v0, $t0, 5f
        li      $v1, 9
1:      jal     r_1FC0B39C
        nop
5:      lui     $s2, 0x8004
        lw      $v0, 0x4594($s2)
        nop
        bne     $v0, $zero, 6f
        sltu    $t0, $v0, $a0
        j       r_1FC0B410
        li      $a1, 1
6:      beq     $a0, $zero, 9f
        addiu   $v0, $v0, 1
        bne     $t0, $zero, 9f
        sw      $v0, 0x4594($s2)        /* the count so far; the timeout below clears it again */
        sw      $zero, 0x4594($s2)
        lw      $v0, 0x3D8C($s0)
        li      $t0, 3
        beq     $v0, $t0, 7f
        li      $t2, 0x13
        li      $t0, 4
        beq     $v0, $t0, 7f
        li      $t2, 0x1A
        addiu   $t0, $v0, -1
        sltiu   $t0, $t0, 2
        beq     $t0, $zero, 9f
        nop
        j       r_1FC0B3EC
        nop
7:      lui     $t1, 0x1F80
        sb      $zero, 0x1800($t1)
        sb      $t2, 0x1801($t1)
9:      j       r_1FC0B378
        nop

/* Poll return (RAM 0x80030E78), where the poll and every case end. */
        ROUTINE 1FC0B378
        lw      $ra, 0x34($sp)
        lw      $s0, 0x1C($sp)
        lw      $s1, 0x20($sp)
        lw      $s2, 0x24($sp)
        lw      $s3, 0x28($sp)
        lw      $s4, 0x2C($sp)
        lw      $s5, 0x30($sp)
        jr      $ra
        addiu   $sp, $sp, 0x38

/* Transfer end (called from the poll in states 8 and 12, v1 = the next state): when DMA channel 3 no
   longer runs, its interrupt flag is acknowledged (DICR's low 24 bits written back, bits 27 and 31 set) and
   the state moves on. */
        ROUTINE 1FC0B39C
        lui     $t0, 0x1F80
        lw      $t1, 0x10B8($t0)
        nop
        sll     $t1, $t1, 7
        bltz    $t1, 1f
        nop
        lw      $t1, 0x10F4($t0)
        lui     $t2, 0x8800
        sll     $t1, $t1, 8
        srl     $t1, $t1, 8
        or      $t1, $t1, $t2
        sw      $t1, 0x10F4($t0)
        sw      $v1, 0x3D8C($s0)
1:      jr      $ra
        nop

/* GetID send: the caller has selected index 0 and holds t0 = 0x1F800000. */
        ROUTINE 1FC0B3E0
        li      $t1, 0x1A
        j       r_1FC0B378
        sb      $t1, 0x1801($t0)

/* Restart after a wait in states 1 and 2 (RAM 0x80030EEC): the chain begins again with Init. */
        ROUTINE 1FC0B3EC
        jal     r_1FC0B218
        nop
        j       r_1FC0B378
        nop

/* Interrupt service (RAM 0x80030F10, a1 = 1): the flags read and acknowledged before any response byte is
   read, then the case of the interrupt type (1..5) through the type table. */
        ROUTINE 1FC0B410
        lui     $t0, 0x1F80
        sb      $a1, 0x1800($t0)
        lbu     $t1, 0x1803($t0)
        nop
        andi    $t2, $t1, 7
        beq     $t2, $zero, 1f
        andi    $t3, $t1, 0x18
        li      $t4, 1
        sb      $t4, 0x1800($t0)
        li      $t4, 7
        sb      $t4, 0x1803($t0)
1:      beq     $t3, $zero, 2f
        li      $t4, 1
        sb      $t4, 0x1800($t0)
        sb      $t3, 0x1803($t0)
2:      addiu   $t2, $t2, -1
        andi    $t2, $t2, 0xFF
        sltiu   $t4, $t2, 5
        beq     $t4, $zero, 3f
        sll     $t2, $t2, 2
        lui     $t4, 0x8004
        addu    $t4, $t4, $t2
        lw      $t4, 0x35B4($t4)
        nop
        jr      $t4
        nop
3:      j       r_1FC0B378
        nop

/* Data ready (INT1): one response byte dropped; in states 7 and 11 the sector's transfer starts. */
        ROUTINE 1FC0B484
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        lbu     $t9, 0x1801($t0)
        lw      $v0, 0x3D8C($s0)
        li      $t1, 7
        beq     $v0, $t1, 1f
        li      $s1, 8
        li      $t1, 11
        bne     $v0, $t1, 2f
        li      $s1, 12
1:      jal     r_1FC0B184
        nop
        sw      $s1, 0x3D8C($s0)
2:      j       r_1FC0B378
        nop

/* Completion (INT2): one response byte dropped, then the case of states 1..13 through the completion table. */
        ROUTINE 1FC0B4D0
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        lbu     $t9, 0x1801($t0)
        lw      $v0, 0x3D8C($s0)
        lui     $t1, 0x8004
        addiu   $v0, $v0, -1
        sltiu   $t2, $v0, 13
        beq     $t2, $zero, 1f
        sll     $v0, $v0, 2
        addu    $t1, $t1, $v0
        lw      $t1, 0x35C8($t1)
        nop
        jr      $t1
        nop
1:      j       r_1FC0B378
        nop

/* First Init done: the second Init. */
        ROUTINE 1FC0B514
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        li      $v0, 2
        sw      $v0, 0x3D8C($s0)
        sw      $zero, 0x4590($s0)
        li      $t1, 0x0A
        j       r_1FC0B378
        sb      $t1, 0x1801($t0)

/* Second Init done: GetTN. */
        ROUTINE 1FC0B538
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        li      $v0, 3
        sw      $v0, 0x3D8C($s0)
        sw      $zero, 0x4590($s0)
        li      $t1, 0x13
        j       r_1FC0B378
        sb      $t1, 0x1801($t0)

/* GetID's data (seven bytes after the one the dispatcher read) dropped: Setmode 0x00. */
        ROUTINE 1FC0B558
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        li      $t2, 7
1:      lbu     $t9, 0x1801($t0)
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 1b
        nop
        sb      $zero, 0x1802($t0)
        li      $t1, 0x0E
        sb      $t1, 0x1801($t0)
        li      $v0, 5
        j       r_1FC0B378
        sw      $v0, 0x3D8C($s0)

/* Volume descriptor check (state 9): "CD001" and version 1 at bytes 1..6, else refused; the root
   directory's extent (the unaligned little-endian word at byte 158, read as two halves through the frame)
   becomes a BCD Setloc. */
        ROUTINE 1FC0B594
        li      $t2, 0x43
        lbu     $t1, 0x3D91($s0)
        nop
        bne     $t1, $t2, 8f
        li      $t2, 0x44
        lbu     $t1, 0x3D92($s0)
        nop
        bne     $t1, $t2, 8f
        li      $t2, 0x30
        lbu     $t1, 0x3D93($s0)
        nop
        bne     $t1, $t2, 8f
        nop
        lbu     $t1, 0x3D94($s0)
        nop
        bne     $t1, $t2, 8f
        li      $t2, 0x31
        lbu     $t1, 0x3D95($s0)
        nop
        bne     $t1, $t2, 8f
        li      $t2, 0x01
        lbu     $t1, 0x3D96($s0)
        nop
        bne     $t1, $t2, 7f
        nop
        lhu     $t1, 0x3E2E($s0)
        lhu     $t2, 0x3E30($s0)
        sh      $t1, 0x10($sp)
        sh      $t2, 0x12($sp)
        lw      $t3, 0x10($sp)
        li      $t4, 4500
        addiu   $t3, $t3, 150
        divu    $zero, $t3, $t4
        li      $t4, 75
        mflo    $t5                     /* minute */
        mfhi    $t6
        nop
        nop
        divu    $zero, $t6, $t4
        li      $t4, 10
        mflo    $t7                     /* second */
        mfhi    $t8                     /* frame */
        nop
        nop
        divu    $zero, $t5, $t4
        mflo    $t1
        mfhi    $t2
        sll     $t1, $t1, 4
        addu    $t5, $t1, $t2
        divu    $zero, $t7, $t4
        mflo    $t1
        mfhi    $t2
        sll     $t1, $t1, 4
        addu    $t7, $t1, $t2
        divu    $zero, $t8, $t4
        mflo    $t1
        mfhi    $t2
        sll     $t1, $t1, 4
        addu    $t8, $t1, $t2
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        sb      $t5, 0x1802($t0)
        sb      $t7, 0x1802($t0)
        sb      $t8, 0x1802($t0)
        li      $t1, 0x02
        sb      $t1, 0x1801($t0)
        li      $v0, 10
        j       r_1FC0B378
        sw      $v0, 0x3D8C($s0)
/* Refused: state 1 and a wait of one wait limit; the poll's timeout then restarts the chain. The reason
   (2: no "CD001", 3: another version) goes to the word the main program reports it from. */
7:      b       9f
        li      $t1, 3
8:      li      $t1, 2
9:      li      $v0, 1
        sw      $v0, 0x3D8C($s0)
        sw      $t1, 0x3D48($s0)
        j       r_1FC0B378
        sw      $v0, 0x4594($s2)

/* Directory search, the walk (RAM 0x800311F0): over the records of the buffer until a length byte of 0 or
   the buffer's end; an identifier of 9 or 12 characters is compared with the search name of that length
   (A0:18 strncmp), any other length leaves the found flag v0 as it was. s1 = record, s3 = buffer end,
   s4 = record length, s5 = the twelve-character name (the nine-character one lies 12 bytes before it). */
        ROUTINE 1FC0B6F0
1:      lbu     $s4, 0($s1)
        nop
        beq     $s4, $zero, 3f
        lbu     $t2, 32($s1)
        bne     $v0, $zero, 3f
        li      $t3, 9
        beq     $t2, $t3, 2f
        addiu   $a1, $s5, -12
        li      $t3, 12
        bne     $t2, $t3, 4f
        move    $a1, $s5
2:      move    $a2, $t2
        addiu   $a0, $s1, 33
        li      $t2, 0xA0
        jalr    $t2
        li      $t1, 0x18
        sltiu   $v0, $v0, 1
4:      addu    $s1, $s1, $s4
        sltu    $t1, $s1, $s3
        bne     $t1, $zero, 1b
        nop
3:      bne     $v0, $zero, 5f
        li      $t1, 14
        li      $t1, 1                  /* nothing found: refused as the descriptor check refuses (reason 1) */
        sw      $t1, 0x4594($s2)
        sw      $t1, 0x3D48($s0)
5:      j       r_1FC0B378
        sw      $t1, 0x3D8C($s0)

/* Directory search (state 13): the walk from the buffer's first record with nothing found yet. */
        ROUTINE 1FC0B760
        lui     $s1, 0x8004
        ori     $s1, $s1, 0x3D90
        lui     $s3, 0x8004
        ori     $s3, $s3, 0x4590
        lui     $s5, 0x8004
        ori     $s5, $s5, 0x34F4
        j       r_1FC0B6F0
        move    $v0, $zero

/* Acknowledge (INT3): the case of states 1..10 through the acknowledge table; nothing is read here. */
        ROUTINE 1FC0B7A0
        lw      $v0, 0x3D8C($s0)
        lui     $t1, 0x8004
        addiu   $v0, $v0, -1
        sltiu   $t2, $v0, 10
        beq     $t2, $zero, 1f
        sll     $v0, $v0, 2
        addu    $t1, $t1, $v0
        lw      $t1, 0x35FC($t1)
        nop
        jr      $t1
        nop
1:      j       r_1FC0B378
        nop

/* Drain: one response byte dropped, nothing else. */
        ROUTINE 1FC0B7D4
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        lbu     $t9, 0x1801($t0)
        j       r_1FC0B378
        nop

/* GetTN's three response bytes dropped: GetID. */
        ROUTINE 1FC0B7EC
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        lbu     $t9, 0x1801($t0)
        lbu     $t9, 0x1801($t0)
        lbu     $t9, 0x1801($t0)
        li      $v0, 4
        j       r_1FC0B3E0
        sw      $v0, 0x3D8C($s0)

/* Setmode acknowledged: Setloc 00:02:16, logical sector 16, the first volume descriptor. */
        ROUTINE 1FC0B810
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        lbu     $t9, 0x1801($t0)
        li      $t1, 0x02
        sb      $zero, 0x1802($t0)
        sb      $t1, 0x1802($t0)
        li      $t2, 0x16
        sb      $t2, 0x1802($t0)
        sb      $t1, 0x1801($t0)
        li      $v0, 6
        j       r_1FC0B378
        sw      $v0, 0x3D8C($s0)

/* Setloc acknowledged (state 6 here, state 10 through the next case): ReadN, and the state moves on by one,
   to 7 or 11. The acknowledge table reaches this case in state 6 only. */
        ROUTINE 1FC0B844
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        lbu     $t9, 0x1801($t0)
        lw      $v0, 0x3D8C($s0)
        li      $t1, 0x06
        addiu   $v0, $v0, 1
        sw      $v0, 0x3D8C($s0)
        j       r_1FC0B378
        sb      $t1, 0x1801($t0)

/* The root directory's Setloc acknowledged (state 10): the same ReadN step, to state 11. */
        ROUTINE 1FC0B868
        j       r_1FC0B844
        nop

/* Stop: state 0. */
        ROUTINE 1FC0B880
        j       r_1FC0B378
        sw      $zero, 0x3D8C($s0)

/* Error (INT5): two response bytes dropped, the retry counter counted (the error that finds it at 20 also
   sends the chain back to its first Init), and a wait started. */
        ROUTINE 1FC0B888
        lui     $t0, 0x1F80
        sb      $zero, 0x1800($t0)
        lbu     $t9, 0x1801($t0)
        lbu     $t9, 0x1801($t0)
        lw      $v0, 0x4590($s0)
        li      $t1, 20
        bne     $v0, $t1, 1f
        addiu   $v1, $v0, 1
        li      $t1, 1
        sw      $t1, 0x3D8C($s0)
1:      sw      $v1, 0x4590($s0)
        li      $t1, 1
        j       r_1FC0B378
        sw      $t1, 0x4594($s2)
