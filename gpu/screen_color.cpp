/*
 * Turns 15-bit colours into 8-bit RGB through a table of 32768 ready-made entries that imitates a
 * tube display. A name becomes a kind, the kind picks a model, and the builder applies that
 * model's gamma and white level, converts from the tube's primaries to the output's, lifts black
 * and encodes to bytes. Kind 0 or an unknown kind gives a plain bit expansion instead. The caller
 * owns the table, looks colours up in it and frees it with color_lut_destroy.
 */
#include "gpu/screen_color.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct Chroma {
    double rx, ry, gx, gy, bx, by, wx, wy;
};
struct ScreenModel {
    Chroma tube;
    double gamma_base;  // gamma at strength 0
    double gamma_span;  // added per unit of strength (0: strength ignored)
    double default_strength;
    double white_level;
    double black_level;
};

// Indexed by kind. Row 0 is empty because color_lut_create handles kind 0 without a model.
const ScreenModel kModels[4] = {
    {},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.4, 0.4, 0.0, 0.92, 0.004},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.4, 0.4, 0.25, 0.9, 0.012},
    {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.35, 0.0, 0.0, 0.95, 0.002},
};
const Chroma kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
const Chroma kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

using Mat = double[3][3];

bool invert(const Mat m, Mat out) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det == 0.0) return false;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return true;
}

// RGB to XYZ for a set of primaries: columns are the primaries' XYZ, scaled so RGB (1,1,1) gives the white.
void rgb_to_xyz(const Chroma& c, Mat out) {
    const double p[3][2] = {{c.rx, c.ry}, {c.gx, c.gy}, {c.bx, c.by}};
    Mat m;
    for (int i = 0; i < 3; ++i) {
        // The primary's XYZ at a luminance of 1, derived from its x, y; y must therefore not be
        // zero.
        m[0][i] = p[i][0] / p[i][1];
        m[1][i] = 1.0;
        m[2][i] = (1.0 - p[i][0] - p[i][1]) / p[i][1];
    }
    const double w[3] = {c.wx / c.wy, 1.0, (1.0 - c.wx - c.wy) / c.wy};
    Mat inv;
    invert(m, inv);
    double s[3];
    // Solves for the weights that make the three primaries add up to the white point.
    for (int i = 0; i < 3; ++i) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 3; ++i) out[r][i] = m[r][i] * s[i];
}

// sRGB transfer curve; adding 0.5 rounds to the nearest byte and the cap at 1.0 keeps the result
// within 255.
uint8_t encode_byte(double v) {
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    if (v < 0.0) return 0;
    return uint8_t(int(std::fmin(v, 1.0) * 255.0 + 0.5));
}

}  // namespace

extern "C" {

int screen_kind_from_name(const char* name, int* kind) {
    static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    if (!name) return 0;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(kNames[i], name) == 0) {
            if (kind) *kind = i;
            return 1;
        }
    }
    return 0;
}

ColorLut* color_lut_create(const ColorLutParams* params) {
    // Zeroed memory leaves identity at 0, so a modelled table is not taken for passthrough.
    ColorLut* t = static_cast<ColorLut*>(std::calloc(1, sizeof(ColorLut)));
    if (!t) return nullptr;
    const int kind = params ? params->kind : 0;
    if (kind < 1 || kind > 3) {
        for (int c = 0; c < 32768; ++c) {
            const int ch[3] = {c & 31, (c >> 5) & 31, (c >> 10) & 31};
            // Repeating the top bits at the bottom makes 31 reach 255 (248 | 7); 16 gives 128 | 4
            // = 132.
            for (int k = 0; k < 3; ++k) t->rgb[c][k] = uint8_t((ch[k] << 3) | (ch[k] >> 2));
        }
        t->identity = 1;
        return t;
    }
    const ScreenModel& m = kModels[kind];
    // Negative strength asks for the model's default, and values above 1 are capped. Kind 2's
    // default of 0.25 gives a gamma of 2.4 + 0.4 * 0.25 = 2.5.
    double strength = params->strength < 0.0 ? m.default_strength : std::fmin(params->strength, 1.0);
    const double gamma = m.gamma_base + m.gamma_span * strength;
    Mat tube_to_xyz, out_to_xyz, xyz_to_out, conv;
    rgb_to_xyz(m.tube, tube_to_xyz);
    rgb_to_xyz(params->primaries == 1 ? kDisplayP3 : kSrgb, out_to_xyz);
    invert(out_to_xyz, xyz_to_out);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            conv[r][c] = xyz_to_out[r][0] * tube_to_xyz[0][c] + xyz_to_out[r][1] * tube_to_xyz[1][c] +
                         xyz_to_out[r][2] * tube_to_xyz[2][c];
    double linear[32];
    for (int c = 0; c < 32; ++c) linear[c] = std::fmin(std::pow(c / 31.0, gamma) * m.white_level, 1.0);
    for (int c = 0; c < 32768; ++c) {
        const double in[3] = {linear[c & 31], linear[(c >> 5) & 31], linear[(c >> 10) & 31]};
        for (int k = 0; k < 3; ++k) {
            double v = conv[k][0] * in[0] + conv[k][1] * in[1] + conv[k][2] * in[2];
            // Colours outside the output's gamut are clipped before the black lift, which then
            // maps 0 to black_level and keeps 1 at 1.
            v = std::fmin(std::fmax(v, 0.0), 1.0);
            v = v * (1.0 - m.black_level) + m.black_level;
            t->rgb[c][k] = encode_byte(v);
        }
    }
    return t;
}

int color_lut_is_passthrough(const ColorLut* t) { return t ? t->identity : 0; }

void color_lut_map555(const ColorLut* t, uint16_t p, uint8_t* r, uint8_t* g, uint8_t* b) {
    // Bit 15 is not part of the colour; dropping it keeps the index below 32768.
    p &= 0x7FFF;
    if (!t) {
        // No table: the plain bit expansion.
        *r = uint8_t(((p & 31) << 3) | ((p & 31) >> 2));
        *g = uint8_t((((p >> 5) & 31) << 3) | (((p >> 5) & 31) >> 2));
        *b = uint8_t((((p >> 10) & 31) << 3) | (((p >> 10) & 31) >> 2));
        return;
    }
    *r = t->rgb[p][0];
    *g = t->rgb[p][1];
    *b = t->rgb[p][2];
}

void color_lut_destroy(ColorLut* t) { std::free(t); }

}  // extern "C"
