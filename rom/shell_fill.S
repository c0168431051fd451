/* The boot shell's byte fill (RAM 0x80030C60), which the tracker's module load uses to clear its channel
   records: a0 = address, a1 = byte, a2 = count; one byte store each, upward; v0 = a0. Changes v1 and a2. */
#include "rom.inc"

        ROUTINE 1FC0B160
        beq     $a2, $zero, 2f
        move    $v1, $a0
1:      sb      $a1, 0($v1)
        addiu   $a2, $a2, -1
        bne     $a2, $zero, 1b
        addiu   $v1, $v1, 1
2:      jr      $ra
        move    $v0, $a0
