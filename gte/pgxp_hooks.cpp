// Precise geometry's tracking hooks: after each load, store, coprocessor move, ALU instruction, multiply or
// divide and GTE command, decide which precise halves (and, in CPU mode, which exact scalars) survive in the
// destination. A failed check leaves a plain shadow: precision is lost, never wrong.
#include <cmath>
#include <utility>

#include "gte/gte_internal.h"
#include "gte/pgxp_fast.h"
#include "gte/pgxp_internal.h"
#include "psx_runtime.h"

namespace Kelvardin::GTE {

namespace {

// Matches the recorded low half alone, so x outlives a change to the upper half: a shadow of
// 0x00120034 still lends its x to 0x00990034, while usable_y refuses that pair.
inline bool usable_x(const PGXPValue& s, uint32_t w) {
    return pv_current(s) && (s.flags & kPvX) && ((s.value ^ w) & 0xFFFFu) == 0;
}
inline bool usable_y(const PGXPValue& s, uint32_t w) {
    return pv_current(s) && (s.flags & kPvY) && ((s.value ^ w) >> 16) == 0;
}
// A depth of zero counts as no depth even with the flag set, so such an operand neither lends z
// nor blocks the other operand's.
inline bool has_z(const PGXPValue& s) { return pv_current(s) && (s.flags & kPvZ) && s.z != 0; }

/* ---- Scalars ---- */

inline void scalar_set(PGXPScalar& s, double v, uint32_t integer) { s = PGXPScalar{v, int32_t(integer), g_pv_gen}; }

// A register read as an exact number: its scalar, or the precise x of a 16-bit value whose high half is
// exact; otherwise the integer (not precise).
double read_scalar(const PGXPValue& v, const PGXPScalar& s, uint32_t value, bool* precise) {
    // The scalar is tried first because the x fallback is limited to 16 fraction bits and 16-bit
    // values.
    if (scalar_current(s, value)) {
        *precise = true;
        return s.value;
    }
    // Both halves must be valid and y must equal the integer high half with no fraction. Otherwise
    // the word is two packed coordinates, and x alone would not be its value.
    if (pv_current(v) && v.value == value && (v.flags & 3) == 3 && fits16(value) &&
        v.y == int32_t(value & 0xFFFF0000u)) {
        *precise = true;
        // x holds the low half as a signed number, so a zero-extended value needs 65536 added
        // back: 0x9000 has x = -28672.0, and -28672 + 65536 = 36864. A sign-extended 0xFFFF9000
        // stays -28672.
        return v.x / 65536.0 + ((value >= 0x8000u && value <= 0xFFFFu) ? 65536.0 : 0.0);
    }
    *precise = false;
    return double(int32_t(value));
}

double gpr_scalar(uint32_t r, uint32_t value, bool* precise) {
    // Register zero is exact but reports not precise, so that a constant zero alone never makes a
    // caller record a scalar.
    if (r == 0) {
        *precise = false;
        return 0.0;
    }
    return read_scalar(g_pv.gpr[r], g_pv.gpr_s[r], value, precise);
}

/* ---- Bitwise rule ---- */

// Carries one half (0 low, 1 high) of operand s with value v into the result r; false when it may not.
inline bool carry_field(const PGXPValue& s, uint32_t v, uint32_t r, int half, int32_t* out, uint16_t* bits) {
    const uint16_t valid = half ? kPvY : kPvX, off = half ? kPvYOff : kPvXOff;
    // On failure neither out nor bits is written, so the caller's record keeps its earlier
    // contents and the other operand can be tried.
    if (!(half ? usable_y(s, v) : usable_x(s, v))) return false;
    const int32_t p = half ? s.y : s.x;
    const int32_t oh = half ? hi16s(v) : lo16s(v), rh = half ? hi16s(r) : lo16s(r);
    if (!pv_consistent(p, oh, (s.flags & off) != 0)) return false;
    // The low 11 bits of the half must come through unchanged; the operation may alter just the
    // top five. The precise value then moves by the integer difference: 0x0123 becoming 0x0923
    // adds 2048, so 291.25 becomes 2339.25 and the fraction survives.
    if (((rh ^ oh) & 0x7FF) != 0) return false;
    *out = (rh - oh) * 65536 + p;
    *bits = uint16_t(valid | (s.flags & off));
    return true;
}

// d must not be one of the operands (the hooks build results in a local record).
void alu_bitwise(PGXPValue& d, const PGXPValue* s1, uint32_t v1, const PGXPValue* s2, uint32_t v2, uint32_t r) {
    d = pv_plain(r);
    // Puts an operand with depth first, so that when both could supply a half the one carrying z
    // wins. The values are swapped along with the shadows because the halves are checked against
    // them.
    if (!has_z(*s1) && has_z(*s2)) {
        std::swap(s1, s2);
        std::swap(v1, v2);
    }
    int from_x = 0, from_y = 0;
    uint16_t bits;
    if (carry_field(*s1, v1, r, 0, &d.x, &bits))
        from_x = 1;
    else if (carry_field(*s2, v2, r, 0, &d.x, &bits))
        from_x = 2;
    // With no precise source, a zero low half is still exact, as when a mask clears it, so it is
    // marked valid with the x that pv_plain left.
    if (from_x)
        d.flags |= bits;
    else if ((r & 0xFFFFu) == 0)
        d.flags |= kPvX;
    if (carry_field(*s1, v1, r, 1, &d.y, &bits))
        from_y = 1;
    else if (carry_field(*s2, v2, r, 1, &d.y, &bits))
        from_y = 2;
    // The same rule for the upper half: r at or below 0xFFFF means its high half is zero.
    if (from_y)
        d.flags |= bits;
    else if (r <= 0xFFFFu)
        d.flags |= kPvY;
    // Depth belongs to a whole vertex. It survives when both halves came from the same operand and
    // the other has no depth of its own; packing x from one vertex with y from another leaves z
    // out.
    if (from_x && from_x == from_y) {
        const PGXPValue& src = from_x == 1 ? *s1 : *s2;
        const PGXPValue& other = from_x == 1 ? *s2 : *s1;
        if (has_z(src) && !has_z(other)) {
            d.z = src.z;
            d.flags |= kPvZ;
        }
    }
}

/* ---- ADDI/ADDIU and the register sums ---- */

// The precise low half of an operand: its x when usable and consistent, else its integer half.
int32_t low_precise(const PGXPValue& s, uint32_t v, bool* used, uint16_t* off) {
    // used and off are accumulated, not reset, so alu_addsub can pass the same pair through four
    // calls and learn whether some half was precise and which offset flags to keep.
    if (usable_x(s, v) && pv_consistent(s.x, lo16s(v), (s.flags & kPvXOff) != 0)) {
        *used = true;
        *off |= s.flags & kPvXOff;
        return s.x;
    }
    // The integer half scaled to 16.16, the same format as x, so precise and plain operands can be
    // added directly.
    return lo16s(v) * 65536;
}

int32_t high_precise(const PGXPValue& s, uint32_t v, bool* used, uint16_t* off) {
    if (usable_y(s, v) && pv_consistent(s.y, hi16s(v), (s.flags & kPvYOff) != 0)) {
        *used = true;
        *off |= s.flags & kPvYOff;
        return s.y;
    }
    return hi16s(v) * 65536;
}

// Stricter than has_z: x, y and z must be valid and the whole word must match, since the sum takes
// its depth from this one operand.
inline bool z_source(const PGXPValue& s, uint32_t v) {
    return pv_current(s) && (s.flags & 7) == 7 && s.value == v && s.z != 0;
}

// d may be the same record as rs (ADDIU with rt equal to rs), so the result is built in a local
// and assigned last. The caller reads the scalar beforehand for the same reason.
void alu_addi(PGXPValue& d, const PGXPValue& rs, uint32_t a, int32_t imm, uint32_t r) {
    // Adding zero is a register move, so the shadow is carried over without the range checks
    // below.
    if (imm == 0) {
        d = pv_carried(rs, r);
        return;
    }
    // The low half must stay within signed 16 bits, otherwise x would no longer match the low half
    // of r. With a low half of 32767, adding 1 gives 32768 and the result becomes plain.
    const int32_t low = lo16s(a) + imm;
    if (!g_pvs.cpu_mode || r != a + uint32_t(imm) || low < -32768 || low > 32767 || low != lo16s(r) ||
        !pv_current(rs) || !(usable_x(rs, a) || usable_y(rs, a))) {
        d = pv_plain(r);
        return;
    }
    PGXPValue v = pv_plain(r);
    bool used = false;
    uint16_t off = 0;
    v.x = low_precise(rs, a, &used, &off) + imm * 65536;
    // The high half is compared with r, not a, because a borrow can change it: 0x00050002 plus -3
    // is 0x0004FFFF, so x becomes -1 plus its fraction while y falls back to the integer 4.
    if ((rs.flags & kPvY) && ((rs.value ^ r) >> 16) == 0) {
        v.y = rs.y;
        off |= rs.flags & kPvYOff;
    } else {
        v.y = hi16s(r) * 65536;
    }
    v.flags = uint16_t(3 | off);
    // Adding a constant shifts a vertex without replacing it, so its depth is kept.
    if (z_source(rs, a)) {
        v.z = rs.z;
        v.flags |= kPvZ;
    }
    d = v;
}

void alu_addsub(PGXPValue& d, bool sub, bool add_form, const PGXPValue& rs, uint32_t a, const PGXPValue& rt, uint32_t b,
                uint32_t r) {
    // As in alu_addi, a low half that leaves the signed 16-bit range makes the result plain.
    const int32_t low = sub ? lo16s(a) - lo16s(b) : lo16s(a) + lo16s(b);
    if (!g_pvs.cpu_mode || r != (sub ? a - b : a + b) || low < -32768 || low > 32767 || low != lo16s(r)) {
        d = pv_plain(r);
        return;
    }
    bool used = false;
    uint16_t off = 0;
    const int32_t xa = low_precise(rs, a, &used, &off), xb = low_precise(rt, b, &used, &off);
    const int32_t ya = high_precise(rs, a, &used, &off), yb = high_precise(rt, b, &used, &off);
    // Two plain operands would give just the integers again, so the record stays plain instead of
    // claiming precision.
    if (!used) {
        d = pv_plain(r);
        return;
    }
    PGXPValue v = pv_plain(r);
    v.x = sub ? xa - xb : xa + xb;
    v.y = sub ? ya - yb : ya + yb;
    v.flags = uint16_t(3 | off);
    // Depth is kept if exactly one operand has it, since two depths cannot be merged. add_form is
    // false for subtraction, so the subtrahend's depth is not passed on.
    if (z_source(rs, a) && !has_z(rt)) {
        v.z = rs.z;
        v.flags |= kPvZ;
    } else if (add_form && z_source(rt, b) && !has_z(rs)) {
        v.z = rt.z;
        v.flags |= kPvZ;
    }
    d = v;
}

// Expects d to be a plain record of r already and rt to be current; psx shifts by other amounts do
// not come here, because they do not map one half exactly onto the other.
void alu_shift16(PGXPValue& d, bool right, const PGXPValue& rt, uint32_t a, uint32_t r) {
    if (right) {
        // The upper half after a right shift is pure fill, sign or zero, so it is read from r. For
        // 0xFFF00012 shifted logically, r is 0x0000FFF0: y is 0 and x is the old y, about -16,
        // which read_scalar later lifts by 65536.
        d.y = hi16s(r) * 65536;
        if ((rt.flags & kPvY) && ((rt.value ^ a) >> 16) == 0) {
            d.x = rt.y;
            // The offset mark travels with the value, from the y flag to the x flag.
            d.flags = uint16_t(3 | ((rt.flags & kPvYOff) ? kPvXOff : 0));
        } else {
            d.x = 0;
            d.flags = kPvY;
        }
    } else {
        // A left shift by 16 fills the low half with zeros, so x is an exact 0 whether or not the
        // old x can become the new y.
        d.x = 0;
        if ((rt.flags & kPvX) && ((rt.value ^ a) & 0xFFFFu) == 0) {
            d.y = rt.x;
            d.flags = uint16_t(3 | ((rt.flags & kPvXOff) ? kPvYOff : 0));
        } else {
            d.flags = kPvX;
        }
    }
}

/* ---- Store helpers ---- */

constexpr uint32_t kLB = 0x20, kLH = 0x21, kLWL = 0x22, kLW = 0x23, kLHU = 0x25, kLWR = 0x26;
constexpr uint32_t kSB = 0x28, kSH = 0x29, kSWL = 0x2A, kSW = 0x2B, kSWR = 0x2E;
constexpr uint32_t kLWC2 = 0x32, kSWC2 = 0x3A;

// SWL at byte 3 and SWR at byte 0 of a little-endian word write all four bytes, so they can be
// tracked like SW.
inline bool whole_word_store(uint32_t op, uint32_t address) {
    return op == kSW || (op == kSWL && (address & 3) == 3) || (op == kSWR && (address & 3) == 0);
}

// Drops the precise data of one half of a word shadow (and everything that needs the whole word).
inline void drop_half(PGXPValue& p, int half) {
    // The other half's x or y flag is kept: a word whose low half is rewritten can still supply
    // its y.
    p.flags &= uint16_t(~((half ? (kPvY | kPvYOff) : (kPvX | kPvXOff)) | kPvZ | kPvProj));
    p.z = 0;
}

// A scalar close enough to a 16-bit integer to stand for it: -1 < s - integer < 2.
inline bool scalar_near(double s, int32_t integer) {
    // The bounds keep floor(s) within one of the integer. For 10, anything between 9 and 12
    // passes, and callers set the offset flag when the floor is not 10 itself.
    const double d = s - double(integer);
    return d > -1.0 && d < 2.0;
}

}  // namespace

}  // namespace Kelvardin::GTE

using namespace Kelvardin::GTE;

extern "C" {

void psx_pgxp_load(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
    pgxp_load_step(insn >> 26, (insn >> 16) & 31, address, value);
}

void psx_pgxp_store(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pvs.active) return;
    const uint32_t op = insn >> 26, rt = (insn >> 16) & 31;
    PGXPValue* p = pv_word_w(address);
    // No shadow word exists for this address, so there is nothing to update.
    if (!p) return;
    const PGXPValue& src = reg_shadow(rt);
    if (whole_word_store(op, address)) {
        *p = rt ? pv_carried(src, value) : pv_plain(value);
        const PGXPScalar& s = g_pv.gpr_s[rt];
        // In CPU mode an exact scalar takes precedence over the carried shadow when the stored
        // word is a sign-extended 16-bit number. For value 5 and scalar 6.25, x becomes 409600
        // (6.25 in 16.16), y is 0, and the offset flag is set because the floor is 6.
        if (g_pvs.cpu_mode && rt && scalar_current(s, value) && value == uint32_t(lo16s(value)) &&
            scalar_near(s.value, int32_t(value))) {
            const double f = std::floor(s.value);
            *p = pv_plain(value);
            p->x = int32_t(std::floor(s.value * 65536.0));
            p->y = int32_t(value & 0xFFFF0000u);
            p->flags = uint16_t(3 | (f != double(int32_t(value)) ? kPvXOff : 0));
        }
        pv_store_ring_note(address, value, 43, uint8_t(rt), &src, *p);
        return;
    }
    if (op == kSH) {
        const int half = (address >> 1) & 1;
        const int sh = 16 * half;
        const uint32_t hw = value & 0xFFFFu;
        // Without a current shadow the word is rebuilt from this halfword, with the other half
        // recorded as zero.
        if (!pv_current(*p)) *p = pv_plain(hw << sh);
        p->value = (p->value & ~(0xFFFFu << sh)) | (hw << sh);
        // The old half is cleared before the new one is filled in, because the flags below are
        // added with OR and a stale offset mark would otherwise remain.
        drop_half(*p, half);
        int32_t& precise = half ? p->y : p->x;
        const uint16_t valid = half ? kPvY : kPvX, off = half ? kPvYOff : kPvXOff;
        const PGXPScalar& s = g_pv.gpr_s[rt];
        // scalar_current is not used here since a halfword store fixes just the low 16 bits. The
        // scalar's own integer is compared on those bits and must itself be a 16-bit number.
        if (g_pvs.cpu_mode && rt && s.generation == g_pv_gen && uint32_t(s.integer & 0xFFFF) == hw &&
            fits16(uint32_t(s.integer)) && scalar_near(s.value, s.integer)) {
            precise = int32_t(std::floor(s.value * 65536.0));
            p->flags |= valid;
            if (std::floor(s.value) != double(s.integer)) p->flags |= off;
        } else if (rt && pv_current(src) && (src.flags & kPvX) && (src.value & 0xFFFFu) == hw) {
            precise = src.x;
            p->flags |= valid;
            if (src.flags & kPvXOff) p->flags |= off;
        }
        pv_store_ring_note(address, value, 41, uint8_t(rt), &src, *p);
        return;
    }
    if (op == kSB) {
        // One byte cannot establish a shadow, so a word that is not current is left as it is.
        if (!pv_current(*p)) return;
        const int sh = int(address & 3) * 8;
        // The recorded integer is kept in step with memory, so that the half not touched still
        // matches. A byte at offset 3 shifts by 24 and drops the upper half.
        p->value = (p->value & ~(0xFFu << sh)) | ((value & 0xFFu) << sh);
        drop_half(*p, (address >> 1) & 1);
        return;
    }
    p->generation = 0;  // partial SWL/SWR
}

void psx_pgxp_cop2(CPUState*, uint32_t insn, uint32_t value, uint32_t address) {
    if (!g_pvs.active) return;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const bool cpu = g_pvs.cpu_mode;
    // GTE data registers 14 and 15 both read back the newest screen coordinate, so a write to
    // either must refresh both shadows.
    auto fifo_copy = [](uint32_t n) {
        if (n == 15) g_pv.gte[14] = g_pv.gte[15];
        if (n == 14) g_pv.gte[15] = g_pv.gte[14];
    };
    if (op == 0x12) {
        switch (rs) {
        case 0:  // MFC2
            if (rt == 0) return;
            // The shadow is carried against the value actually read, so a register whose contents
            // differ from its shadow does not pass on unchecked halves.
            g_pv.gpr[rt] = pv_carried(g_pv.gte[rd], value);
            if (cpu && scalar_current(g_pv.gte_s[rd], value))
                g_pv.gpr_s[rt] = g_pv.gte_s[rd];
            else
                scalar_invalidate(g_pv.gpr_s[rt]);
            return;
        case 2:  // CFC2
            if (rt == 0) return;
            // Control registers carry precision in CPU mode alone; otherwise matrix and
            // translation words move as plain integers.
            if (cpu) {
                g_pv.gpr[rt] = pv_carried(g_pv.gtc[rd], value);
                if (scalar_current(g_pv.gtc_s[rd], value))
                    g_pv.gpr_s[rt] = g_pv.gtc_s[rd];
                else
                    scalar_invalidate(g_pv.gpr_s[rt]);
            } else {
                g_pv.gpr[rt] = pv_plain(value);
                scalar_invalidate(g_pv.gpr_s[rt]);
            }
            return;
        case 4:  // MTC2
            g_pv.gte[rd] = rt ? pv_carried(g_pv.gpr[rt], value) : pv_plain(value);
            // Scalars are accepted for data registers 8 to 11 (IR0 to IR3), which hold signed
            // 16-bit numbers. A value that is not its own sign extension would be truncated there
            // and its scalar would be wrong.
            if (cpu && rd >= 8 && rd <= 11 && rt && scalar_current(g_pv.gpr_s[rt], value) &&
                value == uint32_t(lo16s(value)))
                g_pv.gte_s[rd] = g_pv.gpr_s[rt];
            else
                scalar_invalidate(g_pv.gte_s[rd]);
            fifo_copy(rd);
            return;
        case 6:  // CTC2
            if (cpu && rt) {
                g_pv.gtc[rd] = pv_carried(g_pv.gpr[rt], value);
                if (scalar_current(g_pv.gpr_s[rt], value))
                    g_pv.gtc_s[rd] = g_pv.gpr_s[rt];
                else
                    scalar_invalidate(g_pv.gtc_s[rd]);
            } else {
                g_pv.gtc[rd] = pv_plain(value);
                scalar_invalidate(g_pv.gtc_s[rd]);
            }
            return;
        default: return;
        }
    }
    if (op == kLWC2) {
        // Looked up for reading first; the writable lookup is made once the shadow is known to be
        // current. Validation is applied to the memory shadow itself, and the register receives
        // the result.
        PGXPValue* p = pv_word(address);
        if (p && pv_current(*p)) {
            p = pv_word_w(address);
            pv_validate(*p, value);
            g_pv.gte[rt] = *p;
        } else {
            g_pv.gte[rt] = pv_plain(value);
        }
        // Memory shadows hold halves and no scalar, so the register's earlier scalar must go.
        scalar_invalidate(g_pv.gte_s[rt]);
        fifo_copy(rt);
        return;
    }
    if (op == kSWC2) {
        PGXPValue* p = pv_word_w(address);
        if (!p) return;
        *p = pv_carried(g_pv.gte[rt], value);
        pv_store_ring_note(address, value, 58, uint8_t(rt), &g_pv.gte[rt], *p);
    }
}

// Every operand (shadow and scalar) is read before the destination changes: the destination may be an operand.
void pgxp_alu_full(CPUState*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pvs.active) return;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const bool cpu = g_pvs.cpu_mode;
    if (op != 0) {
        if (rt == 0) return;
        PGXPValue& d = g_pv.gpr[rt];
        PGXPScalar& ds = g_pv.gpr_s[rt];
        const PGXPValue& rs_shadow = reg_shadow(rs);
        switch (op) {
        case 0x08:
        case 0x09: {  // ADDI, ADDIU
            const int32_t imm = int32_t(b);
            if (!cpu) {
                // Outside CPU mode an add of zero counts as a move and other immediates end
                // tracking.
                if (imm == 0)
                    d = pv_carried(rs_shadow, result);
                else
                    d = pv_plain(result);
                return;
            }
            bool precise = false;
            const double s = gpr_scalar(rs, a, &precise);
            alu_addi(d, rs_shadow, a, imm, result);
            // The scalar is kept if result really is the sum of a and the immediate, so scalar and
            // integer describe the same number.
            if (precise && result == a + uint32_t(imm))
                scalar_set(ds, s + imm, result);
            else
                scalar_invalidate(ds);
            return;
        }
        case 0x0C:
        case 0x0D:
        case 0x0E: {  // ANDI, ORI, XORI
            PGXPValue v;
            alu_bitwise(v, &rs_shadow, a, &kNoShadow, b & 0xFFFFu, result);
            // Completes a constant built by LUI and ORI. For 0x0012 then 0x3456, carry_field
            // refuses the half because its low 11 bits change, yet the low half is exactly the
            // immediate, so x is set to 0x34560000.
            if (op == 0x0D && (a & 0xFFFFu) == 0 && !(v.flags & kPvX)) {
                v.x = int32_t((b & 0xFFFFu) << 16);
                v.flags |= kPvX;
            }
            d = v;
            break;
        }
        case 0x0F:  // LUI
            d = pv_plain(result);
            d.y = int32_t(result & 0xFFFF0000u);
            d.flags = 3;
            break;
        default: d = pv_plain(result); break;  // SLTI, SLTIU, MFC0
        }
        // These operations act on integer bits or yield constants, so no exact scalar is left for
        // the destination.
        if (cpu) scalar_invalidate(ds);
        return;
    }

    const uint32_t funct = insn & 0x3F;
    if (funct == 0x11 || funct == 0x13) {  // MTHI, MTLO
        const uint32_t n = funct == 0x11 ? kRegHi : kRegLo;
        g_pv.gpr[n] = (cpu && rs) ? pv_carried(g_pv.gpr[rs], result) : pv_plain(result);
        if (cpu) {
            bool precise = false;
            // Reading rs after HI or LO was written is fine, since those have their own slots in
            // the arrays. A source of register zero reports not precise and clears the scalar.
            const double s = gpr_scalar(rs, result, &precise);
            if (precise)
                scalar_set(g_pv.gpr_s[n], s, result);
            else
                scalar_invalidate(g_pv.gpr_s[n]);
        }
        return;
    }
    if (rd == 0) return;
    const PGXPValue& rs_shadow = reg_shadow(rs);
    const PGXPValue& rt_shadow = reg_shadow(rt);
    PGXPValue& d = g_pv.gpr[rd];
    PGXPScalar& ds = g_pv.gpr_s[rd];
    PGXPValue v;
    bool scalar_done = false;
    double scalar = 0.0;
    switch (funct) {
    case 0x00:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x06:
    case 0x07: {  // shifts: a = rt, b = amount
        v = pv_plain(result);
        if (!cpu) break;
        const uint32_t amount = b & 31;
        const bool right = funct != 0x00 && funct != 0x04;
        // Shifting by 16 moves one packed coordinate into the other half, the usual way to unpack
        // or pack a screen x and y.
        if (amount == 16 && pv_current(rt_shadow)) alu_shift16(v, right, rt_shadow, a, result);
        bool precise = false;
        const double s = gpr_scalar(rt, a, &precise);
        const bool logical_right = funct == 0x02 || funct == 0x06;
        // Shifting scales the scalar by a power of two and keeps the fraction that the integer
        // lacks: 3.5 held as 3, shifted left by 2, gives the integer 12 and the scalar 14.0.
        if (precise && !right && (a << amount) == result) {
            scalar = std::ldexp(s, int(amount));
            scalar_done = true;
        } else if (precise && right && !(logical_right && int32_t(a) < 0)) {
            // A precise 7 shifted right by 1 is the integer 3 and the scalar 3.5. Logical shifts
            // of negative values are excluded, because zeros enter at the top and the result is no
            // longer the signed number divided.
            scalar = std::ldexp(s, -int(amount));
            scalar_done = true;
        }
        break;
    }
    case 0x10:
    case 0x12: {  // MFHI, MFLO
        const uint32_t n = funct == 0x10 ? kRegHi : kRegLo;
        v = cpu ? pv_carried(g_pv.gpr[n], result) : pv_plain(result);
        if (cpu && scalar_current(g_pv.gpr_s[n], result)) {
            scalar = g_pv.gpr_s[n].value;
            scalar_done = true;
        }
        break;
    }
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23: {  // ADD, ADDU, SUB, SUBU
        const bool sub = funct >= 0x22;
        // Adding register zero is a move, so depth and flags survive whole. Subtracting from
        // register zero is a negation and goes through alu_addsub.
        if (rt == 0)
            v = pv_carried(rs_shadow, result);
        else if (rs == 0 && !sub)
            v = pv_carried(rt_shadow, result);
        else
            alu_addsub(v, sub, !sub, rs_shadow, a, rt_shadow, b, result);
        if (cpu) {
            bool pa = false, pb = false;
            const double sa = gpr_scalar(rs, a, &pa), sb = gpr_scalar(rt, b, &pb);
            // One precise operand is enough, as the other enters as its signed integer: 2.5 plus a
            // plain 4 records 6.5.
            if ((pa || pb) && result == (sub ? a - b : a + b)) {
                scalar = sub ? sa - sb : sa + sb;
                scalar_done = true;
            }
        }
        break;
    }
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:  // AND, OR, XOR, NOR
        // OR with register zero is the common register move, so it carries the full shadow and
        // scalar instead of passing through the half-by-half bitwise rule.
        if (funct == 0x25 && (rs == 0 || rt == 0)) {
            const uint32_t other = rs == 0 ? rt : rs;
            v = pv_carried(reg_shadow(other), result);
            if (cpu) {
                bool precise = false;
                const double s = gpr_scalar(other, result, &precise);
                if (precise) {
                    scalar = s;
                    scalar_done = true;
                }
            }
        } else {
            alu_bitwise(v, &rs_shadow, a, &rt_shadow, b, result);
        }
        break;
    default: v = pv_plain(result); break;  // SLT, SLTU
    }
    // The destination is first written here, after the operands' shadows and scalars have been
    // used.
    d = v;
    if (!cpu) return;
    if (scalar_done)
        scalar_set(ds, scalar, result);
    else
        scalar_invalidate(ds);
}

// Sorts the instruction into a form and tries the matching fast path. If that declines, or there
// is none, as for MFHI and MFLO, the full version runs. The return value is 1 when the fast path
// did the work and 0 when the full one was called.
int pgxp_alu_quick(CPUState* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    using enum PgxpAluForm;
    const uint32_t op = insn >> 26, funct = insn & 0x3F;
    bool done = false;
    if (op == 0) {
        if (funct == 0x00 || funct == 0x02 || funct == 0x03)
            done = pgxp_alu_fast<Shift>(insn, result, a, b);
        else if (funct == 0x04 || funct == 0x06 || funct == 0x07)
            done = pgxp_alu_fast<ShiftVariable>(insn, result, a, b);
        else if (funct == 0x11 || funct == 0x13)
            done = pgxp_alu_fast<MoveToHiLo>(insn, result, a, b);
        else if (funct >= 0x20 && funct <= 0x23)
            done = pgxp_alu_fast<AddSub>(insn, result, a, b);
        else if (funct >= 0x24 && funct <= 0x27)
            done = pgxp_alu_fast<Bitwise>(insn, result, a, b);
        else if (funct == 0x2A || funct == 0x2B)
            done = pgxp_alu_fast<SetLess>(insn, result, a, b);
    } else if (op == 0x08 || op == 0x09) {
        done = pgxp_alu_fast<AddImmediate>(insn, result, a, b);
    } else if (op == 0x0A || op == 0x0B) {
        done = pgxp_alu_fast<SetLessImmediate>(insn, result, a, b);
    } else if (op >= 0x0C && op <= 0x0E) {
        done = pgxp_alu_fast<BitwiseImmediate>(insn, result, a, b);
    } else if (op == 0x0F) {
        done = pgxp_alu_fast<Lui>(insn, result, a, b);
    }
    if (!done) pgxp_alu_full(ctx, insn, result, a, b);
    return done ? 1 : 0;
}

void psx_pgxp_alu(CPUState* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    pgxp_alu_quick(ctx, insn, result, a, b);
}

void psx_pgxp_muldiv(CPUState*, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
    if (!g_pvs.active) return;
    const uint32_t funct = insn & 0x3F, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    // HI and LO lose their old shadows and scalars before the early returns below, so a skipped
    // case cannot leave data from an earlier operation behind.
    g_pv.gpr[kRegHi] = pv_plain(hi);
    g_pv.gpr[kRegLo] = pv_plain(lo);
    scalar_invalidate(g_pv.gpr_s[kRegHi]);
    scalar_invalidate(g_pv.gpr_s[kRegLo]);
    if (!g_pvs.cpu_mode) return;
    const bool is_unsigned = funct == 0x19 || funct == 0x1B;
    // Scalars read plain registers as signed, so an unsigned operand with the top bit set would
    // enter as a negative number.
    if (is_unsigned && (a >= 0x80000000u || b >= 0x80000000u)) return;
    bool pa = false, pb = false;
    const double sa = gpr_scalar(rs, a, &pa), sb = gpr_scalar(rt, b, &pb);
    if (!pa && !pb) return;
    if (funct == 0x18 || funct == 0x19) {
        const int64_t product = is_unsigned ? int64_t(uint64_t(a) * uint64_t(b)) : int64_t(int32_t(a)) * int32_t(b);
        // LO gets a scalar when the full product fits in it. 1.5 held as 1, times 4, gives LO 4
        // and scalar 6.0; 70000 times 70000 exceeds 32 bits, and LO alone is then not the product.
        if (product == (is_unsigned ? int64_t(lo) : int64_t(int32_t(lo)))) scalar_set(g_pv.gpr_s[kRegLo], sa * sb, lo);
        return;
    }
    // Division by zero, by a precise zero, and -2147483648 / -1 have no quotient that LO could
    // stand for.
    if (b == 0 || sb == 0.0 || (!is_unsigned && a == 0x80000000u && b == 0xFFFFFFFFu)) return;
    // LO records the real quotient, not the truncated one: a precise 7 divided by 2 has LO 3 and
    // scalar 3.5. HI, the remainder, stays plain.
    scalar_set(g_pv.gpr_s[kRegLo], sa / sb, lo);
}

void pgxp_gte_op_end(uint32_t command) {
    if (!g_pvs.active) return;
    scalar_invalidate(g_pv.gte_s[24]);
    // NCLIP, AVSZ3 and AVSZ4 leave IR and MAC1 to MAC3 alone, so their scalars remain true. MVMVA
    // does write them, but pgxp_gte_mvmva has set those scalars itself and they must not be erased
    // here.
    if (command == 0x06 || command == 0x12 || command == 0x2D || command == 0x2E) return;
    for (uint32_t n = 8; n <= 11; ++n) scalar_invalidate(g_pv.gte_s[n]);
    for (uint32_t n = 25; n <= 27; ++n) scalar_invalidate(g_pv.gte_s[n]);
}

void pgxp_gte_mvmva(const PGXPMvmvaRecord* r) {
    if (!g_pvs.active || !r) return;
    // The exact inputs are read before the results replace IR1-IR3 (the vector of v = 3).
    const bool exact = g_pvs.cpu_mode && r->mx <= 2 && r->cv != 2;
    // Set by the readers below once an input turns out to be precise; if none is, the results are
    // left plain.
    bool any = false;

    // A 16-bit element from one half of a shadowed word: precise when the half is valid, its integer is the
    // element and the precise value agrees with it.
    auto element = [&any](const PGXPValue& s, int half, int32_t integer) {
        if (!pv_current(s)) return double(integer);
        const uint16_t valid = half ? kPvY : kPvX, off = half ? kPvYOff : kPvXOff;
        const int32_t h = half ? hi16s(s.value) : lo16s(s.value);
        const int32_t p = half ? s.y : s.x;
        if (!(s.flags & valid) || h != integer) return double(integer);
        const double v = p / 65536.0;
        // An offset half may differ from its integer by the same margin as scalar_near; without
        // the mark its floor must equal the integer, as 5.75 does for 5.
        if (s.flags & off) {
            if (!(v - integer > -1.0 && v - integer < 2.0)) return double(integer);
        } else if ((p >> 16) != integer) {
            return double(integer);
        }
        any = true;
        return v;
    };
    auto scalar_of = [&any](const PGXPValue& v, const PGXPScalar& s, int32_t integer) {
        bool precise = false;
        const double d = read_scalar(v, s, uint32_t(integer), &precise);
        if (precise) any = true;
        return precise ? d : double(integer);
    };

    double m[9] = {}, vec[3] = {}, tr[3] = {};
    auto read_inputs = [&] {
        const uint32_t base = r->mx * 8;  // RT, L, LR
        // Matrix elements are packed two to a control register, low half first: element 3 is the
        // upper half of the second word, and element 8 the low half of the fifth.
        for (int k = 0; k < 9; ++k) m[k] = element(g_pv.gtc[base + uint32_t(k / 2)], k & 1, r->matrix[k]);
        // Vectors 0 to 2 take x and y from one data register and z from the next. Otherwise the
        // vector is IR1 to IR3, which can also have scalars.
        if (r->v <= 2) {
            vec[0] = element(g_pv.gte[2 * r->v], 0, r->vector[0]);
            vec[1] = element(g_pv.gte[2 * r->v], 1, r->vector[1]);
            vec[2] = element(g_pv.gte[2 * r->v + 1], 0, r->vector[2]);
        } else {
            for (int i = 0; i < 3; ++i) vec[i] = scalar_of(g_pv.gte[9 + i], g_pv.gte_s[9 + i], r->vector[i]);
        }
        if (r->cv <= 1) {
            const uint32_t tbase = r->cv == 0 ? 5 : 13;
            for (int i = 0; i < 3; ++i) {
                // The record holds the translation already multiplied by 4096, so it is shifted
                // back to compare with the register. A register of 100 with scalar 100.5
                // contributes 411648 instead of 409600.
                const int32_t t = int32_t(r->translation[i] >> 12);
                bool precise = false;
                const double d = read_scalar(g_pv.gtc[tbase + i], g_pv.gtc_s[tbase + i], uint32_t(t), &precise);
                if (precise) any = true;
                tr[i] = precise ? d * 4096.0 : double(r->translation[i]);
            }
        }
    };
    if (exact) read_inputs();
    for (int i = 0; i < 3; ++i) {
        // The integer results replace the old shadows even when no exact result can be given, so
        // values from an earlier command do not linger.
        g_pv.gte[25 + i] = pv_plain(uint32_t(r->mac[i]));
        g_pv.gte[9 + i] = pv_plain(uint32_t(int32_t(int16_t(r->ir[i]))));
        scalar_invalidate(g_pv.gte_s[25 + i]);
        scalar_invalidate(g_pv.gte_s[9 + i]);
    }
    if (!exact || !any) return;
    for (int i = 0; i < 3; ++i) {
        // A row that overflowed its accumulator has no true sum to record, so it stays plain.
        if (r->flag & (flag_mac_pos(i + 1) | flag_mac_neg(i + 1))) continue;
        const int64_t sum = r->translation[i] + int64_t{r->matrix[3 * i]} * r->vector[0] +
                            int64_t{r->matrix[3 * i + 1]} * r->vector[1] + int64_t{r->matrix[3 * i + 2]} * r->vector[2];
        // The integer sum is recomputed from the recorded inputs and must reproduce MAC, which
        // shows that the formula below describes what the command computed.
        if (int32_t(sum >> r->shift) != r->mac[i]) continue;
        // The same sum with precise inputs, divided instead of shifted so the fraction remains:
        // with a shift of 12, a sum of 6144 gives MAC 1 and the scalar 1.5.
        const double value =
            (tr[i] + m[3 * i] * vec[0] + m[3 * i + 1] * vec[1] + m[3 * i + 2] * vec[2]) / (r->shift ? 4096.0 : 1.0);
        scalar_set(g_pv.gte_s[25 + i], value, uint32_t(r->mac[i]));
        // IR shares the scalar when it holds the same number as MAC; a saturated IR was clamped to
        // a different value.
        if (!(r->flag & flag_ir_sat(i + 1)) && r->ir[i] == r->mac[i])
            scalar_set(g_pv.gte_s[9 + i], value, uint32_t(int32_t(int16_t(r->ir[i]))));
    }
}

}  // extern "C"
