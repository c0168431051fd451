/* The vector stubs that are copied into low RAM (exception vector 0x80, kernel-call vectors 0xA0, 0xB0,
   0xC0), the printf call stub, and the four string routines the boot code uses. The stubs' words are fixed:
   the execution core recognises the kernel-call stub shape at 0xA0/0xB0/0xC0. */
#include "rom.inc"

/* Exception stub: k0 := 0x27AC, jump to the kernel's exception entry. */
        ROUTINE 1FC06950
        lui     $k0, 0
        addiu   $k0, $k0, 0x27AC
        jr      $k0
        nop

/* Kernel-call stubs: t0 := dispatcher, jump through t0; the fourth word is copied, never run. */
        ROUTINE 1FC06960
        addiu   $t0, $zero, 0x2A80
        jr      $t0
        nop
        .word   0
        ROUTINE 1FC06970
        addiu   $t0, $zero, 0x2AA0
        jr      $t0
        nop
        .word   0
        ROUTINE 1FC06980
        addiu   $t0, $zero, 0x2AC0
        jr      $t0
        nop
        .word   0

/* Call stub for A0:3F (printf): the arguments pass through, t1 is set in the delay slot. */
        ROUTINE 1FC06990
        addiu   $t2, $zero, 0xA0
        jr      $t2
        addiu   $t1, $zero, 0x3F

/* White-space test: v0 = 1 for 0x20 and 9..13, else 0; a0 ends decremented by 9 unless it was 0x20. */
        ROUTINE 1FC0699C
        addiu   $v0, $zero, 0x20
        beq     $a0, $v0, 1f
        addiu   $v0, $zero, 1
        addiu   $a0, $a0, -9
        sltiu   $v0, $a0, 5
1:      jr      $ra
        nop

/* Bounded compare of a0 and a1, at most a2 bytes, as signed bytes: v0 = first - second at the first
   difference, else 0. */
        ROUTINE 1FC069B8
1:      beq     $a2, $zero, 2f
        move    $v0, $zero
        lb      $t0, 0($a0)
        lb      $t1, 0($a1)
        addiu   $a2, $a2, -1
        bne     $t0, $t1, 3f
        addiu   $a0, $a0, 1
        bne     $t0, $zero, 1b
        addiu   $a1, $a1, 1
2:      jr      $ra
        nop
3:      jr      $ra
        subu    $v0, $t0, $t1

/* String copy a1 -> a0 including the terminator; both pointers end one past it, v0 = 0. */
        ROUTINE 1FC06A8C
1:      lb      $v0, 0($a1)
        addiu   $a1, $a1, 1
        sb      $v0, 0($a0)
        bne     $v0, $zero, 1b
        addiu   $a0, $a0, 1
        jr      $ra
        nop

/* String append: a0 advances to its terminator, then a1 is copied there and terminated; v0 = 0. */
        ROUTINE 1FC06AA8
1:      lb      $v0, 0($a0)
        nop
        beq     $v0, $zero, 2f
        nop
        b       1b
        addiu   $a0, $a0, 1
2:      lb      $v0, 0($a1)
        addiu   $a1, $a1, 1
        beq     $v0, $zero, 3f
        nop
        sb      $v0, 0($a0)
        b       2b
        addiu   $a0, $a0, 1
3:      jr      $ra
        sb      $zero, 0($a0)
