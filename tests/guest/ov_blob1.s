# The first code blob of the overlay host (ov_host.c): a table of its functions, then the functions.
    .set noreorder
    .text
    .globl blob_table
blob_table:
    .word f_sum, f_selfmod

# v0 = 3 + 6 + ... + 3 * a0: a counted loop.
f_sum:
    move    $v0, $zero
    move    $t0, $a0
1:  sll     $t1, $t0, 1
    addu    $t1, $t1, $t0
    addu    $v0, $v0, $t1
    addiu   $t0, $t0, -1
    bnez    $t0, 1b
    nop
    jr      $ra
    nop

# Rewrites an instruction further on in its own code ("addiu $v0, $a0, 1" becomes "addiu $v0, $a0, 2") and
# runs it: v0 = a0 + 2.
f_selfmod:
    lui     $t0, %hi(site)
    addiu   $t0, $t0, %lo(site)
    lui     $t1, 0x2482
    ori     $t1, $t1, 0x0002
    sw      $t1, 0($t0)
    nop
    nop
site:
    addiu   $v0, $a0, 1
    jr      $ra
    nop
