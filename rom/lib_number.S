/* The kernel library's string-to-number conversion (strtol with the console's rules: white space after a
   sign ends the number, the 0x prefix only in lower case and only with base 0, 0x80000000 is out of range
   for either sign). Errors go to the word at RAM 0x4C74 and to the word RAM 0x4B88 points at. */
#include "rom.inc"

/* a0 text, a1 end-pointer word or 0, a2 base (0 or 2..36). v0 value, t0 negative, t1 started,
   t2 base detection possible, t3 leading zero taken. */
        ROUTINE 1FC086E8
        sltiu   $v1, $a2, 37
        beq     $v1, $zero, 20f
        addiu   $v1, $zero, 1
        beq     $a2, $v1, 20f
        move    $v0, $zero
        move    $t0, $zero
        move    $t1, $zero
        move    $t3, $zero
        bne     $a2, $zero, 1f
        move    $t2, $zero
        addiu   $a2, $zero, 10
        addiu   $t2, $zero, 1
1:      lb      $v1, 0($a0)
        addiu   $a0, $a0, 1
        beq     $v1, $zero, 10f
        addiu   $t4, $zero, 0x20
        beq     $v1, $t4, 3f
        addiu   $t4, $v1, -9
        sltiu   $t4, $t4, 5
        bne     $t4, $zero, 3f
        addiu   $t4, $zero, 0x2B
        beq     $v1, $t4, 4f
        addiu   $t4, $zero, 0x2D
        beq     $v1, $t4, 4f
        addiu   $t4, $zero, 0x30
        bne     $v1, $t4, 2f
        nop
        bne     $v0, $zero, 5f
        nop
        bne     $t3, $zero, 5f
        nop
        beq     $t2, $zero, 5f
        nop
        addiu   $a2, $zero, 8
        addiu   $t3, $zero, 1
        b       1b
        addiu   $t1, $zero, 1
/* A lower-case x right after leading zeros switches to base 16 under base detection. */
2:      addiu   $t4, $zero, 0x78
        bne     $v1, $t4, 5f
        nop
        bne     $v0, $zero, 5f
        nop
        beq     $t3, $zero, 5f
        nop
        beq     $t2, $zero, 5f
        nop
        addiu   $a2, $zero, 16
        b       1b
        move    $t2, $zero
/* White space is skipped only before the number has started. */
3:      beq     $t1, $zero, 1b
        nop
        b       10f
        nop
/* A sign is taken only before the number has started. */
4:      bne     $t1, $zero, 10f
        addiu   $t4, $zero, 0x2D
        bne     $v1, $t4, 1b
        addiu   $t1, $zero, 1
        b       1b
        addiu   $t0, $zero, 1
/* A digit: 0-9, a-z, A-Z below the base; value * base + digit must stay within 0x7FFFFFFF. */
5:      addiu   $t4, $v1, -0x30
        sltiu   $t5, $t4, 10
        bne     $t5, $zero, 7f
        addiu   $t6, $v1, -0x61
        sltiu   $t5, $t6, 26
        bne     $t5, $zero, 7f
        addiu   $t4, $t6, 10
        addiu   $t6, $v1, -0x41
        sltiu   $t5, $t6, 26
        beq     $t5, $zero, 10f
        addiu   $t4, $t6, 10
7:      sltu    $t5, $t4, $a2
        beq     $t5, $zero, 10f
        nop
        multu   $v0, $a2
        mfhi    $t5
        mflo    $t6
        bne     $t5, $zero, 11f
        nop
        bltz    $t6, 11f
        addu    $t6, $t6, $t4
        bltz    $t6, 11f
        nop
        move    $v0, $t6
        b       1b
        addiu   $t1, $zero, 1
/* Finish: the end pointer names the character that ended the scan. */
10:     addiu   $a0, $a0, -1
        beq     $a1, $zero, 12f
        nop
        sw      $a0, 0($a1)
12:     beq     $t0, $zero, 13f
        nop
        subu    $v0, $zero, $v0
13:     jr      $ra
        nop
/* Out of range: error 34, the value clamped by sign, the end just after the offending digit. */
11:     addiu   $t4, $zero, 34
        sw      $t4, 0x4C74($zero)
        lw      $t5, 0x4B88($zero)
        nop
        sw      $t4, 0($t5)
        lui     $v0, 0x7FFF
        ori     $v0, $v0, 0xFFFF
        beq     $t0, $zero, 14f
        nop
        addiu   $v0, $v0, 1
14:     beq     $a1, $zero, 13b
        nop
        jr      $ra
        sw      $a0, 0($a1)
/* Invalid base (1, or 37 and above): error 22, result 0, the end pointer untouched. */
20:     addiu   $t4, $zero, 22
        sw      $t4, 0x4C74($zero)
        lw      $t5, 0x4B88($zero)
        nop
        sw      $t4, 0($t5)
        jr      $ra
        move    $v0, $zero
