// The pure decisions and sentences of netplay: the BIOS agreement between seats and how a BIOS is named, why a
// match ended, why a session could not start, socket error classes, the boot-mismatch hold, the connection kind
// and the mapping of hub connections to session slots. None of them keeps state.
#include <cstdio>
#include <cstring>

#include "savestate/netplay.h"

namespace {

// Turns netplay facts into verdicts, numbers and sentences, using only the arguments and constant
// tables. netplay_bios_settle compares the seats and leaves a verdict, whose kind selects a token
// and whose seat indices let netplay_bios_describe_refusal name the clashing dumps; that call
// therefore needs the same seat array. Sentences go into the caller's buffer, cut to its size, or
// come back as pointers to static text. The remaining functions classify start failures, time a
// boot mismatch, choose a transport and assign connections to slots.
struct KnownBios {
    uint32_t crc;
    const char* name;
};
// Matched on the exact CRC; a dump not listed here still works and is merely described by its
// number.
constexpr KnownBios kKnownBios[] = {
    {0x37157331u, "SCPH-1001"},
    {0xFF3EEB8Cu, "SCPH-5500"},
    {0x8D8CB7E4u, "SCPH-5501"},
    {0xD786F0B9u, "SCPH-5552"},
};

struct ExitReason {
    const char* word;
    const char* sentence;
};
// The word is the key that netplay_exit_reason_text compares exactly, case included; the sentence
// is what it returns. A new reason needs only a new row.
constexpr ExitReason k_reasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

// Returns -1 for anything else, including the terminator, which is how netplay_bios_parse_crc
// stops at the end of a short string.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

// Kind 0 means ZidiZEDO, 1 the common dump whose CRC is in crc, and 2 no agreement. With no seats
// the result is kind 0.
void netplay_bios_settle(NetplayBiosVerdict* out, const NetplayBiosSeat* seats, int count) {
    NetplayBiosVerdict v{0, 0, -1, -1};
    if (seats != nullptr && count > 0) {
        bool agree = true, all_zidizedo = true, some_want_zidizedo = false, some_want_dump = false;
        int reference = -1;
        for (int i = 0; i < count; ++i) {
            const NetplayBiosSeat& s = seats[i];
            // Absent seats have no say in who owns or wants what, though they still break the
            // agreement below.
            if (s.present) {
                all_zidizedo = all_zidizedo && s.zidizedo_ok;
                some_want_zidizedo = some_want_zidizedo || s.wants_zidizedo;
                // A wish for the dump counts only from a seat that has a usable one and does not
                // also ask for ZidiZEDO.
                some_want_dump = some_want_dump || (s.wants_dump && s.dump_ok && !s.wants_zidizedo);
            }
            if (!s.present || !s.dump_ok || s.dump_crc == 0) {
                // Only the first obstacle is recorded. Here seat_b stays -1, which later selects
                // the sentence about a missing dump instead of the one naming two images.
                if (agree) {
                    v.seat_a = i;
                    agree = false;
                }
                continue;
            }
            // The first seat with a usable dump becomes the one all later seats are compared with.
            if (reference < 0) {
                reference = i;
            } else if (s.dump_crc != seats[reference].dump_crc && agree) {
                agree = false;
                v.seat_a = reference;
                v.seat_b = i;
            }
        }
        if (agree) {
            // Equal dumps win unless somebody wants ZidiZEDO, everybody has it and nobody insists
            // on the dump. Two seats with 37157331 and ZidiZEDO, one wanting it, give kind 0; if
            // the other wants the dump, they give kind 1 with that CRC.
            const bool zidizedo = some_want_zidizedo && all_zidizedo && !some_want_dump;
            v = {zidizedo ? 0 : 1, zidizedo || reference < 0 ? 0u : seats[reference].dump_crc, -1, -1};
        } else if (all_zidizedo) {
            // Without a common dump, ZidiZEDO is the fallback even if a seat asked for its dump.
            // The seat indices are cleared because nothing is refused.
            v = {0, 0, -1, -1};
        } else {
            // seat_a and seat_b keep their values for the refusal text.
            v.kind = 2;
            v.crc = 0;
        }
    }
    if (out) *out = v;
}

const char* netplay_bios_token(int kind) {
    if (kind == 0) return "zidizedo";
    // The same word for any agreed dump, so only the verdict's CRC tells which image it is.
    if (kind == 1) return "scph1001";
    return "";
}

void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return;
    // Zero stands for no CRC and becomes an empty string, which netplay_bios_parse_crc reads back
    // as zero. Other values need nine bytes.
    if (crc == 0)
        buf[0] = 0;
    else
        std::snprintf(buf, size, "%08x", crc);
}

// Accepts exactly eight hex digits with blanks around them. Zero means failure, so "00000000"
// cannot be told from bad text.
uint32_t netplay_bios_parse_crc(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return 0;
        v = v << 4 | uint32_t(d);
    }
    // Skipping eight characters stays inside the string because all eight were digits. "37157331x"
    // fails here.
    for (text += 8; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return 0;
    return v;
}

void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return;
    for (const KnownBios& k : kKnownBios)
        if (k.crc == crc) {
            std::snprintf(buf, size, "%s", k.name);
            return;
        }
    std::snprintf(buf, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosVerdict* v, const NetplayBiosSeat* seats, int count, char* buf,
                                   size_t size) {
    if (buf == nullptr || size == 0) return;
    buf[0] = 0;
    if (v == nullptr || v->kind != 2) return;
    // Both indices must be valid to name two images; a verdict with seat_b at -1 takes the other
    // branch.
    if (seats != nullptr && v->seat_a >= 0 && v->seat_a < count && v->seat_b >= 0 && v->seat_b < count) {
        char a[32], b[32];
        netplay_bios_describe_crc(seats[v->seat_a].dump_crc, a, sizeof a);
        netplay_bios_describe_crc(seats[v->seat_b].dump_crc, b, sizeof b);
        std::snprintf(buf, size,
                      "Players use different BIOS images (%s and %s), and not everyone has ZidiZEDO. Use the same BIOS "
                      "dump.",
                      a, b);
    } else {
        std::snprintf(buf, size, "%s",
                      "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                      "ZidiZEDO.");
    }
}

// Null for an unknown word, so the caller has to supply its own wording.
const char* netplay_exit_reason_text(const char* reason) {
    if (reason == nullptr) return nullptr;
    for (const ExitReason& r : k_reasons)
        if (std::strcmp(r.word, reason) == 0) return r.sentence;
    return nullptr;
}

// Groups the differing numbers systems use for one failure: 1 port already held, 2 port not
// allowed, 3 address not on this computer, 0 anything else.
int bind_error_kind(int error) {
    switch (error) {
    case 13:
    case 10013: return 2;
    case 48:
    case 98:
    case 10048: return 1;
    case 49:
    case 99:
    case 10049: return 3;
    default: return 0;
    }
}

void netplay_start_failure_text(int code, int have_library, const char* bind, const char* peer, int stage,
                                int sys_error, const char* sys_text, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = 0;
    if (!have_library) {
        std::snprintf(out, size, "%s", "This build has no netplay: it was built without the netplay library.");
        return;
    }
    if (bind == nullptr) bind = "";
    if (peer == nullptr) peer = "";
    char host[64] = "", port[64] = "";
    // Splits at the last colon, so colons inside the host part stay there. The limit of 63 leaves
    // room for the terminator.
    if (const char* colon = std::strrchr(bind, ':'); colon != nullptr && size_t(colon - bind) <= 63) {
        std::snprintf(host, sizeof host, "%.*s", int(colon - bind), bind);
        // A bind of ":7000" is reported as port 7000 on 0.0.0.0.
        if (host[0] == 0) std::snprintf(host, sizeof host, "0.0.0.0");
        std::snprintf(port, sizeof port, "%.63s", colon + 1);
    }
    bool printable = sys_text != nullptr && *sys_text != 0 && std::strlen(sys_text) <= 80;
    // Testing printable first keeps a null sys_text from being read. One byte outside 32 to 126
    // drops the whole text and leaves just the error number.
    for (const char* p = sys_text; printable && *p; ++p) printable = *p >= 32 && *p <= 126;
    // Fits the longest case: 14 characters of lead-in, 11 for the number, 2 for the separator, 80
    // of text, the bracket and the terminator make 109.
    char suffix[112];
    if (printable)
        std::snprintf(suffix, sizeof suffix, "(system error %d: %s)", sys_error, sys_text);
    else
        std::snprintf(suffix, sizeof suffix, "(system error %d)", sys_error);

    if (code == -3) {
        switch (stage) {
        case 1:
            if (bind_error_kind(sys_error) == 2)
                std::snprintf(
                    out, size,
                    "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does "
                    "not allow this port. Choose another port and start again.",
                    port, host, sys_error);
            else if (bind_error_kind(sys_error) == 1)
                std::snprintf(out, size,
                              "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                              "operating system holds that port. Choose another port and start again.",
                              port, host, sys_error);
            else if (bind_error_kind(sys_error) == 3)
                std::snprintf(out, size,
                              "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                              "computer's addresses. Check the listen address and start again.",
                              host, sys_error);
            else
                std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, suffix);
            return;
        case 3: std::snprintf(out, size, "Netplay could not open a network socket %s.", suffix); return;
        case 2:
            std::snprintf(out, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                          bind);
            return;
        case 4:
            std::snprintf(out, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                          peer);
            return;
        default: std::snprintf(out, size, "Netplay could not start its connection on %.60s.", bind); return;
        }
    }
    if (code == -4)
        std::snprintf(out, size, "%s", "Netplay could not start the online connection.");
    else
        std::snprintf(out, size, "Netplay could not start (code %d).", code);
}

int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms) {
    // Unsigned subtraction survives the clock wrapping: from 0xFFFFFF00 to 0x100 is 512 ms. A
    // now_ms earlier than since_ms would look like a huge wait.
    return since_ms != 0 && now_ms - since_ms >= hold_ms ? 1 : 0;
}

int psx_transport_decide(int transport, int force, int direct, int a, int b, int allow, int available) {
    // The order of these tests is the priority. Force yields 2 or a refusal of -1, never a
    // fallback to another transport.
    if (force) return transport == 2 || !available ? -1 : 2;
    if (direct || transport == 2) return 0;
    // Once either flag is set the answer is 0 or -1, so transport 1 is not chosen even when
    // available.
    if (a || b) return allow ? 0 : -1;
    return transport == 1 && available ? 1 : 0;
}

// Returns 0 with a slot for every connection, or -1 with an error code that
// psx_ice_hub_map_error_text can word. After a failure conn_slots may be partly filled and must
// not be used.
int psx_ice_hub_map_seats(const int* slot_seats, int use_table, int slot_count, int seat_offset, const int* conn_seats,
                          uint32_t conn_count, int* conn_slots, int* error) {
    if (error) *error = 0;
    auto fail = [error](int code) {
        if (error) *error = code;
        return -1;
    };
    // The upper bound of 32 slots also keeps every index inside taken.
    if (slot_count < 2 || slot_count > 32 || conn_count < 1 || conn_count > 8 || conn_seats == nullptr ||
        conn_slots == nullptr || (use_table && slot_seats == nullptr))
        return fail(1);
    bool taken[32] = {};
    for (uint32_t i = 0; i < conn_count; ++i) {
        const int s = conn_seats[i];
        if (s < 0) return fail(2);
        for (uint32_t j = 0; j < i; ++j)
            if (conn_seats[j] == s) return fail(3);
        int slot = -1;
        if (use_table) {
            // Starts at 1 because slot 0 is never given to a connection.
            for (int j = 1; j < slot_count && slot < 0; ++j)
                if (slot_seats[j] == s) slot = j;
            if (slot < 0) return fail(2);
        } else {
            // Widened before adding, so the largest int cannot overflow. With the offset, seats 0
            // and 1 map to slots 1 and 2; without it, seat 0 is refused.
            const long long candidate = seat_offset ? static_cast<long long>(s) + 1 : s;
            if (candidate < 1 || candidate > slot_count - 1) return fail(2);
            slot = int(candidate);
        }
        if (taken[slot]) return fail(3);
        taken[slot] = true;
        conn_slots[i] = slot;
    }
    // Every slot from 1 up needs a connection, so success implies conn_count equals slot_count -
    // 1, and therefore at most nine slots.
    for (int j = 1; j < slot_count; ++j)
        if (!taken[j]) return fail(4);
    return 0;
}

const char* psx_ice_hub_map_error_text(uint32_t code) {
    static const char* const texts[] = {"ok", "bad arguments", "a connected seat holds no session slot",
                                        "two connections for one seat", "a session slot has no connection"};
    // A negative code arrives as a large unsigned number and reads as "unknown".
    return code < 5 ? texts[code] : "unknown";
}

}  // extern "C"
