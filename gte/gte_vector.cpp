// Matrix and vector commands: MVMVA with its selectable matrix, vector and translation (and the console's
// quirks for the fourth matrix and the far-colour translation), OP, SQR, GPF, GPL and the depth averages
// AVSZ3 and AVSZ4.
#include <algorithm>

#include "gte/gte_internal.h"
#include "gte/pgxp.h"

namespace Kelvardin::GTE {

// Operands are copied out first, then one row at a time is summed and stored. The copies matter:
// storing a row overwrites an IR register that the vector (v == 3) would otherwise still be read
// from.
void gte_mvmva(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    const uint32_t mx = cmd_mx(instruction), v = cmd_v(instruction), cv = cmd_cv(instruction);

    int32_t m[9];
    if (mx == 3) {
        // The fourth selector reads a matrix of whatever lies on the internal bus.
        const int32_t r16 = int32_t{s.rgbc[0]} * 16;
        // The first row mixes red times 16 with IR0; the other two rows repeat a single rotation
        // coefficient, rt[2] and rt[4].
        const int32_t garbage[9] = {-r16, r16, s.ir[0], s.rt[2], s.rt[2], s.rt[2], s.rt[4], s.rt[4], s.rt[4]};
        std::copy(garbage, garbage + 9, m);
    } else {
        const int16_t* src = mx == 0 ? s.rt : mx == 1 ? s.l : s.lr;
        std::copy(src, src + 9, m);
    }

    int32_t vec[3];
    if (v == 3) {
        vec[0] = s.ir[1];
        vec[1] = s.ir[2];
        vec[2] = s.ir[3];
    } else {
        vec[0] = s.v[v][0];
        vec[1] = s.v[v][1];
        vec[2] = s.v[v][2];
    }

    int64_t translation[3] = {0, 0, 0};
    if (cv != 3) {
        const int32_t* t = cv == 0 ? s.tr : cv == 1 ? s.bk : s.fc;
        // Matrix products carry 12 fraction bits, so the translation is scaled to match them.
        for (int i = 0; i < 3; ++i) translation[i] = int64_t{t[i]} * 4096;
    }

    for (int i = 1; i <= 3; ++i) {
        const int r = 3 * (i - 1);
        int64_t a;
        if (cv == 2) {
            // The far colour and the first column only raise flags; the result holds the other two columns.
            const int64_t t = mac_check(s, i, translation[i - 1] + int64_t{m[r]} * vec[0]) >> shift;
            // This partial sum is tested against the signed 16-bit range even when lm is set, and
            // is then dropped: the next line starts afresh from the second column.
            if (t < -0x8000 || t > 0x7FFF) s.flag |= flag_ir_sat(i);
            a = mac_check(s, i, int64_t{m[r + 1]} * vec[1]);
        } else {
            a = mac_check(s, i, translation[i - 1] + int64_t{m[r]} * vec[0]);
            a = mac_check(s, i, a + int64_t{m[r + 1]} * vec[1]);
        }
        a = mac_check(s, i, a + int64_t{m[r + 2]} * vec[2]);
        gte_store_mac_ir(s, i, a, shift, lm);
    }
    flag_finish(s);

    // Recorded after flag_finish, so the flag word is final. matrix and vector still hold the
    // inputs, although IR now holds the results.
    if (!replay_sandbox()) {
        PGXPMvmvaRecord record;
        record.mx = mx;
        record.v = v;
        record.cv = cv;
        record.shift = shift;
        std::copy(m, m + 9, record.matrix);
        std::copy(vec, vec + 3, record.vector);
        std::copy(translation, translation + 3, record.translation);
        for (int i = 0; i < 3; ++i) {
            record.mac[i] = s.mac[i + 1];
            record.ir[i] = s.ir[i + 1];
        }
        record.flag = s.flag;
        pgxp_gte_mvmva(&record);
    }
}

// Cross product of the rotation matrix's diagonal with IR. The locals are needed because the first
// store already replaces IR1. With diagonal (0x1000, 0, 0), IR (0, 0x100, 0) and shift 12, the
// third result is 0x100000 >> 12 = 0x100.
void gte_op(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    const int64_t d1 = s.rt[0], d2 = s.rt[4], d3 = s.rt[8];
    const int64_t ir1 = s.ir[1], ir2 = s.ir[2], ir3 = s.ir[3];
    gte_store_mac_ir(s, 1, ir3 * d2 - ir2 * d3, shift, lm);
    gte_store_mac_ir(s, 2, ir1 * d3 - ir3 * d1, shift, lm);
    gte_store_mac_ir(s, 3, ir2 * d1 - ir1 * d2, shift, lm);
    flag_finish(s);
}

// Works in place, since each step reads just the register it replaces. A square is not negative,
// so lm makes no difference to the result.
void gte_sqr(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    for (int i = 1; i <= 3; ++i) gte_store_mac_ir(s, i, int64_t{s.ir[i]} * s.ir[i], shift, lm);
    flag_finish(s);
}

// IR0 is the common factor and stays untouched by the loop. The colour push takes nothing but the
// state, so it has to follow the loop that fills it.
void gte_gpf(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    for (int i = 1; i <= 3; ++i) gte_store_mac_ir(s, i, int64_t{s.ir[i]} * s.ir[0], shift, lm);
    color_fifo_push(s);
    flag_finish(s);
}

void gte_gpl(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    for (int i = 1; i <= 3; ++i) {
        // No 44-bit test here: the previous MAC re-enters at full width.
        const int64_t sum = (int64_t{s.mac[i]} << shift) + int64_t{s.ir[i]} * s.ir[0];
        // At shift 12, a MAC of 0x10 with IR 0x20 and IR0 0x1000 gives (0x10000 + 0x20000) >> 12 =
        // 0x30. IR is then clamped from the truncated 32-bit MAC.
        s.mac[i] = static_cast<int32_t>(sum >> shift);
        s.ir[i] = clamp_ir(s, i, s.mac[i], lm);
    }
    color_fifo_push(s);
    flag_finish(s);
}

namespace {

// MAC0 keeps the whole product and OTZ its part above 12 bits. Three depths of 300 with a factor
// of 1365, about 4096 / 3, give 1228500 >> 12 = 299.
void average_depth(GTEState& s, int64_t product) {
    s.flag = 0;
    mac0_check(s, product);
    s.mac[0] = static_cast<int32_t>(product);
    const int64_t otz = product >> 12;
    if (otz < 0 || otz > 0xFFFF) s.flag |= kFlagSz3OtzSat;
    s.otz = static_cast<uint16_t>(std::clamp<int64_t>(otz, 0, 0xFFFF));
    flag_finish(s);
}

}  // namespace

// Leaves out sz[0], the depth pushed before the last three.
void gte_avsz3(GTEState& s) { average_depth(s, int64_t{s.zsf3} * (int64_t{s.sz[1]} + s.sz[2] + s.sz[3])); }

void gte_avsz4(GTEState& s) { average_depth(s, int64_t{s.zsf4} * (int64_t{s.sz[0]} + s.sz[1] + s.sz[2] + s.sz[3])); }

}  // namespace Kelvardin::GTE
