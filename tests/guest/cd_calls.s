# Kernel calls of the CD-ROM driver for guest programs on the boot ROM: each stub puts the call number in t1
# and jumps through its vector; the kernel returns straight to the caller.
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
    KSTUB cd_seek, 0xA0, 0x78
    KSTUB cd_status, 0xA0, 0x7C
    KSTUB cd_read, 0xA0, 0x7E
    KSTUB cd_set_mode, 0xA0, 0x81
    KSTUB cd_error_bytes, 0xA0, 0x94
    KSTUB cd_init, 0xA0, 0x95
    KSTUB cd_auto_ack, 0xA0, 0x9E
    KSTUB cd_link_records, 0xA0, 0xA2
    KSTUB cd_unlink_records, 0xA0, 0xA3
    KSTUB cd_open_event, 0xB0, 0x08
    KSTUB cd_close_event, 0xB0, 0x09
    KSTUB cd_enable_event, 0xB0, 0x0C
    KSTUB cd_wait_event, 0xB0, 0x0A
    KSTUB cd_enqueue_handler, 0xC0, 0x02
    KSTUB cd_dequeue_handler, 0xC0, 0x03

# The critical section: entered (interrupts off) and left (on) by system call.
    .globl cd_enter_critical
cd_enter_critical:
    li      $a0, 1
    syscall
    jr      $ra
    nop

    .globl cd_exit_critical
cd_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop
