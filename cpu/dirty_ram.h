// Code without usable native code: the dirty-RAM dispatch and its quick runs, guest spans and the crossing
// probe.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// ---- dirty_ram.cpp: dirty-RAM dispatch ----------------------------------------------------------------------
// One entry of the dirty-block table: every dirty block entry address the dispatch met.
struct DirtyBlockEntry {
    uint32_t address;        // physical entry address; 0 = free
    uint64_t dispatches;     // dispatches that reached this entry
    uint64_t instructions;   // instructions interpreted in runs that started here
    uint64_t fresh_entries;  // dispatches that were not the continuation of the previous run
    uint32_t region_crc;
    uint8_t region_flag;
    uint32_t return_address;  // guest ra at the last fresh entry
};
constexpr uint32_t kDirtyBlockTableSize = 0x40000;
extern DirtyBlockEntry g_dirty_ram_pc_table[kDirtyBlockTableSize];

extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_dirty_resume_site;  // pump site of the check in progress (0 none)
extern uint32_t g_insn_log_frozen;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_aborts;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_pczero_count;
extern uint32_t g_dirty_interp_chain_target;
extern uint32_t g_pczero_latched;
extern uint32_t g_pczero_addr;
extern uint32_t g_pczero_ra;
extern uint32_t g_pczero_in_exc;
extern uint32_t g_pczero_dirty_safe;

// Runs code without usable native code from `target` until control leaves dirty code; the next guest address
// is then in pc (0 = the current guest call ended). 0 when nothing at the target can run.
int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t stop_pc);
int dirty_ram_pump_boundary(CPUState* ctx, uint32_t address, uint32_t site);
int dirty_ram_re954_json(char* buffer, int size);
const DirtyBlockEntry* dirty_ram_block_entry_find_for_test(uint32_t physical);
int dirty_ram_recursion_limit_for_test(void);
// Test hook: the stand-in the dispatch loop offers targets to instead of the interpreter (null = the
// interpreter).
void dirty_ram_install_dispatch_for_test(int (*fn)(CPUState* ctx, uint32_t target, uint32_t stop_pc));
// Test hook: lets the dispatch loop hand straight-line code to its quick runs (1, the default) or makes it step
// every instruction on its own (0); both must leave the guest and everything that follows it alike.
void dirty_ram_set_quick_runs_for_test(int on);
// Steps the quick runs carried out (a branch with its delay slot is one step, as the loop counts them).
extern uint64_t g_dirty_ram_quick_insns;
// Decoded blocks the quick runs executed whole.
extern uint64_t g_dirty_ram_block_runs;
// Test hook: forget the cached PSX_RECURSION_LIMIT and PSX_DIRTY_ENTRY_POLL values and the tripped guard.
void dirty_ram_reload_env_switches_for_test(void);

void dirty_ram_irq_ambient_resync_after_restore(void);

// ---- guest_span.cpp: guest spans and the crossing probe ---------------------------------------------------------
struct SpanRunFailure {
    uint32_t reason;  // 1 pc 0, 2 left the span, 3 call bail, 4 budget, 5 not runnable, 6 bad arguments, 7 wrong return
    uint32_t pc, span_start, span_end, return_address, reached_pc;
    uint64_t instructions;
};
int dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t budget);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(SpanRunFailure* out);
int dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t return_address, uint8_t kind);
int g_xprobe_watch(uint32_t address);
void dirty_ram_xprobe_watch_set(const char* list);
int dirty_ram_xprobe_watch_get(int index, uint32_t* out);
int dirty_ram_xprobe_watch_count(void);
void dirty_ram_xprobe_arm(int frame_trip, int stack_kb_trip, int warmup_frame);
int dirty_ram_xprobe_json(char* buffer, int size);

}  // extern "C"
