// Scenes drawn through the OpenGL back end must leave VRAM exactly as the software rasteriser leaves it at
// scale 1: every scene runs once on the software back end for the reference, then on the GL back end, and the
// read-back VRAM is compared word for word; in dual raster both run together and the renderer's own diff must
// find nothing.
#include <functional>
#include <initializer_list>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "gl_scenes.h"
#include "gl_test_util.h"

namespace {

using gltest::vram;

using namespace glscenes;

std::string describe_differences(const std::vector<uint16_t>& want, const uint16_t* got) {
    std::ostringstream o;
    int n = 0, shown = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const size_t i = size_t(y) * 1024 + size_t(x);
            if (want[i] == got[i]) continue;
            if (shown < 8) {
                o << " (" << x << "," << y << ") gl=0x" << std::hex << got[i] << " sw=0x" << want[i] << std::dec;
                ++shown;
            }
            ++n;
        }
    return std::to_string(n) + " words differ:" + o.str();
}

std::vector<uint16_t> software_reference(const Scene& s) {
    gr_install_backend_for_test(nullptr, 0);
    sw_renderer_set_scale(1);
    gpu_reset_state(1);
    gr_set_draw_area(0, 0, 1023, 511);
    upload_textures();
    const std::vector<uint16_t> textures_only(vram(), vram() + 1024 * 512);
    s.draw();
    std::vector<uint16_t> drawn(vram(), vram() + 1024 * 512);
    EXPECT_NE(drawn, textures_only) << s.name << " draws nothing";
    return drawn;
}

class GlScene : public ::testing::TestWithParam<int> {};

// The GL back end alone draws the scene (GPU authority); the CPU image read back from it must equal the
// software rasteriser's.
void expect_read_back_equals_software(const Scene& s, int scale) {
    const std::vector<uint16_t> want = software_reference(s);
    ASSERT_TRUE(gltest::start_gl(scale));
    gl_renderer_set_dithering(1);  // dithering as the console does it, like the software rasteriser
    upload_textures();
    s.draw();
    gl_renderer_sync_cpu();
    EXPECT_TRUE(std::equal(want.begin(), want.end(), vram())) << s.name << ": " << describe_differences(want, vram());
    gl_renderer_shutdown();
}

TEST_P(GlScene, GpuAuthorityReadBackEqualsSoftware) { expect_read_back_equals_software(kScenes[GetParam()], 1); }

// Both rasterisers draw the scene together (dual raster); the renderer's own diff of its packed surface against
// the CPU image must find nothing.
void expect_dual_raster_diff_zero(const Scene& s, int scale) {
    ASSERT_TRUE(gltest::start_gl(scale));
    gl_renderer_set_dithering(1);  // dithering as the console does it, like the software rasteriser
    gl_renderer_set_cpu_auth_dual(1);
    gl_renderer_restage_vram_after_savestate();
    upload_textures();
    s.draw();
    uint32_t count = 99;
    int32_t box[4] = {};
    int32_t xy[8][2] = {};
    uint16_t val[8][2] = {};
    ASSERT_GE(gl_renderer_vram_diff(&count, box, xy, val), 1);
    EXPECT_EQ(count, 0u) << s.name << ": box " << box[0] << "," << box[1] << "-" << box[2] << "," << box[3]
                         << " first at (" << xy[0][0] << "," << xy[0][1] << ") gpu=0x" << std::hex << val[0][0]
                         << " cpu=0x" << val[0][1];
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_shutdown();
}

TEST_P(GlScene, DualRasterDiffIsZero) { expect_dual_raster_diff_zero(kScenes[GetParam()], 1); }

// Above scale 1 the packed read-back takes the top-left sample of each block. Where the console's pixels are
// whole rectangles (fills, copies, uploads, rectangles and sprites, mask bits) that sample must equal the
// software rasteriser; polygons above scale 1 are drawn smoothly and are not compared.
class GlSceneScaled : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(GlSceneScaled, DualRasterDiffIsZero) {
    expect_dual_raster_diff_zero(kScenes[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

TEST_P(GlSceneScaled, GpuAuthorityReadBackEqualsSoftware) {
    expect_read_back_equals_software(kScenes[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Rectangular, GlSceneScaled,
                         ::testing::Combine(::testing::Range(0, kRectangularScenes), ::testing::Values(2, 3, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                             return std::string(kScenes[std::get<0>(i.param)].name) + "Scale" +
                                    std::to_string(std::get<1>(i.param));
                         });

INSTANTIATE_TEST_SUITE_P(Scale1, GlScene, ::testing::Range(0, int(std::size(kScenes))),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(kScenes[i.param].name); });

}  // namespace
