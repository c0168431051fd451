// The guest bus: the memory map, memory-mapped I/O dispatch and access timing, code-integrity tracking,
// the active BIOS backend's data and the mod arenas. The one room that knows every device's registers.
// Grouped by the file that defines each function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/guest_bus_port.h"
#include "diag/diag_state.h"
#include "psx_runtime.h"

extern "C" {

// ---- memory.cpp: guest memory map and bus -------------------------------------------------------------
constexpr uint32_t kPsxRamCapacity = 0x800000;
constexpr uint32_t kPsxScratchpadSize = 0x400;
constexpr uint32_t kPsxBiosSize = 0x80000;

extern uint32_t g_psx_ram_size;
extern int g_host_store_depth;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
// Nonzero while the lockstep verifier must not record the accesses (its own reads, exception entry).
extern int g_ls_suppress_record;

// The observers above the bus that guest accesses reach: the lockstep verifier (called only while g_ls_mode
// is set) and the instruction cache, which takes the stores made with the cache isolated (SR.IsC). Filled by
// psx_context_init. A null entry answers as no observer: no record, replayed reads 0, replayed stores dropped,
// isolated stores still miss memory.
struct BusObservers {
    uint32_t (*ls_read)(uint32_t address, uint32_t width, uint32_t value);
    void (*ls_write)(uint32_t address, uint32_t width, uint32_t value);
    void (*ls_unreplayable)(void);
    void (*icache_isc_store)(uint32_t cache_ctrl, uint32_t address, uint32_t value);
};
extern BusObservers g_bus_observers;

void memory_init(const char* bios_path);
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);
void psx_host_write_word(uint32_t address, uint32_t value);
void psx_host_write_half(uint32_t address, uint32_t value);
void psx_host_write_byte(uint32_t address, uint32_t value);
// One store of psx_host_write_stores: width 4 is a word, 2 a halfword, anything else a byte; the value is cut to
// the width as the single stores cut it.
struct PsxHostStore {
    uint32_t address;
    uint32_t value;
    uint32_t width;
};
// The stores in order, each with exactly the effects psx_host_write_word/half/byte would give it; cheaper per store
// when many are made at once.
void psx_host_write_stores(const PsxHostStore* stores, uint32_t count);
uint32_t psx_guest_read_byte(uint32_t address);
int psx_peek_word(uint32_t address, uint32_t* out);
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
uint8_t* memory_get_bios_ptr(void);
uint32_t memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);
int psx_mod_set_main_ram_8mb(int flag);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);
void memory_clear_low_boot_scratch(void);

// Host reads never run past a buffer: a misaligned access at the very end of a region reads into this
// padding instead of past the allocation.
constexpr uint32_t kHostPad = 4;

// The host buffers and registers behind the guest's physical address space.
struct GuestMemoryMap {
    // Main RAM (only the first g_psx_ram_size bytes are addressable) with the scratchpad directly behind it.
    alignas(64) uint8_t ram[kPsxRamCapacity + kPsxScratchpadSize + kHostPad];
    alignas(64) uint8_t bios_rom[kPsxBiosSize + kHostPad];
    uint32_t cache_ctrl;    // 0xFFFE0130
    uint32_t mem_ctrl[16];  // 0x1F801000..0x1F80103F, stored as written
    uint32_t ram_size_reg;  // 0x1F801060, stored as written
};
extern GuestMemoryMap g_guest_memory;

inline uint8_t* guest_scratchpad() { return g_guest_memory.ram + kPsxRamCapacity; }

// ---- device_ports.cpp: the devices' ends of the bus -------------------------------------------------------
// Fills the devices' table of guest memory, the DMA channels' device ends and the GTE's questions to the GPU.
// memory_init runs it; so does the program's hook installation, for machines assembled without a memory reset.
// Idempotent.
void bus_install_device_ports(void);

// ---- mmio.cpp: memory-mapped I/O dispatch and load timing ------------------------------------------
struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t function;
    uint32_t store_pc;
    uint8_t width;
    uint8_t serial_set;
    uint8_t serial_cleared;
    uint8_t in_exception;
};
constexpr int kImaskTraceSize = 4096;

uint32_t mmio_read32(uint32_t p);
uint32_t mmio_read16(uint32_t p);
uint32_t mmio_read8(uint32_t p);
void mmio_write32(uint32_t p, uint32_t value);
void mmio_write16(uint32_t p, uint32_t value);
void mmio_write8(uint32_t p, uint32_t value);
void render_pass_mmio_write(uint32_t address, uint32_t value, uint32_t width);
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width);
const ImaskTraceEntry* memory_get_imask_trace(int* next_index, int* total);
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);
void mmio_reset(void);
// Test hook: forget the cached PSX_LOAD_DELAY, PSX_MMIO_WAIT and PSX_POLL_PROOF values so they are read again.
void mmio_reload_env_switches_for_test(void);
// Test hook: 0 services the devices before every register read, as if no read could be answered before the
// devices' next event; 1 (the start) answers such reads without a service while the deadline holds.
void mmio_set_register_horizon_for_test(int on);
// How many iterations of a polling loop making `reads` quiet register reads (`gpustat` of them GPUSTAT) stay
// answered without a service from here: the exact forward's bound (timing's quiet-read hooks).
uint64_t mmio_quiet_iterations_left(uint64_t reads, uint64_t gpustat);
void psx_cyc_load_timing(CPUState* ctx, uint32_t address, uint32_t width, uint32_t rt, uint32_t regmask);
void psx_cyc_readmem(CPUState* ctx, uint32_t physical, uint32_t width, uint32_t base, uint32_t rt);

// The poll-proof extra cycles of a RAM load: negative until first read from the environment.
extern long g_mmio_poll_proof;

// ---- mod_arena.cpp: mod memory arenas and GPU packet keys ---------------------------------------------
extern uint64_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[8];

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address24);
uint32_t psx_gpu_packet_key(uint32_t address);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
uint32_t psx_mod_memory_snapshot_bytes(void);
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t* buffer);
int psx_mod_memory_snapshot_validate(const uint8_t* buffer, uint32_t size);
int psx_mod_memory_snapshot_read(const uint8_t* buffer, uint32_t size);
uint32_t render_pass_store(uint32_t address, uint32_t value, uint32_t width);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);
uint32_t mod_gpu_dma_memory_used_bytes_for_test(void);
// Both arenas empty and no render-pass undo logged, as in a fresh process (the arenas never free otherwise).
void mod_arenas_reset_for_test(void);
// Arena bytes for the bus decode: null when the access does not fit the used part.
uint8_t* mod_arena_host_ptr(uint32_t physical, uint32_t width);

// ---- code_integrity.cpp: code-integrity tracking --------------------------------------------------------------
struct PsxBiosPatchRange {
    uint32_t start;
    uint32_t end;
};
struct PsxGameCodeRange {
    uint32_t start;   // full guest address
    uint32_t length;  // bytes
};
struct KernelBlessStats {
    uint64_t body_count, blessed, mismatched, native_hits, verifies, invalidations, patch_range_count, patch_skips;
};
struct TextExactMismatch {
    uint32_t range_start, range_length, address, live_byte, image_byte;
};
typedef PsxGameCodeRange PsxCodeRange;
constexpr uint32_t kCodePageWords = 64;  // 2,048 pages of 4 KiB cover 8 MiB
extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;
extern uint64_t g_text_native_blocked;
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_exact_mismatches;

int dirty_ram_is_dirty(uint32_t address);
int dirty_ram_text_native_ok(uint32_t physical);
int dirty_ram_text_native_ok_ranges_from(const PsxCodeRange* ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges(const PsxCodeRange* ranges, uint32_t count);
int psx_kernel_bless_dispatchable(uint32_t physical);
int psx_kernel_patch_range_ends_at(uint32_t physical);
int psx_kernel_patch_cmp(const PsxBiosPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_offset, uint32_t start, uint32_t end, uint64_t* skips);
int psx_kernel_patch_ends_at(const PsxBiosPatchRange* ranges, uint32_t count, uint32_t address);
uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length);
bool dirty_ram_text_image_registered(void);
// Changes whenever the registered image does (registered again, bytes patched in): what was checked against
// the image must be checked again.
uint32_t dirty_ram_text_image_generation(void);
// Counts the registrations of a text image alone (a new program's text, not patches of it).
uint32_t dirty_ram_text_image_registrations(void);
// The registered image's bytes over [physical, physical + length), or null when the image does not cover them.
const uint8_t* dirty_ram_text_image_at(uint32_t physical, uint32_t length);
void dirty_ram_mark_kernel_write(uint32_t physical);
void text_guard_note_write(uint32_t physical, uint32_t value, uint32_t length);
void overlay_watch_note_write(uint32_t physical, uint32_t length);
void dirty_ram_mark_executable_range(uint32_t address, uint32_t length);
void psx_kernel_bless_note_range(uint32_t address, uint32_t length);
void dirty_ram_register_text_image(uint32_t physical, uint8_t* image, uint32_t size);
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length);
void dirty_ram_clear_image_baseline(void);
void overlay_watch_set_range(uint32_t address, uint32_t length);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);
void overlay_watch_invalidate_after_ram_restore(void);
void psx_kernel_bless_reset_for_boot(void);
void dirty_ram_reset_for_boot(void);
void psx_kernel_bless_stats(KernelBlessStats* out);
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, TextExactMismatch* last);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word_count(void);
// Test hook: forget the cached PSX_FORCE_INTERP, PSX_SHELLWIN_INTERP, PSX_KERNEL_BLESS and
// PSX_KERNEL_PATCH_RANGES values.
void code_integrity_reload_env_switches_for_test(void);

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
// Per 4 KiB page of RAM, a generation that grows whenever the page's code may have changed unseen by what decoded
// it: a store while the page's executed bit is set, a load or DMA marked into it, a restore of RAM, and the
// executed bit being set again after something cleared it (stores in between were not noted). Code decoded from
// a page stays good while the page's generation is the one it was decoded at and its executed bit is set.
extern uint32_t g_code_page_gen[kPsxRamCapacity >> 12];
// RAM was rewritten wholesale (a restore): every page's code may have changed.
void code_pages_rewritten(void);
// The interpreter ran the word at `physical` for the first time since its page's executed bit was cleared.
inline void dirty_ram_note_exec_page(uint32_t physical) {
    uint32_t& word = g_dirty_ram_exec_page_bitmap[physical >> 17];
    const uint32_t bit = 1u << ((physical >> 12) & 31);
    if (!(word & bit)) {
        word |= bit;
        ++g_code_page_gen[physical >> 12];
    }
}

// ---- bios_image.cpp: the active BIOS backend's data --------------------------------------------------------
struct PsxBiosImage {
    uint32_t kernel_ram_lo;
    uint32_t kernel_ram_hi;
    uint32_t kernel_rom_offset;
    uint32_t shell_entry;
    uint32_t deliver_event_return;
    uint32_t size;
    uint32_t crc32;
    uint32_t word_sum;
    const char* sha256_hex;
    const char* id;
    uint32_t built_in;
};
struct PsxBiosKernelBody {
    uint32_t address;  // dispatchable address (entry or resume point)
    uint32_t start;    // routine start
    uint32_t end;      // routine end, exclusive
};
struct PsxBiosBackend {
    const PsxBiosImage* image;
    void (*dispatch)(CPUState* ctx, uint32_t target);
    void (*dispatch_call)(CPUState* ctx, uint32_t target, uint32_t return_pc);
    const PsxBiosKernelBody* kernel_bodies;
    uintptr_t kernel_body_count;
    const PsxBiosPatchRange* kernel_patch_ranges;
    uintptr_t kernel_patch_range_count;
};

// Written by the backend's activation (bios/).
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxBiosKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxBiosPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// BIOS code: the ROM, and the kernel code in RAM of the active backend's image. Its faults (misaligned
// access, signed overflow, BREAK) halt the process, named by routine, address and the last kernel call.
bool psx_bios_code_address(uint32_t pc);
// CRC-32 of the active BIOS image; 0 when none is active.
uint32_t psx_bios_image_crc32(void);
constexpr uint32_t kScph1001Crc32 = 0x37157331u;

}  // extern "C"
