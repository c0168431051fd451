// The output colour tables as tables of cases: kinds by name, entries per kind and output primaries, and every
// screen kind against a straight re-derivation of its model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gpu/screen_color.h"

namespace {

// A name matches only in full and in exact case, so "CRT" and "crt " with its trailing space both
// fail. A match returns 1 and writes the kind, while a failure returns 0 and leaves the output as
// it was.
TEST(ColourTable, KindsByName) {
    struct Case {
        const char* name;
        int ok, kind;
    } cases[] = {{"raw", 1, 0},  {"crt", 1, 1}, {"composite", 1, 2}, {"trinitron", 1, 3},
                 {"CRT", 0, 77}, {"", 0, 77},   {"crt ", 0, 77}};
    for (const Case& c : cases) {
        // 77 lies outside the kinds 0 to 3, so a failed lookup that wrote to the output would show
        // up here.
        int kind = 77;
        EXPECT_EQ(screen_kind_from_name(c.name, &kind), c.ok) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
    EXPECT_EQ(screen_kind_from_name(nullptr, nullptr), 0);
}

TEST(ColourTable, EntriesPerKindAndPrimaries) {
    // Expected bytes computed independently from the tube and output primaries (sRGB encoding, black lift).
    struct Case {
        const char* name;
        ColorLutParams params;
        uint16_t colour;
        uint8_t r, g, b;
    } cases[] = {
        {"raw white", {0, 0, 0}, 0x7FFF, 255, 255, 255},
        {"raw red 1", {0, 0, 0}, 0x0001, 8, 0, 0},
        {"raw red 16", {0, 0, 0}, 0x0010, 132, 0, 0},
        {"raw ignores bit 15", {0, 0, 0}, 0x8010, 132, 0, 0},
        {"crt black is the lifted black", {1, -1, 0}, 0x0000, 13, 13, 13},
        {"composite black", {2, -1, 0}, 0x0000, 29, 29, 29},
        {"trinitron black (linear part of the curve)", {3, -1, 0}, 0x0000, 7, 7, 7},
    };
    // Raw entries widen five bits to eight by repeating the top bits: 16 gives 128 + 4 = 132.
    // Trinitron black is 0.002, below the sRGB knee, so 0.002 * 12.92 * 255 = 6.6 rounds to 7.
    for (const Case& c : cases) {
        ColorLut* t = color_lut_create(&c.params);
        ASSERT_NE(t, nullptr);
        uint8_t r, g, b;
        color_lut_map555(t, c.colour, &r, &g, &b);
        EXPECT_EQ(r, c.r) << c.name;
        EXPECT_EQ(g, c.g) << c.name;
        EXPECT_EQ(b, c.b) << c.name;
        EXPECT_EQ(color_lut_is_passthrough(t), c.params.kind == 0) << c.name;
        color_lut_destroy(t);
    }
    // A null table does not count as passthrough, whereas null parameters create a real table that
    // does.
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    ColorLut* id = color_lut_create(nullptr);
    EXPECT_EQ(color_lut_is_passthrough(id), 1);
    color_lut_destroy(id);
}

TEST(ColourTable, ScreenKindsAgainstAReferenceModel) {
    // White and the primaries through each kind, both output spaces, against a straight re-derivation.
    auto reference = [](int kind, double strength, int p3, uint16_t c, int ch) {
        // Each row holds the x,y chromaticities of red, green, blue and then white. Row 0 stays
        // empty because raw never reaches this model.
        const double tube[4][8] = {{},
                                   {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329},
                                   {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329},
                                   {0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}};
        const double out[2][8] = {{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329},
                                  {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329}};
        // Builds the matrix from linear RGB to XYZ. Each column is a primary's XYZ at Y = 1,
        // scaled so that RGB 1,1,1 lands exactly on the white point with Y = 1.
        auto matrix = [](const double* c, double m[3][3]) {
            double p[3][3];
            for (int i = 0; i < 3; ++i) {
                const double x = c[2 * i], y = c[2 * i + 1];
                p[0][i] = x / y, p[1][i] = 1, p[2][i] = (1 - x - y) / y;
            }
            const double w[3] = {c[6] / c[7], 1, (1 - c[6] - c[7]) / c[7]};
            // Cramer's rule for the scales.
            auto det = [](double a[3][3]) {
                return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
            };
            const double d = det(p);
            double s[3];
            for (int k = 0; k < 3; ++k) {
                double q[3][3];
                for (int r = 0; r < 3; ++r)
                    for (int cc = 0; cc < 3; ++cc) q[r][cc] = cc == k ? w[r] : p[r][cc];
                s[k] = det(q) / d;
            }
            for (int r = 0; r < 3; ++r)
                for (int cc = 0; cc < 3; ++cc) m[r][cc] = p[r][cc] * s[cc];
        };
        double a[3][3], b[3][3];
        matrix(tube[kind], a);
        matrix(out[p3], b);
        // A negative strength selects the kind's default: 0 for crt, giving 2.4, and 0.25 for
        // composite, giving 2.5. Strength 5 is capped at 1, giving 2.8. Trinitron ignores strength
        // and stays at 2.35.
        const double gamma[4] = {0, 2.4 + 0.4 * (strength < 0 ? 0 : std::fmin(strength, 1)),
                                 2.4 + 0.4 * (strength < 0 ? 0.25 : std::fmin(strength, 1)), 2.35};
        const double white[4] = {0, 0.92, 0.9, 0.95}, black[4] = {0, 0.004, 0.012, 0.002};
        double lin[3];
        // Red sits in the low five bits, then green, then blue. The white factor scales linear
        // light, so full crt white is 0.92 before the black lift.
        for (int k = 0; k < 3; ++k)
            lin[k] = std::fmin(std::pow(((c >> (5 * k)) & 31) / 31.0, gamma[kind]) * white[kind], 1);
        double xyz[3];
        for (int r = 0; r < 3; ++r) xyz[r] = a[r][0] * lin[0] + a[r][1] * lin[1] + a[r][2] * lin[2];
        // Solve b * rgb = xyz for channel ch by Cramer's rule.
        auto det = [](double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        // Only the column of the wanted channel is replaced by xyz, so one call yields one output
        // channel.
        double q[3][3];
        for (int r = 0; r < 3; ++r)
            for (int cc = 0; cc < 3; ++cc) q[r][cc] = cc == ch ? xyz[r] : b[r][cc];
        double v = det(q) / det(b);
        // Colours outside the output gamut are clipped before the lift. The lift then maps 0 to
        // the black level and keeps 1 at 1, so the order matters.
        v = std::fmin(std::fmax(v, 0.0), 1.0) * (1 - black[kind]) + black[kind];
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        return int(std::fmin(v, 1.0) * 255 + 0.5);
    };
    // White, the three primaries, a mid grey with 16 in each channel, and a mixed colour with red
    // 20, green 17 and blue 4.
    const uint16_t colours[] = {0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x4210, 0x1234};
    const double strengths[] = {-1.0, 0.0, 0.5, 5.0};
    for (int kind = 1; kind <= 3; ++kind)
        for (int p3 = 0; p3 <= 1; ++p3)
            for (double st : strengths) {
                const ColorLutParams params{kind, st, p3};
                ColorLut* t = color_lut_create(&params);
                ASSERT_NE(t, nullptr);
                for (uint16_t c : colours) {
                    uint8_t rgb[3];
                    color_lut_map555(t, c, &rgb[0], &rgb[1], &rgb[2]);
                    // A difference of one step in the byte is allowed, since the table and this
                    // model may round differently.
                    for (int ch = 0; ch < 3; ++ch)
                        EXPECT_NEAR(rgb[ch], reference(kind, st, p3, c, ch), 1)
                            << "kind " << kind << " p3 " << p3 << " strength " << st << " colour " << c << " ch " << ch;
                }
                color_lut_destroy(t);
            }
    // Strength 5 behaves as 1.
    const ColorLutParams five{1, 5.0, 0}, one{1, 1.0, 0};
    ColorLut* a = color_lut_create(&five);
    ColorLut* b = color_lut_create(&one);
    // Compares the whole struct, not just mapped colours, so storing the uncapped strength in it
    // would fail here.
    EXPECT_EQ(std::memcmp(a, b, sizeof(ColorLut)), 0);
    color_lut_destroy(a);
    color_lut_destroy(b);
}

}  // namespace
