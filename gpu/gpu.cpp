#include "gpu/gpu.h"

#include "core/core.h"

// No GPU output yet: words are accepted and dropped, and the status always reads ready.

extern "C" {

}  // extern "C"

namespace {
constexpr uint32_t kGpustatReady = 0x1C000000u;  // ready for commands, for VRAM reads and for DMA blocks
uint32_t s_gp0_source = 0x1F801810u;
}

extern "C" {

uint32_t gpu_read_gpuread(void) { return 0; }
uint32_t gpu_read_gpustat(void) { return kGpustatReady; }
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
void gpu_set_gp0_source(uint32_t source) { s_gp0_source = source; }
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}
void gpu_vblank_tick(void) { psx_irq_raise(IRQ_VBLANK, 0); }
void gpu_vblank_clear_deferred_present(void) {}
void gpu_vblank_flush_present(void) {}

}  // extern "C"
