/* Kernel calls made by the file layer, the console and the executable loader: each stub puts the call number
   in t1 and leaves through the table's vector, so the called service returns straight to the stub's caller.
   Also the texts of the file layer. */
#include "rom.inc"

        FREE_ROUTINE own_files_A0_17
        addiu   $t2, $zero, 0xA0       /* string compare */
        jr      $t2
        addiu   $t1, $zero, 0x17
        FREE_ROUTINE own_files_A0_2A
        addiu   $t2, $zero, 0xA0       /* byte copy */
        jr      $t2
        addiu   $t1, $zero, 0x2A
        FREE_ROUTINE own_files_A0_3A
        addiu   $t2, $zero, 0xA0       /* exit */
        jr      $t2
        addiu   $t1, $zero, 0x3A
        FREE_ROUTINE own_files_A0_44
        addiu   $t2, $zero, 0xA0       /* instruction-cache flush */
        jr      $t2
        addiu   $t1, $zero, 0x44
        FREE_ROUTINE own_files_A0_96
        addiu   $t2, $zero, 0xA0       /* add the CD-ROM device */
        jr      $t2
        addiu   $t1, $zero, 0x96
        FREE_ROUTINE own_files_A0_97
        addiu   $t2, $zero, 0xA0       /* add the memory-card device */
        jr      $t2
        addiu   $t1, $zero, 0x97
        FREE_ROUTINE own_files_A0_98
        addiu   $t2, $zero, 0xA0       /* add the serial terminal */
        jr      $t2
        addiu   $t1, $zero, 0x98
        FREE_ROUTINE own_files_A0_99
        addiu   $t2, $zero, 0xA0       /* add the dummy terminal */
        jr      $t2
        addiu   $t1, $zero, 0x99
        FREE_ROUTINE own_files_A0_B2
        addiu   $t2, $zero, 0xA0       /* raw I/O abort */
        jr      $t2
        addiu   $t1, $zero, 0xB2
        FREE_ROUTINE own_files_B0_32
        addiu   $t2, $zero, 0xB0       /* open */
        jr      $t2
        addiu   $t1, $zero, 0x32
        FREE_ROUTINE own_files_B0_34
        addiu   $t2, $zero, 0xB0       /* read */
        jr      $t2
        addiu   $t1, $zero, 0x34
        FREE_ROUTINE own_files_B0_36
        addiu   $t2, $zero, 0xB0       /* close */
        jr      $t2
        addiu   $t1, $zero, 0x36

/* Texts of the file layer, each within its room. */
        DATA    1FC09704
        .asciz  "%s\t%s\n"
        DATA    1FC09710
        .asciz  "no device \"%s\"\n"
        DATA    1FC09728
        .asciz  "devices:\n"
        DATA    1FC0973C
        .asciz  "I/O abort %s\n"
        DATA    1FC09754
        .asciz  "no free file block"
        DATA    1FC0976C
        .asciz  "bad seek %d %d\n"
        DATA    1FC09780
        .asciz  "misaligned block transfer\n"
        DATA    1FC097A0
        .asciz  "tty00:"
        DATA    1FC097A8
        .asciz  "tty"
        DATA    1FC097AC
        .asciz  "<NULL>"
        DATA    1FC09A3C
        .asciz  "load failed\n"
        DATA    1FC09A4C
        .asciz  "program ended\n"
        DATA    1FC09A68
        .asciz  "no program\n"
        DATA    1FC09D04
        .asciz  "FCB"
