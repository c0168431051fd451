// DMA controller: seven channels between guest RAM and the devices, the published transfer context the
// bus reads, timing for the cycle clock, the savestate section and the diagnostic records.
#pragma once

#include <cstdint>

#include "devices/ot_walker.h"

extern "C" {

extern uint32_t g_dma_initiator_pc;

// ---- dma.cpp: registers, transfers, timing, snapshot ----
void dma_init(void);
uint32_t dma_read(uint32_t address);
// The register word as a read would give it, with nothing noted or counted; 0 when the address is no register.
int dma_peek(uint32_t address, uint32_t* out);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_irq(uint32_t irq_mask);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask);
uint32_t dma_get_dicr(void);
uint32_t dma_get_dpcr(void);
bool dma_gpu_linked_list_active(void);
// A stream, list walk or delayed completion is under way: the unit's steps move words and devices.
bool dma_transfer_under_way(void);
bool dma_cdrom_transfer_active(void);
bool dma_host_cdrom_write(uint32_t address, const uint8_t* bytes, uint32_t length, int32_t lba);

constexpr uint32_t kDmaSnapshotBytes = 269;
// The section as states written before it held the list walk's drawing allowance: still read, the allowance of a
// walk in flight then starting afresh.
constexpr uint32_t kDmaSnapshotBytesWithoutAllowance = 253;
uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t* buffer);
// Checks the whole section first; returns 0 and changes nothing when it is refused.
int dma_snapshot_read(const uint8_t* buffer, uint32_t size);
// Whether dma_snapshot_read would accept the section; changes nothing.
int dma_snapshot_validate(const uint8_t* buffer, uint32_t size);

// The device ends of the channels. The bus installs the real neighbours at start-up (dma_set_device_ports);
// until then every channel meets absent devices: the GPU and the CD-ROM give nothing, the SPU and the overlay
// capture are DMA's own neighbours and stay.
struct DmaDevicePorts {
    void (*gpu_write_gp0)(uint32_t word);
    void (*gpu_set_gp0_source)(uint32_t source);
    uint32_t (*gpu_read_gpuread)(void);
    void (*gpu_set_gp0_linked_list_node)(uint32_t node_address, uint32_t word_count);
    uint32_t (*spu_dma_write)(uint32_t word);
    uint32_t (*spu_dma_read)(void);
    bool (*cdrom_dma_ready)(void);
    uint32_t (*cdrom_dma_read)(void);
    uint32_t (*cdrom_dma_sector_word_count)(void);
    int32_t (*cdrom_get_setloc_lba)(void);
    void (*overlay_capture_before_dma)(uint32_t ram_address, uint32_t length);
    void (*overlay_capture_on_dma)(uint32_t ram_address, uint32_t length, const uint8_t* bytes);
    uint64_t (*gpu_draw_work)(void);  // pixels of drawing the GPU has been handed so far (null: none)
    // The CD-ROM controller's sector position, sector size and status for the DMA records (null: all zero).
    void (*cdrom_debug_position)(uint32_t* pos, uint32_t* size, uint32_t* status);
    // The LBA of the sector in the controller's buffer, its mode register and whether a sector is available
    // (null: -1, 0, 0).
    void (*cdrom_debug_sector)(int32_t* lba, uint8_t* mode, uint8_t* available);
};
// The real ends; null puts back the absent devices.
void dma_set_device_ports(const DmaDevicePorts* ports);
// Test hook: tests install their own ends to feed and collect words; null puts back the installed ones.
void dma_set_device_ports_for_test(const DmaDevicePorts* ports);
// DMA's own neighbours on the CD-ROM channel: they tell the overlay capture about code DMA brings into RAM.
void dma_overlay_capture_before(uint32_t ram_address, uint32_t length);
void dma_overlay_capture_after(uint32_t ram_address, uint32_t length, const uint8_t* bytes);

// ---- dma_diag.cpp: trace ring, CD-ROM DMA history and log ----
struct DmaTraceEntry {
    uint64_t sequence;
    uint32_t frame;
    uint32_t kind;  // 'S' start, 'C' completion, 'W' DICR write
    int32_t channel;
    uint32_t words;
    uint32_t address;
    uint32_t value;
    uint32_t mask;
    uint32_t madr, bcr, chcr;
    uint32_t dpcr;
    uint32_t dicr_before, dicr_after;
    uint32_t istat_before, istat_after;
    uint32_t function;
    uint32_t store_pc;
};
constexpr uint32_t kDmaTraceSize = 16384;

struct DmaCdromHistoryRecord {
    uint64_t sequence;
    uint32_t frame_start, frame_end;
    uint32_t address_start, address_end;
    uint32_t expected_words, delivered_words;
    uint32_t bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end;
    uint32_t istat_start, istat_end;
    uint32_t function, store_pc;
    uint32_t cd_sector_pos_start, cd_sector_size_start, cd_status_start;
    uint32_t cd_sector_pos_end, cd_sector_size_end, cd_status_end;
    int32_t cd_lba;
    uint8_t cd_mode;
    uint8_t cd_sector_available_start, cd_sector_available_end;
    uint8_t completed;
    uint8_t first_count;
    uint8_t last_count;
    uint32_t first_words[16];
    uint32_t last_words[16];
};
constexpr uint32_t kDmaCdromHistorySize = 8192;

struct DmaDebugChannel {
    uint32_t madr, bcr, chcr;
    uint32_t busy;
    uint32_t progress_a, progress_b;
};
struct DmaDebugState {
    uint32_t dpcr;
    uint32_t dicr;
    DmaDebugChannel channels[7];
};

void dma_debug_get_state(DmaDebugState* out);
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);
void dma_debug_clear_trace(void);
uint64_t dma_debug_get_cdrom_history(const DmaCdromHistoryRecord** ring);
uint32_t cd_dma_log_get_total(void);
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* address, uint32_t* length);

}  // extern "C"
