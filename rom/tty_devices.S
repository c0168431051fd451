/* The terminal devices' install routines, reached through A0:98 (serial terminal) and A0:99 (dummy
   terminal) from the console install. Each loads its descriptor into a0 and leaves through B0:47 (add
   device), which returns straight to the caller. The serial terminal's driver and descriptor are not written
   yet: its install keeps its least form, so the dummy terminal (the boot default) is the only one added. */
#include "rom.inc"

        ROUTINE 1FC07DA8
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, 0xBFC0A380 - 0xBFC10000
        addiu   $t2, $zero, 0xB0
        jr      $t2
        addiu   $t1, $zero, 0x47
