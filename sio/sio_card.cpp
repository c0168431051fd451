// The memory-card side of serial port 0: the command state machine (read, write and identify a 128-byte
// frame), the per-slot FLAG byte, the parked per-slot states and the present hold.
#include <cstring>

#include "sio/sio.h"
#include "sio/sio_internal.h"
#include "timing/timing.h"

namespace sio {

// Answers each byte sent to a selected memory card with one reply and an acknowledge flag.
// mc_process_byte hands the byte to step, which moves g_card.live on to the state for the next
// expected byte, then passes the answer to the port and the transaction log. A read loads the
// whole frame once its address is complete; a write gathers the frame in the same buffer and
// stores it only after the checksum byte.
CardState g_card;

namespace {

constexpr uint8_t kCmdRead = 'R';
constexpr uint8_t kCmdWrite = 'W';
constexpr uint8_t kCmdIdentify = 'S';
constexpr uint8_t kStatusGood = 'G';
constexpr uint8_t kStatusBad = 'N';
constexpr uint64_t kHoldReleaseCycles = 5644800;  // ten 60 Hz frames without a card byte

// The address bytes are part of the XOR, so a changed address alters the result just as changed
// data does. Frame 0x0102 with all-zero data gives 0x01 ^ 0x02 = 0x03.
uint8_t frame_checksum(uint8_t msb, uint8_t lsb, const uint8_t* data) {
    uint8_t x = uint8_t(msb ^ lsb);
    for (uint32_t i = 0; i < kMemcardFrameBytes; ++i) x ^= data[i];
    return x;
}

// Returns the reply and whether the card wants another byte.
struct Answer {
    uint8_t reply;
    bool ack;
    uint8_t close_reason = 0;  // the card transaction ends with this byte
};

Answer command_done(McProtocolState& s, uint8_t reply, uint8_t reason) {
    s.state = 0;
    return {reply, false, reason};
}

void read_frame(McProtocolState& s, int32_t slot) {
    // An MSB above 3 means frame 1024 or higher, and the test keeps such an address from reaching
    // the card image. The guest still gets 128 bytes of 0xFF, which cancel in the XOR: address
    // 0x0400 gives checksum 0x04.
    if (s.sector_msb > 3 || memcard_read_sector(uint32_t(slot), s.sector, s.data) != 0)
        std::memset(s.data, 0xFF, sizeof(s.data));
    s.checksum = frame_checksum(s.sector_msb, s.sector_lsb, s.data);
}

// The end status of a write: stored and saved, or refused. A frame the file did not take is not reported as
// written and not kept: the guest sees the failure and may try again, and reads back what it was told.
uint8_t finish_write(McProtocolState& s, int32_t slot) {
    const bool in_range = s.sector < kMemcardFrames;
    if (!in_range) return 0xFF;
    // Checked before the store, so a damaged transfer leaves the image untouched.
    if (frame_checksum(s.sector_msb, s.sector_lsb, s.data) != s.checksum) return kStatusBad;
    if (memcard_store_frame(uint32_t(slot), s.sector, s.data) != 0) return kStatusBad;
    return kStatusGood;
}

Answer step(McProtocolState& s, int32_t& slot, uint8_t byte) {
    switch (s.state) {
    case 0:
        if (byte != 0x81) break;
        // Fixed here for the whole command: later steps use this slot, not g_port.selected_slot.
        slot = g_port.selected_slot;
        if (!memcard_is_present(uint32_t(slot))) return {0xFF, false};
        s.state = 1;
        ++g_counters.mc_ack_count;
        return {0xFF, true};
    case 1:
        s.cmd = byte;
        ++g_counters.mc_cmd_count;
        if (byte == kCmdRead) ++g_counters.mc_read_count;
        if (byte == kCmdRead || byte == kCmdIdentify || byte == kCmdWrite) {
            s.state = 2;
            return {s.flag, true};
        }
        return command_done(s, 0xFF, SIO_TXN_BAD_COMMAND);
    case 2: s.state = 3; return {0x5A, true};
    case 3: s.state = s.cmd == kCmdIdentify ? 19 : 4; return {0x5D, true};
    case 4:
        s.sector_msb = byte;
        s.state = 5;
        return {0x00, true};
    case 5:
        s.sector_lsb = byte;
        s.sector = uint16_t((s.sector_msb << 8) | s.sector_lsb);
        s.data_idx = 0;
        if (s.cmd == kCmdRead) {
            read_frame(s, slot);
            s.state = 6;
            return {0x00, true};
        }
        s.state = 13;
        return {s.sector_msb, true};
    case 6: s.state = 7; return {0x5C, true};
    case 7: s.state = 8; return {0x5D, true};
    case 8: s.state = 9; return {s.sector_msb, true};
    case 9:
        s.data_idx = 0;
        s.state = 10;
        return {s.sector_lsb, true};
    case 10: {
        const uint8_t out = s.data[s.data_idx & 127];
        // The index reaches 128 after the last byte, so state 10 answers exactly 128 times.
        if (++s.data_idx >= int32_t(kMemcardFrameBytes)) s.state = 11;
        return {out, true};
    }
    case 11: s.state = 12; return {s.checksum, true};
    case 12: {
        ++g_counters.mc_read_done;
        card_read_summary_record(uint8_t(slot), s.cmd, s.sector, s.checksum, uint8_t(s.data_idx), s.data);
        return command_done(s, s.sector < kMemcardFrames ? kStatusGood : 0xFF, SIO_TXN_DONE);
    }
    case 13:
        s.data[0] = byte;
        // The first data byte came in with this step, so state 14 takes the other 127.
        s.data_idx = 1;
        s.state = 14;
        return {s.sector_lsb, true};
    case 14:
        s.data[s.data_idx & 127] = byte;
        if (++s.data_idx >= int32_t(kMemcardFrameBytes)) s.state = 15;
        return {0x00, true};
    case 15:
        s.checksum = byte;
        // finish_write compares against the received checksum, so that must be stored first. The
        // field then holds the end status until state 18 sends it.
        s.checksum = finish_write(s, slot);
        s.state = 16;
        return {0x00, true};
    case 16: s.state = 17; return {0x5C, true};
    case 17: s.state = 18; return {0x5D, true};
    // A write that reaches its last byte clears FLAG whatever its status.
    case 18: s.flag = 0; return command_done(s, s.checksum, SIO_TXN_DONE);
    case 19: s.state = 20; return {0x04, true};
    case 20: s.state = 21; return {0x00, true};
    case 21: s.state = 22; return {0x00, true};
    case 22: return command_done(s, 0x80, SIO_TXN_DONE);
    default: break;
    }
    return command_done(s, 0xFF, SIO_TXN_DESELECTED);
}

}  // namespace

void card_clear_command(McProtocolState& s) {
    s.state = 0;
    s.cmd = 0;
    s.sector = 0;
    s.sector_msb = 0;
    s.sector_lsb = 0;
    s.data_idx = 0;
    s.checksum = 0;
}

void card_reset(void) { g_card = CardState{}; }

void mc_process_byte(uint8_t byte) {
    McProtocolState& s = g_card.live;
    const bool selecting = s.state == 0 && byte == 0x81;
    const Answer a = step(s, g_card.slot, byte);
    if (s.state > g_counters.mc_max_state) g_counters.mc_max_state = s.state;
    port_reply(a.reply, a.ack);
    diag_txn_card_byte(byte, a.reply, selecting && a.ack);
    // The last byte is logged before the entry closes, since a closed entry takes no more bytes.
    if (a.close_reason != 0) diag_txn_close(a.close_reason);
}

}  // namespace sio

using namespace sio;

extern "C" {

int sio_card_protocol_active(void) {
    const CardState& c = g_card;
    // A command parked on either slot counts, even while the live state is 0.
    return c.live.state != 0 || c.parked[0].state != 0 || c.parked[1].state != 0;
}

int sio_hold_present_for_card(void) {
    CardState& c = g_card;
    if (!sio_card_protocol_active()) {
        c.hold_armed = false;
        return 0;
    }
    const uint32_t seq = sio_get_seq();
    // While the sequence number stands still, the hold ends after kHoldReleaseCycles. hold_armed
    // stays set then, so the answer remains 0 until the number changes; clearing it here would
    // start another hold.
    if (c.hold_armed && seq == c.hold_seq) return psx_get_cycle_count() - c.hold_cycle < kHoldReleaseCycles;
    c.hold_armed = true;
    c.hold_seq = seq;
    c.hold_cycle = psx_get_cycle_count();
    return 1;
}

}  // extern "C"
