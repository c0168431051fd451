/* Event delivery: deliver makes every enabled event of the class and event code ready (mode 0x2000) or calls its
   handler (mode 0x1000) with the class and event code; undeliver takes ready events back to enabled. Both walk the
   event table by address up to its end taken once at entry. */
#include "../rom.inc"

        ROUTINE 00002610
        addiu   $sp, $sp, -32
        sw      $s2, 0x18($sp)
        sw      $ra, 0x1C($sp)
        sw      $s1, 0x14($sp)
        sw      $s0, 0x10($sp)
        lw      $s0, 0x120($zero)
        lw      $s1, 0x124($zero)
        addiu   $s2, $zero, 0x2000
        addu    $s1, $s0, $s1           /* the end, fixed for the call */
1:      sltu    $t0, $s0, $s1
        beq     $t0, $zero, 3f
        nop
        lw      $t1, 4($s0)
        nop
        bne     $t1, $s2, 2f            /* enabled only */
        nop
        lw      $t1, 0($s0)
        nop
        bne     $t1, $a0, 2f
        nop
        lw      $t1, 8($s0)
        nop
        bne     $t1, $a1, 2f
        nop
        lw      $t1, 12($s0)
        nop
        bne     $t1, $s2, 5f
        addiu   $t2, $zero, 0x1000
        addiu   $t1, $zero, 0x4000
        b       2f
        sw      $t1, 4($s0)             /* ready */
5:      bne     $t1, $t2, 2f
        nop
        lw      $t3, 16($s0)
        nop
        bne     $t3, $zero, 4f
        nop
2:      b       1b
        addiu   $s0, $s0, 28
3:      lw      $s0, 0x10($sp)
        lw      $s1, 0x14($sp)
        lw      $s2, 0x18($sp)
        lw      $ra, 0x1C($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 32
4:      sw      $a1, 0x24($sp)
        jalr    $t3                     /* 0x26CC: the handler returns to 0x26D4 */
        sw      $a0, 0x20($sp)
        lw      $a1, 0x24($sp)
        lw      $a0, 0x20($sp)
        b       2b
        nop

        ROUTINE 000026E4
        lw      $t0, 0x120($zero)
        lw      $t1, 0x124($zero)
        addiu   $t2, $zero, 0x4000
        addu    $t1, $t0, $t1
        addiu   $t3, $zero, 0x2000
1:      sltu    $t4, $t0, $t1
        beq     $t4, $zero, 3f
        nop
        lw      $t4, 4($t0)
        nop
        bne     $t4, $t2, 2f
        nop
        lw      $t4, 0($t0)
        nop
        bne     $t4, $a0, 2f
        nop
        lw      $t4, 8($t0)
        nop
        bne     $t4, $a1, 2f
        nop
        lw      $t4, 12($t0)
        nop
        bne     $t4, $t3, 2f
        nop
        sw      $t3, 4($t0)
2:      b       1b
        addiu   $t0, $t0, 28
3:      jr      $ra
        nop
