// The GTE's working register file and the arithmetic rules every command shares. Internal to gte/.
#pragma once

#include <cstdint>

#include "gte/gte.h"

namespace Kelvardin::GTE {

// Working register file: one command loads it from the context, runs on it and stores it back.
struct GTEState {
    int16_t v[3][3];    // V0..V2: x, y, z
    int16_t sxy[4][2];  // SXY0, SXY1, SXY2, SXYP: x, y
    uint16_t sz[4];     // SZ0..SZ3
    uint8_t rgbc[4];    // R, G, B, code
    uint8_t rgb[4][4];  // RGB0, RGB1, RGB2, RES1
    int16_t rt[9];      // rotation matrix, row order
    int32_t tr[3];      // translation
    int16_t l[9];       // light matrix
    int32_t bk[3];      // background colour
    int16_t lr[9];      // light colour matrix
    int32_t fc[3];      // far colour
    int32_t ofx, ofy;   // screen offset, 16.16
    uint16_t h;         // projection distance
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    int16_t ir[4];   // IR0..IR3
    int32_t mac[4];  // MAC0..MAC3
    uint16_t otz;
    uint32_t lzcs;
    uint32_t lzcr;
    uint32_t flag;
};

// FLAG bits.
constexpr uint32_t kFlagError = 0x80000000u;
constexpr uint32_t kFlagErrorMask = 0x7F87E000u;
constexpr uint32_t kFlagWritable = 0x7FFFF000u;
constexpr uint32_t kFlagSz3OtzSat = 1u << 18;
constexpr uint32_t kFlagDivOverflow = 1u << 17;
constexpr uint32_t kFlagMac0Pos = 1u << 16;
constexpr uint32_t kFlagMac0Neg = 1u << 15;
constexpr uint32_t kFlagSx2Sat = 1u << 14;
constexpr uint32_t kFlagSy2Sat = 1u << 13;
constexpr uint32_t kFlagIr0Sat = 1u << 12;

// Bits for MAC i positive / negative 44-bit overflow, IR i saturation and colour channel i saturation
// (i = 1..3).
constexpr uint32_t flag_mac_pos(int i) { return 1u << (31 - i); }
constexpr uint32_t flag_mac_neg(int i) { return 1u << (28 - i); }
constexpr uint32_t flag_ir_sat(int i) { return 1u << (25 - i); }
constexpr uint32_t flag_color_sat(int i) { return 1u << (22 - i); }

// Command word fields.
constexpr uint32_t cmd_number(uint32_t instruction) { return instruction & 0x3Fu; }
constexpr bool cmd_lm(uint32_t instruction) { return (instruction >> 10) & 1u; }
constexpr int cmd_shift(uint32_t instruction) { return ((instruction >> 19) & 1u) ? 12 : 0; }
constexpr uint32_t cmd_mx(uint32_t instruction) { return (instruction >> 17) & 3u; }
constexpr uint32_t cmd_v(uint32_t instruction) { return (instruction >> 15) & 3u; }
constexpr uint32_t cmd_cv(uint32_t instruction) { return (instruction >> 13) & 3u; }

// Sign-extends a value from bit 43, the width of the MAC1-MAC3 accumulators.
inline int64_t sext44(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20; }

// Tests a MAC i running value against the 44-bit range and wraps it to that width.
inline int64_t mac_check(GTEState& s, int i, int64_t v) {
    if (v > (int64_t{1} << 43) - 1)
        s.flag |= flag_mac_pos(i);
    else if (v < -(int64_t{1} << 43))
        s.flag |= flag_mac_neg(i);
    return sext44(v);
}

// Tests a MAC0 value against the signed 32-bit range.
inline void mac0_check(GTEState& s, int64_t v) {
    if (v > INT32_MAX)
        s.flag |= kFlagMac0Pos;
    else if (v < INT32_MIN)
        s.flag |= kFlagMac0Neg;
}

inline int16_t clamp_ir(GTEState& s, int i, int64_t v, bool lm) {
    const int64_t lo = lm ? 0 : -0x8000;
    if (v < lo) {
        s.flag |= flag_ir_sat(i);
        return static_cast<int16_t>(lo);
    }
    if (v > 0x7FFF) {
        s.flag |= flag_ir_sat(i);
        return 0x7FFF;
    }
    return static_cast<int16_t>(v);
}

// Stores MAC i and IR i from a 44-bit sum: overflow test, shift, MAC = low 32 bits, IR = saturated MAC.
// IR saturates the 32-bit MAC, not the wider sum: with sf = 0 a sum beyond 32 bits saturates by the sign of
// its low word, as the console does.
inline void gte_store_mac_ir(GTEState& s, int i, int64_t value, int shift, bool lm) {
    s.mac[i] = static_cast<int32_t>(mac_check(s, i, value) >> shift);
    s.ir[i] = clamp_ir(s, i, s.mac[i], lm);
}

// Pushes the colour of MAC1-MAC3 (each >> 4, saturated to 0..255) with RGBC's code byte into RGB0-RGB2.
inline void color_fifo_push(GTEState& s) {
    uint8_t c[3];
    for (int i = 1; i <= 3; ++i) {
        int32_t v = s.mac[i] >> 4;
        if (v < 0) {
            v = 0;
            s.flag |= flag_color_sat(i);
        } else if (v > 255) {
            v = 255;
            s.flag |= flag_color_sat(i);
        }
        c[i - 1] = static_cast<uint8_t>(v);
    }
    for (int k = 0; k < 4; ++k) s.rgb[0][k] = s.rgb[1][k];
    for (int k = 0; k < 4; ++k) s.rgb[1][k] = s.rgb[2][k];
    s.rgb[2][0] = c[0];
    s.rgb[2][1] = c[1];
    s.rgb[2][2] = c[2];
    s.rgb[2][3] = s.rgbc[3];
}

// Sets FLAG bit 31 from the error mask; every command ends with it.
inline void flag_finish(GTEState& s) {
    if (s.flag & kFlagErrorMask) s.flag |= kFlagError;
}

// ---- Registers (gte_registers.cpp) ----

void state_load(GTEState& s, const CPUState* ctx);
void state_store(const GTEState& s, CPUState* ctx);
uint32_t packed_color(int16_t ir1, int16_t ir2, int16_t ir3);
uint32_t leading_bit_count(uint32_t lzcs);

// Register moves on a working register file, with the same rules as the context's moves.
void gte_mtc2(GTEState& s, uint32_t n, uint32_t value);
uint32_t gte_mfc2(const GTEState& s, uint32_t n);
void gte_ctc2(GTEState& s, uint32_t n, uint32_t value);
uint32_t gte_cfc2(const GTEState& s, uint32_t n);

// ---- Perspective transform (gte_rtp.cpp) ----

void gte_rtps_internal(GTEState& s, int vector, bool last, uint32_t instruction);
void gte_rtps(GTEState& s, uint32_t instruction);
void gte_rtpt(GTEState& s, uint32_t instruction);
// The unsigned Newton-Raphson quotient of H' by SZ3, 0x1FFFF with the overflow bit when H' >= 2 * SZ3.
uint32_t gte_divide(GTEState& s, uint32_t h, uint32_t sz3);

// ---- Lighting and colour (gte_light.cpp) ----

void light_transform(GTEState& s, int vector, uint32_t instruction);
void light_color(GTEState& s, uint32_t instruction);
void color_output(GTEState& s, uint32_t instruction);
void depth_cue_from_mac(GTEState& s, int64_t in1, int64_t in2, int64_t in3, uint32_t instruction);
void gte_ncs(GTEState& s, uint32_t instruction);
void gte_nct(GTEState& s, uint32_t instruction);
void gte_nccs(GTEState& s, uint32_t instruction);
void gte_ncct(GTEState& s, uint32_t instruction);
void gte_ncds(GTEState& s, uint32_t instruction);
void gte_ncdt(GTEState& s, uint32_t instruction);
void gte_cc(GTEState& s, uint32_t instruction);
void gte_cdp(GTEState& s, uint32_t instruction);
void gte_dpcs(GTEState& s, uint32_t instruction);
void gte_dpct(GTEState& s, uint32_t instruction);
void gte_dpcl(GTEState& s, uint32_t instruction);
void gte_intpl(GTEState& s, uint32_t instruction);

// ---- Matrix and vector commands (gte_vector.cpp) and NCLIP (gte_nclip.cpp) ----

void gte_mvmva(GTEState& s, uint32_t instruction);
void gte_op(GTEState& s, uint32_t instruction);
void gte_sqr(GTEState& s, uint32_t instruction);
void gte_gpf(GTEState& s, uint32_t instruction);
void gte_gpl(GTEState& s, uint32_t instruction);
void gte_avsz3(GTEState& s);
void gte_avsz4(GTEState& s);
void gte_nclip(GTEState& s);
// Clears the precise-valid flags of both NCLIP records (a new geometry generation).
void nclip_invalidate_precise();

// ---- Projection settings (gte_projection_settings.cpp) ----

struct ProjectionSettings {
    int32_t view[3];
    bool rotate;
    GteRenderPose pose;
    uint32_t h_scale_num, h_scale_den;
    int64_t ws_xnum, ws_xden;
    bool dome_on;
    int64_t dome_num, dome_den;
    int32_t far_threshold;
    bool suppress;
    uint32_t dome_sites[32];
    int dome_site_count;
};

const ProjectionSettings& projection_settings();
// The projection distance H' after the FOV scale.
uint32_t gte_h_scaled(uint32_t h);
// Far test of a projection: SZ3 at or beyond the far threshold; counted in the SZ statistics outside a
// replay.
bool projection_far_test(uint32_t sz3, bool count);
void dome_probe_note(uint32_t sz3);
bool dome_probe_on();
int32_t dome_probe_threshold();
bool is_dome_site_projection();

// ---- Geometry generation and brackets (geometry_correction.cpp) ----

bool replay_sandbox();
bool speculative_open();
uint32_t geometry_generation();
void geometry_new_generation();
// A new generation now, or at the end of the open speculative run.
void geometry_request_new_generation();
// Hands a projected vertex's unclamped 16.16 position to the geometry-correction cache.
void geometry_correction_note(int sx, int sy, int32_t x16, int32_t y16);

// ---- Frame-generation sources (fg_source.cpp) ----

void fgsrc_note(const GTEState& s, uint32_t sxy, uint32_t code_address, int vector);

}  // namespace Kelvardin::GTE
