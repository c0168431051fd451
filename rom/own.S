/* Routines of our own for call-table slots that the system reaches but whose routine is not pinned. They
   live in free ROM and follow the console's public behaviour. */
#include "rom.inc"

/* A0:40, an exception that is neither an interrupt nor a system call: the system stops here. The loop is a
   plain branch to itself, so interrupts are still taken. */
        FREE_ROUTINE own_unresolved_exception
1:      b       1b
        nop

/* A0:A1, a boot or disc error with a0 = type and a1 = code: the system stops here likewise. */
        FREE_ROUTINE own_system_error
1:      b       1b
        nop

/* The close entry of the CD-ROM and memory-card devices: nothing to release; v0 = 0. */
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
