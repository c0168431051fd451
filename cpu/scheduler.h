// The scheduler and guest threads: the run loop, thread control blocks, the escape to the scheduler and the
// host fibers of the fiber method.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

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

}  // extern "C"
