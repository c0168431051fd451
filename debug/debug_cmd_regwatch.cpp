// Watch windows of the core: the instruction gate, the freeze point of the dirty-RAM instruction log, the
// call/return trace window with its ring, and the register watches whose snapshots the core holds.
#include <cstdio>

#include "cpu/dirty_ram.h"
#include "cpu/interpreter.h"
#include "cpu/watch_state.h"
#include "debug/debug_cmd_internal.h"

namespace {

// Indexed by MIPS register number, so the order has to match the register arrays of the snapshots:
// sp is 29 and ra is 31.
const char* const kRegisterNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                        "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                        "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The 32 registers as "name":"0x..." members, comma-joined.
void append_registers(char* buf, size_t size, size_t* pos, const uint32_t* regs) {
    // snprintf returns the length it wanted, so a cut entry pushes pos past size. The loop then
    // ends, and callers test pos before they append. All 32 members take 577 characters, well
    // inside the 2048-byte buffers used here.
    for (int r = 0; r < 32 && *pos < size; ++r)
        *pos += size_t(
            std::snprintf(buf + *pos, size - *pos, "%s\"%s\":\"0x%08X\"", r ? "," : "", kRegisterNames[r], regs[r]));
}

// note is either empty or a ready JSON fragment with its leading comma. The bounds are printed as
// fixed zeros, so callers clear the window first.
void send_callret_disarmed(int id, const char* note) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s}\n", id,
                          note);
}

}  // namespace

void cmd_dirty_insn_gate(int id, const char* line) {
    uint32_t v = 0;
    // Each bound is set on its own, and one that is absent keeps its value; a request with neither
    // just reads the gate.
    if (debug_field_hex(line, "lo", &v)) g_insn_gate_lo = v;
    if (debug_field_hex(line, "hi", &v)) g_insn_gate_hi = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

void cmd_insn_freeze(int id, const char* line) {
    uint32_t address = 0;
    // Dropping the top three bits turns the cached and uncached views of an address into one
    // physical address: 0x80012340 and 0xA0012340 both become 0x00012340.
    if (debug_field_hex(line, "addr", &address)) g_insn_freeze_addr = address & 0x1FFFFFFFu;
    // An absent nth falls back to 1, whereas an absent addr keeps the earlier address. The count
    // and the frozen flag are cleared in either case, so this command always starts over;
    // cmd_insn_freeze_status reads the same state without disturbing it.
    g_insn_freeze_nth = uint32_t(debug_field_long(line, "nth", 1));
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void cmd_insn_freeze_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, int(g_insn_log_frozen),
                          (unsigned long long)g_dirty_ram_insn_log_seq);
}

void cmd_insn_freeze_target(int id, const char* line) {
    uint32_t target = 0;
    // Stored as given, without the masking that cmd_insn_freeze applies to its address.
    if (debug_field_hex(line, "target", &target)) g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    // Cleared even when the request names no target, so a snapshot has to be fetched with
    // cmd_insn_freeze_snapshot before this command is sent again.
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

void cmd_insn_freeze_snapshot(int id, const char*) {
    char buf[2048];
    size_t n = size_t(std::snprintf(buf, sizeof buf,
                                    "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                                    "\"tcb\":\"0x%08X\",\"target\":\"0x%08X\",\"regs\":{",
                                    id, int(g_freeze_snap_valid), g_freeze_snap_pc, g_freeze_snap_insn,
                                    g_freeze_snap_tcb, g_insn_freeze_on_target));
    // Continues at n inside the still open regs object; the text added after it closes both that
    // object and the reply.
    append_registers(buf, sizeof buf, &n, g_freeze_snap_gpr);
    if (n < sizeof buf) std::snprintf(buf + n, sizeof buf - n, "}}\n");
    // The finished text goes through %s so that it is never read as a format string.
    debug_server_send_fmt("%s", buf);
}

void cmd_s3_smear_watch(int id, const char* line) {
    uint32_t lo = 0;
    // Only a request with lo changes the watch. hi and excl then default to 0 instead of keeping
    // their values, so lo alone leaves an empty window that the reply shows as not armed.
    if (debug_field_hex(line, "lo", &lo)) {
        uint32_t hi = 0, excl = 0;
        debug_field_hex(line, "hi", &hi);
        debug_field_hex(line, "excl", &excl);
        g_s3_smear_lo = lo;
        g_s3_smear_hi = hi;
        g_s3_smear_excl = excl;
        // Forgets the earlier catch, which belonged to the previous window. Without lo the catch
        // stays and can be polled repeatedly.
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\","
                          "\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, int(g_s3_smear_valid), g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

void cmd_ra_load_watch(int id, const char* line) {
    uint32_t value = 0;
    // A new value discards the old snapshot; a request without one only reports what was caught so
    // far.
    if (debug_field_hex(line, "value", &value)) {
        g_ra_load_watch = value;
        g_ra_load_snap_valid = 0;
    }
    char buf[2048];
    size_t n = size_t(std::snprintf(buf, sizeof buf,
                                    "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\","
                                    "\"insn\":\"0x%08X\",\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
                                    id, g_ra_load_watch, int(g_ra_load_snap_valid), g_ra_load_snap_pc,
                                    g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr));
    append_registers(buf, sizeof buf, &n, g_ra_load_snap_gpr);
    if (n < sizeof buf) std::snprintf(buf + n, sizeof buf - n, "}}\n");
    debug_server_send_fmt("%s", buf);
}

// The fields are tested in a fixed order: disarm wins over everything, then lo and hi together set
// the window, a lone nonzero lo is refused, a lone zero lo disarms, and the rest, including hi
// alone, lists the ring.
void cmd_callret_watch(int id, const char* line) {
    if (debug_field_long(line, "disarm", 0) != 0) {
        g_callret_lo = g_callret_hi = 0;
        // Resetting the sequence empties the listing too, because the number of records shown is
        // derived from it.
        g_callret_seq = 0;
        return send_callret_disarmed(id, "");
    }
    uint32_t lo = 0, hi = 0;
    const bool has_lo = debug_field_hex(line, "lo", &lo), has_hi = debug_field_hex(line, "hi", &hi);
    if (has_lo && has_hi) {
        // The window is stored even if it is empty; the armed state is asked for afterwards, so
        // the reply reflects the new bounds.
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_seq = 0;
        const bool armed = callret_armed() != 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo,
                              hi, armed ? "true" : "false",
                              armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        return;
    }
    // Refused before anything is written, so a trace that is running goes on; the reply carries
    // the bounds still in force.
    if (has_lo && lo != 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                              "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
                              "stop; window left unchanged\"}\n",
                              id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
        return;
    }
    if (has_lo) {
        g_callret_lo = g_callret_hi = 0;
        g_callret_seq = 0;
        return send_callret_disarmed(id, ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"");
    }
    const uint64_t total = g_callret_seq;
    // The ring keeps the last 64 records. With a total of 100 the listing runs from sequence 36 to
    // 99, oldest first, through slots 36 to 63 and then 0 to 35.
    const uint64_t n = total < 64 ? total : 64;
    const size_t budget = size_t(n) * 512;
    DebugText text(budget + 512);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
             callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, (unsigned long long)total);
    // The buffer is 512 bytes larger than the budget, so a record started just below the limit has
    // 600 bytes left. A record needs at most some 460, which leaves room for the closing brackets.
    for (uint64_t seq = total - n; seq < total && text.length + 88 < budget; ++seq) {
        const CallRetRecord& r = g_callret_ring[seq % 64];
        text.add("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                 "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                 "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
                 "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                 "\"last_func\":\"0x%08X\"}",
                 seq == total - n ? "" : ",", (unsigned long long)r.cycle, r.frame, r.site_pc, r.target, r.reason, r.sp,
                 r.ra, r.s0, r.s3, r.end_pc, r.end_ra, r.end_sp, r.end_s0, r.end_s3, r.end_v0, r.call_bail,
                 r.rfe_pending, r.escape_reason, r.in_exception, r.static_hits, r.blocks_run, r.exception_entries,
                 r.current_func);
    }
    text.add("]}");
    text.send();
}
