// State and helpers shared between the files of the serial port. Each record is owned by the file named
// beside it; the snapshot reaches them all.
#pragma once

#include <cstdint>

#include "sio/sio.h"

namespace sio {

// STAT bits.
constexpr uint16_t kStatTxReady = 0x001;
constexpr uint16_t kStatRxPresent = 0x002;
constexpr uint16_t kStatTxFinished = 0x004;
constexpr uint16_t kStatAck = 0x080;
constexpr uint16_t kStatIrq = 0x200;
constexpr uint16_t kStatReset = kStatTxReady | kStatTxFinished;

// CTRL bits.
constexpr uint16_t kCtrlTxEnable = 0x0001;
constexpr uint16_t kCtrlSelect = 0x0002;
constexpr uint16_t kCtrlAcknowledge = 0x0010;
constexpr uint16_t kCtrlReset = 0x0040;
constexpr uint16_t kCtrlAckIrqEnable = 0x1000;
constexpr uint16_t kCtrlPort2 = 0x2000;

enum class Device : int32_t { None = 0, Pad = 1, Card = 2 };
enum class BusOwner : int32_t { None = 0, Card = 1, Pad = 2, Other = 3 };

// ---- sio_port.cpp ----
struct PortState {
    uint8_t tx_data = 0;
    uint8_t rx_data = 0xFF;
    uint16_t stat = kStatReset;
    uint16_t mode = 0;
    uint16_t ctrl = 0;
    uint16_t baud = 0;

    int32_t active_device = 0;  // Device
    int32_t selected_slot = 0;  // CTRL bit 13 when the exchange began
    int32_t bus_owner = 0;      // BusOwner
    uint32_t bus_byte_index = 0;
    uint32_t trace_seq = 0;  // bytes processed so far

    bool shift_active = false;
    uint8_t shift_byte = 0;
    int32_t shift_remaining = 0;
    bool shift_ack_irq_en = false;
    uint8_t tx_buffer = 0;
    bool tx_buffered = false;
    bool tx_buffer_ack_irq_en = false;
    bool pending_ack = false;
    int32_t ack_remaining = 0;
    bool pending_ack_irq_en = false;
    int32_t ack_visible_reads = 0;

    // Legacy countdown, counted in port accesses; only a restored snapshot can carry a pending one.
    bool irq_pending = false;
    int32_t irq_countdown = 0;

    // Notes about the next interrupt.
    uint8_t irq_pending_source = 0;  // 1 card, 2 pad
    uint8_t irq_pending_slot = 0;
    uint8_t irq_pending_delay = 0;
    uint8_t irq_pending_mc_state = 0;
    uint32_t irq_pending_byte_seq = 0;
};
extern PortState g_port;

// The device answers the byte just completed; ack asks for the next byte.
void port_reply(uint8_t byte, bool ack);
// Clears every pacing field (shifter, buffer, pending ACK).
void port_clear_pacing(void);
// The port's state changed other than by its own registers or steps (a restore): the clock asks it afresh.
void sio_forget_next_event(void);

// ---- sio_pad.cpp ----
struct PadState {
    uint16_t buttons[2] = {0xFFFF, 0xFFFF};
    uint8_t stick[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
    uint8_t type[2] = {0, 0};           // PsxPadType
    uint8_t analog_device[2] = {1, 1};  // the analog-capable type analog mode returns to
    int8_t type_req[2] = {-1, -1};
    uint8_t supports_config[2] = {1, 1};
    uint8_t connected = 0;  // bit 0 port 1, bit 1 port 2
    uint8_t in_config[2] = {0, 0};
    uint8_t mode_locked[2] = {0, 0};
    uint8_t rumble_map[2][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    uint8_t rumble_small[2] = {0, 0};
    uint8_t rumble_large[2] = {0, 0};
    int8_t jogcon_last_steering[2] = {0, 0};
    uint8_t jogcon_motor[2] = {0, 0};
    uint8_t negcon_analog[2][3] = {{0, 0, 0}, {0, 0, 0}};

    // Protocol state, one for the bus.
    uint32_t state = 0;  // 0 address, 1 command, 2 reply
    int32_t active_logical = -1;
    uint8_t current_cmd = 0;
    uint8_t response_idx = 0;
    uint8_t response_len = 0;
    uint8_t response[36] = {};

    bool legacy_cfg = false;
    bool multitap_analog = false;
};
extern PadState g_pad;

void pad_reset(void);
void pad_protocol_idle(void);
void pad_process_byte(uint8_t byte);

// ---- sio_card.cpp ----
struct McProtocolState {
    int32_t state = 0;  // 0 idle .. 22
    uint8_t cmd = 0;
    uint16_t sector = 0;
    uint8_t sector_msb = 0;
    uint8_t sector_lsb = 0;
    uint8_t data[128] = {};
    int32_t data_idx = 0;
    uint8_t checksum = 0;
    uint8_t flag = 0x08;
};
constexpr int32_t kMcLastState = 22;

struct CardState {
    McProtocolState live;
    int32_t slot = 0;  // slot of the live command
    McProtocolState parked[2];
    // Present hold.
    bool hold_armed = false;
    uint32_t hold_seq = 0;
    uint64_t hold_cycle = 0;
};
extern CardState g_card;

void card_reset(void);
// Clears a command (state, command, address, data index, checksum), keeping data and FLAG.
void card_clear_command(McProtocolState& s);
void mc_process_byte(uint8_t byte);

// ---- sio_diag.cpp ----
struct Counters {
    uint32_t mc_probe_count = 0, mc_ack_count = 0, mc_cmd_count = 0, mc_read_count = 0, mc_read_done = 0;
    uint32_t mc_last_caller = 0, mc_abort_count = 0, mc_abort_state = 0, mc_abort_ctrl = 0;
    int32_t mc_max_state = 0;
    uint32_t tx_writes = 0, tx_gated = 0;
    uint16_t last_ctrl_on_tx = 0;
    uint64_t bytes_buffered = 0, bytes_dropped = 0, advance_called = 0, advance_with_work = 0;
    uint64_t promoted = 0, promoted_during_card = 0, pad_bytes_during_card_data = 0;
    uint64_t shift_completions = 0, acks_fired = 0;
    uint64_t debug_polls = 0;
};
extern Counters g_counters;

void diag_note_abort(uint32_t ctrl_value);
void diag_byte_trace(uint8_t sent, uint8_t card_state_before, uint8_t device_before, bool aborted);
bool diag_txn_is_open(void);
void diag_txn_open(uint8_t slot);
void diag_txn_card_byte(uint8_t sent, uint8_t reply, bool acked_selection);
void diag_txn_close(uint8_t reason);
void diag_irq_raised(uint32_t istat_before);
void diag_handoff_on_data_write(uint8_t byte);
void diag_arm_audit(uint16_t stat_before);

}  // namespace sio
