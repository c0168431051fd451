# Kernel calls of the CD-ROM file system's test programs: each stub puts the call number in t1 and jumps through
# its vector; the kernel returns straight to the caller.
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
    KSTUB k_open, 0xB0, 0x32
    KSTUB k_lseek, 0xB0, 0x33
    KSTUB k_read, 0xB0, 0x34
    KSTUB k_write, 0xB0, 0x35
    KSTUB k_close, 0xB0, 0x36
    KSTUB k_firstfile, 0xB0, 0x42
    KSTUB k_nextfile, 0xB0, 0x43
    KSTUB k_cd_start, 0xA0, 0x54
    KSTUB k_cd_chdir, 0xA0, 0x64
    KSTUB k_cd_read_sectors, 0xA0, 0xA5
    KSTUB k_cd_status, 0xA0, 0xA6
