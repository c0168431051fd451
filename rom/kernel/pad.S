/* The SIO0 pad driver: the vertical-blank handler and its record test, the exchange of one frame with the
   controller on a port, the port release, SIO0 initialisation, the set-up, start and stop of the pad path,
   the combined set-up with the kernel's own buffers and the conversion into the caller's button word.
   Everything runs in the kernel's RAM; the exchange polls SIO0 and I_STAT inside the interrupt. */
#include "../rom.inc"

/* Kernel words above 0x8000 are reached from a base of 0x10000 (lui 1). */
        .set    HI, 0x10000
        .set    OUT_BLOCKS, 0xAEC0 - HI     /* output block addresses of ports 0 and 1 */
        .set    VBL_ACK, 0xAEC8 - HI        /* the handler acknowledges the vertical blank */
        .set    VBL_RECORD, 0xAECC          /* the vertical-blank handler record (priority 2) */
        .set    RECV_BUFS, 0xAEDC - HI      /* receive buffer addresses of ports 0 and 1 */
        .set    PAD_ON, 0xAEE8 - HI         /* exchange with the controllers at each vertical blank */
        .set    RAW_OUT, 0xAEEC - HI        /* send output bytes as they are (else as 0 or 1) */
        .set    SELECT_PULSE, 0xAEF0 - HI
        .set    NO_ACK, 0xAEF4 - HI
        .set    KBUF_PORT1, 0xAEF8          /* the kernel's receive buffers, 34 bytes each */
        .set    KBUF_PORT0, 0xAF1C
        .set    PORT_SELECT, 0x4C60
        .set    BUTTON_WORD, 0x4C64
        .set    NEW_CARD_OK, 0x4C44
        .set    CARD_ON, 0xAEE4 - HI        /* serve the memory cards */
        .set    CARD_RECORD, 0xAEB0         /* the card transfer record (priority 1) */
        .set    CARD_STARTED, 0xAEAC - HI
        .set    REQ_CHECKSUM, 0x4C20        /* + port*4 */
        .set    REQ_BUFFER, 0x4C28          /* + port*4 */
        .set    DATA_COUNT, 0x4C30
        .set    CHECKSUM_POINTER, 0x4C34
        .set    DATA_POINTER, 0x4C38
        .set    MODE_POINTER, 0x4C3C
        .set    DATA_PHASE, 0x4C40
        .set    STEP, 0x4C48
        .set    MODE_BYTES, 0x4C4C          /* + port */
        .set    REPORTED, 0x4C50
        .set    REPORTED_PORT, 0x4C54
        .set    CARD_PORT, 0x4C58
        .set    TRANSFER_ACTIVE, 0x4C5C
        .set    RECORD_FILL, 0x4060
        .set    DELAY, 0x2B20
        .set    PRINT, 0x2B14

/* Forwards its caller's arguments and return address to the formatted print, A0:3F. */
        ROUTINE 00002B14
        addiu   $t2, $zero, 0xA0
        jr      $t2
        addiu   $t1, $zero, 0x3F

/* Delay: a0 + 1 passes over the count kept in the caller's argument slot at sp + 0. */
        ROUTINE 00002B20
        sw      $a0, 0($sp)
1:      lw      $t0, 0($sp)
        nop
        addiu   $t1, $t0, -1
        bne     $t0, $zero, 1b
        sw      $t1, 0($sp)
        jr      $ra
        nop

/* Test of the vertical-blank record: I_STAT bit 0 while I_MASK bit 0 is set, else 0. */
        ROUTINE 0000371C
        lui     $t0, 0xBF80
        lw      $t1, 0x1074($t0)
        nop
        andi    $t1, $t1, 1
        beq     $t1, $zero, 1f
        move    $v0, $zero
        lw      $v0, 0x1070($t0)
        nop
        andi    $v0, $v0, 1
1:      jr      $ra
        nop

/* Port release (a0 = port), entered by the exchange's failure exit with its caller's ra: the receive buffer
   marked failed, an optional select pulse, the port unselected. */
        ROUTINE 00003748
        sll     $t0, $a0, 2
        lui     $t1, 1
        addu    $t1, $t1, $t0
        lw      $t0, RECV_BUFS($t1)
        addiu   $t2, $zero, 0xFF
        sb      $t2, 0($t0)
        lui     $t3, 1
        lw      $t0, SELECT_PULSE($t3)
        nop
        beq     $t0, $zero, 1f
        nop
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        sll     $t0, $a0, 13
        ori     $t0, $t0, 2
        lui     $t1, 0x1F80
        sh      $t0, 0x104A($t1)
        jal     DELAY
        addiu   $a0, $zero, 10
        lw      $ra, 0x14($sp)
        addiu   $sp, $sp, 24
1:      lui     $t1, 0x1F80
        sh      $zero, 0x104A($t1)
        jr      $ra
        nop

/* SIO0 initialisation: reset, baud and mode, a select pulse on each port, released; new cards refused. */
        ROUTINE 000037C0
        addiu   $sp, $sp, -24
        sw      $s0, 0x10($sp)
        sw      $ra, 0x14($sp)
        lui     $s0, 0x1F80
        addiu   $t0, $zero, 0x40
        sh      $t0, 0x104A($s0)
        addiu   $t0, $zero, 0x88
        sh      $t0, 0x104E($s0)
        addiu   $t0, $zero, 0x0D
        sh      $t0, 0x1048($s0)
        sh      $zero, 0x104A($s0)
        jal     DELAY
        addiu   $a0, $zero, 10
        addiu   $t0, $zero, 0x0002
        sh      $t0, 0x104A($s0)
        jal     DELAY
        addiu   $a0, $zero, 10
        addiu   $t0, $zero, 0x2002
        sh      $t0, 0x104A($s0)
        jal     DELAY
        addiu   $a0, $zero, 10
        sh      $zero, 0x104A($s0)
        sw      $zero, NEW_CARD_OK($zero)
        lw      $s0, 0x10($sp)
        lw      $ra, 0x14($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* The exchange's recurring steps. s2 = 0x1F800000 (SIO0), fp = 0xBF800000 (I_STAT). */
        .macro  SEND_IMM b
        addiu   $t0, $zero, \b
        sb      $t0, 0x1040($s2)
        .endm
        .macro  WAIT n
        jal     DELAY
        addiu   $a0, $zero, \n
        .endm
        .macro  ACK
        lhu     $t0, 0x104A($s2)
        nop
        ori     $t0, $t0, 0x0010
        sh      $t0, 0x104A($s2)
        addiu   $t0, $zero, -129           /* 0xFFFFFF7F: the SIO0 bit alone */
        sw      $t0, 0x1070($fp)
        .endm
        .macro  RECV                       /* without bound: a byte comes back for every byte sent */
1:      lhu     $t0, 0x1044($s2)
        nop
        andi    $t0, $t0, 2
        beq     $t0, $zero, 1b
        nop
        lbu     $v0, 0x1040($s2)
        nop
        .endm
        .macro  WAIT_CONTROLLER            /* at most 82 reads of I_STAT for the controller's acknowledge */
        addiu   $t2, $zero, 82
1:      lw      $t0, 0x1070($fp)
        nop
        andi    $t0, $t0, 0x80
        bne     $t0, $zero, 2f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 1b
        nop
        b       .Lfail
        nop
2:
        .endm
        .macro  SEND_OUTPUT                /* the output byte for data byte t3, chosen now */
        beq     $s5, $zero, 1f
        move    $t4, $zero
        addu    $t1, $s4, $t3
        lbu     $t4, 1($t1)
        lui     $t1, 1
        lw      $t0, RAW_OUT($t1)
        nop
        bne     $t0, $zero, 1f
        nop
        sltu    $t4, $zero, $t4
1:      sb      $t4, 0x1040($s2)
        .endm

        .macro  RESTORE_FRAME              /* the exchange's saved registers, on both exits */
        lw      $s0, 0x10($sp)
        lw      $s1, 0x14($sp)
        lw      $s2, 0x18($sp)
        lw      $s3, 0x1C($sp)
        lw      $s4, 0x20($sp)
        lw      $s5, 0x24($sp)
        lw      $s6, 0x28($sp)
        lw      $s7, 0x2C($sp)
        lw      $fp, 0x30($sp)
        lw      $ra, 0x34($sp)
        .endm

/* One exchange with the controller on port a0; the outcome is the receive buffer's status byte. */
        ROUTINE 00003A4C
        addiu   $sp, $sp, -64
        sw      $s0, 0x10($sp)
        sw      $s1, 0x14($sp)
        sw      $s2, 0x18($sp)
        sw      $s3, 0x1C($sp)
        sw      $s4, 0x20($sp)
        sw      $s5, 0x24($sp)
        sw      $s6, 0x28($sp)
        sw      $s7, 0x2C($sp)
        sw      $fp, 0x30($sp)
        sw      $ra, 0x34($sp)
        move    $s0, $a0
        sll     $s1, $a0, 13
        lui     $s2, 0x1F80
        lui     $fp, 0xBF80
        sll     $t0, $a0, 2
        lui     $t1, 1
        addu    $t1, $t1, $t0
        lw      $s3, RECV_BUFS($t1)
        addiu   $t2, $zero, 0xFF
        sb      $t2, 0($s3)
        ori     $t0, $s1, 0x0002
        sh      $t0, 0x104A($s2)
        lw      $s4, OUT_BLOCKS($t1)
        nop
        beq     $s4, $zero, 1f
        move    $s5, $zero
        lbu     $t0, 0($s4)
        nop
        sltu    $s5, $zero, $t0
1:      lbu     $t0, 0x1040($s2)
        WAIT    40
        ori     $t0, $s1, 0x1003
        sh      $t0, 0x104A($s2)
1:      lhu     $t0, 0x1044($s2)
        nop
        andi    $t0, $t0, 1
        beq     $t0, $zero, 1b
        nop
        sw      $s1, PORT_SELECT($zero)
        SEND_IMM 0x01
        WAIT    20
        ACK
        RECV
        WAIT    40
        WAIT_CONTROLLER
        SEND_IMM 0x42
        WAIT    25
        ACK
        RECV
        sb      $v0, 1($s3)
        andi    $s6, $v0, 0x0F
        bne     $s6, $zero, 1f
        nop
        addiu   $s6, $zero, 16
1:      sll     $s6, $s6, 1                /* 2n data bytes */
        WAIT_CONTROLLER
        sb      $zero, 0x1040($s2)
        WAIT    20
        ACK
        RECV
        addiu   $t0, $zero, 0x5A
        bne     $v0, $t0, .Lfail
        move    $s7, $zero
.Lword: WAIT_CONTROLLER
        move    $t3, $s7
        SEND_OUTPUT
        WAIT    10
        ACK
1:      lhu     $t0, 0x1044($s2)           /* an acknowledge before the byte is a failure */
        nop
        andi    $t0, $t0, 2
        bne     $t0, $zero, 3f
        nop
        lw      $t0, 0x1070($fp)
        nop
        andi    $t0, $t0, 0x80
        beq     $t0, $zero, 1b
        nop
2:      lhu     $t0, 0x1044($s2)
        nop
        andi    $t0, $t0, 2
        beq     $t0, $zero, 2b
        nop
        b       .Lfail
        nop
3:      lbu     $v0, 0x1040($s2)
        addu    $t0, $s3, $s7
        sb      $v0, 2($t0)
        WAIT_CONTROLLER
        addiu   $t3, $s7, 1
        SEND_OUTPUT
        WAIT    10
        ACK
        RECV
        addu    $t0, $s3, $s7
        sb      $v0, 3($t0)
        addiu   $s7, $s7, 2
        bne     $s7, $s6, .Lword
        nop
        sll     $t0, $s0, 2
        lui     $t1, 1
        addu    $t1, $t1, $t0
        lw      $t0, RECV_BUFS($t1)
        nop
        sb      $zero, 0($t0)
        sh      $zero, 0x104A($s2)
        RESTORE_FRAME
        nop
        jr      $ra
        addiu   $sp, $sp, 64
.Lfail: move    $a0, $s0
        RESTORE_FRAME
        j       0x3748
        addiu   $sp, $sp, 64

/* The vertical-blank handler: both ports exchanged and converted while the pad exchange is on, the vertical
   blank acknowledged when the handler owns it; then, while the cards are served, last frame's card events
   withdrawn and either the transfer still active ended as timed out or the other port's pending request
   started, its first step run at once through the step handler. */
        ROUTINE 00003E6C
        addiu   $sp, $sp, -32
        sw      $s0, 0x14($sp)
        sw      $s1, 0x18($sp)
        sw      $ra, 0x1C($sp)
        lui     $s0, 1
        lw      $t0, PAD_ON($s0)
        nop
        beq     $t0, $zero, 2f
        nop
        jal     0x3A4C
        move    $a0, $zero
        jal     0x3A4C
        addiu   $a0, $zero, 1
        lw      $t0, BUTTON_WORD($zero)
        nop
        beq     $t0, $zero, 2f
        nop
        jal     0x45A4
        nop
2:      lw      $t0, NO_ACK($s0)
        nop
        bne     $t0, $zero, 3f
        nop
        lw      $t0, VBL_ACK($s0)
        nop
        beq     $t0, $zero, 3f
        addiu   $t0, $zero, -2
        lui     $t1, 0xBF80
        sw      $t0, 0x1070($t1)
3:      lw      $t0, CARD_ON($s0)
        lui     $s1, 0xF000
        beq     $t0, $zero, .Lhdone
        ori     $s1, $s1, 0x0011            /* the card events' class */
        move    $a0, $s1                    /* last frame's card events back to waiting */
        jal     0x26E4
        addiu   $a1, $zero, 0x0004
        move    $a0, $s1
        jal     0x26E4
        ori     $a1, $zero, 0x8000
        move    $a0, $s1
        jal     0x26E4
        addiu   $a1, $zero, 0x0100
        move    $a0, $s1
        jal     0x26E4
        addiu   $a1, $zero, 0x0200
        move    $a0, $s1
        jal     0x26E4
        addiu   $a1, $zero, 0x2000
        lw      $t0, TRANSFER_ACTIVE($zero)
        lw      $s0, CARD_PORT($zero)
        beq     $t0, $zero, 4f
        nop
        sw      $zero, TRANSFER_ACTIVE($zero)  /* still active: timed out */
        sw      $zero, STEP($zero)
        lui     $t1, 0xBF80
        addiu   $t0, $zero, -129            /* 0xFFFFFF7F: the SIO0 bit alone */
        sw      $t0, 0x1070($t1)
        lw      $t2, 0x1074($t1)
        nop
        and     $t2, $t2, $t0
        sw      $t2, 0x1074($t1)
        lui     $t1, 0x1F80
        sh      $zero, 0x104A($t1)
        sw      $zero, NEW_CARD_OK($zero)
        addiu   $t0, $zero, 0x11
        sb      $t0, MODE_BYTES($s0)
        sw      $s0, REPORTED_PORT($zero)
        addiu   $t2, $zero, 0xA0            /* A0:A9, the time-out callback */
        jalr    $t2
        addiu   $t1, $zero, 0xA9
        move    $a0, $s1
        jal     0x2610
        addiu   $a1, $zero, 0x0100
        addiu   $a0, $zero, 1
        jal     0x1EDC
        ori     $a1, $zero, CARD_RECORD
        lui     $t1, 0x1F80                 /* SIO0 reset */
        addiu   $t0, $zero, 0x40
        sh      $t0, 0x104A($t1)
        addiu   $t0, $zero, 0x88
        sh      $t0, 0x104E($t1)
        addiu   $t0, $zero, 0x0D
        sh      $t0, 0x1048($t1)
        b       .Lhdone
        sh      $zero, 0x104A($t1)
4:      addiu   $t0, $zero, 1               /* the other port's turn */
        subu    $s0, $t0, $s0
        sw      $s0, CARD_PORT($zero)
        lbu     $t0, MODE_BYTES($s0)
        nop
        andi    $t0, $t0, 1
        bne     $t0, $zero, .Lhdone         /* idle: nothing pending there */
        sll     $t1, $s0, 2
        sw      $zero, DATA_COUNT($zero)
        sw      $zero, DATA_PHASE($zero)
        lw      $t0, REQ_BUFFER($t1)
        addiu   $t2, $s0, MODE_BYTES
        sw      $t0, DATA_POINTER($zero)
        sw      $t2, MODE_POINTER($zero)
        addiu   $t2, $t1, REQ_CHECKSUM
        sw      $t2, CHECKSUM_POINTER($zero)
        addiu   $a0, $zero, 1
        jal     0x1EDC
        ori     $a1, $zero, CARD_RECORD
        addiu   $a0, $zero, 1
        jal     0x1EB8
        ori     $a1, $zero, CARD_RECORD
        sw      $zero, STEP($zero)
        sw      $zero, REPORTED($zero)
        lw      $s0, 0x14($sp)
        lw      $s1, 0x18($sp)
        lw      $ra, 0x1C($sp)
        addiu   $sp, $sp, 32
        j       0x3834                      /* its first step, now */
        addiu   $a0, $zero, 1
.Lhdone:
        lw      $s0, 0x14($sp)
        lw      $s1, 0x18($sp)
        lw      $ra, 0x1C($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 32

/* A handler record filled (a0 chain priority, a1 record, a2 handler, a3 test): a record outside the chain
   gets link 0, one in it keeps its link, so the records queued behind it stay in the chain. */
        ROUTINE 00004060
        lw      $t0, 0x100($zero)
        sll     $a0, $a0, 3
        addu    $t0, $t0, $a0               /* the chain's slot: its first word is the head, as a record's is its link */
1:      lw      $t0, 0($t0)
        nop
        beq     $t0, $a1, 3f
        nop
        bne     $t0, $zero, 1b
        nop
        sw      $zero, 0($a1)
3:      sw      $a2, 4($a1)
        sw      $a3, 8($a1)
        jr      $ra
        sw      $zero, 12($a1)

/* Vertical-blank acknowledge setting: a0 stored, the previous value returned. */
        ROUTINE 000040A0
        lui     $t0, 1
        lw      $v0, VBL_ACK($t0)
        jr      $ra
        sw      $a0, VBL_ACK($t0)

/* Output blocks: a0 for port 0, a2 for port 1 (a1 and a3 unused). */
        ROUTINE 000040B0
        lui     $t0, 1
        sw      $a0, OUT_BLOCKS($t0)
        jr      $ra
        sw      $a2, OUT_BLOCKS + 4($t0)

/* Pad set-up: receive buffers a0 (a1 bytes) and a2 (a3 bytes) recorded and cleared, no output blocks, no
   conversion, the vertical-blank record filled and the exchange switched on. A record already in its chain
   keeps its link, so the records queued behind it stay in the chain. */
        ROUTINE 000040C4
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        sw      $a0, 24($sp)               /* the arguments in the caller's slots */
        sw      $a1, 28($sp)
        sw      $a2, 32($sp)
        sw      $a3, 36($sp)
        li      $a0, 0xBFC09B80
        li      $a1, 0xBFC09C70
        jal     PRINT
        nop
        lw      $t4, 24($sp)
        lw      $t5, 28($sp)
        lw      $t6, 32($sp)
        lw      $t7, 36($sp)
        sw      $zero, BUTTON_WORD($zero)
        lui     $t9, 1
        sw      $zero, OUT_BLOCKS($t9)
        sw      $zero, OUT_BLOCKS + 4($t9)
        sw      $t4, RECV_BUFS($t9)
        sw      $t6, RECV_BUFS + 4($t9)
        beq     $t4, $zero, 2f
        move    $t0, $t4
        blez    $t5, 2f
        addu    $t1, $t4, $t5
1:      addiu   $t0, $t0, 1
        bne     $t0, $t1, 1b
        sb      $zero, -1($t0)
2:      beq     $t6, $zero, 2f
        move    $t0, $t6
        blez    $t7, 2f
        addu    $t1, $t6, $t7
1:      addiu   $t0, $t0, 1
        bne     $t0, $t1, 1b
        sb      $zero, -1($t0)
2:      addiu   $a0, $zero, 2
        ori     $a1, $zero, VBL_RECORD
        addiu   $a2, $zero, 0x3E6C
        jal     RECORD_FILL
        addiu   $a3, $zero, 0x371C
        lui     $t9, 1
        addiu   $t0, $zero, 1
        sw      $t0, PAD_ON($t9)
        addiu   $v0, $zero, 1
        lw      $ra, 0x14($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* The starts: SIO0 initialised; in a critical section the vertical-blank record put at the head of the
   priority-2 chain (once, however often a start runs), the vertical blank enabled, its acknowledge taken over,
   counter flag 3 cleared. The pad start also acknowledges a pending vertical blank and leaves counter flag 3's
   previous value in v0; the card start switches the card service on and returns 1. */
        .macro  VBL_START card
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        jal     0x37C0
        nop
        addiu   $a0, $zero, 1
        syscall                             /* enter critical section */
        addiu   $a0, $zero, 2
        jal     0x1EDC
        ori     $a1, $zero, VBL_RECORD
        addiu   $a0, $zero, 2
        jal     0x1EB8
        ori     $a1, $zero, VBL_RECORD
        lui     $t1, 0xBF80
        lw      $t2, 0x1074($t1)
        addiu   $t0, $zero, -2
        .if     \card == 0
        sw      $t0, 0x1070($t1)
        .endif
        ori     $t2, $t2, 1
        sw      $t2, 0x1074($t1)
        lui     $t1, 1
        addiu   $t0, $zero, 1
        sw      $t0, VBL_ACK($t1)
        .if     \card
        sw      $t0, CARD_ON($t1)
        .endif
        addiu   $a0, $zero, 3
        jal     0x1D84
        move    $a1, $zero
        sw      $v0, 0x10($sp)
        addiu   $a0, $zero, 2
        syscall                             /* leave critical section */
        lw      $ra, 0x14($sp)
        .if     \card
        addiu   $v0, $zero, 1
        .else
        lw      $v0, 0x10($sp)
        .endif
        jr      $ra
        addiu   $sp, $sp, 24
        .endm

/* The stops: in a critical section counter flag 3 set again and the vertical-blank record taken out of its
   chain (one record for pads and cards: either stop ends both). The pad stop leaves the record in v0 when it
   was in the chain, else 0; the card stop switches the card service off and returns 1. */
        .macro  VBL_STOP card
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        addiu   $a0, $zero, 1
        syscall                             /* enter critical section */
        addiu   $a0, $zero, 3
        jal     0x1D84
        addiu   $a1, $zero, 1
        addiu   $a0, $zero, 2
        jal     0x1EDC
        ori     $a1, $zero, VBL_RECORD
        .if     \card
        lui     $t1, 1
        sw      $zero, CARD_ON($t1)
        .else
        sw      $v0, 0x10($sp)
        .endif
        addiu   $a0, $zero, 2
        syscall                             /* leave critical section */
        lw      $ra, 0x14($sp)
        .if     \card
        addiu   $v0, $zero, 1
        .else
        lw      $v0, 0x10($sp)
        .endif
        jr      $ra
        addiu   $sp, $sp, 24
        .endm

/* Pad start. */
        ROUTINE 000041B8
        VBL_START 0

/* Pad stop. */
        ROUTINE 00004234
        VBL_STOP 0

/* Card driver start (a0: exchange with the controllers too): both handler records filled, both ports idle,
   the call of the SIO0 fast path planted in the exception entry; returns whether it had run before. Neither
   record goes into a chain here. */
        ROUTINE 00004278
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        sw      $a0, 24($sp)
        addiu   $a0, $zero, 2
        ori     $a1, $zero, VBL_RECORD
        addiu   $a2, $zero, 0x3E6C
        jal     RECORD_FILL
        addiu   $a3, $zero, 0x371C
        sw      $zero, TRANSFER_ACTIVE($zero)
        sw      $zero, CARD_PORT($zero)
        addiu   $t0, $zero, 0x0101
        sh      $t0, MODE_BYTES($zero)      /* both ports idle */
        addiu   $a0, $zero, 1
        ori     $a1, $zero, CARD_RECORD
        addiu   $a2, $zero, 0x3834
        jal     RECORD_FILL
        addiu   $a3, $zero, 0x36D8
        lui     $t0, 0xBFC0                 /* the call template, word by word, over the exception entry's slot */
        addiu   $t0, $t0, 0x76F4
        addiu   $t1, $zero, 0x281C
        addiu   $t2, $zero, 0x282C
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t1)
        addiu   $t1, $t1, 4
        bne     $t1, $t2, 1b
        nop
        addiu   $t2, $zero, 0xA0            /* A0:44, the cache flush */
        jalr    $t2
        addiu   $t1, $zero, 0x44
        lui     $t1, 1
        lw      $v0, CARD_STARTED($t1)
        addiu   $t0, $zero, 1
        sw      $t0, CARD_STARTED($t1)
        lw      $a0, 24($sp)
        lw      $ra, 0x14($sp)
        sw      $a0, PAD_ON($t1)
        jr      $ra
        addiu   $sp, $sp, 24

/* Card start. */
        ROUTINE 0000435C
        VBL_START 1

/* Card stop. */
        ROUTINE 000043DC
        VBL_STOP 1

/* The call of the SIO0 fast path that the card driver start copies to the exception entry's slot at 0x281C:
   v0 = 0x3554, called from the slot's third word, so the fast path returns to 0x282C. */
        DATA    1FC076F4
        .word   0x3C020000                  /* lui   v0, 0 */
        .word   0x24423554                  /* addiu v0, v0, 0x3554 */
        .word   0x0040F809                  /* jalr  v0 */
        .word   0x00000000                  /* nop */

/* Conversion of the report in buffer a1 into the halfword at a0 (changes v0, v1 and a2 only): a complete
   frame of a digital pad as its two button bytes, the first one high; an ID-0x23 pad's two value bytes as
   bits 6 and 7, pressed from 17 up, with bits 0-2 and 8-10 released. Anything else leaves the half alone. */
        ROUTINE 00004428
        lbu     $v0, 0($a1)
        nop
        bne     $v0, $zero, 9f
        nop
        lbu     $v1, 1($a1)
        lbu     $v0, 2($a1)
        lbu     $a2, 3($a1)
        sll     $v0, $v0, 8
        or      $v0, $v0, $a2
        addiu   $a2, $zero, 0x41
        bne     $v1, $a2, 1f
        addiu   $a2, $zero, 0x23
        jr      $ra
        sh      $v0, 0($a0)
1:      bne     $v1, $a2, 9f
        nop
        ori     $a2, $v0, 0x07C7
        sh      $a2, 0($a0)
        lbu     $a2, 5($a1)
        nop
        sltiu   $a2, $a2, 17
        bne     $a2, $zero, 2f
        andi    $a2, $v0, 0xFFBF
        ori     $a2, $a2, 0x0787
        sh      $a2, 0($a0)
2:      lbu     $a2, 6($a1)
        nop
        sltiu   $a2, $a2, 17
        bne     $a2, $zero, 9f
        nop
        lhu     $a2, 0($a0)
        nop
        andi    $a2, $a2, 0xFF7F
        sh      $a2, 0($a0)
9:      jr      $ra
        nop

/* Combined set-up and start (a0 type, a1 button word): type 0x20000000 or 0x20000001 sets up the kernel's
   own buffers, converts into the word and starts, returning 2; any other type prints a message and returns 0. */
        ROUTINE 000044C8
        addiu   $sp, $sp, -24
        sw      $s0, 0x10($sp)
        sw      $ra, 0x14($sp)
        move    $s0, $a1
        li      $t0, 0x10000001
        bne     $a0, $t0, 1f
        nop
        li      $a0, 0xBFC09CB0
        jal     PRINT
        nop
        b       8f
        nop
1:      lui     $t0, 0x2000
        subu    $t0, $a0, $t0
        sltiu   $t0, $t0, 2
        bne     $t0, $zero, 2f
        nop
        move    $a1, $a0
        li      $a0, 0xBFC09CDC
        jal     PRINT
        nop
        b       8f
        nop
2:      li      $a0, 0xBFC09C88
        jal     PRINT
        move    $a1, $s0
        ori     $a0, $zero, KBUF_PORT0
        addiu   $a1, $zero, 34
        ori     $a2, $zero, KBUF_PORT1
        jal     0x40C4
        addiu   $a3, $zero, 34
        sw      $s0, BUTTON_WORD($zero)
        jal     0x41B8
        nop
        b       9f
        addiu   $v0, $zero, 2
8:      move    $v0, $zero
9:      lw      $s0, 0x10($sp)
        lw      $ra, 0x14($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* Post-processing: the button word set to all ones, then each port's report converted into its half; v0 is
   the word read back. */
        ROUTINE 000045A4
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        lw      $a3, BUTTON_WORD($zero)
        addiu   $t0, $zero, -1
        sw      $t0, 0($a3)
        move    $a0, $a3
        jal     0x4428
        ori     $a1, $zero, KBUF_PORT0
        addiu   $a0, $a3, 2
        jal     0x4428
        ori     $a1, $zero, KBUF_PORT1
        lw      $v0, 0($a3)
        lw      $ra, 0x14($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* The driver's messages. */
        DATA    1FC09B80
        .asciz  "%s\n"
        DATA    1FC09C70
        .asciz  "pad set up"
        DATA    1FC09C88
        .asciz  "pads to word %08x\n"
        DATA    1FC09CB0
        .asciz  "pad type not served %x\n"
        DATA    1FC09CDC
        .asciz  "pad type unknown %x\n"
