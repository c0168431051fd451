/* Kernel-call vector and table set-up, the two table-address requests, and the small constant routines. */
#include "rom.inc"

/* Vector-stub copy: four words from a0 to a1, each loaded before it is stored, in ascending order. */
        ROUTINE 1FC05AFC
        lw      $t0, 0($a0)
        lw      $t1, 4($a0)
        sw      $t0, 0($a1)
        lw      $t0, 8($a0)
        sw      $t1, 4($a1)
        lw      $t1, 12($a0)
        sw      $t0, 8($a1)
        jr      $ra
        sw      $t1, 12($a1)

/* Kernel-call vector installation: the A0, B0 and C0 stubs to RAM 0xA0, 0xB0 and 0xC0 (the last a tail call). */
        ROUTINE 1FC05B24
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        lui     $a0, 0xBFC0
        addiu   $a0, $a0, 0x6960
        jal     0xBFC05AFC
        addiu   $a1, $zero, 0xA0
        lui     $a0, 0xBFC0
        addiu   $a0, $a0, 0x6970
        jal     0xBFC05AFC
        addiu   $a1, $zero, 0xB0
        lw      $ra, 16($sp)
        addiu   $sp, $sp, 24
        lui     $a0, 0xBFC0
        addiu   $a0, $a0, 0x6980
        j       0xBFC05AFC
        addiu   $a1, $zero, 0xC0

/* Exception-vector installation: the exception stub to RAM 0x80. */
        ROUTINE 1FC05B64
        lui     $a0, 0xBFC0
        addiu   $a0, $a0, 0x6950
        j       0xBFC05AFC
        addiu   $a1, $zero, 0x80

/* Clear the word at a0 + 0x18 (a file control block's error field). */
        ROUTINE 1FC05B94
        jr      $ra
        sw      $zero, 0x18($a0)

        ROUTINE 1FC05B9C
        jr      $ra
        move    $v0, $zero

        ROUTINE 1FC05BA4
        lui     $v0, 0xBFC0
        jr      $ra
        ori     $v0, $v0, 0x0080

/* B0 and C0 table-address requests: the table hook sees the caller's return address first. */
        ROUTINE 1FC05BB0
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        move    $a0, $ra
        jal     0xBFC07E84
        move    $a1, $zero
        lw      $ra, 16($sp)            /* 0xBFC05BC4 */
        addiu   $sp, $sp, 24
        jr      $ra
        addiu   $v0, $zero, 0x49CC

        ROUTINE 1FC05BD8
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        move    $a0, $ra
        jal     0xBFC07E84
        addiu   $a1, $zero, 1
        lw      $ra, 16($sp)            /* 0xBFC05BEC */
        addiu   $sp, $sp, 24
        jr      $ra
        addiu   $v0, $zero, 0x494C

/* A0-table adjustment: A0:00-09 := B0:32-3B, A0:3B-3E := B0:3C-3F, then bit 0 of A0:0B is set. */
        ROUTINE 1FC05C14
        addiu   $t0, $zero, 0x0200
        addiu   $t1, $zero, 0x4A94      /* B0 entry 0x32 */
        addiu   $t2, $zero, 0x0228
1:      lw      $t3, 0($t1)
        addiu   $t1, $t1, 4
        addiu   $t0, $t0, 4
        bne     $t0, $t2, 1b
        sw      $t3, -4($t0)
        lw      $t3, 0x4ABC($zero)      /* B0:3C */
        lw      $t4, 0x4AC0($zero)
        sw      $t3, 0x02EC($zero)      /* A0:3B */
        lw      $t3, 0x4AC4($zero)
        sw      $t4, 0x02F0($zero)
        lw      $t4, 0x4AC8($zero)
        sw      $t3, 0x02F4($zero)
        sw      $t4, 0x02F8($zero)
        lw      $t3, 0x022C($zero)      /* A0:0B */
        nop
        ori     $t3, $t3, 1
        jr      $ra
        sw      $t3, 0x022C($zero)

/* A0-table set-up: 0x300 bytes from the image at RAM 0x464C to the table at 0x200, by the forward copy. */
        ROUTINE 1FC05E54
        addiu   $a0, $zero, 0x0200
        addiu   $a1, $zero, 0x464C
        j       0xBFC085D8
        addiu   $a2, $zero, 0x0300

        ROUTINE 1FC05E6C
        jr      $ra
        move    $v0, $zero
