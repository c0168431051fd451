// The MIPS interpreter, its call bridging to native code and the widescreen sites inside interpreted code.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// ---- interpreter.cpp: the MIPS interpreter --------------------------------------------------------------------
// The interpreter's one pending load (kernel and BIOS loads keep their load delay).
struct LoadDelaySlotState {
    uint32_t reg;
    uint32_t value;
    uint32_t age;  // 0 while the instruction right after the load runs, then 1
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
// valid native code runs natively) unless psx_interp_run_for_test is driving. A load in kernel or BIOS code (first
// 64 KiB of RAM, the ROM) keeps its one-instruction load delay across steps; psx_interp_run_for_test commits it when
// it returns.
//
// psx_interp_run_for_test steps from ctx->pc until ctx->pc reaches stop_pc (compared by physical address), becomes 0,
// an unsupported instruction is met or max_steps steps ran; every JAL/JALR inside is a plain jump, so a whole
// call tree is interpreted. *steps_out (optional) receives the number of steps.
enum PsxInterpResult : int {
    PSX_INTERP_OK = 0,           // step done / stop_pc reached
    PSX_INTERP_UNSUPPORTED = 1,  // see psx_interp_unsupported
    PSX_INTERP_STEP_LIMIT = 2,
    PSX_INTERP_PC_ZERO = 3,
};
int psx_interp_step(CPUState* ctx);
int psx_interp_run_for_test(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps, uint64_t* steps_out);

// psx_interp_run_block makes the steps psx_interp_run_for_test(ctx, 1, 1, ...) makes one call each (the pending load
// committed after every step), for a caller that looks at the machine between blocks of generated BIOS code
// (the interpreted BIOS of the lockstep runs): it runs until the caller has something to do after a step, and
// returns PSX_INTERP_BLOCK_END right after that step, which `out` describes. A step ends a block when its
// instruction is a branch or jump (it ran with its delay slot), when it left pc 0, when an RFE escape became
// pending, or when BIOS code (the kernel from 0x500, the ROM) ran on sequentially into a routine entry named in
// `entries` (one bit per word, see below; null names none). Before each step, max_steps steps made end the run
// with PSX_INTERP_STEP_LIMIT, then a pc whose physical address is stop_pc's with PSX_INTERP_OK and pc 0 with
// PSX_INTERP_PC_ZERO; an unsupported instruction gives PSX_INTERP_UNSUPPORTED. Code in RAM above 64 KiB runs from
// the dirty-RAM dispatch's decoded blocks and quick runs, with the steps' results (registers, scoreboard, clock,
// counts, memory, cache tags, executed-code record) and the same block ends.
enum : int { PSX_INTERP_BLOCK_END = 4 };
// A branch or jump: an instruction whose delay slot runs with it in one step (an undefined REGIMM is not one).
inline bool psx_interp_is_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) return (w & 0x3Eu) == 0x08u;  // JR, JALR
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31u;
        return rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11;
    }
    return op >= 2 && op <= 7;
}
struct PsxInterpBlock {
    uint64_t steps;    // steps made by this call
    uint32_t last_pc;  // the address and word of the last step made (0 when none)
    uint32_t last_word;
};
// Routine entries as psx_interp_run_block reads them: bit (p >> 2) & 31 of word p >> 7 for a physical address p
// of the kernel area up to 64 KiB (its end included), of word kPsxEntryBitsRomBase + ((p - 0x1FC00000) >> 7)
// for the ROM (its end included).
constexpr uint32_t kPsxEntryBitsRomBase = (0x10000u >> 7) + 1;
constexpr uint32_t kPsxEntryBitsWords = kPsxEntryBitsRomBase + (0x80000u >> 7) + 1;
int psx_interp_run_block(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps, const uint32_t* entries,
                         PsxInterpBlock* out);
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
void interp_calls_reload_env_switches_for_test(void);

// ---- interp_widescreen.cpp: widescreen patch sites inside interpreted code -------------------------------------
// Backward tracers over a window of code words (index of the examined instruction, lowest index to look at).
int psx_ws_bd_constant(const uint32_t* words, int index, int low, uint32_t reg, int depth, int32_t* out);
int psx_ws_bd_camera(const uint32_t* words, int index, int low, uint32_t reg, int depth);
// The backdrop kind (0 none, 1, 2) and value of the instruction at pc.
int ws_backdrop_site_at(uint32_t pc, int* value);

}  // extern "C"
