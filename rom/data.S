/* Pinned data of the image whose content is fixed by meaning, and room for pinned content that later work
   fills in (descriptors, tables, texts, fonts): each item keeps its address and size. */
#include "rom.inc"

/* Boot configuration defaults (thread count, event count, stack top), copied to RAM 0xAE88. */
        DATA    1FC095F8
        .word   4, 16, 0x801FFF00
/* Kernel copy length and kernel data clear length (RAM 0x4BA0 .. 0xB15B). */
        DATA    1FC09604
        .word   0x46A0
        DATA    1FC09608
        .word   0x65BC

/* The volume descriptor's standard identifier the CD-ROM mount compares. */
        DATA    1FC096F8
        .asciz  "CD001"

/* Device descriptors (80 bytes each): the memory card's is in card_fs_device.S, the CD-ROM's in
   cd_fs_calls.S, the serial console's with its driver. */

/* CD-ROM interrupt types 1..5 -> their kernel handlers. */
        DATA    1FC0A070
        .word   0x0B7C, 0x0CC0, 0x0DF0, 0x1128, 0x121C

/* Root-counter interrupt-mask bits, counters 0..2 and the vertical blank. */
        DATA    1FC0A2CC
        .word   0x10, 0x20, 0x40, 0x01

/* Memory-card read and write transfer steps. */
        DATA    1FC0A324
        .word   0x2BAC, 0x2C18, 0x2C4C, 0x2CF8, 0x2D2C, 0x2D60, 0x2D74, 0x2D88, 0x2DB8, 0x2DCC, 0x2E28, 0x2E74, 0x2ED0
        DATA    1FC0A358
        .word   0x2F9C, 0x3014, 0x3048, 0x30EC, 0x3120, 0x3168, 0x31BC, 0x31E4, 0x31F8, 0x3228

/* The dummy console (A0:99 installs it; the default console): a terminal character device whose entries
   accept and do nothing, but for its transfer, which shows what is written in the runtime's log. */
        DATA    1FC0A380
        .word   null_console_name, 0x3, 1, null_console_text
        .word   own_null_console_entry, own_null_console_entry, own_null_console_transfer
        .rept   13
        .word   own_null_console_entry
        .endr

/* Print engine: the space run that pads fields, and the debug printf's digits. */
        DATA    1FC1E278
        .rept   56
        .byte   0x20
        .endr
        DATA    1FC1E4C0
        .ascii  "0123456789ABCDEF"

/* Further tables whose content the devices, the library and the print engine fill: room kept. */
        DATA    1FC0A2DC                /* system-information cases by index; 9 and above return 0 */
        .word   0xBFC06248, 0xBFC06254, 0xBFC06260, 0xBFC06270, 0xBFC06278, 0xBFC06288, 0xBFC06290
        .word   0xBFC06298, 0xBFC062A0, 0xBFC06270, 0xBFC06270, 0xBFC06270, 0xBFC06270, 0xBFC06270
        .word   0xBFC06270
        DATA    1FC0A318
        .space  12

/* The fonts (0x1FC66000, 0x1FC69D68) come from gen_font.py. */

/* Region byte: not 'E', so the boot shell runs at 60 frames a second. */
        DATA    1FC7FF52
        .byte   0x41
