// State and operations shared by the CD-ROM controller's files. Each record is owned (defined, reset,
// saved) by the file named beside it; the others read and change it through the operations below.
#pragma once

#include <cstdint>

#include "disc/cdrom.h"

namespace PS1 {
class ISOReader;
}

namespace cdrom {

constexpr uint32_t kPresentLatency = 5000;
constexpr uint32_t kDeferredDataReadyDelay = 500;
constexpr uint32_t kLidOpenCycles = 67737600;
constexpr int kSectorPeriod = 451584;  // single speed
constexpr int kFrameCycles = 564480;
constexpr int kMinStreamDelay = 500;
constexpr int kSlotBytes = 2340;
constexpr int kRingSlots = 8;

enum IrqType : uint8_t {
    kIrqNone = 0,
    kIrqDataReady = 1,
    kIrqComplete = 2,
    kIrqAck = 3,
    kIrqDataEnd = 4,
    kIrqError = 5
};

enum StatBits : uint8_t {
    kStatError = 0x01,
    kStatMotor = 0x02,
    kStatSeekError = 0x04,
    kStatIdError = 0x08,
    kStatShellOpen = 0x10,
    kStatRead = 0x20,
    kStatSeek = 0x40,
    kStatPlay = 0x80,
};

enum ModeBits : uint8_t {
    kModeReport = 0x04,
    kModeAutoPause = 0x02,
    kModeXaFilter = 0x08,
    kModeWholeSector = 0x20,
    kModeXaAdpcm = 0x40,
    kModeDoubleSpeed = 0x80,
};

struct QueuedCommand {
    uint8_t cmd;
    uint8_t params[16];
    int count;   // 0..16
    int queued;  // 0/1
};

struct PendingResponse {
    uint8_t cmd;
    int active;
    int phase;  // 1 once any second response was scheduled; only reset clears it
    uint64_t due;
};

struct LidState {
    uint64_t close_cycle;
    bool open;
    bool shell_bit_to_report;
};

// cdrom_registers.cpp
struct Registers {
    uint8_t index;  // 2 bits
    uint8_t stat;
    uint8_t mode;
    uint8_t request;
    uint8_t irq_enable;  // 5 bits
    uint8_t irq_flag;    // low 3 bits: the current interrupt type
    uint8_t param_fifo[16];
    int param_count;
    uint8_t response_fifo[16];
    int response_read, response_count;
    QueuedCommand queued;
    PendingResponse pending;
    uint64_t irq_present_due;
    int intc_latched;
    uint32_t irq_generation, intc_latched_generation;
    bool pending_dataready;
    uint8_t pending_dataready_stat;
    int pending_dataready_slot;
    uint64_t pending_present_due;
    LidState lid;
    bool lid_irq_pending;
    bool read_error_pending;  // an unreadable sector's error waits for the flag to clear
    PS1::ISOReader* disc;
    char disc_path[1024];
    char region_letter;  // last GetID byte: 'I', 'A' or 'E'
};
extern Registers g_regs;

// cdrom_commands.cpp
struct CommandState {
    uint8_t seek_min, seek_sec, seek_sect;  // binary
    int setloc_lba;
    bool setloc_pending;
    int setloc_seek_far;
    bool muted;
    uint8_t filter_file, filter_channel;
};
extern CommandState g_cmd;

struct SectorSlot {
    uint8_t data[kSlotBytes];
    int size;  // bytes delivered, 0 = empty
    int pos;
};

struct LastSector {
    int lba;
    uint8_t buffer[kSlotBytes];
    int size;
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
};

struct WarmRoute {
    int arm_lba;
    int lbas[64];
    int count;
    int rate;
};

// cdrom_read_stream.cpp
struct ReadStream {
    int reading;
    uint8_t read_cmd;
    int read_min, read_sec, read_sect;
    int read_delay;
    uint64_t timing_next_due;
    int accel_block_accum;
    int speed_divisor, game_divisor, instant_max_per_frame;
    SectorSlot ring[kRingSlots];
    int ring_read, ring_write;
    LastSector last;
    WarmRoute routes[16];
    int routes_count;
    bool route_configured, route_enabled, route_armed, route_active;
    int route_armed_lba, route_active_index, route_next, route_last_lba;
    uint64_t route_matches, route_mismatches, route_sectors, route_consumer_waits, route_consumer_wait_cycles;
    uint64_t dataready_fires, int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
};
extern ReadStream g_stream;

// cdrom_audio.cpp
struct AudioState {
    int xa_active;
    uint8_t xa_file, xa_channel, xa_coding;
    int32_t hist_l[2], hist_r[2];
    int xa_data_end_pending;
    uint8_t pending_vol[4], decode_vol[4];
    int cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
    uint64_t cdda_sectors_played;
};
extern AudioState g_audio;

uint64_t now();
uint32_t frame_counter();
int bcd(int v);
int from_bcd(uint8_t b);
inline int msf_to_lba(int m, int s, int f) { return (m * 60 + s) * 75 + f - 150; }
inline uint32_t rel_cycles(uint64_t due) {
    const uint64_t t = now();
    if (due == 0 || due <= t) return 0;
    const uint64_t d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(d);
}

// cdrom_registers.cpp
void set_response(const uint8_t* bytes, int n);
void raise_irq(uint8_t type);  // stores the type; the response must already be in place
void respond(uint8_t type, const uint8_t* bytes, int n);
void present_cdrom_irq();
void present_lid_open_irq_if_ready();
void open_lid();
bool disc_ready();
void close_disc();
bool open_disc(const char* path);
// Mounts an image already opened in place of the current one; a null reader changes nothing.
bool mount_disc(PS1::ISOReader* reader, const char* path);

// cdrom_commands.cpp
void exec_command(uint8_t cmd);
void process_pending();
void commands_reset();
int scaled_delay(int d);

// cdrom_read_stream.cpp
void stream_reset();
void start_read_stream(uint8_t cmd);
void stop_reading();  // also drops a deferred data-ready interrupt
void halt_stream();   // stops the sector clock only
void stream_step(uint32_t elapsed);
int stream_cycles_to_event(uint32_t* out);  // 1 when the stream has an event
int read_position_lba();
void ring_empty();
void warm_route_on_setloc(int lba);
void warm_route_disarm();
void deliver_deferred_dataready();
bool slot_has_unread(int slot);

// cdrom_audio.cpp
void audio_reset();
void xa_reset();
bool xa_decode_sector(const uint8_t* raw, int lba, uint8_t file, uint8_t channel, uint8_t coding);
void cdda_start(int track, int lba);
void cdda_stop();
void cdda_step(uint32_t elapsed);
void deliver_cdda_data_end();
void deliver_xa_data_end();
void write_volume(int byte, uint8_t value);
void apply_volume();

// cdrom_diag.cpp
void diag_reset();
void trace(uint8_t kind, uint32_t addr, uint32_t val, uint8_t w);
void command_record(uint8_t kind, uint8_t cmd, const uint8_t* params, int count);
void sector_record(int lba, int size, bool delivered, bool xa_audio, uint8_t skip_reason, const uint8_t* bytes);
void timing_open(int lba);  // a sector time begins; the record is the current one
void timing_flag(uint8_t flags);
void timing_mark_pending();
void timing_mark_lost();
void timing_mark_deferred_armed();
void timing_mark_intc_seen();
void timing_stream_start();
void burst_note();
bool recent_burst();
enum Probe { kProbeReadStart, kProbePause, kProbeSeek, kProbeMotor, kProbeStop };
void probe_add(Probe p, uint64_t cycles);
void bisect_log_stream_start(int delay);

}  // namespace cdrom
