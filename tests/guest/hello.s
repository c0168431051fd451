# Sums 1..100 (5050) with the counter's decrement in the branch delay slot, which runs on both paths.

    .set noreorder
    .text
    .globl main
    .ent main
main:
    li      $t0, 100
    li      $t1, 1
    move    $v0, $zero
1:  addu    $v0, $v0, $t0
    bne     $t0, $t1, 1b
    addiu   $t0, $t0, -1
    jr      $ra
    nop
    .end main
