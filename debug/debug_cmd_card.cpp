// The memory cards: the two slots and their images, the card transactions on the serial port, the read summary,
// the check of where the guest stores card bytes and the ring of card hand-off events.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "debug/debug_cmd_internal.h"
#include "sio/sio.h"

namespace {

// A transaction prints each of its up to 512 bytes as its own piece; a list stops while this much room is left
// so that it still closes.
constexpr size_t kTxnReserve = 16384;

// One slot as cmd_mc_status prints it. present and dirty point at string literals, so nothing here
// is owned or freed.
struct SlotView {
    const char* present;
    const char* dirty;
    char path[1024];
    char magic[2];
    // The raw bytes are kept beside the printable form because '?' in magic may stand for an
    // unprintable byte or a real 0x3F; only magic_hex tells them apart.
    uint8_t magic_bytes[2];
};

void view_slot(uint32_t slot, SlotView* v) {
    const char* path = nullptr;
    uint32_t present = 0, dirty = 0;
    // The bytes, like the flags and the path, get a value before the call, so whatever it leaves
    // unset reads as absent and not as stack contents.
    v->magic_bytes[0] = v->magic_bytes[1] = 0;
    memcard_debug_info(slot, &path, v->magic_bytes, &present, &dirty);
    v->present = present ? "true" : "false";
    v->dirty = dirty ? "true" : "false";
    json_escape_string(v->path, sizeof v->path, path);
    for (int i = 0; i < 2; ++i) {
        const uint8_t b = v->magic_bytes[i];
        v->magic[i] = b >= 32 && b <= 126 ? char(b) : '?';
    }
}

// The kind is an index into the table. Kind 0 and anything above 5 both give "?"; a new name needs
// the bound raised along with the table.
const char* handoff_kind(uint8_t kind) {
    static const char* const kKinds[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return kind <= 5 ? kKinds[kind] : "?";
}

}  // namespace

void cmd_mc_status(int id, const char*) {
    SlotView s[2];
    view_slot(0, &s[0]);
    view_slot(1, &s[1]);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"slot0\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\","
        "\"magic_hex\":\"%02X%02X\"},\"slot1\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\","
        "\"magic_hex\":\"%02X%02X\"}}",
        id, s[0].present, s[0].dirty, s[0].path, s[0].magic[0], s[0].magic[1], unsigned(s[0].magic_bytes[0]),
        unsigned(s[0].magic_bytes[1]), s[1].present, s[1].dirty, s[1].path, s[1].magic[0], s[1].magic[1],
        unsigned(s[1].magic_bytes[0]), unsigned(s[1].magic_bytes[1]));
}

// Checks the request, reads the bytes into a heap copy, then builds the whole reply before sending
// it. Each return after the malloc has to free that copy.
void cmd_card_buffer_dump(int id, const char* line) {
    const long slot = debug_field_long(line, "slot", 0);
    const long offset = debug_field_long(line, "offset", 0);
    const long len = debug_field_long(line, "len", 256);
    if (slot != 0 && slot != 1) return send_error(id, "bad slot");
    // Taken as unsigned, a negative offset is as far out as a huge one.
    if (static_cast<unsigned long>(offset) > kMemcardImageBytes) return send_error(id, "bad offset");
    if (len <= 0) return send_error(id, "bad len");
    // The comparison is made in long before narrowing, so a length beyond 32 bits becomes the
    // image size and not its low bits.
    uint32_t n = len < long(kMemcardImageBytes) ? uint32_t(len) : kMemcardImageBytes;
    // The offset is at most the image size by now, so the subtraction cannot wrap. An offset 16
    // bytes before the end with the default length of 256 leaves n at 16.
    if (n > kMemcardImageBytes - uint32_t(offset)) n = kMemcardImageBytes - uint32_t(offset);
    // An offset equal to the image size gives n = 0. malloc(0) may return null, which would be
    // reported as a failed allocation, so at least one byte is asked for.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!bytes) return send_error(id, "alloc failed");
    const uint32_t count = memcard_debug_read_buffer(uint32_t(slot), uint32_t(offset), n, bytes);
    if (count < 1) {
        std::free(bytes);
        return send_error(id, "slot empty or read failed");
    }
    // Two digits for each byte plus 256 for the JSON around them: 256 bytes read give a text of
    // 768.
    DebugText text(size_t(count) * 2 + 256);
    if (!text.data) {
        std::free(bytes);
        return send_error(id, "alloc failed");
    }
    text.add("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, int(slot), int(offset),
             int(count));
    static const char kHex[] = "0123456789abcdef";
    // The digits go straight into the buffer, so this loop keeps the length itself. The 3 stands
    // for two digits and the terminator.
    for (uint32_t i = 0; i < count && text.length + 3 < text.capacity; ++i) {
        text.data[text.length++] = kHex[bytes[i] >> 4];
        text.data[text.length++] = kHex[bytes[i] & 15];
    }
    // The digits were written without a terminator; it is put back before add continues the text.
    text.data[text.length] = '\0';
    text.add("\"}");
    std::free(bytes);
    text.send();
}

// Streams the newest closed transactions, oldest of them first, then the open one if there is one.
// The slot filter works inside the window that count selects, so "count" is the size of the window
// and "emitted" the number printed.
void cmd_card_txn_dump(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 16), long(kSioTxnEntries));
    const long slot = debug_field_long(line, "slot", -1);
    const SioCardTxn* ring = nullptr;
    int32_t index = 0, open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &index, &open);
    const uint32_t n = closed < uint32_t(count) ? closed : uint32_t(count);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%ld,\"count\":%d,\"entries\":[", id,
        closed, open ? "true" : "false", slot, int(n));
    // A negative slot, which is also the default, lets both closed and live transactions of any
    // slot through.
    auto passes = [slot](const SioCardTxn& t) { return slot < 0 || long(t.slot) == slot; };
    int emitted = 0;
    if (ring && closed) {
        // index is taken as the position after the newest entry. Adding the ring size before the
        // modulo keeps the start from going below zero: index 2 with n = 5 starts three places
        // before the end of the ring.
        const uint32_t start = (uint32_t(index) - n + kSioTxnEntries) % kSioTxnEntries;
        for (uint32_t k = 0; k < n && debug_reply_room() > kTxnReserve; ++k) {
            const SioCardTxn& t = ring[(start + k) % kSioTxnEntries];
            // Skipped entries do not touch emitted, which decides the commas, so the first one
            // printed never has a comma before it.
            if (!passes(t)) continue;
            if (emitted) debug_server_send_line(",");
            emit_card_txn_json(&t, false);
            ++emitted;
        }
    }
    // The live transaction is separate from the closed ones: it is not part of n, but it must pass
    // the same filter and the same check for room.
    const SioCardTxn* live = open ? sio_get_card_txn_live() : nullptr;
    if (live && passes(*live) && debug_reply_room() > kTxnReserve) {
        if (emitted) debug_server_send_line(",");
        emit_card_txn_json(live, true);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void cmd_card_read_summary(int id, const char*) {
    const CardReadSummaryRecord* records = nullptr;
    const uint32_t count = card_read_summary_get(&records);
    DebugText text(16384);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, count, 32);
    // An entry is started only while at least 513 of the 16384 bytes remain, for itself and the
    // closing brackets. "count" is the number the owner reports, even when the list stops at 32.
    for (uint32_t i = 0; records && i < count && i < 32 && text.length <= 15871; ++i) {
        const CardReadSummaryRecord& r = records[i];
        // Sixteen bytes at two digits each, plus the terminator.
        char peek[33];
        // Each call writes two digits and a terminator that the next call overwrites; the last
        // terminator lands in peek[32].
        for (int b = 0; b < 16; ++b) std::snprintf(peek + 2 * b, 3, "%02X", unsigned(r.data[b]));
        text.add("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                 "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                 "\"data_peek\":\"%s\"}",
                 i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, unsigned(r.slot),
                 unsigned(r.command), unsigned(r.frame), unsigned(r.checksum), unsigned(r.data_index), r.func,
                 r.store_pc, r.dest, peek);
    }
    text.add("]}");
    text.send();
}

// Prints the newest n stores, oldest of them first. "count" is fixed before the entries are added,
// so a list that stops for lack of room is shorter than it says.
void cmd_card_data_writes(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 256), long(kCardDataWriteEntries));
    const CardDataWriteRecord* ring = nullptr;
    uint64_t total = 0;
    int32_t head = 0;
    const uint32_t avail = card_data_writes_get(&ring, &total, &head);
    const uint32_t n = uint32_t(count) < avail ? uint32_t(count) : avail;
    DebugText text(65536);
    if (!text.data) return send_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
             (unsigned long long)total, avail, int(n));
    // head is taken as the position after the newest record; the ring size is added first so that
    // stepping back n places does not wrap below zero.
    const uint32_t start = (uint32_t(head) - n + kCardDataWriteEntries) % kCardDataWriteEntries;
    // The first entry needs no check because only the header precedes it. Later ones start only
    // with more than 512 bytes left.
    for (uint32_t k = 0; ring && k < n && (k == 0 || text.length < 65024); ++k) {
        const CardDataWriteRecord& r = ring[(start + k) % kCardDataWriteEntries];
        text.add("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                 "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                 k ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.address, r.value,
                 unsigned(r.size), unsigned(r.card_state), unsigned(r.data_index), unsigned(r.slot), r.store_pc,
                 r.func);
    }
    text.add("]}");
    text.send();
}

void cmd_card_read_summary_reset(int id, const char*) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_data_writes_reset(int id, const char*) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_handoff(int id, const char* line) {
    const long count = debug_field_long(line, "count", 64);
    int32_t next = 0, total = 0;
    const SioCardHandoffEntry* ring = sio_get_card_handoff(&next, &total);
    const uint32_t cap = sio_card_handoff_cap();
    // total may run past the capacity while the ring holds only cap entries: a total of 70 with a
    // cap of 64 gives 64. A negative total counts as none.
    const long held = total < 0 ? 0 : (uint32_t(total) < cap ? long(total) : long(cap));
    long n = count < held ? count : held;
    if (n < 0) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed() ? 1 : 0, int(total), int(n));
    // With a cap of 64, next 10 and n 20 this gives (64 + 10 - 20) % 64 = 54, so the walk covers
    // 54 to 63 and then 0 to 9. A cap of 0 would divide by zero; held is then 0 too, so the loop
    // below never reaches its own modulo.
    const uint32_t start = cap ? (cap + uint32_t(next) % cap - uint32_t(n)) % cap : 0;
    for (long k = 0; ring && k < n; ++k) {
        const SioCardHandoffEntry& e = ring[(start + uint32_t(k)) % cap];
        if (k) debug_server_send_line(",");
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,"
                              "\"cyc\":%llu}",
                              handoff_kind(e.kind), unsigned(e.byte), unsigned(e.imask), e.store_pc, e.func, e.ctrl,
                              e.stat, e.card_state, (unsigned long long)e.cycle);
    }
    debug_server_send_line("]}\n");
}

// Answers with a well-formed empty reply. count is only capped at 65536 and echoed.
void cmd_card_trace_dump(int id, const char* line) {
    long count = debug_field_long(line, "count", 200);
    if (count > 65536) count = 65536;
    char address[64];
    // Only the presence of either bound is reported; the text read into address is not used.
    const bool filtered = json_get_str(line, "addr_lo", address, sizeof address) ||
                          json_get_str(line, "addr_hi", address, sizeof address);
    // The card bus keeps no per-access trace: the list is always empty.
    DebugText text(2u << 20);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%ld,\"filtered\":%d,\"entries\":[", id, 0ull, count,
             filtered ? 1 : 0);
    text.add("]}\n");
    text.send();
}
