// The core's verification and trace facilities as the debugger steers and reads them: block and function lockstep,
// the parity trace of thread and dispatch events, the device trace of interrupt sources and the crossing probe.
// Each command applies its settings first, then reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cpu/dirty_ram.h"
#include "cpu/lockstep.h"
#include "debug/debug_cmd_internal.h"
#include "diag/diag.h"

namespace {

// 12 MiB, the text limit of both dump commands. Their loops stop short of it to keep room for the
// closing members, so the margins there must change along with this value.
constexpr size_t kTraceText = 12582912;

// Owns a malloc block for a snapshot of records. No constructors run, so T must be a plain record
// type that is filled before it is read. Copying is deleted because two owners would free the same
// block.
template <typename T>
struct TraceHeapArray {
    // The extra byte keeps the request above zero: malloc(0) may return null, which the callers
    // would take for a lack of memory.
    explicit TraceHeapArray(size_t n) : data(static_cast<T*>(std::malloc(n * sizeof(T) + 1))) {}
    ~TraceHeapArray() { std::free(data); }
    TraceHeapArray(const TraceHeapArray&) = delete;
    TraceHeapArray& operator=(const TraceHeapArray&) = delete;
    T* data;
};

// Shared body of the two lockstep commands, which differ in their setters, report function, buffer
// size and reply key. The report's text becomes the value of that key, so it has to be a complete
// JSON value.
void lockstep_common(int id, const char* line, void (*record_only)(int), void (*window)(uint32_t, uint32_t),
                     int (*report)(char*, int), int size, const char* key) {
    const long ro = debug_field_long(line, "record_only", -1);
    const long lo = debug_field_long(line, "lo", -1), hi = debug_field_long(line, "hi", -1);
    // A non-negative number is passed on as it is, not just 0 and 1; a missing or negative one
    // leaves the mode alone.
    if (ro >= 0) record_only(int(ro));
    // The window needs both ends: with only "lo" or only "hi" in the line, the current window
    // stays.
    if (lo >= 0 && hi >= 0) window(uint32_t(lo), uint32_t(hi));
    std::unique_ptr<char[]> json(new (std::nothrow) char[size_t(size)]);
    if (!json) return send_error(id, "oom");
    // Makes the buffer a valid empty string before the report runs, as the report's return value
    // is not used.
    json[0] = 0;
    report(json.get(), size);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, json.get());
}

void arm_if_flag(const char* line, void (*arm)(int)) {
    bool present = false;
    const long v = debug_field_long(line, "arm", -1, &present);
    // Acts on 0 and 1 alone, so a control command without "arm" reports the state without changing
    // it.
    if (present && (v == 0 || v == 1)) arm(int(v));
}

}  // namespace

void cmd_lockstep(int id, const char* line) {
    lockstep_common(id, line, ls_set_record_only, ls_set_window, ls_get_diverge_json, 4096, "lockstep");
}

void cmd_lockstep_func(int id, const char* line) {
    lockstep_common(id, line, ls_func_set_record_only, ls_func_set_window, ls_get_func_json, 8192, "lockstep_func");
}

void cmd_parity_ctl(int id, const char* line) {
    // Reset comes before arm, so when a line carries both, the arm setting is applied last and is
    // what the reply shows.
    if (debug_field_long(line, "reset", 0) != 0) parity_trace_reset();
    arm_if_flag(line, parity_trace_arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), (unsigned long long)parity_trace_total());
}

void cmd_devtrace_ctl(int id, const char* line) {
    // Same order as in cmd_parity_ctl: reset first, then arm. The reply has no "frozen" member.
    if (debug_field_long(line, "reset", 0) != 0) device_trace_reset();
    arm_if_flag(line, device_trace_arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed(),
                          (unsigned long long)device_trace_total());
}

void cmd_parity_dump(int id, const char* line) {
    // The ring size is both the default and the ceiling, so a dump without "count" asks for the
    // whole ring.
    const long count = debug_clamp_count(debug_field_long(line, "count", long(kParityRingSize)), long(kParityRingSize));
    const bool transitions = debug_field_long(line, "transitions", 0) != 0;
    TraceHeapArray<ParityTraceRecord> entries{size_t(count)};
    if (!entries.data) return send_error(id, "oom");
    DebugText text(kTraceText);
    if (!text.data) return send_error(id, "oom");
    // Copies the records out before formatting, after both allocations have succeeded. It may
    // return fewer than requested, so the loop runs to copied and not to count.
    const uint32_t copied = parity_trace_get(entries.data, uint32_t(count));
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
             (unsigned long long)parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), copied);
    uint32_t emitted = 0, reps = 1;
    for (uint32_t i = 0; i < copied; ++i) {
        const ParityTraceRecord& e = entries.data[i];
        // With transitions set, a run of kind 0 records with equal watched_epc, watched_state and
        // watch values shrinks to its last record. For A A A B B, the first two add to reps, the
        // third prints A with reps 3, and the fifth prints B with reps 2. The last record has no
        // successor to compare with, so the final run is printed too.
        if (transitions && i + 1 < copied) {
            const ParityTraceRecord& next = entries.data[i + 1];
            if (e.kind == 0 && next.kind == 0 && e.watched_epc == next.watched_epc &&
                e.watched_state == next.watched_state &&
                std::memcmp(e.watch_value, next.watch_value, sizeof e.watch_value) == 0) {
                ++reps;
                // Fields outside the comparison, such as pc, sp and cycle, may differ within a
                // run; the values shown are those of its last record.
                continue;
            }
        }
        // Stops when fewer than 2048 bytes remain, which is more than one row and the tail need.
        // "emitted" may therefore be below "count", as it also is when runs are folded.
        if (text.length > 12580864u) break;
        text.add("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                 "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                 "\"target\":\"0x%08X\",\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
                 "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
                 "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],"
                 "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
                 emitted ? "," : "", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle,
                 transitions ? reps : 1u, parity_kind_str(e.kind), e.tcb, e.pc, e.ra, e.sp, e.watched_epc,
                 e.watched_state, e.arg, e.watch_value[0], e.watch_value[1], e.watch_value[2], e.watch_value[3],
                 e.watch_value[4], e.watch_value[5], e.watch_pc[0], e.watch_pc[1], e.watch_pc[2], e.watch_pc[3],
                 e.watch_pc[4], e.watch_pc[5], (unsigned long long)e.watch_cycle[0],
                 (unsigned long long)e.watch_cycle[1], (unsigned long long)e.watch_cycle[2],
                 (unsigned long long)e.watch_cycle[3], (unsigned long long)e.watch_cycle[4],
                 (unsigned long long)e.watch_cycle[5], e.watch_frame[0], e.watch_frame[1], e.watch_frame[2],
                 e.watch_frame[3], e.watch_frame[4], e.watch_frame[5], e.watch_tcb[0], e.watch_tcb[1], e.watch_tcb[2],
                 e.watch_tcb[3], e.watch_tcb[4], e.watch_tcb[5]);
        ++emitted;
        // The next run starts counting at 1, for its own first record.
        reps = 1;
    }
    text.add("],\"emitted\":%u}\n", emitted);
    text.send();
}

void cmd_devtrace_dump(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 65536), long(kDeviceRingSize));
    char bound[32];
    // The bounds are taken as strings because cycle numbers are 64-bit and long may be narrower.
    // Base 0 accepts decimal and 0x forms, so "0x1000" is 4096. Without bounds the range starts at
    // 0 and ends at the largest 64-bit value.
    const uint64_t lo = json_get_str(line, "cyc_lo", bound, sizeof bound) ? std::strtoull(bound, nullptr, 0) : 0;
    const uint64_t hi = json_get_str(line, "cyc_hi", bound, sizeof bound) ? std::strtoull(bound, nullptr, 0) : ~0ull;
    const long src = debug_field_long(line, "src", -1);
    TraceHeapArray<DeviceTraceRecord> events{size_t(count)};
    if (!events.data) return send_error(id, "oom");
    DebugText text(kTraceText);
    if (!text.data) return send_error(id, "oom");
    const uint32_t copied = device_trace_get(events.data, uint32_t(count));
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
             (unsigned long long)device_trace_total(), device_trace_is_armed(), copied);
    uint32_t emitted = 0;
    // Keeps at least 256 bytes free before a row is added, for that row and the closing members.
    for (uint32_t i = 0; i < copied && text.length + 256 <= kTraceText; ++i) {
        const DeviceTraceRecord& e = events.data[i];
        // The range includes lo and excludes hi: 100 and 200 select cycles 100 to 199. A negative
        // src accepts every source. The filters see just the copied records, so "count" is the
        // number before filtering and "emitted" the number after it.
        if (e.cycle < lo || e.cycle >= hi || (src >= 0 && e.source != uint32_t(src))) continue;
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                 emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.source,
                 device_source_str(e.source), e.detail);
        ++emitted;
    }
    text.add("],\"emitted\":%u}\n", emitted);
    text.send();
}

void cmd_xprobe(int id, const char*) {
    std::unique_ptr<char[]> json(new (std::nothrow) char[56000]);
    if (!json) return send_error(id, "oom");
    // An empty string to print should the probe write nothing.
    json[0] = 0;
    dirty_ram_xprobe_json(json.get(), 56000);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, json.get());
}

void cmd_xprobe_arm(int id, const char* line) {
    // All three values are passed on each time, so an omitted field arms the probe with 0 instead
    // of keeping the earlier setting.
    const int frame_trip = int(debug_field_long(line, "frame_trip", 0));
    const int stack_kb = int(debug_field_long(line, "stk_kb", 0));
    const int warmup = int(debug_field_long(line, "warmup", 0));
    dirty_ram_xprobe_arm(frame_trip, stack_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stack_kb, warmup);
}

void cmd_xprobe_watch(int id, const char* line) {
    char targets[512];
    // Without "targets" the watch list is left alone and the command just lists it.
    if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    char list[768];
    size_t n = 0;
    list[0] = 0;
    const int count = dirty_ram_xprobe_watch_count();
    // The first address takes 12 characters and later ones 13, so the loop ends after 58 addresses
    // at length 753, within the 768 bytes. "count" still gives the full number.
    for (int i = 0; i < count && n < 744; ++i) {
        uint32_t address = 0;
        if (!dirty_ram_xprobe_watch_get(i, &address)) break;
        n += size_t(std::snprintf(list + n, sizeof list - n, "%s\"0x%08X\"", i ? "," : "", address));
    }
    // An empty list adds a note to the reply, so that an empty dump is not mistaken for a sign
    // that the game made no calls.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list,
                          count ? ""
                                : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                                  "of what the game calls; pass targets=0x... to watch\"");
}
