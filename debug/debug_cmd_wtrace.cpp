// The watch table, the table of traced physical ranges, and the five write-trace rings (range, boot, all-writes,
// transition and call-focus) with their dumps, statistics and resets. Nothing appends to the rings yet, so their
// dumps answer empty; a reset clears only what was written.
#include <cstdio>

#include "debug/debug_cmd_internal.h"
#include "debug/debug_startup.h"

namespace {

// Keeps the low 29 address bits, so the same memory reached through different segments gives one
// value: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t kPhysical = 0x1FFFFFFFu;

// A dump's reply buffer: count (a value below 2 is 1, at most `most`, `fallback` when absent) records of
// `per_record` bytes and 256 more.
bool dump_buffer(int id, const char* line, long fallback, long most, size_t per_record, DebugText** out) {
    // With no count in the request, a fallback of 256 and 512 bytes a record, this asks for 256 *
    // 512 + 256 = 131328 bytes.
    const long count = debug_clamp_count(debug_field_long(line, "count", fallback), most);
    *out = new DebugText(size_t(count) * per_record + 256);
    // On success the caller owns the object and must delete it after sending. When its inner
    // allocation failed the object itself still exists, so it is deleted here and the caller's
    // pointer goes back to null.
    if ((*out)->data) return true;
    delete *out;
    *out = nullptr;
    send_error(id, "oom");
    return false;
}

void read_keys(const char* line, std::initializer_list<const char*> keys) {
    for (const char* key : keys) debug_field_long(line, key, 0);
}

}  // namespace

// Takes the first inactive slot, so a slot freed by cmd_unwatch is used again before higher ones.
// The address is kept as the client gave it, without the physical mask, and a second request for
// the same address takes a second slot.
void cmd_watch(int id, const char* line) {
    uint32_t address = 0;
    if (!debug_field_hex(line, "addr", &address)) return send_error(id, "missing addr");
    for (int slot = 0; slot < kDebugWatchpoints; ++slot) {
        DebugWatchpoint& w = debug_traces().watchpoints[slot];
        if (w.active) continue;
        w = {address, debug_read_byte(address), 1};
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, address);
    }
    // The number is written out in the text, so it has to be kept in step with kDebugWatchpoints.
    send_error(id, "all watchpoint slots full (max 8)");
}

// Compares the address exactly as it was registered and frees the first active match, so an
// address registered twice needs two calls. The other slots keep their numbers.
void cmd_unwatch(int id, const char* line) {
    uint32_t address = 0;
    if (!debug_field_hex(line, "addr", &address)) return send_error(id, "missing addr");
    for (DebugWatchpoint& w : debug_traces().watchpoints)
        if (w.active && w.addr == address) {
            w.active = 0;
            return send_ok(id);
        }
    send_error(id, "watchpoint not found");
}

void cmd_wtrace_add(int id, const char* line) {
    DebugTraces& traces = debug_traces();
    // A full table is refused before the fields are looked at. The limit in the text must follow
    // kDebugWtraceRanges.
    if (traces.wtrace_range_count >= kDebugWtraceRanges) return send_error(id, "range table full (max 64)");
    uint32_t lo = 0, hi = 0;
    if (!debug_field_hex(line, "lo", &lo)) return send_error(id, "missing lo");
    if (!debug_field_hex(line, "hi", &hi)) return send_error(id, "missing hi");
    // The count is raised after both fields have parsed, so a refused request changes nothing. The
    // old count is the new slot: the live ranges are always 0 to count - 1, without gaps.
    const int slot = traces.wtrace_range_count++;
    traces.wtrace_ranges[slot] = {lo & kPhysical, hi & kPhysical};
    // The reply shows the stored bounds, not the ones sent: a lo of 0x80010000 comes back as
    // 0x00010000.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          traces.wtrace_ranges[slot].lo, traces.wtrace_ranges[slot].hi);
}

// Removes a range and closes the gap, which renumbers the ones behind it: of slots 0, 1 and 2,
// deleting 0 turns 1 into 0 and 2 into 1. A client must therefore not rely on slot numbers from
// earlier replies after a delete.
void cmd_wtrace_del(int id, const char* line) {
    DebugTraces& traces = debug_traces();
    bool present = false;
    const long slot = debug_field_long(line, "slot", -1, &present);
    // The bounds are tested on the long, before it is narrowed to int, so a huge number cannot
    // wrap round to a valid slot.
    if (!present || slot < 0 || slot >= traces.wtrace_range_count) return send_error(id, "invalid slot");
    // The test on i + 1 keeps the copy inside the live entries; for the last slot the loop does
    // not run and lowering the count is enough.
    for (int i = int(slot); i + 1 < traces.wtrace_range_count; ++i)
        traces.wtrace_ranges[i] = traces.wtrace_ranges[i + 1];
    --traces.wtrace_range_count;
    send_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char*) {
    // The old bounds stay in the array. Readers have to stop at the count, which is what makes
    // them gone.
    debug_traces().wtrace_range_count = 0;
    send_ok(id);
}

// Replaces the whole table with one range in slot 0, whatever was added before, unlike
// cmd_wtrace_add, which appends.
void cmd_wtrace_range(int id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!debug_field_hex(line, "lo", &lo)) return send_error(id, "missing lo");
    if (!debug_field_hex(line, "hi", &hi)) return send_error(id, "missing hi");
    lo &= kPhysical;
    hi &= kPhysical;
    debug_traces().wtrace_ranges[0] = {lo, hi};
    // Equal bounds disarm tracing. They are compared after masking, so 0x80001000 and 0x00001000
    // count as equal and leave the table empty.
    debug_traces().wtrace_range_count = lo != hi ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_ranges(int id, const char*) {
    DebugTraces& traces = debug_traces();
    // A range with a two-digit slot and its comma takes 48 characters, so 64 of them need 3072 and
    // leave room for the head and tail. A larger table needs a larger buffer.
    DebugText text(4096);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, traces.wtrace_range_count);
    for (int i = 0; i < traces.wtrace_range_count; ++i)
        text.add("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, traces.wtrace_ranges[i].lo,
                 traces.wtrace_ranges[i].hi);
    text.add("]}");
    text.send();
}

void cmd_wtrace_dump(int id, const char* line) {
    // A ring without memory answers an error rather than an empty list, so a client can tell the
    // two apart.
    if (!debug_traces().wtrace.memory) return send_error(id, "trace not initialized");
    // debug_field_hex leaves its output alone when the key is absent, so these defaults, the full
    // 32-bit span, are what the reply then shows.
    uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu, ignored = 0;
    debug_field_hex(line, "addr_lo", &ignored);
    debug_field_hex(line, "addr_hi", &ignored);
    debug_field_hex(line, "pc_lo", &pc_lo);
    debug_field_hex(line, "pc_hi", &pc_hi);
    read_keys(line, {"frame_lo", "frame_hi", "newest"});
    DebugText* text = nullptr;
    // dump_buffer has already answered with the error, so a second reply must not be sent here.
    if (!dump_buffer(id, line, 256, 2048, 512, &text)) return;
    text->add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
              "\"entries\":[",
              id, 0ull, 0u, pc_lo, pc_hi);
    text->add("],\"emitted\":%u}", 0u);
    // Sending copies the text into the reply buffer, so the object can be deleted straight after.
    text->send();
    delete text;
}

// Does not need the ring's memory, so it answers where cmd_wtrace_dump would refuse. The range
// count is read live from the table.
void cmd_wtrace_stats(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
        "\"ranges\":%d}",
        id, 0ull, 262144, 0ull, 0ull, debug_traces().wtrace_range_count);
}

// Clears the ring and leaves the armed ranges alone; cmd_wtrace_disarm_all drops those.
void cmd_wtrace_reset(int id, const char*) {
    debug_trace_ring_reset(&debug_traces().wtrace);
    send_ok(id);
}

void cmd_wtrace_boot_dump(int id, const char* line) {
    if (!debug_traces().wtrace_boot.memory) return send_error(id, "boot trace not initialized");
    read_keys(line, {"addr_lo", "addr_hi", "newest"});
    DebugText* text = nullptr;
    if (!dump_buffer(id, line, 256, 1024, 512, &text)) return;
    text->add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id, 0ull, 0u);
    text->add("],\"emitted\":%u}", 0u);
    text->send();
    delete text;
}

void cmd_wtrace_boot_summary(int id, const char* line) {
    if (!debug_traces().wtrace_boot.memory) return send_error(id, "boot trace not initialized");
    read_keys(line, {"addr_lo", "addr_hi", "max_addrs"});
    // Lives on the stack, so its destructor frees the buffer on both ways out.
    DebugText text(512);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
             0ull, 0u, 0, "false");
    text.add("]}");
    text.send();
}

void cmd_wtrace_boot_stats(int id, const char*) {
    const int env_ranges = debug_startup_wtrace_env_ranges();
    char error[192];
    // The text goes between quotes in the reply, where a bare quote or backslash would break the
    // JSON, so it is escaped first.
    json_escape_string(error, sizeof error, debug_startup_wtrace_env_error());
    // The reported ranges are one more than those from the environment: with two environment
    // ranges it says 3.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, 0ull, 0u, 262144, 0ull, 1 + env_ranges, "false", env_ranges, error);
}

void cmd_wtrace_boot_reset(int id, const char*) {
    debug_trace_ring_reset(&debug_traces().wtrace_boot);
    send_ok(id);
}

void cmd_wtrace_all_dump(int id, const char* line) {
    if (!debug_traces().wtrace_all.memory) return send_error(id, "wtrace_all not initialized");
    read_keys(line, {"addr_lo", "addr_hi", "newest"});
    DebugText* text = nullptr;
    if (!dump_buffer(id, line, 256, 2048, 200, &text)) return;
    text->add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, 0ull, 0u);
    text->add("],\"emitted\":%u}", 0u);
    text->send();
    delete text;
}

void cmd_wtrace_all_stats(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id, 0ull,
        4194304, 0ull, 0ull);
}

void cmd_wtrace_all_reset(int id, const char*) {
    debug_trace_ring_reset(&debug_traces().wtrace_all);
    send_ok(id);
}

void cmd_wtrace_trans_dump(int id, const char* line) {
    if (!debug_traces().wtrace_trans.memory) return send_error(id, "wtrace_trans not initialized");
    read_keys(line, {"addr_lo", "addr_hi", "newest", "seq_lo"});
    DebugText* text = nullptr;
    if (!dump_buffer(id, line, 256, 2048, 448, &text)) return;
    text->add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    text->add("],\"emitted\":%d}", 0);
    text->send();
    delete text;
}

void cmd_wtrace_trans_stats(int id, const char*) {
    const int env_ranges = debug_startup_wtrace_env_ranges();
    char error[192];
    json_escape_string(error, sizeof error, debug_startup_wtrace_env_error());
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
        "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
        id, 0ull, 1048576, 0ull, 0ull, 1 + env_ranges, env_ranges, error);
}

void cmd_wtrace_trans_reset(int id, const char*) {
    debug_trace_ring_reset(&debug_traces().wtrace_trans);
    send_ok(id);
}

void cmd_call_focus_dump(int id, const char* line) {
    if (!debug_traces().call_focus.memory) return send_error(id, "call_focus not initialized");
    uint32_t ignored = 0;
    // The two bounds are looked up only when func is absent, so an exact function takes precedence
    // over a span.
    if (!debug_field_hex(line, "func", &ignored)) {
        debug_field_hex(line, "func_lo", &ignored);
        debug_field_hex(line, "func_hi", &ignored);
    }
    read_keys(line, {"seq_lo", "seq_hi", "frame_lo", "frame_hi", "newest"});
    DebugText* text = nullptr;
    // This ring has the largest records: 128 of them need 128 * 1280 + 256 = 164096 bytes, and the
    // most allowed, 512, need 655616.
    if (!dump_buffer(id, line, 128, 512, 1280, &text)) return;
    text->add(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
        "\"entries\":[",
        id, 0ull, 0ull, 0ull, 0ull, 0ull);
    text->add("],\"emitted\":%d}", 0);
    text->send();
    delete text;
}

void cmd_call_focus_stats(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id, 0ull,
        1048576, 0ull, 0ull);
}

void cmd_call_focus_reset(int id, const char*) {
    debug_trace_ring_reset(&debug_traces().call_focus);
    send_ok(id);
}
