// Decode kernels shared by the MDEC's files: the inverse DCT and the colour conversion of a macroblock.
#pragma once

#include <cstdint>

namespace PS1 {

// Two-pass inverse DCT of 64 coefficients (rows of 8) with the stored, transposed scale table; writes
// 64 signed pixel values -128..127 in row-major order. The vectorised form where the host has one.
void mdec_idct_block(const int16_t coeffs[64], const int16_t scale[64], int16_t out[64]);
// The same transform written as the plain formula, one sum at a time; the reference of the self-check.
void mdec_idct_block_scalar(const int16_t coeffs[64], const int16_t scale[64], int16_t out[64]);

// One 16x16 macroblock from its Cr, Cb and four Y blocks, pixels row by row.
void mdec_convert_rgb24(const int16_t* cr, const int16_t* cb, const int16_t* const y[4], bool is_signed,
                        uint8_t* out /* 768 bytes */);
void mdec_convert_rgb15(const int16_t* cr, const int16_t* cb, const int16_t* const y[4], bool is_signed, bool bit15,
                        uint8_t* out /* 512 bytes */);

// Runs the vectorised kernels against the scalar formulas; false on any difference.
bool mdec_kernels_self_check(void);

}  // namespace PS1
