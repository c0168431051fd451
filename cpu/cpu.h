// The CPU: the dispatch loop, the interpreter and its step, the dirty-RAM dispatch and its quick runs, guest
// spans, the instruction cache, multiplier/divider latency, call bridging between interpreted and native
// code, precise slicing, the lockstep verifier, the game's native-code lookup, the widescreen sites of
// interpreted code and the function-entry trace.
// Grouped by the file that defines each function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus/bus.h"
#include "diag/diag_state.h"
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

// ---- exceptions.cpp: exception delivery at the safe points ------------------------------------------------
// One record per delivered interrupt.
struct IrqContextRecord {
    uint64_t seq;
    uint64_t cycle_entry;
    uint32_t frame, i_stat, i_mask, sr, word_79d44, cdrom_dma_active, vblank_pending, dma_depth;
    uint32_t resume_candidate, epc, exit_pc, escape_reason, same_thread, restored;
    uint32_t v0_exit, v0_entry, v1_exit, v1_entry, ra_exit, ra_entry, restore_escapes, sp_entry;
    uint32_t resume_site, reserved;
    uint64_t cycle_exit;
};
constexpr uint32_t kIrqContextRingSize = 4096;

extern uint64_t g_cdrom_deliver_count;
extern uint64_t g_irqctx_seq;
// Exceptions by source (0 VBlank .. 10 lightpen as the lowest pending I_STAT bit, 11 software): deliveries
// counted on entry, cycles spent in the handler added on a normal exit; the totals of those exits.
extern uint64_t g_exc_src_deliveries[12];
extern uint64_t g_exc_src_cycles[12];
extern uint64_t g_exc_exits_total;
extern uint64_t g_exc_cycles_total;
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_exc_escape_reason;
extern uint32_t g_exception_real_epc;
extern uint64_t g_exc_setjmp_epoch;

int psx_interrupts_checked_at_current_cycle(uint32_t pc);
int psx_interrupt_delivery_needed(CPUState* ctx);
void psx_rfe_escape_check(CPUState* ctx);
void psx_rfe_mark_escape(void);
[[noreturn]] void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
uint64_t psx_exception_setjmp_epoch(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_snapshot_host_call_begin(void);
int psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
int psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(int depth);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int defer_switch_enabled(void);
void interrupts_init(void);
void interrupts_resync_after_restore(void);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, int* in_exception,
                         uint64_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* checks,
                                   uint64_t* evaluations, uint64_t* deliveries);
void interrupts_log_last_vblank_irqctx(const char* tag);
const IrqContextRecord* psx_irqctx_get(uint64_t seq);
uint16_t psx_irq_last_outcome(void);
// Test hook: forget the cached PSX_DEFER_SWITCH, PSX_EXC_CLEAR_RESUME_LATCH and PSX_SAME_THREAD_RESTORE.
void interrupts_reload_env_switches(void);

// The safe-point check at the context's pc, for the runtime's own callers (blocks end with
// psx_check_interrupts_at), and the one a dispatch entry makes.
void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);

// ---- scheduler.cpp: scheduler and guest threads ------------------------------------------------------------
struct SchedEscape {
    uint32_t code;
    uint32_t target_tcb;
    uint32_t resume_pc;
};
struct SchedRingRecord {
    uint32_t words[9];
};
// One save of a guest thread's registers into its control block (kind 0) or restore from it (else).
struct ThreadCtxRecord {
    uint32_t seq, frame;
    uint8_t kind;
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
constexpr uint32_t kThreadCtxRingSize = 256;
extern ThreadCtxRecord g_thread_ctx_ring[kThreadCtxRingSize];
extern uint64_t g_thread_ctx_ring_seq;
struct PlatformFiber;
// One guest thread of the fiber method: its TCB, the host fiber that runs it and where control returns.
struct PsxHostThread {
    uint32_t tcb;
    PlatformFiber* fiber;
    PlatformFiber* return_fiber;
    uint32_t from_tcb;
    CPUState* ctx;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t restart;
};
extern SchedEscape g_sched_escape;
extern uint8_t g_sched_top_level_resume;
extern uint8_t g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern uint8_t g_return_to_lobby_req;
extern uint32_t g_pc0_reason;
extern uint64_t g_sched_escape_seq;

void psx_scheduler_run(CPUState* ctx);
void psx_hle_scheduler_set_default(int flag);
int psx_hle_scheduler_enabled(void);
uint32_t psx_sched_current_tcb(CPUState* ctx);
void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb);
int psx_sched_tcb_valid(CPUState* ctx, uint32_t tcb);
void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb);
uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb);
bool psx_is_dispatchable(uint32_t pc);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
bool psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
void psx_request_return_to_lobby(void);
bool psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);
// ChangeThread (system call 3): 0 handled in place, 1 control transferred; may escape.
int psx_sched_change_thread(CPUState* ctx, uint32_t target_tcb);
// Escape to the scheduler's point with the code already stored in g_sched_escape.
[[noreturn]] void psx_scheduler_escape(void);
// Test hook: forget the cached PSX_HLE_SCHEDULER and PSX_FIBER_STACK_KB decisions and the host threads.
void psx_scheduler_reset_for_test(void);
uint32_t psx_sched_fiber_stack_bytes_for_test(void);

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
};
// Installs the game tables (the generated game unit's constructor; tests). Null restores the empty tables.
void psx_game_tables_install(const PsxGameTables* tables);
int psx_game_address_in_text(uint32_t address);
int psx_game_is_function_entry(uint32_t address);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t address);
void psx_cps_mark_game_ctor(void);

// ---- traps.cpp: CPU traps -----------------------------------------------------------------------------------
extern uint64_t g_sentinel_reach_traps;
[[noreturn]] void trap_crash(const char* text);
uint32_t traps_parity_rw(CPUState* ctx, uint32_t address);
void psx_bail_record(uint32_t site, uint32_t value, uint32_t key, uint32_t extra);
void psx_bail_ledger_top(uint32_t* site, uint32_t* key, uint32_t* value, uint32_t* extra, uint64_t* count,
                         uint32_t* unique);
// The first bail recorded (zeros before any) and the latched return-address tripwire, for the freeze reports.
void psx_bail_first_get(uint32_t* site, uint32_t* key, uint32_t* frame, uint32_t* in_exception);
void psx_ra_tripwire_get(uint32_t* latched, uint32_t* kind, uint32_t* value, uint32_t* extra, uint32_t* frame,
                         uint32_t* in_exception, uint32_t* sp);
// Test hook: forget the cached PSX_FAIL_FAST_UNKNOWN_DISPATCH value.
void traps_reload_env_switches(void);

// ---- dirty_ram.cpp: dirty-RAM dispatch ----------------------------------------------------------------------
// One entry of the dirty-block table: every dirty block entry address the dispatch met.
struct DirtyBlockEntry {
    uint32_t address;         // physical entry address; 0 = free
    uint64_t dispatches;      // dispatches that reached this entry
    uint64_t instructions;    // instructions interpreted in runs that started here
    uint64_t fresh_entries;   // dispatches that were not the continuation of the previous run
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
const DirtyBlockEntry* dirty_ram_block_entry_find(uint32_t physical);
int dirty_ram_recursion_limit(void);
// Test hook: the stand-in the dispatch loop offers targets to instead of the interpreter (null = the
// interpreter).
void dirty_ram_install_test_dispatch(int (*fn)(CPUState* ctx, uint32_t target, uint32_t stop_pc));
// Test hook: lets the dispatch loop hand straight-line code to its quick runs (1, the default) or makes it step
// every instruction on its own (0); both must leave the guest and everything that follows it alike.
void dirty_ram_set_quick_runs(int on);
// Steps the quick runs carried out (a branch with its delay slot is one step, as the loop counts them).
extern uint64_t g_dirty_ram_quick_insns;
// Test hook: forget the cached PSX_RECURSION_LIMIT and PSX_DIRTY_ENTRY_POLL values and the tripped guard.
void dirty_ram_reload_env_switches(void);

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

// ---- interpreter.cpp: the MIPS interpreter --------------------------------------------------------------------
// The interpreter's one pending load (kernel and BIOS loads keep their load delay).
struct LoadDelaySlotState {
    uint32_t reg;
    uint32_t value;
    uint32_t age;    // 0 while the instruction right after the load runs, then 1
    uint32_t armed;
};
int dirty_ram_word_looks_decodable(uint32_t word);
void dirty_ram_ld_delay_save(LoadDelaySlotState* out);
void dirty_ram_ld_delay_restore(const LoadDelaySlotState* in);
void dirty_ram_ld_delay_discard(void);

// Interpreter entry for tools and lockstep checks (the generator's tests use it as the reference).
//
// psx_interp_step runs the instruction at ctx->pc, a branch or jump together with its delay slot, and leaves
// the next guest address in ctx->pc. Everything native code does is done the same way: cycle charging through
// the runtime header's helpers, loads and stores through the context's bus callbacks, SYSCALL and BREAK
// through the traps, address errors raised as guest exceptions. Calls follow the call bridge (a callee with
// valid native code runs natively) unless psx_interp_run is driving. A load in kernel or BIOS code (first
// 64 KiB of RAM, the ROM) keeps its one-instruction load delay across steps; psx_interp_run commits it when
// it returns.
//
// psx_interp_run steps from ctx->pc until ctx->pc reaches stop_pc (compared by physical address), becomes 0,
// an unsupported instruction is met or max_steps steps ran; every JAL/JALR inside is a plain jump, so a whole
// call tree is interpreted. *steps_out (optional) receives the number of steps.
enum PsxInterpResult : int {
    PSX_INTERP_OK = 0,           // step done / stop_pc reached
    PSX_INTERP_UNSUPPORTED = 1,  // see psx_interp_unsupported
    PSX_INTERP_STEP_LIMIT = 2,
    PSX_INTERP_PC_ZERO = 3,
};
int psx_interp_step(CPUState* ctx);
int psx_interp_run(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps, uint64_t* steps_out);
// The reason text of the last unsupported instruction (null when the last step had none), its pc and word.
const char* psx_interp_unsupported(uint32_t* pc, uint32_t* insn);

// ---- interp_calls.cpp: call bridging between interpreted and native code -----------------------------------
// One traced JALR call (the trace window is armed only by the debug interface).
struct CallRetRecord {
    uint64_t cycle;
    uint32_t frame, site_pc, target, sp, ra, s0, s3;
    uint32_t reason, end_pc, end_ra, end_sp, end_s0, end_s3, end_v0, call_bail, rfe_pending, escape_reason,
        in_exception;
    uint32_t static_hits, blocks_run, exception_entries, current_func;
};
extern int g_mixed_depth;
extern uint32_t g_nl_exit_code;
extern uint32_t g_callret_lo;
extern uint32_t g_callret_hi;
extern uint64_t g_callret_seq;
extern CallRetRecord g_callret_ring[64];
int interp_enter_compiled(CPUState* ctx, uint32_t target);
int psx_call_contract(CPUState* ctx, uint32_t link, uint32_t sp_at_call);
int dirty_ram_finish_call_return(CPUState* ctx, uint32_t link, uint32_t* next);
int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t link, uint32_t* next);
int is_local_dirty_target(uint32_t target);
int callret_armed(void);
uint32_t callret_begin(CPUState* ctx, uint32_t site_pc, uint32_t target);
void callret_end(uint32_t slot, CPUState* ctx, uint32_t reason);
// Test hook: forget the cached PSX_MIXED_OWNER and PSX_MIXED_STACK_KB values.
void interp_calls_reload_env_switches(void);

// ---- precise_slice.cpp: precise slicing -------------------------------------------------------------------------
extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable;
extern uint32_t g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want;
const char* psx_precise_slice_init_from_env(void);
// Test hook: forget the cached PSX_PRECISE_ALWAYS and PSX_PRECISE_MARGIN values.
void psx_precise_slice_reload_env_switches(void);

// ---- interp_widescreen.cpp: widescreen patch sites inside interpreted code -------------------------------------
// Backward tracers over a window of code words (index of the examined instruction, lowest index to look at).
int psx_ws_bd_constant(const uint32_t* words, int index, int low, uint32_t reg, int depth, int32_t* out);
int psx_ws_bd_camera(const uint32_t* words, int index, int low, uint32_t reg, int depth);
// The backdrop kind (0 none, 1, 2) and value of the instruction at pc.
int ws_backdrop_site_at(uint32_t pc, int* value);

// ---- lockstep.cpp: the lockstep verifier ---------------------------------------------------------------------------
struct LockstepAccess {
    uint8_t is_write;
    uint8_t width;
    uint32_t address;
    uint32_t value;
};
int ls_shadow_record_begin(void);
int ls_shadow_record_end(int* count, int* saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(int* consumed, int* kind, int* pc, int* address, int* expected, int* actual);
void ls_shadow_abort(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int flag);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int flag);
void lsf_replay_and_compare(CPUState* ctx, uint32_t frame, uint32_t entry);
int ls_get_diverge_json(char* buffer, int size);
int ls_get_func_json(char* buffer, int size);

uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);
void ls_note_exception_entry(void);

// ---- icache.cpp: instruction-cache model ---------------------------------------------------------------------
int psx_icache_enabled(void);
void psx_icache_fetch_fn(CPUState* ctx, uint32_t pc);
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
// Test hook: forget the cached PSX_ICACHE value and the shadow state (the next reset latches again).
void psx_icache_reload_env_switches(void);

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);

// After the tags were written wholesale (a savestate): sets g_psx_icache_uncached_tags when one of them
// needs it.
void psx_icache_tags_loaded(void);

// ---- fntrace.cpp: function-entry trace and game-started marker --------------------------------------------------
struct DispatchRingEntry {
    uint64_t cycle;
    uint32_t target, ra, sp;
};
struct SpDomainEntry {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};
struct FnTraceEntry {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
constexpr uint32_t kFnTraceRingSize = 1u << 22;
// The last 128 dispatches, at seq & 0x7F.
constexpr uint32_t kDispTailSize = 128;
extern DispatchRingEntry g_disp_tail[kDispTailSize];
extern uint64_t g_disp_tail_seq;
extern FnTraceEntry g_fntrace_ring[kFnTraceRingSize];
extern uint64_t g_fntrace_seq;
extern uint64_t g_spdom_seq;

void fntrace_record(CPUState* ctx, uint32_t target);
// A call the interpreter's call bridge has already offered to the translation, on its way into the dispatcher:
// the dispatcher's first record of that target leaves the translation out (0: none pending).
extern uint32_t g_xlate_offered_target;
void fntrace_set_game_range(uint32_t entry);
void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t target);
void fntrace_arm(uint32_t address);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t i);
void fntrace_arm_from_env(const char* name);
void fntrace_clear(void);
uint32_t parity_rw_cb(CPUState* ctx, uint32_t address);
// Test hook: forget the game entry, the started flag and the cached PSX_FNTRACE_ALL value.
void fntrace_reset_for_test(void);

// ---- watch_state.cpp: the debugger's marks in the core ------------------------------------------------------------
// Freeze-check values (no path of this core writes them yet).
extern uint32_t g_async_rfe_resume_pc;
extern uint64_t g_async_rfe_set_count;
extern uint32_t g_sentinel_reach_async;
extern uint32_t g_pczero_async_rfe;
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
// The instruction gate, the freeze point (physical address, 0 off; nth dispatch; dispatches counted) and the
// watches whose snapshots the debugger stores and echoes.
extern uint32_t g_insn_gate_lo, g_insn_gate_hi;
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
extern uint32_t g_insn_freeze_on_target;
extern uint32_t g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
extern uint32_t g_freeze_snap_gpr[32];
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl, g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn,
    g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
extern uint32_t g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn,
    g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr;
extern uint32_t g_ra_load_snap_gpr[32];
// The dirty-RAM interpreter's latest control transfer and latest marked instruction (nothing appends yet).
struct PsxDirtyFlowLogRecord {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct PsxDirtyInsnLogRecord {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1,
        current_tcb, task_ptr, task_mode, task_submode, frame, transferred;
};
extern PsxDirtyFlowLogRecord g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
extern PsxDirtyInsnLogRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
// A dispatch of `physical` at an overlay candidate entry: counts it against the freeze point and freezes the
// instruction log at the nth.
void insn_freeze_note_dispatch(uint32_t physical);

}  // extern "C"
