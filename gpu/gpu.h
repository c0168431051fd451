// GPU front end as the bus, the DMA controller and the VBlank scheduler reach it.
#pragma once

#include <cstdint>

extern "C" {

uint32_t gpu_read_gpuread(void);
uint32_t gpu_read_gpustat(void);
void gpu_set_gp0_linked_list_node(uint32_t node_address, uint32_t word_count);
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
void gpu_vblank_tick(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_flush_present(void);

}  // extern "C"
