/* The memory-card file system's frame checksum: byte 127 of every header, directory and broken-sector list
   frame holds the exclusive-or of its bytes 0..126. */
#include "rom.inc"

/* v0 := the exclusive-or of bytes 0..126 of the frame at a0; a0 left at byte 127. */
        .macro  XOR_BYTES
        move    $v0, $zero
        addiu   $v1, $a0, 127
1:      lbu     $t0, 0($a0)
        addiu   $a0, $a0, 1
        bne     $a0, $v1, 1b
        xor     $v0, $v0, $t0
        .endm

/* Set (a0 = frame): byte 127 := the exclusive-or of bytes 0..126. */
        ROUTINE 1FC0039C
        XOR_BYTES
        jr      $ra
        sb      $v0, 0($a0)

/* Test (a0 = frame): 1 when byte 127 equals the exclusive-or of bytes 0..126, else 0; the frame unchanged. */
        ROUTINE 1FC003C4
        XOR_BYTES
        lbu     $t0, 0($a0)
        nop
        xor     $v0, $v0, $t0
        jr      $ra
        sltiu   $v0, $v0, 1
