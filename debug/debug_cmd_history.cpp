// The per-frame history ring and the RAM regions it samples each frame.
#include <cstdio>

#include "debug/debug_cmd_internal.h"
#include "diag/diag_state.h"

namespace {

// s_history_count is the number of the next frame, so once the ring is full the oldest one held
// lies a ring's length below it: a count five above the size gives 5. Until then, and also while
// the ring is empty, the result is 0.
uint64_t oldest_frame(void) {
    return s_history_count > kDebugFrameHistorySize ? s_history_count - kDebugFrameHistorySize : 0;
}

// The valid range is half open, from the oldest frame up to but not including s_history_count.
// With no frames recorded both ends are 0 and nothing passes; an unallocated ring fails too.
bool in_buffer(uint64_t frame) { return s_frame_history && frame >= oldest_frame() && frame < s_history_count; }

// The record of a frame the ring still holds, or null.
const DebugFrameRecord* held_record(uint64_t frame) {
    // The range test must come first, since it also rules out a null ring before the slot is
    // indexed.
    if (!in_buffer(frame)) return nullptr;
    const DebugFrameRecord& r = s_frame_history[frame % kDebugFrameHistorySize];
    // A slot can hold another frame's number even when the range test passes, so the number is
    // checked as well. The record keeps 32 bits, hence the cast before comparing.
    return r.frame == uint32_t(frame) ? &r : nullptr;
}

// The start and end keys shared by the range commands; false after answering the error.
bool frame_span(int id, const char* line, long* start, long* end) {
    // After true, both values are 0 or more and at most 200 frames apart. After false, the error
    // has been sent and the caller must simply return.
    bool has_start = false, has_end = false;
    *start = debug_field_long(line, "start", -1, &has_start);
    *end = debug_field_long(line, "end", -1, &has_end);
    if (!has_end || !has_start || *start < 0 || *end < 0) {
        send_error(id, "missing start/end");
        return false;
    }
    // Both ends are included, so 0 to 199 is the longest span and 0 to 200 is refused. An end
    // below start passes, and the callers then send an empty list.
    if (*end - *start >= 200) {
        send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

void cmd_history(int id, const char*) {
    // Copied once so that count and newest agree. An empty history reports newest as 0, not the
    // huge number that 0 - 1 would wrap to, so a reader has to look at count first.
    const uint64_t count = s_history_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)count, (unsigned long long)oldest_frame(),
                          (unsigned long long)(count ? count - 1 : 0));
}

void cmd_get_frame(int id, const char* line) {
    const long frame = debug_field_long(line, "frame", -1);
    if (frame < 0) return send_error(id, "missing frame");
    // Tested apart from held_record, which returns null in both cases, so that a frame out of
    // range and a slot with another frame's number get different errors.
    if (!in_buffer(uint64_t(frame))) return send_error(id, "frame not in buffer");
    const DebugFrameRecord* r = held_record(uint64_t(frame));
    if (!r) return send_error(id, "frame record mismatch");
    DebugText text(8192);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
             "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
             "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
             "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
             "\"last_func\":\"%s\",\"gpr\":[",
             id, r->frame, r->verify, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, int(r->disp_x),
             int(r->disp_y), int(r->disp_w), int(r->disp_h), int(r->disp_disabled), unsigned(r->pad_buttons),
             unsigned(r->sio_stat), unsigned(r->sio_ctrl), r->dispatch_count, (unsigned long long)r->dispatch_total,
             r->last_func);
    for (int i = 0; i < 32; ++i) text.add("%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    text.add("]}");
    text.send();
}

// Sends one short object for each frame of the span, including frames the ring no longer holds.
void cmd_frame_range(int id, const char* line) {
    long start = 0, end = 0;
    if (!frame_span(id, line, &start, &end)) return;
    // Sized for the longest span that frame_span lets through: 200 frames at 256 bytes, plus 256.
    DebugText text(51456);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"frames\":[", id);
    for (long f = start; f <= end; ++f) {
        const char* sep = f > start ? "," : "";
        // A frame that is not held gets a placeholder instead of being left out, so the list
        // always has end - start + 1 entries when end is not below start.
        if (const DebugFrameRecord* r = held_record(uint64_t(f)))
            text.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", sep,
                     r->frame, r->verify, r->sr, r->i_stat, unsigned(r->pad_buttons));
        else
            text.add("%s{\"frame\":%d,\"available\":false}", sep, int(f));
    }
    text.add("]}");
    text.send();
}

// A compact form of cmd_frame_range with short keys and two more values, the interrupt mask and
// the dispatch count.
void cmd_frame_timeseries(int id, const char* line) {
    long start = 0, end = 0;
    if (!frame_span(id, line, &start, &end)) return;
    // Again 200 frames plus 256, here at 320 bytes each.
    DebugText text(64256);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (long f = start; f <= end; ++f) {
        const char* sep = f > start ? "," : "";
        // Missing frames become null, which keeps position and frame number in step: with start
        // 100, element 3 is frame 103.
        if (const DebugFrameRecord* r = held_record(uint64_t(f)))
            text.add("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                     "\"dc\":%u}",
                     sep, r->frame, r->verify, r->sr, r->i_stat, r->i_mask, unsigned(r->pad_buttons),
                     r->dispatch_count);
        else
            text.add("%snull", sep);
    }
    text.add("]}");
    text.send();
}

void cmd_first_failure(int id, const char*) {
    // Walks from the oldest frame to the newest, so the first match is the earliest failure still
    // held; older ones may have been overwritten. A null ring ends the loop at once.
    for (uint64_t f = oldest_frame(); s_frame_history && f < s_history_count; ++f) {
        const DebugFrameRecord* r = held_record(f);
        // Only a verify value of exactly 0 counts as a failure. Frames whose record does not match
        // are passed over.
        if (r && r->verify == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                  r->diff_count);
            return;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// Answers from the RAM copies stored with a frame, not from current memory, so only addresses
// inside a region sampled for that frame can be read.
void cmd_read_frame_ram(int id, const char* line) {
    const long frame = debug_field_long(line, "frame", -1);
    if (frame < 0) return send_error(id, "missing frame");
    if (!s_frame_history) return send_error(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!debug_field_hex(line, "addr", &addr)) return send_error(id, "missing addr");
    long len = debug_field_long(line, "len", 1);
    // Anything below 2, zero and negative values included, reads one byte; the upper bound is the
    // size of one region.
    if (len < 2) len = 1;
    if (len > 128) len = 128;
    if (!in_buffer(uint64_t(frame))) return send_error(id, "frame not in buffer");
    // The slot is read as it stands: its frame number is not compared with the one asked for.
    const DebugFrameRecord& r = s_frame_history[uint64_t(frame) % kDebugFrameHistorySize];
    for (int k = 0; k < 4; ++k) {
        // The base comes from the record, not from the current slot settings, so a frame stays
        // readable by the addresses that were in force when it was stored.
        const uint32_t base = r.snap_addr[k];
        // A base of 0 marks an unused region. The whole request must lie inside one region: with
        // base 0x1000, address 0x1070 and length 16 end exactly at 0x1080 and pass, while length
        // 17 does not. If regions overlap, the lowest slot answers.
        if (!base || base > addr || uint32_t(addr + uint32_t(len)) > uint32_t(base + 128u)) continue;
        // Two digits for each of up to 128 bytes, and the terminator.
        char hex[257];
        // Each call writes two digits and a terminator, which the next call overwrites.
        for (long i = 0; i < len; ++i) std::snprintf(hex + 2 * i, 3, "%02x", r.snap[k][addr - base + uint32_t(i)]);
        hex[2 * len] = '\0';
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id,
                              int(frame), addr, int(len), hex);
        return;
    }
    send_error(id, "address not in any snapshot region for this frame");
}

// Chooses what later frames sample in one of the four slots; records already in the ring keep
// their own addresses and bytes.
void cmd_set_snapshot(int id, const char* line) {
    bool present = false;
    const long slot = debug_field_long(line, "slot", -1, &present);
    if (!present || slot < 0 || slot > 3) return send_error(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!debug_field_hex(line, "addr", &addr)) return send_error(id, "missing addr");
    debug_frame_samples().addrs[slot] = addr;
    // Address 0 switches the slot off, so there is no separate command for that.
    debug_frame_samples().active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, int(slot), addr);
}

void cmd_get_snapshots(int id, const char*) {
    // Shows the current settings, which may differ from the regions stored with an older frame.
    DebugFrameSamples& samples = debug_frame_samples();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":1,"
        "\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":3,"
        "\"addr\":\"0x%08X\",\"active\":%d}]}",
        id, samples.addrs[0], int(samples.active[0]), samples.addrs[1], int(samples.active[1]), samples.addrs[2],
        int(samples.active[2]), samples.addrs[3], int(samples.active[3]));
}
