/* The boot shell's own data for its main program and intro frame: the texts, the block handed to the main
   program in a1, the model (a cube: 8 vertices, 6 faces, their normals), the seven animation entries, the
   model scale, the start angle Z and the spin speeds. Shell data lies at RAM 0x80030000 + (ROM address -
   0x1FC0A500); 8.24 fixed point, 1.0 = 0x01000000. */
#include "rom.inc"

#define H 0x00C00000                    /* half the cube's edge, 0.75 */
#define ONE 0x01000000

/* The block passed in a1 (RAM 0x80033B5C): the version text the entry line prints. */
        DATA    1FC0E05C
        .asciz  "ZD-1.0.0"
        .byte   0, 0, 0, 0, 0, 0, 0

/* Entry line (RAM 0x80043504), the text whose address goes to the expansion-2 word (RAM 0x8004352C), and
   the line printed when the disc is accepted (RAM 0x80043588). */
        DATA    1FC1DA04
        .asciz  "boot shell %s\n"
        DATA    1FC1DA2C
        .asciz  "boot shell: disc check finished"
        DATA    1FC1DA88
        .asciz  "boot shell: disc accepted\n"

/* The line a refused disc gets in the log, once a run (RAM 0x80043480), and its reasons, 16 bytes apart:
   1 no boot file, 2 no "CD001", 3 another volume version. */
        DATA    1FC1D980
        .asciz  "boot shell: disc refused (%s)\n"
        .balign 16
        .asciz  "no boot file"
        .balign 16
        .asciz  "no CD001"
        .balign 16
        .asciz  "version not 1"

/* Face normals (RAM 0x80043624), faces as four vertex indices round the face (RAM 0x8004366C; drawn first,
   second, fourth, third), vertices (RAM 0x800436CC). Vertex i has x, y, z positive for bits 0, 1, 2. Face
   0 faces the viewer (+z), the side the zoom shows. */
        DATA    1FC1DB24
        .word   0, 0, ONE,   0, 0, -ONE,   ONE, 0, 0,   -ONE, 0, 0,   0, ONE, 0,   0, -ONE, 0
        DATA    1FC1DB6C
        .word   4, 5, 7, 6,   0, 2, 3, 1,   1, 3, 7, 5,   0, 4, 6, 2,   2, 6, 7, 3,   0, 1, 5, 4
        DATA    1FC1DBCC
        .word   -H, -H, -H,   H, -H, -H,   -H, H, -H,   H, H, -H
        .word   -H, -H, H,    H, -H, H,    -H, H, H,    H, H, H

/* Animation entries (RAM 0x80043C74): start, end, target, progress, step, mode. 0-2 the shade, light and
   background colours (the background fades to a dark blue with a step of its own, 16 frames), 3-5 the spin
   speeds of angles Z, Y and X, 6 the model scale (1.0 towards 0.25 once the end phase's second stage
   starts it). */
        DATA    1FC1E174
        .word   0, 0, 0x80044DC8, 0, 0, 3
        .word   0, 0, 0x80044DCC, 0, 0, 3
        .word   0, 0x00281008, 0x80044DD0, 0, 0x00100000, 3
        .word   0, 0, 0x80043D24, 0, 0, 1
        .word   0, 0, 0x80043D28, 0, 0, 1
        .word   0, 0, 0x80043D2C, 0, 0, 1
        .word   ONE, 0x00400000, 0x80043D1C, 0, 0, 2

/* Model scale, angle Z (an eighth of a turn) and the spin speeds Z, Y, X (RAM 0x80043D1C..0x80043D2F). */
        DATA    1FC1E21C
        .word   ONE, 0x00200000, 0, 0, 0
