/* Non-local exits and threads: the exception-exit buffer pointer's two setters, the kernel's jump-buffer
   save and restore (ra, sp, fp, s0-s7, gp), and finding, opening, closing and changing threads. A thread
   handle's low 16 bits select its record (base + 192 * index), unchecked. */
#include "rom.inc"

/* The default exception exit: the buffer at 0x4B4C. */
        ROUTINE 1FC05B74
        addiu   $t0, $zero, 0x4B4C
        sw      $t0, 0x4BF8($zero)
        jr      $ra
        nop

/* A custom exception exit: the buffer at a0. */
        ROUTINE 1FC05B88
        jr      $ra
        sw      $a0, 0x4BF8($zero)

        ROUTINE 1FC066B0
        sw      $ra, 0x00($a0)
        sw      $sp, 0x04($a0)
        sw      $fp, 0x08($a0)
        sw      $s0, 0x0C($a0)
        sw      $s1, 0x10($a0)
        sw      $s2, 0x14($a0)
        sw      $s3, 0x18($a0)
        sw      $s4, 0x1C($a0)
        sw      $s5, 0x20($a0)
        sw      $s6, 0x24($a0)
        sw      $s7, 0x28($a0)
        sw      $gp, 0x2C($a0)
        jr      $ra
        move    $v0, $zero

        ROUTINE 1FC066EC
        lw      $ra, 0x00($a0)
        lw      $sp, 0x04($a0)
        lw      $fp, 0x08($a0)
        lw      $s0, 0x0C($a0)
        lw      $s1, 0x10($a0)
        lw      $s2, 0x14($a0)
        lw      $s3, 0x18($a0)
        lw      $s4, 0x1C($a0)
        lw      $s5, 0x20($a0)
        lw      $s6, 0x24($a0)
        lw      $s7, 0x28($a0)
        lw      $gp, 0x2C($a0)
        jr      $ra
        move    $v0, $a1

/* v0 = index of the first free thread record (status 0x1000), or -1; changes v0, v1, a0, a1, HI, LO. */
        ROUTINE 1FC06834
        lw      $a0, 0x114($zero)
        addiu   $a1, $zero, 192
        nop
        divu    $zero, $a0, $a1
        lw      $v1, 0x110($zero)
        mflo    $a0                     /* the record count */
        move    $v0, $zero
1:      beq     $v0, $a0, 2f
        nop
        lw      $a1, 0($v1)
        nop
        addiu   $a1, $a1, -0x1000
        beq     $a1, $zero, 3f
        nop
        addiu   $v0, $v0, 1
        b       1b
        addiu   $v1, $v1, 192
2:      addiu   $v0, $zero, -1
3:      jr      $ra
        nop

/* Open a thread (start a0, stack a1, gp a2): 0xFF000000 + index, or -1 with nothing written. */
        ROUTINE 1FC0688C
        addiu   $sp, $sp, -24
        sw      $ra, 0x14($sp)
        move    $t1, $a0
        jal     0xBFC06834
        move    $t0, $a1
        addiu   $t2, $zero, -1          /* 0xBFC068A0 */
        beq     $v0, $t2, 1f
        sll     $t2, $v0, 7
        sll     $t3, $v0, 6
        addu    $t2, $t2, $t3
        lw      $t3, 0x110($zero)
        nop
        addu    $t3, $t3, $t2
        addiu   $t4, $zero, 0x4000
        sw      $t4, 0x00($t3)
        addiu   $t4, $zero, 0x1000
        sw      $t4, 0x04($t3)
        sw      $t0, 0x7C($t3)
        sw      $t0, 0x80($t3)
        sw      $t1, 0x88($t3)
        sw      $a2, 0x78($t3)
        lui     $t2, 0xFF00
        or      $v0, $v0, $t2
1:      lw      $ra, 0x14($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

        .macro  THREAD_RECORD reg
        andi    $a0, $a0, 0xFFFF
        sll     $t0, $a0, 7
        sll     $t1, $a0, 6
        addu    $t0, $t0, $t1
        lw      \reg, 0x110($zero)
        nop
        addu    \reg, \reg, $t0
        .endm

/* Close: the record is free; v0 = 1. */
        ROUTINE 1FC068F8
        THREAD_RECORD $t1
        addiu   $t0, $zero, 0x1000
        sw      $t0, 0($t1)
        jr      $ra
        addiu   $v0, $zero, 1

/* Change: system call 3 switches to the record in a1; the routine returns when this thread runs again. */
        ROUTINE 1FC06924
        THREAD_RECORD $a1
        addiu   $a0, $zero, 3
        syscall
        jr      $ra
        nop

/* Decimal conversion without an end position: strtol(a0, 0, 10); its second entry. */
        ROUTINE 1FC05C00
        addiu   $a2, $zero, 10
        j       0xBFC086E8
        move    $a1, $zero
        ROUTINE 1FC05C0C
        j       0xBFC05C00
        nop
