#!/usr/bin/env python3
"""Writes the ROM's Shift-JIS font data: the glyph range table and the two fonts, as font.S.

usage: gen_font.py OUT.S

A glyph is 16 x 15 pixels in 30 bytes: 15 rows from top to bottom, two bytes a row, the first byte the left
eight pixels, bit 7 of each byte its leftmost pixel. The artwork is our own: a 5 x 7 pattern per character,
each pixel drawn as a 2 x 2 block, which puts the character in columns 3-12 and rows 0-13 of the cell (row
14 stays clear as the line gap). Codes we have no pattern for keep a blank glyph.

Covered: the full-width counterparts of printable ASCII (every character the ROM's own texts use is ASCII)
and a few Japanese punctuation marks. Kana and kanji are not drawn.
"""
import os
import sys

# Range table: (first code, first glyph index) in ascending code order. The first font holds lead bytes 0x81
# and 0x82 whole and 0x83 up to 0x83D4 (524 glyphs: trail bytes 0x40-0x7E and 0x80-0xFC, 188 a lead byte);
# the second font counts from its own start: 0x889F to 0x88FC, then every lead byte to 0x9872. The codes
# 0x83D5-0x84BE, between the first font's last glyph and the end of its address range, have no glyphs of
# their own: they take a run of 234 glyphs of the first font that stays blank (checked below), so every
# address the lookup gives for them shows nothing. The last entry lies above 0x9872 and ends every search.
GAP_FIRST, GAP_LAST, GAP_GLYPH = 0x83D5, 0x84BE, 290


def range_table():
    t = []
    for lead in (0x81, 0x82, 0x83):
        t += [(lead << 8 | 0x40, (lead - 0x81) * 188), (lead << 8 | 0x80, (lead - 0x81) * 188 + 63)]
    t.append((GAP_FIRST, GAP_GLYPH))
    t.append((0x889F, 0))
    for lead in range(0x89, 0x98):
        base = 94 + (lead - 0x89) * 188
        t += [(lead << 8 | 0x40, base), (lead << 8 | 0x80, base + 63)]
    t += [(0x9840, 94 + 15 * 188), (0x9873, 0)]
    return t


FONT1, FONT1_GLYPHS = 0x1FC66000, 524
FONT2, FONT2_GLYPHS = 0x1FC69D68, 2965


def glyph_index(table, code):
    """What the ROM's index lookup answers (entry 0's first code is never compared)."""
    i = 1
    while code >= table[i][0]:
        i += 1
    first, index = table[i - 1]
    return (code + index - first) & 0xFFFF


# Full-width code of each printable ASCII character.
FULL_WIDTH = {
    ' ': 0x8140, '!': 0x8149, '"': 0x8168, '#': 0x8194, '$': 0x8190, '%': 0x8193, '&': 0x8195, "'": 0x8166,
    '(': 0x8169, ')': 0x816A, '*': 0x8196, '+': 0x817B, ',': 0x8143, '-': 0x817C, '.': 0x8144, '/': 0x815E,
    ':': 0x8146, ';': 0x8147, '<': 0x8183, '=': 0x8181, '>': 0x8184, '?': 0x8148, '@': 0x8197, '[': 0x816D,
    '\\': 0x815F, ']': 0x816E, '^': 0x814F, '_': 0x8151, '`': 0x814D, '{': 0x816F, '|': 0x8162, '}': 0x8170,
    '~': 0x8160,
}
FULL_WIDTH.update({chr(0x30 + i): 0x824F + i for i in range(10)})
FULL_WIDTH.update({chr(0x41 + i): 0x8260 + i for i in range(26)})
FULL_WIDTH.update({chr(0x61 + i): 0x8281 + i for i in range(26)})

# 5 x 7 patterns, rows top to bottom separated by '/', '#' a pixel.
PATTERNS = {
    '!': "..#../..#../..#../..#../..#../...../..#..",
    '"': ".#.#./.#.#./.#.#./...../...../...../.....",
    '#': ".#.#./.#.#./#####/.#.#./#####/.#.#./.#.#.",
    '$': "..#../.####/#.#../.###./..#.#/####./..#..",
    '%': "##.../##..#/...#./..#../.#.../#..##/...##",
    '&': ".##../#..#./#.#../.#.../#.#.#/#..#./.##.#",
    "'": "..#../..#../.#.../...../...../...../.....",
    '(': "...#./..#../.#.../.#.../.#.../..#../...#.",
    ')': ".#.../..#../...#./...#./...#./..#../.#...",
    '*': "...../..#../#.#.#/.###./#.#.#/..#../.....",
    '+': "...../..#../..#../#####/..#../..#../.....",
    ',': "...../...../...../...../.##../..#../.#...",
    '-': "...../...../...../#####/...../...../.....",
    '.': "...../...../...../...../...../.##../.##..",
    '/': "...../....#/...#./..#../.#.../#..../.....",
    '0': ".###./#...#/#..##/#.#.#/##..#/#...#/.###.",
    '1': "..#../.##../..#../..#../..#../..#../.###.",
    '2': ".###./#...#/....#/...#./..#../.#.../#####",
    '3': "#####/...#./..#../...#./....#/#...#/.###.",
    '4': "...#./..##./.#.#./#..#./#####/...#./...#.",
    '5': "#####/#..../####./....#/....#/#...#/.###.",
    '6': "..##./.#.../#..../####./#...#/#...#/.###.",
    '7': "#####/....#/...#./..#../.#.../.#.../.#...",
    '8': ".###./#...#/#...#/.###./#...#/#...#/.###.",
    '9': ".###./#...#/#...#/.####/....#/...#./.##..",
    ':': "...../.##../.##../...../.##../.##../.....",
    ';': "...../.##../.##../...../.##../..#../.#...",
    '<': "...#./..#../.#.../#..../.#.../..#../...#.",
    '=': "...../...../#####/...../#####/...../.....",
    '>': ".#.../..#../...#./....#/...#./..#../.#...",
    '?': ".###./#...#/....#/...#./..#../...../..#..",
    '@': ".###./#...#/....#/.##.#/#.#.#/#.#.#/.###.",
    'A': ".###./#...#/#...#/#####/#...#/#...#/#...#",
    'B': "####./#...#/#...#/####./#...#/#...#/####.",
    'C': ".###./#...#/#..../#..../#..../#...#/.###.",
    'D': "###../#..#./#...#/#...#/#...#/#..#./###..",
    'E': "#####/#..../#..../####./#..../#..../#####",
    'F': "#####/#..../#..../####./#..../#..../#....",
    'G': ".###./#...#/#..../#.###/#...#/#...#/.####",
    'H': "#...#/#...#/#...#/#####/#...#/#...#/#...#",
    'I': ".###./..#../..#../..#../..#../..#../.###.",
    'J': "..###/...#./...#./...#./...#./#..#./.##..",
    'K': "#...#/#..#./#.#../##.../#.#../#..#./#...#",
    'L': "#..../#..../#..../#..../#..../#..../#####",
    'M': "#...#/##.##/#.#.#/#.#.#/#...#/#...#/#...#",
    'N': "#...#/#...#/##..#/#.#.#/#..##/#...#/#...#",
    'O': ".###./#...#/#...#/#...#/#...#/#...#/.###.",
    'P': "####./#...#/#...#/####./#..../#..../#....",
    'Q': ".###./#...#/#...#/#...#/#.#.#/#..#./.##.#",
    'R': "####./#...#/#...#/####./#.#../#..#./#...#",
    'S': ".####/#..../#..../.###./....#/....#/####.",
    'T': "#####/..#../..#../..#../..#../..#../..#..",
    'U': "#...#/#...#/#...#/#...#/#...#/#...#/.###.",
    'V': "#...#/#...#/#...#/#...#/#...#/.#.#./..#..",
    'W': "#...#/#...#/#...#/#.#.#/#.#.#/#.#.#/.#.#.",
    'X': "#...#/#...#/.#.#./..#../.#.#./#...#/#...#",
    'Y': "#...#/#...#/.#.#./..#../..#../..#../..#..",
    'Z': "#####/....#/...#./..#../.#.../#..../#####",
    '[': ".###./.#.../.#.../.#.../.#.../.#.../.###.",
    '\\': "...../#..../.#.../..#../...#./....#/.....",
    ']': ".###./...#./...#./...#./...#./...#./.###.",
    '^': "..#../.#.#./#...#/...../...../...../.....",
    '_': "...../...../...../...../...../...../#####",
    '`': ".#.../..#../...#./...../...../...../.....",
    'a': "...../...../.###./....#/.####/#...#/.####",
    'b': "#..../#..../#.##./##..#/#...#/#...#/####.",
    'c': "...../...../.###./#..../#..../#...#/.###.",
    'd': "....#/....#/.##.#/#..##/#...#/#...#/.####",
    'e': "...../...../.###./#...#/#####/#..../.###.",
    'f': "..##./.#..#/.#.../###../.#.../.#.../.#...",
    'g': "...../.####/#...#/#...#/.####/....#/.###.",
    'h': "#..../#..../#.##./##..#/#...#/#...#/#...#",
    'i': "..#../...../.##../..#../..#../..#../.###.",
    'j': "...#./...../..##./...#./...#./#..#./.##..",
    'k': "#..../#..../#..#./#.#../##.../#.#../#..#.",
    'l': ".##../..#../..#../..#../..#../..#../.###.",
    'm': "...../...../##.#./#.#.#/#.#.#/#...#/#...#",
    'n': "...../...../#.##./##..#/#...#/#...#/#...#",
    'o': "...../...../.###./#...#/#...#/#...#/.###.",
    'p': "...../...../####./#...#/####./#..../#....",
    'q': "...../...../.##.#/#..##/.####/....#/....#",
    'r': "...../...../#.##./##..#/#..../#..../#....",
    's': "...../...../.###./#..../.###./....#/####.",
    't': ".#.../.#.../###../.#.../.#.../.#..#/..##.",
    'u': "...../...../#...#/#...#/#...#/#..##/.##.#",
    'v': "...../...../#...#/#...#/#...#/.#.#./..#..",
    'w': "...../...../#...#/#...#/#.#.#/#.#.#/.#.#.",
    'x': "...../...../#...#/.#.#./..#../.#.#./#...#",
    'y': "...../...../#...#/#...#/.####/....#/.###.",
    'z': "...../...../#####/...#./..#../.#.../#####",
    '{': "...#./..#../..#../.#.../..#../..#../...#.",
    '|': "..#../..#../..#../..#../..#../..#../..#..",
    '}': ".#.../..#../..#../...#./..#../..#../.#...",
    '~': "...../...../.#.../#.#.#/...#./...../.....",
}

# Japanese punctuation: ideographic comma and full stop, middle dot, long vowel mark, corner brackets.
JAPANESE = {
    0x8141: "...../...../...../...../.#.../..#../...#.",
    0x8142: "...../...../...../...../.#.../#.#../.#...",
    0x8145: "...../...../..#../.###./..#../...../.....",
    0x815B: "...../...../...../#####/...../...../.....",
    0x8175: ".####/.#.../.#.../.#.../.#.../...../.....",
    0x8176: "...../...../...#./...#./...#./...#./####.",
}


def render(pattern):
    rows = pattern.split('/')
    assert len(rows) == 7 and all(len(r) == 5 and set(r) <= {'.', '#'} for r in rows), pattern
    out = bytearray(30)
    for y, row in enumerate(rows):
        bits = 0
        for x, c in enumerate(row):
            if c == '#':
                bits |= 0b11 << (16 - 3 - 2 * x - 2)  # columns 3 + 2x and 4 + 2x, bit 15 the leftmost
        for dy in (0, 1):
            out[2 * (2 * y + dy)] = bits >> 8
            out[2 * (2 * y + dy) + 1] = bits & 0xFF
    return bytes(out)


def fonts(table):
    font1 = bytearray(30 * FONT1_GLYPHS)
    font2 = bytearray(30 * FONT2_GLYPHS)
    drawn = {code: PATTERNS[ch] for ch, code in FULL_WIDTH.items() if ch != ' '}
    drawn.update(JAPANESE)
    for code, pattern in drawn.items():
        assert 0x8140 <= code <= 0x83D4, hex(code)
        i = glyph_index(table, code)
        assert font1[30 * i:30 * i + 30] == bytes(30), f'{code:04X} shares glyph {i}'
        font1[30 * i:30 * i + 30] = render(pattern)
    gap = font1[30 * GAP_GLYPH:30 * (GAP_GLYPH + GAP_LAST - GAP_FIRST + 1)]
    assert GAP_GLYPH + GAP_LAST - GAP_FIRST < FONT1_GLYPHS and gap == bytes(len(gap)), \
        'the glyphs of the codes between the fonts must stay blank'
    return font1, font2


def emit_bytes(out, data):
    """Byte lines, with runs of blank glyphs as .space."""
    glyphs = [data[i:i + 30] for i in range(0, len(data), 30)]
    blank = 0
    for g in glyphs + [None]:
        if g == bytes(30):
            blank += 1
            continue
        if blank:
            out.append(f'        .space  {blank} * 30')
            blank = 0
        if g is not None:
            out.append('        .byte   ' + ', '.join(f'0x{b:02X}' for b in g))


def main():
    table = range_table()
    assert all(a[0] < b[0] for a, b in zip(table, table[1:])) and table[-1][0] > 0x9872
    font1, font2 = fonts(table)
    out = ['/* Generated by rom/gen_font.py; do not edit. */', '#include "rom.inc"', '',
           '/* Shift-JIS glyph range table: (first code, first glyph index) pairs. */',
           '        DATA    1FC0A1B8']
    for i in range(0, len(table), 4):
        out.append('        .hword  ' + ', '.join(f'0x{c:04X}, {g}' for c, g in table[i:i + 4]))
    out += ['', '/* First font: codes 0x8140-0x83D4. */', f'        DATA    {FONT1:08X}']
    emit_bytes(out, font1)
    out += ['', '/* Second font: codes 0x889F-0x9872. */', f'        DATA    {FONT2:08X}']
    emit_bytes(out, font2)
    tmp = sys.argv[1] + '.tmp'
    with open(tmp, 'w') as f:
        f.write('\n'.join(out) + '\n')
    os.replace(tmp, sys.argv[1])


if __name__ == '__main__':
    main()
