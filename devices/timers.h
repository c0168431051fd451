// Root counters: registers, interrupts and timing.
#pragma once

#include <cstdint>

extern "C" {

void timers_init(void);
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
void timers_advance(uint32_t cycles);

}  // extern "C"
