#include "devices/spu.h"

#include <cstring>

// Registers are stored and read back as halfwords; no voice plays yet.

extern "C" {

}  // extern "C"

namespace {
uint16_t s_regs[512];  // 0x1F801C00..0x1F801FFF
}

extern "C" {

void spu_init(void) { std::memset(s_regs, 0, sizeof s_regs); }
uint32_t spu_read(uint32_t address) { return s_regs[((address - 0x1F801C00u) >> 1) & 511]; }
void spu_write(uint32_t address, uint32_t value) { s_regs[((address - 0x1F801C00u) >> 1) & 511] = uint16_t(value); }

// Sound RAM does not exist yet: words sent are dropped and words read are 0.
uint32_t spu_dma_write(uint32_t) { return 0; }
uint32_t spu_dma_read(void) { return 0; }

}  // extern "C"
