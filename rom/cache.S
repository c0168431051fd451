/* Instruction-cache flush: with the cache isolated (SR bit 16) and the cache-control register at
   0x0001E90C, a word store invalidates the line of its address and reaches no memory. One store per 16-byte
   line over the 4 KiB cache, eight to a pass; the kept SR comes back in the return's delay slot. */
#include "rom.inc"

        ROUTINE 1FC057F0
        mfc0    $t0, $12
        mtc0    $zero, $12
        lui     $t1, 0xFFFE
        lui     $t2, 0x0001
        ori     $t2, $t2, 0xE90C
        sw      $t2, 0x130($t1)
        lui     $t3, 0x0001
        move    $t4, $zero
        ori     $t5, $zero, 0x0F80
        mtc0    $t3, $12
1:      sw      $zero, 0x00($t4)
        sw      $zero, 0x10($t4)
        sw      $zero, 0x20($t4)
        sw      $zero, 0x30($t4)
        sw      $zero, 0x40($t4)
        sw      $zero, 0x50($t4)
        sw      $zero, 0x60($t4)
        sw      $zero, 0x70($t4)
        bne     $t4, $t5, 1b
        addiu   $t4, $t4, 0x80
        mtc0    $zero, $12
        addiu   $t2, $t2, 0x7C
        sw      $t2, 0x130($t1)
        jr      $ra
        mtc0    $t0, $12
