// The reply being collected and the request parsing every command uses.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/lockstep.h"
#include "debug/debug_cmd_internal.h"
#include "platform/atomic_file.h"
#include "platform/text.h"
#include "sio/sio.h"

namespace {

// A reply may grow to 64 MiB; a fragment that would need more is dropped and the collected text kept.
constexpr size_t kReplyFirstCapacity = 65536;
// The first capacity doubled ten times is exactly this limit, so the growth in debug_reply_append
// can reach it without overshooting.
constexpr size_t kReplyMaxCapacity = 64u << 20;
constexpr size_t kFormatScratch = 65536;

// The collected reply. The length leaves out the terminating zero, the capacity is the bytes
// allocated, and the buffer is null until the first fragment after a hand-over.
char* s_resp_buf = nullptr;
size_t s_resp_len = 0;
size_t s_resp_cap = 0;
// Set while a handler runs; fragments sent at other times are dropped.
bool s_in_command = false;

// Where the key's quoted name ends in the line, or null.
const char* find_key(const char* line, const char* key) {
    if (!line || !key) return nullptr;
    // The quotes are part of the pattern, so a search for lo does not stop at seq_lo. This is a
    // plain text search: the first occurrence in the line counts.
    char pattern[128];
    std::snprintf(pattern, sizeof pattern, "\"%s\"", key);
    const char* at = std::strstr(line, pattern);
    return at ? at + std::strlen(pattern) : nullptr;
}

// The start of a numeric field's digits, or null when the field is absent or not numeric.
const char* numeric_field(const char* line, const char* key) {
    const char* p = find_key(line, key);
    if (!p) return nullptr;
    while (*p == ' ' || *p == ':') ++p;
    // A quoted number is accepted like a bare one, so "12" and 12 both give 12, while "abc" counts
    // as absent.
    if (*p == '"') ++p;
    if (*p == '-' || (*p >= '0' && *p <= '9')) return p;
    return nullptr;
}

}  // namespace

void debug_reply_append(const char* text, size_t length) {
    if (!s_in_command) return;
    // The two extra bytes are the line feed and the terminating zero.
    const size_t need = s_resp_len + length + 2;
    if (need > s_resp_cap) {
        // Doubles until the fragment fits: a need of 70000 takes 65536 to 131072. The second loop
        // condition stops the doubling once the limit is passed.
        size_t cap = s_resp_cap ? s_resp_cap : kReplyFirstCapacity;
        while (cap < need && cap <= kReplyMaxCapacity) cap *= 2;
        if (cap > kReplyMaxCapacity) return;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // valid; the text collected so far survives and this fragment is lost.
        char* grown = static_cast<char*>(std::realloc(s_resp_buf, cap));
        if (!grown) return;
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, length);
    s_resp_len += length;
    s_resp_buf[s_resp_len++] = '\n';
    s_resp_buf[s_resp_len] = '\0';
}

// What is left for a fragment together with its line feed, the terminating zero already set aside:
// 67108863 bytes for an empty reply, and 0 once full.
size_t debug_reply_room(void) {
    const size_t used = s_resp_len + 1;
    return used < kReplyMaxCapacity ? kReplyMaxCapacity - used : 0;
}

// A buffer nobody took is emptied and used again rather than freed. Handlers must return normally,
// since the lockstep suppression and the command flag are undone after the call.
void debug_server_run_command_line(const char* line) {
    s_resp_len = 0;
    if (s_resp_buf) s_resp_buf[0] = '\0';
    s_in_command = true;
    if (line && *line) {
        char name[64];
        debug_request_name(line, name, sizeof name);
        const int id = debug_request_id(line);
        if (DebugCommandHandler handler = debug_command_find(name)) {
            // Memory traffic the tool makes is not the guest's: the lockstep checker does not record it. A path
            // in the request is a client's, so no file written meanwhile goes through a final link.
            PlatformNoFinalLinkScope no_links;
            ls_suppress_begin();
            handler(id, line);
            ls_suppress_end();
        } else {
            send_error(id, "unknown command");
        }
    }
    s_in_command = false;
}

// Opens and closes a reply as debug_server_run_command_line does, but calls the body directly,
// with no parsing, table lookup or lockstep suppression.
void debug_reply_run_for_test(void (*body)(void)) {
    s_resp_len = 0;
    if (s_resp_buf) s_resp_buf[0] = '\0';
    s_in_command = true;
    if (body) body();
    s_in_command = false;
}

char* debug_server_take_reply(size_t* size) {
    char* taken = s_resp_buf;
    if (size) *size = taken ? s_resp_len : 0;
    s_resp_buf = nullptr;
    s_resp_len = 0;
    // A capacity of 0 makes the next append allocate, as realloc on a null pointer does.
    s_resp_cap = 0;
    return taken;
}

extern "C" {

void debug_server_send_line(const char* text) {
    if (!s_in_command || !text) return;
    debug_reply_append(text, std::strlen(text));
}

void debug_server_send_fmt(const char* format, ...) {
    if (!s_in_command || !format) return;
    // One static buffer serves every call, so calls must not overlap; commands run on the
    // emulation thread.
    static char scratch[kFormatScratch];
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first vsnprintf uses up its argument list, so the second pass for long text needs a copy
    // of its own.
    va_copy(again, ap);
    const int n = std::vsnprintf(scratch, sizeof scratch, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    // The result leaves out the terminating zero: 65535 characters fit, while 65536 were cut short
    // and are formatted again on the heap.
    if (size_t(n) < sizeof scratch) {
        va_end(again);
        debug_reply_append(scratch, size_t(n));
        return;
    }
    char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (big && std::vsnprintf(big, size_t(n) + 1, format, again) == n) debug_reply_append(big, size_t(n));
    va_end(again);
    std::free(big);
}

const char* json_get_str(const char* line, const char* key, char* out, size_t size) {
    if (!out || size == 0) return nullptr;
    // Emptied first, so an absent key leaves an empty string as well as returning null.
    out[0] = '\0';
    const char* p = find_key(line, key);
    if (!p) return nullptr;
    while (*p == ' ' || *p == ':') ++p;
    size_t n = 0;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"' && n + 1 < size) out[n++] = *p++;
        out[n] = '\0';
        return out;
    }
    while (*p && *p != ' ' && *p != ',' && *p != '}' && n + 1 < size) out[n++] = *p++;
    out[n] = '\0';
    // Signs, words and 0x forms are left as they stand, and so are quoted values, which returned
    // above. A bare 4096 becomes 0x1000.
    bool digits = n > 0;
    for (size_t i = 0; i < n && digits; ++i) digits = out[i] >= '0' && out[i] <= '9';
    // A bare decimal becomes hexadecimal text, so callers reading with base 0 see the same number either way.
    if (digits) std::snprintf(out, size, "0x%llX", std::strtoull(out, nullptr, 10));
    return out;
}

}  // extern "C"

// Base 0 reads 0x10 as 16 and 010 as 8. The present flag tells an absent field from one that
// equals the fallback.
long debug_field_long(const char* line, const char* key, long fallback, bool* present) {
    const char* p = numeric_field(line, key);
    if (present) *present = p != nullptr;
    return p ? std::strtol(p, nullptr, 0) : fallback;
}

unsigned long debug_field_ulong(const char* line, const char* key, unsigned long fallback, bool* present) {
    const char* p = numeric_field(line, key);
    if (present) *present = p != nullptr;
    return p ? std::strtoul(p, nullptr, 0) : fallback;
}

int debug_request_id(const char* line) { return int(debug_field_long(line, "id", 0)); }

// Takes the value of cmd, or else the line itself as a bare command, at most 63 characters with
// trailing blanks and carriage returns cut.
void debug_request_name(const char* line, char* out, size_t size) {
    if (!out || size == 0) return;
    if (json_get_str(line, "cmd", out, size)) return;
    size_t n = 0;
    while (line && line[n] && n < 63 && n + 1 < size) {
        out[n] = line[n];
        ++n;
    }
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\r')) --n;
    out[n] = '\0';
}

// Reads quoted text as hexadecimal with or without 0x, so "4096" means 0x4096, while a bare 4096
// keeps its decimal value through json_get_str. Text without hex digits gives 0 and still returns
// true.
bool debug_field_hex(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (out) *out = uint32_t(std::strtoul(p, nullptr, 16));
    return true;
}

void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// The message is inserted as it is, so it must not contain anything JSON would need escaped.
void send_error(int id, const char* message) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, message);
}

void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, size_t count) {
    if (!buf || !pos || *pos >= size) return;
    auto put = [&](const char* format, auto... args) {
        if (*pos >= size) return;
        int n;
        if constexpr (sizeof...(args) == 0) {
            n = std::snprintf(buf + *pos, size - *pos, "%s", format);  // a fixed piece: no conversions in it
        } else {
            n = std::snprintf(buf + *pos, size - *pos, format, args...);
        }
        // snprintf returns the length it wanted, not what it wrote, so the step is capped to keep
        // the position on the terminating zero, inside the buffer.
        if (n > 0) *pos += size_t(n) < size - *pos ? size_t(n) : size - *pos - 1;
    };
    put("[");
    for (size_t i = 0; i < count && words; ++i) {
        // A word with its comma takes 13 characters, so this margin still leaves room for the
        // closing bracket and the zero. The size test comes first because size - 16 would wrap for
        // a smaller buffer.
        if (size < 16 || *pos >= size - 16) break;
        put("%s\"0x%08X\"", i ? "," : "", words[i]);
    }
    put("]");
}

size_t json_escape_string(char* out, size_t size, const char* text) {
    return json_escape_bounded(out, size, text ? text : "");
}

void fn_dump_parse(const char* line, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo, uint32_t* addr_hi,
                   int* count) {
    char text[32];
    // Sequence numbers go through text and strtoull to keep 64 bits where long has 32. An absent
    // bound is 0, the same as one sent as 0.
    const uint64_t lo = json_get_str(line, "seq_lo", text, sizeof text) ? std::strtoull(text, nullptr, 0) : 0;
    const uint64_t hi = json_get_str(line, "seq_hi", text, sizeof text) ? std::strtoull(text, nullptr, 0) : 0;
    uint32_t alo = 0, ahi = 0xFFFFFFFFu;
    debug_field_hex(line, "addr_lo", &alo);
    debug_field_hex(line, "addr_hi", &ahi);
    const long n = debug_field_long(line, "count", 256);
    if (seq_lo) *seq_lo = lo;
    if (seq_hi) *seq_hi = hi;
    if (addr_lo) *addr_lo = alo;
    if (addr_hi) *addr_hi = ahi;
    // A count of 0 becomes 1 and 5000 becomes 2048.
    if (count) *count = int(n < 1 ? 1 : (n > 2048 ? 2048 : n));
}

// Sends one JSON object in several fragments. Each gains a line feed, so the splits must fall
// between JSON tokens, where white space is allowed.
void emit_card_txn_json(const SioCardTxn* txn, bool live) {
    if (!txn) return;
    static const char* const kReasons[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                           "abort_slot", "abort_bad_cmd", "abort_other"};
    const char* reason = txn->reason < 7 ? kReasons[txn->reason] : "unknown";
    debug_server_send_fmt(
        "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
        "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
        txn->txn, unsigned(txn->slot), unsigned(txn->command), unsigned(txn->frame), unsigned(txn->byte_count),
        unsigned(txn->acked_selects), txn->seq_open, txn->seq_last, txn->func_open, txn->func_close, reason,
        unsigned(txn->state_close), live ? "true" : "false");
    // The lists stop at 256 bytes while the bytes field keeps the full count: 300 bytes report 300
    // with 256 entries.
    const unsigned n = txn->byte_count < 256 ? txn->byte_count : 256;
    for (unsigned i = 0; i < n; ++i) debug_server_send_fmt("%s\"0x%02X\"", i ? "," : "", unsigned(txn->sent[i]));
    debug_server_send_line("],\"rx\":[");
    for (unsigned i = 0; i < n; ++i) debug_server_send_fmt("%s\"0x%02X\"", i ? "," : "", unsigned(txn->received[i]));
    debug_server_send_line("]}");
}

// A failed allocation shows as null data, which callers check before adding text.
DebugText::DebugText(size_t cap) : data(static_cast<char*>(std::malloc(cap))), capacity(cap), length(0) {
    if (data && cap) data[0] = '\0';
}

DebugText::~DebugText() { std::free(data); }

void DebugText::add(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    length = text_append_vformat(data, capacity, length, format, ap);
    va_end(ap);
}

// The text goes out as one fragment, so it is taken whole or dropped whole, and the object keeps
// its buffer.
void DebugText::send() const {
    if (data) debug_reply_append(data, length);
}
