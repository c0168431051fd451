/* The kernel-call dispatchers: t1 = call number, the table entry t1 is jumped to with t2 = its address and
   t0 = the table's identification. No bound is tested (programs rely on reaching the words after a table);
   the ADD traps when base + 4 * number leaves the signed range. The forwarder hands an unimplemented call
   to its report with the identification, the number and the caller's return address. */
#include "../rom.inc"

        .macro  DISPATCHER base, ident
        lui     $t0, 0
        addiu   $t0, $t0, \base
        sll     $t2, $t1, 2
        add     $t2, $t2, $t0
        lw      $t2, 0($t2)
        addiu   $t0, $zero, \ident
        jr      $t2
        nop
        .endm

        ROUTINE 00002A80
        DISPATCHER 0x200, 0xA0

        ROUTINE 00002AA0
        DISPATCHER 0x49CC, 0xB0

        ROUTINE 00002AC0
        DISPATCHER 0x494C, 0xC0

/* The fourth table has no vector: reached only by a jump to 0x2AE0. */
        ROUTINE 00002AE0
        addiu   $t0, $zero, 0x4B7C
        sll     $t2, $t1, 2
        add     $t2, $t2, $t0
        lw      $t2, 0($t2)
        nop
        jr      $t2
        nop

        ROUTINE 00002AFC
        lui     $v0, 0xBFC0
        addiu   $v0, $v0, 0x5C8C
        or      $a0, $t0, $zero
        or      $a1, $t1, $zero
        jr      $v0
        or      $a2, $ra, $zero
