// The execution core's plain diagnostic marks that only the debugger sets or reads: the freeze-check values of
// the asynchronous exception return, the sentinel, the dispatch to zero and the nesting gate; the instruction
// gate and freeze point with their snapshots; the s3-smear and ra-load watches; the one-record flow and
// instruction logs of the dirty-RAM interpreter. What nothing here writes stays 0.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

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
extern uint32_t g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
    g_ra_load_snap_srcaddr;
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
