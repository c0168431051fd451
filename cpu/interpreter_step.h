// The interpreter's instruction step, inline for the loops that run it (the dirty-RAM dispatch, the public
// step); everyone else calls exec_one_fetched.
#pragma once

#include <cstring>

#include "bus/bus.h"
#include "bus/load_byte.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "cpu/interpreter_internal.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "gte/pgxp_fast.h"
#include "timing/timing.h"

namespace interp {

extern LoadDelaySlotState s_ld;  // the one pending load
extern bool s_exception_raised;  // the last instruction raised an exception
extern uint32_t s_slot_pc;       // the branch delay slot running now, 0 outside one

// Register roles for cycle charging: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31.
inline constexpr uint8_t kRoleByOpcode[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0x00-0x0F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10-0x1F
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};
inline constexpr uint8_t kRoleBySpecial[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0x00-0x0F
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 0x10-0x1F
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};

// Ends the load overlap of every register the instruction touches. Branch-free: a role that is absent, and
// register 0, write to slot 32 (the "no register" slot), whose value is put back afterwards.
inline void clear_role_counters(CPUState* ctx, uint32_t insn) {
    const uint32_t op = insn >> 26;
    uint32_t role = op == 0 ? kRoleBySpecial[insn & 0x3F] : kRoleByOpcode[op];
    if (op == 1 && ((insn >> 16) & 0x1E) == 0x10) role |= 8;
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    uint8_t* lc = ctx->load_counters;
    const uint8_t keep = lc[32];
    const uint32_t a = (role & 1) && rs ? rs : 32, b = (role & 2) && rt ? rt : 32, c = (role & 4) && rd ? rd : 32;
    lc[a] = 0;
    lc[b] = 0;
    lc[c] = 0;
    lc[(role & 8) ? 31 : 32] = 0;
    lc[32] = keep;
}

inline void ld_commit(CPUState* ctx) {
    if (s_ld.reg != 0) ctx->gpr[s_ld.reg & 31] = s_ld.value;
    ctx->gpr[0] = 0;
    s_ld.armed = 0;
}

inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(uint16_t(v)))); }

// The step of a non-load instruction: its issue cycle, unless an outstanding load hides it (`charge` makes the
// charge), the end of the overlap of every register it touches, and the retirement of the pending load.
template <class Charge>
inline void issue_step_with(CPUState* ctx, uint32_t insn, Charge&& charge) {
    uint8_t* issue = &ctx->load_counters[ctx->load_counter_index];
    if (*issue)
        --*issue;
    else
        charge();
    clear_role_counters(ctx, insn);
    const uint8_t p = ctx->pending_load_reg;
    ctx->load_counters[p] = uint8_t(ctx->load_latency);
    ctx->retired_load_reg = p;
    ctx->load_counter_index = uint8_t(ctx->load_counter_index | (p & 31));
    ctx->pending_load_reg = PSX_NO_LOAD_REG;
}

// The one issue cycle of a non-load instruction, applied at once rather than batched.
inline void issue_step(CPUState* ctx, uint32_t insn) {
    issue_step_with(ctx, insn, [] {
        if (g_ls_replay_active) return;
        if (g_psx_gcs_recip_q16 != 0x10000u)
            psx_cpu_charge(1);
        else
            psx_advance_cycles(1);
    });
}

// Cold paths, defined in interpreter.cpp.
// The precise-geometry report of a finished instruction (all but the coprocessor 2 transfers), from the operand
// values it read and the state it left.
void pgxp_note(CPUState* ctx, uint32_t insn, uint32_t rsv, uint32_t rtv);
int record_unsupported(uint32_t pc, uint32_t insn, const char* reason);
// The guest's address-error exception, raised by the interpreter itself (code 4 load or jump target, 5 store).
int address_error(CPUState* ctx, uint32_t pc, uint32_t address, uint32_t code);
// An operation of coprocessor 1 or 3, or a load or store of coprocessor 0, 1 or 3: the console has no such unit,
// so the operation does nothing while SR enables the coprocessor and raises the coprocessor-unusable exception
// (code 11, the coprocessor's number in Cause bits 28-29) while it does not; the geometry coprocessor (2) raises
// the same while SR does not enable it. Returns exec_one_fetched's result.
int absent_coprocessor(CPUState* ctx, uint32_t pc, uint32_t cop);
// A reserved instruction word raises the reserved-instruction exception (code 10).
int reserved_instruction(CPUState* ctx, uint32_t pc);
// BIOS code halts on a signed overflow as its generated form does (ADD, ADDI, SUB); other code wraps.
inline void bios_overflow_check(CPUState* ctx, uint32_t pc, int64_t wide) {
    if (__builtin_expect(wide != int64_t(int32_t(wide)), 0) && psx_bios_code_address(pc)) {
        ctx->pc = pc;
        psx_arith_overflow(ctx);
    }
}
// Runs the delay slot at `address`. Returns true when the delay-slot instruction raised an exception, whose
// vector then takes precedence over the branch target.
bool run_delay_slot(CPUState* ctx, uint32_t address);
// The widescreen branch questions, asked before the delay slot with the values the branch saw.
bool ws_branch(uint32_t pc, uint32_t insn, uint32_t op, uint32_t rt_field, int32_t rsv, bool taken);

inline bool is_control_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    return op == 0 && ((w & 0x3F) == 0x08 || (w & 0x3F) == 0x09);
}

inline bool ws_live() { return g_psx_ws_interp_sites_live != 0; }
// No widescreen site can be at pc: none is configured, or none is listed in pc's 4 KiB page of RAM and no
// automatic detection runs.
inline bool ws_clear_at(uint32_t pc) {
    if (!ws_live()) return true;
    if (g_psx_ws_site_pages_all) return false;
    const uint32_t page = (pc & 0x1FFFFFFFu) >> 12;
    return page < 2048 && !((g_psx_ws_site_pages[page >> 5] >> (page & 31)) & 1u);
}
// The quick step runs only where no widescreen site can be (quick_pc), so it asks nothing.
template <bool kQuick>
inline bool ws_on() {
    return !kQuick && ws_live();
}

// ---- Quick steps ----------------------------------------------------------------------------------------
//
// Most instructions a loop runs are integer operations whose only effects are a register (or HI/LO), their
// fetch and their issue cycle. While nothing listens to single instructions (no load delay pending, no mod or
// draw-distance hooks, no replay, the clock unscaled and exact stepping off) and the code is ordinary RAM above
// the kernel's 64 KiB, the dirty-RAM loop runs them (and RAM loads, stores and branches, see its quick runs)
// doing exactly what exec_one does for them, precise geometry's reports included, except that their cycles
// gather in the loop's IssueGather. A charge only adds to the
// count until one reaches the devices' service deadline, so gathered cycles are applied as one charge when the
// next would reach it, and before anything else that could look at the clock runs (sync).

// The quick instructions' own operations, once for every form that runs them: X(name, role, operation).
#define ZP_QUICK_ALU_OPS(X)                                           \
    X(sll, 6, r[rd] = r[rt] << ((insn >> 6) & 31))                    \
    X(srl, 6, r[rd] = r[rt] >> ((insn >> 6) & 31))                    \
    X(sra, 6, r[rd] = uint32_t(int32_t(r[rt]) >> ((insn >> 6) & 31))) \
    X(sllv, 7, r[rd] = r[rt] << (r[rs] & 31))                         \
    X(srlv, 7, r[rd] = r[rt] >> (r[rs] & 31))                         \
    X(srav, 7, r[rd] = uint32_t(int32_t(r[rt]) >> (r[rs] & 31)))      \
    X(mthi, 1, ctx->hi = r[rs])                                       \
    X(mtlo, 1, ctx->lo = r[rs])                                       \
    X(addu, 7, r[rd] = r[rs] + r[rt])                                 \
    X(subu, 7, r[rd] = r[rs] - r[rt])                                 \
    X(and_, 7, r[rd] = r[rs] & r[rt])                                 \
    X(or_, 7, r[rd] = r[rs] | r[rt])                                  \
    X(xor_, 7, r[rd] = r[rs] ^ r[rt])                                 \
    X(nor, 7, r[rd] = ~(r[rs] | r[rt]))                               \
    X(slt, 7, r[rd] = int32_t(r[rs]) < int32_t(r[rt]))                \
    X(sltu, 7, r[rd] = r[rs] < r[rt])                                 \
    X(addiu, 3, r[rt] = r[rs] + sext16(insn))                         \
    X(slti, 3, r[rt] = int32_t(r[rs]) < int32_t(sext16(insn)))        \
    X(sltiu, 3, r[rt] = r[rs] < sext16(insn))                         \
    X(andi, 3, r[rt] = r[rs] & (insn & 0xFFFFu))                      \
    X(ori, 3, r[rt] = r[rs] | (insn & 0xFFFFu))                       \
    X(xori, 3, r[rt] = r[rs] ^ (insn & 0xFFFFu))                      \
    X(lui, 2, r[rt] = insn << 16)

// The operation of a quick instruction, by its SPECIAL function or primary opcode.
enum QuickOp : uint8_t {
#define ZP_QUICK_ENUM(name, role, operation) kQuick_##name,
    ZP_QUICK_ALU_OPS(ZP_QUICK_ENUM)
#undef ZP_QUICK_ENUM
        kQuickNone
};
inline constexpr uint8_t kQuickBySpecial[64] = {
    kQuick_sll,  kQuickNone,  kQuick_srl,  kQuick_sra,  kQuick_sllv, kQuickNone, kQuick_srlv, kQuick_srav,  // 0x00
    kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone, kQuickNone,  kQuickNone,   // 0x08
    kQuickNone,  kQuick_mthi, kQuickNone,  kQuick_mtlo, kQuickNone,  kQuickNone, kQuickNone,  kQuickNone,   // 0x10
    kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone, kQuickNone,  kQuickNone,   // 0x18
    kQuick_addu, kQuick_addu, kQuick_subu, kQuick_subu, kQuick_and_, kQuick_or_, kQuick_xor_, kQuick_nor,   // 0x20
    kQuickNone,  kQuickNone,  kQuick_slt,  kQuick_sltu, kQuickNone,  kQuickNone, kQuickNone,  kQuickNone,   // 0x28
    kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone, kQuickNone,  kQuickNone,   // 0x30
    kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone,  kQuickNone, kQuickNone,  kQuickNone,   // 0x38
};
inline constexpr uint8_t kQuickByOpcode[8] = {kQuick_addiu, kQuick_addiu, kQuick_slti, kQuick_sltiu,
                                              kQuick_andi,  kQuick_ori,   kQuick_xori, kQuick_lui};  // 0x08-0x0F

// The precise-geometry report of a quick instruction, from the operand values it read and the state it left,
// with the operands every form passes (exec_one's, the quick runs', their delay slots'). kInline: 1 for the
// hook's common cases inline (the quick runs), 2 the same where the caller knows tracking is active without CPU
// mode (pgxp_plain_tracking), 0 for the hook worked out in full (exec_one, the reference the quick runs are
// checked against).
template <uint8_t kOp, uint8_t kInline>
__attribute__((always_inline)) inline void quick_report(CPUState* ctx, uint32_t insn, uint32_t rsv, uint32_t rtv) {
    using Kelvardin::GTE::PgxpAluForm;
    const uint32_t* r = ctx->gpr;
    const uint32_t rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    auto report = [ ctx, insn ]<PgxpAluForm F>(uint32_t result, uint32_t a, uint32_t b) __attribute__((always_inline)) {
        if (!kInline || !Kelvardin::GTE::pgxp_alu_fast<F, kInline == 2>(insn, result, a, b))
            pgxp_alu_full(ctx, insn, result, a, b);
    };
    if constexpr (kOp == kQuick_sll || kOp == kQuick_srl || kOp == kQuick_sra) {
        if (rd) report.template operator()<PgxpAluForm::Shift>(r[rd], rtv, (insn >> 6) & 31);
    } else if constexpr (kOp == kQuick_sllv || kOp == kQuick_srlv || kOp == kQuick_srav) {
        if (rd) report.template operator()<PgxpAluForm::ShiftVariable>(r[rd], rtv, rsv);
    } else if constexpr (kOp == kQuick_mthi || kOp == kQuick_mtlo) {
        report.template operator()<PgxpAluForm::MoveToHiLo>(rsv, rsv, 0);
    } else if constexpr (kOp == kQuick_addu || kOp == kQuick_subu) {
        if (rd) report.template operator()<PgxpAluForm::AddSub>(r[rd], rsv, rtv);
    } else if constexpr (kOp == kQuick_slt || kOp == kQuick_sltu) {
        if (rd) report.template operator()<PgxpAluForm::SetLess>(r[rd], rsv, rtv);
    } else if constexpr (kOp <= kQuick_nor) {  // AND, OR, XOR, NOR
        if (rd) report.template operator()<PgxpAluForm::Bitwise>(r[rd], rsv, rtv);
    } else if constexpr (kOp == kQuick_addiu) {
        if (rt) report.template operator()<PgxpAluForm::AddImmediate>(r[rt], rsv, sext16(insn));
    } else if constexpr (kOp == kQuick_slti || kOp == kQuick_sltiu) {
        if (rt) report.template operator()<PgxpAluForm::SetLessImmediate>(r[rt], rsv, sext16(insn));
    } else if constexpr (kOp == kQuick_lui) {
        if (rt) report.template operator()<PgxpAluForm::Lui>(r[rt], 0, 0);
    } else {  // ANDI, ORI, XORI
        if (rt) report.template operator()<PgxpAluForm::BitwiseImmediate>(r[rt], rsv, insn & 0xFFFFu);
    }
}

// The quick instructions: the SPECIAL functions above (shifts, MTHI, MTLO, ADD to NOR, SLT, SLTU) and ADDI to
// LUI (primary opcodes 0x08-0x0F).
inline bool is_quick(uint32_t w) {
    const uint32_t op = w >> 26;
    return op == 0 ? kQuickBySpecial[w & 0x3F] != kQuickNone : (op & 0x38u) == 0x08u;
}

// Whether single instructions are unobserved, so the quick step may run them (the pc's own test is the caller's).
// Precise geometry's reports do not stop them: every quick form makes them (quick_report).
inline bool quick_state() {
    return !s_ld.armed && !(g_psx_mod_instruction_hooks | g_psx_draw_distance_clamp_live) &&
           !(ws_live() && g_psx_ws_site_pages_all) && !g_ls_replay_active && g_psx_icache_active >= 0 &&
           g_psx_gcs_recip_q16 == 0x10000u && !g_event_step_conservative && !psx_in_device_service &&
           !g_psx_call_bail && !g_rfe_escape_pending;
}

// RAM loads time and read as their quick form does: load delays modelled, nothing watching reads or recording,
// and their charges not held back in the batch for a generated routine's block end (which would move the service
// of the devices past the deadline, where the quick form services them exactly at it).
__attribute__((always_inline)) inline bool quick_loads() {
    return g_psx_load_delay > 0 && g_ls_mode == 0 && !g_ds_recording && !g_ram_read_watch_active &&
           !(g_dma_exec_depth > 0) && g_mmio_poll_proof == 0 && g_psx_cyc_bb_defer <= 0;
}

// Word-aligned RAM at or above 64 KiB (physical, as the load delay and the executed-code bitmaps see it), in a
// page that holds no widescreen site (quick steps ask the widescreen engine nothing).
inline bool quick_pc(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    return !(pc & 3u) && p >= 0x10000u && p < g_psx_ram_size && ws_clear_at(pc);
}

struct IssueGather {
    uint32_t cycles = 0;  // gathered, not applied yet
    uint32_t room = 1;    // the gathered count whose charge reaches the service deadline
    uint64_t insns = 0;   // quick steps not yet added to g_dirty_ram_insns_run
};

// How many one-cycle charges may be made before one reaches the service deadline (the open batch, which the
// first of them folds in, counted).
inline uint32_t charge_room() {
    const uint64_t at = psx_cycle_count + g_psx_cyc_batch, due = psx_next_service_cycle;
    if (due == 0 || due <= at) return 1;
    return due - at > 0x40000000u ? 0x40000000u : uint32_t(due - at);
}

inline void gather_apply(IssueGather* g) {
    if (g->cycles) {
        psx_advance_cycles(g->cycles);
        g->cycles = 0;
    }
}

// Everything gathered applied: the cycles and the instruction count.
inline void gather_sync(IssueGather* g) {
    gather_apply(g);
    g_dirty_ram_insns_run += g->insns;
    g->insns = 0;
}

__attribute__((noinline)) inline void gather_flush(IssueGather* g) {
    gather_apply(g);
    g->room = charge_room();
}

// Gathered cycles that reached the service deadline are applied at once; true when they were (the caller then
// asks quick_state again: servicing the devices may change anything).
__attribute__((always_inline)) inline bool gather_check(IssueGather* g) {
    if (__builtin_expect(g->cycles < g->room, 1)) return false;
    gather_flush(g);
    return true;
}

template <bool kSlot, bool kQuick = false>
inline int exec_one_t(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next, IssueGather* g = nullptr);

// The instruction word at an address: RAM and the boot ROM straight from their host copies, anything else
// through fetch_word.
inline uint32_t fetch_inline(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    uint32_t w;
    if (__builtin_expect(p < 0x800000u && g_psx_ram != nullptr, 1)) {
        std::memcpy(&w, g_psx_ram + ((p & g_psx_ram_mask) & ~3u), 4);
        return w;
    }
    if (p - 0x1FC00000u < 0x80000u && address < 0xC0000000u) {
        std::memcpy(&w, g_psx_rom + ((p - 0x1FC00000u) & ~3u), 4);
        return w;
    }
    return fetch_word(address);
}

// A fetch that missed the cache model's tag (the model on, no replay): from an uncached address (the boot ROM and
// KSEG1) at the console's speed, the miss the model makes without filling a line, in line; else the model's.
inline void icache_miss(CPUState* ctx, uint32_t pc) {
    if (pc >= 0xA0000000u && g_psx_gcs_recip_q16 == 0x10000u) {
        ctx->load_counters[ctx->load_counter_index] = 0;
        ctx->load_counter_index = 0;
        psx_advance_cycles(PSX_ICACHE_UNCACHED_FETCH_CYCLES);
        return;
    }
    psx_icache_fetch_miss(ctx, pc);
}

// The delay slot of a branch or jump, run in line (a delay slot never holds a control transfer, so the step
// it runs is the one without branches). True when it raised an address error, whose vector then wins.
template <bool kSlot, bool kQuick = false>
inline bool slot_run(CPUState* ctx, uint32_t address, IssueGather* g = nullptr) {
    if constexpr (kSlot) {
        return run_delay_slot(ctx, address);  // not reached: control transfers never run in a delay slot
    } else {
        const uint32_t w = fetch_inline(address);
        if (__builtin_expect(is_control_transfer(w), 0)) {
            record_unsupported(address, w, "control-transfer in delay slot");
            return false;
        }
        const uint32_t pc_before = ctx->pc;
        s_exception_raised = false;
        const uint32_t outer_slot = s_slot_pc;
        s_slot_pc = address;
        uint32_t next = 0;
        if constexpr (kQuick) {
            // The branch charged at once; the slot gathers from here on.
            if (__builtin_expect(quick_pc(address), 1)) {
                g->room = charge_room();
                exec_one_t<true, true>(ctx, address, w, &next, g);
            } else {
                exec_one_t<true>(ctx, address, w, &next);
            }
        } else {
            exec_one_t<true>(ctx, address, w, &next);
        }
        s_slot_pc = outer_slot;
        ++g_dirty_ram_insns_run;
        const bool raised = s_exception_raised;
        s_exception_raised = false;
        if (!raised) ctx->pc = pc_before;
        return raised;
    }
}

template <bool kSlot, bool kQuick>
inline int finish_branch(CPUState* ctx, uint32_t pc, bool taken, uint32_t target, IssueGather* g) {
    if (slot_run<kSlot, kQuick>(ctx, pc + 4, g)) return 1;
    ctx->pc = taken ? target : pc + 8;
    return 1;
}

// MULT, MULTU, DIV and DIVU (SPECIAL function 0x18 to 0x1B): HI and LO; answers the cycles until the result is
// ready.
inline uint32_t muldiv_execute(CPUState* ctx, uint32_t function, uint32_t rsv, uint32_t rtv) {
    switch (function) {
    case 0x18: {
        const int64_t p = int64_t(int32_t(rsv)) * int64_t(int32_t(rtv));
        ctx->lo = uint32_t(p);
        ctx->hi = uint32_t(uint64_t(p) >> 32);
        return psx_mult_latency_s(int32_t(rsv));
    }
    case 0x19: {
        const uint64_t p = uint64_t(rsv) * uint64_t(rtv);
        ctx->lo = uint32_t(p);
        ctx->hi = uint32_t(p >> 32);
        return psx_mult_latency_u(rsv);
    }
    case 0x1A: {
        const int32_t n = int32_t(rsv), d = int32_t(rtv);
        if (d == 0) {
            ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
            ctx->hi = rsv;
        } else if (rsv == 0x80000000u && d == -1) {
            ctx->lo = 0x80000000u;
            ctx->hi = 0;
        } else {
            ctx->lo = uint32_t(n / d);
            ctx->hi = uint32_t(n % d);
        }
        return 37;
    }
    default:
        if (rtv == 0) {
            ctx->lo = 0xFFFFFFFFu;
            ctx->hi = rsv;
        } else {
            ctx->lo = rsv / rtv;
            ctx->hi = rsv % rtv;
        }
        return 37;
    }
}

inline int do_call(CPUState* ctx, uint32_t pc, uint32_t target, uint32_t link, uint32_t* next, bool jalr,
                   uint32_t link_reg) {
    return interp_call_bridge(ctx, pc, target, link, next, jalr, link_reg);
}

// One instruction; exec_one_fetched is this, out of line. kSlot: the copy that runs delay slots.
// kQuick: in quick_state at a quick_pc, gathering the issue cycles of quick instructions in g (only a delay
// slot's can be: the loop runs the others in its quick runs); every other instruction applies g first.
template <bool kSlot, bool kQuick>
__attribute__((always_inline)) inline int exec_one_t(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next,
                                                     IssueGather* g) {
    uint32_t* const r = ctx->gpr;
    const uint32_t op = insn >> 26;
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const bool gathers = kQuick && is_quick(insn);
    if (kQuick && !gathers) gather_apply(g);

    // 1. The pending load of the previous kernel or BIOS load.
    if (!kQuick && s_ld.armed) {
        if (s_ld.age != 0)
            ld_commit(ctx);
        else if ((op & 0x3B) == 0x22 && rt == s_ld.reg)
            ld_commit(ctx);
        else
            s_ld.age = 1;
    }

    // 2-4. Hooks that are off in a normal run: one combined test.
    if (!kQuick && __builtin_expect(g_psx_mod_instruction_hooks | g_psx_draw_distance_clamp_live, 0)) {
        if (g_psx_mod_instruction_hooks) {
            if (const auto instruction_hook = g_mod_hooks.instruction) instruction_hook(ctx, pc, insn);
        }
        if (g_psx_draw_distance_clamp_live) {
            const PSXDrawDistanceClampSite* site = psx_draw_distance_clamp_find(pc, insn);
            if (site && psx_game_address_in_text(pc)) {
                uint32_t& reg = r[site->reg & 31];
                if (int32_t(reg) > site->max) reg = uint32_t(site->max);
                r[0] = 0;
            }
        }
    }

    // 3. Loads in kernel or BIOS code keep their load delay.
    const bool delayed_load = !kQuick && op >= 0x20 && op <= 0x26 && rt != 0 &&
                              ((pc & 0x1FF80000u) == 0x1FC00000u || (pc & 0x1FFF0000u) == 0);
    const uint32_t old_rt = r[rt];

    // 5. Executed-code bitmaps.
    {
        const uint32_t p = pc & 0x1FFFFFFFu;
        if (kQuick || (!(pc & 3u) && p < g_psx_ram_size)) {
            uint32_t& word = g_dirty_ram_exec_pc_bitmap[p >> 7];
            const uint32_t bit = 1u << ((p >> 2) & 31);
            if (!(word & bit)) {
                word |= bit;
                dirty_ram_note_exec_page(p);
                dirty_ram_note_exec_word(p);
            }
        }
    }

    // 6.
    *next = pc + 4;

    // 7. Instruction fetch through the cache model.
    if (kQuick) {
        if (g_psx_icache_active && g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc) {
            gather_apply(g);
            psx_icache_fetch_miss(ctx, pc);
            g->room = charge_room();
        }
    } else if (!g_ls_replay_active) {
        if (__builtin_expect(g_psx_icache_active < 0, 0))
            psx_icache_fetch(ctx, pc);
        else if (g_psx_icache_active && g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc)
            icache_miss(ctx, pc);
    }

    // 8. Issue cycle; loads charge inside their timed helpers.
    if (gathers)
        issue_step_with(ctx, insn, [g] {
            ++g->cycles;
            gather_check(g);
        });
    else if (!(op >= 0x20 && op <= 0x26))
        issue_step(ctx, insn);

    const uint32_t rsv = r[rs], rtv = r[rt];
    const uint32_t imm = insn & 0xFFFFu, simm = sext16(insn);

    switch (op) {
    case 0x00: {
        const uint32_t sa = (insn >> 6) & 31;
        switch (insn & 0x3F) {
        case 0x00: r[rd] = rtv << sa; break;
        case 0x02: r[rd] = rtv >> sa; break;
        case 0x03: r[rd] = uint32_t(int32_t(rtv) >> sa); break;
        case 0x04: r[rd] = rtv << (rsv & 31); break;
        case 0x06: r[rd] = rtv >> (rsv & 31); break;
        case 0x07: r[rd] = uint32_t(int32_t(rtv) >> (rsv & 31)); break;
        case 0x08: {  // JR
            const uint32_t target = rsv;
            if (target & 3u) return address_error(ctx, pc, target, 4);
            if (slot_run<kSlot, kQuick>(ctx, pc + 4, g)) return 1;
            ctx->pc = target;
            return 1;
        }
        case 0x09: {  // JALR
            const uint32_t target = rsv;
            if (target & 3u) return address_error(ctx, pc, target, 4);
            if (rd != 0) r[rd] = pc + 8;
            if (slot_run<kSlot, kQuick>(ctx, pc + 4, g)) return 1;
            if (kQuick) gather_apply(g);
            return do_call(ctx, pc, target, pc + 8, next, true, rd);
        }
        case 0x0C:  // SYSCALL
            ctx->pc = pc;
            psx_syscall(ctx, (insn >> 6) & 0xFFFFF);
            return ctx->pc != 0;
        case 0x0D:  // BREAK
            psx_break(ctx, (insn >> 6) & 0xFFFFF, pc);
        case 0x10:
            psx_muldiv_stall(ctx);
            r[rd] = ctx->hi;
            break;
        case 0x11: ctx->hi = rsv; break;
        case 0x12:
            psx_muldiv_stall(ctx);
            r[rd] = ctx->lo;
            break;
        case 0x13: ctx->lo = rsv; break;
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B: psx_muldiv_set(ctx, muldiv_execute(ctx, insn & 0x3F, rsv, rtv)); break;
        case 0x20:
        case 0x21:
            if (__builtin_expect(ws_on<kQuick>(), 0) && (insn & 0x3B) == 0x21 && ws_backdrop_rewrite(ctx, pc, insn))
                return 0;
            if ((insn & 0x3F) == 0x20) bios_overflow_check(ctx, pc, int64_t(int32_t(rsv)) + int32_t(rtv));
            r[rd] = rsv + rtv;
            break;
        case 0x22:
        case 0x23:
            if ((insn & 0x3F) == 0x22) bios_overflow_check(ctx, pc, int64_t(int32_t(rsv)) - int32_t(rtv));
            if (__builtin_expect(ws_on<kQuick>(), 0) && rs == 0 && psx_ws_is_cull_negsub_site(pc))
                r[rd] = uint32_t(-(psx_ws_x_margin() + int32_t(rtv)));
            else
                r[rd] = rsv - rtv;
            break;
        case 0x24: r[rd] = rsv & rtv; break;
        case 0x25:
            if (__builtin_expect(ws_on<kQuick>(), 0) && ws_backdrop_rewrite(ctx, pc, insn)) return 0;
            r[rd] = rsv | rtv;
            break;
        case 0x26: r[rd] = rsv ^ rtv; break;
        case 0x27: r[rd] = ~(rsv | rtv); break;
        case 0x2A:
        case 0x2B: {
            const bool sgn = (insn & 0x3F) == 0x2A;
            int v = sgn ? (int32_t(rsv) < int32_t(rtv)) : (rsv < rtv);
            if (__builtin_expect(ws_on<kQuick>(), 0)) {
                int w = v;
                if (psx_ws_cull_scale_site(pc, insn, int(rsv), int(rtv), &w))
                    v = w;
                else if (sgn && psx_ws_aspect_cone_site(ctx, pc, insn, v, &w))
                    v = w;
                else if (psx_ws_cull_keep_site(pc, insn, v, &w))
                    v = w;
            }
            r[rd] = uint32_t(v);
            break;
        }
        default: break;  // reserved functions run as no-operations
        }
        break;
    }
    case 0x01: {
        const uint32_t sel = rt;
        if (sel != 0x00 && sel != 0x01 && sel != 0x10 && sel != 0x11) return reserved_instruction(ctx, pc);
        bool taken = (sel & 1) ? int32_t(rsv) >= 0 : int32_t(rsv) < 0;
        if (__builtin_expect(ws_on<kQuick>(), 0)) taken = ws_branch(pc, insn, op, sel, int32_t(rsv), taken);
        if (sel & 0x10) r[31] = pc + 8;
        return finish_branch<kSlot, kQuick>(ctx, pc, taken, pc + 4 + (simm << 2), g);
    }
    case 0x02:
    case 0x03: {
        const uint32_t target = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
        if (op == 0x02) {
            if (slot_run<kSlot, kQuick>(ctx, pc + 4, g)) return 1;
            ctx->pc = target;
            return 1;
        }
        r[31] = pc + 8;
        if (slot_run<kSlot, kQuick>(ctx, pc + 4, g)) return 1;
        if (kQuick) gather_apply(g);
        return do_call(ctx, pc, target, pc + 8, next, false, 31);
    }
    case 0x04:
    case 0x05: {
        const bool eq = rsv == rtv;
        bool taken = op == 0x04 ? eq : !eq;
        if (__builtin_expect(ws_on<kQuick>(), 0)) {
            if (taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() >= 1) taken = false;
            if (op == 0x05) taken = psx_ws_masked_reject_site(pc, insn, int(rsv), taken ? 1 : 0) != 0;
        }
        return finish_branch<kSlot, kQuick>(ctx, pc, taken, pc + 4 + (simm << 2), g);
    }
    case 0x06:
    case 0x07: {
        bool taken = op == 0x06 ? int32_t(rsv) <= 0 : int32_t(rsv) > 0;
        if (__builtin_expect(ws_on<kQuick>(), 0)) taken = ws_branch(pc, insn, op, 0xFF, int32_t(rsv), taken);
        return finish_branch<kSlot, kQuick>(ctx, pc, taken, pc + 4 + (simm << 2), g);
    }
    case 0x08:
    case 0x09:
        if (__builtin_expect(ws_on<kQuick>(), 0)) {
            // BIOS code traps on overflow whatever the widescreen engine would make of the instruction.
            if (op == 0x08) bios_overflow_check(ctx, pc, int64_t(int32_t(rsv)) + int32_t(simm));
            if (ws_backdrop_rewrite(ctx, pc, insn)) return 0;
            int v = 0;
            if (psx_ws_angle_site(pc, insn, &v)) {
                r[rt] = uint32_t(v);
            } else if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, insn)) {
                r[rt] = uint32_t(psx_ws_screen_x_bound(int32_t(simm)));
            } else if (psx_ws_is_cull_bias_lower_site(pc)) {
                r[rt] = rsv + simm - uint32_t(psx_ws_activation_margin());
            } else if (psx_ws_is_cull_bias_site(pc)) {
                r[rt] = rsv + simm + uint32_t(psx_ws_activation_margin());
            } else {
                r[rt] = rsv + simm;
            }
            break;
        }
        if (op == 0x08) bios_overflow_check(ctx, pc, int64_t(int32_t(rsv)) + int32_t(simm));
        r[rt] = rsv + simm;
        break;
    case 0x0A:
    case 0x0B: {
        int v = op == 0x0A ? (int32_t(rsv) < int32_t(simm)) : (rsv < simm);
        if (__builtin_expect(ws_on<kQuick>(), 0)) v = ws_slti(ctx, pc, insn, rsv, v);
        r[rt] = uint32_t(v);
        break;
    }
    case 0x0C: r[rt] = rsv & imm; break;
    case 0x0D:
        if (__builtin_expect(ws_on<kQuick>(), 0) && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, insn))
            r[rt] = uint32_t(psx_ws_screen_x_bound(int(imm)));
        else
            r[rt] = rsv | imm;
        break;
    case 0x0E: r[rt] = rsv ^ imm; break;
    case 0x0F:
        if (__builtin_expect(ws_on<kQuick>(), 0) && psx_ws_is_signed_x_bound_site(pc, insn))
            r[rt] = uint32_t(psx_ws_player_x_bound(int(imm << 16)));
        else
            r[rt] = imm << 16;
        break;
    case 0x10: {
        if (rs == 0 || rs == 2) {
            r[rt] = ctx->cop0[rd];
            ctx->pending_load_reg = uint8_t(rt);
            ctx->load_latency = 0;
            break;
        }
        if (rs == 4 || rs == 6) {
            if (rd == 13)
                ctx->cop0[13] = (ctx->cop0[13] & ~0x300u) | (rtv & 0x300u);
            else
                ctx->cop0[rd] = rtv;
            if ((rd == 12 || rd == 13) && (ctx->cop0[13] & 0x300u & ctx->cop0[12]) && (ctx->cop0[12] & 1u)) {
                g_dirty_safe_resume_pc = pc + 4;
                ctx->pc = pc + 4;
                psx_check_interrupts(ctx);
                g_dirty_safe_resume_pc = 0;
                r[0] = 0;
                return ctx->pc != pc + 4;
            }
            break;
        }
        if (rs == 0x10 && (insn & 0x3F) == 0x10) {
            uint32_t& sr = ctx->cop0[PSX_COP0_SR];
            sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
            break;
        }
        break;  // the console ignores the undefined operations of coprocessor 0
    }
    case 0x11:
    case 0x13:
    case 0x30:
    case 0x31:
    case 0x33:
    case 0x38:
    case 0x39:
    case 0x3B:
        if (!(ctx->cop0[PSX_COP0_SR] & (0x10000000u << (op & 3u)))) return absent_coprocessor(ctx, pc, op & 3u);
        break;
    case 0x12: {
        if (!(ctx->cop0[PSX_COP0_SR] & 0x40000000u)) return absent_coprocessor(ctx, pc, 2);
        if (rs == 0 || rs == 2) {
            psx_gte_read(ctx, rt);
            const uint32_t v = rs == 0 ? gte_read_data(ctx, rd) : gte_read_ctrl(ctx, rd);
            r[rt] = v;
            if (__builtin_expect(g_psx_pgxp_hooks, 0)) psx_pgxp_cop2(ctx, insn, v, 0);
            break;
        }
        if (rs == 4 || rs == 6) {
            psx_gte_stall(ctx);
            if (rs == 4)
                gte_write_data(ctx, rd, rtv);
            else
                gte_write_ctrl(ctx, rd, rtv);
            if (__builtin_expect(g_psx_pgxp_hooks, 0)) psx_pgxp_cop2(ctx, insn, rtv, 0);
            break;
        }
        if (rs >= 0x10) {
            gte_execute(ctx, insn & 0x1FFFFFFu);
            break;
        }
        return reserved_instruction(ctx, pc);
    }
    case 0x20:
    case 0x24: {
        const uint32_t a = rsv + simm;
        const uint32_t p = a & 0x1FFFFFFFu;
        const uint32_t v = (__builtin_expect(p < 0x800000u, 1) ? psx_cyc_load_byte_ram(ctx, a, rt, 1u << rs)
                                                               : psx_cyc_load_byte(ctx, a, rt, 1u << rs)) &
                           0xFFu;
        r[rt] = op == 0x20 ? uint32_t(int32_t(int8_t(uint8_t(v)))) : v;
        break;
    }
    case 0x21:
    case 0x25: {
        const uint32_t a = rsv + simm;
        if (a & 1u) return address_error(ctx, pc, a, 4);
        uint32_t v = psx_cyc_load_half(ctx, a, rt, 1u << rs) & 0xFFFFu;
        if (op == 0x21) v = sext16(v);
        if (__builtin_expect(ws_on<kQuick>(), 0)) v = uint32_t(ws_clip_edge_load(pc, int(v)));
        r[rt] = v;
        break;
    }
    case 0x22: {
        const uint32_t a = rsv + simm;
        const uint32_t cur = r[rt];
        const uint32_t w = psx_cyc_load_word(ctx, a & ~3u, rt, 1u << rs);
        switch (a & 3u) {
        case 0: r[rt] = (cur & 0x00FFFFFFu) | (w << 24); break;
        case 1: r[rt] = (cur & 0x0000FFFFu) | (w << 16); break;
        case 2: r[rt] = (cur & 0x000000FFu) | (w << 8); break;
        default: r[rt] = w; break;
        }
        break;
    }
    case 0x23: {
        const uint32_t a = rsv + simm;
        if (a & 3u) return address_error(ctx, pc, a, 4);
        uint32_t v = psx_cyc_load_word(ctx, a, rt, 1u << rs);
        if (__builtin_expect(ws_on<kQuick>(), 0)) v = ws_lw(pc, v);
        r[rt] = v;
        break;
    }
    case 0x26: {
        const uint32_t a = rsv + simm;
        const uint32_t cur = r[rt];
        const uint32_t w = psx_cyc_load_word(ctx, a & ~3u, rt, 1u << rs);
        switch (a & 3u) {
        case 0: r[rt] = w; break;
        case 1: r[rt] = (cur & 0xFF000000u) | (w >> 8); break;
        case 2: r[rt] = (cur & 0xFFFF0000u) | (w >> 16); break;
        default: r[rt] = (cur & 0xFFFFFF00u) | (w >> 24); break;
        }
        break;
    }
    case 0x28: {
        g_debug_last_store_pc = pc;
        ctx->write_byte(rsv + simm, rtv & 0xFFu);
        break;
    }
    case 0x29: {
        const uint32_t a = rsv + simm;
        if (a & 1u) return address_error(ctx, pc, a, 5);
        uint32_t v = rtv & 0xFFFFu;
        if (__builtin_expect(ws_on<kQuick>(), 0) && psx_ws_is_backdrop_site(pc))
            v = uint32_t(psx_ws_backdrop_x(int(int16_t(uint16_t(v))))) & 0xFFFFu;
        g_debug_last_store_pc = pc;
        ctx->write_half(a, v);
        break;
    }
    case 0x2A:
        g_debug_last_store_pc = pc;
        psx_swl(ctx, rsv + simm, rtv);
        break;
    case 0x2B: {
        const uint32_t a = rsv + simm;
        if (a & 3u) return address_error(ctx, pc, a, 5);
        g_debug_last_store_pc = pc;
        ctx->write_word(a, rtv);
        break;
    }
    case 0x2E:
        g_debug_last_store_pc = pc;
        psx_swr(ctx, rsv + simm, rtv);
        break;
    case 0x32: {
        if (!(ctx->cop0[PSX_COP0_SR] & 0x40000000u)) return absent_coprocessor(ctx, pc, 2);
        const uint32_t a = rsv + simm;
        psx_gte_stall(ctx);
        const uint32_t v = psx_cyc_lwc2_read(ctx, a);
        gte_write_data(ctx, rt, v);
        if (__builtin_expect(g_psx_pgxp_hooks, 0)) psx_pgxp_cop2(ctx, insn, v, a);
        break;
    }
    case 0x3A: {
        if (!(ctx->cop0[PSX_COP0_SR] & 0x40000000u)) return absent_coprocessor(ctx, pc, 2);
        const uint32_t a = rsv + simm;
        psx_gte_stall(ctx);
        g_debug_last_store_pc = pc;
        const uint32_t v = gte_read_data(ctx, rt);
        ctx->write_word(a, v);
        gte_precision_store_word(a, rt);
        if (__builtin_expect(g_psx_pgxp_hooks, 0)) psx_pgxp_cop2(ctx, insn, v, a);
        break;
    }
    default: return reserved_instruction(ctx, pc);
    }
    r[0] = 0;
    if (__builtin_expect(g_psx_pgxp_hooks, 0)) pgxp_note(ctx, insn, rsv, rtv);

    // 13. The loaded value of a kernel or BIOS load arrives one instruction late.
    if (delayed_load) {
        const uint32_t now = r[rt];
        if (now != old_rt) {
            if (s_ld.armed && s_ld.reg != 0 && s_ld.reg != rt) ld_commit(ctx);
            r[rt] = old_rt;
            s_ld = LoadDelaySlotState{rt, now, 0, 1};
        }
    }
    return 0;
}

__attribute__((always_inline)) inline int exec_one(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next) {
    return exec_one_t<false>(ctx, pc, insn, next);
}

// Clears the load overlap of the registers the instruction names (kRole: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31),
// as clear_role_counters does for the same role: register 0, and an absent role, go to slot 32, kept as it was.
template <uint32_t kRole>
__attribute__((always_inline)) inline void clear_roles(uint8_t* lc, uint32_t insn) {
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint8_t keep = lc[32];
    if (kRole & 1) lc[rs ? rs : 32] = 0;
    if (kRole & 2) lc[rt ? rt : 32] = 0;
    if (kRole & 4) lc[rd ? rd : 32] = 0;
    if (kRole & 8) lc[31] = 0;
    lc[32] = keep;
}

// A quick instruction's fetch: the executed-code bitmaps and the instruction cache, as exec_one makes them. True
// when a line was filled (the caller asks quick_state again). line_known: the instruction before ran at pc - 4
// in the same line of a cached address with nothing since that could change a tag, while every line is regular
// (g_psx_icache_irregular_lines clear): its fetch left pc valid, and the cache is not asked.
__attribute__((always_inline)) inline bool quick_fetch(CPUState* ctx, uint32_t pc, IssueGather* g,
                                                       bool line_known = false) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    uint32_t& bits = g_dirty_ram_exec_pc_bitmap[p >> 7];
    const uint32_t bit = 1u << ((p >> 2) & 31);
    if (__builtin_expect(!(bits & bit), 0)) {
        bits |= bit;
        dirty_ram_note_exec_page(p);
        dirty_ram_note_exec_word(p);
    }
    if (__builtin_expect(!line_known && g_psx_icache_active && g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc, 0)) {
        gather_apply(g);
        psx_icache_fetch_miss(ctx, pc);
        g->room = charge_room();
        return true;
    }
    return false;
}

// The step of a non-load instruction with role kRole (issue_step with the issue cycle gathered). True when the
// gathered cycles were applied.
template <uint32_t kRole>
__attribute__((always_inline)) inline bool quick_issue(CPUState* ctx, uint32_t insn, IssueGather* g) {
    uint8_t* const lc = ctx->load_counters;
    uint8_t* issue = &lc[ctx->load_counter_index];
    const uint8_t hide = *issue;
    *issue = uint8_t(hide - (hide != 0));
    g->cycles += hide == 0;
    const bool applied = gather_check(g);
    clear_roles<kRole>(lc, insn);
    const uint8_t pend = ctx->pending_load_reg;
    lc[pend] = uint8_t(ctx->load_latency);
    ctx->retired_load_reg = pend;
    if (pend != PSX_NO_LOAD_REG) {  // with none pending, the index and the pending register stay as they are
        ctx->load_counter_index = uint8_t(ctx->load_counter_index | (pend & 31));
        ctx->pending_load_reg = PSX_NO_LOAD_REG;
    }
    return applied;
}

// One quick instruction (a delay slot's): true when the caller must ask quick_state again. kHooks: precise
// geometry listens, and the instruction reports to it; kPlain: as quick_report's.
template <bool kHooks, bool kPlain = false>
__attribute__((always_inline)) inline bool exec_quick(CPUState* ctx, uint32_t pc, uint32_t insn, IssueGather* g) {
    constexpr uint8_t kInl = kPlain ? 2 : 1;
    uint32_t* const r = ctx->gpr;
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    (void)rs, (void)rt, (void)rd;
    bool recheck = quick_fetch(ctx, pc, g);
    const uint32_t op = insn >> 26;
    switch (op == 0 ? kQuickBySpecial[insn & 0x3F] : kQuickByOpcode[op & 7]) {
#define ZP_QUICK_CASE(name, role, operation)                                \
    case kQuick_##name: {                                                   \
        const uint32_t rsv = kHooks ? r[rs] : 0, rtv = kHooks ? r[rt] : 0;  \
        recheck |= quick_issue<role>(ctx, insn, g);                         \
        operation;                                                          \
        if (kHooks) quick_report<kQuick_##name, kInl>(ctx, insn, rsv, rtv); \
        break;                                                              \
    }
        ZP_QUICK_ALU_OPS(ZP_QUICK_CASE)
#undef ZP_QUICK_CASE
    default: break;
    }
    r[0] = 0;
    return recheck;
}

}  // namespace interp
