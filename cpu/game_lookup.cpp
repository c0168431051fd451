// Game native-code lookup: native code for a game address may run only when the address is a known entry or
// resume point and RAM still holds exactly the instructions its function was compiled from.
#include <cstring>
#include <vector>

#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "diag/overlay_hooks.h"
#include "timing/timing.h"

namespace {

// Without a game executable the tables are empty and the interpreter runs the game's code.
PsxGameTables s_tables = {};

// Which code ranges the registered text image holds with the words they were generated from, for the image
// generation they were checked at.
struct RangeVerdicts {
    uint32_t generation = ~0u;
    std::vector<uint8_t> held;
    bool any = false;
} s_verdicts;

// Native game functions run from a dispatch (entries and resume points alike).
uint64_t s_native_dispatches = 0;

bool words_match(const PsxGameCodeRange& range, const uint8_t* bytes) {
    const uint32_t physical = range.start & 0x1FFFFFFFu;
    const uint32_t first = (physical - s_tables.words_base) / 4;
    if (!s_tables.words || physical < s_tables.words_base || (range.length & 3u) || range.length == 0 ||
        first > s_tables.word_count || range.length / 4 > s_tables.word_count - first)
        return false;
    return bytes && std::memcmp(bytes, s_tables.words + first, range.length) == 0;
}

const RangeVerdicts& verdicts() {
    const uint32_t generation = dirty_ram_text_image_generation();
    if (s_verdicts.generation != generation || s_verdicts.held.size() != s_tables.range_count) {
        s_verdicts.generation = generation;
        s_verdicts.held.assign(s_tables.range_count, 0);
        s_verdicts.any = false;
        for (uint32_t i = 0; i < s_tables.range_count; ++i) {
            const PsxGameCodeRange& r = s_tables.ranges[i];
            const bool held = words_match(r, dirty_ram_text_image_at(r.start & 0x1FFFFFFFu, r.length));
            s_verdicts.held[i] = held;
            s_verdicts.any |= held;
        }
    }
    return s_verdicts;
}

const PsxGameDispatchRecord* lookup(uint32_t address) {
    if (!s_tables.records || !s_tables.index) return nullptr;
    const uint32_t offset = (address & 0x1FFFFFFFu) - s_tables.index_base;
    if ((address & 3u) || offset >= s_tables.index_count * 4u) return nullptr;
    const uint16_t slot = s_tables.index[offset / 4];
    if (slot == 0 || slot > s_tables.record_count) return nullptr;
    const PsxGameDispatchRecord* record = &s_tables.records[slot - 1];
    // A KSEG1 or KUSEG alias of a KSEG0 entry is not the entry.
    return record->address == address ? record : nullptr;
}

bool ranges_match(const PsxGameDispatchRecord* record) {
    if (!s_tables.ranges || record->first_range >= s_tables.range_count ||
        record->range_count > s_tables.range_count - record->first_range)
        return false;
    const RangeVerdicts& v = verdicts();
    for (uint32_t i = 0; i < record->range_count; ++i)
        if (!v.held[record->first_range + i]) return false;
    return dirty_ram_text_native_ok_ranges(&s_tables.ranges[record->first_range], record->range_count) != 0;
}

}  // namespace

extern "C" {

void psx_game_tables_install(const PsxGameTables* tables) {
    s_tables = tables ? *tables : PsxGameTables{};
    s_verdicts = RangeVerdicts{};
}

int psx_game_tables_match_program(const uint8_t* bytes, uint32_t physical, uint32_t length) {
    if (!s_tables.ranges || s_tables.range_count == 0 || !bytes) return 0;
    for (uint32_t i = 0; i < s_tables.range_count; ++i) {
        const PsxGameCodeRange& r = s_tables.ranges[i];
        if (r.length == 0) continue;  // the terminating row
        const uint32_t start = r.start & 0x1FFFFFFFu;
        if (start < physical || uint64_t(start) + r.length > uint64_t(physical) + length ||
            !words_match(r, bytes + (start - physical)))
            return 0;
    }
    return 1;
}

int psx_game_address_in_text(uint32_t address) {
    const uint32_t page = address & 0x1FFFF800u;
    return s_tables.text_hi > s_tables.text_lo && page - s_tables.text_lo < s_tables.text_hi - s_tables.text_lo &&
           s_tables.ranges && verdicts().any;
}

int psx_game_is_function_entry(uint32_t address) { return lookup(address) != nullptr; }

int psx_game_text_native_ok(uint32_t address) {
    const PsxGameDispatchRecord* record = lookup(address);
    return record && ranges_match(record);
}

int psx_game_text_native_ok_full(uint32_t address) { return psx_game_text_native_ok(address); }

int psx_dispatch_game_compiled(CPUState* ctx, uint32_t address) {
    const PsxGameDispatchRecord* record = lookup(address);
    if (!record || !ranges_match(record)) return 0;
    psx_check_interrupts_dispatch_entry(ctx, address);
    ctx->pc = record->resume;
    if (psx_vsync_query_hle_try(ctx, address)) return 1;
    ++s_native_dispatches;
    record->function(ctx);
    return 1;
}

uint64_t psx_game_native_dispatches(void) { return s_native_dispatches; }

void psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }

}  // extern "C"
