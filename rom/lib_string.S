/* The kernel library's character and string routines, the character-set scans, the tokenizer and the
   digit, absolute-value and decimal helpers. Bytes are loaded sign-extended (as programs expect: 0x80..0xFF
   compare below 0x00) except in the bounded byte search, and character arguments are compared as whole
   words. Entries and the return addresses of guest calls keep their places; the rest is packed into each
   entry's room. */
#include "rom.inc"

/* toupper: a0 AND ~0x20 for 'a'..'z' as a whole word, else a0. */
        ROUTINE 1FC05858
        addiu   $v1, $a0, -0x61
        sltiu   $v1, $v1, 26
        beq     $v1, $zero, 1f
        move    $v0, $a0
        addiu   $v1, $zero, -33
        and     $v0, $a0, $v1
1:      jr      $ra
        nop

/* tolower: a0 OR 0x20 for 'A'..'Z' as a whole word, else a0. */
        ROUTINE 1FC05878
        addiu   $v1, $a0, -0x41
        sltiu   $v1, $v1, 26
        beq     $v1, $zero, 1f
        move    $v0, $a0
        ori     $v0, $a0, 0x20
1:      jr      $ra
        nop

/* memchr: first byte (zero-extended) of a0 .. a0 + a2 equal to the whole of a1; a2 ends as the end address. */
        ROUTINE 1FC05894
        addu    $a2, $a0, $a2
1:      beq     $a0, $a2, 2f
        nop
        lbu     $v1, 0($a0)
        nop
        beq     $v1, $a1, 3f
        move    $v0, $a0
        b       1b
        addiu   $a0, $a0, 1
2:      move    $v0, $zero
3:      jr      $ra
        nop

/* strcat: a1 copied after a0's terminator, its own terminator included; v0 = a0. */
        ROUTINE 1FC058C8
        move    $v0, $a0
1:      lb      $v1, 0($a0)
        nop
        bne     $v1, $zero, 1b
        addiu   $a0, $a0, 1
        addiu   $a0, $a0, -1
2:      lb      $v1, 0($a1)
        addiu   $a1, $a1, 1
        sb      $v1, 0($a0)
        bne     $v1, $zero, 2b
        addiu   $a0, $a0, 1
        jr      $ra
        nop

/* strcpy: forward, terminator included; v0 = a0. */
        ROUTINE 1FC0590C
        move    $v0, $a0
1:      lb      $v1, 0($a1)
        addiu   $a1, $a1, 1
        sb      $v1, 0($a0)
        bne     $v1, $zero, 1b
        addiu   $a0, $a0, 1
        jr      $ra
        nop

/* strncpy: exactly a2 bytes: the source up to its terminator, then zeros (the source pointer stays on its
   terminator, so it is never read past it); v0 = a0. */
        ROUTINE 1FC05930
        move    $v0, $a0
        addu    $a2, $a0, $a2
1:      beq     $a0, $a2, 2f
        nop
        lb      $v1, 0($a1)
        addiu   $a0, $a0, 1
        beq     $v1, $zero, 1b
        sb      $v1, -1($a0)
        b       1b
        addiu   $a1, $a1, 1
2:      jr      $ra
        nop

/* strchr: the terminator test comes first, so searching for 0 gives 0. */
        ROUTINE 1FC0596C
1:      lb      $v1, 0($a0)
        nop
        beq     $v1, $zero, 2f
        nop
        beq     $v1, $a1, 3f
        move    $v0, $a0
        b       1b
        addiu   $a0, $a0, 1
2:      move    $v0, $zero
3:      jr      $ra
        nop

/* strrchr: the last byte equal to a1 before the terminator, or 0; a0 ends on the terminator. */
        ROUTINE 1FC0599C
        move    $v0, $zero
1:      lb      $v1, 0($a0)
        nop
        beq     $v1, $zero, 3f
        nop
        bne     $v1, $a1, 2f
        nop
        move    $v0, $a0
2:      b       1b
        addiu   $a0, $a0, 1
3:      jr      $ra
        nop

/* strlen: only v0 and v1 change (the substring search relies on a1 and a3 staying). */
        ROUTINE 1FC059CC
        move    $v0, $zero
1:      addu    $v1, $a0, $v0
        lb      $v1, 0($v1)
        nop
        bne     $v1, $zero, 1b
        addiu   $v0, $v0, 1
        jr      $ra
        addiu   $v0, $v0, -1

/* strncat: at most a2 source bytes after a0's terminator, then always one zero byte; v0 = a0. */
        ROUTINE 1FC059F4
        move    $v0, $a0
1:      lb      $v1, 0($a0)
        nop
        bne     $v1, $zero, 1b
        addiu   $a0, $a0, 1
        addiu   $a0, $a0, -1
        addu    $a2, $a1, $a2
2:      beq     $a1, $a2, 3f
        nop
        lb      $v1, 0($a1)
        addiu   $a1, $a1, 1
        beq     $v1, $zero, 3f
        nop
        sb      $v1, 0($a0)
        b       2b
        addiu   $a0, $a0, 1
3:      jr      $ra
        sb      $zero, 0($a0)

/* strcmp: difference of the first unequal pair of sign-extended bytes, 0 when both end together. */
        ROUTINE 1FC05A44
1:      lb      $v0, 0($a0)
        lb      $v1, 0($a1)
        addiu   $a0, $a0, 1
        bne     $v0, $v1, 2f
        addiu   $a1, $a1, 1
        bne     $v0, $zero, 1b
        nop
2:      jr      $ra
        subu    $v0, $v0, $v1

/* strncmp: as strcmp over at most a2 pairs; only v0, v1 (the index) and a3 change, so the substring search
   can call it again with the same a0, a1, a2. */
        ROUTINE 1FC05A68
        move    $v1, $zero
1:      beq     $v1, $a2, 2f
        addu    $v0, $a0, $v1
        lb      $v0, 0($v0)
        addu    $a3, $a1, $v1
        lb      $a3, 0($a3)
        addiu   $v1, $v1, 1
        bne     $v0, $a3, 3f
        nop
        bne     $v0, $zero, 1b
        nop
2:      jr      $ra
        move    $v0, $zero
3:      jr      $ra
        subu    $v0, $v0, $a3

/* strstr: the needle's length once, then a bounded compare at every nonzero haystack byte. The two calls
   return to 0xBFC05AB8 and 0xBFC05AEC. */
        ROUTINE 1FC05AA4
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        move    $a3, $a0
        jal     0xBFC059CC
        move    $a0, $a1
        move    $a2, $v0                /* 0xBFC05AB8 */
        move    $a0, $a3
1:      lb      $v1, 0($a0)
        nop
        bne     $v1, $zero, 3f
        nop
        move    $a0, $zero
2:      lw      $ra, 20($sp)
        move    $v0, $a0
        jr      $ra
        addiu   $sp, $sp, 24
3:      jal     0xBFC05A68
        nop
        beq     $v0, $zero, 2b          /* 0xBFC05AEC */
        nop
        b       1b
        addiu   $a0, $a0, 1

/* Digit value: 0..9, 10..15 for hex letters of either case (an upper-case one leaves a0 with 0x20 set),
   9999999 for anything else. */
        ROUTINE 1FC05E74
        addiu   $v0, $a0, -0x30
        sltiu   $v1, $v0, 10
        bne     $v1, $zero, 3f
        nop
        addiu   $v1, $zero, -33
        and     $v1, $a0, $v1
        addiu   $v1, $v1, -0x41
        sltiu   $v1, $v1, 6
        beq     $v1, $zero, 2f
        addiu   $v1, $a0, -0x41
        sltiu   $v1, $v1, 26
        beq     $v1, $zero, 1f
        nop
        ori     $a0, $a0, 0x20
1:      jr      $ra
        addiu   $v0, $a0, -0x57
2:      lui     $v0, 0x0098
        ori     $v0, $v0, 0x967F
3:      jr      $ra
        nop

/* abs: a0 is left as a0 XOR its sign mask. */
        ROUTINE 1FC05EC4
        sra     $v1, $a0, 31
        xor     $a0, $a0, $v1
        jr      $ra
        subu    $v0, $a0, $v1

/* Decimal conversion with end position: the value goes to the word at a1, the end position is returned.
   The conversion call returns to 0xBFC05EF0. */
        ROUTINE 1FC05ED4
        addiu   $sp, $sp, -32
        sw      $s0, 24($sp)
        sw      $ra, 28($sp)
        move    $s0, $a1
        addiu   $a1, $sp, 16
        jal     0xBFC086E8
        addiu   $a2, $zero, 10
        sw      $v0, 0($s0)             /* 0xBFC05EF0 */
        lw      $ra, 28($sp)
        lw      $v0, 16($sp)
        lw      $s0, 24($sp)
        jr      $ra
        addiu   $sp, $sp, 32

/* strpbrk: only v0, v1, a0 and a2 change (the tokenizer keeps its state in a1, a3 and t0). */
        ROUTINE 1FC05F08
1:      lb      $v1, 0($a0)
        nop
        beq     $v1, $zero, 4f
        move    $a2, $a1
2:      lb      $v0, 0($a2)
        nop
        beq     $v0, $zero, 3f
        addiu   $a2, $a2, 1
        bne     $v0, $v1, 2b
        nop
        jr      $ra
        move    $v0, $a0
3:      b       1b
        addiu   $a0, $a0, 1
4:      jr      $ra
        move    $v0, $zero

/* Longest run of set members anywhere in the string (best in v0, current run in t0). */
        ROUTINE 1FC05F48
        move    $v0, $zero
        move    $t0, $zero
1:      lb      $v1, 0($a0)
        addiu   $a0, $a0, 1
        beq     $v1, $zero, 4f
        move    $a2, $a1
2:      lb      $t1, 0($a2)
        nop
        beq     $t1, $zero, 3f
        addiu   $a2, $a2, 1
        bne     $t1, $v1, 2b
        nop
        addiu   $t0, $t0, 1
        sltu    $t1, $v0, $t0
        beq     $t1, $zero, 1b
        nop
        b       1b
        move    $v0, $t0
3:      b       1b
        move    $t0, $zero
4:      jr      $ra
        nop

/* Longest run of non-members anywhere in the string. */
        ROUTINE 1FC05FA8
        move    $v0, $zero
        move    $t0, $zero
1:      lb      $v1, 0($a0)
        addiu   $a0, $a0, 1
        beq     $v1, $zero, 4f
        move    $a2, $a1
2:      lb      $t1, 0($a2)
        nop
        beq     $t1, $zero, 3f
        addiu   $a2, $a2, 1
        bne     $t1, $v1, 2b
        nop
        b       1b
        move    $t0, $zero
3:      addiu   $t0, $t0, 1
        sltu    $t1, $v0, $t0
        beq     $t1, $zero, 1b
        nop
        b       1b
        move    $v0, $t0
4:      jr      $ra
        nop

/* strtok: the continuation word at RAM 0x854C holds the address of the overwritten delimiter (or 0); a0 = 0
   continues from it. The first-member call returns to 0xBFC06030. */
        ROUTINE 1FC06008
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $t0, 1
        bne     $a0, $zero, 1f
        move    $a3, $a0
        lw      $a3, -0x7AB4($t0)
        nop
1:      move    $a0, $a3
        jal     0xBFC05F08
        nop
        sw      $v0, -0x7AB4($t0)       /* 0xBFC06030 */
        beq     $v0, $zero, 2f
        lw      $ra, 20($sp)
        sb      $zero, 0($v0)
2:      move    $v0, $a3
        jr      $ra
        addiu   $sp, $sp, 24
