/* The SIO0 memory-card driver: the sector read and write machines and the information request, one byte step
   per SIO0 interrupt; the step handler that runs them, with the ends of a transfer; the fast path that the
   exception entry calls first, moving a sector's data bytes; the card transfer record's test, the mode-byte
   queries and the request entries (in ROM). Ports are 0 or 1; a port value is port * 16 + slot. */
#include "../rom.inc"

        .set    HI, 0x10000
        .set    TRAILING_OFF, 0x4BFC        /* the information request sends no closing 0x00 */
        .set    STEP_DELAY, 0x4C04          /* busy passes before every step */
        .set    REQ_SECTOR, 0x4C08          /* the request block, + port*4 */
        .set    REQ_PORT_VALUE, 0x4C10
        .set    REQ_ROUTINE, 0x4C18
        .set    REQ_CHECKSUM, 0x4C20
        .set    REQ_BUFFER, 0x4C28
        .set    DATA_COUNT, 0x4C30          /* the fast path's state */
        .set    CHECKSUM_POINTER, 0x4C34
        .set    DATA_POINTER, 0x4C38
        .set    MODE_POINTER, 0x4C3C
        .set    DATA_PHASE, 0x4C40
        .set    NEW_CARD_OK, 0x4C44
        .set    STEP, 0x4C48
        .set    MODE_BYTES, 0x4C4C          /* + port */
        .set    REPORTED, 0x4C50
        .set    REPORTED_PORT, 0x4C54
        .set    CARD_PORT, 0x4C58
        .set    TRANSFER_ACTIVE, 0x4C5C
        .set    PORT_SELECT, 0x4C60
        .set    WRITE_FLAG, 0xAE94 - HI     /* + port: the FLAG byte a write saw */
        .set    ADDRESS_TAIL, 0xAE98 - HI   /* + port: the byte a read sends after the confirmed address */
        .set    WRITE_REFUSED, 0x7190       /* ours: the card took a whole sector and refused to write it */
        .set    CARD_RECORD, 0xAEB0
        .set    REPORT, 0x3480
        .set    READ_TAIL, 0x2CA0           /* t4 sent, acknowledged, 0 returned */
        .set    READ_CHECK, 0x2CC8          /* t4 sent, acknowledged, 0 when t5 was received, else -1 */
        .set    WRITE_TAIL, 0x301C          /* the same for the write's steps, through its frame */
        .set    WRITE_CHECK, 0x30B0

/* v1 = 0x1F800000 in every step. */
        .macro  ACK                         /* the byte acknowledged at SIO0 and at the interrupt controller */
        lhu     $t0, 0x104A($v1)
        addiu   $t3, $zero, -129            /* 0xFFFFFF7F: the SIO0 bit alone */
        ori     $t0, $t0, 0x0010
        sh      $t0, 0x104A($v1)
        sw      $t3, 0x1070($v1)
        .endm
        .macro  EXCHANGE out                /* t1 := the byte received; the register `out` sent; acknowledged */
        lbu     $t1, 0x1040($v1)
        sb      \out, 0x1040($v1)
        ACK
        .endm
        .macro  SELECT index                /* first step: the port selected and enabled, the address byte sent */
        sltu    $t0, $zero, $a0
        sll     $t0, $t0, 13
        sw      $t0, PORT_SELECT($zero)
        ori     $t1, $t0, 0x1003
        sh      $t1, 0x104A($v1)
        lw      $t2, REQ_PORT_VALUE(\index)
        lbu     $t3, 0x1040($v1)
        andi    $t2, $t2, 0x0F
        addiu   $t2, $t2, 0x81
        sb      $t2, 0x1040($v1)
        ACK
        addiu   $t0, $zero, 1
        sw      $t0, TRANSFER_ACTIVE($zero)
        move    $v0, $zero
        .endm
        .macro  A0CALL n
        addiu   $t2, $zero, 0xA0
        jalr    $t2
        addiu   $t1, $zero, \n
        .endm
        .macro  MASK_SIO                    /* the SIO0 interrupt acknowledged and masked */
        lui     $t1, 0xBF80
        addiu   $t0, $zero, -129
        sw      $t0, 0x1070($t1)
        lw      $t2, 0x1074($t1)
        nop
        and     $t2, $t2, $t0
        sw      $t2, 0x1074($t1)
        .endm

/* A machine's dispatch: the port in a0, port*4 in `index`, the sector in v0; a step word outside 1..`steps`
   returns -1 at once, else the step's entry from the table at 0xBFC10000 + `table` is jumped to with v1 = the
   I/O base and a3 = 0 (the write's steps also find their 24-byte frame, ra at sp + 20). */
        .macro  DISPATCH index, steps, table, frame
        lw      $a0, CARD_PORT($zero)
        lw      $t0, STEP($zero)
        sll     \index, $a0, 2
        lw      $v0, REQ_SECTOR(\index)
        addiu   $t0, $t0, -1
        sltiu   $t1, $t0, \steps
        beq     $t1, $zero, 9f
        sll     $t0, $t0, 2
        lui     $t1, 0xBFC1
        addu    $t1, $t1, $t0
        lw      $t1, \table($t1)
        .if     \frame
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        .endif
        lui     $v1, 0x1F80
        jr      $t1
        move    $a3, $zero
9:      jr      $ra
        addiu   $v0, $zero, -1
        .endm

/* ---- the sector read: a0 = port, a2 = port*4, v0 = sector, v1 = I/O base, a3 = 0 in every step ---------- */

        ROUTINE 00002B5C
        DISPATCH $a2, 13, -0x5CDC, 0        /* the step table at 0xBFC0A324 */

        ROUTINE 00002BAC
        SELECT  $a2
        jr      $ra
        nop

        ROUTINE 00002C18
        j       READ_TAIL
        addiu   $t4, $zero, 0x52            /* 'R' */

/* The FLAG byte: bit 3 is a new card, reported here unless new cards are accepted. */
        ROUTINE 00002C4C
        EXCHANGE $zero
        lw      $t0, NEW_CARD_OK($zero)
        andi    $t1, $t1, 0x08
        bne     $t0, $zero, 1f
        addiu   $a0, $zero, 0xAA
        beq     $t1, $zero, 1f
        nop
        j       REPORT
        ori     $a1, $zero, 0x2000
1:      jr      $ra
        move    $v0, $zero

/* The read steps' shared tails. */
        ROUTINE 00002CA0
        EXCHANGE $t4
        jr      $ra
        move    $v0, $zero

        ROUTINE 00002CC8
        EXCHANGE $t4
        xor     $t1, $t1, $t5
        sltu    $v0, $zero, $t1
        jr      $ra
        subu    $v0, $zero, $v0

        ROUTINE 00002CF8
        move    $t4, $zero
        j       READ_CHECK
        addiu   $t5, $zero, 0x5A

        ROUTINE 00002D2C
        sra     $t4, $v0, 8
        j       READ_CHECK
        addiu   $t5, $zero, 0x5D

        ROUTINE 00002D60
        j       READ_TAIL
        move    $t4, $v0

        ROUTINE 00002D74
        j       READ_TAIL
        move    $t4, $zero

        ROUTINE 00002D88
        move    $t4, $zero
        j       READ_CHECK
        addiu   $t5, $zero, 0x5C

        ROUTINE 00002DB8
        move    $t4, $zero
        j       READ_CHECK
        addiu   $t5, $zero, 0x5D

/* The confirmed high byte starts the checksum. */
        ROUTINE 00002DCC
        EXCHANGE $zero
        sra     $t4, $v0, 8
        bne     $t1, $t4, 9f
        xor     $t4, $t1, $v0
        andi    $t4, $t4, 0xFF
        sw      $t4, REQ_CHECKSUM($a2)
        lui     $t0, 1
        addu    $t0, $t0, $a0
        sb      $zero, ADDRESS_TAIL($t0)
        jr      $ra
        move    $v0, $zero
9:      jr      $ra
        addiu   $v0, $zero, -1

/* The confirmed low byte hands the data bytes to the fast path. */
        ROUTINE 00002E28
        lui     $t0, 1
        addu    $t0, $t0, $a0
        lbu     $t4, ADDRESS_TAIL($t0)
        EXCHANGE $t4
        andi    $t4, $v0, 0xFF
        bne     $t1, $t4, 9f
        addiu   $t0, $zero, 1
        sw      $t0, DATA_PHASE($zero)
        jr      $ra
        move    $v0, $zero
9:      jr      $ra
        addiu   $v0, $zero, -1

/* Data byte 127, after the fast path moved the others. */
        ROUTINE 00002E74
        lw      $t4, REQ_BUFFER($a2)
        EXCHANGE $zero
        sb      $t1, 127($t4)
        lw      $t0, REQ_CHECKSUM($a2)
        nop
        xor     $t0, $t0, $t1
        sw      $t0, REQ_CHECKSUM($a2)
        jr      $ra
        move    $v0, $zero

/* The checksum byte, then the end byte (without bound: a byte comes back for every byte sent). */
        ROUTINE 00002ED0
        EXCHANGE $zero
        lw      $t0, REQ_CHECKSUM($a2)
        nop
        bne     $t1, $t0, 9f
        nop
1:      lhu     $t0, 0x1044($v1)
        nop
        andi    $t0, $t0, 2
        beq     $t0, $zero, 1b
        nop
        lbu     $t1, 0x1040($v1)
        nop
        addiu   $t0, $zero, 0x47            /* 'G' */
        bne     $t1, $t0, 9f
        nop
        jr      $ra
        addiu   $v0, $zero, 1
9:      jr      $ra
        addiu   $v0, $zero, -1

/* ---- the sector write: a0 = port, a1 = port*4, v0 = sector, v1 = I/O base, a3 = 0, a 24-byte frame with ra
   at sp + 20 in every step ------------------------------------------------------------------------------ */

        .macro  WEXIT                       /* the write step's result in v0 */
        lw      $ra, 20($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24
        .endm

        ROUTINE 00002F44
        DISPATCH $a1, 10, -0x5CA8, 1        /* the step table at 0xBFC0A358 */

        ROUTINE 00002F9C
        SELECT  $a1
        WEXIT

        ROUTINE 00003014
        j       WRITE_TAIL
        addiu   $t4, $zero, 0x57            /* 'W' */

/* The write steps' shared tail: the byte in t4 sent, 0 returned through the frame. */
        ROUTINE 0000301C
        EXCHANGE $t4
        lw      $ra, 20($sp)
        move    $v0, $zero
        jr      $ra
        addiu   $sp, $sp, 24

/* The FLAG byte, kept for the last step; bit 3 is a new card, reported here unless new cards are accepted. */
        ROUTINE 00003048
        EXCHANGE $zero
        lui     $t0, 1
        addu    $t0, $t0, $a0
        sb      $t1, WRITE_FLAG($t0)
        lw      $t0, NEW_CARD_OK($zero)
        andi    $t1, $t1, 0x08
        bne     $t0, $zero, 1f
        move    $v0, $zero
        beq     $t1, $zero, 1f
        nop
        lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        addiu   $a0, $zero, 0xAA
        j       REPORT
        ori     $a1, $zero, 0x2000
1:      WEXIT

/* The write steps' shared tail that checks the answer. */
        ROUTINE 000030B0
        EXCHANGE $t4
        xor     $t1, $t1, $t5
        lw      $ra, 20($sp)
        sltu    $v0, $zero, $t1
        subu    $v0, $zero, $v0
        jr      $ra
        addiu   $sp, $sp, 24

        ROUTINE 000030EC
        move    $t4, $zero
        j       WRITE_CHECK
        addiu   $t5, $zero, 0x5A

/* The high byte starts the checksum. */
        ROUTINE 00003120
        sra     $t4, $v0, 8
        EXCHANGE $t4
        addiu   $t0, $zero, 0x5D
        bne     $t1, $t0, 1f
        addiu   $v0, $zero, -1
        sw      $t4, REQ_CHECKSUM($a1)
        move    $v0, $zero
1:      WEXIT

/* The low byte; the data bytes go to the fast path. */
        ROUTINE 00003168
        EXCHANGE $v0
        lw      $t0, REQ_CHECKSUM($a1)
        andi    $t4, $v0, 0xFF
        xor     $t0, $t0, $t4
        sw      $t0, REQ_CHECKSUM($a1)
        addiu   $t0, $zero, 1
        sw      $t0, DATA_PHASE($zero)
        move    $v0, $zero
        WEXIT

/* The answer to data byte 127 read twice, the checksum byte sent. */
        ROUTINE 000031BC
        lbu     $t1, 0x1040($v1)
        lw      $t4, REQ_CHECKSUM($a1)
        j       WRITE_TAIL
        nop

        ROUTINE 000031E4
        j       WRITE_TAIL
        move    $t4, $zero

        ROUTINE 000031F8
        move    $t4, $zero
        j       WRITE_CHECK
        addiu   $t5, $zero, 0x5C

/* The second acknowledge, then the end byte (without bound); a FLAG byte with bit 2 set is reported before
   it unless new cards are accepted. An end byte other than 'G' after both acknowledges is the card refusing the
   sector it received: unless a report went out already, that is noted for the error callback, which tells the
   file system that the frame could not be written (its fourth failure flag) rather than that the transfer
   failed. */
        ROUTINE 00003228
        EXCHANGE $zero
        addiu   $t0, $zero, 0x5D
        bne     $t1, $t0, 8f
        addiu   $v0, $zero, -1
1:      lhu     $t0, 0x1044($v1)
        nop
        andi    $t0, $t0, 2
        beq     $t0, $zero, 1b
        nop
        lw      $t0, NEW_CARD_OK($zero)
        lui     $t1, 1
        addu    $t1, $t1, $a0
        lbu     $t1, WRITE_FLAG($t1)
        bne     $t0, $zero, 2f
        nop
        andi    $t1, $t1, 0x04
        beq     $t1, $zero, 2f
        addiu   $a0, $zero, 0xAA
        jal     REPORT
        ori     $a1, $zero, 0x8001
        lui     $v1, 0x1F80
2:      lbu     $t1, 0x1040($v1)
        nop
        addiu   $t0, $zero, 0x47            /* 'G' */
        beq     $t1, $t0, 8f
        addiu   $v0, $zero, 1
        lw      $t0, REPORTED($zero)
        addiu   $v0, $zero, -1
        bne     $t0, $zero, 8f
        addiu   $t0, $zero, 1
        sw      $t0, WRITE_REFUSED($zero)
8:      WEXIT

/* ---- the information request: the address and 'R' sent, the FLAG byte examined, the first card ID
   checked; no sector follows ------------------------------------------------------------------------------ */

        ROUTINE 0000330C
        lw      $a0, CARD_PORT($zero)
        lw      $t0, STEP($zero)
        lui     $v1, 0x1F80
        sll     $a2, $a0, 2
        addiu   $t1, $zero, 3
        beq     $t0, $t1, .Linfo3
        addiu   $t1, $zero, 1
        beq     $t0, $t1, .Linfo1
        addiu   $t1, $zero, 2
        beq     $t0, $t1, .Linfo2
        addiu   $t1, $zero, 4
        beq     $t0, $t1, .Linfo4
        nop
        jr      $ra
        addiu   $v0, $zero, -1
.Linfo1:
        SELECT  $a2
        jr      $ra
        nop
.Linfo2:
        j       READ_TAIL
        addiu   $t4, $zero, 0x52            /* 'R' */
.Linfo3:
        EXCHANGE $zero
        lw      $t0, NEW_CARD_OK($zero)
        andi    $t2, $t1, 0x0C
        bne     $t0, $zero, 1f
        andi    $t1, $t1, 0x04
        beq     $t2, $zero, 1f
        addiu   $a0, $zero, 0xAA            /* bit 3 alone: a new card */
        beq     $t1, $zero, 2f
        ori     $a1, $zero, 0x2000
        addiu   $a0, $zero, 0xA8            /* bit 2: an error */
        ori     $a1, $zero, 0x8000
2:      j       REPORT
        nop
1:      jr      $ra
        move    $v0, $zero
.Linfo4:
        lw      $t0, TRAILING_OFF($zero)
        lbu     $t1, 0x1040($v1)
        bne     $t0, $zero, 1f
        nop
        sb      $zero, 0x1040($v1)
1:      ACK
        addiu   $t0, $zero, 0x5A
        beq     $t1, $t0, 2f
        addiu   $v0, $zero, 1
        addiu   $v0, $zero, -1
2:      jr      $ra
        nop

/* A step's own report of the card's state (a0: the A0 callback, a1: the event code): the port idle again,
   named as the last reported, the callback and the event, the ends told to add nothing; returns -1. */
        ROUTINE 00003480
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        sw      $a1, 0x10($sp)
        lw      $t0, CARD_PORT($zero)
        addiu   $t1, $zero, 1
        sb      $t1, MODE_BYTES($t0)
        sw      $t0, REPORTED_PORT($zero)
        addiu   $t2, $zero, 0xA0
        jalr    $t2
        move    $t1, $a0
        lw      $a1, 0x10($sp)
        lui     $a0, 0xF000
        jal     0x2610
        ori     $a0, $a0, 0x0011
        addiu   $t0, $zero, 1
        sw      $t0, REPORTED($zero)
        lw      $ra, 0x14($sp)
        addiu   $v0, $zero, -1
        jr      $ra
        addiu   $sp, $sp, 24

/* ---- queries -------------------------------------------------------------------------------------------- */

/* The port's mode byte (a0 = port). */
        ROUTINE 0000350C
        lbu     $v0, MODE_BYTES($a0)
        nop
        jr      $ra
        nop

/* Waits, without bound, until the port is idle; its mode byte. */
        ROUTINE 00003524
1:      lbu     $v0, MODE_BYTES($a0)
        nop
        andi    $t0, $v0, 1
        beq     $t0, $zero, 1b
        nop
        jr      $ra
        nop

/* ---- the fast path, called by the exception entry with only at, v0, v1, ra and the return address saved:
   while the data phase lasts, a pending and enabled SIO0 interrupt moves one data byte and returns from the
   exception itself; otherwise it returns to the entry at once, k0 untouched. Uses at, v0, v1 and k0 alone. */

        ROUTINE 00003554
        lw      $v0, DATA_PHASE($zero)
        lui     $v1, 0x1F80
        beq     $v0, $zero, .Lfast_out
        nop
        lw      $v0, 0x1070($v1)            /* I_STAT */
        nop
        andi    $v0, $v0, 0x80
        beq     $v0, $zero, .Lfast_out
        nop
        nop
        .org    0x28                        /* 0x357C: a patch range, the I_MASK test, kept word for word */
        lw      $v0, 0x1074($v1)
        nop
        andi    $v0, $v0, 0x80
        beq     $v0, $zero, .Lfast_out
        nop
        lw      $at, MODE_POINTER($zero)
        nop
        lbu     $at, 0($at)
        addiu   $v0, $zero, 2
        beq     $at, $v0, 1f
        addiu   $v0, $zero, 4
        beq     $at, $v0, 2f
        nop
        b       .Lfast_return               /* neither: nothing moved */
        nop
1:      lbu     $v0, 0x1040($v1)            /* receive: the byte stored, 0x00 sent */
        lw      $at, DATA_POINTER($zero)
        nop
        sb      $v0, 0($at)
        addiu   $at, $at, 1
        sw      $at, DATA_POINTER($zero)
        b       3f
        sb      $zero, 0x1040($v1)
2:      lw      $at, DATA_POINTER($zero)    /* send: the answer dropped, the byte sent */
        nop
        lbu     $v0, 0($at)
        addiu   $at, $at, 1
        sw      $at, DATA_POINTER($zero)
        lbu     $at, 0x1040($v1)
        sb      $v0, 0x1040($v1)
3:      lhu     $at, 0x104A($v1)
        nop
        ori     $at, $at, 0x0010
        sh      $at, 0x104A($v1)
        lw      $at, CHECKSUM_POINTER($zero)
        nop
        lw      $k0, 0($at)
        nop
        xor     $k0, $k0, $v0
        sw      $k0, 0($at)
        addiu   $at, $zero, -129
        sw      $at, 0x1070($v1)
        lw      $k0, DATA_COUNT($zero)
        lw      $at, MODE_POINTER($zero)
        addiu   $k0, $k0, 1
        lbu     $at, 0($at)
        sw      $k0, DATA_COUNT($zero)
        srl     $at, $at, 1
        addiu   $at, $at, 126               /* 127 bytes received, 128 sent */
        sltu    $at, $k0, $at
        bne     $at, $zero, .Lfast_return
        nop
        b       .Lfast_return
        sw      $zero, DATA_PHASE($zero)
        .org    0x148                       /* 0x369C: the patch range's branch target */
.Lfast_out:
        jr      $ra
        nop
.Lfast_return:                              /* the interrupted thread resumed */
        lw      $k0, 0x108($zero)
        nop
        lw      $k0, 0($k0)
        nop
        lw      $at, 0x0C($k0)
        lw      $v0, 0x10($k0)
        lw      $v1, 0x14($k0)
        lw      $ra, 0x84($k0)
        lw      $k0, 0x88($k0)
        nop
        jr      $k0
        rfe

/* Test of the card transfer record: a pending, enabled SIO0 interrupt outside the data phase. */
        ROUTINE 000036D8
        lui     $t0, 0xBF80
        lw      $t1, 0x1074($t0)
        move    $v0, $zero
        andi    $t1, $t1, 0x80
        beq     $t1, $zero, 1f
        nop
        lw      $t1, 0x1070($t0)
        nop
        andi    $t1, $t1, 0x80
        beq     $t1, $zero, 1f
        nop
        lw      $t1, DATA_PHASE($zero)
        nop
        sltiu   $v0, $t1, 1
1:      jr      $ra
        nop

/* ---- the step handler: one step of the current port's transfer per SIO0 interrupt (and the first from the
   vertical-blank handler); a result of 0 waits for the next byte, 1 is the success end, anything else the
   failure end. The ends release the port, mask the SIO0 interrupt, take the record out of its chain and,
   unless a step reported the outcome itself, report it: mode byte, A0 callback, event of class 0xF0000011. */

        ROUTINE 00003834
        addiu   $sp, $sp, -40
        sw      $s0, 0x10($sp)
        sw      $s1, 0x14($sp)
        sw      $s2, 0x18($sp)
        sw      $s3, 0x1C($sp)
        sw      $s4, 0x20($sp)
        sw      $ra, 0x24($sp)
        lw      $s0, CARD_PORT($zero)
        lui     $s1, 0x1F80
        sltu    $t0, $zero, $s0
        sll     $t0, $t0, 13                /* the port bit */
        sw      $t0, PORT_SELECT($zero)
        lhu     $t1, 0x104A($s1)
        nop
        or      $t1, $t1, $t0
        ori     $t1, $t1, 0x0012
        sh      $t1, 0x104A($s1)
        lw      $t0, STEP_DELAY($zero)
        move    $t1, $zero
1:      bne     $t1, $t0, 1b
        addiu   $t1, $t1, 1
        lw      $t0, STEP($zero)
        sll     $t1, $s0, 2
        addiu   $t0, $t0, 1
        sw      $t0, STEP($zero)
        lw      $t2, REQ_ROUTINE($t1)
        nop
        jalr    $t2
        nop
        move    $s3, $v0
        addiu   $t0, $zero, 1
        beq     $s3, $t0, .Lsuccess
        nop
        bne     $s3, $zero, .Lfailure
        nop
        lui     $t1, 0xBF80                 /* wait for the next byte */
        addiu   $t0, $zero, -129
        sw      $t0, 0x1070($t1)
        lw      $t2, 0x1074($t1)
        nop
        ori     $t2, $t2, 0x80
        sw      $t2, 0x1074($t1)
.Lrestore:
        lw      $s0, 0x10($sp)
        lw      $s1, 0x14($sp)
        lw      $s2, 0x18($sp)
        lw      $s3, 0x1C($sp)
        lw      $s4, 0x20($sp)
        lw      $ra, 0x24($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 40
.Lfailure:
        sw      $zero, TRANSFER_ACTIVE($zero)
        sh      $zero, 0x104A($s1)
        lw      $t0, REPORTED($zero)
        nop
        bne     $t0, $zero, 2f
        nop
        sw      $zero, NEW_CARD_OK($zero)
        lw      $t0, CARD_PORT($zero)
        addiu   $t1, $zero, 0x21
        sb      $t1, MODE_BYTES($t0)
        sw      $t0, REPORTED_PORT($zero)
        A0CALL  0xA8
        lui     $a0, 0xF000
        ori     $a0, $a0, 0x0011
        jal     0x2610
        ori     $a1, $zero, 0x8000
2:      sw      $zero, STEP($zero)
        addiu   $a0, $zero, 1
        jal     0x1EDC
        ori     $a1, $zero, CARD_RECORD
        sw      $zero, REPORTED($zero)
        MASK_SIO
        b       .Lrestore
        nop
.Lsuccess:
        sw      $zero, TRANSFER_ACTIVE($zero)
        sh      $zero, 0x104A($s1)
        sw      $zero, STEP($zero)
        addiu   $a0, $zero, 1
        jal     0x1EDC
        ori     $a1, $zero, CARD_RECORD
        MASK_SIO
        lw      $t0, REPORTED($zero)
        nop
        bne     $t0, $zero, .Lrestore
        nop
        sw      $zero, NEW_CARD_OK($zero)
        lw      $t0, CARD_PORT($zero)
        addiu   $t1, $zero, 1
        sb      $t1, MODE_BYTES($t0)
        sw      $t0, REPORTED_PORT($zero)
        A0CALL  0xA7
        lw      $s0, 0x10($sp)
        lw      $s1, 0x14($sp)
        lw      $s2, 0x18($sp)
        lw      $s3, 0x1C($sp)
        lw      $s4, 0x20($sp)
        lw      $ra, 0x24($sp)
        addiu   $sp, $sp, 40
        lui     $a0, 0xF000
        ori     $a0, $a0, 0x0011
        j       0x2610                      /* the event's delivery returns to the step handler's caller */
        addiu   $a1, $zero, 0x0004

/* ---- the request entries (ROM): a port value 0x00-0x1F whose port is idle records its request and returns
   1; a busy port, a sector above 1024 or a port value outside the two ports returns 0 and records nothing.
   Leaf routines: v0, v1 and the argument registers only. */

        .macro  SECTOR_REQUEST mode, routine
        sltiu   $v0, $a0, 0x20
        beq     $v0, $zero, 9f
        sra     $a3, $a0, 4                 /* the port */
        lbu     $v0, MODE_BYTES($a3)
        sltiu   $v1, $a1, 0x401
        andi    $v0, $v0, 1
        beq     $v0, $zero, 9f
        nop
        beq     $v1, $zero, 9f
        sll     $v1, $a3, 2
        sw      $a0, REQ_PORT_VALUE($v1)
        sw      $a2, REQ_BUFFER($v1)
        addiu   $v0, $zero, \routine
        sw      $v0, REQ_ROUTINE($v1)
        sw      $a1, REQ_SECTOR($v1)
        addiu   $v0, $zero, \mode           /* the mode byte last: the request is whole */
        sb      $v0, MODE_BYTES($a3)
        jr      $ra
        addiu   $v0, $zero, 1
9:      jr      $ra
        move    $v0, $zero
        .endm

/* Sector read (a0 port value, a1 sector, a2 buffer). */
        ROUTINE 1FC07760
        SECTOR_REQUEST 2, 0x2B5C

/* Sector write (a0 port value, a1 sector, a2 buffer). */
        ROUTINE 1FC07808
        SECTOR_REQUEST 4, 0x2F44

/* Card information (a0 port value). */
        ROUTINE 1FC078B0
        sltiu   $v0, $a0, 0x20
        beq     $v0, $zero, 9f
        sra     $a3, $a0, 4
        lbu     $v0, MODE_BYTES($a3)
        sll     $v1, $a3, 2
        andi    $v0, $v0, 1
        beq     $v0, $zero, 9f
        nop
        sw      $a0, REQ_PORT_VALUE($v1)
        sw      $zero, REQ_BUFFER($v1)
        addiu   $v0, $zero, 0x330C
        sw      $v0, REQ_ROUTINE($v1)
        sw      $zero, REQ_SECTOR($v1)
        sb      $zero, MODE_BYTES($a3)
        jr      $ra
        addiu   $v0, $zero, 1
9:      jr      $ra
        move    $v0, $zero
