// Lighting and colour commands: vertex normals through the light matrix, the light colour matrix with the
// background colour, the vertex colour, and depth cueing toward the far colour, each pushing a colour.
#include "gte/gte_internal.h"

namespace Kelvardin::GTE {

namespace {

// Row i of a matrix times a vector, with the 44-bit accumulation rule; `start` is already shifted left.
int64_t row_sum(GTEState& s, int i, int64_t start, const int16_t m[9], int64_t x, int64_t y, int64_t z) {
    const int r = 3 * (i - 1);
    // Each partial sum is tested and wrapped to 44 bits before the next product is added, so an
    // overflow halfway sets its FLAG bit even when the last product brings the total back into
    // range. Adding all three first would lose that bit.
    int64_t a = mac_check(s, i, start + m[r] * x);
    a = mac_check(s, i, a + m[r + 1] * y);
    return mac_check(s, i, a + m[r + 2] * z);
}

// Channels count from 1 like MAC and IR; index 4 would return the code byte.
inline int64_t color_byte(const GTEState& s, int i) { return s.rgbc[i - 1]; }

// Inputs of depth cueing from the colour times the current IR: (R * IR1) << 4 and so on.
void depth_cue_color_ir(GTEState& s, uint32_t instruction) {
    // The three products are formed before the call, which then overwrites IR1-IR3. With R = 128
    // and IR1 = 4096 the input is 0x800000, the same value as 128 << 16, so 4096 acts as a factor
    // of one.
    depth_cue_from_mac(s, (color_byte(s, 1) * s.ir[1]) << 4, (color_byte(s, 2) * s.ir[2]) << 4,
                       (color_byte(s, 3) * s.ir[3]) << 4, instruction);
}

}  // namespace

// Leaves its result in IR1-IR3, where light_color picks it up, so the two must run in this order.
void light_transform(GTEState& s, int vector, uint32_t instruction) {
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    const int64_t x = s.v[vector][0], y = s.v[vector][1], z = s.v[vector][2];
    for (int i = 1; i <= 3; ++i) gte_store_mac_ir(s, i, row_sum(s, i, 0, s.l, x, y, z), shift, lm);
}

void light_color(GTEState& s, uint32_t instruction) {
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    // Copied first because the loop overwrites IR1 while rows 2 and 3 still need the old vector.
    const int64_t x = s.ir[1], y = s.ir[2], z = s.ir[3];
    // The factor 4096 puts the background on the scale of the matrix products: with a shift of 12,
    // a background of 100 comes out as 100 again.
    for (int i = 1; i <= 3; ++i)
        gte_store_mac_ir(s, i, row_sum(s, i, int64_t{s.bk[i - 1]} * 4096, s.lr, x, y, z), shift, lm);
}

// Does its own colour push, unlike the depth cue helpers, so callers must not push again.
void color_output(GTEState& s, uint32_t instruction) {
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    for (int i = 1; i <= 3; ++i) gte_store_mac_ir(s, i, (color_byte(s, i) * s.ir[i]) << 4, shift, lm);
    color_fifo_push(s);
}

// Computes in + (FC - in) * IR0 in two passes and leaves the push to the caller. With a shift of
// 12, in = 0x800000 and FC = 4080, the first pass gives IR = 2032; IR0 = 2048 then gives MAC =
// 3064, pushed as 191.
void depth_cue_from_mac(GTEState& s, int64_t in1, int64_t in2, int64_t in3, uint32_t instruction) {
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    const int64_t in[3] = {in1, in2, in3};
    // The distance to the far colour is saturated as signed whatever lm says.
    for (int i = 1; i <= 3; ++i) gte_store_mac_ir(s, i, int64_t{s.fc[i - 1]} * 4096 - in[i - 1], shift, false);
    // Needs the differences the first pass left in IR1-IR3; IR0 is never written here, so it stays
    // the weight.
    for (int i = 1; i <= 3; ++i) gte_store_mac_ir(s, i, in[i - 1] + int64_t{s.ir[i]} * s.ir[0], shift, lm);
}

void gte_ncs(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    light_transform(s, 0, instruction);
    light_color(s, instruction);
    color_fifo_push(s);
    flag_finish(s);
}

// FLAG is cleared once, before the loop, so it gathers the bits of all three vertices. Three
// pushes replace the whole colour FIFO, with V0's colour ending in RGB0.
void gte_nct(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    for (int v = 0; v < 3; ++v) {
        light_transform(s, v, instruction);
        light_color(s, instruction);
        color_fifo_push(s);
    }
    flag_finish(s);
}

void gte_nccs(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    light_transform(s, 0, instruction);
    light_color(s, instruction);
    color_output(s, instruction);
    flag_finish(s);
}

void gte_ncct(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    for (int v = 0; v < 3; ++v) {
        light_transform(s, v, instruction);
        light_color(s, instruction);
        color_output(s, instruction);
    }
    flag_finish(s);
}

void gte_ncds(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    light_transform(s, 0, instruction);
    light_color(s, instruction);
    depth_cue_color_ir(s, instruction);
    color_fifo_push(s);
    flag_finish(s);
}

void gte_ncdt(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    for (int v = 0; v < 3; ++v) {
        light_transform(s, v, instruction);
        light_color(s, instruction);
        depth_cue_color_ir(s, instruction);
        color_fifo_push(s);
    }
    flag_finish(s);
}

// Starts from the light vector already in IR1-IR3 and reads no vertex normal.
void gte_cc(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    light_color(s, instruction);
    color_output(s, instruction);
    flag_finish(s);
}

void gte_cdp(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    light_color(s, instruction);
    depth_cue_color_ir(s, instruction);
    color_fifo_push(s);
    flag_finish(s);
}

void gte_dpcs(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    // A shift of 16 puts a colour byte on the scale of FC * 4096, since MAC is later divided by 16
    // for the push.
    depth_cue_from_mac(s, color_byte(s, 1) << 16, color_byte(s, 2) << 16, color_byte(s, 3) << 16, instruction);
    color_fifo_push(s);
    flag_finish(s);
}

void gte_dpct(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    // Three pushes rotate the FIFO once, so the interpolated colours end in their original order,
    // all with RGBC's code byte.
    for (int pass = 0; pass < 3; ++pass) {
        // Each pass interpolates the colour the previous push moved into RGB0.
        depth_cue_from_mac(s, int64_t{s.rgb[0][0]} << 16, int64_t{s.rgb[0][1]} << 16, int64_t{s.rgb[0][2]} << 16,
                           instruction);
        color_fifo_push(s);
    }
    flag_finish(s);
}

void gte_dpcl(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    depth_cue_color_ir(s, instruction);
    color_fifo_push(s);
    flag_finish(s);
}

void gte_intpl(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    // IR1-IR3 serve as the colour itself here; RGBC supplies only the code byte of the push.
    depth_cue_from_mac(s, int64_t{s.ir[1]} << 12, int64_t{s.ir[2]} << 12, int64_t{s.ir[3]} << 12, instruction);
    color_fifo_push(s);
    flag_finish(s);
}

}  // namespace Kelvardin::GTE
