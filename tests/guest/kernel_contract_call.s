# u32 call_marked(const u32* call, u32* dump): makes the kernel call call[0] (vector), call[1] (number) with
# a0-a3 = call[2..5], every other register but t1, t2, sp, ra, k0 and k1 holding a marker
# (0xC0DE0000 | register number; 32 for HI, 33 for LO). Afterwards dump[1..31] holds the registers, dump[32]
# and dump[33] HI and LO, dump[0] the stack pointer before the call. Returns the call's v0.
    .set noreorder
    .set noat

    .macro MARKER reg
    li      $\reg, 0xC0DE0000 | \reg
    .endm

    .text
    .globl call_marked
call_marked:
    addiu   $sp, $sp, -0xD0
    .irp r, 16,17,18,19,20,21,22,23
    sw      $\r, 0x10 + 4 * (\r - 16)($sp)
    .endr
    sw      $gp, 0x30($sp)
    sw      $fp, 0x34($sp)
    sw      $ra, 0x38($sp)
    sw      $a1, 0x3C($sp)
    sw      $sp, 0x40($sp)              # dump[0]
    lw      $t2, 0($a0)
    lw      $t1, 4($a0)
    lw      $a1, 12($a0)
    lw      $a2, 16($a0)
    lw      $a3, 20($a0)
    lw      $a0, 8($a0)
    li      $1, 0xC0DE0000 | 32
    mthi    $1
    li      $1, 0xC0DE0000 | 33
    mtlo    $1
    .irp r, 1,2,3,8,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,30
    MARKER  \r
    .endr
    jalr    $t2
    nop
    .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    sw      $\r, 0x40 + 4 * \r($sp)
    .endr
    mfhi    $1
    sw      $1, 0x40 + 128($sp)
    mflo    $1
    sw      $1, 0x40 + 132($sp)
    lw      $a1, 0x3C($sp)
    addiu   $t0, $sp, 0x40
    addiu   $t3, $sp, 0x40 + 136
1:  lw      $t4, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t4, 0($a1)
    bne     $t0, $t3, 1b
    addiu   $a1, $a1, 4
    .irp r, 16,17,18,19,20,21,22,23
    lw      $\r, 0x10 + 4 * (\r - 16)($sp)
    .endr
    lw      $gp, 0x30($sp)
    lw      $fp, 0x34($sp)
    lw      $ra, 0x38($sp)
    jr      $ra
    addiu   $sp, $sp, 0xD0
