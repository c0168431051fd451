/* A menu cursor steered by controller 1 the way the 240p suite's menu reads its pad: the program switches the pad
   to analog mode itself (configuration mode, analog on and unlocked, configuration mode off), then polls it every
   vertical blank through the serial port and takes the left stick as a second d-pad, with the two cancelling each
   other when both point the same way. Down on a fresh press moves the cursor one line down, Up one line up. */
#include "pad_io.h"

#define DIR_UP 0x10u
#define DIR_DOWN 0x40u

unsigned int cursor;  /* the line the menu has selected */
unsigned int last_id; /* the pad's answer to the last read (0x73 analog, 0x41 digital) */

/* One configuration command with its two parameter bytes; the rest of its eight-byte answer is read and dropped. */
static void configure(unsigned int command, unsigned int first, unsigned int second) {
    pad_select_port1();
    pad_exchange(0x01);
    pad_exchange(command);
    pad_exchange(0x00);
    pad_exchange(first);
    pad_exchange(second);
    for (int i = 0; i < 4; ++i) pad_exchange(0x00);
    pad_deselect();
}

/* The directions the pad shows now, in the d-pad's bits (up 0x10, right 0x20, down 0x40, left 0x80). */
static unsigned int read_directions(void) {
    pad_select_port1();
    pad_exchange(0x01);
    const unsigned int id = pad_exchange(0x42);
    pad_exchange(0x00);
    const unsigned int low = pad_exchange(0x00);
    pad_exchange(0x00);
    unsigned int stick = 0;
    if (id == 0x73u) {
        pad_exchange(0x00); /* right stick x, y */
        pad_exchange(0x00);
        const unsigned int lx = pad_exchange(0x00), ly = pad_exchange(0x00);
        if (ly < 0x40u) stick |= DIR_UP;
        if (lx > 0xC0u) stick |= 0x20u;
        if (ly > 0xC0u) stick |= DIR_DOWN;
        if (lx < 0x40u) stick |= 0x80u;
    }
    pad_deselect();
    last_id = id;
    return ((~low) & 0xF0u) ^ stick;
}

int main(void) {
    configure(0x43, 0x01, 0x00); /* configuration mode on */
    configure(0x44, 0x01, 0x02); /* analog mode, not locked */
    configure(0x43, 0x00, 0x00); /* configuration mode off */
    IO32(I_STAT) = 0;
    unsigned int held = 0;
    for (;;) {
        const unsigned int now = read_directions();
        const unsigned int pressed = now & ~held;
        held = now;
        if (pressed & DIR_DOWN) ++cursor;
        if ((pressed & DIR_UP) && cursor > 0) --cursor;
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
    }
    return 0;
}
