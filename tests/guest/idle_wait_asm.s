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

# spin_on_gpustat_field(): reads GPUSTAT until its field bit (31) changes at the next vertical blank; returns the
# GPUSTAT read last.
    .globl spin_on_gpustat_field
    .type spin_on_gpustat_field, @function
spin_on_gpustat_field:
    lui     $t0, 0x1F80
    lw      $t1, 0x1814($t0)
    lui     $t2, 0x8000
    and     $t1, $t1, $t2
1:  lw      $v0, 0x1814($t0)
    nop
    and     $t3, $v0, $t2
    beq     $t3, $t1, 1b
    nop
    jr      $ra
    nop

# spin_on_vblank_line(): with interrupts off, reads I_STAT until the vertical blank's line (bit 0) is up, then
# acknowledges it; returns the I_STAT read last.
    .globl spin_on_vblank_line
    .type spin_on_vblank_line, @function
spin_on_vblank_line:
    lui     $t0, 0x1F80
1:  lw      $v0, 0x1070($t0)
    nop
    andi    $t1, $v0, 1
    beq     $t1, $zero, 1b
    nop
    li      $t1, -2
    sw      $t1, 0x1070($t0)
    jr      $ra
    nop

# spin_on_counter2(): reads root counter 2's value until it differs from the first read (a timer poll: each read
# needs the counter at its own cycle); returns the value read last.
    .globl spin_on_counter2
    .type spin_on_counter2, @function
spin_on_counter2:
    lui     $t0, 0x1F80
    lhu     $t1, 0x1120($t0)
1:  lhu     $v0, 0x1120($t0)
    nop
    beq     $v0, $t1, 1b
    nop
    jr      $ra
    nop
