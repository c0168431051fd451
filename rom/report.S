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

/* Its formats, for the debug printf (%x upper-case digits, %p 0x and eight digits), each within its room;
   the closing line ends every fatal diagnostic. */
        DATA    1FC09670
        .asciz  "system halted\n"
        DATA    1FC09830
        .asciz  "unimplemented call %x:%x from %p\n"
        DATA    1FC09860
        .asciz  "pc %p sr %p cause %p bad %p\n"
        DATA    1FC09894
        .asciz  "r0 %p at %p v0 %p v1 %p\n"
        DATA    1FC098BC
        .asciz  "a0 %p a1 %p a2 %p a3 %p\n"
        DATA    1FC098E4
        .asciz  "t0 %p t1 %p t2 %p t3 %p\n"
        DATA    1FC0990C
        .asciz  "t4 %p t5 %p t6 %p t7 %p\n"
        DATA    1FC09934
        .asciz  "s0 %p s1 %p s2 %p s3 %p\n"
        DATA    1FC0995C
        .asciz  "s4 %p s5 %p s6 %p s7 %p\n"
        DATA    1FC09984
        .asciz  "t8 %p t9 %p k0 %p k1 %p\n"
        DATA    1FC099AC
        .asciz  "gp %p sp %p fp %p ra %p\n"
        DATA    1FC099D4
        .asciz  "pc %p hi %p\n"
