// What happened on the serial bus, kept so that a stalled or failing card transfer can be examined after the
// fact: a trace of every byte, the card transactions, the port's interrupts, the card hand-off events, the
// counters, the first card reads and where the guest stored a byte received from the card. Nothing here
// changes what the port does.
#include <cstring>

#include "diag/diag_state.h"
#include "diag/guest_bus_port.h"
#include "sio/sio.h"
#include "sio/sio_internal.h"
#include "timing/timing.h"

namespace sio {

// Collects events from the serial port and the card in fixed arrays and hands them out through
// plain getters, which return pointers to the live arrays rather than copies. A ring's index is
// the slot the next record goes to, so after a wrap it is also the oldest one. Card transactions
// are opened, fed byte by byte and copied to their ring on closing. The hooks read g_port and
// g_card at the moment of the call, so where a caller places the call decides what is recorded.
Counters g_counters;

namespace {

// Fixed rings: no allocation on any path.
SioTraceEntry s_trace[kSioTraceEntries];
uint32_t s_trace_idx = 0;

SioCardTxn s_txn_log[kSioTxnEntries];
int32_t s_txn_idx = 0;
bool s_txn_open = false;
// Number of closed transactions, and so also the number given to the one being opened. It advances
// together with s_txn_idx, so transaction n lies in slot n % kSioTxnEntries.
uint32_t s_txn_seq = 0;
SioCardTxn s_txn_cur;

SioIrqEntry s_irq_ring[kSioIrqEntries];
int32_t s_irq_idx = 0;
uint32_t s_irq_seq = 0;

SioCardHandoffEntry s_card_handoff[kSioCardHandoffEntries];
int32_t s_card_handoff_idx = 0;
// Counts every hand-off event and does not wrap with the ring: at 300, the ring holds the last 256
// and the next slot is 44.
int32_t s_card_handoff_count = 0;
// Stays set once armed; nothing clears it, so the ring keeps recording from then on.
bool s_card_handoff_armed = false;

SioArmAudit s_arm_audit[3];  // card, pad, none

constexpr uint32_t kReadSummaryCap = 32;
CardReadSummaryRecord s_read_summary[kReadSummaryCap];
// The first reads are kept instead of the latest: this stops at kReadSummaryCap and nothing is
// overwritten.
uint32_t s_read_summary_count = 0;
uint64_t s_read_summary_seq = 0;

CardDataWriteRecord s_data_writes[kCardDataWriteEntries];
uint64_t s_data_writes_total = 0;
int32_t s_data_writes_head = 0;
struct DataWriteArm {
    uint8_t value = 0, data_index = 0, slot = 0;
    uint32_t state = 0;
} s_data_write_arm;

uint8_t ram_7514() { return uint8_t(g_psx_ram[0x7514u & g_psx_ram_mask]); }

// Fits the countdown into the trace's single byte: -1 becomes 0, and 300 becomes 255.
uint8_t legacy_countdown_capped() {
    const int32_t c = g_port.irq_countdown;
    return c <= 0 ? 0 : (c > 255 ? 255 : uint8_t(c));
}

// The kinds are 1 for an abandoned read, 2 and 3 for I_MASK bit 7 going on and off, 4 for a byte
// written to the port and 5 for an interrupt whose pending source is 1.
void handoff_record(uint8_t kind, uint8_t byte) {
    SioCardHandoffEntry& e = s_card_handoff[s_card_handoff_idx];
    e.kind = kind;
    e.byte = byte;
    e.imask = uint16_t(psx_irq_get_mask() & 0x7FFu);
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ctrl = g_port.ctrl;
    e.stat = g_port.stat;
    e.card_state = uint32_t(g_card.live.state);
    e.cycle = psx_get_cycle_count();
    s_card_handoff_idx = int32_t((uint32_t(s_card_handoff_idx) + 1) % kSioCardHandoffEntries);
    ++s_card_handoff_count;
}

}  // namespace

// Must run before the card's command is cleared, or the state noted would be 0. The count adds up,
// while the state and control value describe the latest abort only.
void diag_note_abort(uint32_t ctrl_value) {
    ++g_counters.mc_abort_count;
    g_counters.mc_abort_state = uint32_t(g_card.live.state);
    g_counters.mc_abort_ctrl = ctrl_value;
}

// Call it once the byte has been handled: the reply and the "after" values are read from the port
// and card here, while the "before" values have to be saved by the caller.
void diag_byte_trace(uint8_t sent, uint8_t card_state_before, uint8_t device_before, bool aborted) {
    SioTraceEntry& e = s_trace[s_trace_idx];
    e.seq = g_port.trace_seq;
    e.sent = sent;
    e.reply = g_port.rx_data;
    e.card_state_before = card_state_before;
    e.card_state_after = uint8_t(g_card.live.state);
    e.device_before = device_before;
    e.device_after = uint8_t(g_port.active_device);
    e.ctrl = g_port.ctrl;
    e.func = g_debug_current_func_addr;
    e.abort = aborted ? 1 : 0;
    e.legacy_countdown = legacy_countdown_capped();
    e.in_exception = uint8_t(psx_get_in_exception() != 0);
    e.ram_7514 = ram_7514();
    e.sr = guest_bus_cpu_sr();
    e.parked_state_slot1 = uint8_t(g_card.parked[0].state);
    e.parked_state_slot2 = uint8_t(g_card.parked[1].state);
    s_trace_idx = (s_trace_idx + 1) % kSioTraceEntries;
}

bool diag_txn_is_open(void) { return s_txn_open; }

void diag_txn_open(uint8_t slot) {
    // An open transaction is never replaced; it has to be closed before another can start.
    if (s_txn_open) return;
    std::memset(&s_txn_cur, 0, sizeof(s_txn_cur));
    s_txn_cur.txn = s_txn_seq;
    s_txn_cur.seq_open = g_port.trace_seq;
    s_txn_cur.seq_last = g_port.trace_seq;
    s_txn_cur.func_open = g_debug_current_func_addr;
    s_txn_cur.slot = slot;
    // Frame 0 is a real frame, so a cleared field could not show that the address is still
    // unknown.
    s_txn_cur.frame = 0xFFFF;
    s_txn_open = true;
}

void diag_txn_card_byte(uint8_t sent, uint8_t reply, bool acked_selection) {
    if (!s_txn_open) return;
    SioCardTxn& t = s_txn_cur;
    // Bytes past 256 are counted but not stored. A full read takes 140 bytes (10 up to the address
    // echo, 128 of data, checksum and status), so it fits.
    if (t.byte_count < 256) {
        t.sent[t.byte_count] = sent;
        t.received[t.byte_count] = reply;
    }
    // Stops at 0xFFFF; wrapping to 0 would overwrite the start of the stored bytes.
    if (t.byte_count < 0xFFFF) ++t.byte_count;
    t.seq_last = g_port.trace_seq;
    const McProtocolState& s = g_card.live;
    // The first byte that is neither 0 nor the 0x81 select is taken as the command, so 0x81, 0x52
    // gives 'R'.
    if (t.command == 0 && sent != 0 && sent != 0x81) t.command = sent;
    // The card has already stepped past this byte, so state 6 (read) or 13 (write) means the
    // address is complete. Identify uses states 19 to 22 and has no address, hence the test for
    // 'S'.
    if (t.frame == 0xFFFF && s.state >= 6 && s.cmd != 'S') t.frame = s.sector;
    if (acked_selection) ++t.acked_selects;
}

void diag_txn_close(uint8_t reason) {
    if (!s_txn_open) return;
    SioCardTxn& t = s_txn_cur;
    t.func_close = g_debug_current_func_addr;
    // When the card ends a command itself this is 0, because step has already reset the state;
    // another value shows where a command was cut off.
    t.state_close = uint8_t(g_card.live.state);
    t.reason = reason;
    s_txn_log[s_txn_idx] = t;
    s_txn_idx = int32_t((uint32_t(s_txn_idx) + 1) % kSioTxnEntries);
    ++s_txn_seq;
    s_txn_open = false;
    // A read abandoned after its command and one more byte is the hand-off this ring watches for.
    if (reason == SIO_TXN_DESELECTED && t.byte_count == 3 && t.sent[0] == 0x81 && t.sent[1] == 'R') {
        s_card_handoff_armed = true;
        handoff_record(1, 'R');
    }
}

// Call it after the interrupt is raised and while the port's pending fields still describe it:
// I_STAT is read again here for istat_after, and the source, slot and card state come from those
// fields.
void diag_irq_raised(uint32_t istat_before) {
    SioIrqEntry& e = s_irq_ring[s_irq_idx];
    e.seq = s_irq_seq;
    e.byte_seq = g_port.irq_pending_byte_seq;
    e.istat_before = istat_before;
    e.istat_after = psx_irq_get_stat();
    e.card_state = g_port.irq_pending_mc_state;
    e.device = uint32_t(g_port.active_device);
    e.ctrl = g_port.ctrl;
    e.func = g_debug_current_func_addr;
    e.ram_7514 = ram_7514();
    e.source = g_port.irq_pending_source;
    e.slot = g_port.irq_pending_slot;
    e.delay = uint8_t(kSioAckDelayCycles);
    s_irq_idx = int32_t((uint32_t(s_irq_idx) + 1) % kSioIrqEntries);
    ++s_irq_seq;
    if (s_card_handoff_armed && g_port.irq_pending_source == 1) handoff_record(5, g_port.tx_data);
}

void diag_handoff_on_data_write(uint8_t byte) {
    // Arming comes first, so the 0x81 that arms the ring is also its first type 4 record.
    if (byte == 0x81 && (g_port.ctrl & kCtrlSelect)) s_card_handoff_armed = true;
    // Only the value is compared, so a data byte that happens to equal one of these is recorded
    // too.
    if (s_card_handoff_armed && (byte == 0x81 || byte == 'R' || byte == 'S' || byte == 'W')) handoff_record(4, byte);
}

// Adds one byte to the tally of the device now active. The counters add up, while the control,
// status and countdown fields show the latest byte only.
void diag_arm_audit(uint16_t stat_before) {
    const int32_t device = g_port.active_device;
    SioArmAudit& a = s_arm_audit[device == int32_t(Device::Card) ? 0 : device == int32_t(Device::Pad) ? 1 : 2];
    ++a.bytes;
    const bool ack_scheduled = g_port.pending_ack;
    if (ack_scheduled && g_port.pending_ack_irq_en) ++a.acks_with_irq;
    // An ACK may still be scheduled or may already show in the status; the byte counts as
    // unanswered only when neither holds.
    if (!ack_scheduled && !(g_port.stat & kStatAck)) ++a.bytes_without_ack;
    if ((g_port.stat & kStatAck) && !(g_port.ctrl & kCtrlAckIrqEnable)) ++a.acks_irq_disabled;
    a.ctrl = g_port.ctrl;
    a.stat_before = stat_before;
    a.stat_after = g_port.stat;
    a.legacy_countdown = uint32_t(g_port.irq_countdown);
}

}  // namespace sio

using namespace sio;

extern "C" {

// A public word so that generated code's in-line RAM stores can tell at once that the check has nothing to do.
int g_card_data_write_armed = 0;

uint32_t sio_get_trace(void** ring, uint32_t* index) {
    if (ring) *ring = s_trace;
    if (index) *index = s_trace_idx;
    return g_port.trace_seq;
}

uint32_t sio_get_card_txns(const SioCardTxn** ring, int32_t* index, int32_t* open) {
    if (ring) *ring = s_txn_log;
    if (index) *index = s_txn_idx;
    if (open) *open = s_txn_open ? 1 : 0;
    return s_txn_seq;
}

// The entry changes with each card byte and is reused by the next transaction, so copy it if it
// must last.
const SioCardTxn* sio_get_card_txn_live(void) { return s_txn_open ? &s_txn_cur : nullptr; }

uint32_t sio_get_irq_ring(void** ring, int32_t* index) {
    if (ring) *ring = s_irq_ring;
    if (index) *index = s_irq_idx;
    return s_irq_seq;
}

const SioCardHandoffEntry* sio_get_card_handoff(int32_t* index, int32_t* count) {
    if (index) *index = s_card_handoff_idx;
    if (count) *count = s_card_handoff_count;
    return s_card_handoff;
}

uint32_t sio_card_handoff_cap(void) { return kSioCardHandoffEntries; }
bool sio_card_handoff_armed(void) { return s_card_handoff_armed; }

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    // The XOR leaves only changed bits, so a store that keeps bit 7 is ignored. Going from 0x01 to
    // 0x81 records kind 2, and from 0x81 to 0x01 kind 3.
    if (!s_card_handoff_armed || ((old_mask ^ new_mask) & 0x80u) == 0) return;
    handoff_record((new_mask & 0x80u) ? 2 : 3, 0);
}

// The caller must supply room for all three entries: card, pad, none.
void sio_get_card_arm_audit(SioArmAudit out[3]) {
    if (out) std::memcpy(out, s_arm_audit, sizeof(s_arm_audit));
}

uint32_t sio_get_card_arm_countdown_after(void) { return s_arm_audit[0].legacy_countdown; }

uint32_t sio_get_mc_probe_count(void) { return g_counters.mc_probe_count; }
uint32_t sio_get_mc_ack_count(void) { return g_counters.mc_ack_count; }
uint32_t sio_get_mc_cmd_count(void) { return g_counters.mc_cmd_count; }
uint32_t sio_get_mc_read_count(void) { return g_counters.mc_read_count; }
uint32_t sio_get_mc_read_done(void) { return g_counters.mc_read_done; }
uint32_t sio_get_mc_last_caller(void) { return g_counters.mc_last_caller; }
uint32_t sio_get_mc_abort_count(void) { return g_counters.mc_abort_count; }
uint32_t sio_get_mc_abort_state(void) { return g_counters.mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl(void) { return g_counters.mc_abort_ctrl; }
int sio_get_mc_max_state(void) { return g_counters.mc_max_state; }
int sio_get_tx_writes(void) { return int(g_counters.tx_writes); }
uint32_t sio_get_tx_gated(void) { return g_counters.tx_gated; }
uint16_t sio_get_last_ctrl_on_tx(void) { return g_counters.last_ctrl_on_tx; }

void sio_get_pace_state(uint64_t out[16]) {
    if (!out) return;
    const PortState& p = g_port;
    const Counters& c = g_counters;
    // The order is the interface, as callers get bare numbers. Signed fields are widened through
    // int64_t, so -1 arrives as 64 one bits and casts back to -1.
    const uint64_t v[16] = {1,
                            64,
                            p.shift_active,
                            uint64_t(int64_t(p.shift_remaining)),
                            p.tx_buffered,
                            p.pending_ack,
                            uint64_t(int64_t(p.ack_remaining)),
                            uint64_t(int64_t(p.bus_owner)),
                            p.bus_byte_index,
                            c.bytes_buffered,
                            c.bytes_dropped,
                            0,
                            c.promoted,
                            c.promoted_during_card,
                            c.pad_bytes_during_card_data,
                            0};
    std::memcpy(out, v, sizeof(v));
}

// Each pointer may be null when the caller does not need that value.
void sio_get_freeze_diag(int* irq_pending, int* irq_countdown, uint16_t* stat, uint16_t* ctrl, int* card_active) {
    if (irq_pending) *irq_pending = g_port.irq_pending ? 1 : 0;
    if (irq_countdown) *irq_countdown = g_port.irq_countdown;
    if (stat) *stat = g_port.stat;
    if (ctrl) *ctrl = g_port.ctrl;
    if (card_active) *card_active = sio_card_protocol_active();
}

void sio_get_burst_stats(SioBurstStats* out) {
    if (out) std::memset(out, 0, sizeof(*out));
}

void card_read_summary_record(uint8_t slot, uint8_t command, uint16_t frame, uint8_t checksum, uint8_t data_index,
                              const uint8_t data[16]) {
    // Once the 32 records are used, later reads are dropped until card_read_summary_reset.
    if (s_read_summary_count >= kReadSummaryCap) return;
    CardReadSummaryRecord& r = s_read_summary[s_read_summary_count++];
    std::memset(&r, 0, sizeof(r));
    r.seq = s_read_summary_seq++;
    r.cycle = psx_get_cycle_count();
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.frame = frame;
    r.slot = slot;
    r.command = command;
    r.checksum = checksum;
    r.data_index = data_index;
    // Only the start of the frame is kept; data must point to at least 16 readable bytes, and null
    // leaves zeros.
    if (data) std::memcpy(r.data, data, 16);
}

uint32_t card_read_summary_get(const CardReadSummaryRecord** out) {
    if (out) *out = s_read_summary;
    return s_read_summary_count;
}

void card_read_summary_reset(void) {
    std::memset(s_read_summary, 0, sizeof(s_read_summary));
    s_read_summary_count = 0;
    s_read_summary_seq = 0;
}

// Arms a single match. The state, index and slot are stored now and copied into the record later,
// so they describe the card when the byte was armed, not when it was stored. Arming again replaces
// an unmatched value.
void card_data_writes_arm(uint8_t value, uint32_t state, uint8_t data_index, uint8_t slot) {
    g_card_data_write_armed = 1;
    s_data_write_arm.value = value;
    s_data_write_arm.state = state;
    s_data_write_arm.data_index = data_index;
    s_data_write_arm.slot = slot;
}

int card_data_writes_check(uint32_t physical, uint32_t value, uint8_t width) {
    if (!g_card_data_write_armed) return 0;
    // Only the low byte counts: with 0x41 armed, a store of 0x12345641 matches and one of
    // 0x41000000 does not.
    if (uint8_t(value) != s_data_write_arm.value) return 0;
    CardDataWriteRecord& r = s_data_writes[s_data_writes_head];
    r.seq = s_data_writes_total;
    r.cycle = psx_get_cycle_count();
    r.address = physical;
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.value = value;
    r.card_state = uint16_t(s_data_write_arm.state);
    r.data_index = s_data_write_arm.data_index;
    r.size = width;
    r.slot = s_data_write_arm.slot;
    s_data_writes_head = int32_t((uint32_t(s_data_writes_head) + 1) % kCardDataWriteEntries);
    ++s_data_writes_total;
    // One match uses up the arming, so later stores of the same value are not recorded until the
    // next arm call.
    g_card_data_write_armed = 0;
    return 1;
}

// Returns how many records are valid, at most the ring size. After 5,000 matches it returns 4,096
// with head at 904, the oldest record; before the ring fills, the oldest is at 0.
uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* total, int32_t* head) {
    if (ring) *ring = s_data_writes;
    if (total) *total = s_data_writes_total;
    if (head) *head = s_data_writes_head;
    return uint32_t(s_data_writes_total < kCardDataWriteEntries ? s_data_writes_total : kCardDataWriteEntries);
}

// Also drops a pending arm, so no store is recorded until card_data_writes_arm is called again.
void card_data_writes_reset(void) {
    std::memset(s_data_writes, 0, sizeof(s_data_writes));
    s_data_writes_total = 0;
    s_data_writes_head = 0;
    s_data_write_arm = DataWriteArm{};
    g_card_data_write_armed = 0;
}

}  // extern "C"
