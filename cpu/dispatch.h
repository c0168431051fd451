// The way into guest code: the guest context's creation, the dispatch loop over the active backend's tables
// and the lookup of the game's native code.
#pragma once

#include <cstdint>

#include "bus/bus.h"
#include "psx_runtime.h"

extern "C" {

// ---- context.cpp: guest context creation --------------------------------------------------------------
// Zero-fills and initialises the context as at power-on and registers it with the bus and the interrupt
// controller. The scheduler takes it over afterwards.
void psx_context_init(CPUState* ctx);

// ---- dispatch.cpp: the dispatch loop ---------------------------------------------------------------------------
struct PsxDispatchEntry {
    uint32_t key;
    uint32_t reserved;
    PsxGuestFn function;
};

// The boot shell's layout in the built-in image: its RAM window starts at the image's shell entry.
constexpr uint32_t kPsxBuiltinShellSpan = 0x13D44;
constexpr uint32_t kPsxBuiltinShellRomOffset = 0xA500;

// Written by the BIOS host side (null when it has nothing to add): the BIOS-call HLE, offered every target
// first; the note the loop hands every ROM target of the built-in backend (its kernel's stops); and that
// backend's merged table, sorted by key, which names the routine holding a pc.
extern int (*g_psx_bios_hle_hook)(CPUState* ctx, uint32_t physical_target);
extern void (*g_psx_dispatch_rom_note)(CPUState* ctx, uint32_t physical_target);
extern const PsxDispatchEntry* g_psx_dispatch_routine_rows;
extern uint32_t g_psx_dispatch_routine_row_count;

// Enter the active backend (psx_bios_active) at target; nothing without one.
void psx_dispatch(CPUState* ctx, uint32_t target);
void psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc);
// Takes the address folding of an activated image (the kernel's ROM copy, the boot shell's window).
void psx_dispatch_take_layout(const PsxBiosImage* image);
// The last kernel call the dispatch loop took through a call vector (0xA0, 0xB0, 0xC0) and its number.
void psx_bios_last_kernel_call(uint32_t* vector, uint32_t* number);
// The entry (table key) of the built-in backend's routine whose code holds pc: the nearest entry or resume
// entry at or below it; 0 for another backend. Names the routine of a fault met by the interpreter.
uint32_t psx_bios_routine_at(uint32_t pc);
// The dispatch loop over one backend's sorted table; a backend's dispatch entries call it with their table.
void psx_dispatch_table_run(const PsxDispatchEntry* table, uint32_t count, CPUState* ctx, uint32_t target,
                            uint32_t return_pc);

// ---- game_lookup.cpp: game native-code lookup -----------------------------------------------------------
struct PsxGameDispatchRecord {
    uint32_t address;      // full guest address (KSEG0 form)
    uint32_t resume;       // 0 for an entry; the address for a resume point
    uint32_t first_range;  // index into the code ranges
    uint32_t range_count;
    PsxGuestFn function;
};
// The tables of the generated game units: records sorted by address, one index slot per text word from
// index_base (physical) on, and the code ranges; text_lo..text_hi (physical, exclusive) is the text window.
// `words` are the text words the functions were generated from, from words_base (physical) on: a function runs
// only while the registered text image holds those very words over its range (and RAM the image), so tables
// made from one program never run another program's code.
struct PsxGameTables {
    const PsxGameDispatchRecord* records;
    uint32_t record_count;
    const uint16_t* index;
    uint32_t index_count;
    uint32_t index_base;
    const PsxGameCodeRange* ranges;
    uint32_t range_count;
    uint32_t text_lo;
    uint32_t text_hi;
    const uint32_t* words;
    uint32_t words_base;
    uint32_t word_count;
};
// Installs the game tables (the generated game unit's constructor; tests). Null restores the empty tables.
void psx_game_tables_install(const PsxGameTables* tables);
// 1 when `bytes` (a program's text as loaded at `physical`) hold every function of the tables with the words
// it was generated from: the program is the one the tables were made from.
int psx_game_tables_match_program(const uint8_t* bytes, uint32_t physical, uint32_t length);
// The text window, while the registered text image holds at least one of the tables' functions (otherwise the
// running program is another one and the window is empty).
int psx_game_address_in_text(uint32_t address);
int psx_game_is_function_entry(uint32_t address);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t address);
// How many dispatches ran a native game function since start.
uint64_t psx_game_native_dispatches(void);
void psx_cps_mark_game_ctor(void);

}  // extern "C"
