/* Shift-JIS glyph lookup: the glyph index of a double-byte code from the range table, and the address of
   its 30-byte bitmap in one of the two fonts. */
#include "rom.inc"

/* Glyph index: 0 outside 0x8140..0x9872; else the first glyph index of the range the code falls in plus
   its distance from the range's first code. Only a0, a1, v0 and v1 change. */
        ROUTINE 1FC03DE0
        andi    $a0, $a0, 0xFFFF
        addiu   $v0, $a0, 0x7EC0
        andi    $v0, $v0, 0xFFFF
        sltiu   $v0, $v0, 0x1733
        beq     $v0, $zero, 2f
        lui     $a1, 0xBFC1
        addiu   $a1, $a1, -0x5E44       /* entry 1 of the range table at 0xBFC0A1B8 */
1:      lhu     $v1, 0($a1)
        nop
        sltu    $v1, $a0, $v1
        beq     $v1, $zero, 1b
        addiu   $a1, $a1, 4
        lhu     $v0, -6($a1)
        lhu     $v1, -8($a1)
        addu    $v0, $a0, $v0
        subu    $v0, $v0, $v1
        jr      $ra
        andi    $v0, $v0, 0xFFFF
2:      jr      $ra
        move    $v0, $zero

/* Glyph address: the font's base plus 30 times the glyph index, -1 outside both fonts (the gap between
   them included). The font base stays in a2 across the index call, which returns to 0xBFC03EA4. */
        ROUTINE 1FC03E70
        addiu   $sp, $sp, -24
        addiu   $v0, $a0, 0x7EC0
        andi    $v0, $v0, 0xFFFF
        sltiu   $v0, $v0, 0x37F
        lui     $a2, 0xBFC6
        bne     $v0, $zero, 1f
        ori     $a2, $a2, 0x6000
        addiu   $v0, $a0, 0x7761
        b       2f
        andi    $v0, $v0, 0xFFFF
1:      sw      $ra, 16($sp)
        jal     0xBFC03DE0
        andi    $a0, $a0, 0xFFFF
        lw      $ra, 16($sp)            /* 0xBFC03EA4 */
        sll     $v1, $v0, 4
        subu    $v1, $v1, $v0
        sll     $v1, $v1, 1
        addu    $v0, $a2, $v1
        jr      $ra
        addiu   $sp, $sp, 24
2:      sltiu   $v0, $v0, 0xFD4
        lui     $a2, 0xBFC7
        bne     $v0, $zero, 1b
        addiu   $a2, $a2, -0x6298
        addiu   $v0, $zero, -1
        jr      $ra
        addiu   $sp, $sp, 24

/* The range table (0xBFC0A1B8) and the fonts are generated with the artwork by gen_font.py. */
