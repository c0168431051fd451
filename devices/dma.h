// DMA controller: registers, transfer context published to the bus, and timing.
#pragma once

#include <cstdint>

extern "C" {

// Published transfer context: above 0 while the DMA unit moves words.
extern int g_dma_exec_depth;
extern int g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

void dma_init(void);
uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);
uint32_t dma_cycles_to_internal_event(void);
void dma_advance(uint32_t cycles);

}  // extern "C"
