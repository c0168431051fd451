# Loops whose second pass leaves the interpreter's decoded block midway, for precise geometry's tracking: each
# pass writes t1 and t2, then (past the way out) writes them again without reading them. The first pass runs
# with nothing in the way (and makes the block's code known as executed); on the second the way out is taken
# and the run ends in the address-error exception, so the shadows of t1 and t2 must be those of the first
# writes of that pass. The host test runs each routine from its symbol to the exception vector, with a0-a2
# holding values and a3 the address of a RAM word. A routine with loads in its loop begins with a load from the
# scratchpad: the first load outside RAM reads the switches under which the interpreter makes RAM loads in line.

    .set noreorder
    .set noat

    .text
    .globl main
    .ent main
main:
    jr      $ra
    move    $v0, $zero
    .end main

# The block is left at a misaligned load.
    .globl exit_misaligned_load
exit_misaligned_load:
    lui     $t8, 0x1F80
    lw      $t8, 0($t8)
1:  addiu   $t1, $a0, 8
    xor     $t2, $a1, $a2
    lw      $t3, 0($a3)          # misaligned on the second pass
    addiu   $t1, $a0, 12
    sll     $t2, $a1, 2
    beq     $zero, $zero, 1b
    addiu   $a3, $a3, 2

# The block is left at a load from the scratchpad (outside RAM), and the misaligned load after it ends the run.
    .globl exit_load_outside_ram
exit_load_outside_ram:
    lui     $t6, 0x1F80
    lw      $t8, 0($t6)
    move    $t5, $a3
1:  addiu   $t1, $a0, 8
    xor     $t2, $a1, $a2
    lw      $t3, 0($a3)          # the scratchpad on the second pass
    lw      $t4, 0($t5)          # misaligned on the second pass
    addiu   $t1, $a0, 12
    sll     $t2, $a1, 2
    addiu   $t5, $t5, 1
    beq     $zero, $zero, 1b
    move    $a3, $t6

# The block is left at a JR to a misaligned address, before the delay slot that writes t1 again.
    .globl exit_misaligned_jr
exit_misaligned_jr:
    la      $t9, 2f
1:  addiu   $t1, $a0, 8
    xor     $t2, $a1, $a2
    jr      $t9                  # misaligned on the second pass
    addiu   $t1, $a0, 12
2:  addiu   $t9, $t9, 2
    beq     $zero, $zero, 1b
    sll     $t2, $a1, 2
