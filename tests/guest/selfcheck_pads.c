/* Reads controller 1 through the serial port every frame (polled, interrupts disabled) and mixes the buttons into
   the machine: a RAM table, the scratchpad, a filled rectangle in VRAM and root counter 2's target. Whatever pad
   words drive it, a replay with the same words must end in the same machine. */
#include "pad_io.h"

#define T2_VALUE 0x1F801120u
#define T2_MODE 0x1F801124u
#define T2_TARGET 0x1F801128u
#define SCRATCHPAD ((volatile unsigned int*)0x1F800000u)

unsigned int mix_table[512];
unsigned int last_buttons;

/* One poll of the digital or analog pad on port 1: the 16-bit button word (0xFFFF when nothing answers). */
static unsigned int read_pad(void) {
    pad_select_port1();
    pad_exchange(0x01);
    const unsigned int id = pad_exchange(0x42);
    pad_exchange(0x00);
    const unsigned int low = pad_exchange(0x00);
    const unsigned int high = pad_exchange(0x00);
    pad_deselect();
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
