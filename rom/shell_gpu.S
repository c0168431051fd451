/* The boot shell's GPU routines: the wait for a command slot, the start-up set-up of the display, the
   per-frame clear (and its double-buffered variant, which the shell never calls), the vertical-blank wait
   with its callback, and the vertex word of a point record (8.24, relative to the screen centre: pixels =
   value >> 17). Shell code runs at RAM 0x80030000 + (ROM address - 0x1FC0A500). */
#include "rom.inc"

/* GPU ready wait (RAM 0x80031428): until GPUSTAT bit 26. Changes a0, v0 and v1 only: its callers keep
   values in a1..a3, t0 and t1 across it. */
        ROUTINE 1FC0B928
        lui     $a0, 0x1F80
        lui     $v1, 0x0400
1:      lw      $v0, 0x1814($a0)
        nop
        and     $v0, $v0, $v1
        beq     $v0, $zero, 1b
        nop
        jr      $ra
        nop

/* Per-frame clear (RAM 0x8003144C): a0 = 0 fills the 640 x 480 screen with a1's colour; a0 != 0 first
   swaps the display and drawing halves of VRAM (the display buffer flag), then fills the new drawing half.
   The colour is the three low bytes of a1 as they lie in its argument slot. */
        ROUTINE 1FC0B94C
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        sw      $a1, 28($sp)
        lbu     $t0, 28($sp)
        lbu     $t1, 29($sp)
        lbu     $t2, 30($sp)
        sll     $t1, $t1, 8
        sll     $t2, $t2, 16
        or      $t0, $t0, $t1
        or      $t0, $t0, $t2
        lui     $t1, 0x0200
        or      $t1, $t1, $t0           /* the fill command word, kept in t1 across the ready waits */
        bne     $a0, $zero, 2f
        move    $t0, $zero              /* drawing offset x of the fill */
1:      jal     r_1FC0B928
        nop
        lui     $a0, 0x1F80
        sw      $t1, 0x1810($a0)
        sw      $t0, 0x1810($a0)
        lui     $t2, 0x01E0
        ori     $t2, $t2, 0x0280
        sw      $t2, 0x1810($a0)
        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24
2:      lui     $s0, 0x8004
        lw      $t2, 0x4D9C($s0)
        lui     $a0, 0x1F80
        xori    $t3, $t2, 1
        sw      $t3, 0x4D9C($s0)
        lui     $t3, 0x0500
        bne     $t2, $zero, 3f
        nop
        ori     $t3, $t3, 0x0280
3:      sw      $t3, 0x1814($a0)
        lw      $t2, 0x4D9C($s0)
        nop
        bne     $t2, $zero, 4f
        move    $t0, $zero
        li      $t0, 0x280
4:      jal     r_1FC0B928
        nop
        lui     $t2, 0xE300
        or      $t2, $t2, $t0
        sw      $t2, 0x1810($a0)
        jal     r_1FC0B928
        nop
        lui     $t2, 0xE407
        ori     $t2, $t2, 0x7E7F
        beq     $t0, $zero, 5f
        nop
        ori     $t2, $zero, 0x7CFF
        lui     $t3, 0xE407
        or      $t2, $t2, $t3
5:      sw      $t2, 0x1810($a0)
        jal     r_1FC0B928
        nop
        lui     $t2, 0xE500
        or      $t2, $t2, $t0
        b       1b
        sw      $t2, 0x1810($a0)

/* Vertical-blank wait (RAM 0x800315A8): a0 = 0 waits for the interrupt line's bit in I_STAT (then
   acknowledges it), a0 != 0 for the next field on GPUSTAT (bit 31 and bit 13 alternating with the phase
   flag), unless the debug port answers "PSXS", which also selects the interrupt path. a1 = the callback,
   called once per unsuccessful pass; it keeps s0..s2. */
        ROUTINE 1FC0BAA8
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        sw      $s0, 16($sp)
        sw      $s1, 20($sp)
        sw      $s2, 24($sp)
        move    $s0, $a1
        beq     $a0, $zero, 1f
        lui     $s1, 0x1F80
        lw      $t0, 0x2080($s1)
        lui     $t1, 0x5853
        ori     $t1, $t1, 0x4350
        bne     $t0, $t1, 4f
        nop
1:      lui     $s1, 0xBF80
        lw      $s2, 0x1074($s1)
        nop
        ori     $t0, $s2, 1
        sw      $t0, 0x1074($s1)
2:      lw      $t0, 0x1070($s1)
        nop
        andi    $t0, $t0, 1
        bne     $t0, $zero, 3f
        nop
        jalr    $s0
        nop
        b       2b
        nop
3:      lw      $t0, 0x1070($s1)
        li      $t1, -2
        and     $t0, $t0, $t1
        sw      $t0, 0x1070($s1)
        b       9f
        sw      $s2, 0x1074($s1)
4:      lui     $s2, 0x8004
5:      lw      $t0, 0x1814($s1)
        lw      $t1, 0x4D98($s2)
        srl     $t2, $t0, 13
        andi    $t2, $t2, 1
        srl     $t0, $t0, 31
        sltiu   $t1, $t1, 1             /* q: 1 when the phase flag is 0 */
        xor     $t0, $t0, $t1           /* done when bit 31 equals q ... */
        xor     $t2, $t2, $t1
        xori    $t2, $t2, 1             /* ... and bit 13 is its inverse */
        or      $t0, $t0, $t2
        beq     $t0, $zero, 8f
        nop
        jalr    $s0
        nop
        b       5b
        nop
8:      sw      $t1, 0x4D98($s2)        /* the phase flag becomes q */
9:      lw      $ra, 28($sp)
        lw      $s0, 16($sp)
        lw      $s1, 20($sp)
        lw      $s2, 24($sp)
        jr      $ra
        addiu   $sp, $sp, 32

/* GPU initialisation (RAM 0x80031694): a0 != 0 for PAL. Reset, 640 x 480 interlaced, the display ranges
   and start, then the drawing area and offset; the display stays off. */
        ROUTINE 1FC0BB94
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $t0, 0x1F80
        sw      $zero, 0x1814($t0)
        lui     $t1, 0x0800
        beq     $a0, $zero, 1f
        ori     $t1, $t1, 0x27
        ori     $t1, $t1, 0x2F
1:      sw      $t1, 0x1814($t0)
        lui     $t1, 0x06C6
        ori     $t1, $t1, 0x0260
        sw      $t1, 0x1814($t0)
        lui     $t1, 0x0703
        ori     $t1, $t1, 0xFC10
        sw      $t1, 0x1814($t0)
        lui     $t1, 0x0500
        ori     $t1, $t1, 0x0800
        sw      $t1, 0x1814($t0)
        jal     r_1FC0B928
        nop
        lui     $t1, 0xE300
        sw      $t1, 0x1810($a0)
        jal     r_1FC0B928
        nop
        lui     $t1, 0xE407
        ori     $t1, $t1, 0x7E7F
        sw      $t1, 0x1810($a0)
        jal     r_1FC0B928
        nop
        lui     $t1, 0xE500
        sw      $t1, 0x1810($a0)
        lw      $ra, 20($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* Vertex word (RAM 0x80031BDC): the point record at a0 as a GP0 vertex word, written without a wait. */
        ROUTINE 1FC0C0DC
        lw      $t0, 0($a0)
        lw      $t1, 4($a0)
        sra     $t0, $t0, 17
        sra     $t1, $t1, 17
        addiu   $t0, $t0, 320
        addiu   $t1, $t1, 240
        andi    $t0, $t0, 0xFFFF
        sll     $t1, $t1, 16
        or      $v0, $t0, $t1
        lui     $t2, 0x1F80
        jr      $ra
        sw      $v0, 0x1810($t2)

/* Wait callback (RAM 0x80031DAC): the CD-ROM poll with wait limit 0, then the music tick, which returns
   to the callback's caller. */
        ROUTINE 1FC0C2AC
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     r_1FC0B2B0
        move    $a0, $zero
        lw      $ra, 20($sp)
        j       r_1FC0CC98
        addiu   $sp, $sp, 24
