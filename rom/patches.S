/* The code-patch routines that rewrite what the B0/C0 table hook recognises (a0 = the recognised code; v0 = 1,
   rewritten; those that leave code alone live with the hook), and the two accessors of the CD-ROM driver's
   words. */
#include "rom.inc"

/* The card status test becomes a jump over its wait, and the card driver's flag says so. */
        ROUTINE 1FC08078
        lui     $v0, 0x1000
        sw      $v0, 8($a0)
        addiu   $v1, $zero, 1
        sw      $v1, 0x4BFC($zero)
        sw      $zero, 12($a0)
        sw      $zero, 20($a0)
        jr      $ra
        addiu   $v0, $zero, 1

/* A serial wait loop becomes a jump past it; the driver's own wait takes the given count instead. */
        .macro  SERIAL_WAIT count
        lui     $v0, 0x1000
        addiu   $v0, $v0, 9
        sw      $v0, 8($a0)
        addiu   $v1, $zero, \count
        move    $v0, $zero
        sw      $v1, 0x4C04($v0)
        sw      $zero, 12($a0)
        jr      $ra
        addiu   $v0, $zero, 1
        .endm

        ROUTINE 1FC080AC
        SERIAL_WAIT 200
        ROUTINE 1FC080D0
        SERIAL_WAIT 40

/* The CD-ROM response bytes to the caller's two bytes; v0 = the second. */
        ROUTINE 1FC03CEC
        lbu     $v0, 0x5EED($zero)
        nop
        sb      $v0, 0($a0)
        lbu     $v0, 0x5EEC($zero)
        nop
        jr      $ra
        sb      $v0, 0($a1)

/* Sets acknowledge flag a0 (0 CD-ROM, 1 DMA) to a1; v0 = its previous value. */
        ROUTINE 1FC03D0C
        sll     $a0, $a0, 2
        addiu   $a0, $a0, 0x5ED8
        lw      $v0, 0($a0)
        jr      $ra
        sw      $a1, 0($a0)
