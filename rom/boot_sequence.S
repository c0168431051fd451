/* The boot-sequence driver and its steps: empty hooks, the banner on the debug console, the start-up list
   walker, boot main, and the exit routine with the final halt. The return addresses the called routines see
   (and so every call site) are fixed; comments give the address of the instruction that follows. */
#include "rom.inc"

/* 0xBFC00084: exit routine, a0 = exit status. Exit handlers (count byte 0xB154, addresses 0xB0D4, arguments
   0xB054, the count read again before each call), the shutdown list from its last entry, then the final halt. */
        ROUTINE 1FC00084
        addiu   $sp, $sp, -40
        sw      $s0, 20($sp)
        sw      $s1, 24($sp)
        sw      $s2, 28($sp)
        sw      $s3, 32($sp)
        sw      $ra, 36($sp)
        sw      $a0, 40($sp)
        move    $s0, $zero
        ori     $s1, $zero, 0xB0D4
        ori     $s2, $zero, 0xB054
        lui     $s3, 0x0001
        nop
        nop
1:      lbu     $v0, -0x4EAC($s3)       /* 0xB8: the count byte at 0xB154 */
        nop
        sltu    $v0, $s0, $v0
        bne     $v0, $zero, 4f
        nop
        /* 0xCC: the shutdown list 0xBFC00084 .. 0xBFC00084 holds no entry: index from count - 1 = -1. */
        lui     $s1, 0xBFC0
        ori     $s1, $s1, 0x0084
        addiu   $s0, $zero, -1
2:      bltz    $s0, 3f                 /* 0xD8 */
        sll     $v0, $s0, 2
        addu    $v0, $s1, $v0
        b       5f
        lw      $v0, 0($v0)
3:      lw      $a0, 40($sp)            /* 0xEC */
        nop
        jal     0xBFC09108              /* 0xF4: final halt, ra = 0xBFC000FC */
        nop
4:      sll     $v0, $s0, 2             /* 0xFC: exit handler s0 */
        addu    $v1, $s1, $v0
        lw      $v1, 0($v1)
        addu    $a0, $s2, $v0
        lw      $a0, 0($a0)
        jalr    $v1                     /* 0x110, ra = 0xBFC00118 */
        addiu   $s0, $s0, 1
        andi    $s0, $s0, 0xFF
        b       1b
        nop
5:      nop                             /* 0x124: shutdown entry s0 in v0 */
        beq     $v0, $zero, 6f
        addiu   $s0, $s0, -1
        nop
        jalr    $v0                     /* 0x134, ra = 0xBFC0013C */
        nop
6:      b       2b                      /* 0x13C */
        nop

/* 0xBFC08330 .. 0xBFC083B0: empty hooks, and the halt loop at 0xBFC08390. */
        ROUTINE 1FC08330
        jr      $ra
        nop
        ROUTINE 1FC08370
        jr      $ra
        nop
        ROUTINE 1FC08378
        jr      $ra
        nop
        ROUTINE 1FC08380
        jr      $ra
        nop
        ROUTINE 1FC08388
        jr      $ra
        nop
        ROUTINE 1FC08398
        jr      $ra
        nop
        ROUTINE 1FC083A0
        jr      $ra
        nop
        ROUTINE 1FC083A8
        jr      $ra
        nop
        ROUTINE 1FC083B0
        jr      $ra
        nop

        ROUTINE 1FC08390
1:      b       1b
        nop

/* Debug console string writer: bytes up to the terminator to the port 0x1F802080; v0 = 0, a0 past it. */
        ROUTINE 1FC08338
        lui     $v1, 0x1F80
1:      lb      $v0, 0($a0)
        nop
        beq     $v0, $zero, 2f
        addiu   $a0, $a0, 1
        b       1b
        sb      $v0, 0x2080($v1)
2:      jr      $ra
        move    $v0, $zero

/* Debug console character writer: the low byte of a0 to the port; v0 = 0x1F800000. */
        ROUTINE 1FC08360
        lui     $v0, 0x1F80
        jr      $ra
        sb      $a0, 0x2080($v0)

/* Start-up list walker: the first list 0xBFC00080 .. 0xBFC00080 (no entry) and the second 0xBFC00080 ..
   0xBFC00084 (one entry), zero entries skipped; then a0 = the error-word pointer and the hook 0xBFC083B0. */
        ROUTINE 1FC083B8
        addiu   $sp, $sp, -32
        sw      $s1, 20($sp)
        sw      $s0, 16($sp)
        sw      $s2, 24($sp)
        sw      $ra, 28($sp)
        lui     $s0, 0xBFC0
        ori     $s0, $s0, 0x0080
        move    $s1, $zero
        move    $s2, $zero
1:      bne     $s2, $s1, 4f            /* 0x83DC: first list */
        nop
        lui     $s0, 0xBFC0
        ori     $s0, $s0, 0x0080
        addiu   $s1, $zero, 1
        move    $s2, $zero
2:      bne     $s2, $s1, 6f            /* 0x83F4: second list */
        move    $v0, $zero
        lw      $ra, 28($sp)
        lw      $s2, 24($sp)
        lw      $s1, 20($sp)
        lw      $s0, 16($sp)
        lw      $a0, 0x4B88($v0)
        j       0xBFC083B0
        addiu   $sp, $sp, 32
        nop
        nop
        nop
        nop
        nop
        nop
4:      lw      $v0, 0($s0)             /* 0x8430 */
        nop
        beq     $v0, $zero, 5f
        nop
        jalr    $v0                     /* 0x8440, ra = 0xBFC08448 */
        nop
5:      addiu   $s2, $s2, 1
        b       1b
        addiu   $s0, $s0, 4
6:      lw      $v0, 0($s0)             /* 0x8454 */
        nop
        beq     $v0, $zero, 7f
        nop
        jalr    $v0                     /* 0x8464, ra = 0xBFC0846C */
        nop
7:      addiu   $s2, $s2, 1
        b       2b
        addiu   $s0, $s0, 4

/* 0xBFC09108: final halt, a0 = exit status: the halt loop for a nonzero status, else the hook and a loop. */
        ROUTINE 1FC09108
        addiu   $sp, $sp, -24
        beq     $a0, $zero, 1f
        sw      $ra, 20($sp)
        jal     0xBFC08390              /* ra = 0xBFC0911C */
        nop
1:      jal     0xBFC08388              /* 0x911C, ra = 0xBFC09124 */
        nop
2:      b       2b                      /* 0x9124 */
        nop

/* 0xBFC0912C: the boot-sequence driver. */
        ROUTINE 1FC0912C
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     0xBFC08370
        nop
        jal     0xBFC08398              /* 0x913C */
        nop
        jal     0xBFC08330              /* 0x9144 */
        nop
        lui     $a0, 0xBFC1             /* 0x914C */
        jal     0xBFC08338
        addiu   $a0, $a0, -0x60B4       /* the banner at 0xBFC09F4C */
        jal     0xBFC083B8              /* 0x9158 */
        nop
        jal     0xBFC08378              /* 0x9160 */
        nop
        jal     0xBFC083A0              /* 0x9168 */
        nop
        jal     0xBFC08380              /* 0x9170 */
        nop
        jal     0xBFC083A8              /* 0x9178 */
        nop
        move    $a0, $zero              /* 0x9180 */
        move    $a2, $zero
        jal     0xBFC00144
        move    $a1, $zero
        jal     0xBFC00084              /* 0x9190, ra = 0xBFC09198 */
        move    $a0, $v0

/* The banner the driver writes to the debug console. */
        DATA    1FC09F4C
        .asciz  "ZIDIZEDO boot ROM\n"
