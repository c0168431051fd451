// Guest threads and the kernel's event control blocks: the core's ring of thread-context saves and restores, a
// snapshot of the event table read from guest RAM, and the thread, restore, status-register, probe and
// event-walk traces that are not recorded (their commands read their keys and answer empty).
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bus/bus.h"
#include "cpu/scheduler.h"
#include "debug/debug_cmd_internal.h"
#include "diag/diag_state.h"

namespace {

// Builds a little-endian word from four single-byte reads: bytes 78 56 34 12 at rising addresses
// give 0x12345678.
uint32_t kernel_word(uint32_t address) {
    return psx_read_byte(address) | psx_read_byte(address + 1) << 8 | psx_read_byte(address + 2) << 16 |
           psx_read_byte(address + 3) << 24;
}

}  // namespace

void cmd_thread_ctx_ring(int id, const char* line) {
    // The request is clamped to 0..kThreadCtxRingSize, so the loop below cannot visit a slot
    // twice. A count of 0 still returns the totals with an empty list.
    long count = debug_field_long(line, "count", 64);
    if (count < 0) count = 0;
    if (count > long(kThreadCtxRingSize)) count = kThreadCtxRingSize;
    // The sequence counter is read once, so the totals, the buffer size and the loop bounds agree
    // even if it moves on meanwhile. It counts records ever written; available is what the ring
    // can still hold.
    const uint64_t total = g_thread_ctx_ring_seq;
    const uint64_t available = total < kThreadCtxRingSize ? total : kThreadCtxRingSize;
    const uint64_t n = uint64_t(count) < total ? uint64_t(count) : total;
    DebugText text(size_t(n) * 240 + 256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)available);
    // Walks the newest n records, oldest first: with total 100 and count 64 it prints sequence
    // numbers 36 to 99.
    for (uint64_t seq = total - n; seq < total; ++seq) {
        // The mask maps a running number to its slot, which works just as long as the ring size is
        // a power of two.
        const ThreadCtxRecord& r = g_thread_ctx_ring[seq & (kThreadCtxRingSize - 1)];
        text.add(
            "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
            seq == total - n ? "" : ",", r.seq, r.frame, r.kind ? "restore" : "save", r.tcb, r.resume_pc, r.sp, r.ra,
            r.sr, r.epc);
    }
    text.add("]}\n");
    text.send();
}

void cmd_evcb_snapshot(int id, const char*) {
    // The acquire load pairs with a release store of the pointer, so what was written before
    // publishing is visible here. The check comes before the first send because the reply goes out
    // in pieces and could not be turned into an error later.
    const CPUState* cpu = __atomic_load_n(&debug_cpu_ptr, __ATOMIC_ACQUIRE);
    if (!cpu) return send_error(id, "no cpu ptr");
    const uint32_t base = kernel_word(0x120), size = kernel_word(0x124);
    // A block is 28 bytes and at most 32 are listed: a size of 448 gives 16 blocks, while 1000
    // would give 35 and is cut to 32.
    const uint32_t blocks = size / 28 < 32 ? size / 28 : 32;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // The two sequence numbers and the tag are fixed values; the rest is read from guest memory,
    // the registers and the frame counter at the time of the call.
    debug_server_send_fmt(
        "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
        "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
        "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
        ~0ull, ~0ull, "entry", base, size, blocks, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], kernel_word(0x7514),
        psx_read_byte(0x755A), kernel_word(0x75C0), uint32_t(s_frame_count));
    // Removes the segment bits so the base can be compared with the RAM size: with a 2 MiB mask,
    // 0x8000E028 and 0xA000E028 both become 0xE028.
    const uint32_t offset = base & g_psx_ram_mask & 0x7FFFFFu;
    bool inside = true;
    for (uint32_t i = 0; size >= 28 && i < blocks; ++i) {
        uint32_t w[5] = {};
        const uint32_t at = offset + i * 28;
        // Once a block would run past the end of RAM, inside stays false and the remaining rows
        // print zeros. They are still sent, so the number of rows matches the entry_count already
        // in the reply.
        inside = inside && uint64_t(at) + 28 <= g_psx_ram_size;
        if (inside)
            for (int k = 0; k < 5; ++k) w[k] = kernel_word(at + 4u * k);
        // The separator goes before each row but the first, which leaves no trailing comma.
        if (i) debug_server_send_line(",");
        debug_server_send_fmt(
            "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
            "\"fhandler\":\"0x%08X\"}",
            i, w[0], w[1], w[2], w[3], w[4]);
    }
    // Closes the entry list and the snapshot object; the next send closes the outer reply.
    debug_server_send_line("]}");
    debug_server_send_line("}\n");
}

void cmd_restore_trace(int id, const char* line) {
    debug_field_long(line, "count", 0);
    DebugText text(256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    text.add("]}");
    text.send();
}

void cmd_restore_trace_window(int id, const char* line) {
    bool present = false;
    const long byte_seq = debug_field_long(line, "byte_seq", -1, &present);
    // The sequence number is the one required key here: if it is missing or negative, the command
    // answers with an error instead of an empty trace.
    if (!present || byte_seq < 0) return send_error(id, "missing byte_seq");
    debug_field_long(line, "before", 0);
    debug_field_long(line, "after", 0);
    DebugText text(4u << 20);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id, 0ull, 0ull,
             int(byte_seq));
    text.add("],\"emitted\":%d}", 0);
    text.send();
}

void cmd_thread_trace(int id, const char* line) {
    // The keys are read and their values dropped, so a filter such as "tcb" is accepted without
    // changing the reply.
    for (const char* key :
         {"count", "newest", "seq_lo", "frame_lo", "frame_hi", "kind", "current_tcb", "target_tcb", "tcb"})
        debug_field_long(line, key, 0);
    DebugText text(256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    text.add("],\"emitted\":%d,\"oldest_seq\":%llu}", 0, 0ull);
    text.send();
}

void cmd_sreg_trace_dump(int id, const char* line) {
    // Here count does have an effect, as it sizes the buffer: the default 256 reserves 262400
    // bytes, though the list stays empty.
    const long count = debug_clamp_count(debug_field_long(line, "count", 256), 4096);
    for (const char* key : {"newest", "seq_lo", "tcb", "func_lo", "func_hi", "frame_lo", "frame_hi"})
        debug_field_long(line, key, 0);
    DebugText text(size_t(count) * 1024 + 256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id, 0ull,
             0ull, 0ull);
    text.add("],\"emitted\":%d}", 0);
    text.send();
}

void cmd_sreg_trace_find(int id, const char*) {
    // Answers "found":false without looking at the line, so whatever was searched for gets the
    // same reply.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void cmd_sreg_trace_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id, 0ull, 0ull,
                          262144u);
}

void cmd_probe_trace(int id, const char* line) {
    debug_field_long(line, "count", 0);
    // Sent in two pieces without a text buffer, so unlike cmd_restore_trace this command has no
    // "oom" reply.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    debug_server_send_line("]}\n");
}

void cmd_evcb_walk_dump(int id, const char* line) {
    debug_field_long(line, "count", 0);
    // Tests the walk ring before sending, so a client can tell a ring that was not allocated from
    // one with nothing to show.
    if (!debug_fn_trace().evcb_walks) return send_error(id, "evcb ring not allocated");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
                          "\"snapshots\":[",
                          id, 0ull, 0ull, 0ull, 0);
    debug_server_send_line("]}\n");
}

void cmd_evcb_walk_stats(int id, const char*) {
    // The counts are constant zeros; ring_cap is the configured ring size, and 32 equals the block
    // limit used in cmd_evcb_snapshot.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
                          id, 0ull, 0ull, 0ull, 0ull, 0, int(kDebugEvcbRingSize), 32);
}

// restore_trace_clear, thread_trace_clear, sreg_trace_clear and probe_clear: nothing is recorded to clear.
void cmd_trace_clear_unrecorded(int id, const char*) { send_ok(id); }
