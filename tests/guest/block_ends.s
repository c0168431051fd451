# Straight-line code and branches of every kind the interpreter's block runs end at or run through, for the tool
# entry's blocks (tests/cpu). Each of 40 rounds calls two loops placed 4 KiB apart, so that they share their cache
# lines and each call starts on lines the other took (blocks that miss the cache), by JAL and by JALR; stores a word
# to the scratchpad and reads it back inside straight-line code (a load that leaves RAM); multiplies; rewrites an
# instruction of `patched` and calls it; and ends in a branch whose delay slot stores. main returns a checksum.

    .set noreorder
    .set noat

    .text
    .globl main
    .ent main
main:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    sw      $s1, 4($sp)
    li      $s0, 40
    move    $s1, $zero
round:
    jal     alias_a
    move    $a0, $s0
    addu    $s1, $s1, $v0
    la      $t0, alias_b
    jalr    $t0
    move    $a0, $s1
    xor     $s1, $s1, $v0
    mult    $s1, $s0
    mflo    $t1
    addu    $s1, $s1, $t1
    lui     $t2, 0x1F80
    sw      $s1, 0x10($t2)
    addiu   $t3, $s1, 7
    lw      $t4, 0x10($t2)
    sll     $t3, $t3, 1
    addu    $s1, $t4, $t3
    # patch becomes addiu v0, v0, (round & 0xFF)
    andi    $t5, $s0, 0xFF
    lui     $t6, 0x2442
    or      $t6, $t6, $t5
    la      $t7, patch
    sw      $t6, 0($t7)
    # the link register loaded just before the call (the call ends its load overlap)
    lw      $ra, 12($sp)
    addiu   $t8, $s0, 1
    jal     patched
    nop
    addu    $s1, $s1, $v0
    addiu   $s0, $s0, -1
    bne     $s0, $zero, round
    sw      $s1, 0($sp)
    lw      $v0, 0($sp)
    lw      $s1, 4($sp)
    lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end main

    .globl patched
patched:
    li      $v0, 5
    .globl patch
patch:
    addiu   $v0, $v0, 1
    jr      $ra
    sll     $v0, $v0, 1

# v0 from a0 over 12 iterations of a body three cache lines long: loads and a store to `buffer`. The routine
# begins a word into its cache line (a refill from there costs less).
    .balign 4096
    nop
    .globl alias_a
alias_a:
    la      $t0, buffer
    li      $t1, 12
    move    $v0, $a0
1:  lw      $t2, 0($t0)
    addiu   $t1, $t1, -1
    addu    $t2, $t2, $v0
    srl     $t3, $t2, 3
    xor     $v0, $v0, $t3
    lhu     $t4, 2($t0)
    sltu    $t5, $t4, $v0
    addu    $v0, $v0, $t5
    sll     $t6, $v0, 2
    subu    $v0, $t6, $v0
    sw      $v0, 4($t0)
    bgtz    $t1, 1b
    addiu   $t0, $t0, 8
    jr      $ra
    nop

# The same shape with other operations, at the same cache lines as alias_a, two words into its first.
    .balign 4096
    nop
    nop
    .globl alias_b
alias_b:
    la      $t0, buffer
    li      $t1, 12
    move    $v0, $a0
1:  lbu     $t2, 1($t0)
    addiu   $t1, $t1, -1
    or      $t2, $t2, $v0
    sra     $t3, $t2, 2
    addu    $v0, $v0, $t3
    lh      $t4, 6($t0)
    slt     $t5, $t4, $v0
    xor     $v0, $v0, $t5
    sll     $t6, $v0, 3
    addu    $v0, $t6, $v0
    sb      $v0, 3($t0)
    bne     $t1, $zero, 1b
    addiu   $t0, $t0, 8
    jr      $ra
    nop

    .data
    .balign 4
buffer:
    .space  128
