# The second code blob of the overlay host (ov_host.c), loaded over the first: a table, then the functions.
    .set noreorder
    .text
    .globl blob_table
blob_table:
    .word g_square, g_const

# v0 = a0 * a0 - 7.
g_square:
    mult    $a0, $a0
    mflo    $v0
    addiu   $v0, $v0, -7
    jr      $ra
    nop

# v0 = 5; the host rewrites this instruction from outside.
g_const:
    ori     $v0, $zero, 5
    jr      $ra
    nop
