// Post effects on the presented window, read back under the offscreen driver: the project's colour styles
// against their formulas, anti-aliasing that only touches edges, bloom that spreads from bright 3D primitives
// but not from 2D ones, and the settings' ranges.
#include <SDL.h>
#include <SDL_opengl.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "gl_postfx_fixture.h"

namespace {

using gltest::ch;
using gltest::GlPostfx;
using gltest::kH;
using gltest::kW;

std::string postfx_path(const char* name) { return std::string(ZP_POSTFX_DIR) + "/" + name + ".pfx"; }

// The bloom strength in force, as the debug server's bloom command reads it back (a strength outside 0..2 and a
// threshold of 0 change nothing).
float bloom_strength() {
    GlBloomDebug d{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &d);
    return d.strength;
}

TEST_F(GlPostfx, NeutralStyleLeavesThePictureAndVibrantFollowsItsFormula) {
    gltest::upload_blocks();
    const std::vector<uint32_t> plain = present();
    gl_renderer_set_post_shader(postfx_path("neutral").c_str());
    ASSERT_TRUE(gl_renderer_post_shader_loaded_for_test());
    EXPECT_EQ(present(), plain);

    gl_renderer_set_post_shader(postfx_path("vibrant").c_str());
    ASSERT_TRUE(gl_renderer_post_shader_loaded_for_test());
    const std::vector<uint32_t> got = present();
    // The formula written in vibrant.pfx, over the image rectangle (40, 0, 320, 240) with its edges repeated.
    int bad = 0;
    for (int y = 0; y < kH && bad < 5; ++y) {
        for (int x = 0; x < kW && bad < 5; ++x) {
            const uint32_t have = got[size_t(y) * kW + x];
            if (x < 40 || x >= 360) {
                EXPECT_EQ(have, 0u) << x << "," << y;
                bad += have != 0;
                continue;
            }
            double c[3], sum[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) c[k] = ch(plain[size_t(y) * kW + x], k) / 255.0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = std::min(std::max(x + dx, 40), 359), sy = std::min(std::max(y + dy, 0), kH - 1);
                    for (int k = 0; k < 3; ++k) sum[k] += ch(plain[size_t(sy) * kW + sx], k) / 255.0;
                }
            double sharp[3];
            for (int k = 0; k < 3; ++k) sharp[k] = c[k] + 0.25 * (c[k] - sum[k] / 9.0);
            const double luma = 0.299 * sharp[0] + 0.587 * sharp[1] + 0.114 * sharp[2];
            for (int k = 0; k < 3; ++k) {
                const double v = std::min(std::max(luma + 1.2 * (sharp[k] - luma), 0.0), 1.0);
                const int want = int(std::lround(v * 255.0));
                if (std::abs(ch(have, k) - want) > 1) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << " is " << ch(have, k) << ", want "
                                  << want;
                    ++bad;
                }
            }
        }
    }
}

TEST_F(GlPostfx, AntiAliasingChangesOnlyEdgePixels) {
    gr_fill_rect(0, 0, 320, 240, 0x0000);
    gr_draw_flat_triangle(20, 20, 300, 60, 60, 220, 0x7FFF);
    gr_draw_flat_triangle(200, 200, 310, 120, 250, 230, 0x03E0);
    const std::vector<uint32_t> plain = present();
    auto luma = [&](int x, int y) {
        const uint32_t p = plain[size_t(y) * kW + x];
        return 0.299 * ch(p, 0) + 0.587 * ch(p, 1) + 0.114 * ch(p, 2);
    };
    for (int mode : {1, 2}) {
        gl_renderer_set_post_aa(mode);
        const uint64_t runs = gl_renderer_post_aa_passes();
        const std::vector<uint32_t> got = present();
        EXPECT_EQ(gl_renderer_post_aa_passes(), runs + 1) << mode;
        int changed = 0;
        for (int y = 1; y + 1 < kH; ++y)
            for (int x = 1; x + 1 < kW; ++x) {
                if (got[size_t(y) * kW + x] == plain[size_t(y) * kW + x]) continue;
                ++changed;
                // An edge pixel: its 3x3 neighbourhood in the plain picture is not flat.
                double lo = 1e9, hi = -1e9;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        lo = std::min(lo, luma(x + dx, y + dy)), hi = std::max(hi, luma(x + dx, y + dy));
                EXPECT_GT(hi - lo, 8.0) << "mode " << mode << " changed a flat pixel at " << x << "," << y;
            }
        EXPECT_GT(changed, 50) << mode;
    }
}

class GlBloom : public GlPostfx {
protected:
    GlBloom() { scale_ = 2; }
};

TEST_F(GlBloom, SpreadsFromBright3dPrimitivesOnly) {
    for (bool three_d : {true, false}) {
        gl_renderer_set_bloom(0.0f);
        gltest::bloom_scene(three_d);
        const std::vector<uint32_t> plain = present();
        gl_renderer_set_bloom(1.0f);
        EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);  // the renderer now marks 3D primitives
        gltest::bloom_scene(three_d);
        GlBloomDebug before{}, after{};
        gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &before);
        const std::vector<uint32_t> got = present();
        gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &after);
        EXPECT_EQ(after.passes, before.passes + 1);
        const int glow = gltest::glow_around(got, plain);
        if (three_d) {
            EXPECT_GT(glow, 2000) << "no bloom around the 3D triangle";
        } else {
            EXPECT_EQ(glow, 0) << "bloom around the 2D rectangle";
        }
        // Far from anything bright the floor is untouched.
        EXPECT_EQ(got[size_t(20) * kW + 60], plain[size_t(20) * kW + 60]);
    }
}

// On a native-wide present bloom spreads from bright 3D primitives in the 4:3 centre too, whether the wide surface
// was drawn whole or its centre was copied from the VRAM surface (the fast path, which leaves the wide surface's
// own marks empty there); a bright 2D rectangle in the centre still gets none.
TEST_F(GlBloom, SpreadsInTheCentreOfAWidePicture) {
    // 428 wide columns with the 320-column picture at 54, in 16:9 over the 400 x 240 window (rows 8..232): the
    // bright square (VRAM 140..179 x 100..139) lands at about x 181..218, y 102..139.
    constexpr int kWideW = 428, kOff = 54;
    const auto to_x = [](int col) { return (col + kOff) * kW / kWideW; };
    const auto to_y = [](int row) { return 8 + row * 225 / 240; };
    const int bx0 = to_x(140), bx1 = to_x(180), by0 = to_y(100), by1 = to_y(140);
    const auto glow = [&](const std::vector<uint32_t>& with, const std::vector<uint32_t>& without) {
        int sum = 0;
        for (int y = by0 - 8; y < by1 + 8; ++y)
            for (int x = bx0 - 8; x < bx1 + 8; ++x) {
                if (x >= bx0 - 2 && x < bx1 + 2 && y >= by0 - 2 && y < by1 + 2) continue;
                const size_t i = size_t(y) * kW + x;
                for (int k = 0; k < 3; ++k) sum += ch(with[i], k) - ch(without[i], k);
            }
        return sum;
    };
    gl_renderer_set_display_aspect(16, 9);
    // Without backdrop stretching the fast path keeps untextured primitives inside the centre out of the wide
    // surface as well.
    const int stretch = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    const auto present_wide = [&](bool three_d) {
        gr_wide_configure(kWideW, kOff);
        gr_wide_set_target(0);
        gr_wide_clear(0, 0, 512, 0);
        // The scene lies wholly inside the centre: the fast path leaves it out of the wide surface and copies it
        // from the VRAM surface.
        gltest::bloom_scene(three_d, 10, 10, 310, 230);
        gr_wide_disable_target();
        EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
        return window_pixels();
    };
    struct Case {
        const char* what;
        int fast;
        bool three_d;
        bool glows;
    } const cases[] = {
        {"centre copied from VRAM, 3D triangle", 1, true, true},
        {"wide surface drawn whole, 3D triangle", 0, true, true},
        {"centre copied from VRAM, 2D rectangle", 1, false, false},
    };
    for (const Case& c : cases) {
        gl_renderer_set_wide_fast(c.fast);
        gl_renderer_set_bloom(0.0f);
        const std::vector<uint32_t> plain = present_wide(c.three_d);
        gl_renderer_set_bloom(1.0f);
        const std::vector<uint32_t> got = present_wide(c.three_d);
        const size_t far = size_t(to_y(20)) * kW + to_x(20);
        EXPECT_EQ(got[far], plain[far]) << c.what << ": far from anything bright the floor is untouched";
        if (c.glows) {
            EXPECT_GT(glow(got, plain), 2000) << c.what;
        } else {
            EXPECT_EQ(glow(got, plain), 0) << c.what;
        }
    }
    g_ws_bd_stretch_on = stretch;
    gr_wide_configure(0, 0);
    gl_renderer_set_wide_fast(1);
    gl_renderer_set_display_aspect(4, 3);
}

TEST_F(GlPostfx, SettingsKeepTheirRanges) {
    struct Case {
        const char* env;
        float argument, want;
    } const cases[] = {
        {nullptr, 0.5f, 0.5f}, {nullptr, 7.0f, 2.0f}, {nullptr, -3.0f, 0.0f},
        {"3", 0.5f, 2.0f},     {"-1", 0.5f, 0.0f},    {"0.75", 0.0f, 0.75f},
    };
    for (const Case& c : cases) {
        if (c.env)
            setenv("PSX_BLOOM", c.env, 1);
        else
            unsetenv("PSX_BLOOM");
        gl_renderer_set_bloom(c.argument);
        EXPECT_FLOAT_EQ(bloom_strength(), c.want) << (c.env ? c.env : "-") << " " << c.argument;
        EXPECT_EQ(gl_renderer_pgxp_render_wanted(), c.want > 0.0f ? 1 : 0) << (c.env ? c.env : "-");
    }
    unsetenv("PSX_BLOOM");
    gl_renderer_set_bloom(1.0f);
    GlBloomDebug d{};
    gl_renderer_bloom_debug(2.5f, 0.7f, 30, &d);  // a strength out of range is not taken; the threshold is
    EXPECT_FLOAT_EQ(d.strength, 1.0f);
    EXPECT_FLOAT_EQ(d.threshold, 0.7f);
    EXPECT_EQ(d.timed, 0u);
    gl_renderer_bloom_debug(0.0f, -1.0f, 0, &d);
    EXPECT_FLOAT_EQ(d.strength, 0.0f);
    EXPECT_FLOAT_EQ(d.threshold, 0.7f);
    gl_renderer_bloom_debug(1.0f, 0.55f, 0, nullptr);
    gl_renderer_set_bloom(0.0f);
    // A user preset that reads no mask does not ask the renderer for marks.
    gl_renderer_set_post_shader(postfx_path("neutral").c_str());
    EXPECT_TRUE(gl_renderer_post_shader_loaded_for_test());
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
}

TEST_F(GlPostfx, ABadPresetTurnsOnlyItselfOff) {
    gltest::upload_blocks();
    gl_renderer_set_post_aa(1);
    const std::vector<uint32_t> fxaa_only = present();
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader("/nonexistent/preset.pfx");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("kelvardin: post effect '/nonexistent/preset.pfx' not loaded: cannot open "
                        "'/nonexistent/preset.pfx'\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(gl_renderer_post_shader_loaded_for_test());
    EXPECT_EQ(present(), fxaa_only);  // anti-aliasing still runs

    // A preset that parses but whose pass does not compile is turned off at its first run.
    char dir[] = "/tmp/pfx-gl-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string preset = std::string(dir) + "/broken.pfx", shader = std::string(dir) + "/broken.glsl";
    std::FILE* f = std::fopen(preset.c_str(), "w");
    std::fputs("pfx 1\npass broken\nshader broken.glsl\ninput u_tex source\n", f);
    std::fclose(f);
    f = std::fopen(shader.c_str(), "w");
    std::fputs("void main() { o = not_declared; }\n", f);
    std::fclose(f);
    gl_renderer_set_post_shader(preset.c_str());
    EXPECT_TRUE(gl_renderer_post_shader_loaded_for_test());
    testing::internal::CaptureStdout();
    const std::vector<uint32_t> got = present();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("kelvardin: post effect '" + preset.substr(0, 31) +
                       "' pass 'broken' did not compile; effect off\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(got, fxaa_only);
    EXPECT_FALSE(gl_renderer_post_shader_loaded_for_test());
    std::remove(preset.c_str());
    std::remove(shader.c_str());
    rmdir(dir);
}

}  // namespace
