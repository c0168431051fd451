/* The memory-card file system's completion side: the card-information request, the event routine that makes a
   port idle, the completion handler the card driver calls at the good end of every transfer (A0:A7) with its
   table of state bodies (the file transfer's read and write steps, the directory load's steps) and the three
   exits every body ends in, the error, time-out and new-card callbacks (A0:A8-AA), the directory writer's
   selectors, and the foreground's completion reset, waits and port busy test.

   The handler hands its state bodies a frame of 0x78 bytes (ra, fp, s7..s0 at 0x74 down to 0x50) and the
   registers s4 = port value, s0 = port index, s1 = port index * 4, s3 = 0x4BA4 (state words), s6 = 0x4BAC
   (file control block addresses), s5 = 0 (base of 0x4C00), s2 = the port's file control block. */
#include "rom.inc"

#define ROM_LO(addr) ((addr) - 0xBFC10000)

#define STATE_WORDS     0x4BA4          /* per port: what the transfer in flight is part of */
#define FCB_ADDRS       0x4BAC          /* per port: file control block of the asynchronous file operation */
#define DONE_FLAG       0x4C00          /* set on entry to the completion handler */
#define LOAD_INDEX      0x4C78          /* per port: directory-load frame index */
#define LOAD_STEP       0x4C80          /* per port: directory-load step */
/* The completion flags lie above 0x7FFF: addressed from a base register holding 0x10000. */
#define ERROR_FLAG      (0xAE9C - 0x10000)
#define TIMEOUT_FLAG    (0xAEA0 - 0x10000)
#define NEW_CARD_FLAG   (0xAEA4 - 0x10000)
#define FLAG_4          (0xAEA8 - 0x10000)
#define WRITE_REFUSED   0x7190          /* ours: set by the card driver, see the error callback */

#define CARD_CLASS_HI   0xF400          /* the file system's card event, class 0xF4000001 */

        .macro  KCALL vector, number
        addiu   $t2, $zero, \vector
        jalr    $t2
        addiu   $t1, $zero, \number
        .endm

/* A kernel call as a tail call: the kernel returns straight to our caller. */
        .macro  KJUMP vector, number
        addiu   $t2, $zero, \vector
        jr      $t2
        addiu   $t1, $zero, \number
        .endm

/* The completion handler's saved registers in its 0x78-byte frame: saved with sw, restored with lw. */
        .macro  HANDLER_REGISTERS op
        \op     $ra, 0x74($sp)
        \op     $fp, 0x70($sp)
        \op     $s7, 0x6C($sp)
        \op     $s6, 0x68($sp)
        \op     $s5, 0x64($sp)
        \op     $s4, 0x60($sp)
        \op     $s3, 0x5C($sp)
        \op     $s2, 0x58($sp)
        \op     $s1, 0x54($sp)
        \op     $s0, 0x50($sp)
        .endm

/* dst = src / 16, signed and rounding toward zero (the port index of a port value). */
        .macro  PORT_INDEX dst, src
        sra     \dst, \src, 31
        andi    \dst, \dst, 15
        addu    \dst, \dst, \src
        sra     \dst, \dst, 4
        .endm

/* ---- card-information request (A0:AB): a0 = port value; 1 accepted, 0 refused --------------------------- */
/* The state word is stored before the request, so the completion finds it; a refused request puts it back. */
        ROUTINE 1FC00CFC
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        PORT_INDEX $v0, $a0
        sll     $s0, $v0, 2
        addiu   $v1, $zero, 1
        sw      $v1, STATE_WORDS($s0)
        KCALL   0xB0, 0x4D
        bne     $v0, $zero, 1f
        lw      $ra, 20($sp)
        sw      $zero, STATE_WORDS($s0)
1:      sltu    $v0, $zero, $v0
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24

/* ---- event routine: a0 = port index, a1 = code; the port becomes idle, then (0xF4000001, code) ---------- */
        ROUTINE 1FC00E98
        sll     $v0, $a0, 2
        sw      $zero, STATE_WORDS($v0)
        sw      $zero, LOAD_STEP($v0)
        sw      $zero, LOAD_INDEX($v0)
        lui     $a0, CARD_CLASS_HI
        ori     $a0, $a0, 1
        KJUMP   0xB0, 0x07

/* ---- completion handler (A0:A7) ----------------------------------------------------------------------- */
        ROUTINE 1FC00EE0
        addiu   $sp, $sp, -0x78
        HANDLER_REGISTERS sw
        addiu   $v0, $zero, 1
        sw      $v0, DONE_FLAG($zero)
        KCALL   0xB0, 0x58              /* the port value of the transfer that is ending */
        move    $s4, $v0
        PORT_INDEX $s0, $v0
        sll     $s1, $s0, 2
        addiu   $s3, $zero, STATE_WORDS
        addiu   $s6, $zero, FCB_ADDRS
        move    $s5, $zero
        addu    $v0, $s6, $s1
        lw      $s2, 0($v0)
        addu    $v0, $s3, $s1
        lw      $v0, 0($v0)
        nop
        sltiu   $v1, $v0, 9
        beq     $v1, $zero, card_fs_refused_exit
        sll     $v0, $v0, 2
        lui     $v1, 0xBFC1
        addu    $v1, $v1, $v0
        lw      $v1, ROM_LO(0xBFC09FAC)($v1)
        nop
        jr      $v1
        nop

/* ---- state 7: end of an asynchronous file write -------------------------------------------------------- */
/* The file's own event first, then the last frame counted in the position, then the port event. */
        ROUTINE 1FC00F8C
        lw      $a0, 0x28($s2)          /* the file's descriptor number */
        addiu   $a1, $zero, 4
        KCALL   0xB0, 0x07
        lw      $v0, 0x10($s2)
        nop
        addiu   $v0, $v0, 0x80
        sw      $v0, 0x10($s2)
        /* falls into state 1 */

/* ---- state 1: a card-information request ended well ---------------------------------------------------- */
        ROUTINE 1FC00FB0
        j       card_fs_finish_exit
        addiu   $a1, $zero, 4

/* The transfer words of the port, addressed from s1 = port index * 4. */
#define XFER_BUFFER     0x4BB4          /* caller's buffer address of the frame in transfer */
#define XFER_FRAME      0x4BBC          /* card frame of the frame in transfer */
#define XFER_LEFT       0x4BC4          /* frames not finished yet */
#define XFER_SECTOR     0x4BCC          /* file-relative frame in transfer */

/* The next frame of a transfer: buffer word and file position advanced by 128, the file-relative frame by 1,
   then s7 := its card frame, redirected to a replacement frame when the broken-sector list names it. A chain
   shorter than its file (a damaged card) ends the transfer as refused, never touching a frame outside it. */
        .macro  NEXT_FRAME
        lw      $v0, XFER_BUFFER($s1)
        lw      $v1, 0x10($s2)
        addiu   $v0, $v0, 128
        sw      $v0, XFER_BUFFER($s1)
        addiu   $v1, $v1, 128
        sw      $v1, 0x10($s2)
        lw      $a2, XFER_SECTOR($s1)
        lw      $a1, 0x24($s2)          /* the file's first entry */
        addiu   $a2, $a2, 1
        sw      $a2, XFER_SECTOR($s1)
        jal     r_1FC02594              /* sector mapping */
        move    $a0, $s0
        bltz    $v0, card_fs_refused_exit
        move    $s7, $v0
        move    $a0, $s0
        jal     r_1FC025EC              /* broken-sector lookup */
        move    $a1, $s7
        bltz    $v0, 1f
        nop
        move    $s7, $v0
1:
        .endm

/* ---- state 2: read step (the frame last requested has been read) -------------------------------------- */
        ROUTINE 1FC00FB8
        lw      $v0, XFER_LEFT($s1)
        nop
        addiu   $v0, $v0, -1
        bne     $v0, $zero, 2f
        sw      $v0, XFER_LEFT($s1)
        /* the last frame: counted, the port event, then the file's own event from the kernel's call */
        lw      $v1, 0x10($s2)
        move    $a0, $s0
        addiu   $v1, $v1, 128
        sw      $v1, 0x10($s2)
        jal     r_1FC00E98
        addiu   $a1, $zero, 4
        addu    $v0, $s6, $s1
        lw      $v0, 0($v0)
        nop
        lw      $a0, 0x28($v0)          /* the file's descriptor number */
        HANDLER_REGISTERS lw
        addiu   $sp, $sp, 0x78
        addiu   $a1, $zero, 4
        KJUMP   0xB0, 0x07
2:      NEXT_FRAME
        lw      $a2, XFER_BUFFER($s1)
        move    $a1, $s7
        j       card_fs_request_tail
        addiu   $t1, $zero, 0x4F

/* Request tail (0x1FC010A4 takes the card frame from s2; 0x1FC010A8 has it in a1), t1 = 0x4E or 0x4F, a2 =
   the buffer; then the request-result test (0x1FC010B4): accepted leaves by the return exit, refused by the
   refused-request exit. */
        .org    0xEC
        move    $a1, $s2
        .globl  card_fs_request_tail
card_fs_request_tail:
        addiu   $t2, $zero, 0xB0
        jalr    $t2
        move    $a0, $s4
        bne     $v0, $zero, r_1FC01124
        nop
        j       card_fs_refused_exit
        nop

/* ---- the entry that stores 3 and goes on as the write step --------------------------------------------- */
        ROUTINE 1FC010C4
        addiu   $v0, $zero, 3
        sw      $v0, STATE_WORDS($s1)
        nop
        /* falls into the write step */

/* ---- state 3: write step (the frame last requested has been written) ----------------------------------- */
/* After the last frame the card is asked for its information (state 1, then 7); that completion ends the
   write with the file's event and the port's. */
        ROUTINE 1FC010D0
        lw      $v0, XFER_LEFT($s1)
        nop
        addiu   $v0, $v0, -1
        bne     $v0, $zero, r_1FC01154
        sw      $v0, XFER_LEFT($s1)
        sw      $zero, DONE_FLAG($s5)
        jal     r_1FC00CFC
        move    $a0, $s4
        beq     $v0, $zero, 1f
        addiu   $v1, $zero, 7
        sw      $v1, STATE_WORDS($s1)
        j       r_1FC01124
        nop
1:      lui     $v0, 1
        addiu   $v1, $zero, 1
        sw      $v1, ERROR_FLAG($v0)
        move    $a0, $s0
        jal     r_1FC00E98
        ori     $a1, $zero, 0x8000
        j       r_1FC01124
        nop

/* ---- the return exit: back to the driver, the completion flag left set -------------------------------- */
        ROUTINE 1FC01124
        HANDLER_REGISTERS lw
        jr      $ra
        addiu   $sp, $sp, 0x78

/* ---- write of the next frame, reached from the write step -------------------------------------------- */
        ROUTINE 1FC01154
        NEXT_FRAME
        sw      $s7, XFER_FRAME($s1)
        lw      $a2, XFER_BUFFER($s1)
        move    $a1, $s7
        j       card_fs_request_tail
        addiu   $t1, $zero, 0x4E

/* ---- state 4: the asynchronous directory load's steps, and the finish and refused-request exits ---------- */
/* The step's work is in free ROM (card_fs_load_step); its answer picks the exit: 0 return, 1 refused, else
   finish with that event code. */
        ROUTINE 1FC011E0
        move    $a0, $s0
        jal     card_fs_load_step
        move    $a1, $s4
        beq     $v0, $zero, r_1FC01124
        addiu   $v1, $zero, 1
        beq     $v0, $v1, card_fs_refused_exit
        nop
        j       card_fs_finish_exit
        move    $a1, $v0

/* Finish exit (0x1FC0127C), a1 = code: the frame removed, then the event routine for the port. */
        .org    0x9C
        .globl  card_fs_finish_exit
card_fs_finish_exit:
        move    $a0, $s0
        HANDLER_REGISTERS lw
        j       r_1FC00E98
        addiu   $sp, $sp, 0x78

/* Refused-request exit (0x1FC01300; entered at 0x1FC01308 with v0 = 0x10000 and v1 = 1). */
        .org    0x120
        .globl  card_fs_refused_exit
card_fs_refused_exit:
        lui     $v0, 1
        addiu   $v1, $zero, 1
        sw      $zero, DONE_FLAG($zero)
        sw      $v1, ERROR_FLAG($v0)
        j       card_fs_finish_exit
        ori     $a1, $zero, 0x8000

/* ---- error, time-out and new-card callbacks (A0:A8, A9, AA) -------------------------------------------- */
/* The flag first, in every case; a busy port's operation then ends with the matching port event. A failure
   the card driver noted as a sector the card refused to write (RAM 0x7190, ours) sets the fourth flag in place
   of the error flag, so that the synchronous write moves that frame to a replacement frame. */
        .macro  CALLBACK flag, code, refused=0
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        lui     $v1, 1
        .if     \refused
        lw      $t0, WRITE_REFUSED($zero)
        addiu   $v0, $zero, 1
        beq     $t0, $zero, 2f
        sw      $zero, WRITE_REFUSED($zero)
        addiu   $v1, $v1, FLAG_4 - \flag
2:
        .else
        addiu   $v0, $zero, 1
        .endif
        sw      $v0, \flag($v1)
        KCALL   0xB0, 0x58
        PORT_INDEX $a0, $v0
        sll     $v1, $a0, 2
        lw      $v1, STATE_WORDS($v1)
        lw      $ra, 16($sp)
        bne     $v1, $zero, 1f
        addiu   $sp, $sp, 24
        jr      $ra
        nop
1:      j       r_1FC00E98
        ori     $a1, $zero, \code
        .endm

        ROUTINE 1FC01570
        CALLBACK ERROR_FLAG, 0x8000, 1
        ROUTINE 1FC015E0
        CALLBACK TIMEOUT_FLAG, 0x100
        ROUTINE 1FC01650
        CALLBACK NEW_CARD_FLAG, 0x2000

/* ---- completion reset: the done flag and the four completion flags cleared, the card events withdrawn -- */
/* The kernel calls return at 0xBFC075C0, 0xBFC075D0 and 0xBFC075E0; the fourth returns to our caller. */
        ROUTINE 1FC07578
        addiu   $sp, $sp, -32
        sw      $ra, 24($sp)
        sw      $s0, 20($sp)
        sw      $s1, 16($sp)
        lui     $v1, 1
        sw      $zero, DONE_FLAG($zero)
        sw      $zero, ERROR_FLAG($v1)
        sw      $zero, TIMEOUT_FLAG($v1)
        sw      $zero, NEW_CARD_FLAG($v1)
        sw      $zero, FLAG_4($v1)
        lui     $s0, CARD_CLASS_HI
        ori     $s0, $s0, 1
        addiu   $s1, $zero, 0xB0
        move    $a0, $s0
        addiu   $a1, $zero, 4
        .org    0x40
        jalr    $s1
        addiu   $t1, $zero, 0x20        /* B0:20 undeliver event */
        move    $a0, $s0
        ori     $a1, $zero, 0x8000
        jalr    $s1
        addiu   $t1, $zero, 0x20
        move    $a0, $s0
        addiu   $a1, $zero, 0x2000
        jalr    $s1
        addiu   $t1, $zero, 0x20
        move    $a0, $s0
        addiu   $a1, $zero, 0x100
        lw      $ra, 24($sp)
        lw      $s0, 20($sp)
        lw      $s1, 16($sp)
        addiu   $sp, $sp, 32
        KJUMP   0xB0, 0x20

/* ---- pass/fail wait: 1 when the done flag is found set, 0 when a completion flag is ---------------------- */
/* Polls with no limit of its own: the driver's time-out callback ends a wait on a silent card. The done flag
   is looked at first in every turn, so done and a failure together count as done. */
        ROUTINE 1FC07604
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        lui     $v1, 1
1:      lw      $v0, DONE_FLAG($zero)
        lw      $t0, ERROR_FLAG($v1)
        beq     $v0, $zero, 2f
        lw      $t1, TIMEOUT_FLAG($v1)
        .org    0x20
        jal     r_1FC07578              /* returns at 0xBFC0762C */
        nop
        lw      $ra, 16($sp)
        addiu   $v0, $zero, 1
        jr      $ra
        addiu   $sp, $sp, 24
2:      lw      $t2, NEW_CARD_FLAG($v1)
        lw      $t3, FLAG_4($v1)
        or      $t0, $t0, $t1
        or      $t0, $t0, $t2
        or      $t0, $t0, $t3
        beq     $t0, $zero, 1b
        nop
        .org    0x54
        jal     r_1FC07578              /* returns at 0xBFC07660 */
        nop
        lw      $ra, 16($sp)
        move    $v0, $zero
        jr      $ra
        addiu   $sp, $sp, 24

/* ---- numbered wait: 0 when the done flag is found set, else 1..4, the first completion flag set ---------- */
/* The flag words seen are kept in the frame across the reset, which clears them. */
        ROUTINE 1FC0767C
        addiu   $sp, $sp, -40
        sw      $ra, 32($sp)
        lui     $v1, 1
1:      lw      $v0, DONE_FLAG($zero)
        lw      $t0, ERROR_FLAG($v1)
        lw      $t1, TIMEOUT_FLAG($v1)
        lw      $t2, NEW_CARD_FLAG($v1)
        lw      $t3, FLAG_4($v1)
        beq     $v0, $zero, 2f
        sw      $t0, 16($sp)
        .org    0x28
        jal     r_1FC07578              /* returns at 0xBFC076AC */
        nop
        lw      $ra, 32($sp)
        move    $v0, $zero
        jr      $ra
        addiu   $sp, $sp, 40
2:      or      $t4, $t0, $t1
        or      $t4, $t4, $t2
        or      $t4, $t4, $t3
        sw      $t1, 20($sp)
        beq     $t4, $zero, 1b
        sw      $t2, 24($sp)
        .org    0x58
        jal     r_1FC07578              /* returns at 0xBFC076DC */
        nop
        j       card_fs_numbered_tail
        nop

/* The numbered wait's end after a completion flag: the number of the first word of the three kept that is
   nonzero, else 4. */
        FREE_ROUTINE card_fs_numbered_tail
        addiu   $t0, $sp, 16
        move    $v0, $zero
1:      addiu   $v0, $v0, 1
        sltiu   $t2, $v0, 4
        beq     $t2, $zero, 2f
        lw      $t1, 0($t0)
        nop
        beq     $t1, $zero, 1b
        addiu   $t0, $t0, 4
2:      lw      $ra, 32($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 40

/* ---- port busy test (a0 = file control block): 1 when the unit's port has an operation in flight; an idle
   port has its completion words cleared first and answers 0. The reset returns at 0xBFC01818. ------------- */
        ROUTINE 1FC017D0
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        lw      $v0, 4($a0)             /* the unit: port value */
        nop
        PORT_INDEX $v1, $v0
        sll     $v1, $v1, 2
        lw      $v0, STATE_WORDS($v1)
        nop
        bne     $v0, $zero, 1f
        addiu   $v0, $zero, 1
        .org    0x40
        jal     r_1FC07578
        nop
        move    $v0, $zero
1:      lw      $ra, 16($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* ---- the directory writer's selectors: 0 for the mark of the pass (0x52 first, then 0x51), else 1 ---- */
        ROUTINE 1FC00514
        xori    $v0, $a0, 0x52
        jr      $ra
        sltu    $v0, $zero, $v0
        ROUTINE 1FC00520
        xori    $v0, $a0, 0x51
        jr      $ra
        sltu    $v0, $zero, $v0

/* ---- the completion table by state; 5, 6 and 8 are stored by no routine and end as refused ------------- */
        DATA    1FC09FAC
        .word   0xBFC01124, 0xBFC00FB0, 0xBFC00FB8, 0xBFC010C4, 0xBFC011E0
        .word   0xBFC01300, 0xBFC01300, 0xBFC00F8C, 0xBFC01300
