// The serial port's savestate section: registers, both pad ports, the card protocol with both parked slot
// states, and the byte pacing, in one fixed little-endian layout of 565 bytes. Three older layouts that lack
// the last 4, 8 or 24 bytes are still read.
//
// One walk over the fields serves both directions, so that saving and loading cannot drift apart. A section
// is a user file: loading reads it into a copy of the state, checks every value it could index or count
// with, and only then replaces the live state.
#include <cstring>

#include "sio/sio.h"
#include "sio/sio_internal.h"

namespace sio {
namespace {

constexpr uint32_t kLegacyNoLocks = 561;   // without mode locks and analog devices
constexpr uint32_t kLegacyNoJogcon = 557;  // also without the JogCon values
constexpr uint32_t kLegacyNoRumble = 541;  // also without the rumble map and motor values
constexpr uint32_t kSectionEnds[5] = {10, 38, 475, 533, kSioSnapshotBytes};

struct Image {
    PortState port;
    PadState pad;
    CardState card;
    uint32_t timing_active = 0;
};

struct Writer {
    uint8_t* out;  // null: only count
    uint32_t end;
    uint32_t pos = 0;
    bool full = false;

    void bytes(const uint8_t* p, uint32_t n) {
        if (full) return;
        if (out != nullptr) {
            if (n > end - pos) {
                full = true;
                return;
            }
            std::memcpy(out + pos, p, n);
        }
        pos += n;
    }
    template <class T>
    void num(T& v, uint32_t n = sizeof(T)) {
        uint64_t x = uint64_t(v);
        uint8_t b[8];
        for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(x >> (8 * i));
        bytes(b, n);
    }
    void flag(bool& v) {
        uint32_t x = v ? 1 : 0;
        num(x);
    }
    void type_request(int8_t& v) {
        uint16_t x = uint16_t(int16_t(v));
        num(x);
    }
    void raw(uint8_t* p, uint32_t n) { bytes(p, n); }
};

struct Reader {
    const uint8_t* in;
    uint32_t len;
    uint32_t pos = 0;
    bool ended = false;  // the section stopped at a field boundary (an older layout)
    bool torn = false;   // the section stopped inside a field

    bool take(uint8_t* p, uint32_t n) {
        if (ended || torn) return false;
        if (pos == len) {
            ended = true;
            return false;
        }
        if (n > len - pos) {
            torn = true;
            return false;
        }
        std::memcpy(p, in + pos, n);
        pos += n;
        return true;
    }
    template <class T>
    void num(T& v, uint32_t n = sizeof(T)) {
        uint8_t b[8] = {};
        if (!take(b, n)) return;
        uint64_t x = 0;
        for (uint32_t i = 0; i < n; ++i) x |= uint64_t(b[i]) << (8 * i);
        v = T(x);
    }
    void flag(bool& v) {
        uint32_t x = 0;
        if (!take(reinterpret_cast<uint8_t*>(&x), 4)) return;
        v = x != 0;
    }
    // Kept as read, so that the checks see an out-of-range request.
    int32_t request_raw[2] = {-1, -1};
    int request_count = 0;
    void type_request(int8_t& v) {
        uint16_t x = 0;
        uint8_t b[2];
        const int which = request_count++;
        if (!take(b, 2)) return;
        x = uint16_t(b[0] | (b[1] << 8));
        request_raw[which] = int16_t(x);
        v = int8_t(int16_t(x));
    }
    void raw(uint8_t* p, uint32_t n) { take(p, n); }
};

template <class C>
void walk_card(C& c, McProtocolState& s, int32_t* live_slot) {
    c.num(s.state);
    if (live_slot != nullptr) c.num(*live_slot);
    c.num(s.cmd);
    c.num(s.sector);
    c.num(s.sector_msb);
    c.num(s.sector_lsb);
    c.raw(s.data, sizeof(s.data));
    c.num(s.data_idx);
    c.num(s.checksum);
    c.num(s.flag);
}

template <class C>
void walk(C& c, Image& m) {
    PortState& p = m.port;
    PadState& pad = m.pad;
    // Registers.
    c.num(p.tx_data);
    c.num(p.rx_data);
    c.num(p.stat);
    c.num(p.mode);
    c.num(p.ctrl);
    c.num(p.baud);
    // Pads.
    c.num(pad.type[0]);
    c.num(pad.type[1]);
    c.num(pad.connected);
    c.num(pad.state);
    c.num(p.selected_slot);
    c.raw(pad.response, 8);
    c.num(pad.response_len);
    c.num(pad.response_idx);
    c.num(pad.current_cmd);
    c.num(pad.in_config[0]);
    c.num(pad.in_config[1]);
    c.type_request(pad.type_req[0]);
    c.type_request(pad.type_req[1]);
    // Memory card.
    walk_card(c, m.card.live, &m.card.slot);
    walk_card(c, m.card.parked[0], nullptr);
    walk_card(c, m.card.parked[1], nullptr);
    // State machine and pacing.
    c.num(p.active_device);
    c.num(m.timing_active);
    c.flag(p.shift_active);
    c.num(p.shift_byte);
    c.num(p.shift_remaining);
    c.flag(p.tx_buffered);
    c.num(p.tx_buffer);
    c.flag(p.shift_ack_irq_en);
    c.flag(p.tx_buffer_ack_irq_en);
    c.flag(p.pending_ack);
    c.num(p.ack_remaining);
    c.flag(p.pending_ack_irq_en);
    c.num(p.bus_owner);
    c.num(p.bus_byte_index);
    c.flag(p.irq_pending);
    c.num(p.irq_countdown);
    c.num(p.ack_visible_reads);
    // Pending-interrupt notes.
    c.num(p.irq_pending_source);
    c.num(p.irq_pending_slot);
    c.num(p.irq_pending_delay);
    c.num(p.irq_pending_mc_state);
    c.num(p.irq_pending_byte_seq);
    // Later additions: rumble, JogCon, mode locks and analog devices.
    c.raw(pad.rumble_map[0], 6);
    c.raw(pad.rumble_map[1], 6);
    c.num(pad.rumble_small[0]);
    c.num(pad.rumble_small[1]);
    c.num(pad.rumble_large[0]);
    c.num(pad.rumble_large[1]);
    c.num(pad.jogcon_last_steering[0]);
    c.num(pad.jogcon_last_steering[1]);
    c.num(pad.jogcon_motor[0]);
    c.num(pad.jogcon_motor[1]);
    c.num(pad.mode_locked[0]);
    c.num(pad.mode_locked[1]);
    c.num(pad.analog_device[0]);
    c.num(pad.analog_device[1]);
}

bool accepted_length(uint32_t len) {
    return len == kSioSnapshotBytes || len == kLegacyNoLocks || len == kLegacyNoJogcon || len == kLegacyNoRumble;
}

bool card_state_sound(const McProtocolState& s) {
    return s.state >= 0 && s.state <= kMcLastState && s.data_idx >= 0 && s.data_idx <= int32_t(kMemcardFrameBytes);
}

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Every value the port indexes, counts or steps with must be one the port itself can produce.
bool image_sound(const Image& m, const Reader& r) {
    const PortState& p = m.port;
    const PadState& pad = m.pad;
    for (int i = 0; i < 2; ++i) {
        if (pad.type[i] > 3) return false;
        if (!in_range(r.request_raw[i], -1, 3)) return false;
    }
    if (pad.state > 2 || pad.response_idx > sizeof(pad.response)) return false;
    if (!in_range(p.selected_slot, 0, 1) || !in_range(m.card.slot, 0, 1)) return false;
    if (!card_state_sound(m.card.live) || !card_state_sound(m.card.parked[0]) || !card_state_sound(m.card.parked[1]))
        return false;
    if (!in_range(p.active_device, 0, 2) || !in_range(p.bus_owner, 0, 3) || m.timing_active > 1) return false;
    if (!in_range(p.shift_remaining, 0, kSioByteCycles)) return false;
    if (!in_range(p.ack_remaining, 0, kSioByteCycles + kSioAckDelayCycles)) return false;
    if (!in_range(p.ack_visible_reads, 0, 2) || p.irq_countdown < 0) return false;
    // Relations the port keeps while it runs: guest time walks the shifter and the pending ACK only while
    // timing is on, and timing is on exactly while one of them waits, or no byte would ever complete; a
    // byte is buffered only behind one being shifted; a legacy interrupt is pending only with a countdown
    // that can still reach it.
    const bool pacing = p.shift_active || p.tx_buffered || p.pending_ack;
    if ((m.timing_active != 0) != pacing) return false;
    if (p.tx_buffered && !p.shift_active) return false;
    if (p.irq_pending && p.irq_countdown == 0) return false;
    return true;
}

// Reads the section into a copy of the live state; false when it is not a whole, sound section.
bool parse(const uint8_t* data, uint32_t len, Image& m) {
    if (data == nullptr || !accepted_length(len)) return false;
    m.port = g_port;
    m.pad = g_pad;
    m.card = g_card;
    m.timing_active = g_sio_timing_active;
    Reader r{data, len};
    walk(r, m);
    if (r.torn || r.pos != len) return false;
    if (!image_sound(m, r)) return false;

    PadState& pad = m.pad;
    pad.active_logical = (m.port.selected_slot == 0 || m.port.selected_slot == 1) ? m.port.selected_slot : -1;
    if (pad.response_len > 8) {
        pad.state = 0;
        pad.response_len = 0;
        pad.response_idx = 0;
        pad.current_cmd = 0;
    }
    m.port.trace_seq = m.port.irq_pending_byte_seq;
    for (int i = 0; i < 2; ++i) {
        if (len == kLegacyNoRumble) {
            static const uint8_t kMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(pad.rumble_map[i], kMap, 6);
            pad.rumble_small[i] = 0;
            pad.rumble_large[i] = 0;
        }
        if (len <= kLegacyNoJogcon) {
            pad.jogcon_last_steering[i] = 0;
            pad.jogcon_motor[i] = 0;
        }
        if (len < kSioSnapshotBytes) {
            pad.mode_locked[i] = 0;
            pad.analog_device[i] = pad.type[i] == PSX_PAD_JOGCON ? PSX_PAD_JOGCON : PSX_PAD_ANALOG;
        } else {
            pad.mode_locked[i] = pad.mode_locked[i] != 0 ? 1 : 0;
            if (pad.analog_device[i] != PSX_PAD_JOGCON) pad.analog_device[i] = PSX_PAD_ANALOG;
        }
    }
    return true;
}

Image live_image() {
    Image m;
    m.port = g_port;
    m.pad = g_pad;
    m.card = g_card;
    m.timing_active = g_sio_timing_active;
    return m;
}

}  // namespace
}  // namespace sio

using namespace sio;

extern "C" {

uint32_t sio_snapshot_bytes(void) {
    Image m = live_image();
    Writer w{nullptr, 0};
    walk(w, m);
    return w.pos;
}

void sio_snapshot_write(uint8_t* out) {
    if (out == nullptr) return;
    Image m = live_image();
    Writer w{out, kSioSnapshotBytes};
    walk(w, m);
}

bool sio_snapshot_validate(const uint8_t* data, uint32_t len) {
    static Image scratch;
    return parse(data, len, scratch);
}

bool sio_snapshot_read(const uint8_t* data, uint32_t len) {
    static Image m;
    if (!parse(data, len, m)) return false;
    g_port = m.port;
    g_pad = m.pad;
    g_card = m.card;
    g_sio_timing_active = m.timing_active;
    sio_forget_next_event();
    return true;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (out) std::memcpy(out, kSectionEnds, sizeof(kSectionEnds));
}

}  // extern "C"
