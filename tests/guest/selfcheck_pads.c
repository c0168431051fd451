/* Reads controller 1 through the serial port every frame (polled, interrupts disabled) and mixes the buttons into
   the machine: a RAM table, the scratchpad, a filled rectangle in VRAM and root counter 2's target. Whatever pad
   words drive it, a replay with the same words must end in the same machine. */
#include "gpu_io.h"

#define IO16(address) (*(volatile unsigned short*)(address))
#define JOY_DATA 0x1F801040u
#define JOY_STAT 0x1F801044u
#define JOY_MODE 0x1F801048u
#define JOY_CTRL 0x1F80104Au
#define JOY_BAUD 0x1F80104Eu
#define T2_VALUE 0x1F801120u
#define T2_MODE 0x1F801124u
#define T2_TARGET 0x1F801128u
#define SCRATCHPAD ((volatile unsigned int*)0x1F800000u)

unsigned int mix_table[512];
unsigned int last_buttons;

static unsigned int exchange(unsigned int out) {
    IO8(JOY_DATA) = (unsigned char)out;
    for (int n = 0; n < 100000 && !(IO16(JOY_STAT) & 2u); ++n) {
    }
    return IO8(JOY_DATA);
}

/* One poll of the digital or analog pad on port 1: the 16-bit button word (0xFFFF when nothing answers). */
static unsigned int read_pad(void) {
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    IO16(JOY_CTRL) = 0x0003; /* transmit on, port 1 selected */
    for (volatile int n = 0; n < 50; ++n) {
    }
    exchange(0x01);
    const unsigned int id = exchange(0x42);
    exchange(0x00);
    const unsigned int low = exchange(0x00);
    const unsigned int high = exchange(0x00);
    IO16(JOY_CTRL) = 0x0000;
    return id == 0xFFu ? 0xFFFFu : (low | (high << 8));
}

int main(void) {
    scene_display_setup(0);
    IO32(T2_MODE) = 0x0008; /* counter 2: system clock, reset at its target */
    IO32(I_STAT) = 0;
    unsigned int seed = 7;
    for (unsigned int frame = 1;; ++frame) {
        const unsigned int buttons = read_pad() & 0xFFFFu;
        last_buttons = buttons;
        for (int i = 0; i < 64; ++i) {
            seed = seed * 1103515245u + 12345u + buttons;
            mix_table[(seed >> 9) & 511u] ^= seed + IO32(T2_VALUE);
        }
        SCRATCHPAD[frame & 127u] = seed ^ (buttons << 16);
        IO32(T2_TARGET) = 0x100u + (buttons & 0x0FFFu);
        gp0(0x02000000u | ((buttons << 8) & 0x00FFFF00u) | (seed & 0xFFu));
        gp0(xy((int)((buttons & 63u) * 16u), (int)((frame * 5u) & 495u)));
        gp0(xy(16, 16));
        while (!(IO32(I_STAT) & 1u)) {
            seed += IO32(T2_VALUE) & 0xFu;
        }
        IO32(I_STAT) = ~1u;
    }
    return 0;
}
