// Pad-state injection for both ports, savestate requests, the rewind and snapshot-safety status, turbo, the
// one-shot dirty break, and the retired run-control commands. The injection commands only write the override
// state; the per-VBlank pad step reads it through the getters.
#include <cstdio>
#include <cstring>

#include "cpu/exceptions.h"
#include "debug/debug_cmd_internal.h"
#include "diag/diag_state.h"
#include "mods/mod_runtime.h"
#include "savestate/netplay.h"
#include "savestate/savestate_slots.h"
#include "sio/sio.h"

namespace {

// Turns debug-server requests into changes to shared debug state and JSON replies. Each handler
// parses fields from its request line, refuses bad values with an error reply, then writes the
// structure returned by debug_input() or debug_dirty_break(), or calls the pad, rewind, savestate
// or netplay code. Port 1 input comes from a direct override, a separate host layer or a recorded
// route, while port 2 has only a button override. A route must be filled by append before start
// accepts it, and append is refused while the route is active. Status handlers change none of this
// state.
const char* json_flag(bool on) { return on ? "true" : "false"; }

// A stick from a numeric key: absent or negative is centred, else at most 255.
uint8_t stick_value(long v) { return v < 0 ? 128 : uint8_t(v > 255 ? 255 : v); }
// A trigger from a numeric key: absent or negative is released, else at most 255.
uint8_t trigger_value(long v) { return v < 0 ? 0 : uint8_t(v > 255 ? 255 : v); }

// -1 is inside the range because it is also the default the callers pass for an absent pad_type,
// so a request without the key passes.
bool pad_type_valid(long t) { return t >= -1 && t <= 2; }

// The sticks of port 1 from lx, ly, rx, ry: the override is on when any of them is given.
void set_port1_sticks(const char* line) {
    static const char* const kKeys[] = {"lx", "ly", "rx", "ry"};
    uint8_t axes[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        // -1 doubles as "not given", so an explicit negative value is treated like a missing key.
        // With only lx=0 given, the axes become 0, 128, 128, 128 and the override turns on.
        const long v = debug_field_long(line, kKeys[i], -1);
        any = any || v >= 0;
        axes[i] = stick_value(v);
    }
    // The flag is only ever raised here; clear_port1 and cmd_input_route_start are what lower it.
    // The packed axes below are written either way.
    if (any) debug_input().axis_override = 1;
    debug_input().axis_st = debug_axes_pack(axes);
}

// -1 means no override. Real port 2 words are masked to 16 bits before they are stored, so none of
// them can collide with it.
void clear_port2(void) {
    debug_input().input_override_p2 = -1;
    debug_input().input_frames_p2 = 0;
}

// Returns port 1 to no override, automatic pad type and no host layer, and halts a running route.
// input_route_count is left alone, so the recorded steps survive and a later start can play them
// again.
void clear_port1(void) {
    DebugInput& in = debug_input();
    in.input_route_active = 0;
    in.input_route_index = 0;
    in.input_route_remaining = 0;
    in.input_override = -1;
    in.input_frames = 0;
    in.axis_override = 0;
    in.pad_type_override = -1;
    // Four bytes of 128, the same word that four absent stick keys produce, so the sticks rest at
    // centre.
    in.axis_st = 0x80808080u;
    in.host_layer = 0;
    in.host_buttons = 0xFFFF;
    in.host_axes = 0x80808080u;
    in.host_lt = 0;
    in.host_rt = 0;
}

void send_removed(int id, const char* message) { send_error(id, message); }

}  // namespace

// Has three paths: the host layer, port 2 and port 1. The host path returns before the buttons and
// pad_type checks, so neither key is required there. On the other paths pad_type is checked before
// the port is looked at, so a bad type also fails a port 2 request that would not use it.
void cmd_set_input(int id, const char* line) {
    DebugInput& in = debug_input();
    const long pad_type = debug_field_long(line, "pad_type", -1);
    char layer[16];
    if (json_get_str(line, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        // The pad word is active low, so all bits set means nothing is pressed. That is the
        // starting value because buttons is optional in this layer and the lookup's result is
        // ignored.
        uint32_t buttons = 0xFFFF;
        debug_field_hex(line, "buttons", &buttons);
        static const char* const kKeys[] = {"lx", "ly", "rx", "ry"};
        uint8_t axes[4];
        for (int i = 0; i < 4; ++i) axes[i] = stick_value(debug_field_long(line, kKeys[i], -1));
        in.host_buttons = uint16_t(buttons);
        in.host_axes = debug_axes_pack(axes);
        in.host_lt = trigger_value(debug_field_long(line, "lt", -1));
        in.host_rt = trigger_value(debug_field_long(line, "rt", -1));
        // Raised after the buttons, axes and triggers are filled in, so the flag goes on with a
        // complete set of values behind it.
        in.host_layer = 1;
        send_ok(id);
        return;
    }
    uint32_t buttons = 0;
    // Read in base 16 with or without a 0x prefix, unlike cmd_press: the text "10" is 16 here but
    // 10 there.
    if (!debug_field_hex(line, "buttons", &buttons)) {
        send_error(id, "missing buttons");
        return;
    }
    if (!pad_type_valid(pad_type)) {
        send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return;
    }
    // Only the value 2 selects the second port; an absent port or any other number falls through
    // to port 1. Port 2 takes buttons alone, so stick, trigger and type keys are ignored for it.
    if (debug_field_long(line, "port", 0) == 2) {
        in.input_override_p2 = int32_t(buttons & 0xFFFFu);
        in.input_frames_p2 = 0;
        send_ok(id);
        return;
    }
    in.pad_type_override = int32_t(pad_type);
    in.input_override = int32_t(buttons);
    // Replaces any frame count left behind by an earlier cmd_press.
    in.input_frames = 0;
    set_port1_sticks(line);
    const long lt = debug_field_long(line, "lt", -1);
    const long rt = debug_field_long(line, "rt", -1);
    // One trigger is enough to turn the override on, and the other is then released: lt=200 alone
    // stores 200 and 0.
    if (lt >= 0 || rt >= 0) in.trigger_override = 1;
    in.trigger_lt = trigger_value(lt);
    in.trigger_rt = trigger_value(rt);
    send_ok(id);
}

// Like cmd_set_input but with a frame count, 2 unless given, and without the host layer or
// triggers. The buttons field goes through the numeric lookup, so hexadecimal needs its 0x prefix;
// bare "FFFE" is not numeric and is reported as missing.
void cmd_press(int id, const char* line) {
    DebugInput& in = debug_input();
    const long buttons = debug_field_long(line, "buttons", -1);
    if (buttons < 0) {
        send_error(id, "missing buttons");
        return;
    }
    const long frames = debug_field_long(line, "frames", 2);
    const long pad_type = debug_field_long(line, "pad_type", -1);
    if (!pad_type_valid(pad_type)) {
        send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return;
    }
    if (debug_field_long(line, "port", 0) == 2) {
        in.input_override_p2 = int32_t(buttons & 0xFFFF);
        in.input_frames_p2 = int32_t(frames);
        send_ok(id);
        return;
    }
    in.pad_type_override = int32_t(pad_type);
    in.input_override = int32_t(buttons);
    in.input_frames = int32_t(frames);
    set_port1_sticks(line);
    send_ok(id);
}

// An absent port or port 0 clears both ports, 2 clears only the second, and any other value clears
// only the first. Clearing port 1 also stops a route and drops the host layer.
void cmd_clear_input(int id, const char* line) {
    bool present = false;
    const long port = debug_field_long(line, "port", 0, &present);
    if (present && port == 2) {
        clear_port2();
    } else if (!present || port == 0) {
        clear_port2();
        clear_port1();
    } else {
        clear_port1();
    }
    send_ok(id);
}

// Collects both slots from the serial port code first, then sends everything in one reply next to
// the override state. Slots count from 0 here, so slot1 is what the input commands call port 2.
void cmd_pad_status(int id, const char*) {
    DebugInput& in = debug_input();
    struct Slot {
        uint16_t buttons;
        bool connected;
        uint32_t type;
        uint8_t sticks[4];
        uint8_t negcon[3];
        bool locked;
    } slots[2];
    for (uint32_t port = 0; port < 2; ++port) {
        Slot& s = slots[port];
        s.buttons = sio_get_pad_buttons_slot(port);
        s.connected = sio_get_pad_connected(port);
        s.type = sio_get_pad_analog(port);
        sio_get_pad_sticks(port, s.sticks);
        sio_get_pad_negcon(port, s.negcon);
        s.locked = sio_get_pad_mode_locked(port);
    }
    const Slot& a = slots[0];
    const Slot& b = slots[1];
    // The arguments must stay in the order of the format string. The first slot's buttons are
    // passed twice because "pad" repeats them, and "analog" is derived as any type other than 0.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\","
        "\"slot0\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
        "\"negcon\":[%u,%u,%u],\"mode_locked\":%s},"
        "\"slot1\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
        "\"negcon\":[%u,%u,%u],\"mode_locked\":%s},"
        "\"override\":%d,\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,"
        "\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,"
        "\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,\"host_rt\":%u}\n",
        id, unsigned(a.buttons), unsigned(a.buttons), json_flag(a.connected), json_flag(a.type != 0), int(a.type),
        unsigned(a.sticks[0]), unsigned(a.sticks[1]), unsigned(a.sticks[2]), unsigned(a.sticks[3]),
        unsigned(a.negcon[0]), unsigned(a.negcon[1]), unsigned(a.negcon[2]), json_flag(a.locked), unsigned(b.buttons),
        json_flag(b.connected), json_flag(b.type != 0), int(b.type), unsigned(b.sticks[0]), unsigned(b.sticks[1]),
        unsigned(b.sticks[2]), unsigned(b.sticks[3]), unsigned(b.negcon[0]), unsigned(b.negcon[1]),
        unsigned(b.negcon[2]), json_flag(b.locked), in.input_override, in.input_frames, in.pad_type_override,
        in.input_override_p2, in.input_frames_p2, unsigned(debug_axis(in.axis_st, 0)),
        unsigned(debug_axis(in.axis_st, 1)), unsigned(debug_axis(in.axis_st, 2)), unsigned(debug_axis(in.axis_st, 3)),
        json_flag(in.axis_override != 0), json_flag(in.host_layer != 0), unsigned(in.host_buttons),
        unsigned(debug_axis(in.host_axes, 0)), unsigned(debug_axis(in.host_axes, 1)),
        unsigned(debug_axis(in.host_axes, 2)), unsigned(debug_axis(in.host_axes, 3)), unsigned(in.host_lt),
        unsigned(in.host_rt));
}

void cmd_rewind_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n", id,
                          json_flag(psx_rewind_enabled() != 0), json_flag(psx_rewind_is_open() != 0),
                          json_flag(psx_rewind_title_blocked() != 0), unsigned(psx_rewind_snap_count()));
}

// Empties the route by resetting its count; the old step entries stay in the array and are
// overwritten by later appends. This also lifts the refusal that append gives while a route is
// active.
void cmd_input_route_clear(int id, const char*) {
    DebugInput& in = debug_input();
    in.input_route_active = 0;
    in.input_route_count = 0;
    in.input_route_index = 0;
    in.input_route_remaining = 0;
    send_ok(id);
}

// Adds one step of a button word and its duration in frames. All checks come before the write, so
// a refused request leaves the route as it was.
void cmd_input_route_append(int id, const char* line) {
    DebugInput& in = debug_input();
    const long frames = debug_field_long(line, "frames", 0);
    const long buttons = debug_field_long(line, "buttons", -1);
    if (in.input_route_active) return send_error(id, "input route is active");
    if (frames <= 0) return send_error(id, "frames must be positive");
    // The -1 default for a missing key fails this same range check, so an absent buttons field
    // gives this error too.
    if (buttons < 0 || buttons > 65535) return send_error(id, "buttons must be a 16-bit pad word");
    if (in.input_route_count >= kDebugInputRouteSteps) return send_error(id, "input route is full");
    in.input_route[in.input_route_count++] = DebugInputStep{int32_t(frames), uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, in.input_route_count);
}

// Starts from step 0, even when a route is already running. Direct port 1 overrides are dropped
// first, so that buttons, sticks and pad type set earlier do not linger beside the route.
void cmd_input_route_start(int id, const char* line) {
    DebugInput& in = debug_input();
    if (in.input_route_count == 0) return send_error(id, "input route is empty");
    in.input_override = -1;
    in.input_frames = 0;
    in.axis_override = 0;
    in.pad_type_override = -1;
    in.input_route_index = 0;
    // Reading step 0 is valid only because the empty route was refused above.
    in.input_route_remaining = in.input_route[0].frames;
    bool present = false;
    const long at = debug_field_long(line, "at_frame", 0, &present);
    const uint64_t now = s_frame_count;
    // 0 stands for no scheduled frame. At frame 1000, at_frame 1200 stores 1200, while 900 or an
    // absent key stores 0; the reply then reports 1200 or 1000 as the start frame.
    in.input_route_start_frame = present && at > 0 && uint64_t(at) > now ? uint64_t(at) : 0;
    in.input_route_active = 1;
    const uint64_t start = in.input_route_start_frame > now ? in.input_route_start_frame : now;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, in.input_route_count,
                          (unsigned long long)start);
}

// Keeps the steps and the index, so status still shows where the route stopped, append is allowed
// again and start replays from the beginning.
void cmd_input_route_stop(int id, const char*) {
    debug_input().input_route_active = 0;
    debug_input().input_route_remaining = 0;
    send_ok(id);
}

void cmd_input_route_status(int id, const char*) {
    DebugInput& in = debug_input();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                          json_flag(in.input_route_active != 0), in.input_route_count, in.input_route_index,
                          unsigned(in.input_route_remaining));
}

// Validates the slot and operation, then passes the request on. An ok reply means the request was
// accepted; it does not report that a state has been written or loaded.
void cmd_savestate(int id, const char* line) {
    constexpr int kLastSlot = 11;
    const long slot = debug_field_long(line, "slot", -1);
    // An explicit negative slot is reported as missing, since -1 is the default for an absent key.
    if (slot < 0) return send_error(id, "missing slot");
    if (slot > kLastSlot) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, int(slot),
                              kLastSlot);
        return;
    }
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) return send_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    // Past this check op is exactly "save" or "load", so it can be echoed in the reply without
    // JSON escaping.
    if (!save && std::strcmp(op, "load") != 0) return send_error(id, "op must be save|load");
    int queued;
    // During netplay only the host may ask, and its request goes through the netplay layer instead
    // of straight to the local savestate code.
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) return send_error(id, "savestate refused (netplay guest; host-only)");
        queued = save ? psx_netplay_request_save(int(slot)) : psx_netplay_request_load(int(slot));
    } else {
        queued = save ? savestate_request_save(int(slot)) : savestate_request_load(int(slot));
    }
    if (!queued)
        return send_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / "
                              "netplay host)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, int(slot));
}

void cmd_savestate_status(int id, const char*) {
    char status[256] = "";
    // The text is pasted after a comma inside the reply object, so it has to be bare members
    // without surrounding braces.
    savestate_status_json(status, sizeof status);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, status);
}

void cmd_snapshot_status(int id, const char*) {
    // Read once so that the safety answer refers to the same pc the reply prints.
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
        "\"safe\":%s}",
        id, json_flag(psx_mod_function_entry_active() != 0), unsigned(psx_snapshot_host_call_depth()),
        int(psx_irq_resume_context_snapshot_site()), pc, json_flag(psx_irq_resume_context_snapshot_safe_at(pc) != 0));
}

void cmd_turbo(int id, const char* line) {
    long value = debug_field_long(line, "enabled", -1);
    // "on" is an alias consulted only when "enabled" is absent or negative. Any positive value
    // counts as on, so enabled=2 is stored and reported as 1.
    if (value < 0) value = debug_field_long(line, "on", -1);
    if (value < 0) return send_error(id, "missing enabled");
    debug_input().turbo_enabled = value != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, int(debug_input().turbo_enabled));
}

void cmd_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, int(debug_input().turbo_enabled));
}

// The run-control names still have handlers so that a client gets an explanation of what to use
// instead. These handlers answer with an error and change no state.
void cmd_pause(int id, const char*) {
    send_removed(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead "
                     "of synthesizing a snapshot");
}

void cmd_continue(int id, const char*) {
    send_removed(id, "continue is removed (pause is removed; nothing to resume)");
}

void cmd_step(int id, const char*) {
    send_removed(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                     "synchronously");
}

void cmd_run_to_frame(int id, const char*) {
    send_removed(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                     "instead");
}

// Arms the break over a new range. Both bounds are required hexadecimal fields, and lo must be
// strictly below hi, so equal bounds are refused.
void cmd_dirty_break_range(int id, const char* line) {
    DebugDirtyBreak& brk = debug_dirty_break();
    uint32_t lo = 0, hi = 0;
    if (!debug_field_hex(line, "lo", &lo)) return send_error(id, "missing lo");
    if (!debug_field_hex(line, "hi", &hi)) return send_error(id, "missing hi");
    if (lo >= hi) return send_error(id, "invalid range");
    brk.lo = lo;
    brk.hi = hi;
    // The previous capture is wiped before arming, so registers shown by cmd_dirty_break_state
    // cannot be left over from an earlier range. The hits counter is not reset here.
    brk.target = brk.ra = brk.a0 = brk.a1 = 0;
    brk.a2 = brk.a3 = brk.sp = brk.frame = 0;
    brk.active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Only disarms; the range and the last captured registers stay readable through
// cmd_dirty_break_state.
void cmd_dirty_break_clear(int id, const char*) {
    debug_dirty_break().active = 0;
    send_ok(id);
}

void cmd_dirty_break_state(int id, const char*) {
    DebugDirtyBreak& brk = debug_dirty_break();
    // "paused" is fixed text in this reply and reflects no stored state.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"frame\":%u,\"paused\":%s}",
        id, json_flag(brk.active != 0), brk.lo, brk.hi, (unsigned long long)brk.hits, brk.target, brk.ra, brk.a0,
        brk.a1, brk.a2, brk.a3, brk.sp, brk.frame, "false");
}
