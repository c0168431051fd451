// Function-entry trace and the game-started marker. fntrace_record sees every address the
// dispatch loop is about to run: the mod runtime, the text translation, the parity trace and the bail ledger
// hear of each dispatch here, and this is where the game's own executable is noticed to have started.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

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

}  // extern "C"
