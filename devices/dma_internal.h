// State and helpers shared by the DMA controller's files (dma.cpp, ot_walker.cpp, dma_diag.cpp).
#pragma once

#include <cstdint>

#include "devices/dma.h"
#include "psx_runtime.h"

struct DmaChannel {
    uint32_t madr;
    uint32_t bcr;
    uint32_t chcr;
};

constexpr uint32_t kChcrFromRam = 1u << 0;
constexpr uint32_t kChcrDecrement = 1u << 1;
constexpr uint32_t kChcrBusy = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;

// ---- dma.cpp ----
DmaChannel& dma_channel(int ch);
uint32_t dma_dpcr_raw(void);
bool dma_channel_enabled(int ch);
uint32_t dma_dicr_as_read(void);
void dma_complete_transfer(int ch);
const DmaDevicePorts& dma_ports(void);
// The ends the bus installed, whatever a test put in their place.
const DmaDevicePorts& dma_installed_ports(void);
uint32_t dma_channel_initiator_pc(int ch);
// The RAM offset a DMA address names: masked to the active RAM size, word aligned.
inline uint32_t dma_ram_address(uint32_t address) { return address & g_psx_ram_mask & 0x7FFFFCu; }
inline uint32_t dma_ram_step(uint32_t address, uint32_t chcr) {
    return dma_ram_address(address + ((chcr & kChcrDecrement) ? 0x7FFFFCu : 4u));
}
// A transfer to the GPU (a list walk, or one part of a burst or block transfer) hands it up to two whole VRAMs'
// worth of drawing, more than the console's GPU fills in a frame, at one cycle per word. Beyond that the drawing
// also costs guest time at two pixels per cycle (still faster than the console draws), so words that flood the
// GPU with screen-sized rectangles advance with guest time instead of costing minutes of host time for a few
// cycles. Ordinary transfers never reach the allowance.
constexpr uint64_t kFreeDrawPixels = 2u * 1024u * 512u;
constexpr uint32_t kDrawPixelsPerCycle = 2;
// Drawing the GPU has been handed so far, in pixels (0 when the GPU end does not count it).
inline uint64_t dma_gpu_draw_work(void) { return dma_ports().gpu_draw_work ? dma_ports().gpu_draw_work() : 0; }
// Debug progress of the streams and delayed completions: busy and two progress values per channel.
void dma_channel_progress(int ch, uint32_t* busy, uint32_t* a, uint32_t* b);

// ---- ot_walker.cpp ----
GpuListWalker& dma_gpu_walker(void);
void dma_walker_reset(void);
void dma_gpu_walk_begin(uint32_t chcr);
void dma_gpu_walk_step(uint32_t cycles);
// The list walk's drawing allowance (pixels started by its words, and of those beyond the free part the ones paid
// for in guest time): a walk saved in flight goes on paying exactly as it would have.
void dma_gpu_walk_allowance(uint64_t* drawn, uint64_t* paid);
void dma_gpu_walk_restored(uint64_t drawn, uint64_t paid);
void dma_gpu_walk_cancel_by_guest(uint32_t chcr);
void dma_gpu_note_chcr_read(void);
void dma_ot_clear(void);

// ---- dma_diag.cpp ----
void dma_diag_reset(void);
void dma_trace_note(uint32_t kind, int ch, uint32_t words, uint32_t value, uint32_t mask, uint32_t dicr_before,
                    uint32_t dicr_after, uint32_t istat_before, uint32_t istat_after);
void dma_cd_history_open(uint32_t start, uint32_t expected_words);
void dma_cd_history_word(uint32_t word);
void dma_cd_history_close(bool completed, uint32_t address_end);
void dma_cd_log_append(int32_t lba, uint32_t address, uint32_t length);
