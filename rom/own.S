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

/* A device entry that the device does not offer (a0 = file control block): error 22 in the block, -1. */
        FREE_ROUTINE own_device_unsupported
        addiu   $t0, $zero, 22
        sw      $t0, 0x18($a0)
        jr      $ra
        addiu   $v0, $zero, -1

/* C0:15 and C0:17, the console's character input (a0 = input record). The record's 256 bytes from +0xC are a
   circular buffer: C0:15 stores at the pointer in word 1 (+4) and advances it, C0:17 takes at the pointer in
   word 2 (+8) and advances that; equal pointers mean empty. A character that would make them equal (a full
   buffer, 255 characters) is dropped. C0:17 on an empty buffer answers -1 and moves nothing. */
        FREE_ROUTINE own_tty_input_store
        lw      $t0, 4($a0)
        lw      $t1, 8($a0)
        addiu   $t2, $t0, 1
        addiu   $t3, $a0, 0x10C
        bne     $t2, $t3, 1f
        nop
        addiu   $t2, $a0, 0xC
1:      beq     $t2, $t1, 2f
        nop
        sb      $a1, 0($t0)
        sw      $t2, 4($a0)
2:      jr      $ra
        move    $v0, $zero

        FREE_ROUTINE own_tty_input_take
        lw      $t0, 8($a0)
        lw      $t1, 4($a0)
        nop
        beq     $t0, $t1, 2f
        addiu   $v0, $zero, -1
        lbu     $v0, 0($t0)
        addiu   $t0, $t0, 1
        addiu   $t3, $a0, 0x10C
        bne     $t0, $t3, 1f
        nop
        addiu   $t0, $a0, 0xC
1:      sw      $t0, 8($a0)
2:      jr      $ra
        nop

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
