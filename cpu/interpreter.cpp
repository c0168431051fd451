// MIPS interpreter: one R3000A instruction at a time on the guest context, with the delay slot of every
// branch and jump, the load delay of kernel and BIOS loads, and cycle charging through the same helpers
// native code uses. The instruction step itself is in interpreter_step.h, inline for the loops that run it;
// this file holds its state, its cold paths and the entries: exec_one_fetched for the precise slicer, the span
// runner and the lockstep replay, and the public tool entry.
#include <cstring>

#include "cpu/dirty_ram.h"
#include "cpu/interpreter.h"
#include "cpu/interpreter_internal.h"
#include "cpu/interpreter_step.h"

extern "C" {

uint8_t g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = nullptr;
int g_interp_plain_calls = 0;
int g_psx_pgxp_hooks = 0;

}  // extern "C"

namespace interp {

LoadDelaySlotState s_ld = {0, 0, 0, 0};
bool s_exception_raised = false;
uint32_t s_slot_pc = 0;

void pgxp_note(CPUState* ctx, uint32_t insn, uint32_t rsv, uint32_t rtv) {
    const uint32_t* r = ctx->gpr;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint32_t addr = rsv + sext16(insn);
    if (is_quick(insn)) {
        switch (op == 0 ? kQuickBySpecial[insn & 0x3F] : kQuickByOpcode[op & 7]) {
#define ZP_REPORT_CASE(name, role, operation) \
    case kQuick_##name: quick_report<kQuick_##name, false>(ctx, insn, rsv, rtv); return;
            ZP_QUICK_ALU_OPS(ZP_REPORT_CASE)
#undef ZP_REPORT_CASE
        default: return;
        }
    }
    switch (op) {
    case 0x00:
        switch (insn & 0x3F) {
        case 0x10:
        case 0x12:
            if (rd) pgxp_alu_full(ctx, insn, r[rd], r[rd], 0);
            break;
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B: psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, rsv, rtv); break;
        default: break;
        }
        break;
    case 0x10:
        if ((rs == 0 || rs == 2) && rt) pgxp_alu_full(ctx, insn, r[rt], 0, 0);
        break;
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
        if (rt) psx_pgxp_load(ctx, insn, addr, r[rt]);
        break;
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x2E: psx_pgxp_store(ctx, insn, addr, rtv); break;
    default: break;  // coprocessor 2 transfers report at their own sites
    }
}

int record_unsupported(uint32_t pc, uint32_t insn, const char* reason) {
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    ++g_dirty_ram_aborts;
    return 1;
}

// Takes a guest exception raised by the instruction at pc: Cause gets `bits` over what `keep` leaves of it, the
// mode stack is pushed and execution goes on at the vector. An instruction in a branch delay slot reports the
// branch's address with the branch-delay bit set, so a handler that returns to EPC runs the branch again
// instead of losing it.
int raise_exception(CPUState* ctx, uint32_t pc, uint32_t keep, uint32_t bits) {
    s_exception_raised = true;
    const bool in_slot = s_slot_pc != 0 && pc == s_slot_pc;
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & keep & 0x7FFFFFFFu) | bits | (in_slot ? 0x80000000u : 0u);
    sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    ctx->cop0[PSX_COP0_EPC] = in_slot ? pc - 4 : pc;
    ctx->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

// The guest's address-error exception, raised by the interpreter itself (code 4 load or jump target, 5 store).
int address_error(CPUState* ctx, uint32_t pc, uint32_t address, uint32_t code) {
    // BIOS code halts on a misaligned access as its generated form does; other code takes the guest exception.
    if (psx_bios_code_address(pc)) {
        ctx->pc = pc;
        psx_unaligned_access(ctx, address, pc);
    }
    ctx->cop0[8] = address;
    return raise_exception(ctx, pc, 0x7FFFFF83u, code << 2);
}

int absent_coprocessor(CPUState* ctx, uint32_t pc, uint32_t cop) {
    return raise_exception(ctx, pc, 0x4FFFFF83u, cop << 28 | 11u << 2);
}

int reserved_instruction(CPUState* ctx, uint32_t pc) { return raise_exception(ctx, pc, 0x7FFFFF83u, 10u << 2); }

// Runs the delay slot at `address`. Returns true when the delay-slot instruction raised an exception, whose
// vector then takes precedence over the branch target.
bool run_delay_slot(CPUState* ctx, uint32_t address) {
    const uint32_t w = fetch_word(address);
    if (is_control_transfer(w)) {
        record_unsupported(address, w, "control-transfer in delay slot");
        return false;
    }
    uint32_t next = 0;
    const uint32_t pc_before = ctx->pc;
    s_exception_raised = false;
    const uint32_t outer_slot = s_slot_pc;
    s_slot_pc = address;
    exec_one_fetched(ctx, address, w, &next);
    s_slot_pc = outer_slot;
    ++g_dirty_ram_insns_run;
    const bool raised = s_exception_raised;
    s_exception_raised = false;
    if (!raised) ctx->pc = pc_before;
    return raised;
}

// The widescreen branch questions, asked before the delay slot with the values the branch saw.
bool ws_branch(uint32_t pc, uint32_t insn, uint32_t op, uint32_t rt_field, int32_t rsv, bool taken) {
    if (op == 1 && rt_field == 0 && (psx_ws_is_cull_bltz_site(pc) || (psx_ws_auto_cull_on() && ws_cull_bltz_site(pc))))
        taken = psx_ws_cull_bltz(rsv) != 0;
    else if (op == 1 && rt_field == 1 && psx_ws_is_cull_bgez_site(pc))
        taken = psx_ws_cull_bgez(rsv) != 0;
    if (taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() >= 1) taken = false;
    return psx_ws_nclip_branch(pc, insn, rsv, taken ? 1 : 0) != 0;
}

}  // namespace interp

using namespace interp;

namespace {
const uint8_t* s_ram = nullptr;  // host copy of guest RAM, cached on first use
const uint8_t* s_rom = nullptr;  // host copy of the boot ROM, cached on first use
}  // namespace

extern "C" {

uint32_t fetch_word(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p < 0x800000u) {
        if (!s_ram) s_ram = memory_get_ram_ptr();
        const uint8_t* b = s_ram + ((p & g_psx_ram_mask) & ~3u);
        uint32_t w;
        std::memcpy(&w, b, 4);
        return w;
    }
    // The boot ROM is read here too: an interpreted boot fetches every instruction from it.
    if (p - 0x1FC00000u < 0x80000u && address < 0xC0000000u) {
        if (!s_rom) s_rom = memory_get_bios_ptr();
        uint32_t w;
        std::memcpy(&w, s_rom + ((p - 0x1FC00000u) & ~3u), 4);
        return w;
    }
    // Elsewhere the word comes from the bus's hook-free read (scratchpad); nothing else holds code.
    uint32_t w = 0xFFFFFFFFu;
    psx_peek_word(address & ~3u, &w);
    return w;
}

int dirty_ram_word_looks_decodable(uint32_t w) {
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
    const uint32_t op = w >> 26;
    if (op == 0) {
        const uint32_t f = w & 0x3F;
        return f == 0x00 || (f >= 0x02 && f <= 0x04) || (f >= 0x06 && f <= 0x09) || f == 0x0C || f == 0x0D ||
               (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) || (f >= 0x20 && f <= 0x27) || f == 0x2A ||
               f == 0x2B;
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
           op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

void dirty_ram_ld_delay_save(LoadDelaySlotState* out) {
    if (out) *out = s_ld;
}
void dirty_ram_ld_delay_restore(const LoadDelaySlotState* in) {
    if (in) s_ld = *in;
}
void dirty_ram_ld_delay_discard(void) { s_ld = LoadDelaySlotState{0, 0, 0, 0}; }
void dirty_ram_ld_delay_commit(CPUState* ctx) {
    if (s_ld.armed) ld_commit(ctx);
    ctx->gpr[0] = 0;
}

int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next) {
    return exec_one(ctx, pc, insn, next);
}

// ---- Public entry for tools and lockstep checks -------------------------------------------------------------

namespace {
// While a tool entry drives: calls are plain jumps, and the machine reads as interpreting; put back on return.
struct ToolRun {
    int plain = g_interp_plain_calls, active = g_dirty_interp_active;
    ExecPhase phase = g_exec_phase;
    ToolRun() {
        g_interp_plain_calls = 1;
        g_dirty_interp_active = 1;
        g_exec_phase = ExecPhase::Interpreter;
    }
    ~ToolRun() {
        g_interp_plain_calls = plain;
        g_dirty_interp_active = active;
        g_exec_phase = phase;
    }
};
}  // namespace

int psx_interp_step(CPUState* ctx) {
    const uint32_t pc = ctx->pc;
    g_unsupported_seen = 0;
    uint32_t next = pc + 4;
    const int r = exec_one(ctx, pc, fetch_inline(pc), &next);
    ++g_dirty_ram_insns_run;
    if (g_unsupported_seen) return PSX_INTERP_UNSUPPORTED;
    if (r == 0) ctx->pc = next;
    return PSX_INTERP_OK;
}

int psx_interp_run_for_test(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps, uint64_t* steps_out) {
    const ToolRun tool;
    uint64_t steps = 0;
    int reason = PSX_INTERP_STEP_LIMIT;
    for (;;) {
        if (((ctx->pc ^ stop_pc) & 0x1FFFFFFFu) == 0 && ctx->pc != 0) {
            reason = PSX_INTERP_OK;
            break;
        }
        if (ctx->pc == 0) {
            reason = PSX_INTERP_PC_ZERO;
            break;
        }
        if (steps >= max_steps) break;
        ++steps;
        const uint32_t pc = ctx->pc;
        if (psx_interp_step(ctx) != PSX_INTERP_OK) {
            reason = PSX_INTERP_UNSUPPORTED;
            break;
        }
        // Where a transfer back starts a block with no kernel load pending (it lies outside the context the
        // forward compares), whole iterations of a polling loop at once.
        if (ctx->pc <= pc && !s_ld.armed && ctx->pc != 0 && steps < max_steps)
            steps += psx_idle_forward_block(ctx, stop_pc, max_steps - steps);
    }
    dirty_ram_ld_delay_commit(ctx);
    if (steps_out) *steps_out = steps;
    return reason;
}

// Whether BIOS code at `pc` running on into `next` meets a routine entry named in `entries`.
static inline bool block_runs_on(const uint32_t* entries, uint32_t pc, uint32_t next) {
    if (!entries || next != pc + 4) return false;
    const uint32_t p = pc & 0x1FFFFFFFu, n = next & 0x1FFFFFFFu;
    uint32_t word;
    if (p >= 0x500u && p < 0x10000u && n <= 0x10000u)
        word = n >> 7;
    else if (p - 0x1FC00000u < 0x80000u && n - 0x1FC00000u <= 0x80000u)
        word = kPsxEntryBitsRomBase + ((n - 0x1FC00000u) >> 7);
    else
        return false;
    return (entries[word] >> ((n >> 2) & 31u)) & 1u;
}

// One step of psx_interp_run_block as psx_interp_step makes it, then the pending load committed as
// psx_interp_run_for_test commits it: the block's reason when the step ends it (its pc and word in *last_pc,
// *last_word), else -1. Out of line, so that the block run around it stays small for the quick runs' blocks.
__attribute__((noinline)) static int run_block_step(CPUState* ctx, const uint32_t* entries, uint32_t* last_pc,
                                                    uint32_t* last_word) {
    const uint32_t pc = ctx->pc;
    const uint32_t word = fetch_inline(pc);
    g_unsupported_seen = 0;
    uint32_t next = pc + 4;
    const int r = exec_one(ctx, pc, word, &next);
    ++g_dirty_ram_insns_run;
    *last_pc = pc;
    *last_word = word;
    if (g_unsupported_seen) {
        dirty_ram_ld_delay_commit(ctx);
        return PSX_INTERP_UNSUPPORTED;
    }
    if (r == 0) ctx->pc = next;
    dirty_ram_ld_delay_commit(ctx);
    if (ctx->pc == 0 || psx_interp_is_transfer(word) || g_rfe_escape_pending || block_runs_on(entries, pc, ctx->pc))
        return PSX_INTERP_BLOCK_END;
    return -1;
}

int psx_interp_run_block(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps, const uint32_t* entries,
                         PsxInterpBlock* out) {
    const ToolRun tool;
    uint64_t steps = psx_idle_forward_block(ctx, stop_pc, max_steps);  // whole idle iterations at once
    uint32_t last_pc = 0, last_word = 0;
    int reason;
    for (;;) {
        const uint32_t pc = ctx->pc;
        if (steps >= max_steps) {
            reason = PSX_INTERP_STEP_LIMIT;
            break;
        }
        if (((pc ^ stop_pc) & 0x1FFFFFFFu) == 0 && pc != 0) {
            reason = PSX_INTERP_OK;
            break;
        }
        if (pc == 0) {
            reason = PSX_INTERP_PC_ZERO;
            break;
        }
        // Straight-line RAM code and its branch as the dirty-RAM loop's quick runs make them, decoded blocks among
        // them: what the steps below would leave (no load is pending between them).
        if (quick_pc(pc) && quick_state()) {
            const uint64_t before = steps;
            g_unsupported_seen = 0;
            if (run_block_quick(ctx, stop_pc, max_steps, &steps, &last_pc, &last_word)) {
                reason = PSX_INTERP_BLOCK_END;
                break;
            }
            if (steps != before) {
                last_pc = ctx->pc - 4;
                last_word = fetch_inline(last_pc);
                // A store may have made an RFE escape pending.
                if (g_rfe_escape_pending) {
                    reason = PSX_INTERP_BLOCK_END;
                    break;
                }
                continue;
            }
        }
        ++steps;
        reason = run_block_step(ctx, entries, &last_pc, &last_word);
        if (reason >= 0) break;
    }
    if (out) *out = PsxInterpBlock{steps, last_pc, last_word};
    return reason;
}

const char* psx_interp_unsupported(uint32_t* pc, uint32_t* insn) {
    if (pc) *pc = g_unsupported_pc;
    if (insn) *insn = g_unsupported_insn;
    return g_unsupported_seen ? g_unsupported_reason : nullptr;
}

}  // extern "C"
