// The heavier calls of the plug-in C interface: calling a guest routine from a hook (charged to the guest clock or
// within an uncharged budget), writing blocks into guest RAM as the host or as CD-ROM DMA would, the SPU's sample
// banks, private voices and uploads, image uploads into VRAM as the game's libraries make them, and texture banks.
// Main thread only; no C++ exception leaves any of them.
//
// Every call here that changes guest, SPU or GPU state refuses inside the host-output scope (psx_mod_host_output_scope,
// mods/mod_api_memory.h): it returns 0, or does nothing, and leaves all state as it was.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// ---- guest calls ----
// Runs the guest routine at target with a0..a3 set and ra = return_address until control comes back to the
// return address; returns its v0. The caller's r0-r31, pc, HI and LO are as before; the routine's effects on
// memory, devices and the clock remain. No savestate is taken while it runs.
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
// The same inside an uncharged cycle window of cycle_budget cycles: a routine that stays within the budget leaves
// the guest clock and the CPU's stall state as they were (charged 0); one that exceeds it stays charged (charged
// 1). When no window can be opened (another window or a cycle freeze is open) the call runs charged as usual with
// charged 0 and counted 0. counted receives the cycles the window counted. Either out may be null.
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget,
                                              int* charged, uint64_t* counted);
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget, int* charged);

// ---- guest RAM writes ----
// As CD-ROM DMA writes a sector's data: word-aligned address and length inside RAM, overlay capture told, the
// range marked as changed code and, when sector is not negative, noted in the CD DMA log. 1 when the range was
// valid.
int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int sector);
// Bytes through the host write path (single bytes to the first word boundary, whole words, then the rest). 1 when
// written (also for length 0); 0 for null data, an address at or above 0xC0000000 or a range outside RAM.
int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length);

// ---- the SPU: sample banks, private voices, uploads ----
// ADPCM data (a multiple of 16 bytes) as sample bank 1..31; 1 when the bank holds exactly these bytes afterwards.
int psx_mod_spu_sample_bank(uint32_t bank, const void* data, uint32_t length);
// The bank the guest voice (0..23) plays from at its next key-on (0 = sound RAM).
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank);
// Starts private voice 0..23 from a bank with an 8-halfword voice register block; mode 0..3.
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t regs[8], uint32_t mode);
// Stops the private voices of the 24-bit mask.
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(uint32_t voice, int32_t left, int32_t right);
// The 24-bit mask of the private voices that play.
uint32_t psx_mod_spu_private_voice_active(void);
// Sends length bytes of guest memory into sound RAM at spu_address as the game's library does (transfer address,
// DMA-write mode, the words through the DMA port); with restore the transfer mode is stopped afterwards. The SPU
// address a multiple of 8 up to 0x7FFFF, the guest address word-aligned, the length a multiple of 4 up to 0x80000
// and the guest range in RAM; 1 when sent.
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t length, int restore);

// ---- images ----
// Sends the w x h image at the guest address into VRAM at (x, y) as the game library's image upload does: GP1 DMA
// direction off, texture cache cleared, a CPU-to-VRAM copy of ((w x h + 1) / 2) words from guest memory, and the
// DMA direction left as a DMA upload leaves it when the image has more than 30 pixels. 1 when sent.
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t address);

// ---- texture banks ----
// A plug-in's texture bank resolver: fills a bank on first use, normally through psx_mod_define_texture_bank.
typedef void (*ModTextureBankResolverFn)(uint64_t index, int32_t* width, int32_t* height);
void psx_mod_set_texture_bank_resolver(ModTextureBankResolverFn resolver);
// Whether draws from texture banks may share a batch.
void psx_mod_set_texture_bank_batching(int on);
// Bank (low 16 bits of index, never 0): width 1..1024 x height 1..512 pixels in VRAM format, row-major. A bank is
// never replaced: 1 when the bank holds exactly these pixels afterwards. All banks together hold at most 256 MiB.
int psx_mod_define_texture_bank(uint32_t index, uint32_t width, uint32_t height, const uint16_t* pixels);
// A new texture-packet arena of length bytes (at least 40) in the GPU-DMA arena: shaded textured triangles lying in
// one carry a bank index in the unused bytes 15 and 27, and may carry a precision extension after them. At most 16
// arenas; the guest address, 0 on refusal.
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

}  // extern "C"
