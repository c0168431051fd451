// Precise slicing: native code checks for interrupts only at block ends. With slicing on, a block whose
// interval may see an interrupt become due is stepped through the interpreter instead, with a check between
// instructions, until one interrupt has been taken and execution reaches an address the dispatch loop can
// resume.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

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
void psx_precise_slice_reload_env_switches_for_test(void);

}  // extern "C"
