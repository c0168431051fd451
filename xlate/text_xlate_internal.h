// The state the text translation's files share: the tables, the captures, the flags and counters. Every table
// is touched only under state().mtx; the flags and counters are read without it on the dispatch path.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace xlate {

// How a string ends in guest RAM.
enum TermKind : uint32_t { kTermNone = 0, kTermNul = 1, kTermFfff = 2 };

struct TableEntry {
    std::string text;  // UTF-8
    uint32_t term = kTermNul;
};

struct GlyphLabel {
    uint32_t addr = 0;
    uint32_t width = 0;
    std::vector<uint8_t> src;
    std::string text;
    bool patched = false;
};

struct VramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> src;  // w*h, row-major
    std::vector<uint16_t> rep;  // w*h, row-major
    uint64_t applied = 0;
};

struct MsgInplace {
    uint32_t addr = 0;
    std::vector<uint8_t> src;
    std::string text;
    uint32_t term = kTermNul;
    bool done = false;
};

struct NulSep {
    uint32_t addr = 0;
    bool done = false;
};

constexpr uint32_t kCaptureKeep = 96;
constexpr size_t kCaptureLimit = 60000;

struct CaptureEntry {
    uint8_t head[kCaptureKeep] = {};
    uint16_t kept = 0;
    uint16_t len = 0;
    uint32_t addr = 0;
    uint32_t target = 0;
    uint32_t ra = 0;
    uint32_t frame = 0;
    uint64_t count = 0;
    uint32_t term = kTermNul;
    bool translated = false;
};

// The loaded tables, what capture gathered and the counters: one record, defined in text_xlate_tables.cpp, whose
// loader fills it; the dispatch path and the report read it. The tables are guarded by mtx; the flags and the
// counters are atomics the dispatch path reads without it.
struct State {
    std::mutex mtx;
    std::string lang = "en";
    std::string dir;
    std::unordered_map<uint64_t, TableEntry> table;
    std::unordered_map<uint64_t, CaptureEntry> inv;
    std::vector<GlyphLabel> glyph_labels;
    std::vector<VramPatch> vram_patches;
    std::vector<MsgInplace> msg_inplace;
    std::vector<NulSep> msg_seps;
    std::atomic<bool> capture_on{false};
    std::atomic<bool> apply_armed{false};
    std::atomic<int32_t> glyph_pending{0}, msg_inplace_pending{0}, msg_sep_pending{0}, vram_patch_n{0};
    std::atomic<uint64_t> calls{0}, hits{0};
    // The lengths of the string entries' sources below 512 bytes, one bit each: a string of another length has
    // no entry and needs no hash for the look-up. Written by the load, read at every dispatch.
    std::atomic<uint64_t> src_lengths[8] = {};
};
namespace detail {
extern State g_state;
}  // namespace detail
inline State& state() { return detail::g_state; }

inline bool table_has_source_length(uint32_t n) {
    return n < 512 && (state().src_lengths[n >> 6].load(std::memory_order_relaxed) >> (n & 63) & 1);
}

// The string hash: FNV-1a with its usual prime over the bytes (terminator excluded), from a start value of
// its own.
inline uint64_t text_hash(const uint8_t* bytes, size_t n) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

// Caller holds state().mtx: rebuilds every table from the table files.
void load_tables_locked();
std::vector<uint8_t> hex_to_bytes(const std::string& text);
std::vector<uint16_t> hex_to_halfwords(const std::string& text);

// The full-width Shift-JIS code the game's font draws for an ASCII code point (0x8140, the full-width space,
// for anything without one).
uint16_t fw_sjis_for_ascii(uint32_t code_point);
// Caller holds state().mtx: the separators pass over guest RAM.
void msg_seps_patch_locked(uint8_t* ram);
// Caller holds state().mtx: re-applies the VRAM patches inside the rectangle (every one with force); returns how many.
int32_t vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force);

}  // namespace xlate
