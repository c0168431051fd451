// CD-ROM controller as the execution core, DMA and SPU reach it.
#pragma once

#include <cstdint>

extern "C" {

struct CdromDebugSnapshot {
    uint8_t status;
    uint8_t index;
    uint32_t param_count;
    uint32_t response_count;
    uint32_t sector_pos;
    uint32_t sector_size;
    int32_t read_state;
    uint32_t delay;
    uint32_t speed_divisor;
    int disc_present;
};

void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
void cdrom_debug_snapshot(CdromDebugSnapshot* out);
uint32_t cdrom_dma_read(void);
bool cdrom_dma_ready(void);
uint32_t cdrom_dma_sector_word_count(void);
int32_t cdrom_get_setloc_lba(void);
int cdrom_load_in_progress(void);
void cdrom_notify_game_started(void);
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);

// Start-up: inserts the disc image at path (null or empty: an empty drive).
void cdrom_init(const char* path);
// 1 when a disc is in the drive.
int cdrom_has_disc(void);

}  // extern "C"
