# Kernel calls for guest programs that run on the boot ROM (psx-exe-run --bios): each stub puts the call
# number in t1 and jumps through its vector; the kernel returns straight to the caller.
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
    KSTUB k_malloc, 0xA0, 0x33
    KSTUB k_free, 0xA0, 0x34
    KSTUB k_realloc, 0xA0, 0x38
    KSTUB k_init_heap, 0xA0, 0x39
    KSTUB k_deliver_event, 0xB0, 0x07
    KSTUB k_open_event, 0xB0, 0x08
    KSTUB k_close_event, 0xB0, 0x09
    KSTUB k_wait_event, 0xB0, 0x0A
    KSTUB k_test_event, 0xB0, 0x0B
    KSTUB k_enable_event, 0xB0, 0x0C
    KSTUB k_start_counter, 0xB0, 0x04
    KSTUB k_spare_b0, 0xB0, 0x5E
    KSTUB k_open_thread, 0xB0, 0x0E
    KSTUB k_close_thread, 0xB0, 0x0F
    KSTUB k_change_thread, 0xB0, 0x10
    KSTUB k_set_counter, 0xB0, 0x02
    KSTUB k_stop_counter, 0xB0, 0x05
    KSTUB k_return_from_exception, 0xB0, 0x17
    KSTUB k_reset_entry_int, 0xB0, 0x18
    KSTUB k_hook_entry_int, 0xB0, 0x19
    KSTUB k_setjmp, 0xA0, 0x13
    KSTUB k_enqueue_handler, 0xC0, 0x02
    KSTUB k_dequeue_handler, 0xC0, 0x03
    KSTUB k_change_clear_counter, 0xC0, 0x0A
    KSTUB k_open, 0xB0, 0x32
    KSTUB k_lseek, 0xB0, 0x33
    KSTUB k_read, 0xB0, 0x34
    KSTUB k_write, 0xB0, 0x35
    KSTUB k_close, 0xB0, 0x36
    KSTUB k_firstfile, 0xB0, 0x42
    KSTUB k_nextfile, 0xB0, 0x43
    KSTUB k_cd_start, 0xA0, 0x54
    KSTUB k_cd_chdir, 0xA0, 0x64
    KSTUB k_cd_read_sectors, 0xA0, 0xA5
    KSTUB k_cd_status, 0xA0, 0xA6

# Leaving the critical section the kernel hands a program over in.
    .globl k_exit_critical
k_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop
