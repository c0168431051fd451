# Kernel calls of the card file system's test programs (besides the card driver's in card_calls.s): each stub
# puts the call number in t1 and jumps through its table's vector; the kernel returns straight to the caller.
    .set noreorder

    .macro KSTUB name, vector, number
    .globl \name
    .type \name, @function
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \number
    .endm

    .text
    KSTUB cardfs_setjmp, 0xA0, 0x13
    KSTUB cardfs_A0_55, 0xA0, 0x55
    KSTUB cardfs_A0_70, 0xA0, 0x70
    KSTUB cardfs_A0_AB, 0xA0, 0xAB
    KSTUB cardfs_A0_AC, 0xA0, 0xAC
    KSTUB cardfs_A0_AD, 0xA0, 0xAD
    KSTUB files_open, 0xB0, 0x32
    KSTUB files_lseek, 0xB0, 0x33
    KSTUB files_read, 0xB0, 0x34
    KSTUB files_write, 0xB0, 0x35
    KSTUB files_close, 0xB0, 0x36
    KSTUB files_format, 0xB0, 0x41
    KSTUB files_first, 0xB0, 0x42
    KSTUB files_next, 0xB0, 0x43
    KSTUB files_rename, 0xB0, 0x44
    KSTUB files_erase, 0xB0, 0x45
    KSTUB files_find_mode, 0xC0, 0x1A
