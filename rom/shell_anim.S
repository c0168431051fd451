/* The boot shell's animation entries: the restart for an intro stage and the colour blend. Seven entries of
   24 bytes at RAM 0x80043C74: start value, end value, target address, progress (8.24), step (0: idle), mode
   (0/1 word blend, 2 word blend in 8.24, 3 colour blend). The main program advances them once a frame.
   Shell code runs at RAM 0x80030000 + (ROM address - 0x1FC0A500). */
#include "rom.inc"

/* Restart (RAM 0x80031C10), a0 = stage 0..4 (any other acts as 0). Entries 0..5 start again from the value
   their target holds now, with progress 0; entries 0, 1, 3, 4, 5 take the animation time step (0x80044DD4),
   then the stage sets the end values and, for stages 3 and 4, the quartered steps. Changes v0, v1, a0, a1
   and a2 only (the main program may keep a value in t1 across it); v0 is left at the first entry. */
        ROUTINE 1FC0C110
        lui     $v0, 0x8004
        ori     $v0, $v0, 0x3C74
        lui     $a2, 0x8004
        lw      $a2, 0x4DD4($a2)        /* animation time step */
1:      lw      $v1, 8($v0)
        nop
        lw      $v1, 0($v1)
        sw      $zero, 12($v0)
        sw      $v1, 0($v0)
        andi    $v1, $v0, 0xFFFF
        li      $a1, 0x3CA4             /* entry 2 keeps its step */
        beq     $v1, $a1, 2f
        nop
        sw      $a2, 16($v0)
2:      addiu   $v0, $v0, 24
        andi    $v1, $v0, 0xFFFF
        li      $a1, 0x3D04             /* past entry 5 */
        bne     $v1, $a1, 1b
        nop
        lui     $v0, 0x8004
        ori     $v0, $v0, 0x3C74
        li      $a1, 3
        beq     $a0, $a1, 3f
        li      $a1, 4
        beq     $a0, $a1, 4f
        li      $a1, 1
        beq     $a0, $a1, 1f
        li      $a1, 2
        beq     $a0, $a1, 2f
        nop
        li      $a1, 0x4000             /* stage 0: shade 00 40 5B, light 9C DC DA */
        sh      $a1, 4($v0)
        li      $a1, 0x5B
        sb      $a1, 6($v0)
        li      $a1, 0xDC9C
        sh      $a1, 28($v0)
        li      $a1, 0xDA
        b       5f
        sb      $a1, 30($v0)
1:      li      $a1, 0x5B24             /* stage 1: shade 24 5B 00, light 98 E0 9B */
        sh      $a1, 4($v0)
        sb      $zero, 6($v0)
        li      $a1, 0xE098
        sh      $a1, 28($v0)
        li      $a1, 0x9B
        sb      $a1, 30($v0)
5:      li      $a1, 0x3000             /* stages 0 and 1: the spin speeds' ends */
        sw      $a1, 76($v0)
        li      $a1, 0x2AAA
        sw      $a1, 100($v0)
        li      $a1, 0x2000
        jr      $ra
        sw      $a1, 124($v0)
2:      li      $a1, 0x123C             /* stage 2: shade 3C 12 00, light DC 9C 9C, speeds 0, 0xAAA, 0 */
        sh      $a1, 4($v0)
        sb      $zero, 6($v0)
        li      $a1, 0x9CDC
        sh      $a1, 28($v0)
        li      $a1, 0x9C
        sb      $a1, 30($v0)
        sw      $zero, 76($v0)
        li      $a1, 0x0AAA
        sw      $a1, 100($v0)
        jr      $ra
        sw      $zero, 124($v0)
3:      li      $a1, -1                 /* stage 3: every colour to white over a second, entry 6 runs */
        sh      $a1, 4($v0)
        sb      $a1, 6($v0)
        sh      $a1, 28($v0)
        sb      $a1, 30($v0)
        sh      $a1, 52($v0)
        sb      $a1, 54($v0)
        sra     $a2, $a2, 2
        sw      $a2, 16($v0)
        sw      $a2, 40($v0)
        sw      $a2, 64($v0)
        sw      $a2, 160($v0)
        sw      $zero, 88($v0)          /* the speeds stop where they are */
        sw      $zero, 112($v0)
        jr      $ra
        sw      $zero, 136($v0)
4:      sh      $zero, 4($v0)           /* stage 4: every colour to black over a second */
        sb      $zero, 6($v0)
        sh      $zero, 28($v0)
        sb      $zero, 30($v0)
        sh      $zero, 52($v0)
        sb      $zero, 54($v0)
        sra     $a2, $a2, 2
        sw      $a2, 16($v0)
        sw      $a2, 40($v0)
        jr      $ra
        sw      $a2, 64($v0)

/* Colour blend (RAM 0x80031DC8): a0 = destination, a1..a3 = colour A, the words at sp+0x10..0x18 colour B
   (their low bytes), sp+0x1C the weight w of B (256 = all B); byte i := (A[i] (256 - w) + B[i] w) >> 8.
   Returns v0 = a0; changes v0, v1, a0, a1, t0, HI and LO only (the advance keeps its loop in t1..t7). */
        ROUTINE 1FC0C2C8
        lw      $t0, 0x1C($sp)
        li      $v1, 256
        subu    $v1, $v1, $t0
        mult    $a1, $v1
        mflo    $a1
        lbu     $v0, 0x10($sp)
        nop
        mult    $v0, $t0
        mflo    $v0
        addu    $a1, $a1, $v0
        srl     $a1, $a1, 8
        sb      $a1, 0($a0)
        mult    $a2, $v1
        mflo    $a1
        lbu     $v0, 0x14($sp)
        nop
        mult    $v0, $t0
        mflo    $v0
        addu    $a1, $a1, $v0
        srl     $a1, $a1, 8
        sb      $a1, 1($a0)
        mult    $a3, $v1
        mflo    $a1
        lbu     $v0, 0x18($sp)
        nop
        mult    $v0, $t0
        mflo    $v0
        addu    $a1, $a1, $v0
        srl     $a1, $a1, 8
        sb      $a1, 2($a0)
        jr      $ra
        move    $v0, $a0
