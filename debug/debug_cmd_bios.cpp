// The guest's calls into the BIOS and the dispatches that found nothing to run: the BIOS-call log this file
// keeps while the server runs, the log of undispatchable addresses, the guest's console text, the active BIOS
// image and the HLE ring.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios/bios.h"
#include "bus/bus.h"
#include "debug/debug_cmd_internal.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "timing/timing.h"

namespace {

// Keeps a log of guest BIOS calls and answers debug-server commands with one line of JSON each.
// psx_bioscall_record feeds two stores, a ring of the latest calls and a table of counts per table
// and index, which cmd_bioscall_dump reads back. The other commands format state owned elsewhere.
// Each command echoes the request id; for the three log commands a tail of 0 or less selects a
// summary and a positive tail selects single entries. Long replies stop adding entries shortly
// before their buffer is full, so that the closing brackets still fit.
struct BiosCallRecord {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exc;
};
struct BiosCallUnique {
    uint32_t table, index;
    uint64_t count;  // 0: empty
};
// Both sizes must remain powers of two, since positions are found by masking with size - 1.
constexpr uint32_t kBiosCallRingSize = 65536;
constexpr uint32_t kBiosCallUniqueSlots = 2048;
BiosCallRecord s_bioscall_ring[kBiosCallRingSize];
// Number of the next call and, at the same time, the total recorded so far; its low 16 bits choose
// the ring slot.
uint64_t s_bioscall_seq = 0;
BiosCallUnique s_bioscall_unique[kBiosCallUniqueSlots];
// Distinct pairs that got a slot in the count table; pairs turned away by a full table are not
// included.
int32_t s_bioscall_unique_count = 0;

// 2 MiB, or 0x200000 bytes. The length limits in the loops below lie 128 to 512 bytes under this,
// so the two must be changed together.
constexpr size_t kLogBuffer = 2u << 20;

// Open addressing in steps of two neighbouring slots. Table 0xB0 with index 61 hashes to 44 ^
// 26413 = 0x6701, so slots 1793 and 1794 are tried first, then 1795 and 1796. The 1024 steps cover
// all 2048 slots; if every one belongs to another pair, the call goes uncounted here but is still
// in the ring.
void count_bioscall(uint32_t table, uint32_t index) {
    uint16_t h = uint16_t((table >> 2) ^ (index * 433u));
    for (int probe = 0; probe < 1024; ++probe, h = uint16_t(h + 2)) {
        for (uint32_t k = 0; k < 2; ++k) {
            BiosCallUnique& slot = s_bioscall_unique[(h + k) & (kBiosCallUniqueSlots - 1)];
            if (slot.count && slot.table == table && slot.index == index) {
                ++slot.count;
                return;
            }
            // Slots are freed only by the reset, which clears them all at once, so a free slot
            // means that the pair cannot be further along.
            if (slot.count == 0) {
                slot = {table, index, 1};
                ++s_bioscall_unique_count;
                return;
            }
        }
    }
}

}  // namespace

// Stores the call together with the current function, frame and exception state, sampled at this
// moment. Once 65536 calls are in the ring, each new one replaces the oldest.
extern "C" void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t ra) {
    const uint64_t seq = s_bioscall_seq++;
    s_bioscall_ring[seq & (kBiosCallRingSize - 1)] = BiosCallRecord{seq,
                                                                    table,
                                                                    index,
                                                                    func,
                                                                    a0,
                                                                    a1,
                                                                    a2,
                                                                    a3,
                                                                    ra,
                                                                    g_debug_current_func_addr,
                                                                    uint32_t(s_frame_count),
                                                                    uint8_t(psx_get_in_exception() ? 1 : 0)};
    count_bioscall(table, index);
}

// The ring itself is left as it is: with the sequence back at 0, the dump cannot reach the old
// records until new calls have overwritten them.
void debug_bioscall_reset_for_test(void) {
    std::memset(s_bioscall_unique, 0, sizeof s_bioscall_unique);
    s_bioscall_unique_count = 0;
    s_bioscall_seq = 0;
}

// A positive tail lists the latest records from oldest to newest; otherwise the reply holds up to
// 200 addresses with their counts.
void cmd_unknown_dispatch_log(int id, const char* line) {
    DebugText text(kLogBuffer);
    if (!text.data) return send_error(id, "oom");
    const uint64_t total = crash_trace_unknown_seq_get();
    const long tail = debug_field_long(line, "tail", 0);
    if (tail > 0) {
        uint64_t n = uint64_t(tail) < 65536 ? uint64_t(tail) : 65536;
        // Without this cap total - n would wrap below zero when fewer records exist than were
        // asked for.
        if (n > total) n = total;
        text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
                 (unsigned long long)total, crash_trace_unknown_unique_count(), int(n));
        for (uint64_t k = 0; k < n && text.length <= 0x1FFF00u; ++k) {
            CrashTraceUnknownRecord r{};
            // The record position is the low 16 bits of the sequence: with a total of 70000 and a
            // tail of 10, the first one read is 69990 & 0xFFFF = 4454.
            crash_trace_unknown_get(&r, uint32_t((total - n + k) & 0xFFFFu));
            text.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                     "\"a1\":\"0x%08X\",\"frame\":%u}",
                     k ? "," : "", (unsigned long long)r.seq, r.target, r.lookup, r.ra, r.a0, r.a1, r.frame);
        }
        text.add("]}\n");
        return text.send();
    }
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, (unsigned long long)total,
             crash_trace_unknown_unique_count());
    uint32_t phys = 0;
    uint64_t count = 0;
    for (int i = 0; i < 200 && text.length <= 0x1FFF80u && crash_trace_unknown_take_top(&phys, &count); ++i)
        text.add("%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", phys, (unsigned long long)count);
    // Belongs after the loop that takes the top entries, just as the unique count is written out
    // before that loop starts.
    crash_trace_unknown_rebuild_unique();
    text.add("]}\n");
    text.send();
}

void cmd_bioscall_dump(int id, const char* line) {
    const long tail = debug_field_long(line, "tail", 0);
    const long index = debug_field_long(line, "index", -1);
    char table_text[32];
    // A request without a table matches all of them. Base 0 lets the text be decimal or
    // hexadecimal, so "0xB0" and "176" select the same table.
    const bool any_table = !json_get_str(line, "table", table_text, sizeof table_text);
    const uint32_t table = any_table ? 0 : uint32_t(std::strtoul(table_text, nullptr, 0));
    auto matches = [&](uint32_t t, uint32_t i) {
        return (index < 0 || uint32_t(index) == i) && (any_table || t == table);
    };
    DebugText text(kLogBuffer);
    if (!text.data) return send_error(id, "oom");
    const uint64_t total = s_bioscall_seq;
    // The summary lists slots in hash order, not by count. The total and unique numbers ignore the
    // filters.
    if (tail <= 0) {
        text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, (unsigned long long)total,
                 s_bioscall_unique_count);
        int shown = 0;
        for (const BiosCallUnique& slot : s_bioscall_unique) {
            if (text.length > 0x1FFF00u) break;
            if (!slot.count || !matches(slot.table, slot.index)) continue;
            text.add("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", shown++ ? "," : "", slot.table, slot.index,
                     (unsigned long long)slot.count);
        }
        text.add("]}\n");
        return text.send();
    }
    // The tail is cut before the filters apply, so fewer entries than the reported tail may
    // follow: with a tail of 100 and 5 matching calls among the last 100, the reply says 100 and
    // lists 5.
    uint64_t n = uint64_t(tail) < kBiosCallRingSize ? uint64_t(tail) : kBiosCallRingSize;
    if (n > total) n = total;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, (unsigned long long)total, int(n));
    int shown = 0;
    for (uint64_t seq = total - n; seq < total && text.length <= 0x1FFE00u; ++seq) {
        const BiosCallRecord& r = s_bioscall_ring[seq & (kBiosCallRingSize - 1)];
        if (!matches(r.table, r.index)) continue;
        text.add("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                 "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                 "\"in_exc\":%u,\"frame\":%u}",
                 shown++ ? "," : "", (unsigned long long)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3, r.ra,
                 r.current_func, unsigned(r.in_exc), r.frame);
    }
    text.add("]}\n");
    text.send();
}

// Returns the end of the guest's console text as hex digits, so quotes and control bytes need no
// JSON escaping. The tail is held between 0 and 65536 bytes.
void cmd_guest_tty_dump(int id, const char* line) {
    long tail = debug_field_long(line, "tail", 4096);
    if (tail < 1) tail = 0;
    if (tail > 65536) tail = 65536;
    // The extra byte keeps the request above zero when the tail is 0, since malloc(0) may return
    // null and would look like a lack of memory.
    char* bytes = static_cast<char*>(std::malloc(size_t(tail) + 1));
    if (!bytes) return send_error(id, "oom");
    uint64_t total = 0;
    const uint32_t count = psx_guest_tty_snapshot(bytes, uint32_t(tail), &total);
    const uint32_t c = tail ? count : 0;
    // Two hex digits for each byte, plus 160 bytes for the JSON around them. The loop below writes
    // straight into the buffer and relies on this size.
    DebugText text(size_t(c) * 2 + 160);
    if (!text.data) {
        std::free(bytes);
        return send_error(id, "oom");
    }
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, (unsigned long long)total,
             (unsigned long long)c);
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < c; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        text.data[text.length++] = kHex[b >> 4];
        text.data[text.length++] = kHex[b & 15];
    }
    // The digits were stored without going through add, so the terminator has to be set by hand.
    text.data[text.length] = 0;
    std::free(bytes);
    text.add("\"}\n");
    text.send();
}

// Reports the active image's description next to the word sum of the loaded BIOS; match is 1 when
// the two sums agree. Null id or hash pointers are sent as empty strings, because %s must not be
// given null.
void cmd_bios_info(int id, const char*) {
    const PsxBiosImage& img = psx_bios_image;
    const uint32_t loaded = memory_get_bios_checksum();
    char text[1024];
    std::snprintf(text, sizeof text,
                  "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                  "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                  "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                  "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                  id, img.id ? img.id : "", img.sha256_hex ? img.sha256_hex : "", img.crc32, img.size,
                  int(img.built_in), img.kernel_ram_lo, img.kernel_ram_hi, img.kernel_rom_offset, img.shell_entry,
                  img.deliver_event_return, img.word_sum, loaded, img.word_sum == loaded ? 1 : 0);
    debug_server_send_line(text);
}

// Without a positive tail only the backend state and the total are sent, even if other filters are
// given.
void cmd_hle_dump(int id, const char* line) {
    const uint64_t total = psx_hle_ring_seq();
    const long tail = debug_field_long(line, "tail", 0);
    if (tail <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                              "\"total\":%llu}\n",
                              id, psx_bios_hle_backend_name(), int(psx_bios_hle_boot_skip_enabled()),
                              psx_bios_hle_boot_turbo_active() ? 1 : 0, (unsigned long long)total);
        return;
    }
    const long fn = debug_field_long(line, "fn", -1), route = debug_field_long(line, "route", -1);
    bool since_given = false;
    const long since = debug_field_long(line, "since", 0, &since_given);
    uint64_t n = uint64_t(tail) < kHleRingSize ? uint64_t(tail) : kHleRingSize;
    if (n > total) n = total;
    uint64_t start = total - n;
    // A since value replaces the start worked out from the tail, so the reply runs from there to
    // the newest entry. One older than the ring's reach is moved up to the oldest entry it can
    // hold, and one at or past the total gives an empty list.
    if (since_given && since >= 0) {
        start = uint64_t(since);
        // Written as an addition because total - kHleRingSize would wrap while the ring is not yet
        // full.
        if (start + kHleRingSize < total) start = total - kHleRingSize;
    }
    DebugText text(8u << 20);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)start);
    int shown = 0, truncated = 0;
    for (uint64_t seq = start; seq < total; ++seq) {
        if (text.length > 0x7FFE00u) {
            // Tells the client that the list was cut short by the buffer and not by the end of the
            // log.
            truncated = 1;
            break;
        }
        const HleRingEntry* e = psx_hle_ring_entry(seq);
        if (!e || (fn >= 0 && e->function != uint32_t(fn)) || (route >= 0 && e->kind != uint32_t(route))) continue;
        text.add(
            "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
            "\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
            shown++ ? "," : "", (unsigned long long)e->seq, (unsigned long long)e->first_cycle,
            (unsigned long long)e->last_cycle, e->vector, e->function, e->a0, e->a1, e->a2, e->a3, e->ra, e->result,
            e->hits, e->tcb, unsigned(e->in_exception), unsigned(e->kind));
    }
    text.add("],\"truncated\":%d}\n", truncated);
    text.send();
}
