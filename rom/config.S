/* The boot configuration: the record's setter and getter, the numeric-setting parser over the configuration
   text at RAM 0x8598, and the boot line (executable path and argument string). Keys, formats and the file
   name are the image's texts below. */
#include "rom.inc"

#define ROM_LO(addr) ((addr) - 0xBFC10000)

/* Setter: a1 threads, a0 events, a2 stack. */
        ROUTINE 1FC073E0
        ori     $t0, $zero, 0xAE88
        sw      $a1, 0($t0)
        sw      $a0, 4($t0)
        jr      $ra
        sw      $a2, 8($t0)

/* Getter: the stack to *a2, events to *a0, threads to *a1. */
        ROUTINE 1FC073F8
        ori     $t0, $zero, 0xAE88
        lw      $t1, 8($t0)
        lw      $t2, 4($t0)
        lw      $t3, 0($t0)
        sw      $t1, 0($a2)
        sw      $t2, 0($a0)
        jr      $ra
        sw      $t3, 0($a1)

/* White space (9-13 and 32) of the byte in \reg into t9 (1 or 0); uses t8. */
        .macro  SPACE reg
        addiu   $t8, \reg, -9
        sltiu   $t9, $t8, 5
        xori    $t8, \reg, 0x20
        sltiu   $t8, $t8, 1
        or      $t9, $t9, $t8
        .endm

/* The setting of key a1 (its first t1 characters compared) in the configuration text at RAM 0x8598: t3 =
   the first character of its value (after white space, '=' or the end of the text, white space and line
   ends), or 0 when no line starts with the key or the key is the start of a longer word (the search ends at
   the first line that starts with the key). Uses t2-t9. */
        FREE_ROUTINE own_find_setting
        ori     $t3, $zero, 0x8598      /* the start of a line */
2:      move    $t4, $zero              /* compare the key */
3:      beq     $t4, $t1, 6f
        addu    $t5, $t3, $t4
        lbu     $t5, 0($t5)
        addu    $t6, $a1, $t4
        lbu     $t6, 0($t6)
        addiu   $t4, $t4, 1
        beq     $t5, $t6, 3b
        nop
4:      lbu     $t5, 0($t3)             /* not this line: to the character after its end */
        nop
        beq     $t5, $zero, 9f
        addiu   $t3, $t3, 1
        addiu   $t6, $t5, -10
        beq     $t6, $zero, 2b
        addiu   $t6, $t5, -13
        beq     $t6, $zero, 2b
        nop
        b       4b
        nop
6:      addu    $t3, $t3, $t1           /* after the key: white space, then '=' (or the end) */
61:     lbu     $t5, 0($t3)
        nop
        SPACE   $t5
        beq     $t9, $zero, 62f
        nop
        b       61b
        addiu   $t3, $t3, 1
62:     beq     $t5, $zero, 7f
        addiu   $t6, $t5, -0x3D
        bne     $t6, $zero, 9f          /* a longer word */
        nop
        addiu   $t3, $t3, 1
7:      lbu     $t5, 0($t3)             /* white space before the value, line ends included */
        nop
        SPACE   $t5
        beq     $t9, $zero, 8f
        nop
        b       7b
        addiu   $t3, $t3, 1
8:      jr      $ra
        nop
9:      jr      $ra
        move    $t3, $zero

/* Numeric setting: a0 = the word to set, a1 = the key. The first line starting with the key decides; the
   value is hexadecimal. */
        ROUTINE 1FC06AE4
        move    $t0, $a1                /* the key's length in t1 */
1:      lbu     $t2, 0($t0)
        nop
        bne     $t2, $zero, 1b
        addiu   $t0, $t0, 1
        addiu   $t0, $t0, -1
        subu    $t1, $t0, $a1
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     own_find_setting
        sw      $a0, 16($sp)
        lw      $ra, 20($sp)
        lw      $a0, 16($sp)
        beq     $t3, $zero, 9f
        addiu   $sp, $sp, 24
71:     move    $t7, $zero              /* the value */
72:     lbu     $t5, 0($t3)
        nop
        beq     $t5, $zero, 8f
        addiu   $t6, $t5, -0x30         /* 0-9 */
        sltiu   $t8, $t6, 10
        bne     $t8, $zero, 73f
        nop
        ori     $t6, $t5, 0x20          /* a-f, A-F folded */
        addiu   $t6, $t6, -0x61
        sltiu   $t8, $t6, 6
        beq     $t8, $zero, 74f
        addiu   $t6, $t6, 10
73:     sll     $t7, $t7, 4
        addu    $t7, $t7, $t6
        b       72b
        addiu   $t3, $t3, 1
74:     SPACE   $t5                     /* the value ends at white space; anything else: nothing stored */
        beq     $t9, $zero, 9f
        nop
8:      sw      $t7, 0($a0)
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        move    $a2, $t7
        lui     $a0, 0xBFC1
        jal     0xBFC04F64
        addiu   $a0, $a0, ROM_LO(0xBFC09A84)
        lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
9:      jr      $ra
        nop

/* The boot line: "BOOT" (4 characters compared), white space, '=' (or the end), white space, then the path
   to 0xADD8 up to a line end, 0 or tab, at most 127 characters (its buffer ends at the boot jump buffer);
   after a tab the argument string to 0x180, at most 127 characters. Both printed. */
        FREE_ROUTINE own_boot_line
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $a1, 0xBFC1
        addiu   $a1, $a1, ROM_LO(0xBFC09B4C)
        jal     own_find_setting
        addiu   $t1, $zero, 4
        beq     $t3, $zero, 99f
        nop
71:     ori     $t0, $zero, 0xADD8      /* the path */
        ori     $t1, $zero, 0xAE57      /* its last byte holds the terminator */
72:     lbu     $t5, 0($t3)
        nop
        beq     $t5, $zero, 8f
        addiu   $t6, $t5, -10
        beq     $t6, $zero, 8f
        addiu   $t6, $t5, -13
        beq     $t6, $zero, 8f
        addiu   $t6, $t5, -9
        beq     $t6, $zero, 75f
        nop
        beq     $t0, $t1, 73f           /* full: the rest of the path is dropped */
        nop
        sb      $t5, 0($t0)
        addiu   $t0, $t0, 1
73:     b       72b
        addiu   $t3, $t3, 1
75:     sb      $zero, 0($t0)           /* a tab: the argument string */
        addiu   $t3, $t3, 1
        addiu   $t0, $zero, 0x180
        addiu   $t1, $zero, 0x1FF
76:     lbu     $t5, 0($t3)
        nop
        beq     $t5, $zero, 77f
        addiu   $t6, $t5, -10
        beq     $t6, $zero, 77f
        addiu   $t6, $t5, -13
        beq     $t6, $zero, 77f
        nop
        beq     $t0, $t1, 77f
        nop
        sb      $t5, 0($t0)
        addiu   $t0, $t0, 1
        b       76b
        addiu   $t3, $t3, 1
77:     b       9f
        sb      $zero, 0($t0)
8:      sb      $zero, 0($t0)
9:      ori     $a1, $zero, 0xADD8
        lui     $a0, 0xBFC1
        jal     0xBFC04F64
        addiu   $a0, $a0, ROM_LO(0xBFC09B54)
        addiu   $a1, $zero, 0x180
        lui     $a0, 0xBFC1
        jal     0xBFC04F64
        addiu   $a0, $a0, ROM_LO(0xBFC09B60)
99:     lw      $ra, 20($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

/* Keys and formats. */
        DATA    1FC09A84
        .asciz  "%s\t%08x\n"
        DATA    1FC09B38
        .asciz  "TCB"
        DATA    1FC09B3C
        .asciz  "EVENT"
        DATA    1FC09B44
        .asciz  "STACK"
        DATA    1FC09B4C
        .asciz  "BOOT"
        DATA    1FC09B54
        .asciz  "BOOT = %s\n"
        DATA    1FC09B60
        .asciz  "argument %s\n"
