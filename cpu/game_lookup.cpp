// Game native-code lookup: native code for a game address may run only when the address is a known entry or
// resume point and RAM still holds exactly the instructions its function was compiled from.
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "diag/overlay_hooks.h"
#include "timing/timing.h"

namespace {

// Without a game executable the tables are empty and the interpreter runs the game's code.
PsxGameTables s_tables = {};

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
    return dirty_ram_text_native_ok_ranges(&s_tables.ranges[record->first_range], record->range_count) != 0;
}

}  // namespace

extern "C" {

void psx_game_tables_install(const PsxGameTables* tables) { s_tables = tables ? *tables : PsxGameTables{}; }

int psx_game_address_in_text(uint32_t address) {
    const uint32_t page = address & 0x1FFFF800u;
    return s_tables.text_hi > s_tables.text_lo && page - s_tables.text_lo < s_tables.text_hi - s_tables.text_lo;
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
    record->function(ctx);
    return 1;
}

void psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }

}  // extern "C"
