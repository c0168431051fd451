// Precise geometry's tracking hooks in their most frequent cases, inline for the interpreter's quick runs: the
// loads, and the ALU steps whose operands hold nothing an ALU step could carry (no current valid half or depth
// in their shadows and, in CPU mode, no current scalar). Each form leaves exactly what psx_pgxp_alu leaves, or
// answers false untouched so that the caller runs psx_pgxp_alu itself.
#pragma once

#include <cstdint>

#include "gte/pgxp_internal.h"

namespace Kelvardin::GTE {

// Stands for r0, which never has a shadow (generation 0: never current).
inline constexpr PGXPValue kNoShadow = {};

inline const PGXPValue& reg_shadow(uint32_t r) { return r ? g_pv.gpr[r] : kNoShadow; }

inline void scalar_invalidate(PGXPScalar& s) { s.generation = 0; }
inline bool scalar_current(const PGXPScalar& s, uint32_t w) {
    return s.generation == g_pv_gen && s.integer == int32_t(w);
}

// Whether a shadow holds anything an operation could carry: a current valid half or depth.
inline bool carries_anything(const PGXPValue& s) { return pv_current(s) && (s.flags & (kPvX | kPvY | kPvZ)); }

// Whether register r with value v holds nothing an ALU step reads: a shadow that carries nothing and, in CPU
// mode, no scalar current for v (the shadow part of reading a register as a scalar needs valid halves).
inline bool reg_inert(uint32_t r, uint32_t v) {
    if (r == 0) return true;
    if (carries_anything(g_pv.gpr[r])) return false;
    return !g_pvs.cpu_mode || !scalar_current(g_pv.gpr_s[r], v);
}

// The ALU forms by the operands psx_pgxp_alu receives (see its interface).
enum class PgxpAluForm : uint8_t {
    Shift,             // SLL, SRL, SRA: rt, shift amount
    ShiftVariable,     // SLLV, SRLV, SRAV: rt, rs
    MoveToHiLo,        // MTHI, MTLO: rs, 0
    AddSub,            // ADD, ADDU, SUB, SUBU: rs, rt
    Bitwise,           // AND, OR, XOR, NOR: rs, rt
    SetLess,           // SLT, SLTU
    AddImmediate,      // ADDI, ADDIU: rs, sign-extended immediate
    SetLessImmediate,  // SLTI, SLTIU
    BitwiseImmediate,  // ANDI, ORI, XORI: rs, zero-extended immediate
    Lui,
};

// The bitwise rule when neither operand carries anything: a plain result whose zero halves are exact.
inline PGXPValue pv_bitwise_plain(uint32_t r) {
    PGXPValue v = pv_plain(r);
    v.flags = uint16_t(((r & 0xFFFFu) == 0 ? kPvX : 0) | (r <= 0xFFFFu ? kPvY : 0));
    return v;
}

// True when the step is done as psx_pgxp_alu would do it; false (nothing changed) when the caller must call it.
template <PgxpAluForm F>
__attribute__((always_inline)) inline bool pgxp_alu_fast(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    using enum PgxpAluForm;
    if (!g_pvs.active) return true;
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const bool cpu = g_pvs.cpu_mode;
    if constexpr (F == MoveToHiLo) {
        if (cpu && !reg_inert(rs, result)) return false;
        const uint32_t n = (insn & 0x3F) == 0x11 ? kRegHi : kRegLo;
        g_pv.gpr[n] = (cpu && rs) ? pv_carried(g_pv.gpr[rs], result) : pv_plain(result);
        if (cpu) scalar_invalidate(g_pv.gpr_s[n]);
        return true;
    }
    const uint32_t dst = F >= AddImmediate ? rt : rd;
    if (dst == 0) return true;
    PGXPValue& d = g_pv.gpr[dst];
    if constexpr (F == Shift || F == ShiftVariable) {
        // CPU mode moves halves on a shift by 16 of a current register and scales scalars.
        if (cpu && (((b & 31) == 16 && pv_current(reg_shadow(rt))) || !reg_inert(rt, a))) return false;
        d = pv_plain(result);
    } else if constexpr (F == SetLess || F == SetLessImmediate) {
        d = pv_plain(result);
    } else if constexpr (F == Lui) {
        d = pv_plain(result);
        d.y = int32_t(result & 0xFFFF0000u);
        d.flags = kPvX | kPvY;
    } else if constexpr (F == AddImmediate) {
        if (cpu && !reg_inert(rs, a)) return false;
        d = int32_t(b) == 0 ? pv_carried(reg_shadow(rs), result) : pv_plain(result);
    } else if constexpr (F == AddSub) {
        const bool sub = (insn & 0x3F) >= 0x22;
        if (cpu && !(reg_inert(rs, a) && reg_inert(rt, b))) return false;
        if (rt == 0)
            d = pv_carried(reg_shadow(rs), result);
        else if (rs == 0 && !sub)
            d = pv_carried(reg_shadow(rt), result);
        else
            d = pv_plain(result);
    } else if constexpr (F == Bitwise) {
        if ((insn & 0x3F) == 0x25 && (rs == 0 || rt == 0)) {  // OR with r0: a move
            const uint32_t other = rs == 0 ? rt : rs;
            if (cpu && !reg_inert(other, result)) return false;
            d = pv_carried(reg_shadow(other), result);
        } else {
            if (carries_anything(reg_shadow(rs)) || carries_anything(reg_shadow(rt))) return false;
            d = pv_bitwise_plain(result);
        }
    } else if constexpr (F == BitwiseImmediate) {
        if (carries_anything(reg_shadow(rs))) return false;
        PGXPValue v = pv_bitwise_plain(result);
        if ((insn >> 26) == 0x0D && (a & 0xFFFFu) == 0 && !(v.flags & kPvX)) {  // ORI into a zero low half
            v.x = int32_t((b & 0xFFFFu) << 16);
            v.flags |= kPvX;
        }
        d = v;
    }
    if (cpu) scalar_invalidate(g_pv.gpr_s[dst]);
    return true;
}

// The load hook (psx_pgxp_load is this).
__attribute__((always_inline)) inline void pgxp_load_step(uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pvs.active) return;
    const uint32_t op = insn >> 26, rt = (insn >> 16) & 31;
    scalar_invalidate(g_pv.gpr_s[rt]);
    if (rt == 0) return;
    PGXPValue& d = g_pv.gpr[rt];
    // Whole words: LW, LWL at an address with low bits 3, LWR at low bits 0.
    if (op == 0x23 || (op == 0x22 && (address & 3) == 3) || (op == 0x26 && (address & 3) == 0)) {
        PGXPValue* p = pv_word(address);
        if (p && pv_current(*p)) {
            pv_journalled(p);
            pv_validate(*p, value);
            d = *p;
        } else {
            d = pv_plain(value);
        }
        return;
    }
    if (op == 0x21 || op == 0x25) {  // LH, LHU: the sign or zero extension is exact
        d = pv_plain(value);
        d.y = int32_t(value & 0xFFFF0000u);
        d.flags = kPvY;
        const PGXPValue* p = pv_word(address);
        if (p && pv_current(*p)) {
            const int half = (address >> 1) & 1;
            const uint32_t bits = half ? p->value >> 16 : p->value & 0xFFFFu;
            if ((p->flags & (half ? kPvY : kPvX)) && bits == (value & 0xFFFFu)) {
                d.x = half ? p->y : p->x;
                d.flags = uint16_t(kPvX | kPvY | ((p->flags & (half ? kPvYOff : kPvXOff)) ? kPvXOff : 0));
            }
        }
        return;
    }
    d = pv_plain(value);  // bytes and partial word loads
}

}  // namespace Kelvardin::GTE
