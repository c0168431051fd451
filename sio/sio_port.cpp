// Serial port 0: the register file, the byte shifter with its one-byte transmit buffer and delayed ACK, and
// the routing of each completed byte to the pad or the memory card.
#include <cstdlib>

#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "platform/env.h"
#include "sio/sio.h"
#include "sio/sio_internal.h"
#include "timing/timing.h"

extern "C" {
// Nonzero while the shifter, its buffer or a pending ACK has work. sio_advance returns early when
// it is 0, so code that arms one of these must set it or the byte will not move with time.
uint32_t g_sio_timing_active = 0;
}

namespace sio {

PortState g_port;

namespace {

uint32_t s_access_count = 0;
int s_pad_sync_rx = -1;  // -1 until read from the environment
// The port's answer to the clock. Without pacing it does not count down: the legacy countdown moves with
// register accesses, not with time.
NextEventMemo s_next_event;

// The synchronous path delivers the byte at once and has no shift time of its own, so its ACK
// waits for a whole byte plus the usual delay.
constexpr uint32_t kSyncAckCycles = kSioByteCycles + kSioAckDelayCycles;

PortState& port() { return g_port; }

// The environment is read on first use and the result cached, so later changes to the variable
// have no effect. A value starting with '1' turns the mode on.
bool pad_sync_rx_enabled() {
    if (s_pad_sync_rx < 0) {
        const char* v = platform_env_string("PSX_SIO_PAD_SYNC_RX");
        s_pad_sync_rx = (v != nullptr && v[0] == '1') ? 1 : 0;
    }
    return s_pad_sync_rx == 1;
}

bool card_in_progress() { return g_card.live.state != 0; }

void count_access() {
    // True on accesses 1024, 2048 and so on. Wrapping of the counter does no harm because 1024
    // divides its range.
    if ((++s_access_count & 1023u) == 0) {
        ++g_counters.debug_polls;
        debug_hook_poll();
    }
}

// The starvation watchdog's register-access note: kind 0 read, 1 write.
void note_access(uint32_t kind, uint32_t reg, uint32_t value) {
    const PortState& p = port();
    // Kind and register share one word, so a write to offset 0xA is recorded as 0x10A. CTRL sits
    // above STAT in the next, and the last word holds shifter, buffer and pending ACK in bits 2, 1
    // and 0.
    starvation_ring_record((kind << 8) | reg, value, (uint32_t(p.ctrl) << 16) | p.stat,
                           (uint32_t(p.shift_active) << 2) | (uint32_t(p.tx_buffered) << 1) | p.pending_ack);
}

bool pacing_idle() {
    const PortState& p = port();
    return !p.shift_active && !p.tx_buffered && !p.pending_ack;
}

// Taken after the byte has been processed, so the card state is the one the byte led to and the
// sequence number already counts that byte.
void take_irq_notes() {
    PortState& p = port();
    p.irq_pending_source = p.active_device == int32_t(Device::Card) ? 1 : 2;
    p.irq_pending_slot = uint8_t(p.selected_slot);
    p.irq_pending_delay = uint8_t(kSioAckDelayCycles);
    p.irq_pending_mc_state = uint8_t(g_card.live.state);
    p.irq_pending_byte_seq = p.trace_seq;
}

void raise_irq7(uint32_t detail) {
    // Read before raising, so the diagnostics see whether the interrupt was already set.
    const uint32_t before = psx_irq_get_stat();
    psx_irq_raise(IRQ_SIO0, detail);
    event_ring_record_aux(10, 28, 0);
    diag_irq_raised(before);
}

void complete_byte() {
    PortState& p = port();
    ++g_counters.shift_completions;
    // Tested before the byte is processed, because processing it moves the card's state on.
    if (p.shift_byte == 0x01 && g_card.live.state >= 10 && g_card.live.state <= 12)
        ++g_counters.pad_bytes_during_card_data;
    // The device answers here through port_reply. Its ACK appears as a STAT bit, which the code
    // below takes as a request and turns into a delayed ACK.
    sio_process_byte(p.shift_byte);
    p.shift_active = false;
    take_irq_notes();
    if (p.stat & kStatAck) {
        p.pending_ack = true;
        p.ack_remaining = int32_t(kSioAckDelayCycles);
        // Uses the interrupt enable captured when this byte was written, not the one in CTRL now.
        p.pending_ack_irq_en = p.shift_ack_irq_en;
    }
    // The ACK shows when it fires, not with the byte.
    p.stat &= uint16_t(~kStatAck);
    // The waiting byte starts with a full byte time at the moment the previous one ends, and
    // brings the interrupt enable captured at its own write.
    if (p.tx_buffered) {
        ++g_counters.promoted;
        if (p.bus_owner == int32_t(BusOwner::Card)) ++g_counters.promoted_during_card;
        p.shift_active = true;
        p.shift_byte = p.tx_buffer;
        p.shift_remaining = int32_t(kSioByteCycles);
        p.shift_ack_irq_en = p.tx_buffer_ack_irq_en;
        p.tx_buffered = false;
        ++p.bus_byte_index;
        p.stat |= kStatRxPresent | kStatTxFinished;
    } else {
        p.stat |= kStatTxReady | kStatRxPresent | kStatTxFinished;
    }
}

void fire_ack() {
    PortState& p = port();
    ++g_counters.acks_fired;
    p.pending_ack = false;
    p.stat |= kStatAck;
    // The ACK bit stays visible for two STAT reads; sio_read counts them and clears it after the
    // second.
    p.ack_visible_reads = 2;
    // Either enable is enough: the one captured with the byte or the one in CTRL now. With
    // neither, the ACK shows in STAT but no interrupt follows.
    if (!p.pending_ack_irq_en && !(p.ctrl & kCtrlAckIrqEnable)) return;
    p.stat |= kStatIrq;
    raise_irq7(0);
}

// Walks the shifter and the pending ACK through n cycles, handling each event at its own cycle.
void pace_walk(int64_t n) {
    PortState& p = port();
    // Each pass handles one event and spends the time up to it. With an ACK 30 cycles away, a byte
    // 100 away and n at 120, the ACK fires at 30, the byte completes 70 later, and the last 20
    // cycles run against whatever the byte started.
    for (;;) {
        const bool shift_due = p.shift_active && p.shift_remaining <= n;
        const bool ack_due = p.pending_ack && p.ack_remaining <= n;
        if (!shift_due && !ack_due) {
            if (n > 0) {
                // Neither event is due here, so both remainders are greater than n and stay above
                // zero.
                if (p.shift_active) p.shift_remaining -= int32_t(n);
                if (p.pending_ack) p.ack_remaining -= int32_t(n);
            }
            return;
        }
        // On a tie the byte completes first; its ACK (or the older one) fires in the next pass.
        const bool byte_first = shift_due && (!ack_due || p.shift_remaining <= p.ack_remaining);
        int64_t step = byte_first ? p.shift_remaining : p.ack_remaining;
        // A remainder below zero means the event is overdue. It is handled now, without giving
        // time back to n.
        if (step < 0) step = 0;
        if (p.shift_active) p.shift_remaining -= int32_t(step);
        if (p.pending_ack) p.ack_remaining -= int32_t(step);
        n -= step;
        if (byte_first)
            complete_byte();
        else
            fire_ack();
        // Checked after each event, because a completed byte may have started an ACK or the
        // buffered byte.
        if (pacing_idle()) g_sio_timing_active = 0;
    }
}

// Moves by one per call, whatever the cycle count. A register read or write each calls sio_tick
// once, which makes this a count of accesses.
void legacy_countdown_step() {
    PortState& p = port();
    if (!p.irq_pending || p.irq_countdown <= 0) return;
    // The remembered answer included the old countdown, so it is dropped before the count changes.
    s_next_event.forget();
    if (--p.irq_countdown != 0) return;
    p.stat |= kStatTxReady | kStatTxFinished | kStatAck | kStatIrq;
    p.irq_pending = false;
    p.ack_visible_reads = 2;
    raise_irq7(1);
}

void reset_port(uint16_t written) {
    PortState& p = port();
    // The abort is noted and the transaction closed while the card's state still shows the
    // command; the clearing below would hide it.
    if (card_in_progress()) {
        diag_note_abort(written);
        if (diag_txn_is_open()) diag_txn_close(SIO_TXN_PORT_RESET);
    }
    p.stat = kStatReset;
    p.mode = 0;
    p.ctrl = 0;
    p.baud = 0;
    pad_protocol_idle();
    // Parked commands are dropped along with the live one, so nothing interrupted before the reset
    // can resume. Just the state is cleared here, leaving data and FLAG.
    g_card.live.state = 0;
    g_card.parked[0].state = 0;
    g_card.parked[1].state = 0;
    p.active_device = int32_t(Device::None);
    p.irq_pending = false;
    p.irq_countdown = 0;
    p.ack_visible_reads = 0;
    port_clear_pacing();
    p.bus_owner = int32_t(BusOwner::None);
    p.bus_byte_index = 0;
    g_sio_timing_active = 0;
}

void end_exchange() {
    PortState& p = port();
    CardState& c = g_card;
    if (p.active_device == int32_t(Device::Card)) {
        if (card_in_progress() && diag_txn_is_open()) diag_txn_close(SIO_TXN_DESELECTED);
        // The live FLAG is saved in its slot because the next selection loads the live record from
        // there. card_clear_command below keeps it.
        if (c.slot == 0 || c.slot == 1) c.parked[c.slot].flag = c.live.flag;
    }
    c.live.state = 0;
    card_clear_command(c.parked[0]);
    card_clear_command(c.parked[1]);
    pad_protocol_idle();
    p.active_device = int32_t(Device::None);
    port_clear_pacing();
    p.bus_owner = int32_t(BusOwner::None);
    p.bus_byte_index = 0;
    g_sio_timing_active = 0;
    // With the shifter emptied, the transmitter must read as ready again, or a guest waiting on
    // STAT after deselecting would wait without end.
    p.stat |= kStatTxReady | kStatTxFinished;
}

void write_ctrl(uint16_t v) {
    PortState& p = port();
    // Kept so the tests below can see which bits changed. They compare it with v and not p.ctrl,
    // which a reset in the same write has already zeroed.
    const uint16_t old = p.ctrl;
    p.ctrl = v;
    if (v & kCtrlAcknowledge) {
        p.stat &= uint16_t(~(kStatAck | kStatIrq));
        p.ack_visible_reads = 0;
    }
    if (v & kCtrlReset) reset_port(v);
    // A new selection starts with no owner and index 0, so the next paced byte is taken as the
    // address that names the owner.
    if (!(old & kCtrlSelect) && (v & kCtrlSelect)) {
        p.bus_owner = int32_t(BusOwner::None);
        p.bus_byte_index = 0;
    }
    // Turning the transmitter off in mid-byte drops the shifting byte, the buffered one and a
    // pending ACK. If the port is still selected, the owner and byte index stay, so the exchange
    // is not treated as new.
    if ((old & kCtrlTxEnable) && !(v & kCtrlTxEnable) && !pacing_idle()) {
        // The byte on the wire is lost.
        port_clear_pacing();
        if (!(v & kCtrlSelect)) {
            p.bus_owner = int32_t(BusOwner::None);
            p.bus_byte_index = 0;
        }
        g_sio_timing_active = 0;
        p.stat |= kStatTxReady | kStatTxFinished;
    }
    // Handled last, after reset and transmit changes. Dropping the select line ends the exchange
    // for pad and card alike.
    if ((old & kCtrlSelect) && !(v & kCtrlSelect)) end_exchange();
}

// The device answers within the write itself, so the reply can be read at once; just the ACK and
// its interrupt are delayed.
void write_data_synchronous(uint8_t byte) {
    PortState& p = port();
    const uint16_t stat_before = p.stat;
    // Earlier paced work is discarded first, since this path does not queue behind it.
    port_clear_pacing();
    p.bus_owner = int32_t(BusOwner::Pad);
    ++p.bus_byte_index;
    g_sio_timing_active = 0;
    sio_process_byte(byte);
    // When the ACK interrupt is off there is nothing to time, so an ACK from the device stays
    // visible in STAT immediately.
    if ((p.stat & kStatAck) && (p.ctrl & kCtrlAckIrqEnable)) {
        p.stat &= uint16_t(~(kStatTxReady | kStatTxFinished | kStatAck));
        p.pending_ack = true;
        p.ack_remaining = int32_t(kSyncAckCycles);
        p.pending_ack_irq_en = true;
        g_sio_timing_active = 1;
        event_ring_record_aux(9, 28, kSyncAckCycles);
        take_irq_notes();
        p.irq_pending_source = 2;
    } else {
        p.stat |= kStatTxReady | kStatTxFinished;
    }
    diag_arm_audit(stat_before);
}

void write_data_paced(uint8_t byte) {
    PortState& p = port();
    // The first byte of a selection decides the owner: 0x81 the card, 0x01 the pad, anything else
    // another device.
    if (p.bus_byte_index == 0) {
        p.bus_owner = int32_t(byte == 0x81 ? BusOwner::Card : byte == 0x01 ? BusOwner::Pad : BusOwner::Other);
    }
    ++p.bus_byte_index;
    if (!p.shift_active) {
        p.shift_active = true;
        p.shift_byte = byte;
        p.shift_remaining = int32_t(kSioByteCycles);
        // The enable is captured at the write, so a later CTRL change cannot take the interrupt
        // away from this byte.
        p.shift_ack_irq_en = (p.ctrl & kCtrlAckIrqEnable) != 0;
        p.stat &= uint16_t(~(kStatTxReady | kStatTxFinished));
        g_sio_timing_active = 1;
    } else if (p.tx_buffered) {
        // One byte is shifting and one waiting, so a third has nowhere to go and is lost; the
        // waiting byte is kept.
        ++g_counters.bytes_dropped;
    } else {
        ++g_counters.bytes_buffered;
        p.tx_buffer = byte;
        p.tx_buffered = true;
        p.tx_buffer_ack_irq_en = (p.ctrl & kCtrlAckIrqEnable) != 0;
        p.stat &= uint16_t(~kStatTxFinished);
    }
}

void write_data(uint8_t byte) {
    PortState& p = port();
    p.tx_data = byte;
    ++g_counters.tx_writes;
    g_counters.last_ctrl_on_tx = p.ctrl;
    diag_handoff_on_data_write(byte);
    // With the transmitter off the byte is recorded in tx_data but not queued, so enabling it
    // later does not send the byte.
    if (!(p.ctrl & kCtrlTxEnable)) {
        ++g_counters.tx_gated;
        return;
    }
    const bool pad_byte =
        byte == 0x01 || p.active_device == int32_t(Device::Pad) || p.bus_owner == int32_t(BusOwner::Pad);
    // The card is excluded because 0x01 can also be an ordinary byte inside a card command, where
    // it must keep the paced timing.
    if (pad_sync_rx_enabled() && p.active_device != int32_t(Device::Card) && pad_byte)
        write_data_synchronous(byte);
    else
        write_data_paced(byte);
    // The scheduler must see the new deadline before the guest runs on.
    psx_devices_recompute_deadline();
}

// Card active: bytes go to the card while a command runs; a new 0x81 starts another command on the same
// selection; anything else addresses the bus afresh.
void route_card_active(uint8_t byte) {
    PortState& p = port();
    if (card_in_progress()) {
        mc_process_byte(byte);
        return;
    }
    // The slot stays the one chosen when the card was first addressed; CTRL is not sampled again
    // for a follow-up command.
    if (byte == 0x81) {
        if (!diag_txn_is_open()) diag_txn_open(uint8_t(g_card.slot));
        mc_process_byte(byte);
        return;
    }
    // The device is released and the slot sampled afresh from CTRL before the byte is looked at as
    // a new address.
    p.active_device = int32_t(Device::None);
    p.selected_slot = (p.ctrl & kCtrlPort2) ? 1 : 0;
    if (byte == 0x01) {
        p.active_device = int32_t(Device::Pad);
        pad_process_byte(byte);
    } else {
        // Nobody answers, so the data register reads 0xFF and no ACK is requested.
        p.rx_data = 0xFF;
        p.stat |= kStatTxReady | kStatTxFinished;
    }
}

// Returns whether the byte abandoned a command.
bool route_no_device(uint8_t byte) {
    PortState& p = port();
    CardState& c = g_card;
    p.selected_slot = (p.ctrl & kCtrlPort2) ? 1 : 0;
    const int32_t slot = p.selected_slot;
    if (byte == 0x81) {
        bool aborted = false;
        // Loading the slot's record brings back the FLAG saved at the last deselect. If it also
        // holds an unfinished command, the new 0x81 abandons that command before starting its own.
        c.live = c.parked[slot];
        if (c.live.state != 0) {
            diag_note_abort(p.ctrl);
            if (diag_txn_is_open()) diag_txn_close(SIO_TXN_NEW_SELECT_ABANDONED);
            c.live.state = 0;
            aborted = true;
        }
        p.active_device = int32_t(Device::Card);
        c.slot = slot;
        ++g_counters.mc_probe_count;
        g_counters.mc_last_caller = g_debug_current_func_addr;
        if (!diag_txn_is_open()) diag_txn_open(uint8_t(slot));
        mc_process_byte(byte);
        return aborted;
    }
    if (byte == 0x01) {
        // A card command interrupted by a pad exchange waits in its slot.
        if (c.live.state != 0 && (c.slot == 0 || c.slot == 1)) {
            // The whole record is copied before the live state is zeroed, so command, address and
            // data index are kept while card_in_progress reports no command during the pad
            // exchange.
            c.parked[c.slot] = c.live;
            c.live.state = 0;
        }
        p.active_device = int32_t(Device::Pad);
        pad_process_byte(byte);
        return false;
    }
    c.live = c.parked[slot];
    // A parked command resumes with this byte when the selected slot is the one the last live
    // command used. Otherwise the byte has no receiver and reads back as 0xFF.
    if (c.live.state != 0 && slot == c.slot) {
        p.active_device = int32_t(Device::Card);
        if (!diag_txn_is_open()) diag_txn_open(uint8_t(slot));
        mc_process_byte(byte);
        return false;
    }
    if (c.live.state != 0 && diag_txn_is_open()) diag_txn_close(SIO_TXN_OTHER_SLOT);
    c.live.state = 0;
    p.rx_data = 0xFF;
    p.stat |= kStatTxReady | kStatTxFinished;
    return false;
}

}  // namespace

void port_reply(uint8_t byte, bool ack) {
    PortState& p = port();
    p.rx_data = byte;
    p.stat |= kStatTxReady | kStatRxPresent | kStatTxFinished;
    // A missing ACK leaves the bit as it was. A set bit is not yet what the guest sees on the
    // paced path, where complete_byte takes it away and starts the delay.
    if (ack) p.stat |= kStatAck;
}

void sio_forget_next_event(void) { s_next_event.forget(); }

// STAT and g_sio_timing_active are left alone. A caller must zero the flag itself and, where the
// guest may be waiting, set the transmit bits again.
void port_clear_pacing(void) {
    PortState& p = port();
    p.shift_active = false;
    p.shift_byte = 0;
    p.shift_remaining = 0;
    p.shift_ack_irq_en = false;
    p.tx_buffer = 0;
    p.tx_buffered = false;
    p.tx_buffer_ack_irq_en = false;
    p.pending_ack = false;
    p.ack_remaining = 0;
    p.pending_ack_irq_en = false;
}

}  // namespace sio

using namespace sio;

extern "C" {

void sio_init(void) {
    // Sampled before the records are reset, so the transaction can be closed after everything is
    // back in its starting state.
    const bool txn_open = diag_txn_is_open();
    g_port = PortState{};
    pad_reset();
    card_reset();
    g_sio_timing_active = 0;
    s_next_event.forget();
    // A transaction left open by an earlier run of the port ends with it.
    if (txn_open) diag_txn_close(SIO_TXN_PORT_RESET);
}

// A read moves nothing the next event depends on (the pacing, the ACK wait, the older countdown): only the tick
// below, when that countdown runs, forgets the remembered answer.
uint32_t sio_read(uint32_t address) {
    count_access();
    // Runs before the register is looked at, so an older countdown that ends on this access
    // already shows in the value returned.
    sio_tick(0);
    PortState& p = port();
    // Unsigned arithmetic: an address below the base wraps to a large offset and falls into the
    // default case.
    const uint32_t offset = address - 0x1F801040u;
    switch (offset) {
    case 0x0: {
        const uint8_t v = p.rx_data;
        // Reading takes away the "received" bit but not the byte, so a second read returns the
        // same value until another byte completes.
        p.stat &= uint16_t(~kStatRxPresent);
        const int32_t st = g_card.live.state;
        if (p.active_device == int32_t(Device::Card) && st >= 10 && st <= 12)
            card_data_writes_arm(v, uint32_t(st), uint8_t(g_card.live.data_idx), uint8_t(g_card.slot));
        note_access(0, offset, v);
        return v;
    }
    case 0x4: {
        const uint16_t v = p.stat;
        // The returned value was copied first, so with a count of 2 the first and second reads
        // both show the ACK, the second clears it, and the third reads without it.
        if (p.ack_visible_reads > 0) {
            if (p.ack_visible_reads == 1) p.stat &= uint16_t(~kStatAck);
            --p.ack_visible_reads;
        }
        // Recorded just when the read changed STAT, which keeps a polling loop from filling the
        // ring with identical entries.
        if (p.stat != v) note_access(0, offset, p.stat);
        return v;
    }
    case 0x8: return p.mode;
    case 0xA: return p.ctrl;
    case 0xE: return p.baud;
    default: return 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    count_access();
    // Any register write may start, stop or change pending work, so the remembered answer goes
    // before the write is handled.
    s_next_event.forget();
    const uint32_t offset = address - 0x1F801040u;
    note_access(1, offset, value);
    switch (offset) {
    case 0x0: write_data(uint8_t(value)); break;
    case 0x8: port().mode = uint16_t(value); break;
    case 0xA: write_ctrl(uint16_t(value)); break;
    case 0xE: port().baud = uint16_t(value); break;
    default: break;
    }
    sio_tick(0);
}

int sio_tick(int cycles) {
    // Calls with 0, as the register accesses make, leave the paced byte and ACK where they are and
    // step just the older countdown.
    if (cycles > 0) pace_walk(cycles);
    legacy_countdown_step();
    return 0;
}

void sio_advance(uint32_t cycles) {
    if (cycles == 0) return;
    ++g_counters.advance_called;
    // With no paced work the remembered answer stays valid, so it is dropped only past this point.
    if (!g_sio_timing_active) return;
    ++g_counters.advance_with_work;
    s_next_event.forget();
    pace_walk(int64_t(cycles));
}

uint32_t sio_cycles_to_irq(uint32_t irq_mask) {
    // The port raises interrupt 7, bit 0x80 of the mask. If the caller does not ask for it the
    // answer is "none", 0xFFFFFFFF.
    if (!(irq_mask & 0x80u)) return 0xFFFFFFFFu;
    // Just the full mask uses the memo. Narrower masks compute the answer afresh and leave the
    // stored one untouched.
    const bool every_source = irq_mask == 0xFFFFFFFFu;
    const uint64_t now = psx_cycle_count_now();
    if (every_source && s_next_event.holds(now)) return s_next_event.told();
    const PortState& p = port();
    // The paced byte and ACK count down with the steps; the older interrupt countdown counts register
    // accesses, and a paced wait already run out completes at the next step whatever its length.
    const bool countdown = p.irq_pending && p.irq_countdown > 0;
    uint32_t next = countdown ? uint32_t(p.irq_countdown) : 0xFFFFFFFFu;
    bool counts_down = !countdown;
    if (g_sio_timing_active) {
        // The nearest event wins: an ACK 30 cycles away and a byte 100 away give 30. The byte
        // counts too, since completing it may start an ACK.
        if (p.pending_ack && p.ack_remaining > 0 && uint32_t(p.ack_remaining) < next) next = uint32_t(p.ack_remaining);
        if (p.shift_active && p.shift_remaining > 0 && uint32_t(p.shift_remaining) < next)
            next = uint32_t(p.shift_remaining);
        if ((p.pending_ack && p.ack_remaining <= 0) || (p.shift_active && p.shift_remaining <= 0)) counts_down = false;
    }
    return every_source ? s_next_event.keep(next, now, !g_sio_timing_active, counts_down) : next;
}

uint32_t sio_get_seq(void) { return g_port.trace_seq; }

// Tells the caller that register accesses themselves bring the next interrupt closer, so time
// alone does not predict it.
int sio_access_counts_down(void) {
    const PortState& p = port();
    return p.irq_pending && p.irq_countdown > 0;
}

void sio_process_byte(uint8_t byte) {
    PortState& p = port();
    // Card state and device are captured before routing, which may change both, so the trace shows
    // what the byte met.
    const uint8_t card_before = uint8_t(g_card.live.state);
    const uint8_t device_before = uint8_t(p.active_device);
    bool aborted = false;
    switch (Device(p.active_device)) {
    case Device::Card: route_card_active(byte); break;
    case Device::Pad: pad_process_byte(byte); break;
    default: aborted = route_no_device(byte); break;
    }
    diag_byte_trace(byte, card_before, device_before, aborted);
    ++p.trace_seq;
}

// A negative value empties the cache, and the environment is read again the next time the setting
// is needed.
void sio_set_pad_sync_rx_for_test(int on) { s_pad_sync_rx = on < 0 ? -1 : (on ? 1 : 0); }

// These look without touching: unlike sio_read, they do not use up an ACK read, clear the received
// bit or move the countdown.
uint16_t sio_peek_stat(void) { return g_port.stat; }
uint16_t sio_peek_ctrl(void) { return g_port.ctrl; }
uint8_t sio_peek_rx_data(void) { return g_port.rx_data; }

}  // extern "C"
