/* The boot shell's start-up (RAM 0x80030000): widens the expansion-2 window's delay/size word to at least
   0x00080000, clears the shell's BSS [0x80043D44, 0x80045088) a word at a time, upward, and jumps on to the
   main program with a0 = 1 and a1 = 0x80033B5C, leaving ra as the kernel main set it so that the main
   program returns straight to the kernel main. */
#include "rom.inc"

        ROUTINE 1FC0A500
        lui     $t0, 0x1F80
        lw      $t1, 0x101C($t0)
        lui     $t2, 0x0008
        slt     $t3, $t1, $t2
        beq     $t3, $zero, 2f
        lui     $t4, 0x0001
1:      add     $t1, $t1, $t4           /* trapping, as the step always was; it stops far below the bound */
        slt     $t3, $t1, $t2
        bne     $t3, $zero, 1b
        nop
2:      sw      $t1, 0x101C($t0)
        lui     $t0, 0x8004
        ori     $t0, $t0, 0x3D44
        lui     $t1, 0x8004
        ori     $t1, $t1, 0x5088
3:      sw      $zero, 0($t0)
        addiu   $t0, $t0, 4
        bne     $t0, $t1, 3b
        nop
        li      $a0, 1
        lui     $a1, 0x8003
        j       r_1FC0A564
        ori     $a1, $a1, 0x3B5C
