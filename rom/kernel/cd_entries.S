/* The CD-ROM driver's entry points: set location (A0:78), status request (A0:7C), read sectors (A0:7E), set
   mode (A0:81) and initialise (A0:95) with its two leaves. The asynchronous entries accept a request only
   while the driver is idle (state 0xFFFF; set location also over an acknowledged client read) and write the
   state word and the command in one straight stretch, so the controller's answer finds the new state. */
#include "../rom.inc"
#include "cd_driver.inc"

/* An asynchronous entry's frame and its idle test: v0 = 0 and on to the exit (label 9) unless the driver is
   idle. */
        .macro  FRAME_IF_IDLE
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        lw      $v0, CD_STATE($zero)
        ori     $t0, $zero, 0xFFFF
        bne     $v0, $t0, 9f
        move    $v0, $zero
        .endm

/* The entries' exit: v0 as it stands. */
        .macro  FRAME_RETURN
9:      lw      $ra, 0x14($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24
        .endm

/* Set location: the three bytes at a0 as Setloc's parameters; v0 = 1 issued, 0 refused. */
        ROUTINE 000012BC
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        lw      $v0, CD_STATE($zero)
        ori     $t0, $zero, 0xFFFF
        beq     $v0, $t0, 2f
        addiu   $t0, $zero, 0xE6
        beq     $v0, $t0, 1f
        addiu   $t0, $zero, 0xEB
        bne     $v0, $t0, 8f
        nop
1:      lw      $t0, CD_READ_ACKED($zero)   /* a client read may be preempted once acknowledged */
        nop
        beq     $t0, $zero, 8f
        nop
2:      lui     $t2, 0x1F80
        lbu     $t0, 0x1800($t2)
        nop
        andi    $t0, $t0, 0x10
        beq     $t0, $zero, 8f
        nop
        jal     0x6F8
        sw      $a0, 0x18($sp)
        lw      $v0, CD_STATE($zero)
        addiu   $t0, $zero, 0xE6
        beq     $v0, $t0, 3f
        addiu   $t0, $zero, 0xEB
        bne     $v0, $t0, 4f
        nop
3:      sw      $v0, CD_SAVED_STATE($zero)
4:      lw      $a0, 0x18($sp)
        lui     $t2, 0x1F80
        sb      $zero, 0x1800($t2)
        lbu     $t0, 0($a0)
        nop
        sb      $t0, 0x1802($t2)
        lbu     $t0, 1($a0)
        nop
        sb      $t0, 0x1802($t2)
        lbu     $t0, 2($a0)
        nop
        sb      $t0, 0x1802($t2)
        addiu   $t0, $zero, 0x02
        sb      $t0, 0x1801($t2)
        addiu   $t0, $zero, 0xF2
        sw      $t0, CD_STATE($zero)
        b       9f
        addiu   $v0, $zero, 1
8:      move    $v0, $zero
        FRAME_RETURN

/* Status request: Getstat; its acknowledge stores the status byte at a0. v0 = 1 issued, 0 refused. */
        ROUTINE 00001398
        FRAME_IF_IDLE
        jal     0x774
        sw      $a0, 0x18($sp)
        lui     $t2, 0x1F80
        sb      $zero, 0x1800($t2)
        addiu   $t0, $zero, 0x01
        sw      $t0, CD_STATE($zero)
        sb      $t0, 0x1801($t2)
        lw      $a0, 0x18($sp)
        addiu   $v0, $zero, 1
        sw      $a0, CD_STATUS_PTR($zero)
        FRAME_RETURN

/* Read sectors: a0 sectors (signed) to a1 in mode a2 (bit 0x10: 0x246 words a sector, else bit 0x20: 0x249,
   else 0x200; bit 0x100: ReadS). v0 = 1 when Setmode was issued, 0 refused. */
        ROUTINE 000013F4
        FRAME_IF_IDLE
        blez    $a0, 9f
        nop
        sw      $a0, 0x18($sp)
        sw      $a1, 0x1C($sp)
        jal     0x774
        sw      $a2, 0x20($sp)
        lw      $a2, 0x20($sp)
        lw      $a0, 0x18($sp)
        andi    $t0, $a2, 0x10
        bne     $t0, $zero, 1f
        addiu   $t2, $zero, 0x246
        andi    $t0, $a2, 0x20
        bne     $t0, $zero, 1f
        addiu   $t2, $zero, 0x249
        addiu   $t2, $zero, 0x200
1:      lw      $a1, 0x1C($sp)
        sw      $zero, CD_READ_ACKED($zero)
        sw      $t2, CD_WORDS($zero)
        sw      $a0, CD_TO_REQUEST($zero)
        sw      $a0, CD_TO_COMPLETE($zero)
        sw      $a1, CD_DMA_ADDRESS($zero)
        sw      $a2, CD_MODE($zero)
        lui     $t3, 0x1F80
        lbu     $t0, 0x1800($t3)
        nop
        andi    $t0, $t0, 0x10
        beq     $t0, $zero, 9f
        move    $v0, $zero
        addiu   $t0, $zero, 0xFE
        sw      $t0, CD_STATE($zero)
        sb      $zero, 0x1800($t3)
        sb      $a2, 0x1802($t3)
        addiu   $t0, $zero, 0x0E
        sb      $t0, 0x1801($t3)
        addiu   $v0, $zero, 1
        FRAME_RETURN

/* Data end (event 0x80), a call from the data-end case: B0:07 returns straight to it. */
        .globl  cd_deliver_data_end
cd_deliver_data_end:
        lui     $a0, CD_EVENT_CLASS_HI
        ori     $a0, $a0, 3
        addiu   $a1, $zero, 0x80
        addiu   $t9, $zero, 0xB0
        jr      $t9
        addiu   $t1, $zero, 7

/* Set mode: Setmode with the low byte of a0. v0 = 1 issued, 0 refused. */
        ROUTINE 000014C8
        FRAME_IF_IDLE
        jal     0x774
        sw      $a0, 0x18($sp)
        lw      $a0, 0x18($sp)
        lui     $t3, 0x1F80
        sw      $a0, CD_MODE($zero)
        lbu     $t0, 0x1800($t3)
        nop
        andi    $t0, $t0, 0x10
        beq     $t0, $zero, 9f
        move    $v0, $zero
        sb      $zero, 0x1800($t3)
        sb      $a0, 0x1802($t3)
        addiu   $t0, $zero, 0x0E
        sw      $t0, CD_STATE($zero)
        sb      $t0, 0x1801($t3)
        addiu   $v0, $zero, 1
        FRAME_RETURN

/* Acknowledge every controller interrupt flag; the scratch word at 0 takes 0, 1, 2, 3. */
        ROUTINE 0000153C
        lui     $t0, 0x1F80
        addiu   $t2, $zero, 1
        sb      $t2, 0x1800($t0)
        addiu   $t2, $zero, 0x1F
        sb      $t2, 0x1803($t0)
        sw      $zero, 0($zero)
        addiu   $t2, $zero, 1
        sw      $t2, 0($zero)
        addiu   $t2, $zero, 2
        sw      $t2, 0($zero)
        addiu   $t2, $zero, 3
        jr      $ra
        sw      $t2, 0($zero)

/* Enable all five controller interrupt types. */
        ROUTINE 00001578
        lui     $t0, 0x1F80
        addiu   $t2, $zero, 1
        sb      $t2, 0x1800($t0)
        addiu   $t2, $zero, 0x1F
        jr      $ra
        sb      $t2, 0x1802($t0)

/* Initialise: the interrupt and DMA set-up in a critical section, then Init and a wait of at most 30000 polls
   for its outcome, which arrives through the interrupts. v0 = 1 Init completed, 0 failed or no answer. */
        ROUTINE 00001594
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        sw      $zero, CD_INIT_RESULT($zero)
        sw      $zero, CD_RECOVERY($zero)
        addiu   $a0, $zero, 1
        syscall                             /* enter critical section */
        lui     $t3, 0xBF80
        addiu   $t5, $zero, -5              /* ~4: the CD-ROM line */
        addiu   $t6, $zero, -9              /* ~8: the DMA line */
        lw      $t0, 0x1074($t3)
        nop
        and     $t0, $t0, $t5
        sw      $t0, 0x1074($t3)
        lw      $t0, 0x1074($t3)
        nop
        and     $t0, $t0, $t6
        sw      $t0, 0x1074($t3)
        lw      $t0, 0x1070($t3)
        nop
        and     $t0, $t0, $t5
        sw      $t0, 0x1070($t3)
        lw      $t0, 0x1070($t3)
        nop
        and     $t0, $t0, $t6
        sw      $t0, 0x1070($t3)
        addiu   $t0, $zero, 1
        sw      $t0, CD_AUTO_ACK($zero)
        sw      $t0, CD_DMA_AUTO_ACK($zero)
        lui     $t4, 0x1F80
        ori     $t0, $zero, 0x9099
        sw      $t0, 0x10F0($t4)            /* DPCR, the whole word */
        lw      $t0, 0x10F4($t4)
        lui     $t2, 0x00FF
        ori     $t2, $t2, 0xFFFF
        and     $t0, $t0, $t2
        lui     $t2, 0x8800
        or      $t0, $t0, $t2
        sw      $t0, 0x10F4($t4)            /* DICR */
        ori     $t0, $zero, 0xFFFF
        sw      $t0, CD_SAVED_STATE($zero)
        addiu   $t0, $zero, 0xCCC
        sw      $t0, CD_STATE($zero)
        jal     0x153C
        sw      $zero, CD_READ_ACKED($zero)
        jal     0x1578
        nop
        lui     $t3, 0xBF80
        lw      $t0, 0x1070($t3)
        addiu   $t5, $zero, -5
        and     $t0, $t0, $t5
        sw      $t0, 0x1070($t3)
        lw      $t0, 0x1074($t3)
        nop
        ori     $t0, $t0, 4
        sw      $t0, 0x1074($t3)
        lw      $t0, 0x1074($t3)
        nop
        ori     $t0, $t0, 8
        sw      $t0, 0x1074($t3)
        addiu   $a0, $zero, 2
        syscall                             /* leave critical section */
        lui     $t4, 0x1F80
        sb      $zero, 0x1800($t4)
        addiu   $t0, $zero, 0x0A
        sb      $t0, 0x1801($t4)            /* Init */
        ori     $t0, $zero, 30000
1:      lw      $v0, CD_INIT_RESULT($zero)
        addiu   $t2, $zero, 2
        beq     $v0, $t2, 8f
        addiu   $t2, $zero, 1
        beq     $v0, $t2, 9f
        addiu   $t0, $t0, -1
        bne     $t0, $zero, 1b
        nop
8:      b       7f
        move    $v0, $zero
9:      addiu   $v0, $zero, 1
7:      lw      $ra, 0x14($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24
