// The MDEC's arithmetic: the inverse DCT in its exact integer rounding, and the YCbCr to RGB conversion.
#include <cstring>

#include "devices/mdec_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PS1 {

namespace {

// Both the DCT and the colour conversion finish here. The clamp comes after any wrap of the sum,
// so an overflow has already changed sign when it arrives.
inline int16_t clamp_pixel(int32_t v) { return int16_t(v < -128 ? -128 : (v > 127 ? 127 : v)); }

// Reads the eight halfwords as two 64-bit words through memcpy, so the row needs no particular
// alignment. Coefficients and intermediate rows are both tested with it.
bool row_is_zero(const int16_t* row) {
    uint64_t a, b;
    std::memcpy(&a, row, 8);
    std::memcpy(&b, row + 4, 8);
    return (a | b) == 0;
}

// Coefficient 0 is not looked at, so an all-zero block counts as DC-only too; idct_block_dc_only
// then yields zeros, because both rounding helpers turn a zero sum into 0.
bool only_dc(const int16_t c[64]) {
    for (int i = 1; i < 64; ++i)
        if (c[i]) return false;
    return true;
}

// Pass 2 of one output value from its 32-bit sum: the sum is taken modulo 2^24 as a signed value.
inline int16_t pass2_value(uint32_t sum) { return clamp_pixel(int32_t((sum << 8) + 0x400000u) >> 23); }
// Pass 1 of one intermediate value: rounded, shifted, low 16 bits.
inline int16_t pass1_value(uint32_t sum) { return int16_t(int32_t(sum + 0x4000u) >> 15); }

// Only the DC coefficient: one multiplication per output.
void idct_block_dc_only(int16_t dc, const int16_t scale[64], int16_t out[64]) {
    // With one coefficient, pass 1 leaves only T[j][0] non-zero, so eight values replace the whole
    // intermediate matrix. Example: scale 2048 and dc 800 give 1638400, plus 16384, shifted right
    // by 15, which is 50; pass 2 then makes 2048 * 50 = 102400 into 3.
    int16_t col[8];
    for (int j = 0; j < 8; ++j) col[j] = pass1_value(uint32_t(int32_t(scale[j * 8]) * dc));
    // The row of the output selects the intermediate value and the column selects the scale row.
    // This must stay the same order as in the full transform, or DC-only blocks would come out
    // transposed.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) out[i * 8 + j] = pass2_value(uint32_t(int32_t(scale[j * 8]) * col[i]));
}

// The chroma terms added to Y, shared by the four pixels a chroma sample covers.
struct ChromaTerms {
    int32_t r, g, b;
};

// Factors are in 1/256 units and 128 rounds to nearest. The Cb part of green is first cut down to
// a multiple of 32, towards minus infinity: cb = 1 gives -88, which becomes -96. With cr = 100 and
// cb = 1 the terms are r = 140, g = -72, b = 2.
inline ChromaTerms chroma_terms(int32_t cr, int32_t cb) {
    return {(359 * cr + 128) >> 8, (((-88 * cb) & ~31) - 183 * cr + 128) >> 8, (454 * cb + 128) >> 8};
}

// Keeps nine bits and sign-extends them, giving -256..255: 305 becomes -207.
inline int32_t wrap9(int32_t x) { return ((x & 0x1FF) ^ 0x100) - 0x100; }
// The wrap has to precede the clamp. With y = 127 and cr = 127 the red term is 178 and the sum
// 305, which wraps to -207 and ends as -128, not 127. A saturating addition here would change the
// result.
inline int32_t colour(int32_t y, int32_t term) { return clamp_pixel(wrap9(y + term)); }

// One row of eight pixels: Y values and the four chroma samples that cover them, to R, G, B values.
struct PixelRow {
    // Values stay signed, -128..127; the output functions add their own offset or flip bits.
    int16_t r[8], g[8], b[8];
};

// Serves as the fallback on hosts without SSE2 and as the reference in the self-check, so any
// change to the rounding has to be made here and in the vector form together.
void convert_row_scalar(const int16_t* y, const int16_t* cr, const int16_t* cb, PixelRow* out) {
    for (int k = 0; k < 8; ++k) {
        // k >> 1 makes pixels 0 and 1 share sample 0, pixels 2 and 3 sample 1, and so on.
        const ChromaTerms t = chroma_terms(cr[k >> 1], cb[k >> 1]);
        out->r[k] = int16_t(colour(y[k], t.r));
        out->g[k] = int16_t(colour(y[k], t.g));
        out->b[k] = int16_t(colour(y[k], t.b));
    }
}

#if defined(__SSE2__)
// The same with 16-bit multiply-add lanes: each chroma term is one madd of (sample, 1) with (factor, 128).
void convert_row_sse2(const int16_t* y, const int16_t* cr, const int16_t* cb, PixelRow* out) {
    const __m128i one = _mm_set1_epi16(1);
    // Loads just 8 bytes, four samples. For the right half of the last chroma row these are the
    // final four of the block, so a full 16-byte load would read past its end.
    const __m128i crv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    const __m128i cbv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    // The low half of each 32-bit constant multiplies the sample and the high half multiplies the
    // 1, so the rounding 128 is added inside the same madd.
    const __m128i r32 =
        _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(crv, one), _mm_set1_epi32((128 << 16) | 359)), 8);
    const __m128i b32 =
        _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cbv, one), _mm_set1_epi32((128 << 16) | 454)), 8);
    // The product fits 16 bits for samples in -128..127 (at most 11264 in size), so the mask for
    // multiples of 32 can be applied before widening.
    const __m128i cb88 = _mm_and_si128(_mm_mullo_epi16(cbv, _mm_set1_epi16(-88)), _mm_set1_epi16(int16_t(0xFFE0)));
    // Both lanes of the pair are taken here, the masked Cb product times 1 and Cr times -183, so
    // the rounding 128 needs its own addition.
    const __m128i g32 =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb88, crv),
                                                    _mm_set1_epi32(int32_t((uint32_t(uint16_t(-183)) << 16) | 1u))),
                                     _mm_set1_epi32(128)),
                       8);
    // The pack saturates, but 8-bit samples give terms well inside 16 bits, so no value is
    // altered.
    auto spread = [](__m128i t32) {
        const __m128i t16 = _mm_packs_epi32(t32, t32);
        return _mm_unpacklo_epi16(t16, t16);  // each chroma term covers two neighbouring pixels
    };
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i low9 = _mm_set1_epi16(0x1FF), sign9 = _mm_set1_epi16(0x100);
    const __m128i lo = _mm_set1_epi16(-128), hi = _mm_set1_epi16(127);
    // Repeats wrap9 and then clamp_pixel on eight lanes; the 16-bit sum cannot overflow for 8-bit
    // inputs.
    auto finish = [&](__m128i term) {
        const __m128i sum = _mm_add_epi16(yv, term);
        const __m128i wrapped = _mm_sub_epi16(_mm_xor_si128(_mm_and_si128(sum, low9), sign9), sign9);
        return _mm_min_epi16(_mm_max_epi16(wrapped, lo), hi);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->r), finish(spread(r32)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->g), finish(spread(g32)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->b), finish(spread(b32)));
}
#endif

// The choice is made at compile time. Without SSE2 the self-check's colour part compares the
// scalar row with itself.
inline void convert_row(const int16_t* y, const int16_t* cr, const int16_t* cb, PixelRow* out) {
#if defined(__SSE2__)
    convert_row_sse2(y, cr, cb, out);
#else
    convert_row_scalar(y, cr, cb, out);
#endif
}

// Pixels row by row; each half row takes its Y from the left or right block and four chroma samples.
template <typename Emit>
void convert_macroblock(const int16_t* cr, const int16_t* cb, const int16_t* const y[4], Emit emit) {
    // One buffer is reused for every half row, so emit must consume it before returning.
    PixelRow row_out;
    for (int row = 0; row < 16; ++row) {
        const int crow = (row >> 1) * 8;
        for (int half = 0; half < 2; ++half) {
            // Blocks 0 and 1 are the upper left and right, 2 and 3 the lower ones. For row 9,
            // right half: block 3, its row 1, chroma row 4 from sample 4 on, and first pixel index
            // 9 * 16 + 8 = 152.
            const int16_t* yrow = y[(row >> 3) * 2 + half] + (row & 7) * 8;
            convert_row(yrow, cr + crow + half * 4, cb + crow + half * 4, &row_out);
            emit(row * 16 + half * 8, row_out);
        }
    }
}

// Moves the value to 0..255, drops two bits, then rounds to five bits. Inputs 4..11 after the
// offset all become 1; 255 becomes 252 + 4 = 256, shifted to 32, which is why the result is
// limited to 31.
inline uint32_t five_bits(int32_t v) {
    const uint32_t c = ((uint32_t(v + 128) & 0xFCu) + 4u) >> 3;
    return c > 31 ? 31u : c;
}

// A small deterministic generator for the self-check's data.
struct TestRandom {
    uint32_t state;
    uint32_t next() {
        // The multiplication wraps modulo 2^32 on purpose. The low bits of such a generator repeat
        // quickly, so the return value leaves out the lowest eight.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Both ends are included; hi must not be below lo, or the divisor is no longer the size of the
    // range.
    int16_t in_range(int lo, int hi) { return int16_t(lo + int(next() % uint32_t(hi - lo + 1))); }
};

#if defined(__SSE2__)
// Eight 32-bit dot products of one 8-lane row with eight 8-lane rows, all sums modulo 2^32.
inline void dot8(__m128i x, const __m128i s[8], __m128i* lo, __m128i* hi) {
    __m128i m[8];
    // Each madd leaves four partial sums of two products; reduce4 still has to add these four
    // together.
    for (int j = 0; j < 8; ++j) m[j] = _mm_madd_epi16(x, s[j]);
    // Interleaves four vectors of partial sums and adds across them, so lane 0 of the result is
    // the full sum of a, lane 1 of b, lane 2 of c and lane 3 of d.
    auto reduce4 = [](__m128i a, __m128i b, __m128i c, __m128i d) {
        __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
        return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    };
    *lo = reduce4(m[0], m[1], m[2], m[3]);
    *hi = reduce4(m[4], m[5], m[6], m[7]);
}

// Does what the int16_t cast in pass1_value does. Without it the saturating pack that follows
// would turn 40000 into 32767, where the scalar form wraps to -25536.
inline __m128i low16_signed(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// Works in place by interleaving 16-bit, then 32-bit, then 64-bit units; afterwards lane j of r[i]
// is what lane i of r[j] held.
void transpose8x8(__m128i r[8]) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}
#endif

}  // namespace

// Row i of the input fills column i of t, and row i of t then produces row i of the output. Sums
// are unsigned so that overflow wraps in a defined way, as in the vector lanes.
void mdec_idct_block_scalar(const int16_t coeffs[64], const int16_t scale[64], int16_t out[64]) {
    int16_t t[64];  // t[j * 8 + i] = T[j][i]
    for (int i = 0; i < 8; ++i) {
        const int16_t* x = coeffs + i * 8;
        const bool zero = row_is_zero(x);
        for (int j = 0; j < 8; ++j) {
            uint32_t sum = 0;
            if (!zero)
                for (int k = 0; k < 8; ++k) sum += uint32_t(int32_t(scale[j * 8 + k]) * x[k]);
            // Skipping a zero row changes nothing in the result, since a zero sum rounds to 0; it
            // just saves the 64 multiplications.
            t[j * 8 + i] = zero ? 0 : pass1_value(sum);
        }
    }
    for (int i = 0; i < 8; ++i) {
        const int16_t* tr = t + i * 8;
        const bool zero = row_is_zero(tr);
        for (int j = 0; j < 8; ++j) {
            uint32_t sum = 0;
            if (!zero)
                for (int k = 0; k < 8; ++k) sum += uint32_t(int32_t(scale[j * 8 + k]) * tr[k]);
            out[i * 8 + j] = zero ? 0 : pass2_value(sum);
        }
    }
}

void mdec_idct_block(const int16_t coeffs[64], const int16_t scale[64], int16_t out[64]) {
    // Taken before either full form, so on hosts without SSE2 it is the one path where the two
    // transforms differ, and the self-check tests it with blocks of its own.
    if (only_dc(coeffs)) {
        idct_block_dc_only(coeffs[0], scale, out);
        return;
    }
#if defined(__SSE2__)
    __m128i s[8];
    for (int j = 0; j < 8; ++j) s[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + j * 8));
    // Pass 1 gives T one column at a time (row i of X makes column i of T); the transpose turns the
    // columns into the rows pass 2 needs.
    __m128i t[8];
    for (int i = 0; i < 8; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i * 8));
        if (row_is_zero(coeffs + i * 8)) {
            t[i] = _mm_setzero_si128();
            continue;
        }
        __m128i lo, hi;
        dot8(x, s, &lo, &hi);
        const __m128i round = _mm_set1_epi32(0x4000);
        // Order matters: round, shift, then cut to 16 bits, as pass1_value does.
        lo = low16_signed(_mm_srai_epi32(_mm_add_epi32(lo, round), 15));
        hi = low16_signed(_mm_srai_epi32(_mm_add_epi32(hi, round), 15));
        t[i] = _mm_packs_epi32(lo, hi);
    }
    transpose8x8(t);
    const __m128i round2 = _mm_set1_epi32(0x400000);
    const __m128i min = _mm_set1_epi16(-128), max = _mm_set1_epi16(127);
    for (int i = 0; i < 8; ++i) {
        __m128i r;
        // All sixteen mask bits set means that all eight lanes are zero.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(t[i], _mm_setzero_si128())) == 0xFFFF) {
            r = _mm_setzero_si128();
        } else {
            __m128i lo, hi;
            dot8(t[i], s, &lo, &hi);
            // Shifting left by 8 discards the top byte of the sum, which gives the modulo 2^24
            // behaviour of pass2_value; the rounding constant is therefore 0x4000 scaled by 256.
            lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 8), round2), 23);
            hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 8), round2), 23);
            // After the shift by 23 the values lie in -256..255, so the pack is exact and the
            // clamp can work on 16-bit lanes.
            r = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), min), max);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8), r);
    }
#else
    mdec_idct_block_scalar(coeffs, scale, out);
#endif
}

void mdec_convert_rgb24(const int16_t* cr, const int16_t* cb, const int16_t* const y[4], bool is_signed, uint8_t* out) {
    // Unsigned output maps -128..127 to 0..255; signed output stores the same numbers as two's
    // complement bytes, so -128 is 0x80.
    const int32_t bias = is_signed ? 0 : 128;
    convert_macroblock(cr, cb, y, [&](int first, const PixelRow& p) {
        uint8_t* o = out + first * 3;
        for (int k = 0; k < 8; ++k) {
            o[3 * k + 0] = uint8_t(p.r[k] + bias);
            o[3 * k + 1] = uint8_t(p.g[k] + bias);
            o[3 * k + 2] = uint8_t(p.b[k] + bias);
        }
    });
}

void mdec_convert_rgb15(const int16_t* cr, const int16_t* cb, const int16_t* const y[4], bool is_signed, bool bit15,
                        uint8_t* out) {
    // 0x4210 holds the top bit of each five-bit field. Flipping it turns an offset value c into c
    // - 16 in five-bit two's complement: 0 becomes 0x10, which is -16. Bit 15 of a packed pixel
    // starts at 0, so the XOR simply sets it.
    const uint32_t flip = (is_signed ? 0x4210u : 0u) ^ (bit15 ? 0x8000u : 0u);
    convert_macroblock(cr, cb, y, [&](int first, const PixelRow& p) {
        uint8_t* o = out + first * 2;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The lane form of five_bits, with the same limit of 31; a result of 32 would spill into
        // the neighbouring colour field.
        auto five = [](const int16_t* v) {
            const __m128i u = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), _mm_set1_epi16(128));
            const __m128i c =
                _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(u, _mm_set1_epi16(0xFC)), _mm_set1_epi16(4)), 3);
            return _mm_min_epi16(c, _mm_set1_epi16(31));
        };
        const __m128i px =
            _mm_or_si128(_mm_or_si128(five(p.r), _mm_slli_epi16(five(p.g), 5)), _mm_slli_epi16(five(p.b), 10));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_xor_si128(px, _mm_set1_epi16(int16_t(flip))));
        // Leaves just the lambda; convert_macroblock goes on with the next half row.
        return;
#endif
        for (int k = 0; k < 8; ++k) {
            const uint32_t px = (five_bits(p.r[k]) | (five_bits(p.g[k]) << 5) | (five_bits(p.b[k]) << 10)) ^ flip;
            // Writes the low byte first whatever the host's byte order, matching the vector store,
            // which is therefore limited to little-endian hosts.
            o[2 * k] = uint8_t(px);
            o[2 * k + 1] = uint8_t(px >> 8);
        }
    });
}

bool mdec_kernels_self_check(void) {
    int16_t scale[64];
    // The fixed seed makes every run test the same data, so a failure can be repeated.
    TestRandom rnd{0x4D444543u};
    // A fixed matrix that uses the whole range an uploaded table can reach (halfwords >> 3).
    for (int i = 0; i < 64; ++i) scale[i] = rnd.in_range(-4096, 4095);
    // Puts both ends of the range in the matrix whatever the generator returned.
    scale[0] = -4096;
    scale[63] = 4095;
    int16_t coeffs[64], a[64], b[64];
    for (int n = 0; n < 512; ++n) {
        std::memset(coeffs, 0, sizeof coeffs);
        if (n < 8) {
            // The first eight blocks have only a DC value, including both extremes, and so
            // exercise idct_block_dc_only against the full formula.
            coeffs[0] = n == 0 ? -16384 : (n == 1 ? 16383 : rnd.in_range(-16384, 16383));
        } else {
            const int filled = 1 + int(rnd.next() % 64);
            // Positions may repeat, so filled is an upper bound on the non-zero coefficients.
            for (int k = 0; k < filled; ++k) coeffs[rnd.next() % 64] = rnd.in_range(-16384, 16383);
            if (n % 7 == 0)
                for (int k = 0; k < 8; ++k) coeffs[(n % 8) * 8 + k] = 0;  // an all-zero row
        }
        mdec_idct_block(coeffs, scale, a);
        mdec_idct_block_scalar(coeffs, scale, b);
        if (std::memcmp(a, b, sizeof a) != 0) return false;
    }
    // Rows of the colour conversion: 256 as unsigned 24-bit output, 64 as signed.
    for (int n = 0; n < 256 + 64; ++n) {
        const bool is_signed = n >= 256;
        int16_t y[8], cr[4], cb[4];
        for (int16_t& v : y) v = rnd.in_range(-128, 127);
        for (int k = 0; k < 4; ++k) cr[k] = rnd.in_range(-128, 127), cb[k] = rnd.in_range(-128, 127);
        // Drives the nine-bit wrap in both directions: all at -128 gives a red sum of -307, which
        // wraps to 205 and clamps to 127; all at 127 wraps the other way to -128.
        if (n == 0) y[0] = cr[0] = cb[0] = -128;
        if (n == 1) y[0] = cr[0] = cb[0] = 127;
        PixelRow fast, slow;
        convert_row(y, cr, cb, &fast);
        convert_row_scalar(y, cr, cb, &slow);
        const int bias = is_signed ? 0 : 128;
        for (int k = 0; k < 8; ++k)
            if (uint8_t(fast.r[k] + bias) != uint8_t(slow.r[k] + bias) ||
                uint8_t(fast.g[k] + bias) != uint8_t(slow.g[k] + bias) ||
                uint8_t(fast.b[k] + bias) != uint8_t(slow.b[k] + bias))
                return false;
    }
    return true;
}

}  // namespace PS1
