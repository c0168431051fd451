# Kernel calls of the card driver's test program: each stub puts the call number in t1 and jumps through its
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
    KSTUB card_open_event, 0xB0, 0x08
    KSTUB card_enable_event, 0xB0, 0x0C
    KSTUB card_pad_setup, 0xB0, 0x12
    KSTUB card_init, 0xB0, 0x4A
    KSTUB card_start, 0xB0, 0x4B
    KSTUB card_info, 0xB0, 0x4D
    KSTUB card_write, 0xB0, 0x4E
    KSTUB card_read, 0xB0, 0x4F
    KSTUB card_new_card, 0xB0, 0x50
    KSTUB card_status, 0xB0, 0x5C
    KSTUB card_wait, 0xB0, 0x5D

    .globl card_enter_critical
card_enter_critical:
    li      $a0, 1
    syscall
    jr      $ra
    nop

    .globl card_exit_critical
card_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop

# Planted over the fast path's I_MASK test (at 0x3580, behind its I_MASK load) by the program: counts the
# interrupts the fast path gets this far with, using at and v1 alone (v1 is the I/O base again after it), and
# goes on with the test at 0x3584.
    .globl card_fast_hook
card_fast_hook:
    lui     $at, %hi(card_fast_hooked)
    lw      $v1, %lo(card_fast_hooked)($at)
    nop
    addiu   $v1, $v1, 1
    sw      $v1, %lo(card_fast_hooked)($at)
    lui     $at, 0x0000
    ori     $at, $at, 0x3584
    jr      $at
    lui     $v1, 0x1F80

    .data
    .globl card_fast_hooked
card_fast_hooked:
    .word   0
