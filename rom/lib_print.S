/* The formatted-print engine, the BIOS printf that drives it and the printf's string writer, with the
   engine's data: the case table, the conversion table, its digit sets and prefixes, and the texts.

   The engine is one routine of ours in free ROM, entered from its pinned entry: it parses each directive
   (flags - + space # 0 =, width or *, flags again, precision or .*, one l), looks the letter up in the
   conversion table and takes the case that the case table names for the entry's kind, then emits the field
   with its fill.
   Literal runs go to the output routine in one call each, straight from the format; fill spaces come from
   the space run in pieces of at most 52 bytes.

   Frame (0xB8 bytes): conversion buffer sp+0x10..0x73 (integers are built backwards from sp+0x74),
   sp+0x78/0x7C/0x80 the space-run, 0xBFC20000 and case-table words, sp+0x88 the unrecognised letter or the
   fill phase, sp+0x8C the fill still to emit, s0-s7/fp/ra from sp+0x90, the opaque word in the caller's
   a1 home slot sp+0xBC (reloaded into a2 for every output call).
   Registers across output calls: s0 field address, s1 format pointer, s2 field length, s3 argument pointer,
   s4 output routine, s5 centre flag, s6 left-justify flag, s7 width, fp count. Between parse and field:
   t3 alternate form, t4 zero fill, t5 blank, t6 plus, t7 precision (-1 none), t8 kind, t9 the entry. */
#include "rom.inc"

        ROUTINE 1FC088F0
        j       lib_print_engine
        nop

/* String writer of the BIOS printf: each byte, sign-extended, to B0:3D (putchar), which reaches the console
   (and through it the runtime's log); the call returns to 0xBFC046B8. s2 is not used, so only s0, s1 and ra
   are kept. */
        ROUTINE 1FC04668
        addiu   $sp, $sp, -32
        sw      $s0, 16($sp)
        sw      $s1, 20($sp)
        sw      $ra, 28($sp)
        move    $s0, $a0
        addu    $s1, $a0, $a1
1:      bne     $s0, $s1, 2f
        nop
        lw      $ra, 28($sp)
        lw      $s1, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 32
2:      lb      $a0, 0($s0)
        nop                             /* keeps the call's return at 0xBFC046B8 */
        nop
        addiu   $t2, $zero, 0xB0
        addiu   $s0, $s0, 1
        jalr    $t2
        addiu   $t1, $zero, 0x3D
        b       1b                      /* 0xBFC046B8 */
        nop

/* BIOS printf (A0:3F): a1-a3 go to their home slots so that every argument lies in consecutive words;
   the engine's count is the result. The engine returns to 0xBFC04F94. */
        ROUTINE 1FC04F64
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        sw      $a1, 36($sp)
        sw      $a2, 40($sp)
        sw      $a3, 44($sp)
        move    $a2, $a0
        lui     $a0, 0xBFC0
        ori     $a0, $a0, 0x4668
        move    $a1, $zero
        addiu   $a3, $sp, 36
        jal     0xBFC088F0
        nop
        lw      $ra, 28($sp)            /* 0xBFC04F94 */
        nop
        jr      $ra
        addiu   $sp, $sp, 32

/* One output call: a0/a1 prepared by the caller of the macro. */
        .macro  OUTPUT
        lw      $a2, 0xBC($sp)
        jalr    $s4
        nop
        .endm

        FREE_ROUTINE lib_print_engine
        addiu   $sp, $sp, -0xB8
        sw      $s0, 0x90($sp)
        sw      $s1, 0x94($sp)
        sw      $s2, 0x98($sp)
        sw      $s3, 0x9C($sp)
        sw      $s4, 0xA0($sp)
        sw      $s5, 0xA4($sp)
        sw      $s6, 0xA8($sp)
        sw      $s7, 0xAC($sp)
        sw      $fp, 0xB0($sp)
        sw      $ra, 0xB4($sp)
        sw      $a1, 0xBC($sp)
        lui     $t0, 0xBFC2
        addiu   $t1, $t0, -0x1D88
        sw      $t1, 0x78($sp)
        sw      $t0, 0x7C($sp)
        addiu   $t1, $t0, -0x1DBC
        sw      $t1, 0x80($sp)
        move    $s4, $a0
        move    $s1, $a2
        move    $s3, $a3
        move    $fp, $zero
        move    $s2, $zero
        move    $s0, $zero

/* Main loop: a literal run up to the next '%' or the end in one call. */
.Lloop:
        lb      $t0, 0($s1)
        addiu   $t1, $zero, 0x25
        beq     $t0, $zero, .Lreturn
        nop
        beq     $t0, $t1, .Lpercent
        move    $t2, $s1
1:      addiu   $t2, $t2, 1
        lb      $t0, 0($t2)
        nop
        beq     $t0, $zero, 2f
        nop
        bne     $t0, $t1, 1b
        nop
2:      move    $a0, $s1
        subu    $a1, $t2, $s1
        move    $s1, $t2
        addu    $fp, $fp, $a1
        OUTPUT
        b       .Lloop
        nop

/* A lone '%' at the end: the percent text, and -1. */
.Lpercent:
        lb      $t0, 1($s1)
        addiu   $s1, $s1, 1
        bne     $t0, $zero, .Lflags0
        nop
        lui     $a0, 0xBFC1
        addiu   $a0, $a0, -0x6100
        addiu   $a1, $zero, 1
        OUTPUT
        b       .Lepilogue
        addiu   $v0, $zero, -1

.Lflags0:
        move    $t3, $zero
        move    $t4, $zero
        move    $t5, $zero
        move    $t6, $zero
        move    $s6, $zero              /* a negative '*' width */
        move    $s5, $zero
        move    $t2, $zero              /* the '-' flag */
        move    $a2, $zero              /* 0: flags before the width, 1: after it */
.Lflag:
        lb      $t0, 0($s1)
        addiu   $t1, $zero, 0x2D        /* - */
        bne     $t0, $t1, 1f
        addiu   $t1, $zero, 0x2B        /* + */
        b       .Lflag_next
        addiu   $t2, $zero, 1
1:      bne     $t0, $t1, 2f
        addiu   $t1, $zero, 0x20        /* space */
        b       .Lflag_next
        addiu   $t6, $zero, 1
2:      bne     $t0, $t1, 3f
        addiu   $t1, $zero, 0x23        /* # */
        b       .Lflag_next
        addiu   $t5, $zero, 1
3:      bne     $t0, $t1, 4f
        addiu   $t1, $zero, 0x30        /* 0 */
        b       .Lflag_next
        addiu   $t3, $zero, 1
4:      bne     $t0, $t1, 5f
        addiu   $t1, $zero, 0x3D        /* = */
        b       .Lflag_next
        addiu   $t4, $zero, 1
5:      bne     $t0, $t1, .Lflags_done
        nop
        addiu   $s5, $zero, 1
.Lflag_next:
        addiu   $s1, $s1, 1
        lb      $t0, 0($s1)
        nop
        bne     $t0, $zero, .Lflag
        nop

/* Width: '*' takes a signed argument (negative: left-justified), else decimal digits; at most 90 whatever
   the digits or the argument (an overflowing or negated INT_MIN width is a large one, never a negative
   one). Flag characters after the width count as before it. */
.Lflags_done:
        bne     $a2, $zero, .Lleft
        nop
        lb      $t0, 0($s1)
        addiu   $t1, $zero, 0x2A
        bne     $t0, $t1, 2f
        move    $s7, $zero
        lw      $s7, 0($s3)
        addiu   $s3, $s3, 4
        bgez    $s7, 3f
        addiu   $s1, $s1, 1
        subu    $s7, $zero, $s7
        b       3f
        addiu   $s6, $zero, 1
2:      lb      $t0, 0($s1)
        nop
        addiu   $t0, $t0, -0x30
        sltiu   $t1, $t0, 10
        beq     $t1, $zero, 3f
        sll     $t1, $s7, 1
        sll     $s7, $s7, 3
        addu    $s7, $s7, $t1
        addu    $s7, $s7, $t0
        slti    $t1, $s7, 91            /* past 90 the value no longer matters: it stays 91 */
        bne     $t1, $zero, 2b
        addiu   $s1, $s1, 1
        b       2b
        addiu   $s7, $zero, 91
3:      sltiu   $t1, $s7, 91
        bne     $t1, $zero, 4f
        nop
        addiu   $s7, $zero, 90
4:      b       .Lflag
        addiu   $a2, $zero, 1

/* Left-justified: a negative '*' width, or the '-' flag without the centre flag. */
.Lleft:
        bne     $s5, $zero, .Lprecision
        nop
        or      $s6, $s6, $t2

/* Precision: '.*' takes the absolute value of an argument, '.' digits; at most 60; -1 without a '.'. */
.Lprecision:
        lb      $t0, 0($s1)
        addiu   $t1, $zero, 0x2E
        bne     $t0, $t1, .Llength
        addiu   $t7, $zero, -1
        lb      $t0, 1($s1)
        addiu   $t1, $zero, 0x2A
        bne     $t0, $t1, 1f
        addiu   $s1, $s1, 1
        lw      $t7, 0($s3)
        addiu   $s3, $s3, 4
        bgez    $t7, 3f
        addiu   $s1, $s1, 1
        b       3f
        subu    $t7, $zero, $t7
1:      move    $t7, $zero
2:      lb      $t0, 0($s1)
        nop
        addiu   $t0, $t0, -0x30
        sltiu   $t1, $t0, 10
        beq     $t1, $zero, 3f
        sll     $t1, $t7, 1
        sll     $t7, $t7, 3
        addu    $t7, $t7, $t1
        addu    $t7, $t7, $t0
        b       2b
        addiu   $s1, $s1, 1
3:      slti    $t1, $t7, 61
        bne     $t1, $zero, .Llength
        nop
        addiu   $t7, $zero, 60

/* One 'l' is skipped; the letter is looked up in the 22 entries of the conversion table. */
.Llength:
        lb      $v1, 0($s1)
        addiu   $t1, $zero, 0x6C
        bne     $v1, $t1, 1f
        nop
        addiu   $s1, $s1, 1
        lb      $v1, 0($s1)
1:      lui     $t9, 0xBFC2
        addiu   $t9, $t9, -0x1D50
        addiu   $a3, $zero, 22
2:      lw      $t0, 0($t9)
        addiu   $a3, $a3, -1
        beq     $t0, $v1, 3f
        nop
        bne     $a3, $zero, 2b
        addiu   $t9, $t9, 24
        b       .Lunrecognised
        nop
3:      addiu   $t1, $zero, 0x70        /* p: alternate form, width 8 */
        bne     $v1, $t1, 4f
        nop
        addiu   $t3, $zero, 1
        addiu   $s7, $zero, 8
4:      lw      $t8, 20($t9)
        nop
        sltiu   $t1, $t8, 13
        beq     $t1, $zero, .Lempty
        sll     $t1, $t8, 2
        lui     $t0, 0xBFC2
        addiu   $t0, $t0, -0x1DBC
        addu    $t0, $t0, $t1
        lw      $t0, 0($t0)
        lui     $a0, 0xBFC0
        ori     $t1, $a0, 0x8C9C
        beq     $t0, $t1, .Linteger
        ori     $t1, $a0, 0x8FD4
        beq     $t0, $t1, .Lstring
        ori     $t1, $a0, 0x8F80
        beq     $t0, $t1, .Lcharacter
        ori     $t1, $a0, 0x8F64
        beq     $t0, $t1, .Lpercent_case
        ori     $t1, $a0, 0x8F4C
        beq     $t0, $t1, .Lcount
        ori     $t1, $a0, 0x8F38
        beq     $t0, $t1, .Lfloat
        ori     $t1, $a0, 0x9028
        beq     $t0, $t1, .Lvisible
        nop

/* Unrecognised letter: '%' and the letter (only '%' for a NUL, and the format steps back onto it). */
.Lunrecognised:
        addiu   $t0, $zero, 0x25
        sb      $t0, 0x10($sp)
        sb      $v1, 0x11($sp)
        sw      $v1, 0x88($sp)
        sltu    $a1, $zero, $v1
        addiu   $a1, $a1, 1
        sw      $a1, 0x84($sp)
        addu    $fp, $fp, $a1
        addiu   $a0, $sp, 0x10
        OUTPUT
        lw      $v1, 0x88($sp)
        nop
        bne     $v1, $zero, .Lempty
        nop
        addiu   $s1, $s1, -1
.Lempty:
        move    $s2, $zero
        b       .Lfield
        move    $s7, $zero

/* Floating point: the argument pointer aligned up to 8, then 8 bytes skipped; nothing printed. */
.Lfloat:
        addiu   $s3, $s3, 7
        addiu   $t0, $zero, -8
        and     $s3, $s3, $t0
        b       .Lempty
        addiu   $s3, $s3, 8

/* Count store: the count so far to the argument's address. */
.Lcount:
        lw      $t0, 0($s3)
        addiu   $s3, $s3, 4
        b       .Lempty
        sw      $fp, 0($t0)

.Lpercent_case:
        addiu   $t0, $zero, 0x25
        addiu   $s0, $sp, 0x10
        sb      $t0, 0($s0)
.Lone_byte:
        b       .Lfield
        addiu   $s2, $zero, 1

/* Character: kind 7 from the argument list, other kinds the format byte after the letter (the format
   pointer moves onto it, never past its NUL); a precision repeats it. */
.Lcharacter:
        addiu   $t1, $zero, 7
        bne     $t8, $t1, 1f
        nop
        lbu     $t0, 0($s3)
        b       2f
        addiu   $s3, $s3, 4
1:      lbu     $t0, 1($s1)
        nop
        beq     $t0, $zero, 2f
        nop
        addiu   $s1, $s1, 1
2:      addiu   $s0, $sp, 0x10
        bltz    $t7, .Lone_byte
        sb      $t0, 0($s0)
        move    $t1, $zero
3:      beq     $t1, $t7, 4f
        addu    $t2, $s0, $t1
        sb      $t0, 0($t2)
        b       3b
        addiu   $t1, $t1, 1
4:      b       .Lfield
        move    $s2, $t7

/* String: the caller's own bytes (the missing-string text for 0), cut to the precision. */
.Lstring:
        lw      $s0, 0($s3)
        addiu   $s3, $s3, 4
        bne     $s0, $zero, 1f
        nop
        lui     $s0, 0xBFC1
        addiu   $s0, $s0, -0x6108
1:      move    $s2, $zero
2:      addu    $t0, $s0, $s2
        lb      $t0, 0($t0)
        nop
        beq     $t0, $zero, .Lcut
        nop
        b       2b
        addiu   $s2, $s2, 1
.Lcut:
        bltz    $t7, .Lfield
        slt     $t0, $t7, $s2
        beq     $t0, $zero, .Lfield
        nop
        b       .Lfield
        move    $s2, $t7

/* Visible string: control and high bytes as '^' and a letter, at most 100 bytes, cut to the precision. */
.Lvisible:
        lw      $t0, 0($s3)
        addiu   $s3, $s3, 4
        addiu   $s0, $sp, 0x10
        move    $s2, $zero
1:      lbu     $t1, 0($t0)
        nop
        beq     $t1, $zero, .Lcut
        addiu   $t0, $t0, 1
        addiu   $t2, $t1, -0x20
        sltiu   $t2, $t2, 0x5F
        beq     $t2, $zero, 2f
        addu    $t2, $s0, $s2
        sb      $t1, 0($t2)
        b       3f
        addiu   $s2, $s2, 1
2:      addiu   $a3, $zero, 0x5E
        sb      $a3, 0($t2)
        andi    $t1, $t1, 0x1F
        addiu   $t1, $t1, 0x40
        sb      $t1, 1($t2)
        addiu   $s2, $s2, 2
3:      slti    $t2, $s2, 99
        bne     $t2, $zero, 1b
        nop
        b       .Lcut
        nop

/* Integer: the magnitude's digits backwards from the buffer end (an ordinal suffix after them), zeros up
   to the precision, the sign, then the alternate prefix unless the text already starts with its byte. */
.Linteger:
        lw      $t0, 0($s3)
        addiu   $s3, $s3, 4
        lw      $a1, 4($t9)             /* base */
        lw      $a2, 8($t9)             /* digit set */
        lw      $a3, 12($t9)            /* signed */
        lw      $v0, 16($t9)            /* prefix */
        bne     $t0, $zero, 1f
        addiu   $t1, $zero, 8
        bne     $a1, $t1, 1f
        nop
        move    $t3, $zero
1:      beq     $a3, $zero, 3f
        move    $v1, $zero
        bgez    $t0, 2f
        nop
        subu    $t0, $zero, $t0
        b       3f
        addiu   $v1, $zero, 0x2D
2:      beq     $t6, $zero, 2f
        nop
        b       3f
        addiu   $v1, $zero, 0x2B
2:      beq     $t5, $zero, 3f
        nop
        addiu   $v1, $zero, 0x20
3:      beq     $t4, $zero, 5f
        move    $t1, $s7
        beq     $v1, $zero, 4f
        nop
        addiu   $t1, $s7, -1
4:      slt     $a3, $t7, $t1
        beq     $a3, $zero, 5f
        nop
        move    $t7, $t1
5:      addiu   $s0, $sp, 0x74
        addiu   $t1, $zero, 12
        bne     $t8, $t1, .Ldigits
        addiu   $t1, $zero, 10
        divu    $zero, $t0, $t1
        mfhi    $a3
        addiu   $t1, $zero, 100
        nop
        divu    $zero, $t0, $t1
        mfhi    $t2
        addiu   $a0, $zero, 0x6874      /* th */
        addiu   $t2, $t2, -11
        sltiu   $t2, $t2, 3
        bne     $t2, $zero, 6f
        addiu   $t1, $zero, 1
        bne     $a3, $t1, 7f
        addiu   $t1, $zero, 2
        b       6f
        addiu   $a0, $zero, 0x7473      /* st */
7:      bne     $a3, $t1, 8f
        addiu   $t1, $zero, 3
        b       6f
        addiu   $a0, $zero, 0x646E      /* nd */
8:      bne     $a3, $t1, 6f
        nop
        addiu   $a0, $zero, 0x6472      /* rd */
6:      sh      $a0, 0x72($sp)
        addiu   $s0, $sp, 0x72
.Ldigits:
        bne     $a1, $zero, 1f
        nop
        break   7
1:      divu    $zero, $t0, $a1
        mfhi    $t1
        mflo    $a3
        addu    $t1, $a2, $t1
        lbu     $t1, 0($t1)
        addiu   $s0, $s0, -1
        sb      $t1, 0($s0)
        sltu    $t2, $t0, $a1
        beq     $t2, $zero, 1b
        move    $t0, $a3
        bltz    $t7, 3f                 /* no precision (also the one that stayed negative) */
        addiu   $t1, $sp, 0x74
        subu    $t1, $t1, $s0
        subu    $t1, $t7, $t1
        addiu   $t2, $zero, 0x30
2:      blez    $t1, 3f
        nop
        addiu   $s0, $s0, -1
        sb      $t2, 0($s0)
        b       2b
        addiu   $t1, $t1, -1
3:      beq     $v1, $zero, 4f
        nop
        addiu   $s0, $s0, -1
        sb      $v1, 0($s0)
4:      beq     $t3, $zero, 6f
        nop
        beq     $v0, $zero, 6f
        nop
        lb      $t1, 0($v0)
        lb      $t2, 0($s0)
        nop
        beq     $t1, $t2, 6f
        nop
5:      lb      $t1, 0($v0)
        nop
        beq     $t1, $zero, 6f
        addiu   $v0, $v0, 1
        addiu   $s0, $s0, -1
        b       5b
        sb      $t1, 0($s0)
6:      addiu   $s2, $sp, 0x74
        subu    $s2, $s2, $s0

/* Field output: fill before (right-justified, or the smaller half when centred), the field in one call,
   fill after (left-justified, or the larger half when centred); then past the letter. */
.Lfield:
        bne     $s6, $zero, .Ltext
        subu    $t0, $s7, $s2
        blez    $t0, .Ltext
        nop
        beq     $s5, $zero, 1f
        nop
        srl     $t0, $t0, 1
        subu    $s7, $s7, $t0
1:      sw      $t0, 0x8C($sp)
        addiu   $t1, $zero, 1
        b       .Lspaces
        sw      $t1, 0x88($sp)
.Ltext:
        blez    $s2, .Ltrail
        move    $a0, $s0
        move    $a1, $s2
        addu    $fp, $fp, $s2
        OUTPUT
.Ltrail:
        or      $t0, $s6, $s5
        beq     $t0, $zero, .Lnext
        subu    $t0, $s7, $s2
        blez    $t0, .Lnext
        sw      $t0, 0x8C($sp)
        sw      $zero, 0x88($sp)
.Lspaces:
        lw      $t0, 0x8C($sp)
        nop
        addu    $fp, $fp, $t0
1:      lw      $t0, 0x8C($sp)
        nop
        beq     $t0, $zero, 3f
        sltiu   $t1, $t0, 52
        bne     $t1, $zero, 2f
        move    $a1, $t0
        addiu   $a1, $zero, 52
2:      subu    $t0, $t0, $a1
        sw      $t0, 0x8C($sp)
        lw      $a0, 0x78($sp)
        OUTPUT
        b       1b
        nop
3:      lw      $t0, 0x88($sp)
        nop
        bne     $t0, $zero, .Ltext
        nop
.Lnext:
        b       .Lloop
        addiu   $s1, $s1, 1

.Lreturn:
        move    $v0, $fp
.Lepilogue:
        lw      $ra, 0xB4($sp)
        lw      $fp, 0xB0($sp)
        lw      $s7, 0xAC($sp)
        lw      $s6, 0xA8($sp)
        lw      $s5, 0xA4($sp)
        lw      $s4, 0xA0($sp)
        lw      $s3, 0x9C($sp)
        lw      $s2, 0x98($sp)
        lw      $s1, 0x94($sp)
        lw      $s0, 0x90($sp)
        jr      $ra
        addiu   $sp, $sp, 0xB8

/* Case table: the case routine of each conversion kind. Kinds: 0 unrecognised, 1/10/11 integer, 2 floating
   point, 3 count, 4 percent, 5 character from the format, 6 unrecognised, 7 character, 8 string, 9 visible
   string, 12 ordinal. */
        DATA    1FC1E244
        .word   0xBFC08C58, 0xBFC08C9C, 0xBFC08F38, 0xBFC08F4C, 0xBFC08F64, 0xBFC08F80, 0xBFC08C58
        .word   0xBFC08F80, 0xBFC08FD4, 0xBFC09028, 0xBFC08C9C, 0xBFC08C9C, 0xBFC08C9C

/* Conversion table: letter, base, digit set, signed, alternate prefix (stored reversed), kind. */
        .macro  CONV letter, base, digits, signed, prefix, kind
        .word   \letter, \base, \digits, \signed, \prefix, \kind
        .endm
        DATA    1FC1E2B0
        CONV    0x64, 10, print_digits_lower, 1, 0, 1                   /* d */
        CONV    0x69, 10, print_digits_lower, 1, 0, 1                   /* i */
        CONV    0x44, 10, print_digits_lower, 1, 0, 1                   /* D */
        CONV    0x75, 10, print_digits_lower, 0, 0, 1                   /* u */
        CONV    0x55, 10, print_digits_lower, 0, 0, 1                   /* U */
        CONV    0x6F, 8, print_digits_lower, 0, print_prefix_octal, 1   /* o */
        CONV    0x78, 16, print_digits_lower, 0, print_prefix_hex, 1    /* x */
        CONV    0x58, 16, 0xBFC1E4C0, 0, print_prefix_hex_upper, 1      /* X */
        CONV    0x70, 16, print_digits_lower, 0, print_prefix_hex, 1    /* p */
        CONV    0x62, 2, print_digits_lower, 0, print_prefix_binary, 1  /* b */
        CONV    0x4E, 10, print_digits_lower, 0, 0, 12                  /* N: ordinal */
        CONV    0x63, 0, 0, 0, 0, 7                                     /* c */
        CONV    0x72, 0, 0, 0, 0, 5                                     /* r: repeats the next format byte */
        CONV    0x73, 0, 0, 0, 0, 8                                     /* s */
        CONV    0x76, 0, 0, 0, 0, 9                                     /* v: visible string */
        CONV    0x6E, 0, 0, 0, 0, 3                                     /* n */
        CONV    0x25, 0, 0, 0, 0, 4                                     /* % */
        CONV    0x65, 0, 0, 0, 0, 2                                     /* e */
        CONV    0x66, 0, 0, 0, 0, 2                                     /* f */
        CONV    0x67, 0, 0, 0, 0, 2                                     /* g */
        CONV    0x45, 0, 0, 0, 0, 2                                     /* E */
        CONV    0x47, 0, 0, 0, 0, 2                                     /* G */

        .section .free.data.print_text,"a",@progbits
print_digits_lower:
        .ascii  "0123456789abcdef"
print_prefix_octal:
        .asciz  "0"
print_prefix_hex:
        .asciz  "x0"
print_prefix_hex_upper:
        .asciz  "X0"
print_prefix_binary:
        .asciz  "b0"

/* The missing-string text and the percent sign. */
        DATA    1FC09EF8
        .asciz  "(null)"
        DATA    1FC09F00
        .asciz  "%"
