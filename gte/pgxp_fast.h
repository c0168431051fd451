// Precise geometry's tracking hooks in their most frequent cases, inline for the interpreter's quick runs: the
// loads, and the ALU steps whose operand shadows hold nothing or only exact integer halves (addresses, masks,
// constants) and, in CPU mode, nothing a scalar could be read from. Each form leaves exactly what psx_pgxp_alu
// leaves, or answers false untouched so that the caller runs psx_pgxp_alu itself.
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

inline int32_t lo16s(uint32_t v) { return int16_t(v); }
inline int32_t hi16s(uint32_t v) { return int16_t(v >> 16); }
inline bool fits16(uint32_t v) { return v == uint32_t(lo16s(v)) || v <= 0xFFFFu; }

// What an ALU step can take from a register's shadow for the operand value v: nothing (no current valid half or
// depth), exact halves only (current for v, flags no more than x and y valid, each valid half the integer half
// itself), or anything else (the full hook decides).
enum class ShadowClass : uint8_t { Inert, Exact, Other };
__attribute__((always_inline)) inline ShadowClass shadow_class(uint32_t r, uint32_t v) {
    if (r == 0) return ShadowClass::Inert;
    const PGXPValue& s = g_pv.gpr[r];
    if (!carries_anything(s)) return ShadowClass::Inert;
    if ((s.flags & ~(kPvX | kPvY)) || s.value != v) return ShadowClass::Other;
    if ((s.flags & kPvX) && s.x != int32_t(v << 16)) return ShadowClass::Other;
    if ((s.flags & kPvY) && s.y != int32_t(v & 0xFFFF0000u)) return ShadowClass::Other;
    return ShadowClass::Exact;
}

// Whether reading register r with value v as a CPU-mode scalar finds nothing precise: no current scalar for v,
// and not a 16-bit value with valid halves and an exact high half.
inline bool no_scalar(uint32_t r, uint32_t v) {
    if (r == 0) return true;
    if (scalar_current(g_pv.gpr_s[r], v)) return false;
    const PGXPValue& s = g_pv.gpr[r];
    if ((s.flags & 3) != 3 || !fits16(v)) return true;  // the usual answer, from the cheapest tests
    return !(pv_current(s) && s.value == v && s.y == int32_t(v & 0xFFFF0000u));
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

// The bitwise rule for operands whose shadows are inert or exact (false for any other): a half of the result is
// valid, and exact, when an exact operand's half agrees with it in its low 11 bits or when it is zero.
__attribute__((always_inline)) inline bool pv_bitwise_simple(PGXPValue& out, uint32_t r1, uint32_t v1, uint32_t r2,
                                                             uint32_t v2, uint32_t r) {
    const ShadowClass c1 = shadow_class(r1, v1), c2 = shadow_class(r2, v2);
    if (c1 == ShadowClass::Other || c2 == ShadowClass::Other) return false;
    auto carried = [r](ShadowClass c, uint32_t reg, uint32_t v, uint16_t valid, int shift) {
        return c == ShadowClass::Exact && (g_pv.gpr[reg].flags & valid) && (((r ^ v) >> shift) & 0x7FFu) == 0;
    };
    const bool x = (r & 0xFFFFu) == 0 || carried(c1, r1, v1, kPvX, 0) || carried(c2, r2, v2, kPvX, 0);
    const bool y = r <= 0xFFFFu || carried(c1, r1, v1, kPvY, 16) || carried(c2, r2, v2, kPvY, 16);
    out = pv_plain(r);
    if (x) {
        out.x = int32_t(r << 16);
        out.flags |= kPvX;
    }
    if (y) {
        out.y = int32_t(r & 0xFFFF0000u);
        out.flags |= kPvY;
    }
    return true;
}

// ADDI/ADDIU and the register sums in CPU mode, for operands whose shadows are inert or exact (false for any
// other): when one operand has an exact half and no carry or borrow leaves the signed low halves' sum `low`,
// both halves valid: x = low, y = `high` (16.16, the high halves' own sum, which a carry out of the unsigned low
// half does not reach); otherwise plain.
__attribute__((always_inline)) inline bool pv_sum_simple(PGXPValue& out, ShadowClass c1, ShadowClass c2, int32_t low,
                                                         int32_t high, uint32_t r, bool sum_holds) {
    if (c1 == ShadowClass::Other || c2 == ShadowClass::Other) return false;
    out = pv_plain(r);
    if ((c1 == ShadowClass::Exact || c2 == ShadowClass::Exact) && sum_holds && low >= -32768 && low <= 32767 &&
        low == lo16s(r)) {
        out.x = low * 65536;
        out.y = high;
        out.flags = kPvX | kPvY;
    }
    return true;
}

// Tracking active without CPU mode: what a run of reports may take as known from its start, asking again only
// where the settings can change (behind a store, after an interrupt check), so that its forms test neither.
inline bool pgxp_plain_tracking() { return g_pvs.active && !g_pvs.cpu_mode; }

// What the report of a quick ALU instruction does under plain tracking (pgxp_plain_tracking), for code that plans
// a run of reports ahead (the interpreter's decoded blocks). In that mode a report changes nothing but its
// destination's shadow (no scalar, no counter), and a shadow known to be plain (current, no flag: what pv_plain
// leaves) gives every form exactly what register 0's absent shadow gives it, so a reader may take it as r0's.
struct PlainReport {
    uint32_t reads;     // the registers whose shadows it reads (bit per register; never r0)
    uint8_t as_r0;      // operand fields whose shadow it may read as r0's when known plain: 1 rs, 2 rt
    bool leaves_plain;  // it leaves pv_plain(result), whatever it reads (with `plain` for the shadows known plain)
};
inline PlainReport pgxp_plain_report(uint32_t insn, uint32_t plain) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, funct = insn & 0x3F;
    auto bit = [](uint32_t r) { return r ? 1u << r : 0u; };
    // A carried shadow: plain when the source's is (its value is the result's: pv_validate changes nothing).
    // Taking the source as r0's leaves the form a carry (of r0's shadow: plain).
    auto carry = [&](uint32_t src, uint8_t field) {
        const bool known = src == 0 || ((plain >> src) & 1);
        return PlainReport{known ? 0 : bit(src), field, known};
    };
    if (op == 0) {
        if (funct >= 0x20 && funct <= 0x23) {  // the sums carry a shadow only with r0 as an operand
            if (rt == 0) return carry(rs, 1);
            if (rs == 0 && funct < 0x22) return carry(rt, 2);
            return {0, 0, true};
        }
        if (funct == 0x25 && (rs == 0 || rt == 0)) return rs ? carry(rs, 1) : carry(rt, 2);  // OR with r0: a move
        if (funct == 0x24 || funct == 0x26 || funct == 0x27) return {bit(rs) | bit(rt), 3, false};
        if (funct == 0x25) return {bit(rs) | bit(rt), 0, false};   // as r0 it would become a move
        if (funct == 0x11 || funct == 0x13) return {0, 0, false};  // MTHI, MTLO: HI and LO, not planned
        return {0, 0, true};                                       // shifts, SLT, SLTU
    }
    if (op == 0x08 || op == 0x09) return (insn & 0xFFFFu) == 0 ? carry(rs, 1) : PlainReport{0, 0, true};
    if (op == 0x0A || op == 0x0B) return {0, 0, true};
    if (op >= 0x0C && op <= 0x0E) return {bit(rs), 1, false};
    return {0, 0, false};  // LUI: both halves valid
}

// Writes what planned reports left for later (where code leaves a run of them midway): plain shadows for the
// registers of `shadows` (their values are the results the reports would have seen), and the scalars of
// `scalars` no longer current (the byte loads').
__attribute__((always_inline)) inline void pgxp_plain_flush(const uint32_t* r, uint32_t shadows, uint32_t scalars) {
    for (; shadows; shadows &= shadows - 1) {
        const uint32_t d = uint32_t(__builtin_ctz(shadows));
        g_pv.gpr[d] = pv_plain(r[d]);
    }
    for (; scalars; scalars &= scalars - 1) scalar_invalidate(g_pv.gpr_s[__builtin_ctz(scalars)]);
}

// True when the step is done as psx_pgxp_alu would do it; false (nothing changed) when the caller must call it.
// kPlain: the caller knows pgxp_plain_tracking() holds.
template <PgxpAluForm F, bool kPlain = false>
__attribute__((always_inline)) inline bool pgxp_alu_fast(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    using enum PgxpAluForm;
    if (!kPlain && !g_pvs.active) return true;
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const bool cpu = kPlain ? false : g_pvs.cpu_mode;
    if constexpr (F == MoveToHiLo) {
        if (cpu && !no_scalar(rs, result)) return false;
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
        if (cpu && (((b & 31) == 16 && pv_current(reg_shadow(rt))) || !no_scalar(rt, a))) return false;
        d = pv_plain(result);
    } else if constexpr (F == SetLess || F == SetLessImmediate) {
        d = pv_plain(result);
    } else if constexpr (F == Lui) {
        d = pv_plain(result);
        d.y = int32_t(result & 0xFFFF0000u);
        d.flags = kPvX | kPvY;
    } else if constexpr (F == AddImmediate) {
        const int32_t imm = int32_t(b);
        if (imm == 0 || !cpu) {
            if (cpu && !no_scalar(rs, a)) return false;
            d = imm == 0 ? pv_carried(reg_shadow(rs), result) : pv_plain(result);
        } else {
            PGXPValue v;
            if (!no_scalar(rs, a) || !pv_sum_simple(v, shadow_class(rs, a), ShadowClass::Inert, lo16s(a) + imm,
                                                    int32_t(result & 0xFFFF0000u), result, result == a + b))
                return false;
            d = v;
        }
    } else if constexpr (F == AddSub) {
        const bool sub = (insn & 0x3F) >= 0x22;
        if (cpu && !(no_scalar(rs, a) && no_scalar(rt, b))) return false;
        if (rt == 0) {
            d = pv_carried(reg_shadow(rs), result);
        } else if (rs == 0 && !sub) {
            d = pv_carried(reg_shadow(rt), result);
        } else if (!cpu) {
            d = pv_plain(result);
        } else {
            PGXPValue v;
            const int32_t low = sub ? lo16s(a) - lo16s(b) : lo16s(a) + lo16s(b);
            const uint32_t ya = a & 0xFFFF0000u, yb = b & 0xFFFF0000u;
            if (!pv_sum_simple(v, shadow_class(rs, a), shadow_class(rt, b), low, int32_t(sub ? ya - yb : ya + yb),
                               result, result == (sub ? a - b : a + b)))
                return false;
            d = v;
        }
    } else if constexpr (F == Bitwise) {
        if ((insn & 0x3F) == 0x25 && (rs == 0 || rt == 0)) {  // OR with r0: a move
            const uint32_t other = rs == 0 ? rt : rs;
            if (cpu && !no_scalar(other, result)) return false;
            d = pv_carried(reg_shadow(other), result);
        } else {
            PGXPValue v;
            if (!pv_bitwise_simple(v, rs, a, rt, b, result)) return false;
            d = v;
        }
    } else if constexpr (F == BitwiseImmediate) {
        PGXPValue v;
        if (!pv_bitwise_simple(v, rs, a, 0, b & 0xFFFFu, result)) return false;
        if ((insn >> 26) == 0x0D && (a & 0xFFFFu) == 0 && !(v.flags & kPvX)) {  // ORI into a zero low half
            v.x = int32_t((b & 0xFFFFu) << 16);
            v.flags |= kPvX;
        }
        d = v;
    }
    if (cpu) scalar_invalidate(g_pv.gpr_s[dst]);
    return true;
}

// Under plain tracking (pgxp_plain_tracking): what psx_pgxp_muldiv leaves (plain HI and LO, their scalars stale),
// and what pgxp_alu_full leaves for MFHI and MFLO (a plain shadow in rd).
inline void pgxp_muldiv_plain(uint32_t hi, uint32_t lo) {
    g_pv.gpr[kRegHi] = pv_plain(hi);
    g_pv.gpr[kRegLo] = pv_plain(lo);
    scalar_invalidate(g_pv.gpr_s[kRegHi]);
    scalar_invalidate(g_pv.gpr_s[kRegLo]);
}
inline void pgxp_from_hilo_plain(uint32_t rd, uint32_t value) { g_pv.gpr[rd] = pv_plain(value); }

// The load hook (psx_pgxp_load is this) for primary opcode op loading into register rt. kPlain: as above.
template <bool kPlain = false>
__attribute__((always_inline)) inline void pgxp_load_step(uint32_t op, uint32_t rt, uint32_t address, uint32_t value) {
    if (!kPlain && !g_pvs.active) return;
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
