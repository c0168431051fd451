// Cases where the OpenGL back end once left VRAM different from the software rasteriser at scale 1: flipped
// textured rectangles whose texture range crosses 0, stacked semi-transparent draws, and uploaded words read
// back in the middle of their upload. Each case runs through GP0 on both back ends and compares every word.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gl_test_util.h"

namespace {

using gltest::vram;

void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(0x1F801810u);
        gpu_write_gp0(w);
    }
}
uint32_t xy(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// Uploads w x h words through GP0 A0, word(i) giving pixel i in row-major order.
void upload(int x, int y, int w, int h, const std::function<uint16_t(int)>& word) {
    gp0({0xA0000000u, xy(x, y), xy(w, h)});
    for (int i = 0; i < w * h; i += 2) gp0({uint32_t(word(i)) | uint32_t(i + 1 < w * h ? word(i + 1) : 0) << 16});
}

std::string differences(const std::vector<uint16_t>& want, const uint16_t* got) {
    std::ostringstream o;
    int n = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == got[i]) continue;
        if (++n <= 6) o << " (" << i % 1024 << "," << i / 1024 << ") gl=0x" << std::hex << got[i] << " sw=0x" << want[i] << std::dec;
    }
    return std::to_string(n) + " words differ:" + o.str();
}

class GlEquality : public ::testing::Test {
protected:
    void TearDown() override {
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
    // Runs `scene` on the software back end, then on the GL back end, and compares VRAM word for word.
    void expect_same(const std::function<void()>& scene, const std::string& what) {
        gr_install_backend_for_test(nullptr, 0);
        sw_renderer_set_scale(1);
        gpu_reset_state(1);
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
        scene();
        const std::vector<uint16_t> want(vram(), vram() + 1024 * 512);
        ASSERT_TRUE(gltest::start_gl(1));
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
        scene();
        gl_renderer_sync_cpu();
        EXPECT_TRUE(std::equal(want.begin(), want.end(), vram())) << what << ": " << differences(want, vram());
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
};

TEST_F(GlEquality, FlippedRectanglesWhoseTextureRangeCrossesZero) {
    // A 15-bit page at x 768 whose texel u, v is distinct for every u, v.
    const struct {
        int flips, u, v, w, h;
    } cases[] = {{1, 10, 40, 16, 16}, {2, 40, 10, 16, 16}, {3, 3, 5, 16, 16}, {1, 0, 0, 1, 1}, {1, 250, 0, 64, 8},
                 {2, 0, 250, 8, 64}};
    for (const auto& k : cases)
        expect_same(
            [&] {
                upload(768, 0, 256, 256, [](int i) { return uint16_t(0x4000 | (i & 0xFF) | ((i >> 8) & 0x3F) << 8); });
                gp0({0xE1000000u | 12u | 2u << 7 | uint32_t(k.flips) << 12});
                gp0({0x65808080u, xy(100, 100), uint32_t(k.u | k.v << 8), xy(k.w, k.h)});
            },
            "flips " + std::to_string(k.flips) + " at " + std::to_string(k.u) + "," + std::to_string(k.v));
}

TEST_F(GlEquality, StackedBlendsKeepFiveBitsAfterEveryDraw) {
    // Every 5-bit background value against every foreground value, blended twice: each draw's result keeps
    // its top five bits before the next one reads it.
    for (int first = 0; first < 4; ++first)
        for (int second = 0; second < 4; ++second)
            expect_same(
                [&] {
                    upload(0, 0, 1024, 32, [](int i) { return uint16_t((i & 31) | (i & 31) << 5 | ((i >> 10) & 31) << 10); });
                    for (int f = 0; f < 32; ++f) {
                        const uint32_t c = uint32_t(f << 3 | (31 - f) << 11 | (f ^ 21) << 19);
                        gp0({0xE1000000u | uint32_t(first) << 5, 0x62000000u | c, xy(f * 32, 0), xy(32, 32)});
                        gp0({0xE1000000u | uint32_t(second) << 5, 0x62000000u | (c ^ 0x5A5A5A), xy(f * 32, 0), xy(32, 32)});
                    }
                },
                "modes " + std::to_string(first) + " then " + std::to_string(second));
}

TEST_F(GlEquality, UploadedWordsSurviveAReadBackInTheMiddleOfTheirUpload) {
    expect_same(
        [] {
            gp0({0x02123456u, xy(0, 0), xy(64, 16)});  // something drawn on the GPU side
            gp0({0xA0000000u, xy(8, 4), xy(4, 2), 0x11112222u, 0x33334444u});
            gr_vram_read(9, 4);  // a read-back of VRAM while the upload is open
            gp0({0x55556666u, 0x77778888u});
            gp0({0x28FFFFFFu, xy(30, 30), xy(40, 30), xy(30, 40), xy(40, 40)});
        },
        "upload");
}

}  // namespace
