// The execution core's plain diagnostic marks that only the debugger sets or reads: the freeze-check values of
// the asynchronous exception return, the sentinel, the dispatch to zero and the nesting gate; the instruction
// gate and freeze point with their snapshots; the s3-smear and ra-load watches; the one-record flow and
// instruction logs of the dirty-RAM interpreter. What nothing here writes stays 0.
#include "cpu/dirty_ram.h"
#include "cpu/watch_state.h"

extern "C" {

uint32_t g_async_rfe_resume_pc = 0;
uint64_t g_async_rfe_set_count = 0;
uint32_t g_sentinel_reach_async = 0;
uint32_t g_pczero_async_rfe = 0;
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;

uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;
uint32_t g_insn_freeze_addr = 0, g_insn_freeze_nth = 0, g_insn_freeze_count = 0;
uint32_t g_insn_freeze_on_target = 0;
uint32_t g_freeze_snap_valid = 0, g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32];
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0, g_s3_smear_valid = 0, g_s3_smear_pc = 0,
         g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0, g_s3_smear_frame = 0;
uint32_t g_ra_load_watch = 0, g_ra_load_snap_valid = 0, g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0,
         g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32];

PsxDirtyFlowLogRecord g_dirty_ram_flow_log;
uint64_t g_dirty_ram_flow_log_seq = 0;
PsxDirtyInsnLogRecord g_dirty_ram_insn_log;
uint64_t g_dirty_ram_insn_log_seq = 0;

void insn_freeze_note_dispatch(uint32_t physical) {
    if (!g_insn_freeze_addr || physical != g_insn_freeze_addr) return;
    if (++g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
}

}  // extern "C"
