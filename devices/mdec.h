// MDEC macroblock decoder.
#pragma once

#include <cstdint>

extern "C" {

void mdec_init(void);
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

}  // extern "C"
