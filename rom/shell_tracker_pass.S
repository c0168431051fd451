/* The tracker's effect pass and its per-tick handlers: on every tick of a row but the first (and on the
   row ticks a pattern delay holds back) each channel's effect acts on its voice's pitch or volume.
   The handlers share one register interface and continue at each other's inner points, which keep their
   addresses (the tables in shell_music_data.S and the jumps between handlers name them):
     t0 channel, t1 its voice registers, t3 its note in the row, a3 its channel record, t4 the tick-effect
     table, t2 7,093,789, t6 the channel count, t7 1, v0 the parameter p, a0 x = p >> 4, a1 y = p & 15,
     a2 1, v1 the handler's address; sp 24 bytes down with the pass's return address at sp + 20.
   A handler leaves t0-t7, a3 and sp as it found them and goes on at the loop step (0x80032C1C), or at
   its second word (0x80032C20) once it has counted the channel itself.
   A period of 0 or below never reaches a division: the pitch is left as it is. */
#include "rom.inc"

#define PLAYER_BASE     0x8004
#define TICK            0x3D70
#define PERIOD_TABLE    0x37D4          /* 0x800437D4 */
#define WAVE_TABLE      0x3C54          /* 0x80043C54 */

/* Record fields. */
#define NOTE            0
#define PERIOD          2
#define PORTA_TARGET    4
#define PORTA_SPEED     6
#define VOLUME          7
#define VIBRATO_POS     9
#define TREMOLO_POS     10
#define VIBRATO_PARAM   11
#define TREMOLO_PARAM   12
#define WAVE_CONTROL    13

/* The pass (RAM 0x80032B24): no arguments, no result; the frame exists only once a channel's effect
   reaches a handler. */
        ROUTINE 1FC0D024
        lui     $t9, PLAYER_BASE
        lw      $t3, 0x3D68($t9)        /* the row's first note */
        lui     $a3, 0x8004
        ori     $a3, $a3, 0x4E88        /* channel 0's record */
        lui     $t1, 0x1F80
        ori     $t1, $t1, 0x1C00        /* voice 0's registers */
        lui     $t4, 0x8004
        ori     $t4, $t4, 0x372C        /* the tick-effect table */
        lui     $t2, 0x006C
        ori     $t2, $t2, 0x3E1D
        lw      $t6, 0x3D88($t9)        /* channel count */
        move    $t0, $zero
        li      $t7, 1
        .org    0x3C
        .globl  trk_pass_test
trk_pass_test:                          /* 0x80032B60: all channels seen? */
        bne     $t0, $t6, trk_pass_body
        nop
        jr      $ra
        nop

/* Framed loop head (RAM 0x80032B70): decode the next channel's effect; 15 has no handler. */
        ROUTINE 1FC0D070
        lbu     $v1, 2($t3)
        lbu     $v0, 3($t3)
        andi    $v1, $v1, 15
        sltiu   $a2, $v1, 15
        andi    $a1, $v0, 15
        beq     $a2, $zero, r_1FC0D11C
        srl     $a0, $v0, 4

/* Dispatch (RAM 0x80032B8C): v1 = effect. */
        ROUTINE 1FC0D08C
        sll     $v1, $v1, 2
        addu    $v1, $t4, $v1
        lw      $v1, 0($v1)
        nop
        jr      $v1
        nop

/* Arpeggio (RAM 0x80032BA4, effect 0): the channel's period on ticks 0, 3, 6 ..., the note x steps up on
   ticks 1, 4, 7 ..., y steps up on ticks 2, 5, 8 ...; the record stays as it is. Its tail is the pitch
   conversion the other handlers enter. */
        ROUTINE 1FC0D0A4
        beq     $v0, $zero, r_1FC0D11C  /* no parameter: the pitch is left alone */
        lui     $v1, PLAYER_BASE
        lbu     $v1, TICK($v1)
        li      $t8, 3
        bne     $t8, $zero, 1f
        divu    $zero, $v1, $t8
        break   7
1:      mfhi    $v1
        beq     $v1, $zero, 2f
        addiu   $v1, $v1, -1
        beq     $v1, $zero, r_1FC0D140
        nop
        j       r_1FC0D168
        nop
2:      lh      $v0, PERIOD($a3)
        .org    0x3C
        .globl  trk_pitch_period
trk_pitch_period:                       /* 0x80032BE0: v0 = period */
        lui     $v1, 0x006C
        .globl  trk_pitch_high
trk_pitch_high:                         /* 0x80032BE4: v0 = period, v1 = 0x006C0000 */
        ori     $v1, $v1, 0x3E1D
        blez    $v0, r_1FC0D11C         /* no period: the pitch stays */
        sll     $v0, $v0, 1
        div     $zero, $v1, $v0
        ori     $v1, $zero, 44100
        nop
        .org    0x58
        .globl  trk_pitch_divided
trk_pitch_divided:                      /* 0x80032BFC: lo = 7,093,789 / (2 x period), v1 = 44,100 */
        mflo    $v0
        sll     $v0, $v0, 12
        bne     $v1, $zero, 3f
        div     $zero, $v0, $v1
        break   7
3:      mflo    $v0
        sh      $v0, 4($t1)             /* then on into the loop step */

/* Loop step (RAM 0x80032C1C) and the pass's return. */
        ROUTINE 1FC0D11C
        addiu   $t0, $t0, 1
        .globl  trk_step_counted
trk_step_counted:                       /* 0x80032C20: the handler has counted the channel */
        addiu   $t3, $t3, 4
        addiu   $a3, $a3, 16
        bne     $t0, $t6, r_1FC0D070
        addiu   $t1, $t1, 16
        lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        jr      $ra
        nop

/* Arpeggio, the note x steps up (RAM 0x80032C40); its third word looks note v1 up. */
        ROUTINE 1FC0D140
        lhu     $v1, NOTE($a3)
        nop
        addu    $v1, $v1, $a0
        .org    0x0C
        .globl  trk_arp_lookup
trk_arp_lookup:                         /* 0x80032C4C: v1 = note number */
        sll     $v1, $v1, 1
        lui     $v0, PLAYER_BASE
        addu    $v1, $v1, $v0
        lhu     $v0, PERIOD_TABLE($v1)
        j       trk_pitch_high
        lui     $v1, 0x006C

/* Arpeggio, the note y steps up (RAM 0x80032C68). */
        ROUTINE 1FC0D168
        lhu     $v1, NOTE($a3)
        j       trk_arp_lookup
        addu    $v1, $v1, $a1

/* Slide up (RAM 0x80032C74, effect 1): the period drops by p, to 108 at least. */
        ROUTINE 1FC0D174
        lh      $v1, PERIOD($a3)
        nop
        subu    $v0, $v1, $v0
        slti    $v1, $v0, 108
        beq     $v1, $zero, 1f
        nop
        li      $v0, 108
        .org    0x1C
        .globl  trk_slide_store
trk_slide_store:                        /* 0x80032C90: v0 = the new period */
1:      j       trk_pitch_period
        sh      $v0, PERIOD($a3)

/* Slide down (RAM 0x80032C98, effect 2): the period grows by p, to 907 at most. */
        ROUTINE 1FC0D198
        lh      $v1, PERIOD($a3)
        nop
        addu    $v0, $v1, $v0
        slti    $v1, $v0, 908
        bne     $v1, $zero, trk_slide_store
        nop
        j       trk_slide_store
        li      $v0, 907

/* Tone portamento with volume slide (RAM 0x80032CB8, effect 5): the slid volume is written, and the voice
   volume routine returns straight into the portamento. */
        ROUTINE 1FC0D1B8
        lbu     $v1, VOLUME($a3)
        nop
        bne     $a0, $zero, trk_vol5_raise
        subu    $a2, $v1, $a1
        bgez    $a2, trk_vol5_store
        nop
        move    $a2, $zero
        .org    0x1C
        .globl  trk_vol5_store
trk_vol5_store:                         /* 0x80032CD4: a2 = the new volume */
        sb      $a2, VOLUME($a3)
        sll     $a1, $a2, 24
        sra     $a1, $a1, 16
        move    $a2, $a1
        lui     $ra, 0x8003
        ori     $ra, $ra, 0x2D14        /* back into the portamento */
        j       r_1FC0CF50
        move    $a0, $t0

/* Tone portamento (RAM 0x80032D14, effect 3): the period moves toward the target by the speed, never
   past it; the pitch is written on every tick. */
        ROUTINE 1FC0D214
        lh      $v0, PERIOD($a3)
        lhu     $v1, PORTA_TARGET($a3)
        lbu     $a0, PORTA_SPEED($a3)
        slt     $a1, $v0, $v1
        bne     $a1, $zero, 3f          /* below the target: up */
        slt     $a2, $v1, $v0
        beq     $a2, $zero, 1f          /* at the target */
        nop
        subu    $v0, $v0, $a0
        slt     $a1, $v0, $v1
        bne     $a1, $zero, 4f          /* past it: the target */
        nop
1:      sh      $v0, PERIOD($a3)
        sll     $v0, $v0, 1
        nop
        .org    0x3C
        .globl  trk_divide_period
trk_divide_period:                      /* 0x80032D50: v0 = 2 x period */
        blez    $v0, r_1FC0D11C         /* no period: the pitch stays */
        nop
        div     $zero, $t2, $v0
        j       trk_pitch_divided
        ori     $v1, $zero, 44100
        .org    0x50
        .globl  trk_vol5_raise
trk_vol5_raise:                         /* 0x80032D64: a0 = x, v1 = volume */
        addu    $a2, $v1, $a0
        slti    $v1, $a2, 64
        bne     $v1, $zero, trk_vol5_store
        nop
        j       trk_vol5_store
        li      $a2, 63
3:      addu    $v0, $v0, $a0
        slt     $a1, $v1, $v0
        beq     $a1, $zero, 1b
        nop
4:      b       1b
        move    $v0, $v1

/* Vibrato with volume slide (RAM 0x80032D9C, effect 6): as effect 5, returning into the vibrato. */
        ROUTINE 1FC0D29C
        lbu     $v1, VOLUME($a3)
        nop
        bne     $a0, $zero, trk_vol6_raise
        subu    $a2, $v1, $a1
        bgez    $a2, trk_vol6_store
        nop
        move    $a2, $zero
        .org    0x1C
        .globl  trk_vol6_store
trk_vol6_store:                         /* 0x80032DB8: a2 = the new volume */
        sb      $a2, VOLUME($a3)
        sll     $a1, $a2, 24
        sra     $a1, $a1, 16
        move    $a2, $a1
        lui     $ra, 0x8003
        ori     $ra, $ra, 0x2DF8        /* back into the vibrato */
        j       r_1FC0CF50
        move    $a0, $t0

/* The waveform value w of phase v1 for selector a2 into a1 (i = phase & 31 in a0): sine from the wave
   table, ramp i x 8 (255 - i x 8 below phase 0), square 255. Uses t8. */
        .macro  WAVEFORM done
        addiu   $t8, $a2, -1
        beq     $t8, $zero, 1f          /* ramp */
        addiu   $t8, $a2, -2
        beq     $t8, $zero, \done       /* square */
        li      $a1, 255
        lui     $a1, PLAYER_BASE
        addu    $a1, $a1, $a0
        lbu     $a1, WAVE_TABLE($a1)
        b       \done
        nop
1:      bgez    $v1, \done
        sll     $a1, $a0, 3
        li      $t8, 255
        subu    $a1, $t8, $a1
        .endm

/* Vibrato (RAM 0x80032DF8, effect 4): the pitch of period +- (depth x w) >> 7, the phase on by the speed;
   the record's period stays. */
        ROUTINE 1FC0D2F8
        lb      $v1, VIBRATO_POS($a3)
        lbu     $a2, WAVE_CONTROL($a3)
        andi    $a0, $v1, 31
        andi    $a2, $a2, 3
        WAVEFORM 5f
5:      lbu     $a2, VIBRATO_PARAM($a3)
        lh      $v0, PERIOD($a3)
        srl     $a0, $a2, 4             /* depth */
        multu   $a0, $a1
        andi    $a2, $a2, 15            /* speed */
        addu    $t8, $v1, $a2           /* the next phase */
        mflo    $a0
        srl     $a0, $a0, 7
        bgez    $v1, 6f
        addu    $a1, $v0, $a0
        subu    $a1, $v0, $a0
6:      slti    $a2, $t8, 32
        j       7f
        nop
        .org    0x80
        .globl  trk_vol6_raise
trk_vol6_raise:                         /* 0x80032E78: a0 = x, v1 = volume */
        addu    $a2, $v1, $a0
        slti    $v1, $a2, 64
        bne     $v1, $zero, trk_vol6_store
        nop
        j       trk_vol6_store
        li      $a2, 63
7:      bne     $a2, $zero, 8f
        sll     $v0, $a1, 1
        addiu   $t8, $t8, -64
8:      j       trk_divide_period
        sb      $t8, VIBRATO_POS($a3)

/* Tremolo (RAM 0x80032EA8, effect 7): the voice plays volume +- (depth x w) >> 6, held to 0..63; the
   record's volume stays. Its inner points write a volume (0x80032F44) or a left and right pair
   (0x80032F78) for channel t0 and go on with the next channel. */
        ROUTINE 1FC0D3A8
        lb      $v1, TREMOLO_POS($a3)
        lbu     $a2, WAVE_CONTROL($a3)
        andi    $a0, $v1, 31
        srl     $a2, $a2, 4
        andi    $a2, $a2, 3
        WAVEFORM 5f
5:      lbu     $a2, TREMOLO_PARAM($a3)
        lbu     $v0, VOLUME($a3)
        srl     $a0, $a2, 4             /* depth */
        multu   $a0, $a1
        andi    $a2, $a2, 15            /* speed */
        addu    $t8, $v1, $a2           /* the next phase */
        mflo    $a0
        srl     $a0, $a0, 6
        bgez    $v1, 6f
        addu    $a2, $v0, $a0
        subu    $a2, $v0, $a0
6:      sll     $a2, $a2, 16
        sra     $a2, $a2, 16
        slti    $a1, $t8, 32
        bne     $a1, $zero, 7f
        sltiu   $v0, $a2, 64            /* inside 0..63 */
        addiu   $t8, $t8, -64
7:      sb      $t8, TREMOLO_POS($a3)
        beq     $v0, $zero, 8f
        slti    $v0, $a2, 0
        .org    0x9C
        .globl  trk_volume_write
trk_volume_write:                       /* 0x80032F44: a2 = volume */
        sll     $a1, $a2, 24
        sra     $a1, $a1, 16
        move    $a2, $a1
        jal     r_1FC0CF50
        move    $a0, $t0
        addiu   $t0, $t0, 1
        j       trk_step_counted
        nop
8:      beq     $v0, $zero, trk_volume_write
        li      $a2, 63
        b       trk_volume_write
        move    $a2, $zero
        .org    0xD0
        .globl  trk_volume_call
trk_volume_call:                        /* 0x80032F78: a1 = left, a2 = right */
        jal     r_1FC0CF50
        move    $a0, $t0
        addiu   $t0, $t0, 1
        j       trk_step_counted
        nop

/* Volume slide (RAM 0x80032FA0, effect A): up by x (to 63 at most) or down by y (to 0 at least). */
        ROUTINE 1FC0D4A0
        lbu     $v1, VOLUME($a3)
        nop
        bne     $a0, $zero, 2f
        subu    $a2, $v1, $a1
        bgez    $a2, 1f
        nop
        move    $a2, $zero
1:      j       trk_volume_write
        sb      $a2, VOLUME($a3)
2:      addu    $a2, $v1, $a0
        slti    $v1, $a2, 64
        bne     $v1, $zero, 1b
        nop
        b       1b
        li      $a2, 63

/* Extended effect between rows (RAM 0x80032FDC, effect E): E9y keys the voice on again whenever the tick
   counter is a multiple of y (E90 does nothing), ECy silences the voice on tick y. */
        ROUTINE 1FC0D4DC
        li      $t8, 9
        beq     $a0, $t8, 1f
        li      $t8, 12
        bne     $a0, $t8, r_1FC0D11C
        lui     $v1, PLAYER_BASE
        lw      $v1, TICK($v1)
        nop
        bne     $v1, $a1, r_1FC0D11C
        nop
        sb      $zero, VOLUME($a3)
        move    $a1, $zero
        j       trk_volume_call
        move    $a2, $zero
1:      beq     $a1, $zero, r_1FC0D11C
        lui     $v1, PLAYER_BASE
        lw      $v1, TICK($v1)
        nop
        divu    $zero, $v1, $a1
        mfhi    $v1
        bne     $v1, $zero, r_1FC0D11C
        sllv    $v0, $t7, $t0           /* this channel's voice */
        lui     $v1, 0x1F80
        sh      $v0, 0x1D88($v1)
        srl     $v0, $v0, 16
        sh      $v0, 0x1D8A($v1)
        addiu   $t0, $t0, 1
        j       trk_step_counted
        nop
        .org    0x70
/* The pass's first loop (RAM 0x8003304C), before any frame: channels whose effect is 15 are passed over
   here; the first other one makes the frame and goes to the dispatch. */
        .globl  trk_pass_body
trk_pass_body:
        lbu     $v1, 2($t3)
        lbu     $v0, 3($t3)
        andi    $v1, $v1, 15
        sltiu   $a2, $v1, 15
        andi    $a1, $v0, 15
        beq     $a2, $zero, 1f
        srl     $a0, $v0, 4
        addiu   $sp, $sp, -24
        j       r_1FC0D08C
        sw      $ra, 20($sp)
1:      addiu   $t3, $t3, 4
        addiu   $t0, $t0, 1
        addiu   $a3, $a3, 16
        j       trk_pass_test
        addiu   $t1, $t1, 16
