// GTE register file: the canonical form of the 64 words in the guest context, the register moves of
// MFC2/MTC2/CFC2/CTC2/LWC2/SWC2, and the copy between the context and the working register file.
#include <cstring>

#include "gte/gte_internal.h"
#include "gte/pgxp.h"

namespace Kelvardin::GTE {

namespace {

// Data register numbers with a side effect or a special stored form.
enum : uint32_t {
    // Z words have odd numbers and XY words even ones, so n / 2 gives the vector for both.
    kVZ0 = 1,
    kVZ1 = 3,
    kVZ2 = 5,
    kRGBC = 6,
    kOTZ = 7,
    kIR0 = 8,
    kIR1 = 9,
    kIR3 = 11,
    kSXY0 = 12,
    kSXY1 = 13,
    kSXY2 = 14,
    // Reads as SXY2, but a write pushes the screen position FIFO.
    kSXYP = 15,
    kSZ0 = 16,
    kSZ3 = 19,
    kIRGB = 28,
    kORGB = 29,
    kLZCS = 30,
    kLZCR = 31,
};
// Control register number of FLAG.
constexpr uint32_t kFLAG = 31;

// The cast to int16_t does the work: 0x8000 becomes 0xFFFF8000.
inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }
inline int16_t lo16(uint32_t v) { return static_cast<int16_t>(v); }
inline int16_t hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }
// Both halves go through uint16_t so that a negative low half does not fill the high half with
// ones.
inline uint32_t pack16(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}
// The first byte is the lowest one; unpack_bytes is the exact inverse.
inline uint32_t pack_bytes(const uint8_t b[4]) {
    return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
inline void unpack_bytes(uint8_t b[4], uint32_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

// Control registers stored sign-extended from their low 16 bits: RT33, L33, LB3, H, DQA, ZSF3, ZSF4.
inline bool ctrl_is_short(uint32_t n) {
    return n == 4 || n == 12 || n == 20 || n == 26 || n == 27 || n == 29 || n == 30;
}

// Bit 31 is derived, never taken from the input: 0x80001000 becomes 0x00001000, since IR0
// saturation is not an error bit, while 0x00020000 becomes 0x80020000.
inline uint32_t canonical_flag(uint32_t value) {
    uint32_t f = value & kFlagWritable;
    if (f & kFlagErrorMask) f |= kFlagError;
    return f;
}

// A 3x3 matrix of control words base..base+4 (two elements per word, the ninth alone).
void load_matrix(int16_t m[9], const uint32_t* c) {
    // Words do not line up with rows: word 1 holds the last element of row one and the first of
    // row two.
    for (int k = 0; k < 4; ++k) {
        m[2 * k] = lo16(c[k]);
        m[2 * k + 1] = hi16(c[k]);
    }
    m[8] = lo16(c[4]);
}

uint32_t matrix_word(const int16_t m[9], uint32_t k) {
    // The ninth element has a word to itself and reads back sign-extended.
    return k < 4 ? pack16(m[2 * k], m[2 * k + 1]) : sext16(static_cast<uint16_t>(m[8]));
}

void set_matrix_word(int16_t m[9], uint32_t k, uint32_t value) {
    if (k < 4) {
        m[2 * k] = lo16(value);
        m[2 * k + 1] = hi16(value);
    } else {
        // The upper half of the written word is dropped.
        m[8] = lo16(value);
    }
}

inline void sxy_set(int16_t p[2], uint32_t v) {
    p[0] = lo16(v);
    p[1] = hi16(v);
}

}  // namespace

// Packs three 5-bit fields with IR1 lowest. Values under 0x80, negatives included, give 0 and
// those from 0xF80 give 31; between them the shift yields 1..30, for example 0x123 gives 2.
uint32_t packed_color(int16_t ir1, int16_t ir2, int16_t ir3) {
    auto component = [](int16_t ir) -> uint32_t {
        if (ir < 0x80) return 0;
        if (ir >= 0xF80) return 31;
        return static_cast<uint32_t>(ir) >> 7;
    };
    return component(ir1) | (component(ir2) << 5) | (component(ir3) << 10);
}

// Counts the leading bits equal to the sign bit by inverting negatives and then counting zeros:
// 0xFFFF0000 inverts to 0xFFFF and gives 16.
uint32_t leading_bit_count(uint32_t lzcs) {
    const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    // __builtin_clz is undefined for 0, which arises here from both all zeros and all ones.
    return v == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(v));
}

// ---- Working register file <-> context ----

void state_load(GTEState& s, const CPUState* ctx) {
    // Short registers are cut to their low 16 bits, so the upper halves of the context words do
    // not matter here.
    const uint32_t* d = ctx->gte_data;
    const uint32_t* c = ctx->gte_ctrl;
    for (int k = 0; k < 3; ++k) {
        s.v[k][0] = lo16(d[2 * k]);
        s.v[k][1] = hi16(d[2 * k]);
        s.v[k][2] = lo16(d[2 * k + 1]);
    }
    unpack_bytes(s.rgbc, d[kRGBC]);
    s.otz = static_cast<uint16_t>(d[kOTZ]);
    for (int k = 0; k < 4; ++k) s.ir[k] = lo16(d[kIR0 + k]);
    sxy_set(s.sxy[0], d[kSXY0]);
    sxy_set(s.sxy[1], d[kSXY1]);
    sxy_set(s.sxy[2], d[kSXY2]);
    // Taken from SXY2's word, not SXYP's own, so the mirror holds in the working file whatever the
    // context has there.
    sxy_set(s.sxy[3], d[kSXY2]);
    for (int k = 0; k < 4; ++k) s.sz[k] = static_cast<uint16_t>(d[kSZ0 + k]);
    for (int k = 0; k < 4; ++k) unpack_bytes(s.rgb[k], d[20 + k]);
    for (int k = 0; k < 4; ++k) s.mac[k] = static_cast<int32_t>(d[24 + k]);
    s.lzcs = d[kLZCS];
    // Recomputed from LZCS; the stored LZCR word is ignored.
    s.lzcr = leading_bit_count(s.lzcs);

    // The first 24 control words form three blocks of eight: five matrix words, then a vector of
    // three. state_store relies on the same layout.
    load_matrix(s.rt, c + 0);
    for (int k = 0; k < 3; ++k) s.tr[k] = static_cast<int32_t>(c[5 + k]);
    load_matrix(s.l, c + 8);
    for (int k = 0; k < 3; ++k) s.bk[k] = static_cast<int32_t>(c[13 + k]);
    load_matrix(s.lr, c + 16);
    for (int k = 0; k < 3; ++k) s.fc[k] = static_cast<int32_t>(c[21 + k]);
    s.ofx = static_cast<int32_t>(c[24]);
    s.ofy = static_cast<int32_t>(c[25]);
    s.h = static_cast<uint16_t>(c[26]);
    s.dqa = lo16(c[27]);
    s.dqb = static_cast<int32_t>(c[28]);
    s.zsf3 = lo16(c[29]);
    s.zsf4 = lo16(c[30]);
    // Bit 31 is left out here; flag_finish or canonical_flag sets it again from the error bits.
    s.flag = c[kFLAG] & kFlagWritable;
}

// Builds each word from the working fields in its canonical form, with derived registers computed
// on the spot. state_store must give the same words, so a change here belongs there too.
uint32_t gte_mfc2(const GTEState& s, uint32_t n) {
    switch (n) {
    case 0:
    case 2:
    case 4: return pack16(s.v[n / 2][0], s.v[n / 2][1]);
    case 1:
    case 3:
    case 5: return sext16(static_cast<uint16_t>(s.v[n / 2][2]));
    case kRGBC: return pack_bytes(s.rgbc);
    case kOTZ: return s.otz;
    case 8:
    case 9:
    case 10:
    case 11: return sext16(static_cast<uint16_t>(s.ir[n - kIR0]));
    case kSXY0:
    case kSXY1:
    case kSXY2: return pack16(s.sxy[n - kSXY0][0], s.sxy[n - kSXY0][1]);
    case kSXYP: return pack16(s.sxy[2][0], s.sxy[2][1]);
    case 16:
    case 17:
    case 18:
    case 19: return s.sz[n - kSZ0];
    case 20:
    case 21:
    case 22:
    case 23: return pack_bytes(s.rgb[n - 20]);
    case 24:
    case 25:
    case 26:
    case 27: return static_cast<uint32_t>(s.mac[n - 24]);
    case kIRGB:
    // Both numbers read the packed IR1-IR3; no IRGB value is kept in the working file.
    case kORGB: return packed_color(s.ir[1], s.ir[2], s.ir[3]);
    case kLZCS: return s.lzcs;
    case kLZCR: return leading_bit_count(s.lzcs);
    default: return 0;
    }
}

uint32_t gte_cfc2(const GTEState& s, uint32_t n) {
    // The tests run in rising order, and each relies on the ones before it having returned.
    if (n <= 4) return matrix_word(s.rt, n);
    if (n <= 7) return static_cast<uint32_t>(s.tr[n - 5]);
    if (n <= 12) return matrix_word(s.l, n - 8);
    if (n <= 15) return static_cast<uint32_t>(s.bk[n - 13]);
    if (n <= 20) return matrix_word(s.lr, n - 16);
    if (n <= 23) return static_cast<uint32_t>(s.fc[n - 21]);
    switch (n) {
    case 24: return static_cast<uint32_t>(s.ofx);
    case 25: return static_cast<uint32_t>(s.ofy);
    // H is unsigned in the working file but reads back sign-extended: 0x8000 gives 0xFFFF8000.
    // Loading takes the low 16 bits, so the round trip keeps the value.
    case 26: return sext16(s.h);
    case 27: return sext16(static_cast<uint16_t>(s.dqa));
    case 28: return static_cast<uint32_t>(s.dqb);
    case 29: return sext16(static_cast<uint16_t>(s.zsf3));
    case 30: return sext16(static_cast<uint16_t>(s.zsf4));
    case kFLAG: return canonical_flag(s.flag);
    default: return 0;
    }
}

// The same words as gte_mfc2 / gte_cfc2 give, written out in one pass: this runs after every command.
void state_store(const GTEState& s, CPUState* ctx) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    for (int k = 0; k < 3; ++k) {
        d[2 * k] = pack16(s.v[k][0], s.v[k][1]);
        d[2 * k + 1] = sext16(static_cast<uint16_t>(s.v[k][2]));
    }
    d[kRGBC] = pack_bytes(s.rgbc);
    d[kOTZ] = s.otz;
    for (int k = 0; k < 4; ++k) d[kIR0 + k] = sext16(static_cast<uint16_t>(s.ir[k]));
    for (int k = 0; k < 3; ++k) d[kSXY0 + k] = pack16(s.sxy[k][0], s.sxy[k][1]);
    // Must follow the loop above, which writes SXY2.
    d[kSXYP] = d[kSXY2];
    for (int k = 0; k < 4; ++k) d[kSZ0 + k] = s.sz[k];
    for (int k = 0; k < 4; ++k) d[20 + k] = pack_bytes(s.rgb[k]);
    for (int k = 0; k < 4; ++k) d[24 + k] = static_cast<uint32_t>(s.mac[k]);
    d[kIRGB] = d[kORGB] = packed_color(s.ir[1], s.ir[2], s.ir[3]);
    d[kLZCS] = s.lzcs;
    d[kLZCR] = leading_bit_count(s.lzcs);

    const int16_t* matrices[3] = {s.rt, s.l, s.lr};
    const int32_t* vectors[3] = {s.tr, s.bk, s.fc};
    for (int m = 0; m < 3; ++m) {
        // Block m starts at word 8 * m, with its vector at offset 5.
        for (uint32_t k = 0; k < 5; ++k) c[8 * m + k] = matrix_word(matrices[m], k);
        for (int k = 0; k < 3; ++k) c[8 * m + 5 + k] = static_cast<uint32_t>(vectors[m][k]);
    }
    c[24] = static_cast<uint32_t>(s.ofx);
    c[25] = static_cast<uint32_t>(s.ofy);
    c[26] = sext16(s.h);
    c[27] = sext16(static_cast<uint16_t>(s.dqa));
    c[28] = static_cast<uint32_t>(s.dqb);
    c[29] = sext16(static_cast<uint16_t>(s.zsf3));
    c[30] = sext16(static_cast<uint16_t>(s.zsf4));
    c[kFLAG] = canonical_flag(s.flag);
}

// The working-file counterpart of gte_write_data: both need the same side effects for SXY2, SXYP,
// IRGB and LZCS. This one tells the precise-position tracking nothing.
void gte_mtc2(GTEState& s, uint32_t n, uint32_t value) {
    switch (n) {
    case 0:
    case 2:
    case 4:
        s.v[n / 2][0] = lo16(value);
        s.v[n / 2][1] = hi16(value);
        break;
    case 1:
    case 3:
    case 5: s.v[n / 2][2] = lo16(value); break;
    case kRGBC: unpack_bytes(s.rgbc, value); break;
    case kOTZ: s.otz = static_cast<uint16_t>(value); break;
    case 8:
    case 9:
    case 10:
    case 11: s.ir[n - kIR0] = lo16(value); break;
    case kSXY0:
    case kSXY1: sxy_set(s.sxy[n - kSXY0], value); break;
    // Slot 3 mirrors slot 2, so both are set.
    case kSXY2:
        sxy_set(s.sxy[2], value);
        sxy_set(s.sxy[3], value);
        break;
    case kSXYP:
        // The oldest entry goes first: A, B, C with D written becomes B, C, D. Copying in the
        // other order would put C in both older slots.
        std::memcpy(s.sxy[0], s.sxy[1], sizeof s.sxy[0]);
        std::memcpy(s.sxy[1], s.sxy[2], sizeof s.sxy[1]);
        sxy_set(s.sxy[2], value);
        sxy_set(s.sxy[3], value);
        break;
    case 16:
    case 17:
    case 18:
    case 19: s.sz[n - kSZ0] = static_cast<uint16_t>(value); break;
    case 20:
    case 21:
    case 22:
    case 23: unpack_bytes(s.rgb[n - 20], value); break;
    case 24:
    case 25:
    case 26:
    case 27: s.mac[n - 24] = static_cast<int32_t>(value); break;
    case kIRGB:
        // Each 5-bit field is scaled by 0x80, so 31 becomes 0xF80, which packed_color turns back
        // into 31. IR0 is not affected.
        s.ir[1] = static_cast<int16_t>((value & 0x1F) * 0x80);
        s.ir[2] = static_cast<int16_t>(((value >> 5) & 0x1F) * 0x80);
        s.ir[3] = static_cast<int16_t>(((value >> 10) & 0x1F) * 0x80);
        break;
    case kLZCS:
        s.lzcs = value;
        s.lzcr = leading_bit_count(value);
        break;
    default: break;  // ORGB and LZCR are computed, not written
    }
}

void gte_ctc2(GTEState& s, uint32_t n, uint32_t value) {
    // Writes only the addressed element or pair; the rest of the matrix stays.
    if (n <= 4) return set_matrix_word(s.rt, n, value);
    if (n <= 7) {
        s.tr[n - 5] = static_cast<int32_t>(value);
        return;
    }
    if (n <= 12) return set_matrix_word(s.l, n - 8, value);
    if (n <= 15) {
        s.bk[n - 13] = static_cast<int32_t>(value);
        return;
    }
    if (n <= 20) return set_matrix_word(s.lr, n - 16, value);
    if (n <= 23) {
        s.fc[n - 21] = static_cast<int32_t>(value);
        return;
    }
    switch (n) {
    case 24: s.ofx = static_cast<int32_t>(value); break;
    case 25: s.ofy = static_cast<int32_t>(value); break;
    case 26: s.h = static_cast<uint16_t>(value); break;
    case 27: s.dqa = lo16(value); break;
    case 28: s.dqb = static_cast<int32_t>(value); break;
    case 29: s.zsf3 = lo16(value); break;
    case 30: s.zsf4 = lo16(value); break;
    // Keeps the writable bits only; gte_cfc2 and state_store work out bit 31 when they read it.
    case kFLAG: s.flag = value & kFlagWritable; break;
    default: break;
    }
}

}  // namespace Kelvardin::GTE

using namespace Kelvardin::GTE;

extern "C" {

// Brings the context words to the form state_store writes, so that gte_read_data and gte_read_ctrl
// can return them without conversion. Short registers are extended and SXYP, IRGB, ORGB and LZCR
// are rebuilt from their sources. Running it twice changes nothing more, and FLAG is left as it
// is.
void gte_cpu_canonicalize_backing(CPUState* ctx) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    d[kOTZ] = zext16(d[kOTZ]);
    for (uint32_t n = kSZ0; n <= kSZ3; ++n) d[n] = zext16(d[n]);
    d[kVZ0] = sext16(d[kVZ0]);
    d[kVZ1] = sext16(d[kVZ1]);
    d[kVZ2] = sext16(d[kVZ2]);
    for (uint32_t n = kIR0; n <= kIR3; ++n) d[n] = sext16(d[n]);
    d[kSXYP] = d[kSXY2];
    d[kIRGB] = d[kORGB] = packed_color(lo16(d[kIR1]), lo16(d[kIR1 + 1]), lo16(d[kIR3]));
    d[kLZCR] = leading_bit_count(d[kLZCS]);
    for (uint32_t n = 0; n < 32; ++n)
        if (ctrl_is_short(n)) c[n] = sext16(c[n]);
}

uint32_t gte_read_data(CPUState* ctx, uint32_t n) {
    // Only the low 8 bits select the register: 0x105 reads register 5, while 32..255 give 0. The
    // control read has no such mask.
    n &= 0xFFu;
    return n < 32 ? ctx->gte_data[n] : 0u;
}

uint32_t gte_read_ctrl(CPUState* ctx, uint32_t n) { return n < 32 ? ctx->gte_ctrl[n] : 0u; }

void gte_write_data(CPUState* ctx, uint32_t n, uint32_t value) {
    if (n > 31) return;
    // Done before the write because the cases below copy or repack other words, which must already
    // be in canonical form.
    gte_cpu_canonicalize_backing(ctx);
    uint32_t* d = ctx->gte_data;
    switch (n) {
    case kVZ0:
    case kVZ1:
    case kVZ2:
    case kIR0: d[n] = sext16(value); break;
    case 9:
    case 10:
    case 11:
        // Stored before the repacking, which reads all three IR words back.
        d[n] = sext16(value);
        d[kIRGB] = d[kORGB] = packed_color(lo16(d[kIR1]), lo16(d[kIR1 + 1]), lo16(d[kIR3]));
        break;
    case kOTZ:
    case 16:
    case 17:
    case 18:
    case 19: d[n] = zext16(value); break;
    case kSXY0:
    case kSXY1: d[n] = value; break;
    case kSXY2: d[kSXY2] = d[kSXYP] = value; break;
    case kSXYP:
        // Moves the oldest entry out first, as in gte_mtc2; the order of these lines matters.
        d[kSXY0] = d[kSXY1];
        d[kSXY1] = d[kSXY2];
        d[kSXY2] = d[kSXYP] = value;
        break;
    case kIRGB:
        d[kIR1] = (value & 0x1Fu) * 0x80u;
        d[kIR1 + 1] = ((value >> 5) & 0x1Fu) * 0x80u;
        d[kIR3] = ((value >> 10) & 0x1Fu) * 0x80u;
        // Equals what packed_color would return for the three IR words just stored, so it needs no
        // call.
        d[kIRGB] = d[kORGB] = value & 0x7FFFu;
        break;
    case kORGB:
    case kLZCR: break;  // computed from IR1-IR3 and LZCS
    case kLZCS:
        d[kLZCS] = value;
        d[kLZCR] = leading_bit_count(value);
        break;
    default: d[n] = value; break;  // VXY, RGBC, RGB0-RGB2, RES1, MAC0-MAC3: raw
    }
    // Only the screen position registers are reported, with the register number as written, so an
    // SXYP push stays distinct from a plain SXY2 write. Writes inside a replay are not reported.
    if (n >= kSXY0 && n <= kSXYP && !replay_sandbox()) pgxp_gte_reg_written(n, value);
}

void gte_write_ctrl(CPUState* ctx, uint32_t n, uint32_t value) {
    if (n > 31) return;
    gte_cpu_canonicalize_backing(ctx);
    // FLAG has its own rule: read-only bits are dropped and bit 31 is recomputed.
    if (n == kFLAG)
        ctx->gte_ctrl[n] = canonical_flag(value);
    else
        ctx->gte_ctrl[n] = ctrl_is_short(n) ? sext16(value) : value;
}

// For register contents that did not come through the tracked moves: besides fixing the words, it
// drops all precise positions and asks for a new geometry generation, so that older NCLIP records
// no longer match.
void gte_canonicalize_cpu_state(CPUState* ctx) {
    gte_cpu_canonicalize_backing(ctx);
    pgxp_invalidate_all();
    geometry_request_new_generation();
}

}  // extern "C"
