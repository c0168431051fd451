/* The unimplemented-call report: the call (table, number, caller), thread 0's saved state and registers
   through the debug printf, a store to the byte port after the debug console, then a loop at 0xBFC05E08
   that never ends (interrupts are still taken in it). */
#include "rom.inc"

#define ROM_LO(addr) ((addr) - 0xBFC10000)

        ROUTINE 1FC05C8C
        addiu   $sp, $sp, -40
        move    $a3, $a2
        move    $a2, $a1
        move    $a1, $a0
        lui     $a0, 0xBFC1
        jal     0xBFC091EC
        addiu   $a0, $a0, ROM_LO(0xBFC09830)
        lw      $s0, 0x110($zero)       /* thread 0's record */
        nop
        lw      $a1, 0x88($s0)
        lw      $a2, 0x94($s0)
        lw      $a3, 0x98($s0)
        mfc0    $t0, $8                 /* BadVAddr, read live */
        nop
        sw      $t0, 16($sp)
        lui     $a0, 0xBFC1
        jal     0xBFC091EC
        addiu   $a0, $a0, ROM_LO(0xBFC09860)
        addiu   $s1, $s0, 8             /* r0..r31, four a line */
        addiu   $s3, $s0, 0x88
        lui     $s2, 0xBFC1
        addiu   $s2, $s2, ROM_LO(0xBFC09894)
1:      lw      $a1, 0($s1)
        lw      $a2, 4($s1)
        lw      $a3, 8($s1)
        lw      $t0, 12($s1)
        move    $a0, $s2
        sw      $t0, 16($sp)
        jal     0xBFC091EC
        addiu   $s1, $s1, 16
        bne     $s1, $s3, 1b
        addiu   $s2, $s2, 0x28
        lw      $a1, 0x88($s0)
        lw      $a2, 0x8C($s0)
        lui     $a0, 0xBFC1
        jal     0xBFC091EC
        addiu   $a0, $a0, ROM_LO(0xBFC099D4)
        lui     $a0, 0xBFC1
        jal     0xBFC091EC
        addiu   $a0, $a0, ROM_LO(0xBFC09670)
        lui     $t0, 0x1F80
        sb      $zero, 0x2081($t0)
        .rept   50
        nop
        .endr
        .org    0x17C
1:      b       1b                      /* 0xBFC05E08 */
        nop
