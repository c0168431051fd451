/* The CD-ROM driver's interrupt side: withdrawal of pending CD-ROM events, the DMA start and completion of
   one sector, the controller reset, the restore-and-report routine, the two handlers that end the exception,
   the CD-ROM interrupt routine with its dispatch by interrupt type, and the data-ready handler with the exits
   every type handler leaves through.

   The interrupt routine opens a 0x20-byte frame (ra +0x1C, s1 +0x18, s0 +0x14) before it jumps to the type
   handler; every handler and response step ends in cd_exit, which closes it and answers 1 (handled). */
#include "../rom.inc"
#include "cd_driver.inc"

/* B0:20 undeliver event for one CD-ROM event code (s1 = 0xF0000000, s0 = 0xB0). */
        .macro  UNDELIVER ev_code
        ori     $a0, $s1, 3
        ori     $a1, $zero, \ev_code
        jalr    $s0
        addiu   $t1, $zero, 0x20
        .endm

        .macro  WITHDRAW_OPEN
        addiu   $sp, $sp, -32
        sw      $ra, 0x1C($sp)
        sw      $s1, 0x18($sp)
        sw      $s0, 0x14($sp)
        lui     $s1, CD_EVENT_CLASS_HI
        addiu   $s0, $zero, 0xB0
        .endm

/* The last withdrawal (event 0x200) is a tail call: it returns straight to the caller. */
        .macro  WITHDRAW_CLOSE
        ori     $a0, $s1, 3
        lw      $ra, 0x1C($sp)
        lw      $s1, 0x18($sp)
        lw      $s0, 0x14($sp)
        addiu   $a1, $zero, 0x200
        addiu   $t9, $zero, 0xB0
        addiu   $t1, $zero, 0x20
        jr      $t9
        addiu   $sp, $sp, 32
        .endm

/* Partial withdrawal (before a set location): data ready (0x40) and transfer done (0x10) stay pending. */
        ROUTINE 000006F8
        WITHDRAW_OPEN
        UNDELIVER 0x20
        UNDELIVER 0x80
        UNDELIVER 0x8000
        UNDELIVER 0x100
        WITHDRAW_CLOSE

/* Full withdrawal (before a status request, a read or a set mode). */
        ROUTINE 00000774
        WITHDRAW_OPEN
        UNDELIVER 0x40
        UNDELIVER 0x10
        UNDELIVER 0x20
        UNDELIVER 0x80
        UNDELIVER 0x8000
        UNDELIVER 0x100
        WITHDRAW_CLOSE

/* DMA start, called for a data-ready interrupt of a DMA read with the type-handler frame open: asks the
   controller for the sector's data and moves it by DMA channel 3 to the next address; after the last sector
   it pauses the drive (state 0xFFF). Touches v0, v1, a0-a3 only. */
        ROUTINE 00000810
        lw      $v0, CD_TO_REQUEST($zero)
        nop
        bne     $v0, $zero, 1f
        addiu   $v0, $zero, -1
        sw      $v0, CD_TO_REQUEST($zero)   /* a start with none left counts on below zero, no Pause */
1:      lui     $a0, 0x1F80
        sb      $zero, 0x1800($a0)
        lbu     $v0, 0x1800($a0)
        sb      $zero, 0x1803($a0)
        lbu     $v0, 0x1803($a0)
        sb      $zero, 0x1800($a0)
        addiu   $v1, $zero, 0x80
        sb      $v1, 0x1803($a0)            /* request the sector's data */
        lui     $v1, 0x0002
        ori     $v1, $v1, 0x0943
        sw      $v1, 0x1018($a0)            /* CD-ROM delay */
        addiu   $v1, $zero, 0x132C
        sw      $v1, 0x1020($a0)            /* common delay */
        lw      $v0, CD_TO_REQUEST($zero)
        nop
        addiu   $v0, $v0, -1
        sw      $v0, CD_TO_REQUEST($zero)
        lw      $v0, 0x10F4($a0)            /* DICR: channel 3 and master enable, no flag written */
        lw      $a1, CD_WORDS($zero)
        lw      $a2, CD_DMA_ADDRESS($zero)
        lui     $v1, 0x00FF
        ori     $v1, $v1, 0xFFFF
        and     $v0, $v0, $v1
        lui     $v1, 0x0088
        or      $v0, $v0, $v1
        sw      $v0, 0x10F4($a0)
        lw      $v0, 0x10F0($a0)            /* DPCR: channel 3 on */
        nop
        ori     $v0, $v0, 0x8000
        sw      $v0, 0x10F0($a0)
        sw      $a2, 0x10B0($a0)            /* MADR */
        lui     $v1, 0x0001
        or      $v1, $v1, $a1
        sw      $v1, 0x10B4($a0)            /* BCR: one block of N words */
        lui     $v1, 0x1100
        sw      $v1, 0x10B8($a0)            /* CHCR: start, into RAM */
        lw      $a1, CD_WORDS($zero)
        lw      $a2, CD_DMA_ADDRESS($zero)
        lw      $a3, CD_TO_REQUEST($zero)
        sll     $a1, $a1, 2
        addu    $a2, $a2, $a1
        bne     $a3, $zero, 2f
        sw      $a2, CD_DMA_ADDRESS($zero)
        sb      $zero, 0x1800($a0)
        addiu   $v1, $zero, 0x09
        sb      $v1, 0x1801($a0)            /* Pause after the last sector */
        addiu   $v1, $zero, 0xFFF
        sw      $v1, CD_STATE($zero)
2:      jr      $ra
        nop

/* Controller reset after an error: Init, state 0xDDD, recovery flag 1. v0 = 0. */
        ROUTINE 000008F8
        lui     $v1, 0x1F80
        sb      $zero, 0x1800($v1)
        addiu   $v0, $zero, 0x0A
        sb      $v0, 0x1801($v1)
        addiu   $v0, $zero, 0xDDD
        sw      $v0, CD_STATE($zero)
        ori     $v0, $zero, 0xFFFF
        sw      $v0, CD_SAVED_STATE($zero)
        addiu   $v0, $zero, 1
        sb      $v0, CD_ERROR_STATUS($zero)
        addiu   $v1, $zero, 0x80
        sb      $v1, CD_ERROR_CODE($zero)
        sw      $v0, CD_RECOVERY($zero)
        jr      $ra
        move    $v0, $zero

/* Restore and report: the saved state becomes the state again, then command complete (event 0x20) by a tail
   call of B0:07. */
        ROUTINE 00000948
        lw      $v0, CD_SAVED_STATE($zero)
        ori     $v1, $zero, 0xFFFF
        sw      $v0, CD_STATE($zero)
        sw      $v1, CD_SAVED_STATE($zero)
        lui     $a0, CD_EVENT_CLASS_HI
        ori     $a0, $a0, 3
        addiu   $a1, $zero, 0x20
        addiu   $t9, $zero, 0xB0
        jr      $t9
        addiu   $t1, $zero, 7

/* DMA completion, the verifier of the DMA record: a finished channel-3 transfer counts one sector; the last
   delivers transfer done (event 0x10). It claims the interrupt only when channel 3's flag is set in DICR, so
   another channel's completion neither counts as a sector nor is acknowledged for it. v0 = 1 claimed. */
        ROUTINE 00000978
        lui     $v1, 0xBF80
        lw      $v0, 0x1074($v1)
        nop
        andi    $v0, $v0, 8
        beq     $v0, $zero, 9f
        lui     $a0, 0x1F80
        lw      $v0, 0x1070($v1)
        nop
        andi    $v0, $v0, 8
        beq     $v0, $zero, 9f
        lui     $t0, 0x0800
        lw      $v0, 0x10F4($a0)
        nop
        and     $t0, $v0, $t0
        beq     $t0, $zero, 9f
        sll     $v0, $v0, 8
        srl     $v0, $v0, 8
        lui     $v1, 0x8800
        or      $v0, $v0, $v1
        sw      $v0, 0x10F4($a0)            /* acknowledge channel 3 (bit 27) */
        lw      $v0, CD_TO_COMPLETE($zero)
        nop
        addiu   $v0, $v0, -1
        bne     $v0, $zero, 8f
        sw      $v0, CD_TO_COMPLETE($zero)
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        lui     $a0, CD_EVENT_CLASS_HI
        ori     $a0, $a0, 3
        addiu   $a1, $zero, 0x10
        addiu   $t0, $zero, 0xB0
        jalr    $t0
        addiu   $t1, $zero, 7
        lw      $ra, 0x14($sp)
        addiu   $sp, $sp, 24
8:      jr      $ra
        addiu   $v0, $zero, 1
9:      jr      $ra
        move    $v0, $zero

/* The handlers of the two records: with the auto-acknowledge flag set, clear the line in I_STAT and return
   from the exception (no later record sees it); with the flag 0, back to the queue, the line still set. */
        .macro  AUTO_ACK_HANDLER flag, line_clear
        lw      $v0, \flag($zero)
        lui     $v1, 0xBF80
        beq     $v0, $zero, 1f
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        addiu   $v0, $zero, \line_clear
        sw      $v0, 0x1070($v1)
        addiu   $t0, $zero, 0xB0
        jalr    $t0                         /* B0:17 does not come back */
        addiu   $t1, $zero, 0x17
        lw      $ra, 0x14($sp)
1:      addiu   $sp, $sp, 24
        jr      $ra
        move    $v0, $v1
        .endm

        ROUTINE 00000A14
        AUTO_ACK_HANDLER CD_AUTO_ACK, -5
        ROUTINE 00000A50
        AUTO_ACK_HANDLER CD_DMA_AUTO_ACK, -9

/* CD-ROM interrupt routine, the verifier of the CD-ROM record: v0 = 0 when the CD-ROM line is not enabled or
   not pending (no controller access then); else the flags are read, kept in 0x5EE0 and acknowledged, and
   types 1 to 5 go to their handler through the table at ROM 0xBFC0A070, in the frame opened here. */
        ROUTINE 00000A8C
        lui     $t0, 0xBF80
        lw      $v0, 0x1074($t0)
        nop
        andi    $v0, $v0, 4
        beq     $v0, $zero, 9f
        lui     $a0, 0x1F80
        lw      $v0, 0x1070($t0)
        nop
        andi    $v0, $v0, 4
        beq     $v0, $zero, 9f
        addiu   $v1, $zero, 1
        sb      $v1, 0x1800($a0)
        lbu     $v0, 0x1803($a0)
        nop
        sb      $v0, CD_IRQ_FLAGS($zero)
        andi    $v0, $v0, 7
        beq     $v0, $zero, 1f
        nop
        sb      $v1, 0x1800($a0)
        addiu   $v0, $zero, 7
        sb      $v0, 0x1803($a0)
        sw      $zero, 0($zero)
        sw      $zero, 0($zero)
        sw      $zero, 0($zero)
        sw      $zero, 0($zero)
1:      lbu     $v0, CD_IRQ_FLAGS($zero)
        nop
        andi    $v0, $v0, 0x18
        beq     $v0, $zero, 2f
        nop
        sb      $v1, 0x1800($a0)
        lbu     $v0, CD_IRQ_FLAGS($zero)
        nop
        andi    $v0, $v0, 0x18
        sb      $v0, 0x1803($a0)
        sw      $zero, 0($zero)
        sw      $zero, 0($zero)
        sw      $zero, 0($zero)
        sw      $zero, 0($zero)
2:      lbu     $v0, CD_IRQ_FLAGS($zero)
        nop
        andi    $v0, $v0, 7
        addiu   $v0, $v0, -1
        andi    $v0, $v0, 0xFF
        sltiu   $v1, $v0, 5
        sll     $v0, $v0, 2
        beq     $v1, $zero, 8f              /* types 0, 6 and 7: no handler */
        lui     $v1, 0xBFC1
        addu    $v1, $v1, $v0
        lw      $v1, -0x5F90($v1)           /* 0xBFC0A070 + 4 * (type - 1) */
        addiu   $sp, $sp, -0x20
        sw      $ra, 0x1C($sp)
        sw      $s1, 0x18($sp)
        jr      $v1
        sw      $s0, 0x14($sp)
8:      jr      $ra
        addiu   $v0, $zero, 1
9:      jr      $ra
        nop

/* Data-ready handler (type 1): the status byte, then the saved state decides before the state word: a DMA
   read (0xF6, 0xFB) starts the sector's transfer, a read whose data the client takes itself (0xE6, 0xEB)
   reports data ready (event 0x40), states 3 to 5 store a report; anything else is unexpected (event 0x200).
   Its tail holds the shared exits. */
        ROUTINE 00000B7C
        lui     $a0, 0x1F80
        lbu     $v1, 0x1801($a0)            /* the status byte (stored by the report step) */
        lw      $v0, CD_SAVED_STATE($zero)
        addiu   $t0, $zero, 0xF6
        beq     $v0, $t0, cd_dma_start
        addiu   $t0, $zero, 0xFB
        beq     $v0, $t0, cd_dma_start
        addiu   $t0, $zero, 0xE6
        beq     $v0, $t0, r_00000C24
        addiu   $t0, $zero, 0xEB
        beq     $v0, $t0, r_00000C24
        nop
        lw      $v0, CD_STATE($zero)
        addiu   $t0, $zero, 0xEB
        beq     $v0, $t0, r_00000C24
        sltiu   $t0, $v0, 0xEC
        beq     $t0, $zero, r_00000C40      /* 0xEC and up: the DMA read test */
        addiu   $t0, $zero, 0xE6
        beq     $v0, $t0, r_00000C24
        sltiu   $t0, $v0, 6
        beq     $t0, $zero, cd_unexpected
        sltiu   $t0, $v0, 3
        beq     $t0, $zero, r_00000C60      /* 3 to 5: the report step */
        nop
        .globl  cd_unexpected
cd_unexpected:                              /* an interrupt no state expects: event 0x200 */
        addiu   $t1, $zero, 7
        ori     $a1, $zero, 0x200
        .globl  cd_deliver
cd_deliver:                                 /* B0:07 (0xF0000003, a1) with t1 = 7, then the exit */
        lui     $a0, CD_EVENT_CLASS_HI
        addiu   $v0, $zero, 0xB0
        jalr    $v0
        addiu   $a0, $a0, 3
        .globl  cd_exit
cd_exit:                                    /* close the type-handler frame: handled */
        lw      $ra, 0x1C($sp)
        lw      $s1, 0x18($sp)
        lw      $s0, 0x14($sp)
        addiu   $v0, $zero, 1
        jr      $ra
        addiu   $sp, $sp, 0x20
        .globl  cd_dma_start
cd_dma_start:                               /* the DMA start returns to the exit */
        j       0x810
        addiu   $ra, $zero, %lo(cd_exit)

/* Delivery exit: data ready (event 0x40). */
        ROUTINE 00000C24
        addiu   $t1, $zero, 7
        j       cd_deliver
        addiu   $a1, $zero, 0x40

/* Data ready with the state word at 0xEC or above: only a DMA read starts a transfer. */
        ROUTINE 00000C40
        addiu   $t0, $zero, 0xF6
        beq     $v0, $t0, cd_dma_start
        addiu   $t0, $zero, 0xFB
        beq     $v0, $t0, cd_dma_start
        nop
        j       cd_unexpected
        nop

/* Report step (states 3 to 5): the status byte (v1) and the next seven response bytes into 0x4BE8..0x4BEF,
   each stored before the next is read, then data ready. */
        ROUTINE 00000C60
        lui     $a0, 0x1F80
        sb      $v1, CD_RESPONSE($zero)
        addiu   $t0, $zero, CD_RESPONSE + 1
        addiu   $t2, $zero, CD_RESPONSE + 8
1:      lbu     $v0, 0x1801($a0)
        addiu   $t0, $t0, 1
        bne     $t0, $t2, 1b
        sb      $v0, -1($t0)
        j       r_00000C24
        nop
