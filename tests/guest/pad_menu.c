/* A menu cursor steered by controller 1 the way the 240p suite's menu reads its pad: the program switches the pad
   to analog mode itself (configuration mode, analog on and unlocked, configuration mode off), then polls it every
   vertical blank through the serial port and takes the left stick as a second d-pad, with the two cancelling each
   other when both point the same way. Down on a fresh press moves the cursor one line down, Up one line up. */
#include "gpu_io.h"

#define IO16(address) (*(volatile unsigned short*)(address))
#define JOY_DATA 0x1F801040u
#define JOY_STAT 0x1F801044u
#define JOY_MODE 0x1F801048u
#define JOY_CTRL 0x1F80104Au
#define JOY_BAUD 0x1F80104Eu

#define DIR_UP 0x10u
#define DIR_DOWN 0x40u

unsigned int cursor;  /* the line the menu has selected */
unsigned int last_id; /* the pad's answer to the last read (0x73 analog, 0x41 digital) */

static unsigned int exchange(unsigned int out) {
    IO8(JOY_DATA) = (unsigned char)out;
    for (int n = 0; n < 100000 && !(IO16(JOY_STAT) & 2u); ++n) {
    }
    return IO8(JOY_DATA);
}

static void select_port1(void) {
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    IO16(JOY_CTRL) = 0x0003; /* transmit on, port 1 selected */
    for (volatile int n = 0; n < 50; ++n) {
    }
}

static void deselect(void) {
    IO16(JOY_CTRL) = 0x0000;
    for (volatile int n = 0; n < 50; ++n) {
    }
}

/* One configuration command with its two parameter bytes; the rest of its eight-byte answer is read and dropped. */
static void configure(unsigned int command, unsigned int first, unsigned int second) {
    select_port1();
    exchange(0x01);
    exchange(command);
    exchange(0x00);
    exchange(first);
    exchange(second);
    for (int i = 0; i < 4; ++i) exchange(0x00);
    deselect();
}

/* The directions the pad shows now, in the d-pad's bits (up 0x10, right 0x20, down 0x40, left 0x80). */
static unsigned int read_directions(void) {
    select_port1();
    exchange(0x01);
    const unsigned int id = exchange(0x42);
    exchange(0x00);
    const unsigned int low = exchange(0x00);
    exchange(0x00);
    unsigned int stick = 0;
    if (id == 0x73u) {
        exchange(0x00); /* right stick x, y */
        exchange(0x00);
        const unsigned int lx = exchange(0x00), ly = exchange(0x00);
        if (ly < 0x40u) stick |= DIR_UP;
        if (lx > 0xC0u) stick |= 0x20u;
        if (ly > 0xC0u) stick |= DIR_DOWN;
        if (lx < 0x40u) stick |= 0x80u;
    }
    deselect();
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
