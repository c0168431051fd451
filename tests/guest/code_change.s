# Code that changes under the interpreter while its decoded blocks are hot. `hot_loop` adds the word at
# `hot_patch` (addiu v0, v0, 1) 300 times. main runs it, stores a new instruction there (addiu v0, v0, 3) and runs
# it again, returning (first sum << 16) | second sum. The host test also rewrites the loop between runs by DMA and
# by copying `hot_loop_alt` over it as a loader copies a program (tests/cpu).

    .set noreorder
    .set noat

    .text
    .globl main
    .ent main
main:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     hot_loop
    nop
    sw      $v0, 0($sp)
    la      $t0, hot_patch
    lui     $t1, 0x2442
    ori     $t1, $t1, 3
    sw      $t1, 0($t0)
    jal     hot_loop
    nop
    lw      $t2, 0($sp)
    lw      $ra, 4($sp)
    sll     $t2, $t2, 16
    or      $v0, $v0, $t2
    jr      $ra
    addiu   $sp, $sp, 8
    .end main

# v0 = 300 x the increment at hot_patch; the loop's body is one block ending in its branch.
    .globl hot_loop
hot_loop:
    move    $v0, $zero
    li      $t0, 300
1:
    .globl hot_patch
hot_patch:
    addiu   $v0, $v0, 1
    sll     $t3, $v0, 2
    xor     $t3, $t3, $t0
    addiu   $t0, $t0, -1
    bne     $t0, $zero, 1b
    nop
    jr      $ra
    nop
    .globl hot_loop_end
hot_loop_end:

# The same loop with another body, position-independent: copied over hot_loop it gives v0 = 300 x 5 + 300.
    .globl hot_loop_alt
hot_loop_alt:
    move    $v0, $zero
    li      $t0, 300
1:  addiu   $v0, $v0, 5
    addiu   $v0, $v0, 1
    xor     $t3, $t3, $t0
    addiu   $t0, $t0, -1
    bne     $t0, $zero, 1b
    nop
    jr      $ra
    nop
