// Dispatch statistics and the segment-miss record, the dispatch-table probe and tail, the memory-card manager
// trace, the function entry and exit trace, and the command that ends the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_cmd_internal.h"
#include "diag/diag.h"
#include "diag/diag_state.h"

// Answers debug requests about dispatch, card-manager and function-trace state, each handler
// taking the request id and sending one JSON reply that carries it. Short replies go straight out
// through debug_server_send_fmt, while long ones are built in a DebugText whose data pointer is
// tested before use. The function-trace handlers share the state behind debug_fn_trace(): the
// filter and disable commands change its bounds and active flag, the stats command reads them
// back, and the dump and tail commands refuse to run while their ring is null. Dispatch tail and
// card-manager replies keep the full JSON shape but have no entries.
void cmd_quit(int id, const char*) {
    send_ok(id);
    psx_crash_trace_set_exit_origin("tcp_quit");
    // The reply goes out first; the transport then leaves through the program's normal shutdown.
    debug_server_request_quit();
}

void cmd_dispatch_stats(int id, const char*) {
    // The casts match the 64-bit counters to %llu on platforms where uint64_t is unsigned long.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                          id, (unsigned long long)g_dispatch_static_hits,
                          (unsigned long long)crash_trace_unknown_seq_get(), crash_trace_unknown_unique_count(),
                          (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
}

// A missing, zero or negative tail gives the summary with one row per miss group; a positive tail
// gives that many of the latest records, oldest first.
void cmd_segment_misses(int id, const char* line) {
    constexpr size_t kSize = 512 * 1024;
    const long tail = debug_field_long(line, "tail", 0);
    DebugText text(kSize);
    if (!text.data) return send_error(id, "oom");
    const uint64_t total = psx_segment_miss_total();
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
             psx_segment_miss_unique());
    char row[256];
    if (tail <= 0) {
        constexpr uint32_t kRows = 200;
        // Static storage keeps about 4000 bytes off the stack, but every call shares it, so two
        // calls must not overlap.
        static uint32_t pcs[kRows], homes[kRows], kinds[kRows];
        static uint64_t counts[kRows];
        const uint32_t n = psx_segment_miss_summary(pcs, homes, counts, kinds, kRows);
        text.add("\"summary\":[");
        for (uint32_t i = 0; i < n && i < kRows; ++i) {
            const int len =
                std::snprintf(row, sizeof row,
                              "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "",
                              pcs[i], homes[i], (unsigned long long)counts[i], psx_segment_miss_kind_name(kinds[i]));
            // The row is formatted separately so its length is known before it is added. Stopping
            // at 524175 leaves 113 of the 524288 bytes for the closing brackets, so a cut list is
            // still complete JSON.
            if (len < 0 || text.length + size_t(len) > 524175) break;
            text.add("%s", row);
        }
    } else {
        uint64_t n = uint64_t(tail);
        // With tail 10000 and total 5000, n becomes 5000 here and 4096 below. Capping at total
        // also keeps total - n from wrapping below zero.
        if (n > total) n = total;
        if (n > 4096) n = 4096;
        text.add("\"tail\":%d,\"entries\":[", int(n));
        for (uint64_t i = 0; i < n; ++i) {
            SegmentMissRecord r{};
            // With total 1000 and n 3 the indexes are 997, 998 and 999.
            psx_segment_miss_get(&r, uint32_t(total - n + i));
            const int len = std::snprintf(
                row, sizeof row,
                "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"frame\":%u,\"kind\":\"%s\"}",
                i ? "," : "", (unsigned long long)r.seq, r.target, r.home, r.ra, r.sp, r.frame,
                psx_segment_miss_kind_name(r.kind));
            if (len < 0 || text.length + size_t(len) >= 524128) break;
            text.add("%s", row);
        }
    }
    text.add("]}\n");
    text.send();
}

void cmd_dispatch_check(int id, const char* line) {
    char text[32];
    // Base 0 lets strtoul take "0x10" as 16, "16" as 16 and "010" as 8. A missing addr reads as 0.
    const uint32_t addr = json_get_str(line, "addr", text, sizeof text) ? uint32_t(std::strtoul(text, nullptr, 0)) : 0;
    // The dispatch-tail table holds no entries, only zero words: only address 0 is found.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, addr,
                          addr == 0 ? "true" : "false", 0ull);
}

void cmd_dispatch_tail(int id, const char* line) {
    char count[32];
    json_get_str(line, "count", count, sizeof count);
    // This send opens the JSON object and the next one closes it, so nothing else may be sent
    // between them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id, 0ull, 0);
    debug_server_send_line("]}\n");
}

void cmd_card_mgr_trace(int id, const char*) {
    DebugText text(256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, 0ull, 0ull);
    text.add("]}");
    text.send();
}

void cmd_card_mgr_clear(int id, const char*) { send_ok(id); }

void cmd_fn_filter(int id, const char* line) {
    DebugFnTrace& fn = debug_fn_trace();
    uint32_t lo = 0, hi = 0;
    // A bound that is not given keeps its earlier value, and the trace becomes active even when
    // neither is given. The reply therefore reports the stored pair, not the request.
    if (debug_field_hex(line, "lo", &lo)) fn.filter_lo = lo;
    if (debug_field_hex(line, "hi", &hi)) fn.filter_hi = hi;
    fn.active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id,
                          fn.filter_lo, fn.filter_hi, 1);
}

void cmd_fn_disable(int id, const char*) {
    // Only the flag changes. The bounds survive, so a later cmd_fn_filter without fields resumes
    // with the same range.
    debug_fn_trace().active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void cmd_fn_clear(int id, const char*) {
    DebugFnTrace& fn = debug_fn_trace();
    // Each ring may be null on its own, so each is tested separately. Filter bounds and the active
    // flag are left alone.
    if (fn.entries) std::memset(fn.entries, 0, sizeof(DebugFnEntryRecord) * kDebugFnRingSize);
    if (fn.exits) std::memset(fn.exits, 0, sizeof(DebugFnExitRecord) * kDebugFnRingSize);
    send_ok(id);
}

void cmd_fn_stats(int id, const char*) {
    DebugFnTrace& fn = debug_fn_trace();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,"
        "\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}\n",
        id, 0ull, 0ull, 0, 0ull, 0ull, 0ull, (unsigned long long)kDebugFnRingSize, (unsigned long long)kDebugFnRingSize,
        fn.filter_lo, fn.filter_hi, int(fn.active), 0ull, 0ull, 0ull);
}

namespace {

// Both dumps answer the same empty form; only the record size behind the buffer differs.
void fn_dump(int id, const char* line, const void* ring, size_t per_record) {
    if (!ring) return send_error(id, "not initialized");
    uint64_t seq_lo = 0, seq_hi = 0;
    uint32_t addr_lo = 0, addr_hi = 0;
    int count = 0;
    fn_dump_parse(line, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
    // The buffer grows with the parsed count although no entries are written: 100 records at 640
    // bytes plus 256 for the envelope make 64256 bytes.
    DebugText text(size_t(count) * per_record + 256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
             0ull, 0ull, (unsigned long long)seq_lo, 0ull);
    text.add("],\"emitted\":%d}", 0);
    text.send();
}

}  // namespace

void cmd_fn_entry_dump(int id, const char* line) { fn_dump(id, line, debug_fn_trace().entries, 640); }
void cmd_fn_exit_dump(int id, const char* line) { fn_dump(id, line, debug_fn_trace().exits, 512); }

void cmd_fn_entry_tail(int id, const char* line) {
    if (!debug_fn_trace().entries) return send_error(id, "not initialized");
    long count = debug_field_long(line, "count", 64);
    // Zero and negative counts become 1, and the cap of 256 holds the buffer to 131328 bytes.
    if (count < 2) count = 1;
    if (count > 256) count = 256;
    DebugText text(size_t(count) * 512 + 256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, 0ull);
    text.add("],\"emitted\":%d}", 0);
    text.send();
}
