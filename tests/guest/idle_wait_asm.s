# Helpers of idle_wait.c (interrupts off comes from kernel_irq_asm.s): interrupts on, and the spin on a RAM word.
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
