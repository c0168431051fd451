/* The system-call record's check routine: interrupts pass (v0 = 0); a SYSCALL resumes after itself with
   functions 0 (nothing), 1 (enter the critical section: v0 = 1 when both 0x404 bits of the saved SR were
   set, then both cleared), 2 (leave it: both set), 3 (make the record in a1 current, the old thread sees
   v0 = 1) or any other (event 0xF0000010/0x4000); any other exception delivers 0xF0000010/0x1000 and goes on
   to A0:40. */
#include "../rom.inc"

        ROUTINE 00001F6C
        lw      $t0, 0x108($zero)
        nop
        lw      $t0, 0($t0)             /* the current thread's record */
        nop
        lw      $t1, 0x98($t0)
        nop
        andi    $t1, $t1, 0x3C
        bne     $t1, $zero, 1f
        nop
        jr      $ra
        move    $v0, $zero
1:      addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        addiu   $t2, $zero, 0x20
        beq     $t1, $t2, 2f
        nop
        lui     $a0, 0xF000
        ori     $a0, $a0, 0x10
        jal     0x2610
        addiu   $a1, $zero, 0x1000
        lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        j       0xA0
        addiu   $t1, $zero, 0x40
2:      lw      $t1, 0x88($t0)
        nop
        addiu   $t1, $t1, 4             /* resume after the SYSCALL */
        sw      $t1, 0x88($t0)
        lw      $t2, 0x18($t0)          /* the function */
        nop
        beq     $t2, $zero, 9f
        addiu   $t3, $zero, 1
        beq     $t2, $t3, 3f
        addiu   $t3, $zero, 2
        beq     $t2, $t3, 4f
        addiu   $t3, $zero, 3
        beq     $t2, $t3, 5f
        nop
        lui     $a0, 0xF000
        ori     $a0, $a0, 0x10
        jal     0x2610
        addiu   $a1, $zero, 0x4000
        b       9f
        nop
3:      lw      $t1, 0x94($t0)
        addiu   $t3, $zero, 0x404
        and     $t4, $t1, $t3
        xor     $t4, $t4, $t3
        sltiu   $t4, $t4, 1
        sw      $t4, 0x10($t0)
        nor     $t3, $t3, $zero
        and     $t1, $t1, $t3
        b       9f
        sw      $t1, 0x94($t0)
4:      lw      $t1, 0x94($t0)
        nop
        ori     $t1, $t1, 0x404
        b       9f
        sw      $t1, 0x94($t0)
5:      lw      $t1, 0x1C($t0)
        lw      $t2, 0x108($zero)
        addiu   $t3, $zero, 1
        sw      $t3, 0x10($t0)
        sw      $t1, 0($t2)
9:      jal     0x29CC
        nop

/* Install the system-call record at priority a0. */
        ROUTINE 0000207C
        j       0x1EB8
        addiu   $a1, $zero, 0x463C
