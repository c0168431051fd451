// Perspective transform of one vertex (RTPS) or three (RTPT): the console's fixed-point projection bit for
// bit, with this system's presentation features around it (mod camera pose and replacement projection, FOV
// scale, widescreen and sky-dome squeezing, far-test statistics, dome probe, precise positions for PGXP
// and the geometry-correction cache). With every feature at its default the registers are the console's.
#include <algorithm>

#include "gte/gte_internal.h"
#include "gte/pgxp.h"

namespace Kelvardin::GTE {

namespace {

// Unsigned Newton-Raphson reciprocal seeds, built on first use.
uint8_t s_gte_div_table[257];
bool s_gte_div_table_init = false;

// Entry i is the reciprocal seed for a normalised divisor whose top nine bits are i + 0x100. It is
// stored less 0x101 so that it fits a byte: entry 0 is 512 - 257 = 255, entry 255 is 257 - 257 =
// 0.
void build_div_table() {
    for (int i = 0; i < 256; ++i) {
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        s_gte_div_table[i] = static_cast<uint8_t>(std::max(0, v));
    }
    // gte_divide rounds its index up, so a divisor of 0xFFFF gives (0x7FC0 + 0x40) >> 7 = 256, one
    // past the computed entries.
    s_gte_div_table[256] = s_gte_div_table[255];
    s_gte_div_table_init = true;
}

inline int16_t saturate_screen(GTEState& s, int64_t v, uint32_t flag) {
    if (v < -0x400) {
        s.flag |= flag;
        return -0x400;
    }
    if (v > 0x3FF) {
        s.flag |= flag;
        return 0x3FF;
    }
    return static_cast<int16_t>(v);
}

inline int32_t clamp_precise(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -0x10000000, 0x0FFFFFFF));
}

}  // namespace

// Returns h / sz3 in 16.16, capped just below 2. sz3 must fit 16 bits or the normalising shift
// goes negative; zero takes the overflow exit. With h = 0x100 and sz3 = 0x200 the shift is 6, the
// seed 0x200, the refined reciprocal 0x20000 and the result 0x8000, one half.
uint32_t gte_divide(GTEState& s, uint32_t h, uint32_t sz3) {
    if (h >= 2 * sz3) {
        s.flag |= kFlagDivOverflow;
        return 0x1FFFF;
    }
    if (!s_gte_div_table_init) build_div_table();
    const int z = __builtin_clz(sz3) - 16;  // sz3 > h / 2 >= 0, so it is nonzero
    uint32_t d = sz3 << z;
    const uint32_t u = s_gte_div_table[((d & 0x7FC0) + 0x40) >> 7] + 0x101u;
    d = (0x2000080u - d * u) >> 8;
    d = (0x80u + d * u) >> 8;
    const uint64_t n = ((uint64_t{h} << z) * d + 0x8000u) >> 16;
    return static_cast<uint32_t>(std::min<uint64_t>(n, 0x1FFFF));
}

// Adds to s.flag without clearing it, so the caller zeroes it before the first vertex and finishes
// it after the last. The steps depend on their order: the division needs the new SZ3, and the
// screen position needs the quotient.
void gte_rtps_internal(GTEState& s, int vector, bool last, uint32_t instruction) {
    const ProjectionSettings& p = projection_settings();
    const int shift = cmd_shift(instruction);
    const bool lm = cmd_lm(instruction);
    const bool sandbox = replay_sandbox();
    const int64_t vx = s.v[vector][0], vy = s.v[vector][1], vz = s.v[vector][2];

    // 1. Camera-space sums. The last term's overflow test is made on the final (possibly rotated) sum.
    int64_t sum[3];
    for (int r = 0; r < 3; ++r) {
        // With a rotating pose the view offset waits until after the rotation, where it is added
        // at the same 4096 scale. Adding it here as well would rotate it and count it twice.
        const int64_t translation = p.rotate ? int64_t{s.tr[r]} : int64_t{s.tr[r]} + p.view[r];
        int64_t a = mac_check(s, r + 1, translation * 4096 + s.rt[3 * r] * vx);
        a = mac_check(s, r + 1, a + s.rt[3 * r + 1] * vy);
        sum[r] = a + s.rt[3 * r + 2] * vz;
    }
    if (p.rotate) {
        const int32_t* m = p.pose.rotation;
        int64_t rotated[3];
        for (int r = 0; r < 3; ++r) {
            // 64-bit arithmetic that wraps rather than overflows for an absurd pose
            uint64_t acc = 0;
            for (int c = 0; c < 3; ++c) acc += uint64_t(int64_t{m[3 * r + c]}) * uint64_t(sum[c]);
            rotated[r] = (static_cast<int64_t>(acc) >> 12) + int64_t{p.view[r]} * 4096;
        }
        for (int r = 0; r < 3; ++r) sum[r] = rotated[r];
    }
    for (int r = 0; r < 3; ++r) sum[r] = mac_check(s, r + 1, sum[r]);

    // 2. MAC and IR. IR3's saturation bit follows the depth (sum >> 12), whatever sf and lm say.
    for (int r = 0; r < 3; ++r) s.mac[r + 1] = static_cast<int32_t>(sum[r] >> shift);
    s.ir[1] = clamp_ir(s, 1, s.mac[1], lm);
    s.ir[2] = clamp_ir(s, 2, s.mac[2], lm);
    {
        const int64_t lo = lm ? 0 : -0x8000;
        s.ir[3] = static_cast<int16_t>(std::clamp<int64_t>(s.mac[3], lo, 0x7FFF));
        // With shift 0 a sum of 0x100000 clamps IR3 to 0x7FFF, yet its depth is just 0x100, so no
        // flag is raised.
        const int64_t depth = sum[2] >> 12;
        if (depth < -0x8000 || depth > 0x7FFF) s.flag |= flag_ir_sat(3);
    }

    // 3. Depth FIFO.
    s.sz[0] = s.sz[1];
    // The oldest depth moves first so that none is lost. After the third RTPT vertex, entries 1 to
    // 3 hold the triangle that gte_avsz3 averages.
    s.sz[1] = s.sz[2];
    s.sz[2] = s.sz[3];
    {
        const int64_t z = sum[2] >> 12;
        if (z < 0 || z > 0xFFFF) s.flag |= kFlagSz3OtzSat;
        s.sz[3] = static_cast<uint16_t>(std::clamp<int64_t>(z, 0, 0xFFFF));
    }
    const uint32_t sz3 = s.sz[3];

    // 4. Division.
    const uint32_t h = gte_h_scaled(s.h);
    const uint32_t n = gte_divide(s, h, sz3);

    // 5. Horizontal product, squeezed for wide displays except for far and sky-dome geometry.
    int64_t x_product = int64_t{s.ir[1]} * n;
    const auto present_native_43 = g_gte_gpu_port.ws_present_native_43;
    const bool native_43 = present_native_43 && present_native_43() != 0;
    const bool ws_active = p.ws_xnum != p.ws_xden && !native_43;
    int64_t mul = 1, div = 1;
    bool ws_applied = false;
    // Set when the widescreen squeeze is passed over, which leaves the vertex open to the sky-dome
    // ratio below. The two ratios therefore cannot both scale x.
    bool dome_step = false;
    if (!is_dome_site_projection() && ws_active) {
        if (p.suppress && projection_far_test(sz3, !sandbox)) {
            dome_step = true;
        } else {
            // Multiplying first keeps the fraction: 5 pixels, 0x50000, at 3/4 gives 0x3C000, or
            // 3.75. mul and div carry the same ratio to the precise projection.
            x_product = x_product * p.ws_xnum / p.ws_xden;
            mul = p.ws_xnum;
            div = p.ws_xden;
            ws_applied = true;
        }
    } else {
        dome_step = true;
    }
    if (dome_step && p.dome_on && p.dome_num != p.dome_den && !native_43 && projection_far_test(sz3, !sandbox)) {
        x_product = x_product * p.dome_num / p.dome_den;
        mul = p.dome_num;
        div = p.dome_den;
    }

    // 6. Dome probe.
    if (!sandbox && dome_probe_on() && static_cast<int32_t>(sz3) >= dome_probe_threshold()) dome_probe_note(sz3);

    // 7. Screen position in 16.16.
    const GteRenderPose& pose = p.pose;
    // The replacement divides by sz3 itself, so a zero depth falls back to the console's path. It
    // uses neither n nor the squeezed product.
    const bool replacement = pose.project != 0 && sz3 != 0;
    int64_t x16, y16;
    if (replacement) {
        // IR times a pose multiplier, then times h, may outgrow 64 bits. A nonzero divisor makes
        // the image scale with h; when h equals the divisor the position is unchanged.
        __int128 x = __int128{s.ir[1]} * pose.xmul / sz3;
        __int128 y = __int128{s.ir[2]} * pose.ymul / sz3;
        if (pose.divisor != 0) {
            x = __int128{h} * x / pose.divisor;
            y = __int128{h} * y / pose.divisor;
        }
        x16 = int64_t{s.ofx} + pose.xoff + static_cast<int64_t>(x);
        y16 = int64_t{s.ofy} + pose.yoff + static_cast<int64_t>(y);
    } else {
        x16 = x_product + s.ofx;
        y16 = int64_t{s.ir[2]} * n + s.ofy;
    }

    // 8. Screen FIFO.
    mac0_check(s, x16);
    mac0_check(s, y16);
    // The arithmetic shift rounds towards minus infinity, so half a pixel left of zero becomes -1.
    const int16_t sx = saturate_screen(s, x16 >> 16, kFlagSx2Sat);
    const int16_t sy = saturate_screen(s, y16 >> 16, kFlagSy2Sat);
    for (int k = 0; k < 2; ++k) {
        s.sxy[0][k] = s.sxy[1][k];
        s.sxy[1][k] = s.sxy[2][k];
    }
    s.sxy[2][0] = s.sxy[3][0] = sx;
    s.sxy[2][1] = s.sxy[3][1] = sy;
    const uint32_t sxy = static_cast<uint16_t>(sx) | (uint32_t{static_cast<uint16_t>(sy)} << 16);

    // 9. Precise position for PGXP.
    if (!sandbox) {
        int32_t px = clamp_precise(x16), py = clamp_precise(y16);
        if (replacement) {
            pgxp_gte_push_sxy(px, py, sz3, sxy);
        } else {
            int32_t qx, qy;
            // The console's own 16.16 position stands unless the whole chain succeeds.
            // pgxp_ppp_accept comes last because it counts its verdicts, and so counts just the
            // vertices that were projected.
            if (pgxp_preserve_projection() && pgxp_active() &&
                pgxp_project_precise(sum[0], sum[1], sum[2], shift, s.ir[1], s.ir[2], sz3, h, s.ofx, s.ofy, mul, div,
                                     &qx, &qy) &&
                pgxp_ppp_accept(qx, qy, sxy)) {
                px = qx;
                py = qy;
            }
            pgxp_gte_push_sxy(px, py, sz3, sxy);
        }
        // Must follow the push, which rewrites the newest entry and its flags. The record is
        // homogeneous: px / z is the screen x in pixels. MAC1 and MAC2 share the units of z at
        // shift 12.
        if (shift == 12 && !lm && pgxp_projection_tracking()) {
            double ratio = 1.0;
            if (ws_applied)
                ratio = double(p.ws_xnum) / double(p.ws_xden);
            else if (p.dome_on && p.dome_num != p.dome_den && !native_43 &&
                     static_cast<int64_t>(sz3) >= p.far_threshold)
                ratio = double(p.dome_num) / double(p.dome_den);
            const double z = double(sum[2] >> 12);
            PGXPProjection record;
            record.px = float(z * s.ofx / 65536.0 + double(s.mac[1]) * h * ratio);
            record.py = float(z * s.ofy / 65536.0 + double(s.mac[2]) * h);
            record.z = float(z);
            record.w = float(h * 0.5);
            pgxp_gte_set_projection(&record);
        }
    }

    // 10. Geometry-correction cache, for unsaturated positions.
    if (!speculative_open() && !sandbox && gte_geometry_correction_enabled() && pgxp_position_fallback() &&
        sx >= -1023 && sx <= 1022 && sy >= -1023 && sy <= 1022)
        geometry_correction_note(sx, sy, static_cast<int32_t>(x16), static_cast<int32_t>(y16));

    // 11. Depth cue.
    if (last) {
        // The result has 12 fraction bits below IR0: a dq of 0x800000 gives 0x800, half of the
        // full 0x1000.
        const int64_t dq = int64_t{n} * s.dqa + s.dqb;
        mac0_check(s, dq);
        s.mac[0] = static_cast<int32_t>(dq);
        const int64_t ir0 = dq >> 12;
        if (ir0 < 0 || ir0 > 0x1000) s.flag |= kFlagIr0Sat;
        s.ir[0] = static_cast<int16_t>(std::clamp<int64_t>(ir0, 0, 0x1000));
    }
}

void gte_rtps(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    gte_rtps_internal(s, 0, true, instruction);
    flag_finish(s);
}

// One clear and one finish surround the three vertices, so their flags gather in one word. The
// depth cue comes from the third vertex alone.
void gte_rtpt(GTEState& s, uint32_t instruction) {
    s.flag = 0;
    for (int v = 0; v < 3; ++v) gte_rtps_internal(s, v, v == 2, instruction);
    flag_finish(s);
}

}  // namespace Kelvardin::GTE
