// The two controller ports: the pad state the host side fills and the reply machine that answers the
// guest's pad exchanges byte by byte (digital, analog with the configuration commands and rumble, JogCon,
// NeGcon).
#include <cstring>

#include "sio/sio.h"
#include "sio/sio_internal.h"

namespace sio {

// One record serves both ports. The per-port arrays hold what the host supplies and the modes the
// game sets, while state, current_cmd and the response fields describe the single exchange on the
// bus. An exchange runs address byte (state 0), command byte (state 1), then reply bytes (state
// 2), and falls back to state 0 at its end.
PadState g_pad;

namespace {

constexpr uint8_t kIdConfig = 0xF3;
constexpr uint8_t kIdNegcon = 0x23;

PadState& pad() { return g_pad; }

bool valid_port(uint32_t port) { return port <= 1; }

// Out-of-range types become type 0 instead of being refused, so a request for type 7 acts like a
// request for type 0.
uint8_t clamp_type(uint32_t type) { return type > 3 ? 0 : uint8_t(type); }

bool is_negcon(uint8_t type) { return type == PSX_PAD_NEGCON; }

// Zeroing the last steering makes the next poll's direction bits compare against the centre
// position.
void clear_jogcon(uint32_t port) {
    pad().jogcon_last_steering[port] = 0;
    pad().jogcon_motor[port] = 0;
}

// An entry of 0xFF matches neither motor number that reply_byte looks for (0 small, 1 large), so
// after this the bytes of a poll drive no motor until the game maps them again.
void clear_rumble_map(uint32_t port) { std::memset(pad().rumble_map[port], 0xFF, 6); }

// Moving to or from the NeGcon leaves the analog pad's modes behind.
void reset_modes(uint32_t port) {
    PadState& s = pad();
    s.in_config[port] = 0;
    s.mode_locked[port] = 0;
    clear_rumble_map(port);
    s.rumble_small[port] = 0;
    s.rumble_large[port] = 0;
}

// Both comparisons need the old type, so the new one is stored after them. Dropping type_req at
// the end means a direct change also cancels a request still waiting for an address byte.
void change_type(uint32_t port, uint8_t type) {
    PadState& s = pad();
    const uint8_t old = s.type[port];
    if (type != old) clear_jogcon(port);
    // True just when the change crosses the NeGcon boundary. Going from digital to analog keeps
    // configuration mode, the mode lock and the rumble mapping.
    if (is_negcon(type) != is_negcon(old)) reset_modes(port);
    // Remembered so that command 0x44 can bring the pad back to the same analog-capable type after
    // it has been digital.
    if (type == PSX_PAD_ANALOG || type == PSX_PAD_JOGCON) s.analog_device[port] = type;
    s.type[port] = type;
    s.type_req[port] = -1;
}

// Storage order is left X, left Y, right X, right Y. The read reply sends the right stick first,
// so fill_read indexes 2, 3, 0, 1.
void store_sticks(uint32_t port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    uint8_t* st = pad().stick[port];
    st[0] = lx;
    st[1] = ly;
    st[2] = rx;
    st[3] = ry;
}

// Configuration mode hides the real type. The low digit of an id counts the 16-bit units after the
// 0x5A byte: 0x41 means one unit, a reply of 4 bytes with id and 0x5A, and 0x73 means three units,
// a reply of 8. NeGcon ports are answered in command_byte before this is called.
uint8_t pad_id(uint32_t port) {
    const PadState& s = pad();
    if (s.in_config[port]) return kIdConfig;
    switch (s.type[port]) {
    case PSX_PAD_JOGCON: return 0xE3;
    case PSX_PAD_ANALOG: return 0x73;
    default: return 0x41;
    }
}

// A pending type request applies at an address byte, outside configuration mode, unless the game's mode
// lock holds it (the lock only guards changes among the digital, analog and JogCon types).
void apply_pending_request(uint32_t port) {
    PadState& s = pad();
    // A held request is not dropped: type_req keeps its value and is tried again at the next
    // address byte.
    if (s.type_req[port] < 0 || s.in_config[port]) return;
    const uint8_t req = uint8_t(s.type_req[port]);
    // A locked digital pad asked to become analog compares false with false and stays as it is.
    // Asked to become a NeGcon it compares true with false, and the change goes through.
    if (s.mode_locked[port] && is_negcon(req) == is_negcon(s.type[port])) return;
    change_type(port, req);
}

// Answers the current byte without an ACK, which tells the guest that no further byte is expected,
// and makes the next byte an address byte.
void end_exchange(uint8_t reply) {
    pad_protocol_idle();
    port_reply(reply, false);
}

void fill_jogcon_poll(uint32_t port) {
    PadState& s = pad();
    uint8_t* r = s.response;
    const uint8_t lx = s.stick[port][0];
    // Centre 0x80 maps to 0. An lx of 0x90 gives 16, sent as 0x10 0x00, and an lx of 0x70 gives
    // -16, sent as 0xF0 0xFF, so the two bytes read as one signed 16-bit value, low byte first.
    const int8_t steering = int8_t(uint8_t(lx - 128));
    r[4] = uint8_t(steering);
    r[5] = lx < 0x80 ? 0xFF : 0x00;
    // The motor nibble goes in the high half and the turn direction since the previous poll in the
    // low half. With motor 3 and steering moving from 0 to 16 the byte is 0x31; with no movement
    // it is 0x30.
    uint8_t b6 = uint8_t(s.jogcon_motor[port] << 4);
    if (steering > s.jogcon_last_steering[port]) b6 |= 1;
    if (steering < s.jogcon_last_steering[port]) b6 |= 2;
    r[6] = b6;
    r[7] = 0;
    // Updated after the comparisons, so building a read reply has a side effect: a second poll at
    // the same position reports no direction.
    s.jogcon_last_steering[port] = steering;
}

// The read reply (command 0x42, and 0x43 outside configuration mode); returns its length.
uint8_t fill_read(uint32_t port, uint8_t id) {
    PadState& s = pad();
    uint8_t* r = s.response;
    r[0] = id;
    r[1] = 0x5A;
    r[2] = uint8_t(s.buttons[port]);
    r[3] = uint8_t(s.buttons[port] >> 8);
    const uint8_t type = s.type[port];
    // A digital pad stops after the two button bytes, but in configuration mode it announces id
    // 0xF3 and must supply the full 8 bytes that id promises.
    if (type == PSX_PAD_DIGITAL && !s.in_config[port]) return 4;
    if (type == PSX_PAD_JOGCON) {
        fill_jogcon_poll(port);
        return 8;
    }
    r[4] = s.stick[port][2];
    r[5] = s.stick[port][3];
    r[6] = s.stick[port][0];
    r[7] = s.stick[port][1];
    return 8;
}

// The id is written as 0xF3 whatever mode the pad is in. The legacy path depends on that, because
// it answers configuration commands without entering configuration mode.
void fill_six(const uint8_t bytes[6]) {
    uint8_t* r = pad().response;
    r[0] = kIdConfig;
    r[1] = 0x5A;
    std::memcpy(r + 2, bytes, 6);
}

// The configuration replies; false for a command without one.
bool fill_config_reply(uint32_t port, uint8_t cmd, bool legacy) {
    // Fills the response buffer and nothing else; the caller decides whether to start sending it.
    // The rows are starting values, and for a JogCon some of their bytes are rewritten when the
    // first parameter arrives.
    const PadState& s = pad();
    const bool jog = s.type[port] == PSX_PAD_JOGCON;
    static const uint8_t kZeros[6] = {0, 0, 0, 0, 0, 0};
    switch (cmd) {
    case 0x44:
    case 0x4F: fill_six(kZeros); return true;
    case 0x45: {
        if (jog && !legacy) {
            static const uint8_t kJog[6] = {0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
            fill_six(kJog);
        } else {
            // The second byte tells the game whether the pad is currently in an analog-capable
            // type (1) or digital (0).
            const uint8_t row[6] = {0x03, uint8_t(s.type[port] != 0 ? 1 : 0), 0x01, 0x02, 0x01, 0x00};
            fill_six(row);
        }
        return true;
    }
    case 0x46: {
        static const uint8_t kPad[6] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
        // A JogCon starts from zeros because its last four bytes depend on the parameter;
        // jogcon_parameter fills them before they are sent.
        fill_six(jog ? kZeros : kPad);
        return true;
    }
    case 0x47: {
        static const uint8_t kRow[6] = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
        fill_six(kRow);
        return true;
    }
    case 0x4C: {
        static const uint8_t kPad[6] = {0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
        fill_six(jog ? kZeros : kPad);
        return true;
    }
    // The current mapping is copied into the reply before the parameters arrive, so the game reads
    // back the old mapping while reply_byte stores the new one.
    case 0x4D: fill_six(legacy ? kZeros : s.rumble_map[port]); return true;
    default: return false;
    }
}

// The response must be filled first, since its byte 0 goes out here. command_byte has already set
// response_idx to 1, so the next byte from the guest is answered with byte 1.
void start_reply(uint8_t length) {
    PadState& s = pad();
    s.response_len = length;
    s.state = 2;
    port_reply(s.response[0], true);
}

void command_byte(uint8_t cmd) {
    PadState& s = pad();
    s.current_cmd = cmd;
    s.response_idx = 1;
    const int32_t port = s.active_logical;
    // The connection is checked again here because the host may unplug the pad between the address
    // byte and the command byte.
    if (port < 0 || port > 1 || !(s.connected & (1u << port))) {
        end_exchange(0xFF);
        return;
    }
    const uint8_t type = s.type[port];
    if (is_negcon(type)) {
        uint8_t* r = s.response;
        r[0] = kIdNegcon;
        r[1] = 0x5A;
        r[2] = uint8_t(s.buttons[port]);
        r[3] = uint8_t(s.buttons[port] >> 8);
        // The first analog byte is the left stick's X value, followed by the three values the host
        // stores in negcon_analog.
        r[4] = s.stick[port][0];
        std::memcpy(r + 5, s.negcon_analog[port], 3);
        // A NeGcon answers the poll and nothing else. Other commands get its id without an ACK, so
        // it cannot be put into configuration mode.
        if (cmd == 0x42) {
            start_reply(8);
        } else {
            end_exchange(kIdNegcon);
        }
        return;
    }
    const uint8_t id = pad_id(uint32_t(port));
    if (cmd == 0x42) {
        start_reply(fill_read(uint32_t(port), id));
        return;
    }
    // Checked after 0x42, so a pad without configuration support can still be polled but refuses
    // all other commands.
    if (!s.supports_config[port]) {
        end_exchange(0xFF);
        return;
    }
    if (cmd == 0x43) {
        // Legacy handling answers 0x43 with the configuration id and zeros, yet reply_byte leaves
        // in_config alone, so the pad stays in its normal mode.
        if (s.legacy_cfg) {
            static const uint8_t kZeros[6] = {0, 0, 0, 0, 0, 0};
            fill_six(kZeros);
            start_reply(8);
        } else if (s.in_config[port]) {
            s.response[0] = id;
            s.response[1] = 0x5A;
            std::memset(s.response + 2, 0, 6);
            start_reply(8);
        } else {
            // Entering configuration mode looks like an ordinary poll. The mode switches when the
            // parameter arrives in reply_byte, after the id of the old mode has been sent.
            start_reply(fill_read(uint32_t(port), id));
        }
        return;
    }
    if (s.legacy_cfg) {
        // Here the commands are answered without configuration mode, but 0x44 and 0x4F are left
        // out, so the game cannot change the type or the lock this way.
        const bool answered = (cmd == 0x45 || cmd == 0x46 || cmd == 0x47 || cmd == 0x4C || cmd == 0x4D) &&
                              fill_config_reply(uint32_t(port), cmd, true);
        if (answered)
            start_reply(8);
        else
            end_exchange(0xFF);
        return;
    }
    if (s.in_config[port] && fill_config_reply(uint32_t(port), cmd, false)) {
        start_reply(8);
        return;
    }
    end_exchange(0xFF);
}

// Runs at reply index 2, when the first parameter has arrived but bytes 4 to 7 have not been sent,
// so the second half of the reply can still follow the parameter. A parameter with no case leaves
// the row as fill_config_reply built it.
void jogcon_parameter(uint8_t byte) {
    PadState& s = pad();
    uint8_t* r = s.response;
    switch (s.current_cmd) {
    case 0x46:
        if (byte == 1) {
            r[4] = 0x01, r[5] = 0x01, r[6] = 0x01, r[7] = 0x14;
        } else if (byte == 0) {
            r[4] = 0x01, r[5] = 0x02, r[6] = 0x00, r[7] = 0x0A;
        }
        break;
    case 0x47:
        if (byte != 0) std::memset(r + 4, 0, 4);
        break;
    case 0x4C:
        if (byte == 1) r[4] = 0x03;
        if (byte == 0) r[5] = 0x04;
        break;
    default: break;
    }
}

// Byte g from the guest is acted on first and then answered with response[g]. Index 1 carries
// 0x5A, and index 2 is where the first parameter arrives, hence the g - 2 offsets below.
void reply_byte(uint8_t byte) {
    PadState& s = pad();
    const uint8_t g = s.response_idx;
    const int32_t p = s.active_logical >= 0 ? s.active_logical : g_port.selected_slot;
    const bool port_ok = p == 0 || p == 1;
    const uint8_t type = port_ok ? s.type[p] : 0;
    if (port_ok) {
        if (type == PSX_PAD_JOGCON && g == 2) jogcon_parameter(byte);
        // With a map starting 0x00, 0x01, the byte at index 2 sets the small motor and the one at
        // index 3 the large. A digital poll is 4 bytes long, so just the first two map entries
        // take effect there.
        if (s.current_cmd == 0x42 && !is_negcon(type) && g >= 2 && g <= 7) {
            const uint8_t entry = s.rumble_map[p][g - 2];
            if (type == PSX_PAD_JOGCON && entry == 0)
                s.jogcon_motor[p] = uint8_t(byte >> 4);
            else if (entry == 0)
                s.rumble_small[p] = byte;
            else if (entry == 1)
                s.rumble_large[p] = byte;
        }
        if (s.current_cmd == 0x4D && g >= 2 && g <= 7) s.rumble_map[p][g - 2] = byte;
    }
    if (!s.legacy_cfg && s.active_logical >= 0 && port_ok) {
        // Parameter 1 enters configuration mode and any other value leaves it. The reply in
        // progress keeps its id and length; the change shows from the next command on.
        if (s.current_cmd == 0x43 && g == 2) s.in_config[p] = byte == 0x01 ? 1 : 0;
        if (s.current_cmd == 0x44 && g == 2) {
            // The game's choice replaces the type at once and discards a waiting host request,
            // which would otherwise undo it at the next address byte.
            s.type[p] = byte == 0x01 ? s.analog_device[p] : 0;
            s.type_req[p] = -1;
        }
        // 3 sets the lock and 2 releases it; other values leave it unchanged.
        if (s.current_cmd == 0x44 && g == 3) {
            if (byte == 0x02) s.mode_locked[p] = 0;
            if (byte == 0x03) s.mode_locked[p] = 1;
        }
    }
    if (g >= s.response_len || g >= sizeof(s.response)) {
        end_exchange(0xFF);
        return;
    }
    const uint8_t out = s.response[g];
    s.response_idx = uint8_t(g + 1);
    // The last byte goes out without an ACK. For a reply of 8 bytes, index 7 moves the counter to
    // 8 and ends the exchange.
    if (s.response_idx >= s.response_len) {
        pad_protocol_idle();
        port_reply(out, false);
    } else {
        port_reply(out, true);
    }
}

}  // namespace

// The port also calls this on reset and deselect, so an unfinished exchange cannot leak into the
// next selection. The modes, mapping and type of each port survive.
void pad_protocol_idle(void) {
    PadState& s = pad();
    s.state = 0;
    s.response_len = 0;
    s.response_idx = 0;
    s.current_cmd = 0;
}

// This also clears the host's side, including the connected bits, so both ports are empty until
// the host connects pads again.
void pad_reset(void) { g_pad = PadState{}; }

void pad_process_byte(uint8_t byte) {
    PadState& s = pad();
    switch (s.state) {
    // Waiting requests are applied for both ports, not just the one addressed, and before the
    // reply, so the id in this exchange already matches the new type. A wrong address or an empty
    // port gets 0xFF without an ACK and leaves the state at 0.
    case 0: {
        apply_pending_request(0);
        apply_pending_request(1);
        const int32_t port = g_port.selected_slot;
        if (byte == 0x01 && (port == 0 || port == 1) && (s.connected & (1u << port))) {
            s.active_logical = port;
            s.state = 1;
            port_reply(0xFF, true);
        } else {
            port_reply(0xFF, false);
        }
        break;
    }
    case 1: command_byte(byte); break;
    case 2: reply_byte(byte); break;
    default: end_exchange(0xFF); break;
    }
}

}  // namespace sio

using namespace sio;

extern "C" {

void sio_set_pad_state_slot(uint32_t port, uint16_t buttons) {
    if (valid_port(port)) g_pad.buttons[port] = buttons;
}

void sio_set_pad_sticks(uint32_t port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (valid_port(port)) store_sticks(port, lx, ly, rx, ry);
}

void sio_set_pad_negcon(uint32_t port, uint8_t i, uint8_t ii, uint8_t l) {
    if (!valid_port(port)) return;
    g_pad.negcon_analog[port][0] = i;
    g_pad.negcon_analog[port][1] = ii;
    g_pad.negcon_analog[port][2] = l;
}

// Takes effect at once, regardless of configuration mode or the mode lock; sio_request_pad_type is
// the path that respects them.
void sio_set_pad_analog(uint32_t port, bool analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_port(port)) return;
    PadState& s = g_pad;
    const uint8_t type = analog ? PSX_PAD_ANALOG : PSX_PAD_DIGITAL;
    if (type != s.type[port]) {
        clear_jogcon(port);
        // The new type is digital or analog, so leaving the NeGcon is the one boundary crossing
        // possible here.
        if (is_negcon(s.type[port])) reset_modes(port);
    }
    if (analog) s.analog_device[port] = PSX_PAD_ANALOG;
    s.type[port] = type;
    s.type_req[port] = -1;
    store_sticks(port, lx, ly, rx, ry);
}

void sio_set_pad_type(uint32_t port, uint32_t type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_port(port)) return;
    const uint8_t t = clamp_type(type);
    if (t == PSX_PAD_JOGCON) g_pad.supports_config[port] = 1;
    change_type(port, t);
    store_sticks(port, lx, ly, rx, ry);
}

void sio_request_pad_type(uint32_t port, uint32_t type) {
    if (!valid_port(port)) return;
    if (type == PSX_PAD_JOGCON) g_pad.supports_config[port] = 1;
    const uint8_t t = clamp_type(type);
    // Asking for the current type cancels an earlier request: on a digital pad, analog followed by
    // digital leaves nothing pending.
    g_pad.type_req[port] = t == g_pad.type[port] ? int8_t(-1) : int8_t(t);
}

void sio_set_pad_config_capable(uint32_t port, bool capable) {
    if (!valid_port(port)) return;
    g_pad.supports_config[port] = capable ? 1 : 0;
    // A pad that loses configuration support must also leave configuration mode, since it would no
    // longer accept the command that ends it.
    if (!capable) {
        g_pad.in_config[port] = 0;
        g_pad.rumble_small[port] = 0;
        g_pad.rumble_large[port] = 0;
    }
}

void sio_set_pad_connected(uint32_t port, bool connected) {
    if (!valid_port(port)) return;
    if (connected) {
        g_pad.connected |= uint8_t(1u << port);
        return;
    }
    // The motors are stopped, but type, buttons and mapping stay and are in force again on
    // reconnection.
    g_pad.connected &= uint8_t(~(1u << port));
    g_pad.rumble_small[port] = 0;
    g_pad.rumble_large[port] = 0;
    clear_jogcon(port);
}

void sio_connect_pad(uint32_t port) {
    if (valid_port(port)) g_pad.connected |= uint8_t(1u << port);
}

// Either pointer may be null, and the small motor's value is also returned. An invalid or
// unconnected port reports both motors off.
uint8_t sio_get_pad_rumble(uint32_t port, uint8_t* small_motor, uint8_t* large_motor) {
    const bool on = valid_port(port) && (g_pad.connected & (1u << port));
    const uint8_t s = on ? g_pad.rumble_small[port] : 0;
    const uint8_t l = on ? g_pad.rumble_large[port] : 0;
    if (small_motor) *small_motor = s;
    if (large_motor) *large_motor = l;
    return s;
}

uint16_t sio_get_pad_buttons(void) { return g_pad.buttons[0]; }
uint16_t sio_get_pad_buttons_slot(uint32_t port) { return valid_port(port) ? g_pad.buttons[port] : 0xFFFF; }
bool sio_get_pad_connected(uint32_t port) { return valid_port(port) && (g_pad.connected & (1u << port)); }
uint32_t sio_get_pad_analog(uint32_t port) { return valid_port(port) ? g_pad.type[port] : 0; }

void sio_get_pad_sticks(uint32_t port, uint8_t out[4]) {
    if (!out) return;
    if (valid_port(port))
        std::memcpy(out, g_pad.stick[port], 4);
    else
        std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(uint32_t port, uint8_t out[3]) {
    if (!out) return;
    if (valid_port(port))
        std::memcpy(out, g_pad.negcon_analog[port], 3);
    else
        std::memset(out, 0, 3);
}

bool sio_get_pad_mode_locked(uint32_t port) { return valid_port(port) && g_pad.mode_locked[port]; }

// Both ports leave configuration mode whichever way the switch goes, because the legacy path has
// no command that would clear it.
void sio_set_legacy_cfg(bool legacy) {
    g_pad.legacy_cfg = legacy;
    g_pad.in_config[0] = 0;
    g_pad.in_config[1] = 0;
}

bool sio_get_legacy_cfg(void) { return g_pad.legacy_cfg; }

void sio_set_multitap(bool) {}
void sio_set_multitap_port(uint32_t) {}
bool sio_get_multitap(void) { return false; }
bool sio_pad_on_multitap(uint32_t) { return false; }
void sio_set_multitap_analog(bool on) { g_pad.multitap_analog = on; }
bool sio_get_multitap_analog(void) { return g_pad.multitap_analog; }

void sio_netplay_canonicalize_session_pads(void) {
    PadState& s = g_pad;
    pad_protocol_idle();
    std::memset(s.response, 0, sizeof(s.response));
    s.active_logical = 0;
    g_port.selected_slot = 0;
    // A card exchange is left in place; just a pad as active device is dropped, matching the
    // protocol state cleared above.
    if (g_port.active_device == int32_t(Device::Pad)) g_port.active_device = int32_t(Device::None);
    for (uint32_t port = 0; port < 2; ++port) {
        store_sticks(port, 0x80, 0x80, 0x80, 0x80);
        s.buttons[port] = 0xFFFF;
        s.supports_config[port] = 1;
        s.analog_device[port] = PSX_PAD_ANALOG;
        if (s.type[port] != PSX_PAD_DIGITAL) clear_jogcon(port);
        s.type[port] = PSX_PAD_DIGITAL;
        s.in_config[port] = 0;
        s.mode_locked[port] = 0;
        s.type_req[port] = -1;
        clear_rumble_map(port);
        s.rumble_small[port] = 0;
        s.rumble_large[port] = 0;
    }
    // Both ports end up connected, digital and centred with no buttons held, whatever they were
    // before. The legacy setting is not touched.
    s.connected |= 0x03;
}

void psx_pad_apply_to_sio(uint32_t port, const PsxNetPad* pad) {
    if (port > 1 || pad == nullptr) return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->type == PSX_PAD_NEGCON) {
        // For a NeGcon, axis 0 is the twist and travels as left X. Axes 2, 3 and 1 become the i,
        // ii and l values, in that order.
        sio_set_pad_sticks(port, pad->axes[0], 128, 128, 128);
        sio_set_pad_negcon(port, pad->axes[2], pad->axes[3], pad->axes[1]);
    } else {
        sio_set_pad_sticks(port, pad->axes[0], pad->axes[1], pad->axes[2], pad->axes[3]);
        sio_set_pad_negcon(port, 0, 0, 0);
    }
    // Requested instead of set, so the type waits for an address byte and cannot change under a
    // reply being sent. Buttons and sticks above take effect at once.
    sio_request_pad_type(port, pad->type > PSX_PAD_NEGCON ? 0 : pad->type);
}

}  // extern "C"
