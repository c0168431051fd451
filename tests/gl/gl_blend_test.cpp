// Temporal blending on a test clock: each captured guest frame is followed by presents at the display rate
// that mix the previous and the current frame at the schedule's phases. The clock's sleep reads the window,
// so every present but the last of an interval is seen just before the next one replaces it.
#include <SDL.h>
#include <SDL_opengl.h>

#include <string>
#include <vector>

#include "gl/frame_pacer.h"
#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"
#include "gl_postfx_fixture.h"
#include "stepping_clock.h"

namespace {

using gltest::ch;
using gltest::kH;
using gltest::kW;

uint32_t centre_pixel() {
    uint32_t px = 0;
    glReadPixels(kW / 2, kH / 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &px);
    return px & 0xFFFFFFu;
}
using TestClock = stepping_clock::Clock<centre_pixel>;
uint64_t& g_now = TestClock::now;
std::vector<uint32_t>& g_seen = TestClock::seen;  // the window's centre pixel at every sleep
const PresentClock& kClock = TestClock::clock;

class GlBlend : public gltest::GlPostfx {
protected:
    GlBlend() { scale_ = 2; }
    void SetUp() override {
        GlPostfx::SetUp();
        g_now = 1000000;
        g_seen.clear();
        present_set_clock_for_test(&kClock);
    }
    void TearDown() override {
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation_suspended(0);
        gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
        present_set_clock_for_test(nullptr);
        GlPostfx::TearDown();
    }
    static void solid(uint16_t colour) {
        std::vector<uint16_t> words(size_t(320) * 240, colour);
        gr_vram_transfer_in(0, 0, 320, 240, words.data());
    }
    int valid() {
        int v = -1;
        gl_renderer_interpolation_diag(nullptr, nullptr, &v, nullptr, nullptr, nullptr);
        return v;
    }
};

uint32_t mix(uint32_t a, uint32_t b, double t) {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const double v = ch(a, k) + (ch(b, k) - ch(a, k)) * t;
        out |= uint32_t(std::lround(v)) << (16 - 8 * k);
    }
    return out;
}

void expect_near(uint32_t have, uint32_t want, const std::string& label) {
    for (int k = 0; k < 3; ++k)
        EXPECT_LE(std::abs(ch(have, k) - ch(want, k)), 1) << label << ": " << std::hex << have << " want " << want;
}

TEST_F(GlBlend, PresentsMixTheTwoNewestFramesAtTheSchedulesPhases) {
    struct Case {
        const char* label;
        int mode;
        uint16_t a, b;
        uint32_t a_rgb, b_rgb;
        double shown[4];  // the share of B at phases 0.25, 0.5, 0.75 and 1
    } const cases[] = {
        {"linear", 0, 0x001F, 0x7C00, 0xF80000, 0x0000F8, {0.25, 0.5, 0.75, 1.0}},
        // Strongly changed pixels jump at the half-way point instead of ghosting...
        {"adaptive, strong change", 1, 0x001F, 0x7C00, 0xF80000, 0x0000F8, {0.0, 1.0, 1.0, 1.0}},
        // ...slightly changed ones still blend.
        {"adaptive, slight change", 1, 0x0842, 0x1084, 0x101010, 0x212121, {0.25, 0.5, 0.75, 1.0}},
        // Hold mode shows the current frame whenever no in-between frame is there.
        {"hold", 2, 0x001F, 0x7C00, 0xF80000, 0x0000F8, {1.0, 1.0, 1.0, 1.0}},
    };
    for (const Case& c : cases) {
        gl_renderer_set_interpolation(1, 240.0, 0, 60.0, c.mode);
        solid(c.a);
        g_seen.clear();
        present();
        EXPECT_EQ(valid(), 1) << c.label;
        // The first frame after a reset shows unblended at every phase.
        ASSERT_EQ(g_seen.size(), 4u) << c.label;
        for (size_t i = 1; i < 4; ++i) expect_near(g_seen[i], c.a_rgb, std::string(c.label) + " first frame");
        expect_near(centre_pixel(), c.a_rgb, c.label);
        solid(c.b);
        g_seen.clear();
        present();
        EXPECT_EQ(valid(), 2) << c.label;
        ASSERT_EQ(g_seen.size(), 4u) << c.label;
        g_seen.push_back(centre_pixel());
        for (int i = 0; i < 4; ++i)
            expect_near(g_seen[size_t(i) + 1], mix(c.a_rgb, c.b_rgb, c.shown[i]),
                        std::string(c.label) + " phase " + std::to_string(0.25 * (i + 1)));
        gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
    }
}

TEST_F(GlBlend, RatesDecideWhetherBlendingRuns) {
    struct Case {
        double host, guest;
        int requested;
        bool enabled;
        double target;
    } const cases[] = {
        {144.0, 60.0, 0, true, 144.0},  // the panel's rate
        {60.0, 50.0, 30, true, 50.0},   // never below the guest's rate
        {60.0, 0.5, 0, false, 0.0},     // a guest below one frame a second
        {60.0, 1001.0, 0, false, 0.0},  // or above a thousand
        {1200.0, 60.0, 0, false, 0.0},  // a display above a thousand
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(1, c.host, c.requested, c.guest, 0);
        const std::string said = testing::internal::GetCapturedStdout();
        int enabled = -1;
        double target = -1.0;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
        EXPECT_EQ(enabled, c.enabled ? 1 : 0) << c.guest;
        EXPECT_DOUBLE_EQ(target, c.target) << c.guest;
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), c.enabled ? 1 : 0) << c.guest;
        if (c.enabled)
            EXPECT_NE(said.find("GL temporal frame blending enabled: " + std::to_string(int(c.target)) +
                                ".0 presents/s"),
                      std::string::npos)
                << said;
        else
            EXPECT_NE(said.find("GL temporal frame blending disabled (host"), std::string::npos) << said;
    }
    gl_renderer_set_interpolation(1, 120.0, 0, 60.0, 0);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    // Suspended, frames are presented directly: nothing is captured and nothing waits.
    uint64_t captures = 0, swaps = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, nullptr);
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
    solid(0x001F);
    g_seen.clear();
    present();
    uint64_t captures_after = 0, swaps_after = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures_after, nullptr);
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps_after);
    EXPECT_EQ(captures_after, captures);
    EXPECT_EQ(swaps_after, swaps);
    EXPECT_TRUE(g_seen.empty());
    expect_near(centre_pixel(), 0xF80000, "direct present");
}

TEST_F(GlBlend, FlipAwareSourceCountsARepeatedPictureAsADuplicate) {
    gl_renderer_set_interpolation(1, 120.0, 0, 60.0, 0);
    gl_renderer_set_interpolation_source(1);
    uint64_t captures = 0, duplicates = 0;
    solid(0x001F);
    present();
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, &duplicates);
    const uint64_t c0 = captures, d0 = duplicates;
    present();  // nothing drawn, same display origin
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, &duplicates);
    EXPECT_EQ(captures, c0);
    EXPECT_EQ(duplicates, d0 + 1);
    solid(0x7C00);
    present();
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, &duplicates);
    EXPECT_EQ(captures, c0 + 1);
    EXPECT_EQ(duplicates, d0 + 1);
    EXPECT_EQ(valid(), 2);
}

TEST_F(GlBlend, CadenceIsReportedEveryFiveSecondsWhenAskedFor) {
    setenv("PSX_GL_INTERP_DIAG", "1", 1);
    gl_renderer_set_interpolation(1, 120.0, 0, 60.0, 0);
    unsetenv("PSX_GL_INTERP_DIAG");
    solid(0x001F);
    testing::internal::CaptureStdout();
    present();
    g_now += 4000000;  // four seconds later: too early
    solid(0x7C00);
    present();
    g_now += 6000000;
    solid(0x03E0);
    present();
    const std::string out = testing::internal::GetCapturedStdout();
    // Two captures and four presents (two per 60 Hz frame at 120 Hz) over the ten seconds since the first.
    const std::string line =
        "kelvardin: GL temporal-blend cadence: 0.20 captures/s, 0.40 presents/s (single context)\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find("cadence"), out.rfind("cadence")) << out;
}

TEST_F(GlBlend, CpuAndBlankPresentsStartAFreshPair) {
    gl_renderer_set_interpolation(1, 120.0, 0, 60.0, 0);
    const std::vector<uint32_t> picture(size_t(320) * 240, 0xFF00FF00u);
    for (int kind : {0, 1, 2}) {
        solid(0x001F);
        present();
        solid(0x7C00);
        present();
        ASSERT_EQ(valid(), 2);
        if (kind == 0)
            gl_renderer_present(picture.data(), 320, 240, 0, 1, 0);
        else if (kind == 1)
            gl_renderer_present_blank();
        else
            gl_renderer_invalidate_present();
        EXPECT_EQ(valid(), 0) << kind;
        solid(0x03E0);
        g_seen.clear();
        present();
        EXPECT_EQ(valid(), 1) << kind;
        expect_near(centre_pixel(), 0x00F800, "after reset");  // shown unblended, not mixed with blue
    }
}

TEST_F(GlBlend, BlendedPresentsReuseTheLastWindowMask) {
    // Without a mask from a real present, blended presents get no bloom.
    gl_renderer_set_bloom(0.0f);
    gltest::bloom_scene(true);
    const std::vector<uint32_t> plain = present();
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_interpolation(1, 120.0, 0, 60.0, 0);
    gltest::bloom_scene(true);
    present();
    EXPECT_EQ(gltest::glow_around(window_pixels(), plain), 0);
    // A real present builds the mask; the blended presents after it use it.
    gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
    gltest::bloom_scene(true);
    const std::vector<uint32_t> direct = present();
    ASSERT_GT(gltest::glow_around(direct, plain), 2000);
    gl_renderer_set_interpolation(1, 120.0, 0, 60.0, 0);
    gltest::bloom_scene(true);
    present();
    EXPECT_GT(gltest::glow_around(window_pixels(), plain), 2000);
}

}  // namespace
