/* The routines boot main calls before it enters the kernel: SPU mute, the expansion hooks, and a return. */
#include "rom.inc"

/* SPU mute: halfword 0 to the reverb and main volumes, right before left. */
        ROUTINE 1FC069F4
        lui     $v0, 0x1F80
        sh      $zero, 0x1D86($v0)
        sh      $zero, 0x1D84($v0)
        sh      $zero, 0x1D82($v0)
        jr      $ra
        sh      $zero, 0x1D80($v0)

        ROUTINE 1FC07424
        jr      $ra
        nop

/* Expansion hooks: only when the image's first word is 0xBFC00000, compare expansion region 1 from
   `signature` with the signature text at 0xBFC09C40; when it matches with its terminator, jump to the word at
   `entry` with ra unchanged, so the expansion code returns to the hook's caller. */
        .macro  EXPANSION_HOOK signature, entry
        lui     $t0, 0xBFC0
        lw      $t0, 0($t0)
        lui     $t1, 0xBFC0
        bne     $t0, $t1, 2f
        nop
        lui     $t2, 0x1F00
        ori     $t2, $t2, \signature
        lui     $t3, 0xBFC1
        addiu   $t3, $t3, -0x63C0       /* 0xBFC09C40 */
1:      lbu     $t4, 0($t2)
        lbu     $t5, 0($t3)
        addiu   $t2, $t2, 1
        bne     $t4, $t5, 2f
        addiu   $t3, $t3, 1
        bne     $t5, $zero, 1b
        lui     $t0, 0x1F00
        lw      $t0, \entry($t0)
        nop
        jr      $t0
        nop
2:      jr      $ra
        nop
        .endm

        ROUTINE 1FC0742C
        EXPANSION_HOOK 0x84, 0x80
        ROUTINE 1FC07484
        EXPANSION_HOOK 0x04, 0x00
