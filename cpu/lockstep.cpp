// Lockstep verifier: records every guest memory access of one run through the bus into an access trace, then
// lets a second run of the same code consume it. The replaying run's reads are answered from the trace, its
// writes are checked against it, and the first difference is kept.
#include <cstdio>
#include <cstring>

#include "bus/bus.h"
#include "cpu/cpu_internal.h"
#include "cpu/interpreter.h"
#include "cpu/interpreter_internal.h"
#include "cpu/lockstep.h"
#include "diag/diag_state.h"
#include "timing/timing.h"

extern "C" {

// Runs two clients over one trace buffer and one pair of bus hooks. Shadow callers bracket their
// own two runs with record begin/end, then replay begin/end; function lockstep brackets a compiled
// function with lsf_enter and lsf_exit, and replays it in the interpreter. g_ls_mode steers the
// hooks: 0 passes values through, 1 records, 2 replays. Since the trace, its index and the
// mismatch fields are shared, each begin or enter call refuses to start while the mode is nonzero.
// Every change of mode here is followed by psx_switches_changed(). The block half only holds a
// window and a report.
int g_ls_mode = 0;
int g_ls_replay_active = 0;

}  // extern "C"

namespace {

constexpr uint32_t kTraceSize = 65536;
constexpr uint32_t kSavedTrace = 48;

LockstepAccess s_ls_trace[kTraceSize];
uint32_t s_ls_trace_n = 0;
// Next entry the replay must match; it moves only when an access agrees in direction, width and
// address.
uint32_t s_ls_trace_idx = 0;
int s_ls_overflow = 0;
int s_ls_unreplayable = 0;
// Set when the replay asks for an access past the end of the trace, so it marks a failure, not a
// normal finish.
int s_ls_replay_done = 0;
int s_ls_mismatch = 0;
int s_ls_m_kind = 0;
uint32_t s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;
uint32_t s_ls_cur_pc = 0;
// 0 when no shadow run is open, 1 while recording, 2 while replaying. The end calls test it, so an
// end without its matching begin returns 0 and changes nothing.
int s_ls_shadow_owner = 0;
int s_ls_shadow_saw_exception = 0;

// Function lockstep.
uint32_t s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
int s_lsf_record_only = 0;
uint32_t s_lsf_entry = 0;
uint32_t s_lsf_frame = 0;
int s_lsf_active = 0;
int s_lsf_saw_irq = 0;
int s_lsf_recording = 0;
CPUState s_lsf_R0;
// Holds the first divergence only: once found is set, lsf_enter declines further runs. saved is a
// copy of the trace around the failure, because the shared buffer is overwritten by the next
// recording.
struct FuncDivergence {
    int found, kind;
    uint32_t frame, entry, pc, address, interp_value, compiled_value;
    int reg;
    uint32_t trace_ops, replay_ops, steps;
    int div_idx;
    uint32_t saved_n;
    LockstepAccess saved[kSavedTrace];
} s_lsf_div;
uint64_t s_lsf_checked = 0, s_lsf_skipped_irq = 0, s_lsf_skipped_overflow = 0, s_lsf_skipped_unhandled = 0,
         s_lsf_skipped_conflict = 0, s_lsf_skipped_disabled = 0;

// Block lockstep (its leader hook is not called in this system; the window and report exist).
uint32_t s_ls_frame_lo = 0, s_ls_frame_hi = 0;
int s_ls_record_only = 0;
int s_ls_block_pending = 0;
struct BlockDivergence {
    int found, kind;
    uint32_t frame, block, pc, address, expected, actual;
    int div_idx;
    uint32_t saved_n;
    LockstepAccess saved[kSavedTrace];
} s_ls_div;
uint64_t s_ls_blocks_checked = 0;

// Indexed by FuncDivergence::kind, so the order must follow the numbers assigned in
// lsf_replay_and_compare. These are not the hook kinds 1 to 3, which are translated there.
const char* const kFuncKinds[] = {
    "none",           "gpr",      "hi",         "lo", "pc", "write-val", "read-addr", "write-addr", "trace-exhausted",
    "trace-leftover", "path-cap", "unsupported"};
const char* const kBlockKinds[] = {
    "none",    "reg", "hi", "lo", "write-val", "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops",
    "path-cap"};

// Later differences are usually consequences of the first, so they are dropped. Kinds are 1 for a
// read that does not fit the trace, 2 for such a write, 3 for a wrong written value. expected
// comes from the replaying run, actual from the trace.
void keep_mismatch(int kind, uint32_t address, uint32_t expected, uint32_t actual) {
    if (s_ls_mismatch) return;
    s_ls_mismatch = 1;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = address;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

// Entry 65537 is not stored and sets the overflow flag instead. A truncated trace cannot be
// replayed, so shadow_replay_begin and lsf_exit both test that flag.
void record(uint8_t is_write, uint32_t address, uint32_t width, uint32_t value) {
    if (s_ls_trace_n >= kTraceSize) {
        s_ls_overflow = 1;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = LockstepAccess{is_write, uint8_t(width), address, value};
}

void reset_trace() {
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = 0;
    s_ls_unreplayable = 0;
    s_ls_mismatch = 0;
    s_ls_m_kind = 0;
    s_ls_replay_done = 0;
    s_ls_shadow_saw_exception = 0;
}

int append_trace_json(char* buffer, int size, int n, const LockstepAccess* items, uint32_t count) {
    n += std::snprintf(buffer + n, size_t(size - n), "[");
    // An entry takes at most 25 characters, even with a three-digit width, so starting one with 48
    // bytes left keeps at least 23 for the closing brackets. Entries that do not fit are dropped.
    for (uint32_t i = 0; i < count && size - n >= 48; ++i) {
        const LockstepAccess& a = items[i];
        n += std::snprintf(buffer + n, size_t(size - n), "%s\"%c%d:%08X=%08X\"", i ? "," : "", a.is_write ? 'W' : 'R',
                           int(a.width), a.address, a.value);
    }
    if (size - n > 1) n += std::snprintf(buffer + n, size_t(size - n), "]");
    return n;
}

}  // namespace

extern "C" {

// In replay mode the value passed in is ignored and the recorded one returned, so the second run
// sees what the first saw even if memory has changed since.
uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value) {
    if (g_ls_mode == 1) {
        record(0, address, width, value);
        return value;
    }
    if (g_ls_mode == 2) {
        if (s_ls_trace_idx >= s_ls_trace_n) {
            s_ls_replay_done = 1;
            return 0;
        }
        const LockstepAccess& e = s_ls_trace[s_ls_trace_idx];
        if (!e.is_write && e.width == width && e.address == address) {
            ++s_ls_trace_idx;
            return e.value;
        }
        // The index stays on the offending entry. If only width or direction differs, both
        // reported addresses are equal.
        keep_mismatch(1, address, address, e.address);
        return 0;
    }
    return value;
}

void ls_write_hook(uint32_t address, uint32_t width, uint32_t value) {
    if (g_ls_mode == 1) {
        record(1, address, width, value);
        return;
    }
    if (g_ls_mode == 2) {
        if (s_ls_trace_idx >= s_ls_trace_n) {
            s_ls_replay_done = 1;
            return;
        }
        const LockstepAccess& e = s_ls_trace[s_ls_trace_idx];
        if (e.is_write && e.width == width && e.address == address) {
            // A wrong value still consumes the entry, since the access itself was the right one;
            // the index then points one past the failing write.
            if (e.value != value) keep_mismatch(3, address, value, e.value);
            ++s_ls_trace_idx;
            return;
        }
        keep_mismatch(2, address, address, e.address);
    }
}

// An exception during shadow recording is only noted, and the caller learns of it from
// ls_shadow_record_end. For function lockstep it makes lsf_exit skip the comparison.
void ls_note_exception_entry(void) {
    if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = 1;
    if (s_lsf_active) s_lsf_saw_irq = 1;
}

void ls_shadow_record_unreplayable(void) { s_ls_unreplayable = 1; }

// Calls nest: two begins need two ends, and an extra end leaves the counter at zero.
void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

// Clears the previous trace, so a caller must finish replaying one recording before it starts the
// next.
int ls_shadow_record_begin(void) {
    if (s_ls_shadow_owner || g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || s_ls_block_pending) return 0;
    reset_trace();
    s_ls_shadow_owner = 1;
    g_ls_mode = 1;
    psx_switches_changed();
    return 1;
}

// Returns 1 when the trace can be replayed. An exception does not make the result 0; the caller
// has to judge saw_exception itself.
int ls_shadow_record_end(int* count, int* saw_exception) {
    if (s_ls_shadow_owner != 1) return 0;
    g_ls_mode = 0;
    psx_switches_changed();
    s_ls_shadow_owner = 0;
    if (count) *count = int(s_ls_trace_n);
    if (saw_exception) *saw_exception = s_ls_shadow_saw_exception;
    return !s_ls_overflow && !s_ls_unreplayable;
}

// Rewinds the index but keeps the trace, so one recording can be replayed more than once.
int ls_shadow_replay_begin(void) {
    if (s_ls_shadow_owner || g_ls_mode != 0 || g_ls_replay_active || s_ls_overflow || s_ls_unreplayable) return 0;
    s_ls_trace_idx = 0;
    s_ls_mismatch = 0;
    s_ls_m_kind = 0;
    s_ls_replay_done = 0;
    s_ls_shadow_owner = 2;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    psx_switches_changed();
    return 1;
}

// The mismatch outputs carry meaning only when kind is nonzero, as replay_begin resets the kind
// but not the address and values.
int ls_shadow_replay_end(int* consumed, int* kind, int* pc, int* address, int* expected, int* actual) {
    if (s_ls_shadow_owner != 2) return 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    psx_switches_changed();
    s_ls_shadow_owner = 0;
    if (consumed) *consumed = int(s_ls_trace_idx);
    if (kind) *kind = s_ls_m_kind;
    if (pc) *pc = int(s_ls_m_pc);
    if (address) *address = int(s_ls_m_addr);
    if (expected) *expected = int(s_ls_m_exp);
    if (actual) *actual = int(s_ls_m_act);
    // All three tests are needed. An extra access leaves the index equal to the count, and so does
    // a wrong value in the last write. An empty trace with no replayed access passes.
    return s_ls_trace_idx == s_ls_trace_n && !s_ls_replay_done && !s_ls_mismatch;
}

// Closes either phase, whichever is open, without a verdict.
void ls_shadow_abort(void) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    psx_switches_changed();
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = 0;
}

// ---- Function and block lockstep ---------------------------------------------------------------------------------

void ls_set_window(uint32_t lo, uint32_t hi) {
    s_ls_frame_lo = lo;
    s_ls_frame_hi = hi;
}
void ls_set_record_only(int flag) { s_ls_record_only = flag; }
// Both ends are inclusive: 100 and 120 cover frames 100 through 120. hi = 0 turns function
// lockstep off, whatever lo is.
void ls_func_set_window(uint32_t lo, uint32_t hi) {
    s_lsf_frame_lo = lo;
    s_lsf_frame_hi = hi;
}
void ls_func_set_record_only(int flag) { s_lsf_record_only = flag; }

// Returns true when the run is accepted, and the caller must then pair it with lsf_exit using the
// same target. Refusals for conflict, exception or frame are counted; a disabled window, an
// earlier divergence or an address out of range is not.
bool lsf_enter(CPUState* ctx, uint32_t target) {
    if (s_lsf_frame_hi == 0 || !ctx || s_lsf_div.found) return false;
    if (g_ls_replay_active || g_ls_mode != 0 || s_lsf_active) {
        ++s_lsf_skipped_conflict;
        return false;
    }
    if (psx_get_in_exception()) {
        ++s_lsf_skipped_irq;
        return false;
    }
    const uint32_t frame = uint32_t(s_frame_count);
    if (frame < s_lsf_frame_lo || frame > s_lsf_frame_hi) {
        ++s_lsf_skipped_disabled;
        return false;
    }
    // Drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340. Targets in the
    // lowest 64 KiB or beyond RAM are not checked.
    const uint32_t p = target & 0x1FFFFFFFu;
    if (p < 0x10000u || p >= g_psx_ram_size) return false;
    s_lsf_entry = target;
    s_lsf_frame = frame;
    s_lsf_saw_irq = 0;
    s_lsf_active = 1;
    s_lsf_recording = 0;
    return true;
}

// Clears g_ls_mode before any test, so calling it after lsf_enter returned false would cut off a
// recording or replay that someone else owns.
void lsf_exit(CPUState* ctx, uint32_t target, int ran) {
    g_ls_mode = 0;
    psx_switches_changed();
    s_lsf_active = 0;
    if (s_lsf_entry != target) {
        ++s_lsf_skipped_conflict;
        return;
    }
    // A recording exists only once a block-leader hook starts one; none does in this system.
    if (!s_lsf_recording || !ran || !ctx) {
        ++s_lsf_skipped_unhandled;
        return;
    }
    if (s_lsf_saw_irq) {
        ++s_lsf_skipped_irq;
        return;
    }
    if (s_ls_overflow) {
        ++s_lsf_skipped_overflow;
        return;
    }
    // Record-only runs count as checked although nothing is compared.
    if (s_lsf_record_only) {
        ++s_lsf_checked;
        return;
    }
    lsf_replay_and_compare(ctx, s_lsf_frame, s_lsf_entry);
}

// Replays the recorded function run in the interpreter from the saved registers and compares the result with
// the compiled run's final state in ctx.
void lsf_replay_and_compare(CPUState* ctx, uint32_t frame, uint32_t entry) {
    // Registers come from the saved entry state, but the memory callbacks come from ctx so that
    // accesses go the same way as in the compiled run.
    CPUState scratch = s_lsf_R0;
    scratch.read_word = ctx->read_word;
    scratch.write_word = ctx->write_word;
    scratch.read_half = ctx->read_half;
    scratch.write_half = ctx->write_half;
    scratch.read_byte = ctx->read_byte;
    scratch.write_byte = ctx->write_byte;
    scratch.pc = entry;
    const uint32_t final_pc = ctx->pc;
    s_ls_trace_idx = 0;
    s_ls_mismatch = 0;
    s_ls_replay_done = 0;
    g_ls_mode = 2;
    g_ls_replay_active = 1;
    psx_switches_changed();
    // The replay borrows global interpreter state. The debug store pc, the pending load delay and
    // the plain-calls flag are saved here and put back afterwards, so the real run continues as if
    // no replay had happened.
    const uint32_t saved_store_pc = g_debug_last_store_pc;
    LoadDelaySlotState ld;
    dirty_ram_ld_delay_save(&ld);
    dirty_ram_ld_delay_discard();
    const int saved_plain = g_interp_plain_calls;
    g_interp_plain_calls = 1;
    uint32_t steps = 0;
    bool unsupported = false;
    while (steps < 250000) {
        // Both conditions matter: a loop may pass the final pc several times before the last
        // recorded access is consumed. Comparing without segment bits lets 0x80012340 match
        // 0xA0012340.
        if (((scratch.pc ^ final_pc) & 0x1FFFFFFFu) == 0 && s_ls_trace_idx == s_ls_trace_n) break;
        if (s_ls_mismatch || s_ls_replay_done) break;
        s_ls_cur_pc = scratch.pc;
        ++steps;
        if (psx_interp_step(&scratch) != PSX_INTERP_OK) {
            unsupported = true;
            break;
        }
    }
    // Must come before the register comparison, so a load still waiting in its delay slot reaches
    // scratch, and before the restore below, which brings back the real run's pending load.
    dirty_ram_ld_delay_commit(&scratch);
    g_interp_plain_calls = saved_plain;
    dirty_ram_ld_delay_restore(&ld);
    g_debug_last_store_pc = saved_store_pc;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    psx_switches_changed();
    ++s_lsf_checked;
    if (s_lsf_div.found) return;

    int kind = 0, reg = 0;
    uint32_t interp_value = 0, compiled_value = 0, address = 0;
    // A mismatch is tested first because the hook keeps feeding zeros after it, so whatever else
    // the step reported may be only a consequence.
    if (s_ls_mismatch) {
        // Translates hook kinds to table indexes: 3 becomes 5 (write-val), 1 becomes 6
        // (read-addr), 2 becomes 7 (write-addr).
        kind = s_ls_m_kind == 3 ? 5 : (s_ls_m_kind == 1 ? 6 : 7);
        address = s_ls_m_addr;
        interp_value = s_ls_m_exp;
        compiled_value = s_ls_m_act;
    } else if (unsupported) {
        kind = 11;
    } else if (s_ls_replay_done) {
        kind = 8;
    } else if (steps >= 250000) {
        kind = 10;
    } else if (s_ls_trace_idx != s_ls_trace_n) {
        kind = 9;
    } else {
        // Register 0 is skipped because it is hardwired to zero on MIPS. The lowest differing
        // register wins, and hi and lo are looked at only if all of them agree.
        for (int i = 1; i < 32 && !kind; ++i)
            if (scratch.gpr[i] != ctx->gpr[i]) {
                kind = 1;
                reg = i;
                interp_value = scratch.gpr[i];
                compiled_value = ctx->gpr[i];
            }
        if (!kind && scratch.hi != ctx->hi) kind = 2, interp_value = scratch.hi, compiled_value = ctx->hi;
        if (!kind && scratch.lo != ctx->lo) kind = 3, interp_value = scratch.lo, compiled_value = ctx->lo;
    }
    if (!kind) return;
    s_lsf_div.found = 1;
    s_lsf_div.kind = kind;
    s_lsf_div.frame = frame;
    s_lsf_div.entry = entry;
    s_lsf_div.pc = s_ls_mismatch ? s_ls_m_pc : scratch.pc;
    s_lsf_div.address = address;
    s_lsf_div.interp_value = interp_value;
    s_lsf_div.compiled_value = compiled_value;
    s_lsf_div.reg = reg;
    s_lsf_div.trace_ops = s_ls_trace_n;
    s_lsf_div.replay_ops = s_ls_trace_idx;
    s_lsf_div.steps = steps;
    s_lsf_div.div_idx = int(s_ls_trace_idx);
    // Starts up to 24 entries before the stop and keeps at most 48. With index 100 in a trace of
    // 200, entries 76 to 123 are saved; with index 10, saving starts at 0. div_idx stays an index
    // into the full trace.
    const uint32_t first = s_ls_trace_idx > kSavedTrace / 2 ? s_ls_trace_idx - kSavedTrace / 2 : 0;
    s_lsf_div.saved_n = 0;
    for (uint32_t i = first; i < s_ls_trace_n && s_lsf_div.saved_n < kSavedTrace; ++i)
        s_lsf_div.saved[s_lsf_div.saved_n++] = s_ls_trace[i];
}

int ls_get_func_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const FuncDivergence& d = s_lsf_div;
    const char* kind = (d.kind >= 0 && d.kind < 12) ? kFuncKinds[d.kind] : "none";
    int n = std::snprintf(
        buffer, size_t(size),
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%d,"
        "\"trace\":",
        d.found, kind, d.frame, d.entry, d.pc, d.address, d.interp_value, d.compiled_value, d.reg,
        (unsigned long long)s_lsf_checked, (unsigned long long)s_lsf_skipped_irq,
        (unsigned long long)s_lsf_skipped_overflow, (unsigned long long)s_lsf_skipped_unhandled,
        (unsigned long long)s_lsf_skipped_conflict, (unsigned long long)s_lsf_skipped_disabled, s_lsf_frame_lo,
        s_lsf_frame_hi, d.trace_ops, d.replay_ops, d.steps, d.div_idx);
    // When the fixed part alone does not fit, the text is cut off and terminated by snprintf; the
    // result is its length, size - 1, and the JSON is incomplete.
    if (n < 0 || n >= size) return n < 0 ? 0 : size - 1;
    n = append_trace_json(buffer, size, n, d.saved, d.saved_n);
    if (size - n > 1) n += std::snprintf(buffer + n, size_t(size - n), "}");
    return n;
}

// Same buffer and return rules as ls_get_func_json; reg is a constant 0 because BlockDivergence
// has no register field.
int ls_get_diverge_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const BlockDivergence& d = s_ls_div;
    const char* kind = (d.kind >= 0 && d.kind < 10) ? kBlockKinds[d.kind] : "none";
    int n = std::snprintf(
        buffer, size_t(size),
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":0,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":",
        d.found, kind, d.frame, d.block, d.pc, d.address, d.expected, d.actual, (unsigned long long)s_ls_blocks_checked,
        s_ls_frame_lo, s_ls_frame_hi, d.div_idx);
    if (n < 0 || n >= size) return n < 0 ? 0 : size - 1;
    n = append_trace_json(buffer, size, n, d.saved, d.saved_n);
    if (size - n > 1) n += std::snprintf(buffer + n, size_t(size - n), "}");
    return n;
}

}  // extern "C"
