/* The boot shell's music around the tracker player: the music clock on root counter 1 and its poll, the
   start and end of the music, the four controls the shell's main routine steers the song with, the sound
   unit's set-up, the per-voice reset and volume, the wait for an idle sound unit and the tick interval.
   Shell code runs at RAM 0x80030000 + (ROM address - 0x1FC0A500); every entry keeps its address. */
#include "rom.inc"

#define PLAYER_BASE     0x8004          /* upper half of the player variables' addresses */
#define MUSIC_ON        0x3D3C
#define MASTER_VOLUME   0x3D40
#define TICK_INTERVAL   0x3D44
#define JUMP_ORDER      0x3D58
#define JUMP_PENDING    0x3D5C
#define ROW             0x3D78
#define ORDER_POS       0x3D80
#define SAVED_T1_MODE   0x4E84
#define NEXT_TICK       0x4E86

/* Music start (RAM 0x80032740): root counter 1 counts horizontal blanks freely, the built-in module is
   loaded, and the first tick falls due one interval from now. */
        ROUTINE 1FC0CC40
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $t0, 0x1F80
        lhu     $v0, 0x1114($t0)
        lui     $t1, PLAYER_BASE
        sh      $v0, SAVED_T1_MODE($t1)
        li      $v0, 0x0100
        sh      $v0, 0x1114($t0)
        lui     $a0, 0x8003
        jal     r_1FC0D884              /* load the module the shell image carries */
        ori     $a0, $a0, 0x3B6C
        lui     $t1, PLAYER_BASE
        lw      $v1, TICK_INTERVAL($t1)
        lui     $t0, 0x1F80
        lhu     $v0, 0x1110($t0)
        lw      $ra, 20($sp)
        addu    $v0, $v0, $v1
        sh      $v0, NEXT_TICK($t1)
        jr      $ra
        addiu   $sp, $sp, 24

/* Music poll (RAM 0x80032798): at most one player tick a call. The deadline moves on from the old
   deadline, so a late poll keeps the long-term rate. Past position 0 the song holds its row 59. */
        ROUTINE 1FC0CC98
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $t1, PLAYER_BASE
        lhu     $v0, NEXT_TICK($t1)
        lui     $t0, 0x1F80
        lhu     $v1, 0x1110($t0)
        nop
        subu    $v0, $v0, $v1
        sll     $v0, $v0, 16
        sra     $v0, $v0, 16
        bgtz    $v0, 1f                 /* not due yet */
        nop
        .org    0x34
        jal     r_1FC0D8C4              /* 0x800327CC: one tick; it returns to 0x800327D4 */
        nop
        lui     $t1, PLAYER_BASE
        lhu     $v0, NEXT_TICK($t1)
        lw      $v1, TICK_INTERVAL($t1)
        nop
        addu    $v0, $v0, $v1
        sh      $v0, NEXT_TICK($t1)
        lw      $v0, ORDER_POS($t1)
        lw      $v1, ROW($t1)
        beq     $v0, $zero, 1f
        li      $v0, 60
        bne     $v1, $v0, 1f
        li      $v0, 59
        sw      $v0, ROW($t1)
1:      lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        jr      $ra
        nop

/* Music end (RAM 0x80032874): root counter 1 gets its mode back, then the player stop silences the sound
   unit and returns to the caller. */
        ROUTINE 1FC0CD74
        lui     $t1, PLAYER_BASE
        lhu     $v0, SAVED_T1_MODE($t1)
        lui     $t0, 0x1F80
        sh      $v0, 0x1114($t0)
        j       r_1FC0D88C
        nop

/* The controls. A request stores the pending flag, then the position. The acceptance test: the song is
   past position 0, and at position 1 it has reached row 31. */

/* Request position 2 while the music is on and the song is far enough. */
        ROUTINE 1FC0CD8C
        lui     $t1, PLAYER_BASE
        lw      $v0, MUSIC_ON($t1)
        lw      $v1, ORDER_POS($t1)
        beq     $v0, $zero, 2f
        li      $a0, 2
        beq     $v1, $zero, 2f
        li      $v0, 1
        bne     $v1, $v0, 1f
        nop
        lw      $v1, ROW($t1)
        nop
        sltiu   $v1, $v1, 31
        bne     $v1, $zero, 2f
        nop
1:      sw      $v0, JUMP_PENDING($t1)
        sw      $a0, JUMP_ORDER($t1)
2:      jr      $ra
        nop

/* Music on: when it was off, switch it on and request position 2. */
        ROUTINE 1FC0CDEC
        lui     $t1, PLAYER_BASE
        lw      $v0, MUSIC_ON($t1)
        li      $a0, 2
        bne     $v0, $zero, 1f
        li      $v0, 1
        sw      $v0, MUSIC_ON($t1)
        sw      $v0, JUMP_PENDING($t1)
        sw      $a0, JUMP_ORDER($t1)
1:      jr      $ra
        nop

/* Music off, and position 3 when the song is far enough. */
        ROUTINE 1FC0CE20
        lui     $t1, PLAYER_BASE
        sw      $zero, MUSIC_ON($t1)
        lw      $v1, ORDER_POS($t1)
        li      $v0, 1
        beq     $v1, $zero, 2f
        li      $a0, 3
        bne     $v1, $v0, 1f
        nop
        lw      $v1, ROW($t1)
        nop
        sltiu   $v1, $v1, 31
        bne     $v1, $zero, 2f
        nop
1:      sw      $v0, JUMP_PENDING($t1)
        sw      $a0, JUMP_ORDER($t1)
2:      jr      $ra
        nop

/* Music off, and position 4 always. */
        ROUTINE 1FC0CE78
        lui     $t1, PLAYER_BASE
        li      $v0, 1
        li      $a0, 4
        sw      $zero, MUSIC_ON($t1)
        sw      $v0, JUMP_PENDING($t1)
        jr      $ra
        sw      $a0, JUMP_ORDER($t1)

/* Sound-unit set-up (RAM 0x8003299C): DMA channel 4 on at priority 3, main volume, every voice keyed off
   and every voice mode off, CD and external input silent, the unit enabled. Changes v0, v1 and t0. */
        ROUTINE 1FC0CE9C
        lui     $t0, 0x1F80
        lw      $v0, 0x10F0($t0)
        lui     $v1, 0x000B
        or      $v0, $v0, $v1
        sw      $v0, 0x10F0($t0)
        ori     $t0, $t0, 0x1D80
        li      $v0, 0x3800
        sh      $v0, 0x00($t0)          /* main volume left, right */
        sh      $v0, 0x02($t0)
        sh      $zero, 0x2A($t0)        /* SPUCNT */
        sh      $zero, 0x08($t0)        /* key on */
        sh      $zero, 0x0A($t0)
        ori     $v0, $zero, 0xFFFF
        sh      $v0, 0x0C($t0)          /* key off */
        sh      $v0, 0x0E($t0)
        li      $v0, 0x0004
        sh      $v0, 0x2C($t0)          /* transfer control */
        sh      $zero, 0x30($t0)        /* CD volume */
        sh      $zero, 0x32($t0)
        sh      $zero, 0x10($t0)        /* pitch modulation */
        sh      $zero, 0x12($t0)
        sh      $zero, 0x14($t0)        /* noise */
        sh      $zero, 0x16($t0)
        sh      $zero, 0x18($t0)        /* reverb */
        sh      $zero, 0x1A($t0)
        sh      $zero, 0x34($t0)        /* external volume */
        sh      $zero, 0x36($t0)
        ori     $v0, $zero, 0x8000
        jr      $ra
        sh      $v0, 0x2A($t0)          /* SPUCNT: enabled */

/* Voice reset (RAM 0x80032A14): a0 = voice. Changes v0 and a0 only. */
        ROUTINE 1FC0CF14
        sll     $a0, $a0, 4
        lui     $v0, 0x1F80
        addu    $a0, $a0, $v0
        sh      $zero, 0x1C00($a0)
        sh      $zero, 0x1C02($a0)
        sh      $zero, 0x1C04($a0)
        sh      $zero, 0x1C06($a0)
        li      $v0, 0x000F
        sh      $v0, 0x1C08($a0)
        sh      $zero, 0x1C0C($a0)
        sh      $zero, 0x1C0E($a0)
        jr      $ra
        sh      $zero, 0x1C0A($a0)

/* Voice volume (RAM 0x80032A50): a0 = voice, a1 = left, a2 = right, each scaled by the master volume
   (bits 16-31 of the product). Changes v0, v1, a0, HI and LO only. */
        ROUTINE 1FC0CF50
        lui     $v0, PLAYER_BASE
        lw      $v0, MASTER_VOLUME($v0)
        sll     $a0, $a0, 4
        mult    $v0, $a1
        lui     $v1, 0x1F80
        addu    $a0, $a0, $v1
        mflo    $v1
        sra     $v1, $v1, 16
        sh      $v1, 0x1C00($a0)
        mult    $v0, $a2
        mflo    $v1
        sra     $v1, $v1, 16
        jr      $ra
        sh      $v1, 0x1C02($a0)

/* Sound-unit wait (RAM 0x80032A90): returns once SPUSTAT bits 0-10 read 0, looking after every 2,045
   turns of a delay loop. Changes v0 and v1 only. */
        ROUTINE 1FC0CF90
        lui     $v1, 0x1F80
1:      li      $v0, 2045
2:      addiu   $v0, $v0, -1
        bne     $v0, $zero, 2b
        nop
        lhu     $v0, 0x1DAE($v1)
        nop
        andi    $v0, $v0, 0x07FF
        bne     $v0, $zero, 1b
        nop
        jr      $ra
        nop

/* Tempo (RAM 0x80032AC0): a0 = tempo; the tick interval in root-counter-1 counts is a numerator chosen by
   the video standard (GPUSTAT bit 20) and the region byte, divided by the tempo. Changes v0, v1, a1, HI
   and LO only, so the row effect that calls it keeps the tick's registers. */
        ROUTINE 1FC0CFC0
        lui     $v1, 0x1F80
        lw      $v0, 0x1814($v1)
        lui     $v1, 0xBFC8
        lb      $v1, -0xAE($v1)         /* the region byte at 0xBFC7FF52 */
        lui     $a1, 0x0010
        and     $v0, $v0, $a1
        xori    $v1, $v1, 0x45
        bne     $v0, $zero, 1f
        nop
        bne     $v1, $zero, 2f
        ori     $a1, $zero, 0x99A8      /* NTSC */
        b       2f
        ori     $a1, $zero, 0x9841      /* NTSC, region 'E' */
1:      bne     $v1, $zero, 2f
        ori     $a1, $zero, 0x99FE      /* PAL */
        ori     $a1, $zero, 0x9896      /* PAL, region 'E' */
2:      bne     $a0, $zero, 3f
        divu    $zero, $a1, $a0
        break   7
3:      mflo    $v0
        lui     $v1, PLAYER_BASE
        jr      $ra
        sw      $v0, TICK_INTERVAL($v1)
