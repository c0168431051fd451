// Serial port 0 as the rest of the system reaches it: the register file and byte pacing that the execution
// core drives, the pad state the host side fills, the memory-card images and their files, the snapshot
// section and the diagnostics records.
#pragma once

#include <cstdint>

// The controller a port emulates: 0 digital pad, 1 analog pad with the configuration commands and rumble,
// 2 JogCon, 3 NeGcon. Other values count as 0.
enum PsxPadType : uint32_t {
    PSX_PAD_DIGITAL = 0,
    PSX_PAD_ANALOG = 1,
    PSX_PAD_JOGCON = 2,
    PSX_PAD_NEGCON = 3,
};

// One sampled pad frame: active-low buttons, sticks (lx, ly, rx, ry; for the NeGcon twist, L, I, II), the
// pad type (PsxPadType) and whether a local device produced it.
struct PsxNetPad {
    uint16_t buttons;
    uint8_t axes[4];
    uint8_t type;
    uint8_t supplied;
};
static_assert(sizeof(PsxNetPad) == 8, "a pad frame is 8 bytes");

constexpr uint32_t kSioByteCycles = 1088;     // one byte on the wire, whatever BAUD holds
constexpr uint32_t kSioAckDelayCycles = 170;  // a device's ACK shows this long after the byte completes
constexpr uint32_t kMemcardFrameBytes = 128;
constexpr uint32_t kMemcardFrames = 1024;
constexpr uint32_t kMemcardImageBytes = kMemcardFrameBytes * kMemcardFrames;  // 131,072
constexpr uint32_t kSioSnapshotBytes = 565;

extern "C" {

// ---- sio_port.cpp: registers, byte pacing and routing --------------------------------------------------
// Set when a byte starts shifting; clear while nothing shifts, waits or is pending.
extern uint32_t g_sio_timing_active;

void sio_init(void);
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
int sio_tick(int cycles);
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
uint32_t sio_get_seq(void);
// Whether the older interrupt countdown runs: then every register access of the port (and every I_STAT read)
// counts it down, so the access depends on the others before it and changes the port's next event.
int sio_access_counts_down(void);
void sio_process_byte(uint8_t byte);
// Test hook: 1 or 0 forces the synchronous pad mode on or off, -1 reads PSX_SIO_PAD_SYNC_RX again.
void sio_set_pad_sync_rx_for_test(int on);
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);

// ---- sio_pad.cpp: controller protocol and pad state ----------------------------------------------------
void sio_set_pad_state_slot(uint32_t port, uint16_t buttons);
void sio_set_pad_sticks(uint32_t port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(uint32_t port, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_pad_analog(uint32_t port, bool analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_type(uint32_t port, uint32_t type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(uint32_t port, uint32_t type);
void sio_set_pad_config_capable(uint32_t port, bool capable);
void sio_set_pad_connected(uint32_t port, bool connected);
void sio_connect_pad(uint32_t port);
uint8_t sio_get_pad_rumble(uint32_t port, uint8_t* small_motor, uint8_t* large_motor);
uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(uint32_t port);
bool sio_get_pad_connected(uint32_t port);
uint32_t sio_get_pad_analog(uint32_t port);
void sio_get_pad_sticks(uint32_t port, uint8_t out[4]);
void sio_get_pad_negcon(uint32_t port, uint8_t out[3]);
bool sio_get_pad_mode_locked(uint32_t port);
void sio_set_legacy_cfg(bool legacy);
bool sio_get_legacy_cfg(void);
// There is no multitap: these keep the interface the host shell expects.
void sio_set_multitap(bool on);
void sio_set_multitap_port(uint32_t port);
bool sio_get_multitap(void);
bool sio_pad_on_multitap(uint32_t port);
void sio_set_multitap_analog(bool on);
bool sio_get_multitap_analog(void);
void sio_netplay_canonicalize_session_pads(void);
// Applies a pad frame to a serial-port pad (ports 0 and 1; other ports and null frames are ignored).
void psx_pad_apply_to_sio(uint32_t port, const PsxNetPad* pad);
// 1 while Start is held on player 0's or 1's own input device: its gamepad, else its keyboard binding
// (pad_resolve.cpp).
int host_start_held(int player);

// ---- sio_card.cpp: memory-card protocol ----------------------------------------------------------------
int sio_card_protocol_active(void);
// 1 while a memory-card exchange must hold the present back.
int sio_hold_present_for_card(void);

// ---- memcard_files.cpp: memory-card images and their files ---------------------------------------------
struct MemcardSlotPaths {
    const char* slot1_path;  // null or empty: "<dir>/card1.mcd"
    bool slot1_enabled;
    const char* slot2_path;
    bool slot2_enabled;
};

struct MemcardFileSummary {
    uint32_t exists;
    uint32_t formatted;
    uint32_t used_blocks;
    uint32_t block_count;  // always 15
    uint8_t used[15];
    int64_t modified_time;
    uint64_t bytes_read;
};

void memcard_init_slots(const char* dir, const MemcardSlotPaths* paths);
void memcard_init(const char* dir);
void memcard_ensure_dir(const char* dir);
void memcard_format(uint8_t* image);
int32_t memcard_read_sector(uint32_t slot, uint32_t frame, uint8_t out[128]);
// A guest's frame write: stores the frame and saves the image at once. 0 when the file took it; -1 when the
// slot cannot take it or the file refused it, and then the frame is not kept (the image and its dirty flag
// are as before) and the file's problem is reported as for memcard_flush.
int32_t memcard_store_frame(uint32_t slot, uint32_t frame, const uint8_t data[128]);
// Test hook: the slot's card refuses guest writes of frames [first, first + count) as a worn card would (count 0:
// none).
void memcard_refuse_frames_for_test(uint32_t slot, uint32_t first, uint32_t count);
// 0 when the file holds the image (or nothing was to be written), -1 when writing it failed: the old file
// is kept, the slot stays dirty and the reason is reported on stderr and by memcard_slot_problem.
int32_t memcard_flush(uint32_t slot);
int32_t memcard_flush_all(void);
bool memcard_is_present(uint32_t slot);
// Why the slot's file cannot be used or saved, in one sentence; empty when nothing went wrong.
const char* memcard_slot_problem(uint32_t slot);
int32_t memcard_debug_info(uint32_t slot, const char** path, uint8_t first2[2], uint32_t* present, uint32_t* dirty);
uint32_t memcard_debug_read_buffer(uint32_t slot, uint32_t offset, uint32_t len, uint8_t* dst);
int32_t memcard_format_file(const char* path);
int32_t memcard_summary_path(const char* path, MemcardFileSummary* out);
int32_t memcard_export_raw(uint32_t slot, uint8_t* dst);
int32_t memcard_import_raw(uint32_t slot, const uint8_t* src);
int32_t memcard_rebind_dir(const char* dir);
int32_t memcard_rebind_path(uint32_t slot, const char* path);
int32_t memcard_reload_bound(void);

// ---- sio_snapshot.cpp: the serial port's savestate section ---------------------------------------------
uint32_t sio_snapshot_bytes(void);
void sio_snapshot_write(uint8_t* out);
bool sio_snapshot_validate(const uint8_t* data, uint32_t len);
// Restores the section only when all of it is well formed; otherwise nothing changes and false is returned.
bool sio_snapshot_read(const uint8_t* data, uint32_t len);
void sio_snapshot_section_ends(uint32_t out[5]);

// ---- sio_diag.cpp: diagnostics -------------------------------------------------------------------------
struct SioTraceEntry {
    uint32_t seq;
    uint8_t sent, reply;
    uint8_t card_state_before, card_state_after;
    uint8_t device_before, device_after;
    uint16_t ctrl;
    uint32_t func;
    uint8_t abort, legacy_countdown, in_exception, ram_7514;
    uint32_t sr;
    uint8_t parked_state_slot1, parked_state_slot2;
};
constexpr uint32_t kSioTraceEntries = 1u << 20;

enum SioTxnCloseReason : uint8_t {
    SIO_TXN_DONE = 1,
    SIO_TXN_NEW_SELECT_ABANDONED = 2,
    SIO_TXN_PORT_RESET = 3,
    SIO_TXN_OTHER_SLOT = 4,
    SIO_TXN_BAD_COMMAND = 5,
    SIO_TXN_DESELECTED = 6,
};

struct SioCardTxn {
    uint32_t txn;
    uint32_t seq_open, seq_last;
    uint32_t func_open, func_close;
    uint8_t slot, command;
    uint16_t frame;  // 0xFFFF until the address is complete
    uint16_t acked_selects;
    uint8_t state_close, reason;
    uint16_t byte_count;
    uint8_t sent[256], received[256];
};
constexpr uint32_t kSioTxnEntries = 65536;

struct SioIrqEntry {
    uint32_t seq, byte_seq, istat_before, istat_after, card_state, device, ctrl, func, ram_7514;
    uint8_t source, slot, delay;
};
constexpr uint32_t kSioIrqEntries = 1u << 20;

struct SioCardHandoffEntry {
    uint8_t kind, byte;
    uint16_t imask;
    uint32_t store_pc, func, ctrl, stat, card_state;
    uint64_t cycle;
};
constexpr uint32_t kSioCardHandoffEntries = 256;

struct SioArmAudit {
    uint32_t bytes, acks_with_irq, bytes_without_ack, acks_irq_disabled;
    uint16_t ctrl, stat_before, stat_after;
    uint32_t legacy_countdown;
};

struct SioBurstStats {
    uint64_t bursts, bytes, longest, last_cycle;
};

struct CardReadSummaryRecord {
    uint64_t seq, cycle;
    uint32_t func, store_pc;
    uint16_t frame;
    uint8_t slot, command, checksum, data_index;
    uint32_t dest;
    uint8_t data[16];
};

struct CardDataWriteRecord {
    uint64_t seq, cycle;
    uint32_t address, store_pc, func, value;
    uint16_t card_state;
    uint8_t data_index, size, slot;
};
constexpr uint32_t kCardDataWriteEntries = 4096;

uint32_t sio_get_trace(void** ring, uint32_t* index);
uint32_t sio_get_card_txns(const SioCardTxn** ring, int32_t* index, int32_t* open);
const SioCardTxn* sio_get_card_txn_live(void);
uint32_t sio_get_irq_ring(void** ring, int32_t* index);
const SioCardHandoffEntry* sio_get_card_handoff(int32_t* index, int32_t* count);
uint32_t sio_card_handoff_cap(void);
bool sio_card_handoff_armed(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_get_card_arm_audit(SioArmAudit out[3]);
uint32_t sio_get_card_arm_countdown_after(void);
uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
int sio_get_mc_max_state(void);
int sio_get_tx_writes(void);
uint32_t sio_get_tx_gated(void);
uint16_t sio_get_last_ctrl_on_tx(void);
void sio_get_pace_state(uint64_t out[16]);
void sio_get_freeze_diag(int* irq_pending, int* irq_countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);
void sio_get_burst_stats(SioBurstStats* out);
void card_read_summary_record(uint8_t slot, uint8_t command, uint16_t frame, uint8_t checksum, uint8_t data_index,
                              const uint8_t data[16]);
uint32_t card_read_summary_get(const CardReadSummaryRecord** out);
void card_read_summary_reset(void);
void card_data_writes_arm(uint8_t value, uint32_t state, uint8_t data_index, uint8_t slot);
// Called for every guest RAM store; costs one flag test unless armed.
int card_data_writes_check(uint32_t physical, uint32_t value, uint8_t width);
uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* total, int32_t* head);
void card_data_writes_reset(void);

}  // extern "C"
