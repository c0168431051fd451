// Guest programs draw known scenes (tests/guest/gpu_scenes.h) through DMA linked lists, DMA block transfers
// and direct GP0 writes; psx-exe-run renders them, and the pictures must match what the scene's definition
// says, pixel for pixel.
#include <gtest/gtest.h>

#include "gpu_scenes.h"
#include "scene_support.h"

namespace {

using namespace scenes;

// Frames enough for every scene program to finish drawing; each prints a line when it has.
constexpr const char* kSceneFrames = "6";

struct Vram {
    std::vector<uint16_t> px = std::vector<uint16_t>(1024 * 512, 0);
    uint16_t& at(int x, int y) { return px[size_t(y) * 1024 + size_t(x)]; }
    void fill(int x0, int y0, int w, int h, uint16_t c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) at(x, y) = c;
    }
    Picture picture(int x0, int y0, int w, int h) const {
        Picture p = make_picture(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) put15(p, x, y, px[size_t(y0 + y) * 1024 + size_t(x0 + x)]);
        return p;
    }
};

// A GP0 24-bit colour (0xBBGGRR) as the 15-bit colour drawing stores: the top five bits of each channel.
uint16_t to15(uint32_t c) {
    return uint16_t(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
}
uint16_t to15(int r, int g, int b) { return to15(uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16); }

// Polygons cover a pixel when its top-left corner lies inside the triangle, the right-angle triangles here
// including their top and left legs and excluding the slanted edge.
bool in_right_triangle(int x, int y, int x0, int y0, int leg) {
    return x >= x0 && y >= y0 && (x - x0) + (y - y0) < leg;
}

// Gouraud shading interpolates each 8-bit channel over the whole triangle as the plane through its three vertex
// colours, evaluated at the pixel, and keeps the top five bits. The scene's vertex colours lie in the plane
// red = 2 * dx, green = 2 * dy, dx and dy being the pixel's distances from the right-angle corner.
uint16_t gouraud_pixel(int dx, int dy) { return to15(2 * dx, 2 * dy, BASIC_GOURAUD_BLUE); }

Vram basic_scene() {
    Vram v;
    v.fill(0, 0, SCENE_DISPLAY_W, SCENE_DISPLAY_H, to15(BASIC_BG_RGB));
    v.fill(BASIC_OFFSCREEN_X, BASIC_OFFSCREEN_Y, BASIC_OFFSCREEN_W, BASIC_OFFSCREEN_H, to15(BASIC_OFFSCREEN_RGB));
    for (unsigned i = 0; i < 16; ++i) v.at(BASIC_CLUT_X + int(i), BASIC_CLUT_Y) = scene_clut(i);
    for (int t = 0; t < BASIC_TEX_H; ++t)
        for (int h = 0; h < BASIC_TEX_W / 4; ++h) {
            uint16_t word = 0;
            for (int k = 0; k < 4; ++k)
                word = uint16_t(word | scene_texel(unsigned(4 * h + k), unsigned(t)) << (4 * k));
            v.at(BASIC_TEX_X + h, BASIC_TEX_Y + t) = word;
        }
    v.fill(BASIC_RECT_X, BASIC_RECT_Y, BASIC_RECT_W, BASIC_RECT_H, to15(BASIC_RECT_RGB));
    for (int y = 0; y < SCENE_DISPLAY_H; ++y)
        for (int x = 0; x < SCENE_DISPLAY_W; ++x) {
            if (in_right_triangle(x, y, BASIC_FLAT_TRI_X, BASIC_FLAT_TRI_Y, BASIC_FLAT_TRI_LEG))
                v.at(x, y) = to15(BASIC_FLAT_TRI_RGB);
            if (in_right_triangle(x, y, BASIC_GOURAUD_X, BASIC_GOURAUD_Y, BASIC_GOURAUD_LEG))
                v.at(x, y) = gouraud_pixel(x - BASIC_GOURAUD_X, y - BASIC_GOURAUD_Y);
        }
    for (int t = 0; t < BASIC_TEX_H; ++t)
        for (int u = 0; u < BASIC_TEX_W; ++u) {
            const uint16_t c = scene_clut(scene_texel(unsigned(u), unsigned(t)));
            v.at(BASIC_SPRITE_X + u, BASIC_SPRITE_Y + t) = c;
            v.at(BASIC_QUAD_X + u, BASIC_QUAD_Y + t) = c;
        }
    return v;
}

struct SceneRun {
    ToolRun run;
    Picture display;
    Picture vram;
};

SceneRun render(const ScratchDir& dir, const std::string& program) {
    SceneRun s;
    const fs::path display = dir / "display.png", vram = dir / "vram.png";
    s.run = run_tool(dir, {"--frames", kSceneFrames, "--display-png", display.string(), "--vram-png", vram.string(),
                           guest_exe(program)});
    if (s.run.exit_code == 0) {
        s.display = decode_png(display);
        s.vram = decode_png(vram);
    }
    return s;
}

TEST(GpuScenes, FlatGouraudTexturedAndFilledPrimitivesOnA15BitDisplay) {
    ScratchDir dir;
    const SceneRun s = render(dir, "scene_basic");
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    EXPECT_EQ(s.run.out, "scene_basic drawn\n");
    const Vram want = basic_scene();
    EXPECT_TRUE(same_picture(want.picture(0, 0, SCENE_DISPLAY_W, SCENE_DISPLAY_H), s.display));
    EXPECT_TRUE(same_picture(want.picture(0, 0, 1024, 512), s.vram));
}

TEST(GpuScenes, PictureUploadedByDmaBlocksOnA24BitDisplay) {
    ScratchDir dir;
    const SceneRun s = render(dir, "scene_24bit");
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    EXPECT_EQ(s.run.out, "scene_24bit drawn\n");

    Picture display = make_picture(SCENE_DISPLAY_W, SCENE_DISPLAY_H);
    Vram vram;
    for (int y = 0; y < SCENE_DISPLAY_H; ++y) {
        for (int x = 0; x < SCENE_DISPLAY_W; ++x) {
            uint8_t* o = &display.rgb[(size_t(y) * SCENE_DISPLAY_W + size_t(x)) * 3];
            o[0] = uint8_t(x & 255), o[1] = uint8_t(y), o[2] = uint8_t((x + y) & 255);
        }
        for (int h = 0; h < D24_HALFWORDS_W; ++h)
            vram.at(h, y) = uint16_t(scene24_byte(unsigned(2 * h), unsigned(y)) |
                                     scene24_byte(unsigned(2 * h + 1), unsigned(y)) << 8);
    }
    EXPECT_TRUE(same_picture(display, s.display));
    EXPECT_TRUE(same_picture(vram.picture(0, 0, 1024, 512), s.vram));
}

}  // namespace
