# Helpers of idle_wait.c: the processor's interrupt switch, and the spin on a RAM word.
    .set noreorder

    .text
# Interrupts on: SR bits 0 and 10 (the interrupt controller's line).
    .globl irq_on
    .type irq_on, @function
irq_on:
    mfc0    $t1, $12
    nop
    ori     $t1, $t1, 0x401
    mtc0    $t1, $12
    jr      $ra
    nop

# Interrupts off: SR bits 0, 8 and 10 cleared.
    .globl irq_off
    .type irq_off, @function
irq_off:
    mfc0    $t1, $12
    li      $t2, ~0x501
    and     $t1, $t1, $t2
    mtc0    $t1, $12
    jr      $ra
    nop

# spin_on_word(a0): reads the word at a0 until it is not 0; returns it.
    .globl spin_on_word
    .type spin_on_word, @function
spin_on_word:
1:  lw      $v0, 0($a0)
    nop
    beq     $v0, $zero, 1b
    nop
    jr      $ra
    nop
