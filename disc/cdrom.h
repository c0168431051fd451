// CD-ROM controller: the four byte ports at 0x1F801800-0x1F801803, its commands and their timed responses,
// the sector stream into an 8-slot ring read by port 2 and DMA channel 3, XA-ADPCM and CD audio into the
// SPU's CD input, the lid and disc swaps, its savestate section and its diagnostics. Main thread only.
// Grouped by the file that defines each function.
#pragma once

#include <cstdint>

extern "C" {

// ---- cdrom_registers.cpp: ports, interrupts, device step, reset, lid ----
uint32_t cdrom_read(uint32_t address);
// The status register (0x1F801800) or the interrupt enable/flag register (0x1F801803) as a read gives it, with
// nothing traced or counted; 0 for the two FIFO ports, whose reads pop.
int cdrom_peek(uint32_t address, uint32_t* out);
void cdrom_write(uint32_t address, uint32_t value);
// Cycles until the controller's next event; 0xFFFFFFFF for none or when mask bit 2 is clear.
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
void cdrom_advance(uint32_t cycles);
// Power-on reset; with a non-null path the image is (re)opened, a failed open leaving the drive empty.
void cdrom_init(const char* path);
int cdrom_has_disc(void);
// The path of the mounted image, or null.
const char* cdrom_mounted_path(void);

// ---- cdrom_commands.cpp ----
int32_t cdrom_get_setloc_lba(void);

// ---- cdrom_read_stream.cpp: read stream, sector ring, DMA, speed settings, warm routes ----
uint32_t cdrom_dma_read(void);
bool cdrom_dma_ready(void);
uint32_t cdrom_dma_sector_word_count(void);
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started(void);
void cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate(void);
void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate);
void cdrom_warm_route_set_enabled(int enabled);
int cdrom_xa_stream_active(void);
int cdrom_data_read_active(void);
int cdrom_load_in_progress(void);
uint64_t cdrom_get_dataready_fires(void);

// ---- cdrom_snapshot.cpp: savestate section, post-load boost, disc roster and swaps ----
uint32_t cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(void* buffer);
// 1 when restored; 0 (nothing changed) for a null buffer, a wrong size or any field out of its range.
int cdrom_snapshot_read(const void* buffer, uint32_t size);
// Whether cdrom_snapshot_read would accept the section; changes nothing.
int cdrom_snapshot_validate(const void* buffer, uint32_t size);
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count(void);
const char* cdrom_disc_roster_path(int index);
int cdrom_disc_selected(void);
int cdrom_disc_select(int index);
int cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);
void debug_force_cd_reinsert(void);

// ---- cdrom_diag.cpp: trace, histories, timing records, bursts ----
struct CdromTraceRecord {
    uint64_t seq;
    uint32_t addr, val, func, pc, frame, i_stat;
    uint8_t kind, w, index, stat, irq_enable, irq_flag;
    uint8_t param_count, response_read, response_count, sector_available;
    uint8_t request, mode, pending_cmd, pending_active, reading, read_cmd;
    int32_t sector_pos, sector_size, pending_delay, read_delay;
};

struct CdromCommandRecord {
    uint64_t seq, cycle;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind, cmd, param_count, params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_min, seek_sec, seek_sect, read_min, read_sec, read_sect, read_cmd, reading;
    uint8_t pending_cmd, pending_active, queued_cmd, queued, response_count, response[16];
};

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba, size;
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t data_delivered, xa_audio_delivered, skip_reason;
    uint16_t bytes_len;
    uint8_t bytes[128];
};

struct CdromTimingRecord {
    uint64_t seq, due, buffer, irq_arm, intc;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;  // bit 0 data, 1 dma refill, 2 pended, 3 lost, 4 irq armed, 5 seen at the interrupt controller
};

struct CdromBurst {
    uint32_t start_frame, end_frame;
    uint64_t start_ms, end_ms;
    uint32_t sectors;
    int rate, divisor;
};

struct CdromDebugSnapshot {
    uint64_t trace_seq;
    uint8_t index, stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_min, seek_sec, seek_sect;
    uint8_t pending_cmd, queued_cmd, queued, queued_param_count;
    int has_disc;
    int param_count, response_read, response_count;
    int sector_pos, sector_available, sector_size;
    int reading;
    int read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int read_delay;
    int irq_present_in;
    int pending_active, pending_delay, pending_phase;
    int speed_divisor;
    uint32_t i_stat;
    int last_sector_lba, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint64_t read_hold_cycles, read_hold_events;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t dataready_deferred;
};

struct CdromLastSectorInfo {
    int slot_available, slot_pos, slot_size;
    int last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
};

constexpr uint32_t kCdromTraceSize = 65536;
constexpr uint32_t kCdromCommandHistorySize = 8192;
constexpr uint32_t kCdromSectorHistorySize = 8192;
constexpr uint32_t kCdromTimingSize = 4096;
constexpr uint32_t kCdromBurstSize = 128;

// Interrupts the controller raised over one the guest had not yet acknowledged: how many, and the first and
// the last as (previous type, new type, frame). Nothing counts them yet, so they read 0.
struct CdromIrqOverwrites {
    uint32_t count;
    uint8_t first_prev, first_new;
    uint32_t first_frame;
    uint8_t last_prev, last_new;
    uint32_t last_frame;
};
CdromIrqOverwrites cdrom_debug_irq_overwrites(void);

uint64_t cdrom_debug_get_trace(const CdromTraceRecord** ring);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** ring);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** ring);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
void cdrom_debug_snapshot(CdromDebugSnapshot* out);
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, void* buffer, CdromLastSectorInfo* info);
void cdrom_timing_reset(void);
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t n, CdromTimingRecord* out);
void cdrom_timing_stats_json(char* buffer, int size);
void cdrom_warm_route_stats_json(char* buffer, int size);
int cdrom_get_bursts(CdromBurst* out, int n);
uint32_t cdrom_get_burst_total(void);

}  // extern "C"
