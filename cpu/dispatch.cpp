// The dispatch loop: every transfer of control between guest routines passes through psx_dispatch_table_run,
// which lets hooks take the call, emulates the kernel call vectors, hands dirty RAM to the interpreter and runs
// the native routine of the active backend's table. psx_dispatch and psx_dispatch_call enter the active
// backend through its record, so the loop needs nothing of the backends themselves.
#include <algorithm>
#include <cstdint>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fntrace.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "timing/timing.h"

extern "C" {

int (*g_psx_bios_hle_hook)(CPUState* ctx, uint32_t physical_target) = nullptr;
void (*g_psx_dispatch_rom_note)(CPUState* ctx, uint32_t physical_target) = nullptr;
const PsxDispatchEntry* g_psx_dispatch_routine_rows = nullptr;
uint32_t g_psx_dispatch_routine_row_count = 0;

}  // extern "C"

namespace {

// Address folding of the active image: the kernel's ROM copy onto its RAM window, and the boot shell's RAM
// window onto its ROM copy. Empty windows fold nothing.
struct ImageLayout {
    uint32_t kernel_lo = 0, kernel_hi = 0;          // RAM window [lo, hi)
    uint32_t kernel_rom_lo = 0, kernel_rom_hi = 0;  // physical ROM copy [lo, hi)
    uint32_t shell_lo = 0, shell_hi = 0;            // RAM window [lo, hi)
    uint32_t shell_rom_lo = 0, shell_rom_hi = 0;    // physical ROM copy [lo, hi)
};
ImageLayout s_layout;

inline bool in_shell_ram(uint32_t p) { return p >= s_layout.shell_lo && p < s_layout.shell_hi; }
inline bool in_kernel_ram(uint32_t k) { return k >= s_layout.kernel_lo && k < s_layout.kernel_hi; }

// One fetched instruction of a kernel call vector: an instruction-cache fetch and a cycle step.
void charge_vector_insn(CPUState* ctx, uint32_t pc, uint32_t regmask) {
    psx_icache_fetch(ctx, pc);
    psx_cyc_step(ctx, regmask);
}

// The kernel's A0/B0/C0 call vectors in RAM hold a two- or three-instruction jump; it is emulated here
// without leaving the loop. Returns true when the vector held one of the two known forms.
bool emulate_kernel_vector(CPUState* ctx, uint32_t p) {
    const uint32_t base = 0x80000000u | p;
    uint32_t w0 = ctx->read_word(base), w1 = ctx->read_word(base | 4), w2 = ctx->read_word(base | 8),
             w3 = ctx->read_word(base | 0xC);
    uint32_t target;
    if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u && w3 == 0) {
        target = ((w0 & 0xFFFFu) << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
        charge_vector_insn(ctx, base, 0x100);
        charge_vector_insn(ctx, base | 4, 0x100);
        charge_vector_insn(ctx, base | 8, 0x101);
        charge_vector_insn(ctx, base | 0xC, 0x1);
    } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        target = uint32_t(int32_t(int16_t(w0 & 0xFFFFu)));
        charge_vector_insn(ctx, base, 0x101);
        charge_vector_insn(ctx, base | 4, 0x101);
        charge_vector_insn(ctx, base | 8, 0x1);
    } else {
        return false;
    }
    ctx->gpr[8] = target;
    ctx->pc = target;
    return true;
}

// The kernel's call tables as the boot ROM lays them out (base, entries), for the BIOS-call log.
void note_kernel_call(CPUState* ctx, uint32_t vector) {
    const auto record = g_debug_server_hooks.bioscall_record;
    if (!record) return;
    const uint32_t index = ctx->gpr[9];
    const uint32_t base = vector == 0xA0u ? 0x200u : vector == 0xB0u ? 0x49CCu : 0x494Cu;
    const uint32_t room = vector == 0xA0u ? 192u : vector == 0xB0u ? 108u : 32u;
    uint32_t func = 0;
    if (index < room) psx_peek_word(0x80000000u | (base + 4u * index), &func);
    record(vector, index, func, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[31]);
}

uint32_t fold_key(uint32_t p) {
    uint32_t k = p < 0x800000u ? (p & g_psx_ram_mask) : p;
    if (k >= s_layout.kernel_rom_lo && k < s_layout.kernel_rom_hi) k = k - s_layout.kernel_rom_lo + s_layout.kernel_lo;
    if (in_shell_ram(k)) k = k - s_layout.shell_lo + s_layout.shell_rom_lo;
    return k;
}

// The rows found last, by key: the loop dispatches to the same few hundred routines over and over. A slot
// answers only when its row lies in the table searched and holds the key; as the table's keys are unique that
// row is the one the search would find, so a slot never needs clearing when tables change.
constexpr uint32_t kRowCacheSlots = 512;
const PsxDispatchEntry* s_row_cache[kRowCacheSlots];

inline uint32_t row_cache_slot(uint32_t key) { return ((key >> 2) ^ (key >> 11)) & (kRowCacheSlots - 1); }

const PsxDispatchEntry* search_row(const PsxDispatchEntry* table, uint32_t count, uint32_t key) {
    int64_t low = 0, high = int64_t(count) - 1;
    while (low <= high) {
        int64_t mid = (low + high) / 2;
        uint32_t k = table[mid].key;
        if (k == key) return &table[mid];
        if (k > key)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return nullptr;
}

const PsxDispatchEntry* find_row(const PsxDispatchEntry* table, uint32_t count, uint32_t key) {
    if (!table || count == 0) return nullptr;
    const PsxDispatchEntry*& slot = s_row_cache[row_cache_slot(key)];
    const PsxDispatchEntry* row = slot;
    if (row && uintptr_t(row) - uintptr_t(table) < uintptr_t(count) * sizeof *table && row->key == key) return row;
    row = search_row(table, count, key);
    if (row) slot = row;
    return row;
}

// The canonical guest address of a table key: the shell's RAM address for a shell key, KSEG1 for another ROM
// key, 0 for RAM keys.
uint32_t canonical_address(uint32_t k) {
    if (k >= s_layout.shell_rom_lo && k < s_layout.shell_rom_hi)
        return 0x80000000u | (k - s_layout.shell_rom_lo + s_layout.shell_lo);
    if ((k & 0x1FF80000u) == 0x1FC00000u) return k | 0xA0000000u;
    return 0;
}

void run_native_table(const PsxDispatchEntry* table, uint32_t count, CPUState* ctx, uint32_t a, uint32_t p,
                      uint32_t return_pc) {
    const uint32_t k = fold_key(p);
    const PsxDispatchEntry* row = find_row(table, count, k);
    uint32_t canonical = 0;
    if (row) {
        if (in_kernel_ram(k)) {
            if (!psx_kernel_bless_dispatchable(k)) row = nullptr;
            canonical = k;
        } else {
            canonical = canonical_address(k);
        }
    }
    if (row && row->function) {
        g_debug_current_func_addr = k;
        debug_hook_trace_dispatch(k);
        if (canonical && (canonical & 0xE0000000u) != (a & 0xE0000000u))
            psx_segment_miss_record_kind(a, canonical, ctx->gpr[31], ctx->gpr[29], uint32_t(s_frame_count), 1);
        row->function(ctx);
        ++g_dispatch_static_hits;
        return;
    }
    if (dirty_ram_dispatch(ctx, a, return_pc)) return;
    psx_unknown_dispatch(ctx, a, k);
}

uint32_t s_last_call_vector = 0, s_last_call_number = 0;

// A plugin's guest function at the address ran in place of the guest code (never without the mod runtime).
bool mod_guest_function_ran(CPUState* ctx, uint32_t address) {
    const auto run = g_mod_hooks.dispatch_guest_function;
    return run && run(ctx, address);
}

}  // namespace

extern "C" {

void psx_dispatch_take_layout(const PsxBiosImage* image) {
    const PsxBiosImage& img = *image;
    s_layout = ImageLayout{};
    if (img.kernel_ram_hi > img.kernel_ram_lo) {
        s_layout.kernel_lo = img.kernel_ram_lo;
        s_layout.kernel_hi = img.kernel_ram_hi;
        s_layout.kernel_rom_lo = 0x1FC00000u + img.kernel_rom_offset;
        s_layout.kernel_rom_hi = s_layout.kernel_rom_lo + (img.kernel_ram_hi - img.kernel_ram_lo);
    }
    if (img.shell_entry) {
        s_layout.shell_lo = img.shell_entry & 0x1FFFFFFFu;
        s_layout.shell_hi = s_layout.shell_lo + kPsxBuiltinShellSpan;
        s_layout.shell_rom_lo = 0x1FC00000u + kPsxBuiltinShellRomOffset;
        s_layout.shell_rom_hi = s_layout.shell_rom_lo + kPsxBuiltinShellSpan;
    }
}

void psx_dispatch(CPUState* ctx, uint32_t target) {
    if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(ctx, target);
}

void psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    if (psx_bios_active && psx_bios_active->dispatch_call) psx_bios_active->dispatch_call(ctx, target, return_pc);
}

void psx_bios_last_kernel_call(uint32_t* vector, uint32_t* number) {
    if (vector) *vector = s_last_call_vector;
    if (number) *number = s_last_call_number;
}

uint32_t psx_bios_routine_at(uint32_t pc) {
    if (!g_psx_dispatch_routine_rows) return 0;
    const PsxDispatchEntry* rows = g_psx_dispatch_routine_rows;
    const PsxDispatchEntry* rows_end = rows + g_psx_dispatch_routine_row_count;
    const uint32_t k = fold_key(pc & 0x1FFFFFFFu);
    const auto after =
        std::upper_bound(rows, rows_end, k, [](uint32_t key, const PsxDispatchEntry& e) { return key < e.key; });
    return after == rows ? 0 : std::prev(after)->key;
}

void psx_dispatch_table_run(const PsxDispatchEntry* table, uint32_t count, CPUState* ctx, uint32_t target,
                            uint32_t return_pc) {
    const uint32_t depth_at_entry = g_psx_dispatch_depth++;
    const uint32_t entry_sp = ctx->gpr[29];
    const bool entry_sp_scratch = (entry_sp & 0xFFFFFC00u) == 0x1F800000u;
    uint32_t a = target;
    for (;;) {
        fntrace_record(ctx, a);
        if (__builtin_expect(g_debug_dispatch_watch_armed != 0, 0)) debug_hook_dispatch_watch(a, ctx);
        ctx->pc = 0;
        const uint32_t p = a & 0x1FFFFFFFu;
        if (p >= 0x1FC00000u && g_psx_dispatch_rom_note) g_psx_dispatch_rom_note(ctx, p);

        if (__builtin_expect(p - 0xA0u <= 0x20u && !(p & 0xFu), 0)) note_kernel_call(ctx, p);
        bool handled = false;
        if (g_psx_mod_guest_function_plugins && mod_guest_function_ran(ctx, a)) {
            handled = true;
        } else if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, p)) {
            handled = true;
            ctx->pc = ctx->gpr[31];
        }
        if (!handled && (p == 0xA0u || p == 0xB0u || p == 0xC0u)) {
            s_last_call_vector = p;
            s_last_call_number = ctx->gpr[9];
            handled = emulate_kernel_vector(ctx, p);
        }

        if (!handled) {
            const bool interpret_first = (fntrace_is_game_started() && in_shell_ram(p)) ||
                                         (psx_game_address_in_text(p) && dirty_ram_is_dirty(p));
            if (!(interpret_first && dirty_ram_dispatch(ctx, a, return_pc)))
                run_native_table(table, count, ctx, a, p, return_pc);
        }

        psx_rfe_escape_check(ctx);

        if (g_psx_call_bail) {
            if (return_pc && ctx->pc == return_pc && ctx->gpr[29] == entry_sp) {
                g_psx_call_bail = 0;
                ++g_psx_bail_resolved;
                break;
            }
            if (depth_at_entry > 0) {
                --g_psx_dispatch_depth;
                return;
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            a = ctx->pc;
            continue;
        }

        a = ctx->pc;
        if (a == 0) {
            if (return_pc == 0) {
                --g_psx_dispatch_depth;
                if (depth_at_entry == 0) psx_check_interrupts(ctx);
                return;
            }
            // The routine ended without naming a next address: a return through ra.
            if (ctx->gpr[29] == entry_sp && ctx->gpr[31] == return_pc) break;
            ++g_psx_bail_first;
            g_psx_call_bail = 1;
            ctx->pc = ctx->gpr[31];
            if (depth_at_entry > 0) {
                --g_psx_dispatch_depth;
                return;
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            a = ctx->pc;
            continue;
        }
        if (return_pc == 0 || a != return_pc) continue;
        if (ctx->gpr[29] == entry_sp) break;
        const bool now_scratch = (ctx->gpr[29] & 0xFFFFFC00u) == 0x1F800000u;
        if (ctx->gpr[31] == return_pc && now_scratch != entry_sp_scratch) break;
        // The return address was reached at another stack depth: a recursive use of the same routine.
    }
    ctx->pc = 0;
    --g_psx_dispatch_depth;
    if (depth_at_entry == 0) {
        psx_check_interrupts_at(ctx, return_pc);
        if (ctx->pc == return_pc) ctx->pc = 0;
    }
}

}  // extern "C"
