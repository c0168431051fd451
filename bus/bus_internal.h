// State and helpers the files of bus/ share among themselves; other rooms use bus/bus.h.
#pragma once

#include <cstdint>

#include "bus/bus.h"

extern "C" {

// ---- memory.cpp ----------------------------------------------------------------------------------------------------
// SR.IsC is set, no DMA transfer executes and the store is the guest's own.
int memory_cache_isolated(void);
void memory_isolated_store(uint32_t address, uint32_t value, uint32_t width);

// ---- diag_sources.cpp: fills the diagnostics' sources the bus owns (called by memory_init) ----
void bus_fill_diag_sources(void);

// ---- clock_devices.cpp ----
// Hands the guest clock its timed devices and the scheduled events their device services (memory_init).
void bus_install_clock_devices(void);

// ---- mmio.cpp ----
// The poll-proof extra cycles a RAM load charges after its own (nothing while the switch is 0).
void psx_cyc_poll_proof_charge(void);

// ---- store observers: their "nothing to do" tests, in line for the guest store path ----
// code_integrity.cpp: pages whose stores count as overlay code writes, and the registered text image.
extern uint32_t g_overlay_watch_bitmap[kCodePageWords];
extern uint8_t* g_text_ref_image;
extern uint32_t g_text_ref_lo, g_text_ref_hi;
constexpr uint32_t kKernelWriteArea = 0x10000;  // stores below this mark the kernel's code pages
inline bool kernel_write_noted(uint32_t p) { return p < kKernelWriteArea; }
inline bool text_guard_covers(uint32_t p, uint32_t length) {
    return g_text_ref_image && p >= g_text_ref_lo && uint64_t(p) + length <= g_text_ref_hi;
}
inline bool overlay_watch_wants(uint32_t p) {
    if (p >= g_psx_ram_size) return false;
    const uint32_t page = p >> 12;
    return ((g_dirty_ram_exec_page_bitmap[page >> 5] | g_overlay_watch_bitmap[page >> 5]) >> (page & 31)) & 1u;
}

}  // extern "C"
