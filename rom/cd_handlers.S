/* The CD-ROM driver's two interrupt handler records in the kernel's priority-0 chain: A0:A2 links them (the
   CD-ROM record first, then the DMA record, each at the chain's head), A0:A3 unlinks them in the same order.
   A0:A2 unlinks each record before it fills and links it, so a second A0:A2 without A0:A3 between leaves
   each record in the chain once and the records behind them in place. */
#include "rom.inc"

        .macro  KCALL vector, number
        addiu   $t2, $zero, \vector
        jalr    $t2
        addiu   $t1, $zero, \number
        .endm

        ROUTINE 1FC03D28
        j       cd_enqueue_records
        nop

        ROUTINE 1FC03DA0
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        move    $a0, $zero
        addiu   $a1, $zero, 0x5EC8
        KCALL   0xC0, 0x03
        move    $a0, $zero
        addiu   $a1, $zero, 0x5EB8
        lw      $ra, 0x14($sp)
        addiu   $sp, $sp, 24
        addiu   $t2, $zero, 0xC0            /* tail call: C0:03 returns to the caller */
        jr      $t2
        addiu   $t1, $zero, 0x03

/* One record: out of the chain (if it is there), words next = 0, handler, verifier, into the chain. */
        .macro  RELINK record, handler, verifier
        move    $a0, $zero
        addiu   $a1, $zero, \record
        KCALL   0xC0, 0x03
        addiu   $t0, $zero, \handler
        sw      $zero, \record($zero)
        sw      $t0, \record + 4($zero)
        addiu   $t0, $zero, \verifier
        sw      $t0, \record + 8($zero)
        move    $a0, $zero
        addiu   $a1, $zero, \record
        .endm

        FREE_ROUTINE cd_enqueue_records
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        RELINK  0x5EC8, 0x0A14, 0x0A8C
        KCALL   0xC0, 0x02
        RELINK  0x5EB8, 0x0A50, 0x0978
        lw      $ra, 0x14($sp)
        addiu   $sp, $sp, 24
        addiu   $t2, $zero, 0xC0            /* tail call: C0:02 returns to the caller */
        jr      $t2
        addiu   $t1, $zero, 0x02
