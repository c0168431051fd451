/* Device behaviour as a program that probes the hardware sees it: loads from the second expansion region,
   the cost of loads from the sound unit's registers measured with a root counter, and the MDEC's monochrome
   output at its two depths. Everything lands in `device_probe` for the host test; the program returns 1. */
#include "device_probe.h"

#define IO32(a) (*(volatile unsigned int*)(0xA0000000u | (a)))
#define IO16(a) (*(volatile unsigned short*)(0xA0000000u | (a)))
#define IO16S(a) (*(volatile short*)(0xA0000000u | (a)))
#define IO8(a) (*(volatile unsigned char*)(0xA0000000u | (a)))
#define IO8S(a) (*(volatile signed char*)(0xA0000000u | (a)))

#define MDEC_DATA 0x1F801820u
#define MDEC_CTRL 0x1F801824u
#define T2_MODE 0x1F801124u

/* In a page of its own: stores into a page that holds executed code make the execution core forget it. */
struct DeviceProbe device_probe __attribute__((aligned(4096)));

static void probe_open_bus(void) {
    static const unsigned int sites[PROBE_OPEN_BUS_SITES] = PROBE_OPEN_BUS_SITE_LIST;
    IO8(0x1F802080u + 3) = 0x5A; /* a store to the region sticks nowhere */
    for (int i = 0; i < PROBE_OPEN_BUS_SITES; ++i) {
        const unsigned int a = sites[i];
        device_probe.open_word[i] = IO32(a);
        device_probe.open_half[i] = IO16(a + 2);
        device_probe.open_half_signed[i] = (unsigned int)(int)IO16S(a + 2);
        device_probe.open_byte[i] = IO8(a + 1);
        device_probe.open_byte_signed[i] = (unsigned int)(int)IO8S(a + 1);
    }
}

/* Root counter 2 ticks between two reads of its value with `LOADS` between them, all from the base in $8. */
#define TIMED(LOADS)                                                       \
    ({                                                                     \
        unsigned int t0_, t1_;                                             \
        __asm__ volatile(".set noreorder\n"                                \
                         "lui $8, 0xBF80\n"                                \
                         "lw %0, 0x1120($8)\n" LOADS "lw %1, 0x1120($8)\n" \
                         "nop\n"                                           \
                         ".set reorder\n"                                  \
                         : "=&r"(t0_), "=&r"(t1_)                          \
                         :                                                 \
                         : "$8", "$9", "memory");                          \
        (t1_ - t0_) & 0xFFFFu;                                             \
    })

static void probe_spu_timing(void) {
    IO32(T2_MODE) = 0; /* system clock, free running from 0 */
    /* The second pass of each runs from the instruction cache: only the loads' own cost differs. */
    for (int pass = 0; pass < 2; ++pass) {
        device_probe.spu_ticks_none = TIMED("");
        device_probe.spu_ticks_halves = TIMED(".rept 100\nlhu $9, 0x1C00($8)\n.endr\n");
        device_probe.spu_ticks_words = TIMED(".rept 100\nlw $9, 0x1C00($8)\n.endr\n");
    }
}

static void mdec_send(unsigned int word) { IO32(MDEC_DATA) = word; }

static void probe_mdec(void) {
    /* The scale table's first column only, with a different weight per row and column of the block, so the
       two blocks below decode to pixels that differ from their neighbours. */
    static const unsigned short column[8] = {0x4000, 0x2000, 0xE000, 0xC000, 0x6000, 0x1000, 0xF000, 0x0000};
    static const unsigned int depth_and_sign[PROBE_MDEC_RUNS] = {0x08000000u, 0x00000000u, 0x0C000000u, 0x04000000u};
    IO32(MDEC_CTRL) = 0x80000000u;
    mdec_send(0x60000000u);
    for (int i = 0; i < 64; i += 2) mdec_send(i < 8 ? column[i] | (unsigned int)column[i + 1] << 16 : 0u);
    mdec_send(0x40000000u); /* luma (and chroma): DC quantiser 10, the rest 1 */
    for (int i = 0; i < 16; ++i) mdec_send(i == 0 ? 0x0101010Au : 0x01010101u);
    for (int run = 0; run < PROBE_MDEC_RUNS; ++run) {
        mdec_send(0x20000000u | depth_and_sign[run] | PROBE_MDEC_BLOCKS);
        mdec_send(0xFE000064u); /* DC 100, end of block */
        mdec_send(0xFE00039Cu); /* DC -100, end of block */
        unsigned int n = 0;
        while (!(IO32(MDEC_CTRL) & 0x80000000u) && n < PROBE_MDEC_MAX_WORDS)
            device_probe.mdec_out[run][n++] = IO32(MDEC_DATA);
        device_probe.mdec_words[run] = n;
    }
    /* The flat blocks: the console's scale table (0x5A82 down the first column, the DC term alone counts), a
       DC quantiser of 2. */
    static const int levels[PROBE_MDEC_LEVELS] = PROBE_MDEC_LEVEL_DC_LIST;
    mdec_send(0x60000000u);
    for (int i = 0; i < 64; i += 2) mdec_send(i < 8 ? 0x5A825A82u : 0u);
    mdec_send(0x40000000u);
    for (int i = 0; i < 16; ++i) mdec_send(i == 0 ? 0x01010102u : 0x01010101u);
    for (int run = 0; run < PROBE_MDEC_RUNS; ++run) {
        mdec_send(0x20000000u | depth_and_sign[run] | PROBE_MDEC_LEVELS);
        for (int b = 0; b < PROBE_MDEC_LEVELS; ++b) mdec_send(0xFE000000u | ((unsigned int)levels[b] & 0x3FFu));
        unsigned int n = 0;
        while (!(IO32(MDEC_CTRL) & 0x80000000u) && n < PROBE_MDEC_LEVEL_MAX_WORDS)
            device_probe.mdec_level_out[run][n++] = IO32(MDEC_DATA);
        device_probe.mdec_level_words[run] = n;
    }
}

int main(void) {
    probe_open_bus();
    probe_spu_timing();
    probe_mdec();
    return 1;
}
