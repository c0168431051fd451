# The kernel calls the demo makes: each stub puts the call number in t1 and jumps through its table's vector at
# 0xA0 or 0xB0; the kernel returns straight to the caller. The critical section is entered and left by system
# call, as every program does it.
    .set noreorder

    .macro KCALL name, vector, number
    .globl \name
    .type \name, @function
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \number
    .endm

    .text
    KCALL k_printf, 0xA0, 0x3F
    KCALL k_bu_init, 0xA0, 0x55
    KCALL k_open_event, 0xB0, 0x08
    KCALL k_wait_event, 0xB0, 0x0A
    KCALL k_enable_event, 0xB0, 0x0C
    KCALL k_pad_setup, 0xB0, 0x12
    KCALL k_open, 0xB0, 0x32
    KCALL k_write, 0xB0, 0x35
    KCALL k_close, 0xB0, 0x36
    KCALL k_first_file, 0xB0, 0x42
    KCALL k_next_file, 0xB0, 0x43
    KCALL k_erase, 0xB0, 0x45
    KCALL k_card_init, 0xB0, 0x4A
    KCALL k_card_start, 0xB0, 0x4B
    KCALL k_card_info, 0xB0, 0x4D
    KCALL k_card_read, 0xB0, 0x4F
    KCALL k_card_new_card, 0xB0, 0x50
    KCALL k_font_glyph, 0xB0, 0x51
    KCALL k_card_wait, 0xB0, 0x5D
    KCALL k_cd_read_sectors, 0xA0, 0xA5

    .globl k_enter_critical
    .type k_enter_critical, @function
k_enter_critical:
    li      $a0, 1
    syscall
    jr      $ra
    nop

    .globl k_exit_critical
    .type k_exit_critical, @function
k_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop
