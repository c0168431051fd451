/* The boot shell's music data of our own choosing, besides what tools/tracker/shell_music.py generates (the
   built-in module, the period table and the wave table):
   - the three handler tables of the tracker (the tick-effect table sends 8, 9, B, C and D, which act only
     on a row's first tick, to the effect pass's loop step);
   - the start value of the music-on word: on;
   - the master volume, 0x8000: a voice at volume 63 plays at 0x1F80, half the register's range, so six
     voices at full volume stay inside the mix.
   Shell data lies at RAM 0x80030000 + (ROM address - 0x1FC0A500). */
#include "rom.inc"

/* trk_tick_effect_table (RAM 0x8004372C): effects 0 to 14 between rows. */
        DATA    1FC1DC2C
        .word   r_1FC0D0A4, r_1FC0D174, r_1FC0D198, r_1FC0D214, r_1FC0D2F8, r_1FC0D1B8, r_1FC0D29C
        .word   r_1FC0D3A8, r_1FC0D11C, r_1FC0D11C, r_1FC0D4A0, r_1FC0D11C, r_1FC0D11C, r_1FC0D11C
        .word   r_1FC0D4DC

/* trk_row_effect_table (RAM 0x80043768): effects 3 to 15 on a row's first tick. */
        DATA    1FC1DC68
        .word   r_1FC0DD00, r_1FC0DD48, r_1FC0DD34, r_1FC0DD34, r_1FC0DD84, r_1FC0DD34, r_1FC0DDC0
        .word   r_1FC0DD34, r_1FC0DDD0, r_1FC0DDF0, r_1FC0DE50, r_1FC0DE70, r_1FC0DFDC

/* trk_ext_effect_table (RAM 0x8004379C): E1 to EE on a row's first tick. */
        DATA    1FC1DC9C
        .word   r_1FC0DEA0, r_1FC0DEF4, r_1FC0DD34, r_1FC0DF00, r_1FC0DF18, r_1FC0DF30, r_1FC0DF68
        .word   r_1FC0DD34, r_1FC0DD34, r_1FC0DF80, r_1FC0DFAC, r_1FC0DD34, r_1FC0DD34, r_1FC0DFD4

/* trk_music_on (RAM 0x80043D3C) and trk_master_volume (RAM 0x80043D40). */
        DATA    1FC1E23C
        .word   1
        .word   0x8000
