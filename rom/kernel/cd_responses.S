/* The CD-ROM driver's response state machine: the complete (type 2) and acknowledge (type 3) handlers with
   the command cases the acknowledge reaches through the command table, the table-of-contents loop (GetTN,
   then GetTD per track into the track table), the read-command issue after Setmode, the data-end (type 4)
   and error (type 5) cases. All of it runs in the interrupt routine's frame and leaves through cd_exit.

   Responses for which the driver has no result address of its own (GetlocL, GetlocP, GetID, GetTD of
   track 0, and the table's two buffer cases) go to the response buffer 0x4BE8, the first byte first and at
   most eight, and then complete like any command: state 0xFFFF, event 0x20. */
#include "../rom.inc"
#include "cd_driver.inc"

/* The acknowledge step of each command state 1..0x19 (commands 0x01..0x19), read by the acknowledge handler.
   Commands with a second response wait for it (cd_exit); commands answered by the acknowledge alone end
   there (restore-and-report, which also gives back a preempted read's state); Play, Forward and Backward
   report command complete and stay in their state, so their reports still come as data ready. */
        DATA    1FC0A084
        .word   0x0F40                  /* 01 Getstat: status byte to the caller, complete */
        .word   0x0F50                  /* 02 Setloc */
        .word   0x0F30                  /* 03 Play */
        .word   0x0F30                  /* 04 Forward */
        .word   0x0F30                  /* 05 Backward */
        .word   0x0F30                  /* 06 ReadN */
        .word   cd_exit                 /* 07 MotorOn: second response follows */
        .word   cd_exit                 /* 08 Stop */
        .word   cd_exit                 /* 09 Pause */
        .word   cd_exit                 /* 0A Init */
        .word   0x0F50                  /* 0B Mute */
        .word   0x0F50                  /* 0C Demute */
        .word   0x0F50                  /* 0D Setfilter */
        .word   0x0F50                  /* 0E Setmode */
        .word   0x0F28                  /* 0F Getparam: the bytes to the response buffer */
        .word   cd_exit                 /* 10 GetlocL: handled before the table */
        .word   cd_exit                 /* 11 GetlocP: handled before the table */
        .word   cd_exit                 /* 12 SetSession */
        .word   0x1008                  /* 13 GetTN */
        .word   0x0F60                  /* 14 GetTD */
        .word   cd_exit                 /* 15 SeekL */
        .word   cd_exit                 /* 16 SeekP */
        .word   0x0F50                  /* 17 */
        .word   0x0F50                  /* 18 */
        .word   0x0FF8                  /* 19 Test: the bytes to the response buffer */

/* Complete handler (type 2). */
        ROUTINE 00000CC0
        lui     $a0, 0x1F80
        lbu     $v1, 0x1801($a0)            /* status byte */
        lw      $v0, CD_STATE($zero)
        addiu   $t0, $zero, 0x1A
        bne     $v0, $t0, 1f
        sltiu   $t0, $v0, 0x1B
        j       cd_drain_complete           /* GetID */
        move    $a1, $v1
1:      bne     $t0, $zero, 5f
        ori     $t0, $zero, 0xDDD
        bne     $v0, $t0, 2f
        ori     $t0, $zero, 0xFFFF
        sw      $zero, CD_RECOVERY($zero)   /* the recovery reset is done: report the error now */
        sw      $t0, CD_STATE($zero)
        addiu   $t1, $zero, 7
        j       cd_deliver
        ori     $a1, $zero, 0x8000
2:      beq     $v0, $t0, cd_unexpected     /* no command in progress */
        ori     $t0, $zero, 0xCCC
        bne     $v0, $t0, cd_completion
        ori     $t0, $zero, 0xFFFF
        sw      $t0, CD_STATE($zero)        /* initialisation's Init is done */
        addiu   $t0, $zero, 1
        j       cd_exit
        sw      $t0, CD_INIT_RESULT($zero)
5:      addiu   $t0, $zero, 0x12
        bne     $v0, $t0, 6f
        addiu   $t0, $v0, -0x15
        lbu     $t0, 0x1800($a0)            /* SetSession done: GetTD of track 0 when ready */
        nop
        andi    $t0, $t0, 0x10
        beq     $t0, $zero, cd_reset_exit
        addiu   $t0, $zero, 0xF14
        sw      $t0, CD_STATE($zero)
        sb      $zero, 0x1800($a0)
        sb      $zero, 0x1802($a0)
        addiu   $t0, $zero, 0x14
        j       cd_exit
        sb      $t0, 0x1801($a0)
6:      sltiu   $t0, $t0, 2                 /* SeekL, SeekP */
        bne     $t0, $zero, 7f
        addiu   $t0, $v0, -8
        sltiu   $t0, $t0, 2                 /* Stop, Pause */
        beq     $t0, $zero, cd_completion
        nop
7:      lw      $t0, CD_SAVED_STATE($zero)  /* a preempted client-read or play state ends with it */
        addiu   $t2, $zero, 0xE6
        beq     $t0, $t2, 8f
        addiu   $t2, $zero, 0xEB
        beq     $t0, $t2, 8f
        addiu   $t2, $t0, -3
        sltiu   $t2, $t2, 3
        beq     $t2, $zero, cd_completion
        nop
8:      ori     $t2, $zero, 0xFFFF
        sw      $t2, CD_SAVED_STATE($zero)
        .globl  cd_completion
cd_completion:                              /* idle, command complete */
        ori     $t0, $zero, 0xFFFF
        sw      $t0, CD_STATE($zero)
        addiu   $t1, $zero, 7
        j       cd_deliver
        addiu   $a1, $zero, 0x20

/* Responses without a result address of their own: a1 (the first byte) and what else the controller holds,
   at most eight bytes in all, into the response buffer; then complete. */
        .globl  cd_drain_complete
cd_drain_complete:
        sb      $a1, CD_RESPONSE($zero)
        addiu   $t0, $zero, CD_RESPONSE + 1
        addiu   $t2, $zero, CD_RESPONSE + 8
1:      lbu     $t3, 0x1800($a0)
        nop
        andi    $t3, $t3, 0x20              /* response bytes left */
        beq     $t3, $zero, 2f
        nop
        lbu     $t3, 0x1801($a0)
        addiu   $t0, $t0, 1
        bne     $t0, $t2, 1b
        sb      $t3, -1($t0)
2:      j       cd_completion
        nop

/* Acknowledge handler (type 3). */
        ROUTINE 00000DF0
        lui     $a0, 0x1F80
        lw      $v0, CD_STATE($zero)
        addiu   $t0, $zero, 0x10
        bne     $v0, $t0, 1f
        addiu   $t0, $zero, 0x11
        lbu     $a1, 0x1801($a0)            /* GetlocL */
        j       cd_drain_complete
        nop
1:      bne     $v0, $t0, 2f
        nop
        lw      $t0, CD_SAVED_STATE($zero)  /* GetlocP: the saved state comes back first */
        nop
        sw      $t0, CD_STATE($zero)
        lbu     $a1, 0x1801($a0)
        j       cd_drain_complete
        nop
2:      lbu     $a1, 0x1801($a0)            /* status byte */
        sltiu   $a2, $v0, 0x1A
        beq     $a2, $zero, 4f
        move    $v1, $zero
        beq     $v0, $zero, cd_exit
        addiu   $t0, $v0, -1
        sll     $t0, $t0, 2
        lui     $t2, 0xBFC1
        addu    $t2, $t2, $t0
        lw      $t2, -0x5F7C($t2)           /* 0xBFC0A084 + 4 * (state - 1) */
        nop
        jr      $t2                         /* a1 = status, v1 = 0, a2 = 1 */
        nop
4:      sltiu   $t0, $v0, 0xE6
        beq     $t0, $zero, 5f
        addiu   $t0, $zero, 0x50
        beq     $v0, $t0, cd_ack_restore
        addiu   $t0, $zero, 0xE2
        bne     $v0, $t0, cd_exit
        nop
        b       cd_seek_issue
        addiu   $t0, $zero, 0x16
5:      sltiu   $t0, $v0, 0xFF
        beq     $t0, $zero, 6f
        addiu   $t0, $v0, -0xE6
        addiu   $a3, $zero, 1
        sllv    $t0, $a3, $t0
        lui     $t2, 0x0021
        ori     $t2, $t2, 0x0021
        and     $t2, $t0, $t2
        bne     $t2, $zero, cd_read_acked   /* 0xE6, 0xEB, 0xF6, 0xFB */
        lui     $t2, 0x0100
        ori     $t2, $t2, 0x0100
        and     $t2, $t0, $t2
        bne     $t2, $zero, cd_read_issue   /* 0xEE, 0xFE */
        addiu   $t0, $zero, 0xF2
        bne     $v0, $t0, cd_exit
        nop
        addiu   $t0, $zero, 0x15            /* Setloc done: SeekL */
cd_seek_issue:
        sw      $t0, CD_STATE($zero)
        sb      $zero, 0x1800($a0)
        lw      $t0, CD_STATE($zero)
        nop
        j       cd_exit
        sb      $t0, 0x1801($a0)
6:      addiu   $t0, $zero, 0xF14
        beq     $v0, $t0, cd_drain_complete /* GetTD of track 0: the status byte and the rest */
        ori     $t0, $zero, 0xFFFF
        bne     $v0, $t0, cd_exit
        nop
        j       cd_unexpected
        nop

/* Command cases, entered from the table with a0 = 0x1F800000, a1 = status byte, v1 = 0, a2 = 1. */
        ROUTINE 00000F28
        j       cd_drain_complete
        nop

        ROUTINE 00000F30                    /* flag and complete; the state stays */
        addiu   $t1, $zero, 7
        addiu   $a1, $zero, 0x20
        j       cd_deliver
        sw      $a2, CD_READ_ACKED($zero)

        ROUTINE 00000F40                    /* Getstat: the status byte to the caller's address */
        lw      $t0, CD_STATUS_PTR($zero)
        nop
        j       cd_completion
        sb      $a1, 0($t0)

        ROUTINE 00000F50                    /* restore and report */
        jal     0x948
        nop
        j       cd_exit
        nop

/* GetTD response step: the track's minute and second into the track table (nothing for a track outside it),
   then GetTD of the next track, or complete after the last. */
        ROUTINE 00000F60
        lbu     $t0, CD_NEXT_TRACK($zero)   /* n: this answer is track n - 1's */
        lbu     $t2, 0x1801($a0)            /* minute */
        lbu     $t3, 0x1801($a0)            /* second */
        lbu     $t6, CD_LAST_TRACK($zero)
        addiu   $t4, $t0, -2
        sltiu   $t5, $t4, 99
        beq     $t5, $zero, 1f
        sll     $t5, $t4, 1
        addu    $t5, $t5, $t4
        sb      $t2, CD_TRACKS($t5)
        sb      $t3, CD_TRACKS + 1($t5)
1:      sltu    $t2, $t6, $t0
        bne     $t2, $zero, cd_completion   /* the last track's entry is in */
        nop
        lbu     $t2, 0x1800($a0)
        nop
        andi    $t2, $t2, 0x10
        beq     $t2, $zero, cd_reset_exit
        nop
        sb      $zero, 0x1800($a0)
        lbu     $t2, CD_NEXT_TRACK($zero)
        nop
        addiu   $t2, $t2, 1
        sb      $t2, CD_NEXT_TRACK($zero)
        addiu   $t2, $zero, 10
        divu    $t0, $t2
        mflo    $t3
        mfhi    $t4
        sll     $t3, $t3, 4
        addu    $t3, $t3, $t4
        sb      $t3, 0x1802($a0)            /* the track in BCD */
        addiu   $t2, $zero, 0x14
        sw      $t2, CD_STATE($zero)
        j       cd_exit
        sb      $t2, 0x1801($a0)

        ROUTINE 00000FF8
        j       cd_drain_complete
        nop

/* GetTN response step: first and last track from BCD, then on into the GetTD issue. */
        ROUTINE 00001008
        lui     $a1, 0x1F80
        lbu     $a3, 0x1801($a1)            /* first track, BCD */
        move    $t0, $zero
        srl     $v0, $a3, 4
        andi    $t2, $a3, 0xF
        sll     $v1, $v0, 2
        addu    $v0, $v0, $v1
        sll     $v0, $v0, 1
        addu    $v0, $v0, $t2
        sb      $v0, CD_FIRST_TRACK($zero)
        lbu     $t2, 0x1801($a1)            /* last track, BCD */
        nop
        srl     $t3, $t2, 4
        andi    $t2, $t2, 0xF
        sll     $v1, $t3, 2
        addu    $t3, $t3, $v1
        sll     $t3, $t3, 1
        addu    $t3, $t3, $t2
        sb      $t3, CD_LAST_TRACK($zero)
        lbu     $a0, 0x1800($a1)
        move    $v1, $zero

/* GetTD issue (a0 = status byte, a3 = first track BCD, v0 = first track): GetTD of the first track when the
   controller takes parameters, else a controller reset. */
        ROUTINE 00001060
        andi    $t2, $a0, 0x10
        beq     $t2, $zero, 1f
        addiu   $t2, $v0, 1
        sb      $zero, 0x1800($a1)
        sb      $t2, CD_NEXT_TRACK($zero)
        sb      $a3, 0x1802($a1)
        addiu   $t2, $zero, 0x14
        sw      $t2, CD_STATE($zero)
        j       cd_exit
        sb      $t2, 0x1801($a1)
1:      sb      $v0, CD_NEXT_TRACK($zero)
        .globl  cd_reset_exit
cd_reset_exit:                              /* controller reset (state 0xDDD), then the exit */
        j       0x8F8
        addiu   $ra, $zero, %lo(cd_exit)
        .globl  cd_ack_restore
cd_ack_restore:                             /* state 0x50: restore and report */
        j       0x948
        addiu   $ra, $zero, %lo(cd_exit)
        .globl  cd_read_acked
cd_read_acked:                              /* a3 = 1 */
        j       cd_exit
        sw      $a3, CD_READ_ACKED($zero)
        .globl  cd_read_issue
cd_read_issue:                              /* Setmode of a read done: ReadS with mode bit 0x100, else ReadN */
        sb      $zero, 0x1800($a0)
        lw      $t0, CD_MODE($zero)
        lw      $t2, CD_STATE($zero)
        andi    $t0, $t0, 0x100
        addiu   $t3, $zero, 0xFE
        beq     $t0, $zero, 2f
        nop
        beq     $t2, $t3, 1f
        addiu   $t0, $zero, 0xFB
        addiu   $t0, $zero, 0xEB
1:      sw      $t0, CD_STATE($zero)
        addiu   $t0, $zero, 0x1B
        j       cd_exit
        sb      $t0, 0x1801($a0)
2:      beq     $t2, $t3, 3f
        addiu   $t0, $zero, 0xF6
        addiu   $t0, $zero, 0xE6
3:      sw      $t0, CD_STATE($zero)
        addiu   $t0, $zero, 0x06
        j       cd_exit
        sb      $t0, 0x1801($a0)

/* Data end (type 4): ends a DMA read (event 0x80 when sectors were still outstanding), a client read or a
   play state; anything else is unexpected. */
        ROUTINE 00001128
        lw      $t0, CD_SAVED_STATE($zero)
        lw      $t2, CD_STATE($zero)
        addiu   $t3, $zero, 0xF6
        beq     $t0, $t3, 1f
        addiu   $t4, $zero, 0xFB
        beq     $t0, $t4, 1f
        nop
        beq     $t2, $t3, 1f
        nop
        bne     $t2, $t4, 4f
        nop
1:      lw      $t5, CD_TO_COMPLETE($zero)  /* a DMA read */
        nop
        blez    $t5, 2f
        nop
        jal     cd_deliver_data_end
        nop
2:      lw      $t2, CD_STATE($zero)
        addiu   $t3, $zero, 0xF6
        beq     $t2, $t3, 3f
        addiu   $t4, $zero, 0xFB
        bne     $t2, $t4, 5f
        ori     $t0, $zero, 0xFFFF
3:      ori     $t2, $zero, 0xFFFF
        b       6f
        sw      $t2, CD_STATE($zero)
5:      sw      $t0, CD_SAVED_STATE($zero)
4:      lw      $t2, CD_STATE($zero)        /* a client read in the state word */
        addiu   $t3, $zero, 0xE6
        beq     $t2, $t3, 7f
        addiu   $t4, $zero, 0xEB
        bne     $t2, $t4, 6f
        nop
7:      ori     $t2, $zero, 0xFFFF
        j       cd_unexpected
        sw      $t2, CD_STATE($zero)
6:      lw      $t0, CD_SAVED_STATE($zero)  /* t2 = the state carried on */
        addiu   $t3, $zero, 0xE6
        beq     $t0, $t3, 8f
        addiu   $t4, $zero, 0xEB
        bne     $t0, $t4, 9f
        ori     $t0, $zero, 0xFFFF
8:      ori     $t0, $zero, 0xFFFF
        sw      $t0, CD_SAVED_STATE($zero)
9:      addiu   $t2, $t2, -3
        sltiu   $t2, $t2, 3
        beq     $t2, $zero, cd_unexpected
        nop
        jal     cd_deliver_data_end         /* a play state ends */
        nop
        ori     $t2, $zero, 0xFFFF
        j       cd_exit
        sw      $t2, CD_STATE($zero)

/* Error (type 5): the two error bytes; in initialisation's Init the result 2; otherwise one recovery reset
   (the caller hears of the error when it completes), and a second error during it gives up at once. */
        ROUTINE 0000121C
        lui     $a0, 0x1F80
        lbu     $t0, 0x1801($a0)
        nop
        sb      $t0, CD_ERROR_STATUS($zero)
        lbu     $t0, 0x1801($a0)
        lw      $t2, CD_RECOVERY($zero)
        sb      $t0, CD_ERROR_CODE($zero)
        lw      $v0, CD_STATE($zero)
        ori     $t0, $zero, 0xCCC
        bne     $v0, $t0, 1f
        ori     $t3, $zero, 0xFFFF
        addiu   $t0, $zero, 2
        j       cd_exit
        sw      $t0, CD_INIT_RESULT($zero)
1:      bne     $t2, $zero, 2f
        addiu   $t0, $zero, 1
        sw      $t0, CD_RECOVERY($zero)
        sw      $t3, CD_SAVED_STATE($zero)
        sb      $zero, 0x1800($a0)
        addiu   $t0, $zero, 0x0A
        sb      $t0, 0x1801($a0)
        addiu   $t0, $zero, 0xDDD
        j       cd_exit
        sw      $t0, CD_STATE($zero)
2:      sw      $zero, CD_RECOVERY($zero)
        sw      $t3, CD_SAVED_STATE($zero)
        sw      $t3, CD_STATE($zero)
        addiu   $t1, $zero, 7
        j       cd_deliver
        ori     $a1, $zero, 0x8000
