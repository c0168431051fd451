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

using gltest::Rng;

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
        if (++n <= 6)
            o << " (" << i % 1024 << "," << i / 1024 << ") gl=0x" << std::hex << got[i] << " sw=0x" << want[i]
              << std::dec;
    }
    return std::to_string(n) + " words differ:" + o.str();
}

class GlEquality : public ::testing::Test {
protected:
    void TearDown() override {
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
    struct Scene {
        const char* what;
        std::function<void()> scene;
    };
    // Each scene drawn over the texture pages inside a 320x240 drawing area, on both back ends.
    template <size_t N>
    void expect_scenes_same(const std::function<void()>& pages, const Scene (&scenes)[N]) {
        for (const Scene& c : scenes)
            expect_same(
                [&] {
                    pages();
                    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
                    c.scene();
                },
                c.what);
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
    } cases[] = {{1, 10, 40, 16, 16}, {2, 40, 10, 16, 16}, {3, 3, 5, 16, 16},
                 {1, 0, 0, 1, 1},     {1, 250, 0, 64, 8},  {2, 0, 250, 8, 64}};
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
                    upload(0, 0, 1024, 32,
                           [](int i) { return uint16_t((i & 31) | (i & 31) << 5 | ((i >> 10) & 31) << 10); });
                    for (int f = 0; f < 32; ++f) {
                        const uint32_t c = uint32_t(f << 3 | (31 - f) << 11 | (f ^ 21) << 19);
                        gp0({0xE1000000u | uint32_t(first) << 5, 0x62000000u | c, xy(f * 32, 0), xy(32, 32)});
                        gp0({0xE1000000u | uint32_t(second) << 5, 0x62000000u | (c ^ 0x5A5A5A), xy(f * 32, 0),
                             xy(32, 32)});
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

// Untextured and textured primitives in turn, over each other and apart: whatever the back end draws together,
// every pixel ends as the stream's order leaves it.
TEST_F(GlEquality, TexturedAndUntexturedPrimitivesInTurnKeepTheStreamOrder) {
    // A 4-bit page at x 512 (CLUT at 512, 480) with every index, and a 15-bit page at x 768.
    auto pages = [] {
        upload(512, 0, 64, 256, [](int i) { return uint16_t(0x1234 * (i + 1) ^ i >> 5); });
        upload(512, 480, 16, 1, [](int i) { return uint16_t(i ? 0x0421 * i + 3 : 0); });
        upload(768, 0, 256, 64, [](int i) { return uint16_t(0x4000 | (i & 0xFF) | ((i >> 8) & 0x3F) << 8); });
    };
    const uint32_t clut = (480u << 6 | 512u >> 4) << 16, page4 = 8u << 16, page15 = (12u | 2u << 7) << 16;
    auto shaded = [](int x0, int y0, int x1, int y1, int x2, int y2, uint32_t c) {
        gp0({0x30000000u | c, xy(x0, y0), c ^ 0x3F2010, xy(x1, y1), c ^ 0x102030, xy(x2, y2)});
    };
    auto textured = [&](int x0, int y0, int x1, int y1, int x2, int y2, bool four_bit) {
        gp0({0x34806040u, xy(x0, y0), clut | 3u | 7u << 8, 0x406080u, xy(x1, y1), (four_bit ? page4 : page15) | 60u,
             0x208040u, xy(x2, y2), 30u | 50u << 8});
    };
    const Scene cases[] = {
        {"apart, in turn",
         [&] {
             for (int i = 0; i < 24; ++i) {
                 shaded(i * 40, 10, i * 40 + 30, 14, i * 40 + 8, 40, 0x10203u * uint32_t(i + 1));
                 textured(i * 40, 60, i * 40 + 30, 64, i * 40 + 8, 90, i & 1);
             }
         }},
        {"each over the one before",
         [&] {
             for (int i = 0; i < 24; ++i) {
                 shaded(i * 6, 10, i * 6 + 40, 14, i * 6 + 8, 50, 0x30507u * uint32_t(i + 1));
                 textured(i * 6 + 3, 12, i * 6 + 43, 16, i * 6 + 11, 52, i & 1);
             }
         }},
        {"apart from the last, over an earlier one",
         [&] {
             shaded(0, 0, 40, 0, 0, 40, 0x0000F8);         // A
             textured(100, 0, 140, 0, 100, 40, true);      // B, apart from A
             shaded(110, 10, 150, 10, 110, 50, 0x00F800);  // C, over B
             textured(10, 10, 50, 10, 10, 50, false);      // D, over A, apart from C
             shaded(20, 20, 120, 20, 20, 30, 0xF80000);    // E, over A, B, C and D
         }},
        {"a frame of random triangles",
         [&] {
             Rng r{0x2468ACEu};
             for (int i = 0; i < 400; ++i) {
                 const int cx = r.in(0, 319), cy = r.in(0, 239), size = r.in(4, 40);
                 int xs[3], ys[3];
                 for (int k = 0; k < 3; ++k)
                     xs[k] = cx + r.in(0, size) - size / 2, ys[k] = cy + r.in(0, size) - size / 2;
                 if (i & 1)
                     shaded(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], r.next() & 0xFFFFFF);
                 else
                     textured(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], (i & 2) != 0);
             }
         }},
        // Flat and shaded, dithered, with the mask bit set for a while and a semi-transparent one among them:
        // the opaque ones are drawn with the textured batch at native scale, the semi-transparent one is not.
        {"flat, dithered, mask set, semi-transparent",
         [&] {
             Rng r{0x13579BDu};
             for (int i = 0; i < 160; ++i) {
                 const int cx = r.in(0, 319), cy = r.in(0, 239), size = r.in(4, 48);
                 int xs[3], ys[3];
                 for (int k = 0; k < 3; ++k)
                     xs[k] = cx + r.in(0, size) - size / 2, ys[k] = cy + r.in(0, size) - size / 2;
                 gp0({0xE1000000u | (i % 3 == 0 ? 1u << 9 : 0u) | 8u});  // dithering on every third
                 gp0({0xE6000000u | (i >= 60 && i < 100 ? 1u : 0u)});    // the mask bit set for a while
                 const uint32_t c = r.next() & 0xFFFFFF;
                 if (i % 4 == 0)
                     gp0({0x20000000u | c, xy(xs[0], ys[0]), xy(xs[1], ys[1]), xy(xs[2], ys[2])});
                 else if (i % 4 == 1)
                     shaded(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], c);
                 else if (i % 4 == 2)
                     textured(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], (i & 8) != 0);
                 else
                     gp0({0x32000000u | c, xy(xs[0], ys[0]), c ^ 0x804020, xy(xs[1], ys[1]), c ^ 0x2040F0,
                          xy(xs[2], ys[2])});
             }
             gp0({0xE6000000u});
         }},
    };
    expect_scenes_same(pages, cases);
}

// Textured primitives of every texel depth, sprites and triangles, raw and modulated, in one batch: the program
// drawing a batch holds the branches of each kind the batch holds.
TEST_F(GlEquality, TexturedPrimitivesOfEveryDepthInOneBatch) {
    auto pages = [] {
        upload(512, 0, 64, 256, [](int i) { return uint16_t(0x1234 * (i + 1) ^ i >> 5); });
        upload(512, 480, 256, 1, [](int i) { return uint16_t(i % 17 ? 0x0421 * (i & 31) + 0x8000 * (i & 1) + 3 : 0); });
        upload(768, 0, 256, 64, [](int i) { return uint16_t(0x4000 | (i & 0xFF) | ((i >> 8) & 0x3F) << 8); });
    };
    const uint32_t clut = 480u << 6 | 512u >> 4;
    // Texture page words for each depth: 4-bit and 8-bit pages at x 512, the 15-bit one at x 768.
    const uint32_t page[3] = {8u, 8u | 1u << 7, 12u | 2u << 7};
    auto triangle = [&](int x, int y, int depth, bool raw) {
        gp0({(raw ? 0x25000000u : 0x24000000u) | 0x6080A0u, xy(x, y), clut << 16 | 3u | 7u << 8, xy(x + 37, y + 5),
             page[depth] << 16 | 60u, xy(x + 9, y + 31), 30u | 50u << 8});
    };
    auto sprite = [&](int x, int y, int depth, bool raw) {
        gp0({0xE1000000u | page[depth]});
        gp0({(raw ? 0x65000000u : 0x64000000u) | 0x50A070u, xy(x, y), clut << 16 | 5u | 9u << 8, xy(23, 17)});
    };
    const Scene cases[] = {
        {"every depth, apart",
         [&] {
             for (int i = 0; i < 12; ++i) {
                 triangle((i % 6) * 50, (i / 6) * 60, i % 3, (i & 4) != 0);
                 sprite((i % 6) * 50 + 10, (i / 6) * 60 + 130, (i + 1) % 3, (i & 2) != 0);
             }
         }},
        {"every depth, each over the one before",
         [&] {
             for (int i = 0; i < 12; ++i) {
                 triangle(i * 9, i * 4, i % 3, (i & 1) != 0);
                 sprite(i * 9 + 5, i * 4 + 3, (i + 2) % 3, (i & 2) != 0);
             }
         }},
    };
    expect_scenes_same(pages, cases);
}

}  // namespace
