# Routines for the interpreter's edge cases; the host test runs each one on its own, by the address the symbol
# map gives, and checks registers and state afterwards. main only returns 0 so that the program links.

    .set noreorder
    .set noat

    .text
    .globl main
    .ent main
main:
    jr      $ra
    move    $v0, $zero
    .end main

# Position-independent: the test copies it below 64 KiB, where loads keep their delay slot.
# a0 = address of a word. v0 = t0 right after the load (its delay slot), v1 = t0 one instruction later.
    .globl ld_delay_probe
ld_delay_probe:
    li      $t0, 0x1111
    lw      $t0, 0($a0)
    addu    $v0, $t0, $zero
    addu    $v1, $t0, $zero
    jr      $ra
    nop
    .globl ld_delay_probe_end
ld_delay_probe_end:

# An LWL of the loaded register in the load's delay slot merges into the loaded value.
    .globl ld_delay_lwl
ld_delay_lwl:
    li      $t0, 0x1111
    lw      $t0, 0($a0)
    lwl     $t0, 5($a0)
    addu    $v0, $t0, $zero
    jr      $ra
    nop
    .globl ld_delay_lwl_end
ld_delay_lwl_end:

# A jump in a branch's delay slot: not executed, recorded; the branch still goes to its target.
    .globl delay_branch
delay_branch:
    beq     $zero, $zero, 1f
    j       2f
    nop
1:  li      $v0, 1
    jr      $ra
    nop
2:  li      $v0, 2
    jr      $ra
    nop

    .globl misaligned_jr
misaligned_jr:
    li      $t0, 0x80010002
    jr      $t0
    nop

    .globl misaligned_lw
misaligned_lw:
    lw      $t0, 1($a0)
    nop

    .globl misaligned_sh
misaligned_sh:
    sh      $t0, 1($a0)
    nop

# SYSCALL 1 (EnterCriticalSection) is carried out in place: v0 = the old interrupt enable.
    .globl syscall_enter_critical
syscall_enter_critical:
    li      $a0, 1
    syscall 0
    jr      $ra
    addiu   $v1, $v0, 0x100

    .globl break_here
break_here:
    break   0x123
    nop

# Counts a1 down to zero: a loop that changes nothing but its counter.
    .globl countdown
countdown:
1:  bnez    $a1, 1b
    addiu   $a1, $a1, -1
    jr      $ra
    nop

# Waits for the word at a0 to become non-zero, changing no register.
    .globl busy_wait
busy_wait:
1:  lw      $t1, 0($a0)
    nop
    beqz    $t1, 1b
    nop
    jr      $ra
    nop

# Stores a0 + a1 at a2 and returns it; the lockstep test records and replays it.
    .globl store_sum
store_sum:
    lw      $t0, 0($a0)
    lw      $t1, 0($a1)
    addu    $v0, $t0, $t1
    sw      $v0, 0($a2)
    jr      $ra
    nop

# Calls native_target (its page stays clean so its native code is valid) and adds 1 to what it returns.
    .globl call_native
call_native:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     native_target
    li      $v0, 0
    addiu   $v0, $v0, 1
    lw      $ra, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8

# A function that calls itself forever through the dispatcher.
    .globl self_call
self_call:
    jal     self_call
    nop

    .section .text.native, "ax", @progbits
    .align 12
    .globl native_target
native_target:
    jr      $ra
    li      $v0, 7
    .globl native_target_end
native_target_end:
