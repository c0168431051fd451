/* What the device probe program (device_probe.c) saw, read back by its host test: plain 32-bit words, so that
   the guest and the host lay it out alike. */
#ifndef ZP_GUEST_DEVICE_PROBE_H
#define ZP_GUEST_DEVICE_PROBE_H

#define PROBE_OPEN_BUS_SITES 6
#define PROBE_MDEC_RUNS 4 /* 8-bit unsigned, 4-bit unsigned, 8-bit signed, 4-bit signed */
#define PROBE_MDEC_BLOCKS 2
#define PROBE_MDEC_MAX_WORDS 40
/* Flat blocks, one per DC value of the list: with the console's scale table and a DC quantiser of 2 they decode
   to every pixel 0x00, 0x07, 0x08, 0x0F, 0x17, 0x18, 0x77, 0x78, 0x80, 0x88, 0xE7, 0xE8, 0xF0, 0xF7, 0xF8, 0xFC
   and 0xFF (unsigned), the levels where rounding to four bits and keeping the high nibble part ways, the top
   ones that rounding would carry past 15, and their neighbours. */
#define PROBE_MDEC_LEVELS 17
#define PROBE_MDEC_LEVEL_DC_LIST \
    { -512, -486, -482, -454, -422, -418, -38, -34, 0, 31, 411, 415, 447, 475, 479, 495, 507 }
#define PROBE_MDEC_LEVEL_MAX_WORDS (PROBE_MDEC_LEVELS * 16 + 4)

struct DeviceProbe {
    /* Loads of every width from the second expansion region, one site per column. */
    unsigned int open_word[PROBE_OPEN_BUS_SITES];
    unsigned int open_half[PROBE_OPEN_BUS_SITES];        /* lhu, at the site + 2 */
    unsigned int open_half_signed[PROBE_OPEN_BUS_SITES]; /* lh, at the site + 2 */
    unsigned int open_byte[PROBE_OPEN_BUS_SITES];        /* lbu, at the site + 1 */
    unsigned int open_byte_signed[PROBE_OPEN_BUS_SITES]; /* lb, at the site + 1 */
    /* Root counter 2 at the system clock, read before and after: nothing between, 100 halfword loads and
       100 word loads from a sound-unit register. */
    unsigned int spu_ticks_none;
    unsigned int spu_ticks_halves;
    unsigned int spu_ticks_words;
    /* Two monochrome blocks decoded at each depth and sign: the words read from the data port until the
       status said the output was empty, and the words themselves. */
    unsigned int mdec_words[PROBE_MDEC_RUNS];
    unsigned int mdec_out[PROBE_MDEC_RUNS][PROBE_MDEC_MAX_WORDS];
    /* The flat blocks at each depth and sign, the same way. */
    unsigned int mdec_level_words[PROBE_MDEC_RUNS];
    unsigned int mdec_level_out[PROBE_MDEC_RUNS][PROBE_MDEC_LEVEL_MAX_WORDS];
};

/* The sites of the open-bus loads: the region's first word, the boot progress port's word, the debug console
   port's word (written to before the loads), the region's last word as the bus tables draw it, and the two
   ends of the window past it. */
#define PROBE_OPEN_BUS_SITE_LIST \
    { 0x1F802000u, 0x1F802040u, 0x1F802080u, 0x1F802FFCu, 0x1F803000u, 0x1F803FFCu }

#endif
