#include "devices/timers.h"

#include <cstring>

// Registers are stored and read back; the counters do not count yet.

extern "C" {

}  // extern "C"

namespace {
uint32_t s_regs[12];  // three counters of value, mode, target (+ one unused word each)
}

extern "C" {

void timers_init(void) { std::memset(s_regs, 0, sizeof s_regs); }
uint32_t timers_read(uint32_t address) { return s_regs[((address - 0x1F801100u) >> 2) % 12]; }
void timers_write(uint32_t address, uint32_t value) { s_regs[((address - 0x1F801100u) >> 2) % 12] = value & 0xFFFFu; }
uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void timers_advance(uint32_t) {}

}  // extern "C"
