/* Debug console output: a buffer writer and a character writer over the port writer (one byte to
   0x1F802080 per character), and the small debug printf the BIOS prints its fatal diagnostics with
   (%%, %c, %d, %i, %u, %x, %p, %s and a width for %s only). */
#include "rom.inc"

/* Buffer writer: a1 bytes from a0, each through the port writer (returning to 0xBFC091D8). */
        ROUTINE 1FC09198
        addiu   $sp, $sp, -32
        sw      $s0, 16($sp)
        sw      $s1, 20($sp)
        sw      $ra, 24($sp)
        move    $s0, $a0
        addu    $s1, $a0, $a1
1:      bne     $s0, $s1, 2f
        nop
        lw      $ra, 24($sp)
        lw      $s1, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 32
2:      lb      $a0, 0($s0)
        jal     0xBFC08360
        addiu   $s0, $s0, 1
        b       1b
        nop

/* Character writer: the byte at a0; the port writer returns straight to the caller. */
        ROUTINE 1FC091E0
        lb      $a0, 0($a0)
        j       0xBFC08360
        nop

/* Debug printf. Frame (104 bytes): s0-s7 and ra from sp+16, the digit buffer sp+60..70 (filled from its
   end), the character cell sp+56; the arguments from the caller's a1 home slot upward (s1).
   s0 format position, s2 run start, s3 width, s4 value, s5/s6 per conversion. */
        .macro  CHAR_AT hi, lo
        lui     $a0, \hi
        jal     0xBFC091E0
        addiu   $a0, $a0, \lo
        .endm

        ROUTINE 1FC091EC
        bne     $a0, $zero, 1f
        nop
        jr      $ra
        nop
1:      addiu   $sp, $sp, -104
        sw      $s0, 16($sp)
        sw      $s1, 20($sp)
        sw      $s2, 24($sp)
        sw      $s3, 28($sp)
        sw      $s4, 32($sp)
        sw      $s5, 36($sp)
        sw      $s6, 40($sp)
        sw      $s7, 44($sp)
        sw      $ra, 48($sp)
        sw      $a1, 108($sp)
        sw      $a2, 112($sp)
        sw      $a3, 116($sp)
        addiu   $s1, $sp, 108
        move    $s0, $a0
/* A text run up to the next '%' or the end, in one buffer-writer call. */
.Ltext:
        move    $s2, $s0
1:      lb      $t0, 0($s0)
        nop
        beq     $t0, $zero, 2f
        addiu   $t1, $zero, 0x25
        bne     $t0, $t1, 1b
        addiu   $s0, $s0, 1
        move    $a0, $s2
        addiu   $a1, $s0, -1
        jal     0xBFC09198
        subu    $a1, $a1, $s2
        b       .Lwidth
        move    $s3, $zero
2:      move    $a0, $s2
        jal     0xBFC09198
        subu    $a1, $s0, $s2
        b       .Ldone
        nop
.Lwidth:
        lb      $t0, 0($s0)
        nop
        addiu   $t1, $t0, -0x30
        sltiu   $t2, $t1, 10
        beq     $t2, $zero, 1f
        sll     $t2, $s3, 1
        sll     $s3, $s3, 3
        addu    $s3, $s3, $t2
        addu    $s3, $s3, $t1
        b       .Lwidth
        addiu   $s0, $s0, 1
/* The conversion character. */
1:      bne     $t0, $zero, 2f
        nop
        CHAR_AT 0xBFC1, -0x6100         /* '%' that ends the format */
        b       .Ldone
        nop
2:      addiu   $s0, $s0, 1
        addiu   $t1, $zero, 0x25
        beq     $t0, $t1, .Lpercent
        addiu   $t1, $zero, 0x63
        beq     $t0, $t1, .Lchar
        addiu   $t1, $zero, 0x64
        beq     $t0, $t1, .Lsigned
        addiu   $t1, $zero, 0x69
        beq     $t0, $t1, .Lsigned
        addiu   $t1, $zero, 0x75
        beq     $t0, $t1, .Lunsigned
        addiu   $t1, $zero, 0x78
        beq     $t0, $t1, .Lhex
        addiu   $t1, $zero, 0x70
        beq     $t0, $t1, .Lpointer
        addiu   $t1, $zero, 0x73
        beq     $t0, $t1, .Lstring
        nop
/* Unrecognised: the ROM message, the character itself, the closing character; no argument taken. */
        sb      $t0, 56($sp)
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, -0x6070       /* 0xBFC09F90 */
        jal     0xBFC09198
        addiu   $a1, $zero, 22
        jal     0xBFC091E0
        addiu   $a0, $sp, 56
        CHAR_AT 0xBFC1, -0x6058         /* 0xBFC09FA8 */
        b       .Ltext
        nop
.Lpercent:
        CHAR_AT 0xBFC1, -0x6100
        b       .Ltext
        nop
.Lchar:
        lw      $t1, 0($s1)
        addiu   $s1, $s1, 4
        sb      $t1, 56($sp)
        jal     0xBFC091E0
        addiu   $a0, $sp, 56
        b       .Ltext
        nop
.Lsigned:
        lw      $s4, 0($s1)
        addiu   $s1, $s1, 4
        bgez    $s4, .Ldecimal
        nop
        CHAR_AT 0xBFC1, -0x6078         /* 0xBFC09F88: the sign */
        b       .Ldecimal
        subu    $s4, $zero, $s4
.Lunsigned:
        lw      $s4, 0($s1)
        addiu   $s1, $s1, 4
/* Decimal digits backwards into the buffer until the value before a division is below 10. */
.Ldecimal:
        addiu   $s5, $sp, 70
        sb      $zero, 0($s5)
        lui     $s6, 0xBFC2
        addiu   $s6, $s6, -0x1B40       /* digit characters 0xBFC1E4C0 */
1:      addiu   $t1, $zero, 10
        divu    $zero, $s4, $t1
        mfhi    $t2
        mflo    $t3
        addu    $t2, $s6, $t2
        lbu     $t2, 0($t2)
        addiu   $s5, $s5, -1
        sb      $t2, 0($s5)
        sltiu   $t4, $s4, 10
        beq     $t4, $zero, 1b
        move    $s4, $t3
        move    $a0, $s5
        addiu   $a1, $sp, 70
        jal     0xBFC09198
        subu    $a1, $a1, $s5
        b       .Ltext
        nop
.Lhex:
        lw      $s4, 0($s1)
        addiu   $s1, $s1, 4
        bne     $s4, $zero, .Lnibbles
        move    $s5, $zero
        CHAR_AT 0xBFC1, -0x60E4         /* 0xBFC09F1C: the value 0 */
        b       .Ltext
        nop
.Lpointer:
        lw      $s4, 0($s1)
        addiu   $s1, $s1, 4
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, -0x6074       /* 0xBFC09F8C: the prefix */
        jal     0xBFC09198
        addiu   $a1, $zero, 2
        addiu   $s5, $zero, 1           /* all eight digits */
/* Hex digits from bit 28 down, each once it or a group above it is nonzero (or all of them). */
.Lnibbles:
        addiu   $s6, $zero, 28
1:      srlv    $t1, $s4, $s6
        andi    $t1, $t1, 0xF
        bne     $t1, $zero, 2f
        nop
        beq     $s5, $zero, 3f
        nop
2:      addiu   $s5, $zero, 1
        lui     $a0, 0xBFC2
        addiu   $a0, $a0, -0x1B40
        jal     0xBFC091E0
        addu    $a0, $a0, $t1
3:      addiu   $s6, $s6, -4
        bgez    $s6, 1b
        nop
        b       .Ltext
        nop
/* String: right-aligned in the width with the ROM fill character; 0 prints only the fill. */
.Lstring:
        lw      $s4, 0($s1)
        addiu   $s1, $s1, 4
        lui     $s6, 0xBFC1
        bne     $s4, $zero, 2f
        addiu   $s6, $s6, -0x607C       /* 0xBFC09F84 */
1:      blez    $s3, .Ltext
        nop
        move    $a0, $s6
        jal     0xBFC091E0
        addiu   $s3, $s3, -1
        b       1b
        nop
2:      move    $s5, $zero
3:      addu    $t1, $s4, $s5
        lb      $t1, 0($t1)
        nop
        beq     $t1, $zero, 4f
        nop
        b       3b
        addiu   $s5, $s5, 1
4:      subu    $s3, $s3, $s5
5:      blez    $s3, 6f
        nop
        move    $a0, $s6
        jal     0xBFC091E0
        addiu   $s3, $s3, -1
        b       5b
        nop
6:      move    $a0, $s4
        jal     0xBFC09198
        move    $a1, $s5
        b       .Ltext
        nop
.Ldone:
        lw      $ra, 48($sp)
        lw      $s7, 44($sp)
        lw      $s6, 40($sp)
        lw      $s5, 36($sp)
        lw      $s4, 32($sp)
        lw      $s3, 28($sp)
        lw      $s2, 24($sp)
        lw      $s1, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 104

/* Texts of the debug printf. */
        DATA    1FC09F1C
        .ascii  "0"
        DATA    1FC09F84
        .ascii  " "
        DATA    1FC09F88
        .ascii  "-"
        DATA    1FC09F8C
        .ascii  "0x"
        DATA    1FC09F90
        .ascii  "<unknown conversion: %"
        DATA    1FC09FA8
        .ascii  ">"
