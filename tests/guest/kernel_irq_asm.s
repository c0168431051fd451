# Helpers of kernel_irq.c: the interrupt window, the processor's interrupt switches and the kernel calls that
# kernel_calls.s does not have.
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
    mfc0    $t1, $12
    li      $t2, ~0x501
    and     $t1, $t1, $t2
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

    .macro KSTUB name, vector, number
    .globl \name
    .type \name, @function
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \number
    .endm

    KSTUB k_set_counter, 0xB0, 0x02
    KSTUB k_stop_counter, 0xB0, 0x05
    KSTUB k_disable_event, 0xB0, 0x0D
    KSTUB k_return_from_exception, 0xB0, 0x17
    KSTUB k_reset_entry_int, 0xB0, 0x18
    KSTUB k_hook_entry_int, 0xB0, 0x19
    KSTUB k_setjmp, 0xA0, 0x13
    KSTUB k_enqueue_handler, 0xC0, 0x02
    KSTUB k_dequeue_handler, 0xC0, 0x03
    KSTUB k_change_clear_counter, 0xC0, 0x0A
