/* The GPU routines of the A0 table (A0:46-4E): GP1 and GP0 writes, GPUSTAT, image uploads by CPU writes and
   by DMA channel 2, a linked display list by DMA, the wait before a transfer and the abort. They keep no state
   of their own; a DMA they start runs on after they return, and the next routine that waits synchronises with
   it. Every wait is a count of register polls: one that runs out prints a report and aborts the GPU. */
#include "rom.inc"

#define PRINTF          0xBFC04F64
#define GPU_ABORT       0xBFC051A0
#define GPU_REPORT      0xBFC051CC
#define GPU_WAIT        0xBFC052F4

/* GP1 := a0, unchanged (0 resets the GPU). */
        ROUTINE 1FC05190
        lui     $t0, 0x1F80
        jr      $ra
        sw      $a0, 0x1814($t0)

/* Abort: stop channel 2, direction off, acknowledge the GPU interrupt, reset the command buffer. */
        ROUTINE 1FC051A0
        lui     $t0, 0x1F80
        addiu   $t1, $zero, 0x401
        sw      $t1, 0x10A8($t0)
        lui     $t1, 0x0400
        sw      $t1, 0x1814($t0)
        lui     $t1, 0x0200
        sw      $t1, 0x1814($t0)
        lui     $t1, 0x0100
        jr      $ra
        sw      $t1, 0x1814($t0)

/* Time-out report (a0 = label): the report with the label and GPUSTAT, then the abort, which returns to the
   report's caller. */
        ROUTINE 1FC051CC
        lui     $t0, 0x1F80
        lw      $a2, 0x1814($t0)
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        move    $a1, $a0
        lui     $a0, 0xBFC1
        jal     PRINTF
        addiu   $a0, $a0, 0x97B4 - 0x10000
        lw      $ra, 16($sp)
        j       GPU_ABORT
        addiu   $sp, $sp, 24

/* Image upload by CPU writes (a0 x, a1 y, a2 width, a3 height, fifth word the pixels). The command-ready wait
   reports after 0x100001 failed polls and then every 2^32, and never gives up. An odd pixel count drops the
   last pixel. */
        ROUTINE 1FC051F8
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        sw      $a0, 24($sp)
        sw      $a1, 28($sp)
        sw      $a2, 32($sp)
        sw      $a3, 36($sp)
        lui     $t0, 0x1F80
        lui     $t2, 0x0400
        lui     $t3, 0x0010
1:      lw      $t1, 0x1814($t0)
        nop
        and     $t1, $t1, $t2
        bne     $t1, $zero, 2f
        nop
        bne     $t3, $zero, 1b
        addiu   $t3, $t3, -1
        lui     $a0, 0xBFC1
        jal     GPU_REPORT
        addiu   $a0, $a0, 0x97CC - 0x10000
        lui     $t0, 0x1F80
        lui     $t2, 0x0400
        b       1b
        addiu   $t3, $zero, -1
2:      lw      $a0, 24($sp)
        lw      $a1, 28($sp)
        lw      $a2, 32($sp)
        lw      $a3, 36($sp)
        lw      $ra, 16($sp)
        lui     $t1, 0xA000
        sw      $t1, 0x1810($t0)
        andi    $t4, $a0, 0xFFFF
        sll     $t5, $a1, 16
        or      $t4, $t4, $t5
        sw      $t4, 0x1810($t0)
        andi    $t4, $a2, 0xFFFF
        sll     $t5, $a3, 16
        or      $t4, $t4, $t5
        sw      $t4, 0x1810($t0)
        mult    $a2, $a3
        lw      $t6, 40($sp)
        mflo    $t7
        srl     $t7, $t7, 1
        beq     $t7, $zero, 4f
        nop
3:      lw      $t1, 0($t6)
        addiu   $t7, $t7, -1
        addiu   $t6, $t6, 4
        bne     $t7, $zero, 3b
        sw      $t1, 0x1810($t0)
4:      jr      $ra
        addiu   $sp, $sp, 24

/* GPUSTAT. */
        ROUTINE 1FC052E4
        lui     $t0, 0x1F80
        lw      $v0, 0x1814($t0)
        jr      $ra
        nop

/* Wait until the GPU can take a transfer: 0, or -1 after a time-out. With the DMA direction off, for
   ready-for-DMA; with it set, for channel 2 to go idle, then (without limit) for ready-for-command, and the
   direction is switched off. Each bounded wait runs out after 0x10000001 failed polls. */
        ROUTINE 1FC052F4
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        lui     $t0, 0x1F80
        lw      $t1, 0x1814($t0)
        lui     $t2, 0x6000
        and     $t1, $t1, $t2
        lui     $t3, 0x1000
        bne     $t1, $zero, 3f
        ori     $t3, $t3, 1
        lui     $t2, 0x1000
1:      lw      $t1, 0x1814($t0)
        nop
        and     $t1, $t1, $t2
        bne     $t1, $zero, 6f
        addiu   $t3, $t3, -1
        bne     $t3, $zero, 1b
        nop
        lui     $a0, 0xBFC1
        b       2f
        addiu   $a0, $a0, 0x97D4 - 0x10000
3:      lui     $t2, 0x0100
4:      lw      $t1, 0x10A8($t0)
        nop
        and     $t1, $t1, $t2
        beq     $t1, $zero, 5f
        addiu   $t3, $t3, -1
        bne     $t3, $zero, 4b
        nop
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, 0x97E4 - 0x10000
2:      jal     GPU_REPORT
        nop
        b       7f
        addiu   $v0, $zero, -1
5:      lui     $t2, 0x0400
8:      lw      $t1, 0x1814($t0)
        nop
        and     $t1, $t1, $t2
        beq     $t1, $zero, 8b
        nop
        sw      $t2, 0x1814($t0)
6:      move    $v0, $zero
7:      lw      $ra, 16($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* Image upload by DMA (a0 x, a1 y, a2 width, a3 height, fifth word the pixels): the wait (its result not
   tested), the rectangle, then channel 2 in blocks of 16 words, the pixel count divided by 32 with the
   remainder dropped. Returns with the transfer running. */
        ROUTINE 1FC053C4
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        sw      $a0, 24($sp)
        sw      $a1, 28($sp)
        sw      $a2, 32($sp)
        jal     GPU_WAIT
        sw      $a3, 36($sp)
        lw      $a0, 24($sp)
        lw      $a1, 28($sp)
        lw      $a2, 32($sp)
        lw      $a3, 36($sp)
        lw      $t6, 40($sp)
        lw      $ra, 16($sp)
        lui     $t0, 0x1F80
        lui     $t1, 0xA000
        sw      $t1, 0x1810($t0)
        andi    $t4, $a0, 0xFFFF
        sll     $t5, $a1, 16
        or      $t4, $t4, $t5
        sw      $t4, 0x1810($t0)
        andi    $t4, $a2, 0xFFFF
        sll     $t5, $a3, 16
        or      $t4, $t4, $t5
        sw      $t4, 0x1810($t0)
        lui     $t1, 0x0400
        ori     $t1, $t1, 2
        sw      $t1, 0x1814($t0)
        lw      $t1, 0x10F0($t0)
        mult    $a2, $a3
        ori     $t1, $t1, 0x800
        sw      $t1, 0x10F0($t0)
        sw      $t6, 0x10A0($t0)
        mflo    $t7
        srl     $t7, $t7, 5
        sll     $t7, $t7, 16
        ori     $t7, $t7, 0x10
        sw      $t7, 0x10A4($t0)
        lui     $t1, 0x0100
        ori     $t1, $t1, 0x201
        sw      $t1, 0x10A8($t0)
        jr      $ra
        addiu   $sp, $sp, 24

/* One GP0 word after the wait, written even after a time-out; the wait's result. */
        ROUTINE 1FC05474
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        jal     GPU_WAIT
        sw      $a0, 24($sp)
        lw      $a0, 24($sp)
        lw      $ra, 16($sp)
        lui     $t0, 0x1F80
        sw      $a0, 0x1810($t0)
        jr      $ra
        addiu   $sp, $sp, 24

/* A run of a1 GP0 words from a0 after the wait, with no wait between them; a count of 0 or less writes
   nothing. */
        ROUTINE 1FC054A0
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        sw      $a0, 24($sp)
        jal     GPU_WAIT
        sw      $a1, 28($sp)
        lw      $t6, 24($sp)
        lw      $t7, 28($sp)
        lw      $ra, 16($sp)
        lui     $t0, 0x1F80
        blez    $t7, 2f
        nop
1:      lw      $t1, 0($t6)
        addiu   $t7, $t7, -1
        addiu   $t6, $t6, 4
        bne     $t7, $zero, 1b
        sw      $t1, 0x1810($t0)
2:      jr      $ra
        addiu   $sp, $sp, 24

/* A linked display list by DMA (a0 = first node), with a message before the set-up, one before the start and
   one after it; the last print's result is the routine's. */
        ROUTINE 1FC054F4
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        sw      $a0, 24($sp)
        move    $a1, $a0
        lui     $a0, 0xBFC1
        jal     PRINTF
        addiu   $a0, $a0, 0x97F4 - 0x10000
        jal     GPU_WAIT
        nop
        lw      $a1, 24($sp)
        lui     $t0, 0x1F80
        lui     $t1, 0x0400
        ori     $t1, $t1, 2
        sw      $t1, 0x1814($t0)
        sw      $zero, 0x10F4($t0)
        lw      $t1, 0x10F0($t0)
        nop
        ori     $t1, $t1, 0x800
        sw      $t1, 0x10F0($t0)
        sw      $a1, 0x10A0($t0)
        sw      $zero, 0x10A4($t0)
        lui     $a0, 0xBFC1
        jal     PRINTF
        addiu   $a0, $a0, 0x9800 - 0x10000
        lui     $t0, 0x1F80
        lui     $t1, 0x0100
        ori     $t1, $t1, 0x401
        sw      $t1, 0x10A8($t0)
        lw      $ra, 16($sp)
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, 0x9808 - 0x10000
        j       PRINTF
        addiu   $sp, $sp, 24

/* Their texts: the time-out report (label, GPUSTAT), its three labels and the list messages. */
        DATA    1FC097B4
        .asciz  "GPU timeout %s %08x\n"
        DATA    1FC097CC
        .asciz  "upload"
        DATA    1FC097D4
        .asciz  "dma ready"
        DATA    1FC097E4
        .asciz  "dma busy"
        DATA    1FC097F4
        .asciz  "list %08x\n"
        DATA    1FC09800
        .asciz  "go %x\n"
        DATA    1FC09808
        .asciz  "sent\n"
