#include "devices/mdec.h"

// No decoder yet: the data port reads 0 and the status reads as idle with an empty output FIFO.

extern "C" {

void mdec_init(void) {}
uint32_t mdec_read(uint32_t address) { return address == 0x1F801824u ? 0x80040000u : 0; }
void mdec_write(uint32_t, uint32_t) {}

}  // extern "C"
