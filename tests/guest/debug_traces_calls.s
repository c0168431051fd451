# Kernel calls of the debug server's trace program: each stub puts the call number in t1 and jumps through its
# vector; the kernel returns straight to the caller.
    .set noreorder

    .macro KSTUB name, vector, number
    .globl \name
    .type \name, @function
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \number
    .endm

    .text
    KSTUB k_putchar, 0xA0, 0x3C
    KSTUB k_open_event, 0xB0, 0x08
    KSTUB k_enable_event, 0xB0, 0x0C
    KSTUB k_open_thread, 0xB0, 0x0E
    KSTUB k_close_thread, 0xB0, 0x0F
    KSTUB k_change_thread, 0xB0, 0x10

    .globl k_exit_critical
k_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop

    # Jumps to the address in a0 (the program's last act).
    .globl jump_to
jump_to:
    jr      $a0
    nop
