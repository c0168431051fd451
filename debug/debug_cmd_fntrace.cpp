// The dirty-RAM interpreter's counters, per-pc table, bitmaps and one-record logs, and the function-entry trace
// with its arm list. The two dump-file commands write their file whole under a temporary name, then rename it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/fntrace.h"
#include "cpu/watch_state.h"
#include "debug/debug_cmd_internal.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "platform/atomic_file.h"

namespace {

// A hex-text key with its default.
uint32_t hex_or(const char* line, const char* key, uint32_t fallback) {
    uint32_t v = 0;
    // A key that is present with the value 0 returns 0; the fallback applies only when
    // debug_field_hex reports failure.
    return debug_field_hex(line, key, &v) ? v : fallback;
}

// Appends up to the given number of bitmap words as quoted hex strings, fetching each through the
// getter passed in, so one loop serves the three bitmaps of cmd_dirty_ram_stats. The caller writes
// the brackets around them.
void add_bitmap(DebugText& text, uint32_t words, uint32_t (*word)(uint32_t)) {
    for (uint32_t i = 0; i < words; ++i) {
        // The limit is tied to the caller's 65536-byte buffer and leaves 65 bytes. The first word
        // is exempt from it. As the comma comes before each word, stopping here leaves no trailing
        // comma.
        if (i && text.length > 65471) break;
        text.add("%s\"0x%08X\"", i ? "," : "", word(i));
    }
}

// Both forms hold the same values; only the place of sp differs, after t2 in the file and before
// t0 in the reply. A new field has to go into both branches.
std::string block_record(const PsxDirtyBlockLogRecord& r, bool file_form) {
    char buf[512];
    if (file_form)
        std::snprintf(buf, sizeof buf,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"frame\":%u}",
                      (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp,
                      r.frame);
    else
        std::snprintf(buf, sizeof buf,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                      "\"t2\":\"0x%08X\",\"frame\":%u}",
                      (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2,
                      r.frame);
    return buf;
}

// Builds the record in up to three pieces, with n as the running offset. The reply form adds at,
// k0, k1 and the task fields, which the file form leaves out.
std::string insn_record(const PsxDirtyInsnLogRecord& r, bool file_form) {
    char buf[1536];
    int n = std::snprintf(
        buf, sizeof buf,
        "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
        "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
        "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
        "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",",
        (unsigned long long)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0, r.v1,
        r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2);
    if (!file_form)
        n += std::snprintf(buf + n, sizeof buf - size_t(n),
                           "\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\","
                           "\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",",
                           r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode);
    // The pieces before this one end in a comma, so this last one must always be written to
    // complete the object.
    std::snprintf(buf + n, sizeof buf - size_t(n), "\"frame\":%u,\"transferred\":%u}", r.frame, r.transferred);
    return buf;
}

// "[" the record (when the log holds one) "]\n" as the whole file at path; false when it could not be written.
bool write_log_file(const char* path, const std::string& record) {
    const std::string body = "[" + record + "]\n";
    return platform_write_file_atomic(path, body.data(), body.size(), nullptr);
}

// Shared by both dump-file commands. The caller formats the record even when the log is empty, and
// total decides whether it is used.
void dump_file(int id, const char* line, const char* fallback, uint64_t total, const std::string& record) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path)) std::snprintf(path, sizeof path, "%s", fallback);
    // With total 0 an empty string is passed, so the file holds just "[]" and a newline, and the
    // reply says 0 entries.
    if (!write_log_file(path, total ? record : std::string()))
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
    // The path goes back inside a JSON string, where a backslash or quote doubles. Twice the size
    // of path covers 511 such characters, which become 1022.
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, total ? 1 : 0);
}

}  // namespace

void cmd_dirty_ram_stats(int id, const char* line) {
    // The mask drops the segment bits, so the cached, uncached and physical forms of an address
    // compare equal: 0x80010000 and 0xA0010000 both become 0x00010000. Table addresses get the
    // same mask below.
    const uint32_t lo = hex_or(line, "lo", 0) & 0x1FFFFFFFu;
    uint32_t hi = 0;
    // The flag tells a missing hi from one that is 0: a missing hi means no upper limit, while a
    // given 0 matches nothing.
    const bool bounded = debug_field_hex(line, "hi", &hi);
    hi &= 0x1FFFFFFFu;
    const long skip = debug_field_long(line, "skip", 0);
    DebugText text(65536);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
             "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
             id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
             (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
             (unsigned long long)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
    int matching = 0, emitted = 0;
    for (const DirtyBlockEntry& e : g_dirty_ram_pc_table) {
        const uint32_t p = e.address & 0x1FFFFFFFu;
        // A zero address or zero dispatch count marks an entry with nothing to report. The range
        // includes lo and excludes hi.
        if (!e.address || !e.dispatches || p < lo || (bounded && p >= hi)) continue;
        // Matches are counted even when they are skipped or the text is full, which is why this
        // continues instead of breaking. With 250 matches and skip 100, output starts at the
        // 101st, and a client can page on by adding per_pc_emitted to skip. The limit leaves about
        // 2 KB for the fields and bitmaps that follow.
        if (matching++ < skip || text.length > 63487) continue;
        text.add("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                 "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                 emitted ? "," : "", e.address, (unsigned long long)e.dispatches, (unsigned long long)e.instructions,
                 (unsigned long long)e.fresh_entries, e.region_crc, unsigned(e.region_flag), e.return_address);
        ++emitted;
    }
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    // The reported skip is capped at the matches found: skip 300 with 250 matches gives 250.
    text.add("],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[", matching,
             int(skip < matching ? skip : matching), emitted);
    add_bitmap(text, words, dirty_ram_get_bitmap_word);
    // Both are zeroed first, so the text_exact fields start from defined values.
    uint64_t mismatches = 0;
    TextExactMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    text.add("],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
             "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
             "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
             (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
             (unsigned long long)mismatches, last.range_start, last.range_length, last.address, last.live_byte,
             last.image_byte);
    add_bitmap(text, words, dirty_ram_text_modified_bitmap_word);
    text.add("],\"text_diverged_bitmap_words\":[");
    add_bitmap(text, words, dirty_ram_text_diverged_bitmap_word);
    text.add("]}\n");
    text.send();
}

void cmd_dirty_ram_unsupported(int id, const char*) {
    const char* reason = g_dirty_ram_last_unsupported_reason;
    // A null reason is sent as an empty string, and the text is escaped so quotes in it cannot
    // break the reply.
    char escaped[256];
    json_escape_string(escaped, sizeof escaped, reason ? reason : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                          "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
                          id, (unsigned long long)g_dirty_ram_aborts,
                          (unsigned long long)g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_entry,
                          g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
                          g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
                          g_dirty_ram_last_unsupported_insn, escaped);
}

void cmd_dirty_block_log(int id, const char* line) {
    // The range excludes its upper end, so the default of 0xFFFFFFFF takes in every target but
    // that one address.
    const uint32_t lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    // The count is read and its value dropped, since the log holds a single record. That is also
    // why available is only ever 0 or 1.
    debug_field_long(line, "count", 0);
    DebugText text(4u << 20);
    if (!text.data) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    const uint64_t total = g_dirty_ram_block_log_seq;
    const PsxDirtyBlockLogRecord& r = g_dirty_ram_block_log;
    text.add(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
        "\"entries\":[",
        id, (unsigned long long)total, total ? 1ull : 0ull, lo, hi);
    // The test of total matters because a record that was never written could have target 0, which
    // the default lower bound of 0 would accept.
    const bool shown = total && r.target >= lo && r.target < hi;
    if (shown) text.add("%s", block_record(r, false).c_str());
    text.add("],\"emitted\":%d}\n", shown ? 1 : 0);
    text.send();
}

void cmd_dirty_flow_log(int id, const char* line) {
    const uint32_t lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    debug_field_long(line, "count", 0);
    DebugText text(2u << 20);
    if (!text.data) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    const uint64_t total = g_dirty_ram_flow_log_seq;
    const PsxDirtyFlowLogRecord& r = g_dirty_ram_flow_log;
    text.add(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
        "\"entries\":[",
        id, (unsigned long long)total, total ? 1ull : 0ull, lo, hi);
    // The filter looks at the address jumped to, not at pc, although the record carries both.
    const bool shown = total && r.target >= lo && r.target < hi;
    if (shown)
        text.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":"
                 "\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                 (unsigned long long)r.seq, r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
    text.add("],\"emitted\":%d}\n", shown ? 1 : 0);
    text.send();
}

void cmd_dirty_insn_log(int id, const char* line) {
    const uint32_t lo = hex_or(line, "pc_lo", 0), hi = hex_or(line, "pc_hi", 0xFFFFFFFFu);
    // When set, the record is shown only if s0 differs between its before and after values.
    const bool changed_only = debug_field_long(line, "changed_only", 0) != 0;
    debug_field_long(line, "count", 0);
    DebugText text(16u << 20);
    if (!text.data) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    const uint64_t total = g_dirty_ram_insn_log_seq;
    const PsxDirtyInsnLogRecord& r = g_dirty_ram_insn_log;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
             "\"changed_only\":%d,\"entries\":[",
             id, (unsigned long long)total, total ? 1ull : 0ull, lo, hi, changed_only ? 1 : 0);
    // For example, pc 0x80010000 with pc_hi 0x80010000 is left out because the upper bound is
    // exclusive, while pc_lo 0x80010000 keeps it.
    const bool shown = total && r.pc >= lo && r.pc < hi && (!changed_only || r.before_s0 != r.after_s0);
    if (shown) text.add("%s", insn_record(r, false).c_str());
    text.add("],\"emitted\":%d}\n", shown ? 1 : 0);
    text.send();
}

void cmd_dirty_insn_dump_file(int id, const char* line) {
    dump_file(id, line, "dirty_insn_log.json", g_dirty_ram_insn_log_seq, insn_record(g_dirty_ram_insn_log, true));
}

void cmd_dirty_block_dump_file(int id, const char* line) {
    dump_file(id, line, "dirty_block_log.json", g_dirty_ram_block_log_seq, block_record(g_dirty_ram_block_log, true));
}

void cmd_fntrace_arm(int id, const char* line) {
    uint32_t target = 0;
    // A missing target is refused before the zero test; otherwise a malformed request would read
    // as 0 and wipe the arm list.
    if (!debug_field_hex(line, "target", &target)) return send_error(id, "missing target");
    // Zero is the request to clear the list, so address 0 itself cannot be armed through this
    // command.
    if (target == 0) {
        fntrace_arm_clear();
        return send_ok(id);
    }
    fntrace_arm(target);
    // The armed value is the list size read after the call, not a confirmation that this target
    // was new.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                          fntrace_arm_count());
}

void cmd_fntrace_arm_clear(int id, const char*) {
    fntrace_arm_clear();
    send_ok(id);
}

void cmd_fntrace_clear(int id, const char*) {
    fntrace_clear();
    send_ok(id);
}

void cmd_fntrace_armed(int id, const char*) {
    // Each target takes at most 13 bytes with its comma, so 2048 bytes hold about 150 of them. A
    // larger arm list needs a larger buffer.
    DebugText text(2048);
    if (!text.data) return send_error(id, "oom");
    const uint32_t count = fntrace_arm_count();
    text.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, count);
    for (uint32_t i = 0; i < count; ++i) text.add("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    text.add("]}");
    text.send();
}

// Works in two modes. With seq_lo or seq_hi given, it walks that range from oldest to newest; with
// neither, it walks back from the newest record. In both modes the target range filters the
// records and count limits how many are sent.
void cmd_fntrace_dump(int id, const char* line) {
    const uint32_t lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    char seq_text[32];
    const bool has_lo = json_get_str(line, "seq_lo", seq_text, sizeof seq_text) != nullptr;
    const uint64_t seq_lo = has_lo ? std::strtoull(seq_text, nullptr, 0) : 0;
    // seq_text is reused here, so seq_lo must already have been converted from it.
    const bool has_hi = json_get_str(line, "seq_hi", seq_text, sizeof seq_text) != nullptr;
    const uint64_t seq_hi = has_hi ? std::strtoull(seq_text, nullptr, 0) : 0;
    const long count = debug_clamp_count(debug_field_long(line, "count", 256), long(kFnTraceRingSize));
    DebugText text(4u << 20);
    if (!text.data) return send_error(id, "oom");
    const uint64_t total = g_fntrace_seq;
    // Once the ring has wrapped, only the last kFnTraceRingSize records still exist; before that,
    // all of them do.
    const uint64_t available = total < kFnTraceRingSize ? total : kFnTraceRingSize;
    const bool range = has_lo || has_hi;
    uint64_t walk_lo = 0, walk_hi = 0;
    if (range) {
        // A seq_hi of 0 or one beyond total means up to the newest record. The end is exclusive.
        walk_hi = seq_hi > 0 && seq_hi <= total ? seq_hi : total;
        // The start is raised to the oldest record still in the ring, so overwritten slots are not
        // read under an old number.
        walk_lo = total - available > seq_lo ? total - available : seq_lo;
        // Collapses an inverted range to an empty one: with total 1000 and seq_lo 1200, both ends
        // become 1000 and nothing is sent.
        if (walk_lo > walk_hi) walk_lo = walk_hi;
    }
    // The bounds reported are the adjusted ones, so a client can see what was walked. Without a
    // range both are 0.
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
             "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
             id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)walk_lo,
             (unsigned long long)walk_hi, lo, hi, fntrace_arm_count());
    int emitted = 0;
    // Handles one sequence number for both loops and returns false to end the walk. A record
    // outside the target range still returns true, so count limits the matches sent, not the
    // records examined.
    auto visit = [&](uint64_t seq) {
        // The threshold is 256 bytes below the 4 MB buffer. A record needs at most about 196 bytes
        // and the closing text about 25, so a record started at the limit still fits.
        if (emitted >= count || text.length > 0x3FFF00u) return false;
        // Masking with the size minus one finds the right slot only while kFnTraceRingSize is a
        // power of two.
        const FnTraceEntry& e = g_fntrace_ring[seq & (kFnTraceRingSize - 1)];
        if (e.target >= lo && e.target < hi) {
            // The sequence printed is the walk's own number, not one read from the entry.
            text.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                     emitted ? "," : "", (unsigned long long)seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp,
                     e.frame);
            ++emitted;
        }
        return true;
    };
    if (range) {
        // The work happens in the condition, so the body is empty.
        for (uint64_t seq = walk_lo; seq < walk_hi && visit(seq); ++seq) {
        }
    } else {
        // k = 0 gives total - 1, the newest record. As available never exceeds total, the
        // subtraction cannot wrap, and an empty ring skips the loop.
        for (uint64_t k = 0; k < available && visit(total - 1 - k); ++k) {
        }
    }
    text.add("],\"emitted\":%d}\n", emitted);
    text.send();
}
