// The CD-ROM side a load depends on: the log of sectors DMA brought into RAM, the disc roster and its swaps, a
// forced lid cycle, the instant-read rate, read bursts and timing, and the two load accelerators with the ring of
// load transitions. disc_select, cd_reinsert, cdrom_instant_rate, cdrom_timing's reset and the two turbo switches
// change the machine, each through its owner; the rest only read.
#include <climits>
#include <cstdio>
#include <cstring>

#include "debug/debug_cmd_internal.h"
#include "devices/audio_output.h"
#include "devices/dma.h"
#include "diag/diag.h"
#include "disc/cdrom.h"
#include "present/present.h"

namespace {

// A switch is acted upon only when its value is 0 or 1; anything else leaves it as it is.
int on_off(const char* line) {
    // A missing field and a value other than 0 or 1 both end as -1, which the two turbo commands
    // take as a request to report without changing anything.
    bool present = false;
    const long v = debug_field_long(line, "n", -1, &present);
    return present && (v == 0 || v == 1) ? int(v) : -1;
}

}  // namespace

// Streams the chosen tail of the log, oldest first. tail limits the entries looked at and
// max_entries those sent, so when max_entries is reached it is the newest ones that are left out;
// zero or less gives an empty list.
void cmd_cd_read_log(int id, const char* line) {
    const unsigned long tail = debug_field_ulong(line, "tail", 256);
    const long lba_lo = debug_field_long(line, "lba_lo", -1);
    const long lba_hi = debug_field_long(line, "lba_hi", -1);
    const long max_entries = debug_field_long(line, "max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    uint32_t count = total;
    // Narrowed only when smaller than count, so the value is known to fit in 32 bits. A huge tail
    // simply leaves the whole log selected.
    if (tail < count) count = uint32_t(tail);
    if (count > 65536u) count = 65536u;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(count));
    long sent = 0;
    for (uint32_t index = total - count; index != total && sent < max_entries; ++index) {
        // Starts at -1 so that an entry the call does not fill in is dropped by the test below.
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(index, &lba, &dest, &size);
        // Negative sectors go first, because the upper bound below compares as unsigned and would
        // take them for huge numbers.
        if (lba < 0) continue;
        // The upper bound compares unsigned, so the default -1 bounds nothing.
        if (long(lba) < lba_lo || uint32_t(lba) > uint32_t(lba_hi)) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", sent ? "," : "", lba, dest, size);
        ++sent;
    }
    debug_server_send_line("]}\n");
}

// With n absent or 0 this only lists the roster. A refused disc gives "ok":false, yet the reply
// still carries the roster and the state of the drive.
void cmd_disc_select(int id, const char* line) {
    constexpr size_t kReply = 32768;
    // Paths stop short of this mark so that the tail after the list fits in the last 64 bytes; at
    // its longest it is 61 characters and the terminator.
    constexpr size_t kTailAt = 32704;
    const int count = cdrom_disc_roster_count();
    if (count == 0) return send_error(id, "no multi-disc roster registered");
    const long n = debug_field_long(line, "n", 0);
    bool ok = true;
    // A number outside int's range names no disc; it is refused rather than narrowed onto one that exists.
    if (n != 0) ok = cdrom_disc_select(n < INT_MIN || n > INT_MAX ? -1 : int(n)) != 0;
    DebugText text(kReply);
    if (!text.data) return send_error(id, "oom");
    // The selected disc is read after the attempt, so the reply shows what is in force and not
    // what was asked for.
    text.add("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, ok ? "true" : "false", count,
             cdrom_disc_selected());
    char escaped[2048];
    // Discs are numbered from 1, which leaves 0 free to mean "no change" in the request.
    for (int i = 1; i <= count; ++i) {
        const char* path = cdrom_disc_roster_path(i);
        // A null path is listed as an empty string, so that each later path keeps the place
        // matching its disc number.
        const size_t length = json_escape_string(escaped, sizeof escaped, path ? path : "");
        // The 3 is for the comma and two quotes. The list breaks off here and does not skip to a
        // shorter path, which would shift the numbering.
        if (text.length + length + 3 >= kTailAt) break;
        text.add("%s\"%s\"", i > 1 ? "," : "", escaped);
    }
    text.add("],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
             uint32_t(cdrom_mounted_sector_count()), cdrom_mounted_track_count());
    text.send();
}

void cmd_cd_reinsert(int id, const char*) {
    debug_force_cd_reinsert();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, cdrom_has_disc() ? "true" : "false");
}

void cmd_cdrom_instant_rate(int id, const char* line) {
    const long n = debug_field_long(line, "n", 0);
    // Zero, a negative or a missing n changes nothing. A long may be wider than an int, so a
    // larger value is cut to INT_MAX; the reply reads the rate back from its owner.
    if (n > 0) cdrom_set_instant_rate(n > INT_MAX ? INT_MAX : int(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void cmd_cd_overwrite(int id, const char*) {
    const CdromIrqOverwrites o = cdrom_debug_irq_overwrites();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
        "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
        id, o.count, unsigned(o.first_prev), unsigned(o.first_new), o.first_frame, unsigned(o.last_prev),
        unsigned(o.last_new), o.last_frame);
}

void cmd_cdrom_bursts(int id, const char* line) {
    // The clamp also protects the array below, which has kCdromBurstSize places.
    const int count = int(debug_clamp_count(debug_field_long(line, "count", 32), long(kCdromBurstSize)));
    CdromBurst records[kCdromBurstSize];
    int b = cdrom_get_bursts(records, count);
    // The returned number is held between 0 and count, since it bounds the reads from the array.
    if (b < 0) b = 0;
    if (b > count) b = count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int i = 0; i < b; ++i) {
        const CdromBurst& r = records[i];
        // Both end frames belong to the burst: 100 to 159 is 60 frames, and a burst that starts
        // and ends on the same frame is 1.
        debug_server_send_fmt(
            "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
            "\"divisor\":%u}",
            i ? "," : "", r.start_frame, r.end_frame, r.end_frame - r.start_frame + 1,
            (unsigned long long)(r.end_ms - r.start_ms), r.sectors, unsigned(r.rate), unsigned(r.divisor));
    }
    debug_server_send_line("]}\n");
}

void cmd_cdrom_timing(int id, const char* line) {
    // The reset comes before the statistics are read, so a request with reset 1 is answered with
    // the figures after it.
    if (debug_field_long(line, "reset", 0) == 1) cdrom_timing_reset();
    char stats[2048] = "";
    // The statistics are written as bare members without outer braces, because they are placed
    // inside the reply's own object after a comma.
    cdrom_timing_stats_json(stats, int(sizeof stats));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

// The switch is applied before the reply is built, so "enabled" shows the new state. "load_active"
// is asked separately: the switch may be on while no load is running.
void cmd_turbo_loads(int id, const char* line) {
    const int on = on_off(line);
    if (on >= 0) g_turbo_loads_enabled = on != 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}\n", id,
        int(g_turbo_loads_enabled), cdrom_load_in_progress(), fntrace_is_game_started(),
        (unsigned long long)g_turbo_loads_frames);
}

void cmd_turbo_audio_sink(int id, const char* line) {
    const int on = on_off(line);
    if (on >= 0) g_turbo_audio_sink_enabled = on;
    // "enabled" is the switch set here; "active" is a separate flag that this command only reads.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                          int(g_turbo_audio_sink_enabled), int(g_turbo_audio_sink_active),
                          (unsigned long long)g_turbo_audio_sink_frames);
}

// Lists the last count edges, at most 512, oldest first, each fetched by its number.
void cmd_load_transitions(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 128), 512);
    const uint64_t total = load_transition_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    const uint64_t n = total < uint64_t(count) ? total : uint64_t(count);
    int sent = 0;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        LoadTransitionRecord r{};
        // An edge that cannot be fetched is left out. The numbers printed come from the loop, so a
        // gap in "seq" shows where one is missing.
        if (!load_transition_get(seq, &r)) continue;
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
            sent++ ? "," : "", (unsigned long long)seq, r.frame, r.host_ms, unsigned(r.reading), unsigned(r.loading),
            unsigned(r.turbo), unsigned(r.load_run));
    }
    debug_server_send_line("]}\n");
}
