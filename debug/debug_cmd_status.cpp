// Run-time switches and status: each handler makes its change first, then reports the state after it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bus/bus.h"
#include "config/game_options.h"
#include "debug/debug_cmd_internal.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "disc/cdrom.h"
#include "disc/resident_pack.h"
#include "mods/launch_timing.h"
#include "mods/mod_api_memory.h"
#include "savestate/netplay.h"
#include "timing/timing.h"
#include "xlate/text_xlate.h"

namespace {

// An on/off field is acted upon only when it is 0 or 1; -1 otherwise.
int on_off(const char* line, const char* key) {
    // -1 is both the default and the "leave it alone" result: "enable":1 gives 1, while
    // "enable":2, a negative number or a missing field gives -1, which the callers' >= 0 tests
    // skip. A command without a usable field is therefore a plain status query.
    bool present = false;
    const long v = debug_field_long(line, key, -1, &present);
    return present && (v == 0 || v == 1) ? int(v) : -1;
}

// The reply around a service's own JSON members.
void reply_members(int id, const char* members, bool extra_line) {
    // The members text is pasted in unchanged, so a service must hand over bare key and value
    // pairs without outer braces. extra_line puts a newline into the payload itself;
    // cmd_warm_cd_route is the one caller that asks for it.
    debug_server_send_fmt(extra_line ? "{\"id\":%d,\"ok\":true,%s}\n" : "{\"id\":%d,\"ok\":true,%s}", id, members);
}

}  // namespace

void cmd_data_shards(int id, const char* line) {
    const int on = on_off(line, "enable");
    if (on >= 0) ds_set_enabled(on);
    // Starts as an empty string, so there is terminated text to print even if the service writes
    // nothing.
    char stats[1024] = "";
    ds_stats_json(stats, sizeof stats);
    reply_members(id, stats, false);
}

// The three switches are independent: a field that is missing or not 0 or 1 leaves its own switch
// as it was, so a line with just "horizon":0 changes the horizon setting and nothing else.
void cmd_vsync_query_hle(int id, const char* line) {
    const int enable = on_off(line, "enable");
    const int horizon = on_off(line, "horizon");
    const int extra = on_off(line, "extra");
    if (enable >= 0) psx_vsync_query_hle_set_enabled(enable);
    if (horizon >= 0) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra >= 0) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char stats[512] = "";
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    reply_members(id, stats, false);
}

void cmd_warm_cd_route(int id, const char* line) {
    const int on = on_off(line, "enable");
    if (on >= 0) cdrom_warm_route_set_enabled(on);
    char stats[512] = "";
    cdrom_warm_route_stats_json(stats, sizeof stats);
    reply_members(id, stats, true);
}

void cmd_idle_skip(int id, const char* line) {
    const int on = on_off(line, "enable");
    if (on >= 0) psx_idle_skip_set_enabled(on);
    // The counters come straight from the globals, read after the switch is set. The casts are
    // needed because %llu expects unsigned long long, whatever type the platform uses for a 64-bit
    // counter.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
        "\"last_quantum\":%u}",
        id, g_idle_skip_enabled, (unsigned long long)g_idle_skip_count, (unsigned long long)g_idle_skip_cycles,
        g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

// Reads no fields and changes nothing, so it can be sent at any time; two pings with different
// frame numbers show that the frame counter is moving.
void cmd_ping(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
        "\"segment_miss_total\":%llu}",
        id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
        crash_trace_unknown_unique_count(), (unsigned long long)psx_segment_miss_total());
}

void cmd_xlate(int id, const char* line) {
    constexpr int32_t kSize = 1048576;
    // One mebibyte is a lot for a thread's stack, so the buffer is static. Calls share it, which
    // means this handler must not run on two threads at once.
    static char s_xlate_text[kSize];
    char sub[32];
    if (!json_get_str(line, "sub", sub, sizeof sub)) std::snprintf(sub, sizeof sub, "%s", "stats");
    const int32_t n = text_xlate_debug_json(sub, s_xlate_text, kSize);
    // Places the terminator from the returned length, clamped into the buffer: a negative result
    // gives an empty string, and 1048576 or more ends at index 1048575, the last byte.
    s_xlate_text[n < 0 ? 0 : (n > kSize - 1 ? kSize - 1 : n)] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, s_xlate_text);
}

void cmd_game_options(int id, const char*) {
    char text[3072] = "";
    game_options_debug_json(text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, text);
}

void cmd_kernel_bless(int id, const char*) {
    // Zeroed first, so a counter the service does not fill reads as 0. Some reply keys differ from
    // the field names: "entries" is body_count and "patch_ranges" is patch_range_count.
    KernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
        "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
        id, (unsigned long long)s.body_count, (unsigned long long)s.blessed, (unsigned long long)s.mismatched,
        (unsigned long long)s.native_hits, (unsigned long long)s.verifies, (unsigned long long)s.invalidations,
        (unsigned long long)s.patch_range_count, (unsigned long long)s.patch_skips);
}

void cmd_mod_counters(int id, const char*) {
    constexpr int kMax = 128;
    const char* names[kMax] = {};
    uint64_t counts[kMax] = {};
    uint64_t frames[kMax] = {};
    uint64_t overflow = 0;
    // Fills three parallel arrays, so index i means the same counter in each. The result is then
    // clamped to 0..128, because it sets the allocation size and bounds the indexing below.
    int n = psx_mod_counters_snapshot(names, counts, frames, kMax, &overflow);
    if (n < 0) n = 0;
    if (n > kMax) n = kMax;
    // Allows 160 bytes per counter plus 256 for the opening and the tail, so 128 counters reserve
    // 20736 bytes. The loop also stops once the text is full.
    DebugText text(size_t(n) * 160 + 256);
    if (!text.data) {
        send_error(id, "alloc failed");
        return;
    }
    text.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (unsigned long long)s_frame_count);
    for (int i = 0; i < n && text.length + 1 < text.capacity; ++i) {
        // Names are printed cleaned, not escaped: control bytes, quotes and backslashes are dropped.
        char name[95];
        size_t k = 0;
        // Keeps at most 94 bytes and leaves the last one for the terminator; a null name becomes
        // an empty one.
        for (const char* p = names[i] ? names[i] : ""; *p && k < sizeof name - 1; ++p) {
            // The unsigned cast matters where char is signed: a UTF-8 byte such as 0xC3 would
            // otherwise be negative, count as below 0x20 and be dropped.
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == '"' || c == '\\') continue;
            name[k++] = char(c);
        }
        name[k] = '\0';
        text.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name,
                 (unsigned long long)counts[i], (unsigned long long)frames[i]);
    }
    if (text.length + 1 < text.capacity) text.add("],\"overflow\":%llu}", (unsigned long long)overflow);
    text.send();
}

void cmd_host_launch_timings(int id, const char* line) {
    const unsigned count = unsigned(debug_clamp_count(debug_field_long(line, "count", 256), 256));
    // The nothrow form returns null instead of throwing, so running out of memory becomes an error
    // reply.
    std::unique_ptr<KelvardinV4::HostLaunchTimingRecord[]> records(new (std::nothrow)
                                                                       KelvardinV4::HostLaunchTimingRecord[count]);
    if (!records) {
        send_error(id, "alloc failed");
        return;
    }
    uint64_t total = 0, overwritten = 0;
    const unsigned n = host_launch_timing_snapshot(records.get(), count, &total, &overwritten);
    // 1536 bytes per record leave room for two escaped labels of up to 384 characters each and as
    // much again for numbers and keys. With 256 records this reserves 393728 bytes.
    DebugText text(size_t(n) * 1536 + 512);
    if (!text.data) {
        send_error(id, "alloc failed");
        return;
    }
    text.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
             "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
             id, 256u, (unsigned long long)total, (unsigned long long)overwritten);
    for (unsigned i = 0; i < n; ++i) {
        const KelvardinV4::HostLaunchTimingRecord& r = records[i];
        char package[385], feature[385];
        json_escape_string(package, sizeof package, r.package);
        json_escape_string(feature, sizeof feature, r.feature);
        text.add("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                 "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                 i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.scope_id,
                 (unsigned long long)r.parent_id, host_launch_timing_stage_name(r.stage),
                 (unsigned long long)r.start_us, (unsigned long long)r.duration_us, r.ok, package, feature,
                 r.labels_truncated);
    }
    text.add("]}");
    text.send();
}

void cmd_resident_status(int id, const char*) {
    // The service is not asked for its size in advance, so the handler retries with a buffer four
    // times larger until the text fits, up to 4 MiB.
    static const uint32_t kSteps[] = {4096, 16384, 65536, 262144, 1048576, 4194304};
    for (uint32_t size : kSteps) {
        DebugText packs(size);
        // A failed allocation ends the search, since the remaining sizes are larger still.
        if (!packs.data) break;
        if (!psx_resident_status_json(packs.data, size)) continue;
        // The service writes into the raw buffer, so strlen gives the length. The 64 extra bytes
        // cover the wrapper, which takes fewer than 40 characters even with the longest id.
        DebugText reply(std::strlen(packs.data) + 64);
        if (!reply.data) {
            send_error(id, "alloc failed");
            return;
        }
        reply.add("{\"id\":%d,\"ok\":true,\"packs\":%s}", id, packs.data);
        reply.send();
        return;
    }
    send_error(id, "resident status too large");
}

void cmd_resident_events(int id, const char* line) {
    long frame_lo = debug_field_long(line, "frame_lo", 0);
    if (frame_lo < 0) frame_lo = 0;
    long frame_hi = debug_field_long(line, "frame_hi", -1);
    // Negative values all become -1, which turns into the largest 64-bit number in the call below,
    // so a missing frame_hi means no upper limit.
    if (frame_hi < 0) frame_hi = -1;
    bool has_count = false;
    const long count = debug_field_long(line, "count", 4096, &has_count);
    // A missing count means 4096, but an explicit zero or negative one is refused before it can
    // turn into a huge unsigned value.
    if (has_count && count <= 0) {
        send_error(id, "count must be positive");
        return;
    }
    static const uint32_t kSteps[] = {65536, 262144, 1048576, 4194304, 16777216};
    for (uint32_t size : kSteps) {
        DebugText events(size);
        if (!events.data) break;
        if (!psx_resident_events_json(events.data, size, uint64_t(frame_lo), uint64_t(int64_t(frame_hi)),
                                      uint32_t(count)))
            continue;
        // The service returns a complete object, so its first character, the opening brace, is
        // skipped when it is joined on: {"a":1} for id 7 becomes {"id":7,"ok":true,"a":1}.
        DebugText reply(std::strlen(events.data) + 64);
        if (!reply.data) {
            send_error(id, "alloc failed");
            return;
        }
        // The service's object continues after the reply's own opening members.
        reply.add("{\"id\":%d,\"ok\":true,%s", id, events.data[0] ? events.data + 1 : "");
        reply.send();
        return;
    }
    send_error(id, "resident events too large");
}

void cmd_netplay_status(int id, const char*) {
    char architecture[32] = "";
    char stall[64] = "";
    // The zero and empty defaults give the reply defined values even where a query below leaves
    // its outputs untouched.
    int max_players = 0, players = 0, remote_lead = 0;
    uint32_t tick = 0, desync_tick = 0, local_hash = 0, remote_hash = 0;
    psx_netplay_diag_snapshot(architecture, sizeof architecture, &max_players, &players);
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &remote_lead);
    const int desync = psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash);
    const int active = psx_netplay_active();
    const int host = psx_netplay_is_host();
    const int rollback = psx_netplay_rollback_mode();
    const uint32_t resolved = psx_netplay_resolved_through();
    char reply[768];
    std::snprintf(reply, sizeof reply,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                  "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                  "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                  id, active, host, rollback, architecture, max_players, players, tick, resolved, stall, remote_lead,
                  desync, desync_tick, local_hash, remote_hash);
    debug_server_send_line(reply);
}
