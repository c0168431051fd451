/* Controller port 1 through the serial port, polled with interrupts off: the registers, one byte exchanged and the
   port selected at the speed the kernel's pad driver uses. */
#ifndef ZP_GUEST_PAD_IO_H
#define ZP_GUEST_PAD_IO_H

#include "gpu_io.h"

#define IO16(address) (*(volatile unsigned short*)(address))
#define JOY_DATA 0x1F801040u
#define JOY_STAT 0x1F801044u
#define JOY_MODE 0x1F801048u
#define JOY_CTRL 0x1F80104Au
#define JOY_BAUD 0x1F80104Eu

/* Sends one byte and returns the byte received with it. */
static unsigned int pad_exchange(unsigned int out) {
    IO8(JOY_DATA) = (unsigned char)out;
    for (int n = 0; n < 100000 && !(IO16(JOY_STAT) & 2u); ++n) {
    }
    return IO8(JOY_DATA);
}

static void pad_select_port1(void) {
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    IO16(JOY_CTRL) = 0x0003; /* transmit on, port 1 selected */
    for (volatile int n = 0; n < 50; ++n) {
    }
}

static void pad_deselect(void) { IO16(JOY_CTRL) = 0x0000; }

#endif
