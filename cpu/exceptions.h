// Exception delivery at the safe points: interrupt checks, the handler's entry and exit, the escapes out of
// native code and the rings the freeze reports read.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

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
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, int* in_exception, uint64_t* cooldown_left,
                         uint64_t* exception_entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* checks,
                                   uint64_t* evaluations, uint64_t* deliveries);
void interrupts_log_last_vblank_irqctx(const char* tag);
const IrqContextRecord* psx_irqctx_get(uint64_t seq);
uint16_t psx_irq_last_outcome_for_test(void);
// Test hook: forget the cached PSX_DEFER_SWITCH, PSX_EXC_CLEAR_RESUME_LATCH and PSX_SAME_THREAD_RESTORE.
void interrupts_reload_env_switches_for_test(void);

// The safe-point check at the context's pc, for the runtime's own callers (blocks end with
// psx_check_interrupts_at), and the one a dispatch entry makes.
void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);

}  // extern "C"
