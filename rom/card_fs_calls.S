/* Kernel calls made by the memory-card file system's C routines: each stub puts the call number in t1 and
   leaves through the table's vector, so the card driver's entry returns straight to the stub's caller. */
#include "rom.inc"

        FREE_ROUTINE own_cardfs_B0_4E
        addiu   $t2, $zero, 0xB0       /* write a card sector */
        jr      $t2
        addiu   $t1, $zero, 0x4E
        FREE_ROUTINE own_cardfs_B0_4F
        addiu   $t2, $zero, 0xB0       /* read a card sector */
        jr      $t2
        addiu   $t1, $zero, 0x4F
        FREE_ROUTINE own_cardfs_B0_50
        addiu   $t2, $zero, 0xB0       /* the card's new-card report ignored for the next transfer */
        jr      $t2
        addiu   $t1, $zero, 0x50
