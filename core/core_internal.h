// State and hooks shared between the files of the execution core.
#pragma once

#include <cstdint>

#include "core/core.h"

extern "C" {

// Host reads never run past a buffer: a misaligned access at the very end of a region reads into this
// padding instead of past the allocation.
constexpr uint32_t kHostPad = 4;

// The host buffers and registers behind the guest's physical address space.
struct GuestMemoryMap {
    // Main RAM (only the first g_psx_ram_size bytes are addressable) with the scratchpad directly behind it.
    alignas(64) uint8_t ram[kPsxRamCapacity + kPsxScratchpadSize + kHostPad];
    alignas(64) uint8_t bios_rom[kPsxBiosSize + kHostPad];
    uint32_t cache_ctrl;      // 0xFFFE0130
    uint32_t mem_ctrl[16];    // 0x1F801000..0x1F80103F, stored as written
    uint32_t ram_size_reg;    // 0x1F801060, stored as written
    uint32_t i_stat;          // 11 interrupt lines
    uint32_t i_mask;
    uint32_t* sr_ptr;         // live context's COP0 SR; null until registered
};
extern GuestMemoryMap g_guest_memory;

inline uint8_t* guest_scratchpad() { return g_guest_memory.ram + kPsxRamCapacity; }

// SR.IsC is set, no DMA transfer executes and the store is the guest's own.
int memory_cache_isolated(void);
void memory_isolated_store(uint32_t address, uint32_t value, uint32_t width);

// ---- lockstep.cpp ----
extern int g_ls_suppress_record;
uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);
void ls_note_exception_entry(void);
// Function lockstep around one native game function entered by the dirty dispatch or the call bridge: arms
// for this entry (true) or only counts why not.
bool lsf_enter(CPUState* ctx, uint32_t target);
void lsf_exit(CPUState* ctx, uint32_t target, int ran);

// ---- data_shards.cpp (core/data_shards.h) ----
void ds_note_read(uint32_t address, uint32_t width);
void ds_note_write(uint32_t address, uint32_t width);
void ds_note_dma_write(void);

// ---- mmio.cpp ----
// The poll-proof extra cycles of a RAM load: negative until first read from the environment.
extern long g_mmio_poll_proof;
// The poll-proof extra cycles a RAM load charges after its own (nothing while the switch is 0).
void psx_cyc_poll_proof_charge(void);

// ---- dirty_ram.cpp ----
// The interpreter's execution caches: executed pages, and one bit per RAM word for executed pcs, dispatched pcs
// and the three segments a pc was dispatched under.
extern uint32_t g_dirty_ram_exec_page_bitmap[kCodePageWords];
extern uint32_t g_dirty_ram_exec_pc_bitmap[kPsxRamCapacity / 4 / 32];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[kPsxRamCapacity / 4 / 32];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][kPsxRamCapacity / 4 / 32];
// Per 4 KiB page, which of its 32 words in those bitmaps may be non-zero (bit i: word i of the page), so a store
// into the page clears only what was set.
extern uint32_t g_dirty_ram_exec_word_mask[kPsxRamCapacity >> 12];
inline void dirty_ram_note_exec_word(uint32_t physical) {
    g_dirty_ram_exec_word_mask[physical >> 12] |= 1u << ((physical >> 7) & 31);
}
void dirty_ram_clear_exec_caches(void);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

// ---- interrupts.cpp / scheduled_events.cpp ----
extern uint64_t g_last_sio_progress_cycle;
void interrupts_reset_dispatch_count(void);

// ---- icache.cpp ----
void psx_icache_reset(void);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);

// ---- bios_backend.cpp ----
// CRC-32 of the active BIOS image; 0 when none is active.
uint32_t psx_bios_image_crc32(void);
constexpr uint32_t kScph1001Crc32 = 0x37157331u;

// ---- cycle_freeze.cpp ----
void psx_cycle_freeze_limit_check(void);
extern int g_psx_cycle_replay_active;

// ---- idle_skip.cpp ----
void psx_idle_skip_reset_detector(uint64_t cycle);

// ---- geometry shadows (gte/) ----
void pgxp_invalidate_word(uint32_t physical);

// ---- speed_factor.cpp ----
// (g_psx_gcs_recip_q16 and g_psx_gcs_frac are declared in the runtime header.)

// ---- store observers: their "nothing to do" tests, in line for the guest store path ----
// trace_rings.cpp
extern uint32_t g_parity_armed;
extern bool g_parity_frozen;
// code_integrity.cpp: pages whose stores count as overlay code writes, and the registered text image.
extern uint32_t g_overlay_watch_bitmap[kCodePageWords];
extern uint8_t* g_text_ref_image;
extern uint32_t g_text_ref_lo, g_text_ref_hi;
constexpr uint32_t kKernelWriteArea = 0x10000;  // stores below this mark the kernel's code pages

inline bool parity_store_watch_on() { return g_parity_armed && !g_parity_frozen; }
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
