/* The event interface: find a free event record, open, enable, disable, close, test and wait. A handle's low
   16 bits select the record (base + 28 * index); neither its tag nor its range is checked. Wait has no
   time-out: each pass of its loop ends a block, so interrupts are taken and deliver ends it. */
#include "rom.inc"

/* Register use callers rely on: find-free, enable, disable, close, test and wait change only v0, v1, a0 and
   a1 (and use no stack); open also changes t0-t3 and ra, and keeps the mode and handler in a2 and a3 across
   its call of find-free. */

/* v0 = index of the first free record, or -1. */
        ROUTINE 1FC05600
        lw      $a0, 0x120($zero)
        lw      $a1, 0x124($zero)
        move    $v0, $zero
        addu    $a1, $a0, $a1
1:      sltu    $v1, $a0, $a1
        beq     $v1, $zero, 2f
        nop
        lw      $v1, 4($a0)
        nop
        beq     $v1, $zero, 3f
        nop
        addiu   $a0, $a0, 28
        b       1b
        addiu   $v0, $v0, 1
2:      addiu   $v0, $zero, -1
3:      jr      $ra
        nop

/* Open (class a0, code a1, mode a2, handler a3): 0xF1000000 + index, or -1 with nothing written. */
        ROUTINE 1FC05648
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        move    $t3, $a0
        jal     0xBFC05600
        move    $t2, $a1
        addiu   $t0, $zero, -1          /* 0xBFC0565C */
        beq     $v0, $t0, 1f
        sll     $t0, $v0, 3
        subu    $t0, $t0, $v0
        sll     $t0, $t0, 2
        lw      $t1, 0x120($zero)
        nop
        addu    $t1, $t1, $t0
        addiu   $t0, $zero, 0x1000
        sw      $t0, 4($t1)
        sw      $t3, 0($t1)
        sw      $t2, 8($t1)
        sw      $a2, 12($t1)
        sw      $a3, 16($t1)
        lui     $t0, 0xF100
        or      $v0, $v0, $t0
1:      lw      $ra, 0x14($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* a0 = the record that the handle's low 16 bits select; a1 scratch. */
        .macro  RECORD
        andi    $a0, $a0, 0xFFFF
        sll     $a1, $a0, 3
        subu    $a1, $a1, $a0
        sll     $a1, $a1, 2
        lw      $a0, 0x120($zero)
        nop
        addu    $a0, $a0, $a1
        .endm

/* Enable: a record in use becomes enabled; v0 = 1. */
        ROUTINE 1FC056B4
        RECORD
        lw      $v1, 4($a0)
        nop
        beq     $v1, $zero, 1f
        addiu   $v1, $zero, 0x2000
        sw      $v1, 4($a0)
1:      jr      $ra
        addiu   $v0, $zero, 1

/* Disable: a record in use becomes disabled; v0 = 1. */
        ROUTINE 1FC056EC
        RECORD
        lw      $v1, 4($a0)
        nop
        beq     $v1, $zero, 1f
        addiu   $v1, $zero, 0x1000
        sw      $v1, 4($a0)
1:      jr      $ra
        addiu   $v0, $zero, 1

/* Close: the record is free; v0 = 1. */
        ROUTINE 1FC05724
        RECORD
        sw      $zero, 4($a0)
        jr      $ra
        addiu   $v0, $zero, 1

/* Test: a ready record goes back to enabled and v0 = 1; else v0 = 0. */
        ROUTINE 1FC0574C
        RECORD
        lw      $v1, 4($a0)
        addiu   $a1, $zero, 0x4000
        bne     $v1, $a1, 1f
        move    $v0, $zero
        addiu   $v1, $zero, 0x2000
        sw      $v1, 4($a0)
        addiu   $v0, $zero, 1
1:      jr      $ra
        nop

/* Wait: v0 = 1 once the record is ready (then enabled again); 0 at once unless it is enabled. */
        ROUTINE 1FC0578C
        RECORD
        lw      $v1, 4($a0)
        addiu   $a1, $zero, 0x4000
        beq     $v1, $a1, 2f
        addiu   $v0, $zero, 0x2000
        bne     $v1, $v0, 3f
        nop
1:      lw      $v1, 4($a0)
        nop
        bne     $v1, $a1, 1b
        nop
2:      sw      $v0, 4($a0)             /* v0 still holds 0x2000 */
        jr      $ra
        addiu   $v0, $zero, 1
3:      jr      $ra
        move    $v0, $zero
