// Guest time: the cycle clock and device deadlines, the scheduler and guest threads, the interrupt
// controller, scheduled events, cycle freeze, the speed factor and idle skip. Devices raise their
// interrupts and schedule their events here.
// Grouped by the file that defines each function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/diag_state.h"
#include "platform/clock.h"
#include "psx_runtime.h"

extern "C" {

// ---- clock.cpp: what the machine is running now -----------------------------------------------------------
// The execution phase the dispatcher publishes (0: native code; other values while the interpreter runs).
extern int g_exec_phase;
int psx_exec_phase(void);

// ---- cycle_freeze.cpp: frozen guest time ---------------------------------------------------------------
// Guest time is frozen: no device moves and holds (such as a GPU list walk's) must not advance the clock.
extern int g_psx_guest_time_frozen;

// ---- clock.cpp: guest cycle clock and device deadlines --------------------------------------------------
extern uint64_t s_devices_synced_cycle;
extern uint64_t g_psx_cycle_fast_limit;
extern uint32_t psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(uint64_t cycle, uint32_t periods);
extern uint32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

uint64_t psx_get_cycle_count(void);
uint32_t psx_devices_recompute_deadline(void);
void psx_devices_mmio_sync(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* ctx);
const char* psx_event_step_conservative_env_init(void);
void psx_cycles_watchdog_fire(void);
// Test hook: one more timed device, stepped after the real ones. Null pointers remove it.
void psx_clock_install_test_device(uint32_t (*cycles_to_event)(void), void (*advance)(uint32_t));
void psx_cycles_pc_sample_fire(void);

// ---- interrupts.cpp: interrupt controller and the safe-point check --------------------------------------
enum IrqLine : uint32_t {
    IRQ_VBLANK = 0, IRQ_GPU = 1, IRQ_CDROM = 2, IRQ_DMA = 3, IRQ_TIMER0 = 4, IRQ_TIMER1 = 5,
    IRQ_TIMER2 = 6, IRQ_SIO0 = 7, IRQ_SIO1 = 8, IRQ_SPU = 9, IRQ_PIO = 10,
};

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
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_exc_escape_reason;
extern uint32_t g_exception_real_epc;
extern uint64_t g_exc_setjmp_epoch;

// The interrupt controller's two registers: I_STAT (11 lines, acknowledged by writing 0) and I_MASK.
struct IrqController {
    uint32_t i_stat;
    uint32_t i_mask;
};
extern IrqController g_irq;

void psx_irq_raise(uint32_t line, uint32_t detail);
uint32_t psx_irq_get_stat(void);
uint32_t psx_irq_get_mask(void);
void psx_irq_set_stat_bits(uint32_t bits);
void psx_irq_set_cause_ptr(uint32_t* cause);
void psx_irq_register_cause(uint32_t* cause);
void psx_irq_refresh_cause_ip2(void);
int psx_get_in_exception(void);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
int psx_interrupt_delivery_needed(CPUState* ctx);
void psx_rfe_escape_check(CPUState* ctx);
void psx_rfe_mark_escape(void);
[[noreturn]] void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
uint64_t psx_exception_setjmp_epoch(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);
void psx_snapshot_host_call_begin(void);
int psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
int psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(int depth);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);
int defer_switch_enabled(void);
void interrupts_init(void);
void interrupts_resync_after_restore(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, int* in_exception,
                         uint64_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* checks,
                                   uint64_t* evaluations, uint64_t* deliveries);
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, int* in_exception);
void interrupts_log_last_vblank_irqctx(const char* tag);
const IrqContextRecord* psx_irqctx_get(uint64_t seq);
uint16_t psx_irq_last_outcome(void);
// Test hook: forget the cached PSX_DEFER_SWITCH, PSX_EXC_CLEAR_RESUME_LATCH and PSX_SAME_THREAD_RESTORE.
void interrupts_reload_env_switches(void);

// The safe-point check at the context's pc, for the runtime's own callers (blocks end with
// psx_check_interrupts_at), and the one a dispatch entry makes.
void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);

// ---- scheduled_events.cpp: VBlank and SPU sample events, video timing ----------------------------------
extern uint32_t g_psx_vblank_cycles;
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;
extern uint64_t g_spu_sample_service_pumps;

int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);
uint32_t interrupts_cycles_to_vblank(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t n);
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
uint32_t cycles_to_next_event(void);
void psx_set_midframe_audio_pump(void (*pump)(void));
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
// Boot reset of the VBlank counter and the serial-port progress (part of interrupts_init).
void scheduled_events_reset(void);
void scheduled_events_rebase_sio_progress(void);
// Test hook: forget the cached PSX_SPU_SAMPLE_EVENTS value.
void scheduled_events_reload_env_switches(void);

// ---- scheduler.cpp: scheduler and guest threads ------------------------------------------------------------
struct SchedEscape {
    uint32_t code;
    uint32_t target_tcb;
    uint32_t resume_pc;
};
struct SchedRingRecord {
    uint32_t words[9];
};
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
const SchedRingRecord* psx_sched_escape_ring_get(uint64_t seq);
PsxHostThread* psx_find_host_thread(uint32_t tcb);
PsxHostThread* psx_alloc_host_thread(void);
void psx_thread_fiber_entry(PsxHostThread* record);
PlatformFiber* psx_fiber_convert_thread(void);
PlatformFiber* psx_fiber_current(void);
PlatformFiber* psx_fiber_create(uint32_t stack_bytes, void (*entry)(void*), void* arg);
void psx_fiber_switch(PlatformFiber* fiber);
void psx_fiber_destroy(PlatformFiber* fiber);
// Test hook: forget the cached PSX_HLE_SCHEDULER and PSX_FIBER_STACK_KB decisions and the host threads.
void psx_scheduler_reset_for_test(void);
uint32_t psx_sched_fiber_stack_bytes_for_test(void);

// ---- idle_skip.cpp: idle skip and the vsync-query shortcut -----------------------------------------------------
extern int g_idle_skip_enabled;
extern int g_idle_note_suppress;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;
int psx_idle_skip_is_enabled(void);
// The host shell's start-up decision (PSX_IDLE_SKIP or the game configuration's idle_skip).
void psx_idle_skip_set_enabled(int on);
void psx_idle_note_check(CPUState* ctx, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event(void);
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache);
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target);
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t target);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra);
int psx_vsync_query_hle_stats_json(char* buffer, int size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

// ---- speed_factor.cpp: guest CPU speed factor and its gates -------------------------------------------------------
struct GuestCycleScaleSnapshot {
    uint32_t fraction;
    uint32_t gate_open;
    uint32_t ram_open;
};
void psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(int gated);
void psx_guest_cycle_scale_gate_open(int open);
void psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(uint32_t (*reader)(uint32_t address, uint32_t size));
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);
void psx_guest_cycle_scale_snapshot(GuestCycleScaleSnapshot* out);
void psx_guest_cycle_scale_restore(const GuestCycleScaleSnapshot* in);
// Test hook: factor 1, no gates, no conditions.
void psx_guest_cycle_scale_reset_for_test(void);

// ---- cycle_freeze.cpp: cycle freeze, uncharged windows, cycle replay, guest cycle profile --------------------------
struct CycleClockSnapshot {
    uint64_t cycle_count;
    uint64_t next_service_cycle;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    uint32_t in_service;
    int32_t native_nesting;
    uint32_t gcs_fraction;
    uint32_t gcs_gate_open;
    uint32_t gcs_ram_open;
};
struct GuestCycleProfileSample {
    uint64_t cycle;
    uint32_t frame, block, function, ra, native, dispatch, weight;
    uint8_t phase;
    uint8_t flags;
};
int psx_cycle_freeze_begin(CycleClockSnapshot* s, uint64_t limit, void (*overrun)(uint64_t));
void psx_cycle_freeze_end(CycleClockSnapshot* s);
int psx_cycle_uncharged_begin(CycleClockSnapshot* s, uint64_t budget);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(CycleClockSnapshot* s);
int psx_cycle_replay_begin(uint64_t start);
uint64_t psx_cycle_replay_end(void);
uint32_t guest_cycle_profile_install(void);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
int guest_cycle_profile_get(uint64_t sequence, GuestCycleProfileSample* out);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_write_csv(const char* path, uint64_t first_frame, uint64_t last_frame, uint64_t* count,
                                  uint64_t* weight_sum);
void starvation_ring_record(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void starvation_watchdog_heartbeat(void);
void starvation_watchdog_check(void);
void starvation_ring_dump(void);
void starvation_ring_reset(void);
void starvation_ring_pc_sample(void);
uint64_t starvation_ring_total(void);
int starvation_ring_get(uint32_t index, void* out);

// The guest address of the block running now, for the profile samples.
extern uint32_t g_psx_last_block;

}  // extern "C"
