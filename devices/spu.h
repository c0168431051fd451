// SPU sound unit.
#pragma once

#include <cstdint>

extern "C" {

void spu_init(void);
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);

}  // extern "C"
