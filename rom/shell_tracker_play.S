/* The tracker player: module loading, the sample upload to sound RAM, the player stop, the tick that plays
   rows and notes, and the row effects. A module is refused, as one with an unknown signature is, when it
   names more channels than the 24 channel records and voices, or more sample data than sound RAM holds
   above 0x1010; a note whose period is not in the table plays as no note; a period of 0 or below never
   reaches a division (the voice's pitch is left as it is).
   The row effects run on the registers the tick hands them (inner points keep their addresses):
     a3 the channel's record, t6 its voice registers, t5 its note in the row, t1 the channel number, s6
     the channel count, s1 the sample slots 0x8004500C, t0 the parameter, s5 x, t2 y, t4 the note's period
     (0 = none), t8 the row's sample number - 1 (0 without one), t9, t7, s0, s2, s3, s4 and s7 0x80040000;
   each goes on at the channel loop step 0x80033834, or at 0x80033838 once it has moved t5 itself. */
#include "rom.inc"

#define PLAYER_BASE     0x8004
#define LOOP_COUNT      0x3D4C
#define LOOP_ROW        0x3D50
#define PATTERN_DELAY   0x3D54
#define JUMP_ORDER      0x3D58
#define JUMP_PENDING    0x3D5C
#define BREAK_ROW       0x3D60
#define BREAK_PENDING   0x3D64
#define ROW_PTR         0x3D68
#define TICK            0x3D70
#define SPEED           0x3D74
#define ROW             0x3D78
#define PATTERN         0x3D7C
#define ORDER_POS       0x3D80
#define SONG_LENGTH     0x3D84
#define CHANNEL_COUNT   0x3D88
#define CHANNELS        0x4E88
#define ORDER_TABLE     0x5008
#define SAMPLES         0x500C
#define ROW_EFFECTS     0x3768          /* 0x80043768 */
#define EXT_EFFECTS     0x379C          /* 0x8004379C */
#define PERIOD_TABLE    0x37D4          /* 0x800437D4 */

#define MAX_CHANNELS    24
#define SAMPLE_ROOM     0x7EFF0         /* 0x80000 - 0x1010: sound RAM above the samples' start */

/* Record fields. */
#define NOTE            0
#define PERIOD          2
#define PORTA_TARGET    4
#define PORTA_SPEED     6
#define VOLUME          7
#define SAMPLE          8
#define VIBRATO_POS     9
#define TREMOLO_POS     10
#define VIBRATO_PARAM   11
#define TREMOLO_PARAM   12
#define WAVE_CONTROL    13
#define SAMPLE_OFFSET   14

/* Sample copy (RAM 0x80033088): a0 = RAM source, a1 = bytes; whole 64-byte blocks to sound RAM 0x1010 by
   DMA channel 4. Nothing to copy starts no transfer. Changes v0, v1, t0 and t1. */
        ROUTINE 1FC0D588
        srl     $t0, $a1, 6
        andi    $v0, $a1, 63
        beq     $v0, $zero, 1f
        nop
        addiu   $t0, $t0, 1
1:      beq     $t0, $zero, 4f
        lui     $t1, 0x1F80
        li      $v0, 0x0202
        sh      $v0, 0x1DA6($t1)        /* transfer address 0x1010 */
        lhu     $v0, 0x1DAA($t1)
        nop
        andi    $v0, $v0, 0xFFCF
        ori     $v0, $v0, 0x0020        /* DMA write */
        sh      $v0, 0x1DAA($t1)
2:      lhu     $v0, 0x1DAA($t1)
        nop
        andi    $v0, $v0, 0x0030
        xori    $v0, $v0, 0x0020
        bne     $v0, $zero, 2b
        nop
        lw      $v0, 0x1014($t1)
        lui     $v1, 0xF0FF
        ori     $v1, $v1, 0xFFFF
        and     $v0, $v0, $v1
        sw      $v0, 0x1014($t1)
        sw      $a0, 0x10C0($t1)
        sll     $t0, $t0, 16
        ori     $t0, $t0, 0x0010
        sw      $t0, 0x10C4($t1)
        lui     $v0, 0x0100
        ori     $v0, $v0, 0x0201
        sw      $v0, 0x10C8($t1)
3:      lw      $v0, 0x10C8($t1)
        lui     $v1, 0x0100
        and     $v0, $v0, $v1
        bne     $v0, $zero, 3b
        nop
4:      jr      $ra
        nop

/* Signature check (RAM 0x80033124): a0 = module; v0 = its channel count, 0 = not a module. */
        ROUTINE 1FC0D624
        lbu     $v0, 1080($a0)
        li      $v1, 0x48               /* 'H' */
        bne     $v0, $v1, 2f
        lbu     $v0, 1081($a0)
        li      $v1, 0x49               /* 'I' */
        beq     $v0, $v1, 1f
        li      $v1, 0x4D               /* 'M' */
        bne     $v0, $v1, 2f
        lbu     $v0, 1082($a0)
        lbu     $v1, 1083($a0)
        addiu   $v0, $v0, -0x30
        sll     $t0, $v0, 3
        sll     $v0, $v0, 1
        addu    $v0, $v0, $t0
        addu    $v0, $v0, $v1
        jr      $ra
        addiu   $v0, $v0, -0x30
1:      lbu     $v0, 1082($a0)
        li      $v1, 0x54               /* 'T' */
        bne     $v0, $v1, 2f
        lbu     $v0, 1083($a0)
        jr      $ra
        addiu   $v0, $v0, -0x30
2:      jr      $ra
        move    $v0, $zero

/* Module load (RAM 0x80033198): a0 = module, a1 = sample source (0 = the module's own sample area,
   0xFFFFFFFF = none, else its address); v0 = 0 when the module is refused, else 1. */
        ROUTINE 1FC0D698
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        sw      $s0, 24($sp)
        sw      $s1, 20($sp)
        sw      $s2, 16($sp)
        move    $s0, $a0
        jal     r_1FC0CE9C              /* sound-unit set-up */
        move    $s1, $a1
        jal     r_1FC0D624
        move    $a0, $s0
        lui     $s2, PLAYER_BASE
        sltiu   $v1, $v0, MAX_CHANNELS + 1
        bne     $v1, $zero, 1f
        addiu   $t0, $s0, 20 + 22       /* sample 1's length */
        move    $v0, $zero              /* more channels than voices */
1:      li      $t1, 31
        move    $t2, $zero
2:      lbu     $t3, 0($t0)             /* the sample area's size */
        lbu     $t4, 1($t0)
        sll     $t3, $t3, 8
        or      $t3, $t3, $t4
        addu    $t2, $t2, $t3
        addiu   $t1, $t1, -1
        bne     $t1, $zero, 2b
        addiu   $t0, $t0, 30
        lui     $t3, SAMPLE_ROOM >> 16
        ori     $t3, $t3, SAMPLE_ROOM & 0xFFFF
        sltu    $t3, $t3, $t2
        beq     $t3, $zero, 3f
        move    $t7, $v0
        move    $t7, $zero              /* more samples than sound RAM */
3:      beq     $t7, $zero, 9f
        sw      $t7, CHANNEL_COUNT($s2)
        addiu   $t0, $s0, 20 + 22
        addiu   $t1, $s2, SAMPLES
        li      $t2, 0x1010             /* sound RAM address of sample 1 */
        addiu   $t5, $t1, 31 * 4
4:      srl     $t3, $t2, 4
        sh      $t3, 0($t1)
        lbu     $t3, 2($t0)             /* finetune */
        lbu     $t4, 3($t0)             /* volume */
        sb      $t3, 2($t1)
        sb      $t4, 3($t1)
        lbu     $t3, 0($t0)
        lbu     $t4, 1($t0)
        sll     $t3, $t3, 8
        or      $t3, $t3, $t4
        addu    $t2, $t2, $t3
        addiu   $t1, $t1, 4
        bne     $t1, $t5, 4b
        addiu   $t0, $t0, 30
        lbu     $t3, 950($s0)
        addiu   $t0, $s0, 952
        sw      $t3, SONG_LENGTH($s2)
        sw      $t0, ORDER_TABLE($s2)
        addiu   $t1, $t0, 128
        move    $t4, $zero
5:      lbu     $t3, 0($t0)             /* the largest pattern number, past the song too */
        addiu   $t0, $t0, 1
        sltu    $t6, $t4, $t3
        beq     $t6, $zero, 6f
        nop
        move    $t4, $t3
6:      bne     $t0, $t1, 5b
        nop
        addiu   $t4, $t4, 1             /* the pattern count */
        multu   $t4, $t7
        addiu   $a1, $t2, -0x1010       /* the sample area's bytes */
        addiu   $a0, $s0, 1084
        mflo    $t3
        sll     $t3, $t3, 8
        li      $t6, -1
        beq     $s1, $t6, 8f            /* samples already in sound RAM */
        addu    $a0, $a0, $t3
        beq     $s1, $zero, 7f
        nop
        move    $a0, $s1
7:      jal     r_1FC0D588
        nop
8:      lbu     $t3, 952($s0)
        li      $t0, 6
        sw      $zero, ORDER_POS($s2)
        sw      $t3, PATTERN($s2)
        sw      $zero, ROW($s2)
        sw      $t0, SPEED($s2)
        sw      $t0, TICK($s2)
        lw      $t7, CHANNEL_COUNT($s2)
        nop
        multu   $t3, $t7
        addiu   $t0, $s0, 1084
        mflo    $t3
        sll     $t3, $t3, 8
        addu    $t0, $t0, $t3
        sw      $t0, ROW_PTR($s2)
        move    $v1, $zero
        li      $a1, 24
10:     jal     r_1FC0CF14              /* voice reset; keeps v1 and a1 */
        move    $a0, $v1
        addiu   $v1, $v1, 1
        bne     $v1, $a1, 10b
        nop
        sw      $zero, BREAK_PENDING($s2)
        sw      $zero, JUMP_PENDING($s2)
        sw      $zero, LOOP_ROW($s2)
        sw      $zero, LOOP_COUNT($s2)
        sb      $zero, PATTERN_DELAY($s2)
        addiu   $a0, $s2, CHANNELS
        move    $a1, $zero
        jal     r_1FC0B160              /* byte fill */
        li      $a2, 24 * 16
        lui     $t0, 0x1F80
        ori     $t1, $zero, 0xC000
        sh      $t1, 0x1DAA($t0)        /* SPUCNT: enabled, unmuted */
        jal     r_1FC0CFC0              /* tempo 125 */
        li      $a0, 125
        li      $t7, 1
9:      move    $v0, $t7
        lw      $ra, 28($sp)
        lw      $s0, 24($sp)
        lw      $s1, 20($sp)
        lw      $s2, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 32

/* Load entry (RAM 0x80033384): a0 = module, its samples inside it. */
        ROUTINE 1FC0D884
        j       r_1FC0D698
        move    $a1, $zero

/* Player stop (RAM 0x8003338C): the sound-unit set-up, then every voice reset. */
        ROUTINE 1FC0D88C
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     r_1FC0CE9C
        li      $a1, 24
        move    $v1, $zero
1:      jal     r_1FC0CF14
        move    $a0, $v1
        addiu   $v1, $v1, 1
        bne     $v1, $a1, 1b
        nop
        lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        jr      $ra
        nop

/* The tick (RAM 0x800333C4), one call a tick: between rows the effect pass; on a row's first tick the
   pending jump and break, then for each channel its new sample, its new note with key-on and pitch, and
   its row effect; after the last channel the next row or the next position. The pattern delay lives in fp
   while the tick runs and is stored on the way out. */
        ROUTINE 1FC0D8C4
        addiu   $sp, $sp, -64
        sw      $s0, 0x18($sp)
        sw      $s1, 0x1C($sp)
        sw      $s2, 0x20($sp)
        sw      $s3, 0x24($sp)
        sw      $s4, 0x28($sp)
        sw      $s5, 0x2C($sp)
        sw      $s6, 0x30($sp)
        sw      $s7, 0x34($sp)
        sw      $fp, 0x38($sp)
        sw      $ra, 0x3C($sp)
        lui     $t9, PLAYER_BASE
        lbu     $fp, PATTERN_DELAY($t9)
        lw      $v0, TICK($t9)
        lw      $v1, SPEED($t9)
        addiu   $v0, $v0, 1
        sltu    $a0, $v0, $v1
        bne     $a0, $zero, trk_tick_pass       /* not a row tick */
        sw      $v0, TICK($t9)
        bne     $fp, $zero, trk_delay_step      /* a delayed row: one less, and the effect pass */
        sw      $zero, TICK($t9)
        lw      $a3, JUMP_PENDING($t9)
        lw      $a1, BREAK_PENDING($t9)
        beq     $a3, $zero, 1f
        nop
        lw      $v0, JUMP_ORDER($t9)    /* position jump: row 0 of the target, or of position 0 */
        lw      $v1, SONG_LENGTH($t9)
        sw      $zero, ROW($t9)
        sltu    $a0, $v0, $v1
        bne     $a0, $zero, 2f
        nop
        move    $v0, $zero
2:      sw      $v0, ORDER_POS($t9)
        lw      $v1, ORDER_TABLE($t9)
        nop
        addu    $v1, $v1, $v0
        lbu     $v1, 0($v1)
        nop
        sw      $v1, PATTERN($t9)
1:      beq     $a1, $zero, trk_row_setup
        nop
        lw      $v0, BREAK_ROW($t9)     /* pattern break: two decimal digits, 64 and up row 0 */
        nop
        srl     $v1, $v0, 4
        andi    $v0, $v0, 15
        sll     $a0, $v1, 3
        sll     $v1, $v1, 1
        addu    $v1, $v1, $a0
        addu    $v0, $v0, $v1
        sltiu   $a0, $v0, 64
        bne     $a0, $zero, 3f
        nop
        move    $v0, $zero
3:      sw      $v0, ROW($t9)
        beq     $a3, $zero, trk_row_setup
        li      $a2, 1
        j       trk_next_position       /* a break with a jump: the position after the target */
        nop
        .globl  trk_row_setup
trk_row_setup:
        lw      $v0, PATTERN($t9)
        lw      $v1, ROW($t9)
        lw      $s6, CHANNEL_COUNT($t9)
        sll     $v0, $v0, 6
        addu    $v0, $v0, $v1
        multu   $v0, $s6
        lw      $v1, ORDER_TABLE($t9)
        mflo    $v0
        sll     $v0, $v0, 2
        addu    $v0, $v0, $v1
        addiu   $t5, $v0, 33 * 4        /* the patterns start 132 bytes after the order table */
        sw      $t5, ROW_PTR($t9)
        sw      $zero, BREAK_PENDING($t9)
        sw      $zero, JUMP_PENDING($t9)
        move    $s0, $t9
        move    $s2, $t9
        move    $s3, $t9
        move    $s4, $t9
        move    $s7, $t9
        move    $t7, $t9
        addiu   $s1, $t9, SAMPLES
        addiu   $a3, $t9, CHANNELS
        lui     $t6, 0x1F80
        ori     $t6, $t6, 0x1C00
        move    $t1, $zero
        addiu   $v0, $t9, ROW_EFFECTS
        sw      $v0, 0x10($sp)
        .org    0x1B4
        .globl  trk_tick_loop
trk_tick_loop:                          /* 0x80033578: the next channel */
        beq     $t1, $s6, 20f
        nop
        lbu     $v0, 0($t5)
        lbu     $v1, 1($t5)
        lbu     $a0, 2($t5)
        lbu     $t0, 3($t5)
        andi    $t4, $v0, 0x0F
        sll     $t4, $t4, 8
        or      $t4, $t4, $v1           /* period */
        andi    $v0, $v0, 0xF0
        srl     $a1, $a0, 4
        or      $a2, $v0, $a1           /* sample number */
        andi    $t3, $a0, 15            /* effect */
        srl     $s5, $t0, 4
        andi    $t2, $t0, 15
        li      $v0, 9
        beq     $t3, $v0, 1f
        move    $t8, $zero
        sh      $zero, SAMPLE_OFFSET($a3)
1:      beq     $a2, $zero, 4f          /* no new sample */
        nop
        addiu   $t8, $a2, -1
        sb      $t8, SAMPLE($a3)
        sll     $v0, $t8, 2
        addu    $v0, $v0, $s1
        lbu     $a1, 3($v0)             /* the sample's volume, 63 at most */
        nop
        sltiu   $v1, $a1, 64
        bne     $v1, $zero, 2f
        nop
        li      $a1, 63
2:      sb      $a1, VOLUME($a3)
        li      $v1, 7
        beq     $t3, $v1, 3f            /* the tremolo writes the voice volume itself */
        sll     $a1, $a1, 24
        sra     $a1, $a1, 16
        move    $a2, $a1
        jal     r_1FC0CF50
        move    $a0, $t1
3:      sll     $v0, $t8, 2
        addu    $v0, $v0, $s1
        lhu     $v0, 0($v0)
        nop
        sll     $v0, $v0, 1             /* 16-byte units to the start address's 8-byte units */
        sh      $v0, 6($t6)
4:      beq     $t4, $zero, 8f          /* no note */
        li      $v1, 34
        addiu   $a0, $t9, PERIOD_TABLE + 34 * 2
5:      lhu     $v0, 0($a0)             /* the note number: finetune-0 periods, from the top down */
        nop
        beq     $v0, $t4, 6f
        nop
        addiu   $v1, $v1, -1
        bgez    $v1, 5b
        addiu   $a0, $a0, -2
        b       8f                      /* a period the table does not hold plays as no note */
        move    $t4, $zero
6:      lbu     $v0, SAMPLE($a3)
        nop
        sll     $v0, $v0, 2
        addu    $v0, $v0, $s1
        lbu     $v0, 2($v0)             /* the sample's finetune */
        nop
        sll     $a0, $v0, 5
        sll     $v0, $v0, 2
        addu    $v0, $v0, $a0
        addu    $v0, $v0, $v1
        sh      $v0, NOTE($a3)          /* finetune x 36 + note number */
        lbu     $a0, WAVE_CONTROL($a3)
        nop
        andi    $v1, $a0, 0x0C
        bne     $v1, $zero, 7f
        sltiu   $v1, $a0, 0x40
        sb      $zero, VIBRATO_POS($a3)
7:      beq     $v1, $zero, 71f
        li      $v1, 3
        sb      $zero, TREMOLO_POS($a3)
71:     beq     $t3, $v1, 72f           /* tone portamento: no key-on, the period stays */
        li      $v1, 5
        beq     $t3, $v1, 72f
        nop
        jal     r_1FC0CF90              /* an idle sound unit first */
        nop
        li      $v0, 1
        sllv    $v0, $v0, $t1
        lui     $v1, 0x1F80
        sh      $v0, 0x1D88($v1)        /* key on */
        srl     $v0, $v0, 16
        sh      $v0, 0x1D8A($v1)
        lhu     $v0, NOTE($a3)
        nop
        sll     $v0, $v0, 1
        addu    $v0, $v0, $t9
        lhu     $v0, PERIOD_TABLE($v0)
        nop
        sh      $v0, PERIOD($a3)
72:     lh      $v0, PERIOD($a3)
        nop
        blez    $v0, 8f                 /* no period: the pitch stays */
        sll     $v0, $v0, 1
        lui     $v1, 0x006C
        ori     $v1, $v1, 0x3E1D
        div     $zero, $v1, $v0
        ori     $v1, $zero, 44100
        mflo    $v0
        sll     $v0, $v0, 12
        div     $zero, $v0, $v1
        mflo    $v0
        sh      $v0, 4($t6)             /* pitch */
8:      addiu   $v0, $t3, -3            /* row effects 3 to 15 */
        andi    $v0, $v0, 0xFF
        sltiu   $v1, $v0, 13
        beq     $v1, $zero, 9f          /* none: the loop step, here rather than through 0x80033834 */
        sll     $v0, $v0, 2
        lw      $v1, 0x10($sp)
        nop
        addu    $v1, $v1, $v0
        lw      $v1, 0($v1)
        nop
        jr      $v1
        nop
9:      addiu   $t5, $t5, 4
        addiu   $t1, $t1, 1
        addiu   $a3, $a3, 16
        b       trk_tick_loop
        addiu   $t6, $t6, 16
20:     lui     $t9, PLAYER_BASE        /* after the last channel: the next row, or the next position */
        lw      $v0, ROW($t9)
        lw      $a0, BREAK_PENDING($t9)
        addiu   $v0, $v0, 1
        sltiu   $v1, $v0, 64
        beq     $v1, $zero, 21f
        nop
        bne     $a0, $zero, 21f
        nop
        b       trk_tick_end
        sw      $v0, ROW($t9)
21:     sw      $zero, ROW($t9)
        j       trk_next_position
        move    $a2, $zero
        .globl  trk_tick_end
trk_tick_end:
        lbu     $fp, PATTERN_DELAY($t9) /* a row effect may have set it */
trk_tick_return:
        lui     $t9, PLAYER_BASE
        sb      $fp, PATTERN_DELAY($t9)
        lw      $ra, 0x3C($sp)
        lw      $s0, 0x18($sp)
        lw      $s1, 0x1C($sp)
        lw      $s2, 0x20($sp)
        lw      $s3, 0x24($sp)
        lw      $s4, 0x28($sp)
        lw      $s5, 0x2C($sp)
        lw      $s6, 0x30($sp)
        lw      $s7, 0x34($sp)
        lw      $fp, 0x38($sp)
        jr      $ra
        addiu   $sp, $sp, 64
        .globl  trk_tick_pass
trk_tick_pass:
        jal     r_1FC0D024
        nop
        b       trk_tick_return
        nop

/* Tone portamento (RAM 0x80033800, effect 3): the speed when given; a note on the row is the target. */
        ROUTINE 1FC0DD00
        beq     $t0, $zero, 1f
        nop
        sb      $t0, PORTA_SPEED($a3)
1:      beq     $t4, $zero, r_1FC0DD34
        nop
        lhu     $v0, NOTE($a3)
        nop
        sll     $v0, $v0, 1
        addu    $v0, $v0, $t9
        lhu     $v0, PERIOD_TABLE($v0)
        j       r_1FC0DD34
        sh      $v0, PORTA_TARGET($a3)

/* Channel loop step (RAM 0x80033834; effects 5, 6, 8, A and E3, E8, E9, EC, ED come straight here). */
        ROUTINE 1FC0DD34
        addiu   $t5, $t5, 4
        .globl  trk_row_next
trk_row_next:                           /* 0x80033838: t5 already moved on */
        addiu   $t1, $t1, 1
        addiu   $a3, $a3, 16
        j       trk_tick_loop
        addiu   $t6, $t6, 16

/* Vibrato (RAM 0x80033848, effect 4): x is the speed (low nibble), y the depth (high nibble). */
        ROUTINE 1FC0DD48
        lbu     $v0, VIBRATO_PARAM($a3)
        beq     $s5, $zero, 1f
        nop
        andi    $v1, $v0, 0xF0
        or      $v0, $v1, $s5
1:      beq     $t2, $zero, 2f
        andi    $v1, $v0, 0x0F
        sll     $a0, $t2, 4
        or      $v0, $v1, $a0
2:      j       r_1FC0DD34
        sb      $v0, VIBRATO_PARAM($a3)

/* Tremolo (RAM 0x80033884, effect 7): the same on the tremolo's byte. */
        ROUTINE 1FC0DD84
        lbu     $v0, TREMOLO_PARAM($a3)
        beq     $s5, $zero, 1f
        nop
        andi    $v1, $v0, 0xF0
        or      $v0, $v1, $s5
1:      beq     $t2, $zero, 2f
        andi    $v1, $v0, 0x0F
        sll     $a0, $t2, 4
        or      $v0, $v1, $a0
2:      j       r_1FC0DD34
        sb      $v0, TREMOLO_PARAM($a3)

/* Sample offset (RAM 0x800338C0, effect 9): parameter x 128 when given. */
        ROUTINE 1FC0DDC0
        beq     $t0, $zero, r_1FC0DD34
        sll     $v0, $t0, 7
        j       r_1FC0DD34
        sh      $v0, SAMPLE_OFFSET($a3)

/* Position jump (RAM 0x800338D0, effect B): the first in a row wins. */
        ROUTINE 1FC0DDD0
        lw      $v0, JUMP_PENDING($t9)
        li      $v1, 1
        bne     $v0, $zero, r_1FC0DD34
        nop
        sw      $v1, JUMP_PENDING($t9)
        j       r_1FC0DD34
        sw      $t0, JUMP_ORDER($t9)

/* Set volume (RAM 0x800338F0, effect C): above 64 it is 63. Its volume tail (0x8003390C) writes a2 to
   both sides of the voice and goes on with the next channel (0x80033948 after the call). */
        ROUTINE 1FC0DDF0
        sltiu   $v0, $t0, 65
        bne     $v0, $zero, 1f
        move    $a2, $t0
        li      $a2, 63
1:      j       trk_volume_tail
        sb      $a2, VOLUME($a3)
        .org    0x1C
        .globl  trk_volume_tail
trk_volume_tail:
        sll     $a1, $a2, 24
        b       2f
        sra     $a1, $a1, 16
        .org    0x4C
2:      move    $a2, $a1
        jal     r_1FC0CF50
        move    $a0, $t1
        .globl  trk_volume_tail_back
trk_volume_tail_back:                   /* 0x80033948 */
        j       trk_row_next
        addiu   $t5, $t5, 4

/* Pattern break (RAM 0x80033950, effect D): the first in a row wins. */
        ROUTINE 1FC0DE50
        lw      $v0, BREAK_PENDING($t9)
        li      $v1, 1
        bne     $v0, $zero, r_1FC0DD34
        nop
        sw      $v1, BREAK_PENDING($t9)
        j       r_1FC0DD34
        sw      $t0, BREAK_ROW($t9)

/* Extended effect (RAM 0x80033970, effect E): E1 to EE through their table; E0 and EF do nothing. */
        ROUTINE 1FC0DE70
        addiu   $v0, $s5, -1
        andi    $v0, $v0, 0xFF
        sltiu   $v1, $v0, 14
        beq     $v1, $zero, r_1FC0DD34
        sll     $v0, $v0, 2
        addu    $v0, $v0, $t9
        lw      $v0, EXT_EFFECTS($v0)
        nop
        jr      $v0
        nop

/* Fine slide up (RAM 0x800339A0, E1): the period drops by y, with no limit. Its pitch tail (0x800339AC)
   stores the period v0 and writes its pitch. */
        ROUTINE 1FC0DEA0
        lh      $v0, PERIOD($a3)
        nop
        subu    $v0, $v0, $t2
        .globl  trk_pitch_tail
trk_pitch_tail:
        sh      $v0, PERIOD($a3)
        blez    $v0, 1f                 /* no period: the pitch stays */
        sll     $v0, $v0, 1
        lui     $v1, 0x006C
        ori     $v1, $v1, 0x3E1D
        div     $zero, $v1, $v0
        ori     $v1, $zero, 44100
        mflo    $v0
        sll     $v0, $v0, 12
        div     $zero, $v0, $v1
        mflo    $v0
        sh      $v0, 4($t6)
1:      j       trk_row_next
        addiu   $t5, $t5, 4

/* Fine slide down (RAM 0x800339F4, E2). */
        ROUTINE 1FC0DEF4
        lh      $v0, PERIOD($a3)
        j       trk_pitch_tail
        addu    $v0, $v0, $t2

/* Vibrato waveform (RAM 0x80033A00, E4). */
        ROUTINE 1FC0DF00
        lbu     $v0, WAVE_CONTROL($a3)
        nop
        andi    $v0, $v0, 0xF0
        or      $v0, $v0, $t2
        j       r_1FC0DD34
        sb      $v0, WAVE_CONTROL($a3)

/* Finetune (RAM 0x80033A18, E5) of the row's sample, or of sample 1 when the row names none. */
        ROUTINE 1FC0DF18
        sll     $v0, $t8, 2
        addu    $v0, $v0, $s1
        j       r_1FC0DD34
        sb      $t2, 2($v0)

/* Pattern loop (RAM 0x80033A30, E6): y more times back to the row after the loop row. */
        ROUTINE 1FC0DF30
        lw      $v0, LOOP_COUNT($t9)
        nop
        beq     $v0, $zero, 1f
        move    $v1, $t2
        addiu   $v1, $v0, -1
1:      sw      $v1, LOOP_COUNT($t9)
        beq     $v1, $zero, r_1FC0DD34
        nop
        lw      $v0, LOOP_ROW($t9)
        j       r_1FC0DD34
        sw      $v0, ROW($t9)

/* Tremolo waveform (RAM 0x80033A68, E7). */
        ROUTINE 1FC0DF68
        lbu     $v0, WAVE_CONTROL($a3)
        sll     $v1, $t2, 4
        andi    $v0, $v0, 0x0F
        or      $v0, $v0, $v1
        j       r_1FC0DD34
        sb      $v0, WAVE_CONTROL($a3)

/* Fine volume up (RAM 0x80033A80, EA): 63 at most. */
        ROUTINE 1FC0DF80
        lbu     $v0, VOLUME($a3)
        nop
        addu    $a2, $v0, $t2
        sltiu   $v0, $a2, 64
        bne     $v0, $zero, 1f
        nop
        li      $a2, 63
1:      j       trk_volume_tail
        sb      $a2, VOLUME($a3)

/* Fine volume down (RAM 0x80033AAC, EB): 0 at least. */
        ROUTINE 1FC0DFAC
        lbu     $v0, VOLUME($a3)
        nop
        subu    $a2, $v0, $t2
        bgez    $a2, 1f
        nop
        move    $a2, $zero
1:      j       trk_volume_tail
        sb      $a2, VOLUME($a3)

/* Pattern delay (RAM 0x80033AD4, EE). */
        ROUTINE 1FC0DFD4
        j       r_1FC0DD34
        sb      $t2, PATTERN_DELAY($t9)

/* Speed or tempo (RAM 0x80033ADC, effect F): 1-31 ticks a row, 32 and up the tempo, 0 nothing. The same
   room holds two pieces of the tick: the move to the next position (0x80033B04) and the pattern-delay
   step (0x80033B48). */
        ROUTINE 1FC0DFDC
        beq     $t0, $zero, r_1FC0DD34
        sltiu   $v0, $t0, 32
        beq     $v0, $zero, 1f
        nop
        j       r_1FC0DD34
        sw      $t0, SPEED($t9)
1:      jal     r_1FC0CFC0
        move    $a0, $t0
        .org    0x20
        .globl  trk_tempo_back
trk_tempo_back:                         /* 0x80033AFC */
        j       trk_row_next
        addiu   $t5, $t5, 4
        .org    0x28
        .globl  trk_next_position
trk_next_position:                      /* 0x80033B04: a2 = 1 back to the row set-up, 0 to the tick's end */
        lw      $v0, ORDER_POS($t9)
        lw      $v1, SONG_LENGTH($t9)
        addiu   $v0, $v0, 1
        sltu    $a0, $v0, $v1
        bne     $a0, $zero, 2f
        lw      $v1, ORDER_TABLE($t9)
        move    $v0, $zero
2:      sw      $v0, ORDER_POS($t9)
        addu    $v1, $v1, $v0
        lbu     $v1, 0($v1)
        nop
        sw      $v1, PATTERN($t9)
        bne     $a2, $zero, trk_row_setup
        nop
        j       trk_tick_end
        nop
        .org    0x6C
        .globl  trk_delay_step
trk_delay_step:                         /* 0x80033B48: a delayed row */
        j       trk_tick_pass
        addiu   $fp, $fp, -1

/* Kernel-call stub (RAM 0x80033B50): A0 function 0x3F, the formatted print, with the caller's arguments. */
        ROUTINE 1FC0E050
        addiu   $t2, $zero, 0xA0
        jr      $t2
        addiu   $t1, $zero, 0x3F
