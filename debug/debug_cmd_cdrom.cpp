// The CD-ROM controller as it stands and as it was: registers and read state, the last delivered sector, the
// sector, command and event histories and the sector-timing records. All only read, except the three clears.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_cmd_internal.h"
#include "disc/cdrom.h"

namespace {

// A frame passes when it lies within the bounds; a negative bound bounds nothing.
bool frame_within(uint32_t frame, long lo, long hi) {
    // Both sides are widened to 64 bits, so a frame above 0x7FFFFFFF does not turn negative. The
    // bounds are inclusive: lo 100 and hi 100 pass frame 100 alone.
    if (lo >= 0 && int64_t(frame) < int64_t(lo)) return false;
    if (hi >= 0 && int64_t(frame) > int64_t(hi)) return false;
    return true;
}

// The record stores its kind as a letter; any other value still prints as "unknown", so the entry
// is not lost.
const char* command_kind_text(uint8_t kind) {
    switch (kind) {
    case 'C': return "exec";
    case 'Q': return "queued";
    default: return "unknown";
    }
}

// Case matters here: 'S' is a sector and 's' a skipped one, 'D' is dma and 'd' a cdda sector.
const char* trace_kind_text(uint8_t kind) {
    switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

// Byte items "0x%02X" in quotes, comma-joined, while the text stays below `limit`.
void add_byte_items(DebugText& text, const uint8_t* bytes, unsigned count, size_t limit) {
    // The limit is tested before an item and not after it. An item is at most 7 characters with
    // its comma, so the text can end up to 6 past the limit, and callers choose the limit with
    // that in mind.
    for (unsigned i = 0; i < count && text.length < limit; ++i) text.add("%s\"0x%02X\"", i ? "," : "", bytes[i]);
}

}  // namespace

// Takes one snapshot and prints everything from it, without going back to the controller between
// fields. Some keys differ from the fields behind them: "seq" is trace_seq, "sector_read_pos" is
// sector_pos and "int1_pending_now" is dataready_deferred.
void cmd_cdrom_state(int id, const char*) {
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
        "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,"
        "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
        "\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,"
        "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
        "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
        "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, (unsigned long long)s.trace_seq, s.has_disc, unsigned(s.index), s.stat, s.request, s.irq_enable, s.irq_flag,
        s.mode, s.param_count, s.response_read, s.response_count, s.sector_available, s.sector_pos, s.sector_size,
        s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay,
        (unsigned long long)s.read_hold_cycles, (unsigned long long)s.read_hold_events,
        (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost, unsigned(s.dataready_deferred),
        (unsigned long long)s.accel_consumer_waits, (unsigned long long)s.accel_consumer_wait_cycles,
        (unsigned long long)s.ring_starved, (unsigned long long)s.ring_dropped, unsigned(s.filter_file),
        unsigned(s.filter_channel), unsigned(s.muted), unsigned(s.seek_min), unsigned(s.seek_sec),
        unsigned(s.seek_sect), s.pending_cmd, s.pending_active, s.pending_delay, s.pending_phase, s.last_sector_lba,
        s.last_sector_size, s.last_sector_frame, s.last_sector_mode, unsigned(s.last_sector_have_raw), s.i_stat);
}

// Copies the bytes first, so that the text can be sized by what really came back. The reply
// describes both the sector in the buffer now ("current") and the last delivered one ("last"), and
// gives the offset after its clamping.
void cmd_cdrom_sector_dump(int id, const char* line) {
    long offset = debug_field_long(line, "offset", 0);
    // A negative offset starts at the beginning of the sector; it is not an error here, unlike in
    // card_buffer_dump.
    if (offset < 0) offset = 0;
    const long len = debug_clamp_count(debug_field_long(line, "len", 128), 2340);
    // The nothrow form returns null on failure, so the client gets an "oom" reply; plain new would
    // throw out of the command.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(len)]);
    if (!bytes) return send_error(id, "oom");
    CdromLastSectorInfo info{};
    // An offset past anything a sector holds copies nothing; it is not narrowed into a small one.
    const uint32_t at = offset > 0x7FFFFFFFL ? 0x7FFFFFFFu : uint32_t(offset);
    uint32_t b = cdrom_debug_copy_last_sector(at, uint32_t(len), bytes.get(), &info);
    // The loop below indexes the array by this count, so it is held to the length that was
    // allocated.
    if (b > uint32_t(len)) b = uint32_t(len);
    // Two digits for each byte plus 512 for the header and the closing: the default 128 bytes give
    // 768.
    DebugText text(size_t(b) * 2 + 512);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
             "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,\"hex\":\"",
             id, info.slot_available, info.slot_pos, info.slot_size, info.last_lba, info.last_size, info.last_frame,
             info.last_mode, unsigned(info.last_have_raw), int(at), b);
    for (uint32_t i = 0; i < b; ++i) text.add("%02x", bytes[i]);
    text.add("\"}");
    text.send();
}

// Walks the ring from the newest record back to the oldest one still held. count limits the
// records printed and not those looked at, so with an lba filter the search may go through the
// whole ring.
void cmd_cdrom_sector_history(int id, const char* line) {
    // The share of the text set aside for one record. It sizes the buffer and also stops the loop,
    // so a longer record format needs a larger value here.
    constexpr size_t kRecordBudget = 760;
    const long count = debug_clamp_count(debug_field_long(line, "count", 64), long(kCdromSectorHistorySize));
    uint32_t lba_filter = 0;
    // The value is read as hex. Whether a filter applies comes from the return value and not from
    // the number, so sector 0 can be asked for.
    const bool filtered = debug_field_hex(line, "lba", &lba_filter);
    // The default 64 records give 64 * 760 + 256 = 48896 bytes.
    DebugText text(size_t(count) * kRecordBudget + 256);
    if (!text.data) return send_error(id, "oom");
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    // Sequence numbers run from 0 to total - 1, and the ring keeps the last
    // kCdromSectorHistorySize of them. Until it has filled once, the oldest is 0.
    const uint64_t oldest = total >= kCdromSectorHistorySize ? total - kCdromSectorHistorySize : 0;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = total;
         ring && seq > oldest && emitted < count && text.length < text.capacity - kRecordBudget;) {
        // total is the number the next record will get, so the step down comes before the first
        // access.
        --seq;
        // The mask picks the right entry only while the ring size is a power of two.
        const CdromSectorRecord& r = ring[seq & (kCdromSectorHistorySize - 1)];
        // An entry whose own number differs does not hold the record sought and is passed over
        // without using up count. The lba is compared as unsigned, so a negative one matches its
        // 32-bit hex form: -1 is FFFFFFFF.
        if (r.seq != seq || (filtered && uint32_t(r.lba) != lba_filter)) continue;
        text.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                 "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                 "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                 "\"bytes_len\":%u,\"hex\":\"",
                 emitted ? "," : "", (unsigned long long)r.seq, r.lba, r.size, r.frame, r.mode, unsigned(r.have_raw),
                 r.raw_mode, unsigned(r.xa_file), unsigned(r.xa_channel), r.xa_submode, r.xa_coding,
                 unsigned(r.data_delivered), unsigned(r.xa_audio_delivered), unsigned(r.skip_reason),
                 unsigned(r.bytes_len));
        // "bytes_len" is printed as recorded, while the hex stops at what the record's array can
        // hold, so the hex may cover fewer bytes than the length says.
        const unsigned shown = r.bytes_len < sizeof r.bytes ? r.bytes_len : unsigned(sizeof r.bytes);
        // Room for two digits and the terminator is checked for each byte, so the dump ends on a
        // whole byte.
        for (unsigned i = 0; i < shown && text.length + 3 < text.capacity; ++i) text.add("%02x", r.bytes[i]);
        text.add("\"}");
        ++emitted;
    }
    text.add("],\"emitted\":%d}", emitted);
    text.send();
}

void cmd_cdrom_sector_history_clear(int id, const char*) {
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

// Newest first like the sector history, with a range of frames as the filter. Commands outside the
// range do not use up count, so the search goes on to older ones.
void cmd_cdrom_command_history(int id, const char* line) {
    // Covers the fixed fields and both byte lists of one command; the buffer size and the loop's
    // stop both rest on it. The default 128 commands take 128 * 800 + 256 = 102656 bytes.
    constexpr size_t kRecordBudget = 800;
    const long count = debug_clamp_count(debug_field_long(line, "count", 128), long(kCdromCommandHistorySize));
    const long frame_lo = debug_field_long(line, "frame_lo", -1);
    const long frame_hi = debug_field_long(line, "frame_hi", -1);
    DebugText text(size_t(count) * kRecordBudget + 256);
    if (!text.data) return send_error(id, "oom");
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = total >= kCdromCommandHistorySize ? total - kCdromCommandHistorySize : 0;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = total;
         ring && seq > oldest && emitted < count && text.length < text.capacity - kRecordBudget;) {
        --seq;
        const CdromCommandRecord& r = ring[seq & (kCdromCommandHistorySize - 1)];
        // The order of the tests matters only for reading: a record with the wrong number is stale
        // or unset, so its frame means nothing.
        if (r.seq != seq || !frame_within(r.frame, frame_lo, frame_hi)) continue;
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                 "\"params\":[",
                 emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame,
                 command_kind_text(r.kind), r.cmd, unsigned(r.param_count));
        // "param_count" was printed as recorded; the list shows at most 16 bytes. Sixteen items
        // take 16 * 7 - 1 = 111 characters.
        add_byte_items(text, r.params, r.param_count < 16 ? r.param_count : 16, text.capacity - 96);
        text.add("],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                 "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                 "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                 "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                 r.stat, r.request, r.irq_enable, r.irq_flag, r.mode, unsigned(r.seek_min), unsigned(r.seek_sec),
                 unsigned(r.seek_sect), unsigned(r.read_min), unsigned(r.read_sec), unsigned(r.read_sect), r.read_cmd,
                 unsigned(r.reading), r.pending_cmd, unsigned(r.pending_active), r.queued_cmd, unsigned(r.queued),
                 r.func, r.pc, r.i_stat);
        // The same bound of 16 applies to the response. The smaller reserve is enough here, as
        // only the brackets that close the entry follow.
        add_byte_items(text, r.response, r.response_count < 16 ? r.response_count : 16, text.capacity - 16);
        text.add("]}");
        ++emitted;
    }
    text.add("],\"emitted\":%d}", emitted);
    text.send();
}

void cmd_cdrom_command_history_clear(int id, const char*) {
    cdrom_debug_clear_command_history();
    send_ok(id);
}

// Prints oldest first, unlike the two histories. The window of the last count records is fixed
// before the frame bounds are applied, so a narrow range can return few entries or none even when
// older records in the ring would match.
void cmd_cdrom_trace_dump(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 256), long(kCdromTraceSize));
    const long frame_lo = debug_field_long(line, "frame_lo", -1);
    const long frame_hi = debug_field_long(line, "frame_hi", -1);
    // 640 bytes a record; the text gets 256 more for the header. The loop's stop is computed from
    // this value and not from the capacity.
    const size_t budget = size_t(count) * 640;
    DebugText text(budget + 256);
    if (!text.data) return send_error(id, "oom");
    const CdromTraceRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const uint64_t oldest = total >= kCdromTraceSize ? total - kCdromTraceSize : 0;
    // The start of the window: a total of 1000 with a count of 256 starts at 744. With fewer
    // records than count it starts at 0, since the unsigned subtraction would wrap.
    const uint64_t wanted = total >= uint64_t(count) ? total - uint64_t(count) : 0;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    int emitted = 0;
    // Starts at the later of the two limits, so records already overwritten are not asked for.
    // Stopping at budget - 384 leaves more than 640 bytes, one record's share, below the capacity
    // of budget + 256. With a count of 1 the stop is at 256, which the header stays under, so that
    // record is still printed.
    for (uint64_t seq = wanted > oldest ? wanted : oldest; ring && seq < total && text.length < budget - 384; ++seq) {
        const CdromTraceRecord& r = ring[seq & (kCdromTraceSize - 1)];
        // A mismatched number means the entry belongs to another turn of the ring or was never
        // filled.
        if (r.seq != seq || !frame_within(r.frame, frame_lo, frame_hi)) continue;
        text.add("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                 "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                 "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                 "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                 "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                 "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                 emitted ? "," : "", (unsigned long long)r.seq, trace_kind_text(r.kind), r.addr, r.val, unsigned(r.w),
                 r.func, r.pc, r.frame, r.i_stat, unsigned(r.index), r.stat, r.request, r.irq_enable, r.irq_flag,
                 r.mode, unsigned(r.param_count), unsigned(r.response_read), unsigned(r.response_count),
                 unsigned(r.sector_available), r.sector_pos, r.sector_size, r.pending_cmd, unsigned(r.pending_active),
                 r.pending_delay, unsigned(r.reading), r.read_cmd, r.read_delay);
        ++emitted;
    }
    text.add("],\"emitted\":%d}", emitted);
    text.send();
}

void cmd_cdrom_trace_clear(int id, const char*) {
    cdrom_debug_clear_trace();
    send_ok(id);
}

// Sends each record as it goes, without building a text first, and fetches it by number from its
// owner, so there is no ring pointer or mask here. The lba bounds narrow the chosen tail and do
// not reach further back to fill it.
void cmd_cdrom_timing_dump(int id, const char* line) {
    const long tail = debug_clamp_count(debug_field_long(line, "tail", 1024), long(kCdromTimingSize));
    const long lba_lo = debug_field_long(line, "lba_lo", -1);
    const long lba_hi = debug_field_long(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // n is never above total, so total - n below cannot wrap: 10 records with the default tail of
    // 1024 give n = 10 and a start at 0.
    const uint64_t n = total < uint64_t(tail) ? total : uint64_t(tail);
    int sent = 0;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        CdromTimingRecord r{};
        // The owner may no longer have a record of that number; it is left out and the list goes
        // on.
        if (!cdrom_timing_record(seq, &r)) continue;
        // Compared as signed 64-bit values, so a record with a negative lba fails a lower bound of
        // 0.
        if (lba_lo >= 0 && int64_t(r.lba) < int64_t(lba_lo)) continue;
        if (lba_hi >= 0 && int64_t(r.lba) > int64_t(lba_hi)) continue;
        // The last six fields are bits 0 to 5 of flags in printed order: flags of 0x21 give "data"
        // 1 and "intc_seen" 1 and zeros between. sent++ yields the old value, so the first record
        // gets no comma.
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
            "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
            sent++ ? "," : "", (unsigned long long)r.seq, r.lba, r.frame, (unsigned long long)r.due,
            (unsigned long long)r.buffer, (unsigned long long)r.irq_arm, (unsigned long long)r.intc,
            unsigned(r.flags & 1u), unsigned((r.flags >> 1) & 1u), unsigned((r.flags >> 2) & 1u),
            unsigned((r.flags >> 3) & 1u), unsigned((r.flags >> 4) & 1u), unsigned((r.flags >> 5) & 1u));
    }
    debug_server_send_line("]}\n");
}
