/* The boot shell's CD-ROM driver data: the two names the directory search looks for, the kernel's boot
   files, and the driver's three case tables. Table entries that the chain never needs name the poll's
   return: a response the driver does not expect is acknowledged and dropped. No entry for states 8 and 12
   takes the Pause completion, so it stays for states 9 and 13 that wait for it (the poll sees the
   transfer end before it services the next interrupt). Shell data lies at RAM 0x80030000 + (ROM address -
   0x1FC0A500). */
#include "rom.inc"

/* The nine-character search name (RAM 0x800434E8) and the twelve-character one (RAM 0x800434F4). */
        DATA    1FC1D9E8
        .asciz  "PSX.EXE;1"
        .byte   0, 0
        .asciz  "SYSTEM.CNF;1"

/* Type table (RAM 0x800435B4): interrupt types 1..5. Type 4 (data end) has no case. */
        DATA    1FC1DAB4
        .word   r_1FC0B484, r_1FC0B4D0, r_1FC0B7A0, r_1FC0B378, r_1FC0B888

/* Completion table (RAM 0x800435C8): states 1..13. */
        DATA    1FC1DAC8
        .word   r_1FC0B514, r_1FC0B538, r_1FC0B378, r_1FC0B558, r_1FC0B378, r_1FC0B378, r_1FC0B378
        .word   r_1FC0B378, r_1FC0B594, r_1FC0B378, r_1FC0B378, r_1FC0B378, r_1FC0B760

/* Acknowledge table (RAM 0x800435FC): states 1..10. */
        DATA    1FC1DAFC
        .word   r_1FC0B378, r_1FC0B378, r_1FC0B7EC, r_1FC0B378, r_1FC0B810, r_1FC0B844, r_1FC0B378
        .word   r_1FC0B378, r_1FC0B378, r_1FC0B868
