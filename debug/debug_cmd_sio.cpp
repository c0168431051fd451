// Serial port 0: its registers and counters, the card-arm audit, the pacing state, the ring of exchanged bytes
// and the ring of its interrupts. Nothing here changes the port.
#include <cstdint>

#include "debug/debug_cmd_internal.h"
#include "sio/sio.h"

namespace {

// Used in place of a modulo, which holds only while the entry count is a power of two. With 8
// entries the mask is 7, and running number 9 lands in slot 9 & 7 = 1.
constexpr uint32_t kRingMask = kSioTraceEntries - 1;
// Resizing one ring alone stops the build here; give the second ring its own mask before letting
// the sizes differ.
static_assert(kSioTraceEntries == kSioIrqEntries, "both rings are addressed with one mask");
// A record piece is a few hundred bytes; a list stops while this much room is left so that it still closes.
constexpr size_t kListReserve = 1024;

// Asked before each record, so the reserve must cover one whole record plus the closing text. When
// it answers false the list ends early but the reply is still valid JSON. Counts sent ahead of the
// list can then be higher than the number of records that follow.
bool list_has_room(void) { return debug_reply_room() > kListReserve; }

// Sends one bare object; the calling loop puts the commas between records. Some keys differ from
// their fields: ctr carries ram_7514, slot0 carries parked_state_slot1 and slot1 carries
// parked_state_slot2. Format and arguments are matched by position alone, so a new field goes at
// the same place in both.
void emit_byte(const SioTraceEntry& e) {
    debug_server_send_fmt(
        "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
        "\"slot0\":%d,\"slot1\":%d}",
        e.seq, unsigned(e.sent), unsigned(e.reply), int(e.card_state_before), int(e.card_state_after),
        int(e.device_before), int(e.device_after), unsigned(e.ctrl), e.func, int(e.abort), int(e.legacy_countdown),
        int(e.in_exception), int(e.ram_7514), e.sr, int(e.parked_state_slot1), int(e.parked_state_slot2));
}

void emit_irq(const SioIrqEntry& e) {
    // These are the same numbers the src argument of the interrupt commands filters on, so src 2
    // lists the records shown here as "pad".
    const char* src = e.source == 1 ? "card" : e.source == 2 ? "pad" : "unknown";
    debug_server_send_fmt(
        "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\","
        "\"i_stat_after\":\"0x%08X\"}",
        e.seq, src, unsigned(e.slot), unsigned(e.delay), e.byte_seq, e.card_state, e.device, e.ctrl, e.func, e.ram_7514,
        e.istat_before, e.istat_after);
}

// Fetches the ring, the slot after the newest record and the running total of bytes. The pointer
// starts out null and callers test it before indexing.
const SioTraceEntry* byte_ring(uint32_t* next, uint32_t* total) {
    void* ring = nullptr;
    *total = sio_get_trace(&ring, next);
    *next &= kRingMask;
    return static_cast<const SioTraceEntry*>(ring);
}

// The index arrives signed here, unlike the byte ring's. Converting it to unsigned before masking
// keeps even a negative value inside the ring: -1 becomes 0xFFFFFFFF, and the mask turns that into
// the last slot.
const SioIrqEntry* irq_ring(uint32_t* next, uint32_t* total) {
    void* ring = nullptr;
    int32_t index = 0;
    *total = sio_get_irq_ring(&ring, &index);
    *next = uint32_t(index) & kRingMask;
    return static_cast<const SioIrqEntry*>(ring);
}

// The required byte_seq of the window commands; below 0 or absent answers the error.
bool required_byte_seq(int id, const char* line, long* byte_seq) {
    *byte_seq = debug_field_long(line, "byte_seq", -1);
    // Zero is a valid byte number, which is why the default is -1. On false the error reply has
    // already gone out, so the caller must return without sending anything more.
    if (*byte_seq >= 0) return true;
    send_error(id, "missing byte_seq");
    return false;
}

}  // namespace

void cmd_sio_state(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
        "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
        "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
        "\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, unsigned(sio_peek_stat()), unsigned(sio_peek_ctrl()), unsigned(sio_peek_rx_data()),
        unsigned(sio_get_pad_buttons()), int(sio_get_mc_probe_count()), int(sio_get_mc_ack_count()),
        int(sio_get_mc_cmd_count()), int(sio_get_mc_read_count()), int(sio_get_mc_read_done()),
        sio_get_mc_last_caller(), int(sio_get_mc_abort_count()), int(sio_get_mc_abort_state()),
        sio_get_mc_abort_ctrl() & 0xFFFFu, sio_get_mc_max_state(), sio_get_tx_writes(), int(sio_get_tx_gated()),
        unsigned(sio_get_last_ctrl_on_tx()));
}

// The table is indexed by device: 0 card, 1 pad, 2 none. kDevices must keep that order and the
// array must keep its three elements, because the port fills it by position. This numbering is not
// the one used by the interrupt source or the bus owner, where card is 1 and pad is 2.
void cmd_sio_arm_audit(int id, const char*) {
    SioArmAudit audit[3] = {};
    sio_get_card_arm_audit(audit);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          int(sio_get_card_arm_countdown_after()));
    static const char* const kDevices[3] = {"card", "pad", "none"};
    for (int d = 0; d < 3; ++d) {
        if (d) debug_server_send_line(",");
        const SioArmAudit& a = audit[d];
        // The keys are shorter than the fields behind them: armed counts acks_with_irq, no_ack
        // counts bytes_without_ack and no_ackirqen counts acks_irq_disabled.
        debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,"
                              "\"ctrl_last\":\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              kDevices[d], a.bytes, a.acks_with_irq, a.bytes_without_ack, a.acks_irq_disabled,
                              unsigned(a.ctrl), unsigned(a.stat_before), unsigned(a.stat_after));
    }
    debug_server_send_line("}}\n");
}

void cmd_sio_burst_stats(int id, const char*) {
    // The port paces byte by byte and runs no bursts: the record is all zero, and its last reason reads n/a.
    SioBurstStats stats = {};
    sio_get_burst_stats(&stats);
    // Only the first three numbers come from the record. The five after them and the reason are
    // constants that keep the reply's keys in place, written as 0ull because %llu reads a 64-bit
    // argument.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
        "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
        "\"last_break_reason\":\"%s\"}\n",
        id, (unsigned long long)stats.bursts, (unsigned long long)stats.bytes, (unsigned long long)stats.longest, 0ull,
        0ull, 0ull, 0ull, 0ull, "n/a");
}

void cmd_pace_state(int id, const char*) {
    // The port hands its pacing state over as 16 plain words whose meaning is their position: word
    // 0 selects the model, word 7 is the bus owner, and the rest are printed in index order. The
    // array length and the positions must change together with sio_get_pace_state. timing_active
    // is the one value read from a global instead.
    uint64_t v[16] = {};
    sio_get_pace_state(v);
    const char* owner = v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown";
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
        "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
        "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
        "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
        "\"cross_device_pad_during_card\":%llu}\n",
        id, v[0] ? "cycle_paced" : "access_legacy", (unsigned long long)v[1], int(g_sio_timing_active),
        (unsigned long long)v[2], (unsigned long long)v[3], (unsigned long long)v[4], (unsigned long long)v[5],
        (unsigned long long)v[6], owner, (unsigned long long)v[8], (unsigned long long)v[9], (unsigned long long)v[10],
        (unsigned long long)v[11], (unsigned long long)v[12], (unsigned long long)v[13], (unsigned long long)v[14],
        (unsigned long long)v[15]);
}

void cmd_sio_trace(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 64), long(kSioTraceEntries));
    uint32_t next = 0, total = 0;
    const SioTraceEntry* ring = byte_ring(&next, &total);
    // Before the ring has been filled, total can be smaller than the count asked for; taking the
    // lower one keeps slots that were never written out of the list.
    const uint32_t n = total < uint32_t(count) ? total : uint32_t(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(n));
    if (ring && total) {
        // Steps back n slots from the next write position, so the list runs oldest first. Adding
        // the ring size keeps the difference from going below zero. In a ring of 8 with next 2 and
        // n 5, start is (2 - 5 + 8) & 7 = 5, and the loop visits slots 5, 6, 7, 0 and 1.
        const uint32_t start = (next - n + kSioTraceEntries) & kRingMask;
        for (uint32_t k = 0; k < n && list_has_room(); ++k) {
            if (k) debug_server_send_line(",");
            emit_byte(ring[(start + k) & kRingMask]);
        }
    }
    debug_server_send_line("]}\n");
}

// Lists the bytes numbered seq - before to seq + after, both ends included, as far as the ring
// still holds them. A window that lies wholly outside the held bytes gives an empty list, not an
// error.
void cmd_sio_trace_window(int id, const char* line) {
    const long seq = debug_field_long(line, "seq", -1);
    if (seq < 0) return send_error(id, "missing seq");
    long before = debug_field_long(line, "before", 8);
    long after = debug_field_long(line, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    uint32_t next = 0, total = 0;
    const SioTraceEntry* ring = byte_ring(&next, &total);
    // The lowest byte number still held. With a total of 100 and a ring of 64, bytes 0 to 35 have
    // been overwritten and oldest is 36.
    const uint64_t oldest = total > kSioTraceEntries ? total - kSioTraceEntries : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%ld,\"entries\":[", id, total,
                          uint32_t(oldest), seq);
    // Both ends in 64 bits: a seq or span past the counter cannot wrap into the held bytes.
    const uint64_t from = before > seq ? 0 : uint64_t(seq - before);
    // For that ring, seq 40 with before 8 and after 16 asks for 32 to 56; the start moves up to
    // 36, leaving 21 bytes.
    const uint64_t first = from > oldest ? from : oldest;
    uint64_t last = uint64_t(seq) + uint64_t(after);
    // Numbers run from 0, so the newest byte is total - 1. The zero case avoids subtracting from
    // an empty total. With a total of 100, seq 105 and before 8 give 97 to 99, while seq 200 puts
    // first above last and the loop is skipped.
    if (last >= total) last = total ? total - 1 : 0;
    int emitted = 0;
    if (ring && total && last >= first) {
        for (uint64_t i = first; i <= last && list_has_room(); ++i) {
            const SioTraceEntry& e = ring[i & kRingMask];
            // A byte's slot is its number masked, so the stored number must match the one wanted;
            // a slot that holds some other byte is left out. This is why emitted is counted
            // separately and decides the comma.
            if (e.seq != uint32_t(i)) continue;
            if (emitted) debug_server_send_line(",");
            emit_byte(e);
            ++emitted;
        }
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void cmd_sio_irq_dump(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 64), long(kSioIrqEntries));
    // A negative value, or none, means no filter.
    const long src = debug_field_long(line, "src", -1);
    uint32_t next = 0, total = 0;
    const SioIrqEntry* ring = irq_ring(&next, &total);
    const uint32_t shown = total < uint32_t(count) ? total : uint32_t(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%ld,\"entries\":[", id,
                          total, int(shown), src);
    int emitted = 0;
    if (ring && total) {
        const uint32_t start = (next - shown + kSioIrqEntries) & kRingMask;
        for (uint32_t k = 0; k < shown && list_has_room(); ++k) {
            const SioIrqEntry& e = ring[(start + k) & kRingMask];
            // The filter runs over the newest records already chosen, not over the whole ring.
            // With count 64 and src 1, ten card interrupts among the last 64 give ten entries,
            // even if older ones are still held.
            if (src >= 0 && long(e.source) != src) continue;
            if (emitted) debug_server_send_line(",");
            emit_irq(e);
            ++emitted;
        }
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Selects interrupts by the byte number stored in each record. The ring is ordered by interrupt
// and not by byte, so no slot can be worked out from byte_seq and all held records are scanned,
// oldest first.
void cmd_sio_irq_window(int id, const char* line) {
    long byte_seq = 0;
    if (!required_byte_seq(id, line, &byte_seq)) return;
    long before = debug_field_long(line, "before", 8);
    long after = debug_field_long(line, "after", 16);
    if (before < 1) before = 0;
    if (after < 1) after = 0;
    const long src = debug_field_long(line, "src", -1);
    uint32_t next = 0, total = 0;
    const SioIrqEntry* ring = irq_ring(&next, &total);
    const uint32_t available = total < kSioIrqEntries ? total : kSioIrqEntries;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%ld,\"src_filter\":%ld,\"entries\":[", id,
        total, available, byte_seq, src);
    // Byte numbers are 32-bit counters; the upper bound stops at the largest one rather than wrapping below
    // the lower.
    const uint64_t centre = uint64_t(byte_seq) > UINT32_MAX ? UINT32_MAX : uint64_t(byte_seq);
    // When before reaches back to byte 0 or past it, the window has no lower limit, which avoids
    // an unsigned wrap. Byte 100 with before 8 starts at 92; byte 5 with before 8 starts at 0.
    const bool has_lower = uint64_t(before) < centre;
    const uint32_t lower = has_lower ? uint32_t(centre - uint64_t(before)) : 0;
    // Summed in 64 bits so that the comparison below can see the overflow: 4294967290 plus 16 is
    // 4294967306, which is cut to 4294967295.
    const uint64_t up = centre + uint64_t(after);
    const uint32_t upper = up > UINT32_MAX ? UINT32_MAX : uint32_t(up);
    int emitted = 0;
    for (uint32_t k = 0; ring && k < available && list_has_room(); ++k) {
        // The slot is worked out from the running total. With a total of 100 and a ring of 64 the
        // scan begins at record 36, slot 36, and its last step reaches record 99 in slot 99 & 63 =
        // 35.
        const SioIrqEntry& e = ring[(total - available + k) & kRingMask];
        if ((has_lower && e.byte_seq < lower) || e.byte_seq > upper) continue;
        if (src >= 0 && long(e.source) != src) continue;
        if (emitted) debug_server_send_line(",");
        emit_irq(e);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Traces the port does not record: the keys are read as for a recorded trace, the lists are always empty.

void cmd_chain_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[]}", id, 0ull, 0);
}

void cmd_sio_pc_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    debug_server_send_line("]}\n");
}

// Although the list is empty, byte_seq is still required and echoed, so a client gets the same
// error and the same keys as from the interrupt window.
void cmd_sio_pc_window(int id, const char* line) {
    long byte_seq = 0;
    if (!required_byte_seq(id, line, &byte_seq)) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%ld,\"entries\":[", id,
                          0ull, 0ull, byte_seq);
    debug_server_send_fmt("],\"emitted\":%d}\n", 0);
}

void cmd_sio_ctrl_reg_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    debug_server_send_line("]}\n");
}

// Shares the reply above, including the error for a missing byte_seq.
void cmd_sio_ctrl_reg_window(int id, const char* line) { cmd_sio_pc_window(id, line); }

// With no trace recorded there is nothing to clear, so the command only acknowledges.
void cmd_sio_ctrl_reg_clear(int id, const char*) { send_ok(id); }
