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

/* Range table: (first code, first glyph index) pairs in ascending code order. The first font holds lead
   bytes 0x81 and 0x82 whole and 0x83 up to 0x83D4 (524 glyphs); codes after it up to the second font
   start again at glyph 0 (the blank ideographic space). The second font counts from its own start: 0x889F
   to 0x88FC, then every lead byte to 0x9872 in its two trail runs (2,965 glyphs). The last entry lies above
   0x9872 and ends every search. */
        DATA    1FC0A1B8
        .hword  0x8140, 0, 0x8180, 63, 0x8240, 188, 0x8280, 251
        .hword  0x8340, 376, 0x8380, 439, 0x83D5, 0, 0x889F, 0
        .hword  0x8940, 94, 0x8980, 157, 0x8A40, 282, 0x8A80, 345
        .hword  0x8B40, 470, 0x8B80, 533, 0x8C40, 658, 0x8C80, 721
        .hword  0x8D40, 846, 0x8D80, 909, 0x8E40, 1034, 0x8E80, 1097
        .hword  0x8F40, 1222, 0x8F80, 1285, 0x9040, 1410, 0x9080, 1473
        .hword  0x9140, 1598, 0x9180, 1661, 0x9240, 1786, 0x9280, 1849
        .hword  0x9340, 1974, 0x9380, 2037, 0x9440, 2162, 0x9480, 2225
        .hword  0x9540, 2350, 0x9580, 2413, 0x9640, 2538, 0x9680, 2601
        .hword  0x9740, 2726, 0x9780, 2789, 0x9840, 2914, 0x9873, 0
