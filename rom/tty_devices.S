/* The dummy terminal's install routine, reached through A0:99 from the console install (the boot default):
   it loads its descriptor into a0 and leaves through B0:47 (add device), which returns straight to the
   caller. The serial terminal's install is beside its driver. */
#include "rom.inc"

        ROUTINE 1FC07DA8
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, 0xBFC0A380 - 0xBFC10000
        addiu   $t2, $zero, 0xB0
        jr      $t2
        addiu   $t1, $zero, 0x47
