// SPU sound unit.
#pragma once

#include <cstdint>

extern "C" {

void spu_init(void);
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
// DMA channel 4: one word into or out of sound RAM at the transfer address, which then advances.
uint32_t spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);

}  // extern "C"
