/* Kernel calls made by the CD-ROM file system: each stub puts the call number in t1 and leaves through the
   table's vector, so the called service returns straight to the stub's caller. The critical-section system
   calls, the system error's disc-error path, the device's unsupported entry, and the file system's data: the
   "cdrom" descriptor, the path separator and the version suffix. */
#include "rom.inc"

        FREE_ROUTINE own_cdfs_A0_78
        addiu   $t2, $zero, 0xA0       /* set location and seek */
        jr      $t2
        addiu   $t1, $zero, 0x78
        FREE_ROUTINE own_cdfs_A0_7C
        addiu   $t2, $zero, 0xA0       /* status request */
        jr      $t2
        addiu   $t1, $zero, 0x7C
        FREE_ROUTINE own_cdfs_A0_7E
        addiu   $t2, $zero, 0xA0       /* read sectors */
        jr      $t2
        addiu   $t1, $zero, 0x7E
        FREE_ROUTINE own_cdfs_A0_95
        addiu   $t2, $zero, 0xA0       /* driver initialisation */
        jr      $t2
        addiu   $t1, $zero, 0x95
        FREE_ROUTINE own_cdfs_A0_A1
        addiu   $t2, $zero, 0xA0       /* system error */
        jr      $t2
        addiu   $t1, $zero, 0xA1
        FREE_ROUTINE own_cdfs_A0_A2
        addiu   $t2, $zero, 0xA0       /* link the driver's interrupt records */
        jr      $t2
        addiu   $t1, $zero, 0xA2
        FREE_ROUTINE own_cdfs_A0_A3
        addiu   $t2, $zero, 0xA0       /* unlink them */
        jr      $t2
        addiu   $t1, $zero, 0xA3
        FREE_ROUTINE own_cdfs_B0_08
        addiu   $t2, $zero, 0xB0       /* open event */
        jr      $t2
        addiu   $t1, $zero, 0x08
        FREE_ROUTINE own_cdfs_B0_09
        addiu   $t2, $zero, 0xB0       /* close event */
        jr      $t2
        addiu   $t1, $zero, 0x09
        FREE_ROUTINE own_cdfs_B0_0B
        addiu   $t2, $zero, 0xB0       /* test event */
        jr      $t2
        addiu   $t1, $zero, 0x0B
        FREE_ROUTINE own_cdfs_B0_0C
        addiu   $t2, $zero, 0xB0       /* enable event */
        jr      $t2
        addiu   $t1, $zero, 0x0C
        FREE_ROUTINE own_cdfs_B0_47
        addiu   $t2, $zero, 0xB0       /* add device */
        jr      $t2
        addiu   $t1, $zero, 0x47

/* System call a0 (1 enters the critical section, 2 leaves it). */
        FREE_ROUTINE own_cdfs_syscall
        syscall
        jr      $ra
        nop

/* A0:A1 with a disc error (a0 = 0x44, a1 = code): "disc error 0x44/<code>" to the log through the debug
   printf, once per code below 64 (one bit each in the words 0x7180 and 0x7184, unpinned cleared kernel RAM;
   higher codes every time), then back to the caller, which goes on. */
        FREE_ROUTINE own_disc_error
        sltiu   $t0, $a1, 64
        beqz    $t0, 1f
        srl     $t1, $a1, 5
        sll     $t1, $t1, 2
        lw      $t2, 0x7180($t1)
        andi    $t3, $a1, 31
        addiu   $t4, $zero, 1
        sllv    $t4, $t4, $t3
        and     $t5, $t2, $t4
        bnez    $t5, 2f
        or      $t2, $t2, $t4
        sw      $t2, 0x7180($t1)
1:      lui     $a0, %hi(own_disc_error_text)
        j       0xBFC091EC              /* debug printf, returning to our caller */
        addiu   $a0, $a0, %lo(own_disc_error_text)
2:      jr      $ra
        nop

/* Every entry of the "cdrom" descriptor that takes a file control block and has no operation behind it
   (transfer, ioctl, write, erase, format, rename, the reserved words): error 22, v0 = -1. */
        FREE_ROUTINE own_cd_unsupported
        addiu   $t0, $zero, 22
        sw      $t0, 0x18($a0)
        jr      $ra
        addiu   $v0, $zero, -1

/* The "cdrom" device: byte-count reads through +0x24 (flag 0x10) of a block device (0x4) with 2048-byte
   blocks; open, read, first and next file, change directory at +0x40; set-up, close and removal have
   nothing to do. */
        DATA    1FC0A020
        .word   own_cd_name, 0x14, 2048, own_cd_text
        .word   own_device_close                /* +0x10 set-up */
        .word   0xBFC035B4                      /* +0x14 open */
        .word   own_cd_unsupported              /* +0x18 transfer */
        .word   own_device_close                /* +0x1C close */
        .word   own_cd_unsupported              /* +0x20 ioctl */
        .word   0xBFC036E0                      /* +0x24 read */
        .word   own_cd_unsupported              /* +0x28 write */
        .word   own_cd_unsupported              /* +0x2C erase */
        .word   own_cd_unsupported              /* +0x30 */
        .word   0xBFC038FC                      /* +0x34 first file */
        .word   0xBFC037F0                      /* +0x38 next file */
        .word   own_cd_unsupported              /* +0x3C format */
        .word   0xBFC03A30                      /* +0x40 change directory */
        .word   own_cd_unsupported              /* +0x44 rename */
        .word   own_device_close                /* +0x48 removal */
        .word   own_cd_unsupported              /* +0x4C */

/* The separator a relative path is joined with, and the version a name without one is given. */
        DATA    1FC096F4
        .asciz  "\\"
        DATA    1FC09700
        .asciz  ";1"

        .section .free.data.own_cd_texts,"a",@progbits
own_cd_name:
        .asciz  "cdrom"
own_cd_text:
        .asciz  "CD-ROM"
own_disc_error_text:
        .asciz  "disc error 0x44/0x%x\n"
