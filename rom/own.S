/* Routines of our own for call-table slots that the system reaches but whose routine is not pinned. They
   live in free ROM and follow the console's public behaviour. */
#include "rom.inc"

/* A0:40, an exception that is neither an interrupt nor a system call: the system stops here. The loop is a
   plain branch to itself, so interrupts are still taken. */
        FREE_ROUTINE own_unresolved_exception
1:      b       1b
        nop

/* A0:A1, a boot or disc error with a0 = type and a1 = code: a disc error (type 0x44) is logged and returns
   to its caller, which goes on; every other type stops the system here likewise. */
        FREE_ROUTINE own_system_error
        addiu   $t0, $zero, 0x44
        beq     $a0, $t0, 2f
        nop
1:      b       1b
        nop
2:      j       own_disc_error
        nop

/* The close entry of the CD-ROM and memory-card devices, and the CD-ROM device's set-up and removal: nothing
   to do; v0 = 0. */
        FREE_ROUTINE own_device_close
        jr      $ra
        move    $v0, $zero

/* C0:15 and C0:17, the serial console's input record: filled in with the serial console; until then they
   return 0. */
        FREE_ROUTINE own_tty_input_store
        jr      $ra
        move    $v0, $zero

        FREE_ROUTINE own_tty_input_take
        jr      $ra
        move    $v0, $zero

/* Every entry of the dummy console but its transfer: nothing to do, success. */
        FREE_ROUTINE own_null_console_entry
        jr      $ra
        move    $v0, $zero

/* The dummy console's transfer (a0 = file control block, a1 = direction): a write hands every byte to the
   debug console port, so that whatever reaches the console (putchar, puts, putc, write, printf) reaches the
   runtime's log once, and answers the count; a read brings nothing. The console's carriage return, which
   its putchar writes for a line feed, reaches the log as the line feed that ends a line there. */
        FREE_ROUTINE own_null_console_transfer
        addiu   $t0, $zero, 2
        bne     $a1, $t0, 3f
        move    $v0, $zero
        lw      $t1, 8($a0)             /* the block's buffer */
        lw      $v0, 12($a0)            /* and count */
        lui     $t2, 0x1F80
        addu    $t3, $t1, $v0
1:      beq     $t1, $t3, 3f
        nop
        lbu     $t0, 0($t1)
        addiu   $t1, $t1, 1
        xori    $t4, $t0, 13
        bne     $t4, $zero, 2f
        nop
        addiu   $t0, $zero, 10
2:      b       1b
        sb      $t0, 0x2080($t2)
3:      jr      $ra
        nop

        .section .free.data.null_console,"a",@progbits
        .globl  null_console_name, null_console_text
null_console_name:
        .asciz  "tty"
null_console_text:
        .asciz  "CONSOLE"
