/* The memory-card file system's fatal diagnostics: reached only through the completion table or the card
   device's function pointers, for a case that no body can handle. Each prints its texts through the debug
   printf (they reach the log as console lines), stores to the debug break port, and stops the foreground for
   good in a branch to itself, where interrupts are still taken. */
#include "rom.inc"

#define ROM_LO(addr) ((addr) - 0xBFC10000)

/* The closing line shared with every fatal report, the store to the break port, and the loop. */
        .macro  HALT
        lui     $a0, 0xBFC1
        jal     0xBFC091EC
        addiu   $a0, $a0, ROM_LO(0xBFC09670)
        lui     $t0, 0x1F80
        sb      $zero, 0x2081($t0)
1:      b       1b
        nop
        .endm

/* The completion handler's diagnostic: the loop at 0xBFC01568. */
        ROUTINE 1FC0153C
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, ROM_LO(0xBFC09638)
        lui     $a1, 0xBFC1
        addiu   $a1, $a1, ROM_LO(0xBFC09620)
        jal     0xBFC091EC
        addiu   $a2, $zero, 5
        HALT

/* The card device's two diagnostics: the failure's name and the address they were called from; the debug
   printf returns at 0xBFC01A68 and 0xBFC01A74 (0xBFC02578 and 0xBFC02584), the loop at +0x38. */
        .macro  DEVICE_DIAGNOSTIC name
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        move    $a2, $ra
        lui     $a1, 0xBFC1
        addiu   $a1, $a1, ROM_LO(\name)
        lui     $a0, 0xBFC1
        .org    0x1C
        jal     0xBFC091EC
        addiu   $a0, $a0, ROM_LO(0xBFC09690)
        HALT
        .endm

        ROUTINE 1FC01A44
        DEVICE_DIAGNOSTIC 0xBFC09684
        ROUTINE 1FC02554
        DEVICE_DIAGNOSTIC 0xBFC096C8

/* Their texts, each within its room. */
        DATA    1FC09620
        .asciz  "card file system"
        DATA    1FC09638
        .asciz  "fatal error in %s, case %d\n"
        DATA    1FC09684
        .asciz  "card state"
        DATA    1FC09690
        .asciz  "fatal error: %s, called from %p\n"
        DATA    1FC096C8
        .asciz  "card device: no such entry"
