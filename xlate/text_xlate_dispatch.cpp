// Translation at dispatch: every dispatched guest function's string arguments are looked at; a Shift-JIS
// string with a translation is copied, translated into full-width Shift-JIS, below the guest stack and the
// argument pointed at the copy (the game's own bytes stay as they are); untranslated strings that look like
// Japanese text are captured for table authors; every 512th call the fixed RAM records are patched once their
// source bytes show up.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/bus.h"
#include "diag/diag_state.h"
#include "platform/env.h"
#include "xlate/text_xlate.h"
#include "xlate/text_xlate_internal.h"

namespace xlate {

namespace {

constexpr uint32_t kPassPeriod = 512;
constexpr uint32_t kScanMax = 512;  // the terminator must lie within the first 512 bytes
constexpr uint32_t kScratchBelowSp = 2304;
constexpr uint32_t kScratchRingSize = 32;
constexpr uint32_t kScratchSpan = 516;
constexpr uint32_t kCopyMax = 512;
constexpr uint32_t kLowestStack = 0x80001000u;
// Copies stay clear of the kernel's area at the bottom of RAM.
constexpr uint32_t kLowestCopy = 0x10000u;

uint32_t g_scratch_ring[kScratchRingSize];
std::atomic<uint32_t> g_scratch_pos{0};

// The RAM window: the first 8 MiB of physical addresses, in any segment.
inline bool in_window(uint32_t a) { return (a & 0x1F800000u) == 0; }
inline uint32_t physical(uint32_t a) { return a & 0x1FFFFFFFu; }

inline uint8_t read_byte(const uint8_t* ram, uint32_t a) {
    const uint32_t p = physical(a);
    return p > 0x7FFFFFu ? 0 : ram[p & g_psx_ram_mask];
}
inline void write_byte(uint8_t* ram, uint32_t a, uint8_t v) {
    const uint32_t p = physical(a);
    if (p <= 0x7FFFFFu) ram[p & g_psx_ram_mask] = v;
}

// The code-integrity image learns of bytes the translation wrote, so they do not count as changed code; a run
// that wraps at the end of RAM is told in two pieces.
void bless(uint8_t* ram, uint32_t a, uint32_t length) {
    uint32_t at = physical(a) & g_psx_ram_mask;
    while (length) {
        const uint32_t piece = std::min(length, g_psx_ram_mask + 1 - at);
        dirty_ram_text_bless(at, ram + at, piece);
        length -= piece;
        at = 0;
    }
}

inline bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
inline bool is_printable(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }
inline bool is_common_lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA);
}
inline bool is_kana_pair(uint8_t lead, uint8_t trail) { return (lead == 0x82 && trail >= 0x4F) || lead == 0x83; }

bool env_begins_with_1(const char* name) {
    const char* v = platform_env_string(name);
    return v && v[0] == '1';
}
bool redirect_low_byte_first() {
    static const bool le = env_begins_with_1("PSX_XLATE_LE");
    return le;
}
bool allow_nul_controls() {
    static const bool allow = env_begins_with_1("PSX_XLATE_ALLOW_NUL");
    return allow;
}

// Folds a code point onto the ASCII the full-width map knows: the full-width forms onto their ASCII letters,
// the ideographic space onto a space, everything else beyond ASCII onto a space.
inline uint32_t fold(uint32_t cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E)
        cp -= 0xFEE0;
    else if (cp == 0x3000)
        cp = 0x20;
    return cp >= 0x7F ? 0x20 : cp;
}

// Calls `emit` with each code point of the UTF-8 text. A byte that starts no complete sequence counts as a
// space; a four-byte sequence (beyond the font, like every code point past ASCII) counts as one space.
template <typename Emit>
void for_each_code_point(const std::string& text, Emit emit) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            emit(uint32_t(b));
            i += 1;
        } else if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
            emit(uint32_t(b & 0x1F) << 6 | (s[i + 1] & 0x3F));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n) {
            emit(uint32_t(b & 0x0F) << 12 | uint32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF7 && i + 3 < n) {
            emit(0x20u);
            i += 4;
        } else {
            emit(0x20u);
            i += 1;
        }
    }
}

// RAM records hold 16-bit code units low byte first: the full-width space is the bytes 0x40 0x81, and the
// game's line controls are a carriage return 0x10 0xFC, a form feed 0x30 0xFC, a line feed 0xFE 0xFF.
constexpr uint16_t kFullWidthSpace = 0x8140;

uint16_t line_unit(uint32_t cp) {
    switch (cp) {
    case 0x0D: return 0xFC10;
    case 0x0C: return 0xFC30;
    case 0x0A: return 0xFFFE;
    default: return 0;
    }
}

void glyph_labels_patch_locked(uint8_t* ram) {
    int32_t pending = 0;
    for (GlyphLabel& g : state().glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0) continue;
        if (!in_window(g.addr) || !in_window(g.addr + g.width - 1) || g.src.size() > g.width) {
            ++pending;
            continue;
        }
        bool match = true;
        for (uint32_t i = 0; i < g.src.size() && match; ++i) match = read_byte(ram, g.addr + i) == g.src[i];
        if (!match) {
            ++pending;
            continue;
        }
        std::vector<uint8_t> out;
        const uint32_t limit = g.width & ~1u;
        for_each_code_point(g.text, [&](uint32_t cp) {
            if (out.size() + 2 > limit) return;
            const uint16_t code = fw_sjis_for_ascii(fold(cp));
            out.push_back(uint8_t(code));
            out.push_back(uint8_t(code >> 8));
        });
        while (out.size() + 2 <= limit) {
            out.push_back(0x40);
            out.push_back(0x81);
        }
        if (out.empty()) {
            ++pending;
            continue;
        }
        for (uint32_t i = 0; i < out.size(); ++i) write_byte(ram, g.addr + i, out[i]);
        bless(ram, g.addr, uint32_t(out.size()));
        g.patched = true;
    }
    state().glyph_pending = pending;
}

void msg_inplace_patch_locked(uint8_t* ram) {
    int32_t pending = 0;
    for (MsgInplace& m : state().msg_inplace) {
        if (m.done || m.text.empty() || m.src.empty()) continue;
        const uint32_t len = uint32_t(m.src.size());
        bool match = in_window(m.addr) && in_window(m.addr + len - 1);
        for (uint32_t i = 0; i < len && match; ++i) match = read_byte(ram, m.addr + i) == m.src[i];
        if (!match) {
            ++pending;
            continue;
        }
        std::vector<uint8_t> out;
        for_each_code_point(m.text, [&](uint32_t cp) {
            const uint16_t line = line_unit(cp);
            const uint16_t code = line ? line : fw_sjis_for_ascii(fold(cp));
            out.push_back(uint8_t(code));
            out.push_back(uint8_t(code >> 8));
        });
        while (out.size() > len) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
        if (out.empty()) {
            m.done = true;
            continue;
        }
        if (m.term != kTermNone)
            while (out.size() + 2 <= len) {
                out.push_back(0x40);
                out.push_back(0x81);
            }
        for (uint32_t i = 0; i < out.size(); ++i) write_byte(ram, m.addr + i, out[i]);
        const uint32_t end = m.addr + uint32_t(out.size());
        if (m.term == kTermNul && in_window(end)) write_byte(ram, end, 0);
        if (m.term == kTermFfff && in_window(end + 1)) {
            write_byte(ram, end, 0xFF);
            write_byte(ram, end + 1, 0xFF);
        }
        bless(ram, m.addr, uint32_t(out.size()) + 2);
        m.done = true;
    }
    state().msg_inplace_pending = pending;
}

struct Scan {
    uint8_t buf[kScanMax];
    const uint8_t* bytes = buf;  // the string's n bytes: in guest RAM, or copied into buf
    uint32_t n = 0;
    uint32_t term = kTermNul;
};

// Where the string and the byte after its longest terminator lie in one piece of RAM inside the window, it is
// measured in place: neither a nul nor 0xFF is ever the trail of a pair, so the first nul or 0xFF 0xFF is the
// terminator wherever pairs fall.
bool scan_in_place(const uint8_t* ram, uint32_t p, Scan& s) {
    const uint32_t ph = physical(p), at = ph & g_psx_ram_mask;
    if (ph + kScanMax + 1 > 0x800000u || at + kScanMax + 1 > g_psx_ram_mask + 1) return false;
    const uint8_t* b = ram + at;
    const void* nul = std::memchr(b, 0, kScanMax);
    uint32_t n = nul ? uint32_t(static_cast<const uint8_t*>(nul) - b) : kScanMax;
    s.term = kTermNul;
    for (const uint8_t* ff = b; (ff = static_cast<const uint8_t*>(std::memchr(ff, 0xFF, size_t(b + n - ff))));) {
        if (ff[1] == 0xFF) {
            n = uint32_t(ff - b);
            s.term = kTermFfff;
            break;
        }
        ++ff;
    }
    s.bytes = b;
    s.n = n;
    return true;
}

// Measures the string at p byte by byte through the window, copying it; the end of the window counts as a nul.
void scan_copying(const uint8_t* ram, uint32_t p, Scan& s) {
    s.bytes = s.buf;
    for (uint32_t a = p;;) {
        if (s.n >= kScanMax) return;
        if (physical(a) > 0x7FFFFFu) break;
        const uint8_t b = read_byte(ram, a);
        if (b == 0) break;
        if (b == 0xFF && read_byte(ram, a + 1) == 0xFF) {
            s.term = kTermFfff;
            return;
        }
        s.buf[s.n++] = b;
        a += 1;
    }
    s.term = kTermNul;
}

// False when no terminator lies within the first 512 bytes.
bool scan_string(const uint8_t* ram, uint32_t p, Scan& s) {
    if (!scan_in_place(ram, p, s)) scan_copying(ram, p, s);
    return s.n < kScanMax;
}

// Text has at least two Shift-JIS pairs or three characters (printable bytes or pairs).
bool looks_like_text(const Scan& s) {
    uint32_t chars = 0, pairs = 0;
    for (uint32_t j = 0; j < s.n;) {
        if (is_lead(s.bytes[j]) && j + 1 < s.n && is_trail(s.bytes[j + 1])) {
            ++chars;
            if (++pairs >= 2) return true;
            j += 2;
        } else {
            if (is_printable(s.bytes[j])) ++chars;
            j += 1;
        }
        if (chars >= 3) return true;
    }
    return false;
}

// A string that starts right after a terminator (or at the bottom of RAM) and reads like Japanese text: mostly
// common kanji and kana pairs, with some kana.
bool worth_capturing(const uint8_t* ram, uint32_t p, const Scan& s) {
    const bool boundary = !in_window(p - 1) || read_byte(ram, p - 1) == 0 ||
                          (read_byte(ram, p - 1) == 0xFF && read_byte(ram, p - 2) == 0xFF);
    if (!boundary || s.n < 4) return false;
    uint32_t pairs = 0, common = 0, kana = 0;
    for (uint32_t j = 0; j < s.n;) {
        if (is_lead(s.bytes[j]) && j + 1 < s.n && is_trail(s.bytes[j + 1])) {
            ++pairs;
            if (is_common_lead(s.bytes[j])) ++common;
            if (is_kana_pair(s.bytes[j], s.bytes[j + 1])) ++kana;
            j += 2;
        } else {
            j += 1;
        }
    }
    return kana >= 2 && pairs >= 1 && 5 * common >= 4 * pairs && 4 * common >= s.n;
}

void capture(const CPUState* cpu, uint32_t p, uint32_t target, const Scan& s, uint64_t hash) {
    std::lock_guard<std::mutex> lock(state().mtx);
    const auto it = state().inv.find(hash);
    if (it != state().inv.end()) {
        ++it->second.count;
        it->second.addr = p;
        it->second.target = target;
        it->second.ra = cpu->gpr[31];
        return;
    }
    if (state().inv.size() >= kCaptureLimit) return;
    CaptureEntry& c = state().inv[hash];
    c.kept = uint16_t(std::min(s.n, kCaptureKeep));
    std::memcpy(c.head, s.bytes, c.kept);
    c.len = uint16_t(s.n);
    c.addr = p;
    c.target = target;
    c.ra = cpu->gpr[31];
    c.frame = uint32_t(s_frame_count);
    c.count = 1;
    c.term = s.term;
    c.translated = state().table.count(hash) != 0;
}

// A string ended by a nul that holds control bytes is binary data more often than text.
bool holds_controls(const Scan& s) {
    for (uint32_t i = 0; i < s.n;) {
        if (is_lead(s.bytes[i]) && i + 1 < s.n && is_trail(s.bytes[i + 1])) {
            i += 2;
            continue;
        }
        if (s.bytes[i] < 0x20 && s.bytes[i] != 0x0A && s.bytes[i] != 0x10) return true;
        i += 1;
    }
    return false;
}

// Redirected copies hold each character in Shift-JIS byte order (high byte first, or low byte first when
// PSX_XLATE_LE asks) and the game's line codes: a line feed is 0xFE 0xFF in ffff-ended text and dropped
// otherwise, a carriage return 0x10 0xFC, a form feed 0x30 0xFC.
uint32_t redirected_copy(const std::string& text, uint32_t term, uint8_t* out, uint32_t room) {
    const bool le = redirect_low_byte_first();
    uint32_t n = 0;
    bool full = false;
    auto put2 = [&](uint8_t a, uint8_t b) {
        if (n + 2 > room) {
            full = true;
            return;
        }
        out[n++] = a;
        out[n++] = b;
    };
    for_each_code_point(text, [&](uint32_t cp) {
        if (cp == 0x0A) {
            if (term == kTermFfff) put2(0xFE, 0xFF);
        } else if (cp == 0x0D) {
            put2(0x10, 0xFC);
        } else if (cp == 0x0C) {
            put2(0x30, 0xFC);
        } else {
            const uint16_t code = fw_sjis_for_ascii(fold(cp));
            if (le)
                put2(uint8_t(code), uint8_t(code >> 8));
            else
                put2(uint8_t(code >> 8), uint8_t(code));
        }
    });
    return full ? room + 1 : n;
}

void apply(CPUState* cpu, int reg, uint8_t* ram, const Scan& s, uint64_t hash) {
    TableEntry entry;
    {
        std::lock_guard<std::mutex> lock(state().mtx);
        const auto it = state().table.find(hash);
        if (it == state().table.end()) return;
        entry = it->second;
    }
    if (s.term == kTermNul && !allow_nul_controls() && holds_controls(s)) return;
    const uint32_t term = entry.term == kTermNul ? s.term : entry.term;
    uint8_t out[kCopyMax];
    const uint32_t n = redirected_copy(entry.text, term, out, kCopyMax);
    const uint32_t sp = cpu->gpr[29];
    const uint32_t scratch = (sp & ~7u) - kScratchBelowSp;
    if (n == 0 || n > kCopyMax || sp < kLowestStack || !in_window(scratch) || ((scratch + n + 2) & 0x01800000u)) return;
    // The copy and its terminator lie wholly in RAM, above the kernel's area and without wrapping.
    const uint32_t at = physical(scratch) & g_psx_ram_mask;
    if (at < kLowestCopy || at + n + 2 > g_psx_ram_mask + 1) return;
    std::memcpy(ram + at, out, n);
    if (term == kTermFfff) {
        ram[at + n] = 0xFF;
        ram[at + n + 1] = 0xFF;
    } else {
        ram[at + n] = 0;
    }
    g_scratch_ring[g_scratch_pos.fetch_add(1) % kScratchRingSize] = scratch;
    cpu->gpr[reg] = scratch;
    ++state().hits;
}

void examine(CPUState* cpu, int reg, uint32_t target, uint8_t* ram, bool capturing, bool applying) {
    const uint32_t p = cpu->gpr[reg];
    if (!in_window(p)) return;
    const uint8_t first = read_byte(ram, p);
    if (!is_printable(first) && !is_lead(first)) return;
    for (uint32_t s : g_scratch_ring)
        if (s && p - s < kScratchSpan) return;
    Scan s;
    if (!scan_string(ram, p, s) || !looks_like_text(s)) return;
    // The hash only where it can matter: a capture, or a table that holds a source of this length.
    const bool capture_it = capturing && worth_capturing(ram, p, s);
    const bool look_up = applying && table_has_source_length(s.n);
    if (!capture_it && !look_up) return;
    const uint64_t hash = text_hash(s.bytes, s.n);
    if (capture_it) capture(cpu, p, target, s, hash);
    if (look_up) apply(cpu, reg, ram, s, hash);
}

}  // namespace

uint16_t fw_sjis_for_ascii(uint32_t cp) {
    if (cp >= 0x41 && cp <= 0x5A) return uint16_t(cp + 0x821F);
    if (cp >= 0x61 && cp <= 0x7A) return uint16_t(cp + 0x8220);
    if (cp >= 0x30 && cp <= 0x39) return uint16_t(cp + 0x821F);
    switch (cp) {
    case 0x21: return 0x8149;
    case 0x22: return 0x8168;
    case 0x24: return 0x8190;
    case 0x25: return 0x8193;
    case 0x26: return 0x8195;
    case 0x27: return 0x8166;
    case 0x28: return 0x8169;
    case 0x29: return 0x816A;
    case 0x2A: return 0x8196;
    case 0x2B: return 0x817B;
    case 0x2C: return 0x8143;
    case 0x2D: return 0x817C;
    case 0x2E: return 0x8144;
    case 0x2F: return 0x815E;
    case 0x3A: return 0x8146;
    case 0x3B: return 0x8147;
    case 0x3C: return 0x8183;
    case 0x3D: return 0x8181;
    case 0x3E: return 0x8184;
    case 0x3F: return 0x8148;
    case 0x40: return 0x8197;
    case 0x5B: return 0x816D;
    case 0x5D: return 0x816E;
    case 0x5F: return 0x8151;
    default: return kFullWidthSpace;
    }
}

void msg_seps_patch_locked(uint8_t* ram) {
    int32_t pending = 0;
    for (NulSep& sep : state().msg_seps) {
        if (sep.done) continue;
        if (!in_window(sep.addr) || ((sep.addr + 1) & 0x00800000u) || read_byte(ram, sep.addr) != 0x40 ||
            read_byte(ram, sep.addr + 1) != 0x81) {
            ++pending;
            continue;
        }
        write_byte(ram, sep.addr, 0xFF);
        write_byte(ram, sep.addr + 1, 0xFF);
        bless(ram, sep.addr, 2);
        sep.done = true;
    }
    state().msg_sep_pending = pending;
}

}  // namespace xlate

using namespace xlate;

extern "C" {

void text_xlate_on_dispatch(CPUState* cpu, uint32_t target) {
    const bool capturing = state().capture_on.load(std::memory_order_relaxed);
    const bool applying = state().apply_armed.load(std::memory_order_relaxed);
    if (!capturing && !applying) return;
    uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return;
    const bool pass = state().calls.fetch_add(1, std::memory_order_relaxed) % kPassPeriod == 0;
    if (applying && pass) {
        if (state().glyph_pending > 0) {
            std::lock_guard<std::mutex> lock(state().mtx);
            glyph_labels_patch_locked(ram);
        }
        if (state().msg_inplace_pending > 0) {
            std::lock_guard<std::mutex> lock(state().mtx);
            msg_inplace_patch_locked(ram);
        }
        if (state().msg_sep_pending > 0) {
            std::lock_guard<std::mutex> lock(state().mtx);
            msg_seps_patch_locked(ram);
        }
    }
    for (int reg = 4; reg <= 7; ++reg) examine(cpu, reg, target, ram, capturing, applying);
}

}  // extern "C"
