# Kernel calls of the pad driver's test program: each stub puts the call number in t1 and jumps through its
# vector; the kernel returns straight to the caller. The critical section is entered and left by system call.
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
    KSTUB pad_init_word, 0xB0, 0x15
    KSTUB pad_setup, 0xB0, 0x12
    KSTUB pad_start, 0xB0, 0x13
    KSTUB pad_stop, 0xB0, 0x14
    KSTUB pad_change_ack, 0xB0, 0x5B
    KSTUB pad_enqueue_handler, 0xC0, 0x02
    KSTUB pad_dequeue_handler, 0xC0, 0x03
    KSTUB pad_change_clear_counter, 0xC0, 0x0A
    KSTUB pad_convert, 0xB0, 0x16
    KSTUB card_init, 0xB0, 0x4A
    KSTUB card_start, 0xB0, 0x4B
    KSTUB card_stop, 0xB0, 0x4C

    .globl pad_enter_critical
pad_enter_critical:
    li      $a0, 1
    syscall
    jr      $ra
    nop

    .globl pad_exit_critical
pad_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop
