// The GPU with the tables of the rooms above it left null, as in a build without the OpenGL renderer, texture
// packs or text translation: an OpenGL request falls back to software, no texture banks are offered, and every
// command draws as the software renderer alone draws it.
#include <string>
#include <vector>

#include "diag/xlate_hooks.h"
#include "gpu/gpu_hooks.h"
#include "gpu_test_util.h"

using namespace gputest;

namespace {

class HooksLeftNull : public GpuTest {
protected:
    void SetUp() override {
        saved_renderer_ = g_gpu_renderer_hooks;
        saved_hdtex_ = g_gpu_hdtex_hooks;
        saved_xlate_ = g_xlate_hooks;
        g_gpu_renderer_hooks = {};
        g_gpu_hdtex_hooks = {};
        g_xlate_hooks = {};
        GpuTest::SetUp();
    }
    void TearDown() override {
        gr_install_backend_for_test(nullptr, 0);
        g_gpu_renderer_hooks = saved_renderer_;
        g_gpu_hdtex_hooks = saved_hdtex_;
        g_xlate_hooks = saved_xlate_;
    }
    GpuRendererHooks saved_renderer_{};
    GpuHdtexHooks saved_hdtex_{};
    XlateHooks saved_xlate_{};
};

TEST_F(HooksLeftNull, OpenGlRequestFallsBackToSoftware) {
    ::testing::internal::CaptureStdout();
    gr_set_backend(1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "kelvardin: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n");
    EXPECT_EQ(gr_backend(), 0);
    gr_refresh_backend();
    EXPECT_STREQ(gr_current_ops_for_test()->name, "software");
    EXPECT_EQ(psx_mod_texture_banks_supported(), 0);
}

TEST_F(HooksLeftNull, CommandsDrawAsTheSoftwareRendererAlone) {
    // In order: later cases read what earlier ones left in VRAM.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int x, y;
        uint16_t want;
    } cases[] = {
        {"fill", {0x02000000u | c24(31, 0, 0), xy(16, 16), xy(16, 4)}, 20, 18, rgb15(31, 0, 0)},
        {"flat rectangle", {0x60000000u | c24(0, 31, 0), xy(300, 300), xy(4, 2)}, 301, 301, rgb15(0, 31, 0)},
        {"flat triangle", {0x20000000u | c24(0, 0, 31), xy(400, 0), xy(440, 0), xy(400, 40)}, 405, 5, rgb15(0, 0, 31)},
        {"upload", {0xA0000000u, xy(200, 10), xy(2, 1), 0x56781234u}, 201, 10, 0x5678},
        {"copy", {0x80000000u, xy(200, 10), xy(600, 20), xy(2, 1)}, 600, 20, 0x1234},
        // A 15-bit texture page at x 192: texel (8, 10) is the uploaded 0x1234, drawn raw.
        {"textured rectangle",
         {0xE1000000u | 3u | (2u << 7), 0x65000000u, xy(500, 100), 8u | (10u << 8), xy(1, 1)},
         500,
         100,
         0x1234},
    };
    for (const Case& c : cases) {
        gp0(c.words);
        EXPECT_EQ(px(c.x, c.y), c.want) << c.name;
    }
}

}  // namespace
