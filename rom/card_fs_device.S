/* The "bu" device's assembly side: the two-pass directory writer, the auto-format switch (A0:AD), the kernel
   calls of the card file system's C routines through the C0 table, and the device's descriptor. */
#include "rom.inc"

/* ---- directory writer (a0 = unit, a1 = 15 marks): 0 written, 1 failed ------------------------------------ */
/* A jump buffer in its own frame: a pass that fails resumes it, and the answer is the value setjmp returned.
   The entries marked 0x52 first, then those marked 0x51, so a file's first block reaches the card after the
   rest of its chain. setjmp returns at 0xBFC01774, the passes at 0xBFC01794 and 0xBFC017AC. */
        ROUTINE 1FC0175C
        addiu   $sp, $sp, -72
        sw      $ra, 68($sp)
        sw      $a0, 72($sp)
        sw      $a1, 76($sp)
        jal     0xBFC066B0              /* setjmp */
        addiu   $a0, $sp, 16
        bne     $v0, $zero, 1f
        sw      $v0, 64($sp)            /* the result: 0, or the value a failed pass resumed with */
        lw      $a0, 72($sp)
        lw      $a3, 76($sp)
        addiu   $a1, $sp, 16
        lui     $a2, 0xBFC0
        jal     0xBFC00D60
        addiu   $a2, $a2, 0x0514        /* the 0x52 marks */
        lw      $a0, 72($sp)
        lw      $a3, 76($sp)
        addiu   $a1, $sp, 16
        lui     $a2, 0xBFC0
        jal     0xBFC00D60
        addiu   $a2, $a2, 0x0520        /* the 0x51 marks */
1:      lw      $v0, 64($sp)
        lw      $ra, 68($sp)
        addiu   $sp, $sp, 72
        jr      $ra
        sltu    $v0, $zero, $v0

/* ---- auto-format switch (A0:AD, a0 = value): the previous value --------------------------------------- */
        ROUTINE 1FC017C0
        lw      $v0, 0x4BA0($zero)
        sw      $a0, 0x4BA0($zero)
        jr      $ra
        nop

/* The card find mode, set and read through the C0 table. */
        FREE_ROUTINE own_cardfs_C0_1A
        addiu   $t2, $zero, 0xC0
        jr      $t2
        addiu   $t1, $zero, 0x1A
        FREE_ROUTINE own_cardfs_C0_1D
        addiu   $t2, $zero, 0xC0
        jr      $t2
        addiu   $t1, $zero, 0x1D

/* ---- the "bu" device: a block device of 128-byte sectors whose reads and writes take byte counts -------- */
/* Set-up and removal do nothing (the file system's initialisation needs the card driver running and is
   reached through A0:55/A0:70 only); transfer and ioctl are not offered. */
        DATA    1FC09FD0
        .word   own_card_name, 0x14, 128, own_card_text
        .word   0xBFC05B9C                      /* +0x10 set-up */
        .word   0xBFC01BC4                      /* +0x14 open */
        .word   own_device_unsupported          /* +0x18 transfer */
        .word   own_device_close                /* +0x1C close */
        .word   own_device_unsupported          /* +0x20 ioctl */
        .word   0xBFC02640                      /* +0x24 read */
        .word   0xBFC029A4                      /* +0x28 write */
        .word   0xBFC01EEC                      /* +0x2C erase */
        .word   0xBFC05B9C                      /* +0x30 */
        .word   0xBFC02258                      /* +0x34 first file */
        .word   0xBFC02144                      /* +0x38 next file */
        .word   0xBFC019B4                      /* +0x3C format */
        .word   0xBFC05B9C                      /* +0x40 */
        .word   0xBFC023C8                      /* +0x44 rename */
        .word   0xBFC05B9C                      /* +0x48 removal */
        .word   0xBFC05B9C                      /* +0x4C */

        .section .free.data.own_card_texts,"a",@progbits
own_card_name:
        .asciz  "bu"
own_card_text:
        .asciz  "MEMORY CARD"
