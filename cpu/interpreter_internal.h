// What the interpreter's files share: the instruction step, the call bridge, the widescreen patch points and
// the counters of the dirty-RAM dispatch.
#pragma once

#include <cstdint>

#include "cpu/dirty_ram.h"
#include "cpu/interpreter.h"

extern "C" {

// ---- interpreter.cpp ----
extern uint8_t g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
// Calls made by interpreted code stay interpreted (plain jumps): the tool entry psx_interp_run_for_test sets it.
extern int g_interp_plain_calls;
int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t instruction, uint32_t* next);
uint32_t fetch_word(uint32_t address);
// Commits the pending load into its register (register 0 forced to 0).
void dirty_ram_ld_delay_commit(CPUState* ctx);

// ---- interp_calls.cpp ----
extern int g_mixed_depth;
extern uint32_t g_nl_exit_code;
int interp_call_bridge(CPUState* ctx, uint32_t pc, uint32_t target, uint32_t link, uint32_t* next, bool jalr,
                       uint32_t link_reg);
uint32_t host_stack_in_use(void);

// ---- interp_widescreen.cpp ----
int ws_cull_bltz_site(uint32_t pc);
int ws_cull_site(uint32_t pc);
int ws_clip_edge_load(uint32_t pc, int value);
uint32_t ws_lw(uint32_t pc, uint32_t loaded);
int ws_slti(CPUState* ctx, uint32_t pc, uint32_t instruction, uint32_t rs_value, int plain);
// Backdrop sites: true when the instruction was taken over (its normal operation is not performed).
bool ws_backdrop_rewrite(CPUState* ctx, uint32_t pc, uint32_t instruction);

// ---- dirty_ram.cpp ----
extern uint64_t g_dirty_ram_aborts;
extern uint64_t g_async_rfe_fire_count;
// Counts one dispatch at a watched site: 0 "reentry_interp_8001A954", 1 "dispatch_8001A954",
// 2 "dispatch_80046264".
void dirty_ram_site_count(int which);
// The interrupt pump every check of the interpreter's callers goes through.
void dirty_ram_pump(CPUState* ctx, uint32_t resume_pc, uint32_t site, bool test_checked);

// ---- guest_span.cpp ----
extern uint32_t s_span_lo;
extern uint32_t s_span_hi;

// ---- icache.cpp ----
extern uint32_t g_psx_icache_tv[1024];
extern int g_psx_icache_active;  // negative until latched
// Set once a line may hold valid words that are not the words from some word to its end (what a refill leaves),
// which only isolated-cache stores in tag-test mode and loaded tags make; cleared when the model is reset. While
// it is clear, a fetch that hit or filled a line of a cached address leaves the rest of the line valid.
extern int g_psx_icache_irregular_lines;
void psx_icache_fetch_miss(CPUState* ctx, uint32_t pc);

}  // extern "C"

namespace interp {
// psx_interp_run_block's steps from ctx->pc, a quick pc in quick_state: the instructions the dirty-RAM loop's quick
// runs make (decoded blocks among them), exactly as the steps would make them, up to the first branch or jump with
// its slot (true: its address and word in *transfer_pc and *transfer_word), or up to an instruction they do not
// make, the stop pc (physical), max_steps or anything that needs quick_state asked again (false). *steps counts on;
// ctx->pc is left at the next instruction. Runs nothing while the quick runs are switched off.
bool run_block_quick(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps, uint64_t* steps, uint32_t* transfer_pc,
                     uint32_t* transfer_word);
}  // namespace interp
