#include "devices/dma.h"

#include <cstring>

// Registers are stored and read back; no channel moves words yet.

extern "C" {

int g_dma_exec_depth = 0;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;

}  // extern "C"

namespace {
uint32_t s_regs[32];  // 0x1F801080..0x1F8010FF, one word each
}

extern "C" {

void dma_init(void) { std::memset(s_regs, 0, sizeof s_regs); }
uint32_t dma_read(uint32_t address) { return s_regs[(address - 0x1F801080u) >> 2 & 31]; }
void dma_write(uint32_t address, uint32_t value) { s_regs[(address - 0x1F801080u) >> 2 & 31] = value; }

void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
    uint32_t& r = s_regs[(address - 0x1F801080u) >> 2 & 31];
    r = (r & ~mask) | (value & mask);
}

uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
void dma_advance(uint32_t) {}

}  // extern "C"
