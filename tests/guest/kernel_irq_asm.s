# Helpers of kernel_irq.c: the interrupt window and the processor's interrupt switches.
#
# The window is where the program lets an interrupt in. With interrupts off it raises software interrupt 0
# in Cause, then turns interrupts on (SR bits 0, 8 and 10) with one MTC0: the processor takes the exception
# right after that MTC0, whatever else is pending, so the native and the interpreted run take it at the same
# instruction. The kernel's handler chain (the program's own record first) clears the software interrupt.
    .set noreorder

    .text
    .globl irq_window
    .globl irq_window_resume
    .type irq_window, @function
# irq_window(a0, a1, a2, a3): the four arguments are only there to be saved by the exception entry.
irq_window:
    mfc0    $t0, $13
    nop
    ori     $t0, $t0, 0x100
    mtc0    $t0, $13
    mfc0    $t1, $12
    nop
    ori     $t1, $t1, 0x501
    mtc0    $t1, $12
irq_window_resume:
    nop
# Interrupts off: SR bits 0, 8 and 10 cleared (the window closes through here).
    .globl irq_off
    .type irq_off, @function
irq_off:
    mfc0    $t1, $12
    li      $t2, ~0x501
    and     $t1, $t1, $t2
    mtc0    $t1, $12
    jr      $ra
    nop

# Cause as it is now; and Cause with software interrupt 0 cleared (inside the exception, interrupts off).
    .globl read_cause
    .type read_cause, @function
read_cause:
    mfc0    $v0, $13
    jr      $ra
    nop

    .globl clear_soft_interrupt
    .type clear_soft_interrupt, @function
clear_soft_interrupt:
    mfc0    $t0, $13
    li      $t1, ~0x100
    and     $t0, $t0, $t1
    mtc0    $t0, $13
    jr      $ra
    nop
