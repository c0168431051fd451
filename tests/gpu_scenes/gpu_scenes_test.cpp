// Guest programs draw known scenes (tests/guest/gpu_scenes.h) through DMA linked lists, DMA block transfers
// and direct GP0 writes; psx-exe-run renders them, and the pictures must match what the scene's definition
// says, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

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

// ---- scene_rules: the console's drawing rules, written out independently of the rasteriser ------------------

struct Pt {
    int x, y;
};

// The console's polygon fill: each edge walks down from its upper vertex (xa, ya) in 32.32 fixed point, its step
// ((xb - xa) * 2^32 ± (yb - ya - 1)) / (yb - ya) truncated (the magnitude rounded up) and its x on row y
// (xa * 2^32 + 0xFFFFF800 + step * (y - ya)) >> 32; on each row the span runs from the smaller edge x up to,
// not including, the larger; the top row is drawn, the bottom row is not.
template <class F>
void console_triangle(Pt a, Pt b, Pt c, F&& pixel) {
    Pt v[3] = {a, b, c};
    std::stable_sort(v, v + 3, [](const Pt& p, const Pt& q) { return p.y < q.y; });
    auto edge_x = [](Pt from, Pt to, int y) {
        const int64_t dx = to.x - from.x, dy = to.y - from.y;
        const int64_t step = ((dx << 32) + (dx > 0 ? dy - 1 : (dx < 0 ? 1 - dy : 0))) / dy;  // truncates toward zero
        return int((int64_t(from.x) * (int64_t(1) << 32) + 0xFFFFF800 + step * (y - from.y)) >> 32);
    };
    for (int y = v[0].y; y < v[2].y; ++y) {
        const int xl = edge_x(v[0], v[2], y);
        const int xs = y < v[1].y ? edge_x(v[0], v[1], y) : edge_x(v[1], v[2], y);
        for (int x = std::min(xl, xs); x < std::max(xl, xs); ++x) pixel(x, y);
    }
}

// An attribute interpolated over a triangle by the console: 12-bit fixed-point steps from the first vertex,
// gx = trunc(nx * 2^12 / A), gy = trunc(ny * 2^12 / A) (plane numerators over twice the signed area), and
// (c0 * 2^12 + 0x800 + gx * (x - x0) + gy * (y - y0)) >> 12 at a pixel.
int plane_at(Pt p0, Pt p1, Pt p2, int c0, int c1, int c2, int x, int y) {
    const int64_t e1x = p1.x - p0.x, e1y = p1.y - p0.y, e2x = p2.x - p0.x, e2y = p2.y - p0.y;
    const int64_t area = e1x * e2y - e2x * e1y, d1 = c1 - c0, d2 = c2 - c0;
    const int64_t gx = (d1 * e2y - d2 * e1y) * 4096 / area, gy = (d2 * e1x - d1 * e2x) * 4096 / area;
    return int((int64_t(c0) * 4096 + 0x800 + gx * (x - p0.x) + gy * (y - p0.y)) >> 12);
}

int clamp255(int c) { return c < 0 ? 0 : c > 255 ? 255 : c; }

uint16_t rules_texel(int depth, int u, int v) {
    if (depth == 0) return scene_clut(scene_texel(unsigned(u), unsigned(v)));
    if (depth == 1) return rules_clut8(rules_index8(unsigned(u), unsigned(v)));
    return rules_texel15(unsigned(u), unsigned(v));
}

// Additive blend of a semi-transparent texel over the background, per 5-bit channel.
uint16_t blend_add(uint16_t b, uint16_t f) {
    uint16_t out = 0;
    for (int k = 0; k < 3; ++k)
        out = uint16_t(out | std::min(31, ((b >> (5 * k)) & 31) + ((f >> (5 * k)) & 31)) << (5 * k));
    return out;
}

Vram rules_scene() {
    Vram v;
    v.fill(0, 0, SCENE_DISPLAY_W, SCENE_DISPLAY_H, to15(RULES_BG_RGB));
    // The uploads.
    for (unsigned i = 0; i < 16; ++i) v.at(int(i), RULES_CLUT4_Y) = scene_clut(i);
    for (unsigned i = 0; i < 256; ++i) v.at(int(i), RULES_CLUT8_Y) = rules_clut8(i);
    for (int t = 0; t < RULES_TEX_SIZE; ++t) {
        for (int h = 0; h < RULES_TEX_SIZE / 4; ++h) {
            uint16_t word = 0;
            for (int k = 0; k < 4; ++k)
                word = uint16_t(word | scene_texel(unsigned(4 * h + k), unsigned(t)) << (4 * k));
            v.at(int(RULES_PAGE4) * 64 + h, 256 + t) = word;
        }
        for (int h = 0; h < RULES_TEX_SIZE / 2; ++h)
            v.at(int(RULES_PAGE8) * 64 + h, 256 + t) = uint16_t(rules_index8(unsigned(2 * h), unsigned(t)) |
                                                                rules_index8(unsigned(2 * h + 1), unsigned(t)) << 8);
        for (int u = 0; u < RULES_TEX_SIZE; ++u)
            v.at(int(RULES_PAGE15) * 64 + u, 256 + t) = rules_texel15(unsigned(u), unsigned(t));
    }
    // Flipped rectangles: U (X flip) steps down from one right of the given U, V (Y flip) from the given V. Raw texels
    // are written as they are, bit 15 included.
    auto rect = [&](int x0, int y0, int depth, int flips) {
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) {
                const int u = flips & 1 ? RULES_FLIP_UV + 1 - j : RULES_FLIP_UV + j;
                const int t = flips & 2 ? RULES_FLIP_UV - i : RULES_FLIP_UV + i;
                v.at(x0 + j, y0 + i) = rules_texel(depth, u, t);
            }
    };
    for (int depth = 0; depth < 3; ++depth)
        for (int flips = 0; flips < 4; ++flips)
            rect(RULES_FLIP_X + depth * 88 + flips * 20, RULES_FLIP_Y, depth, flips);
    rect(RULES_FIXED_X, RULES_FLIP_Y, 0, 3);
    rect(RULES_QUADRECT_X, RULES_FLIP_Y, 0, 0);  // the quad keeps its own mapping
    // Mask bits: texels carry bit 15 into VRAM (or the force bit sets it); the cover skips those pixels.
    auto cover = [&](int x0, int y0) {
        for (int y = y0 - 4; y < y0 + 20; ++y)
            for (int x = x0 - 4; x < x0 + 20; ++x)
                if (!(v.at(x, y) & 0x8000)) v.at(x, y) = to15(RULES_MASK_COVER_RGB);
    };
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            const uint16_t t = rules_texel15(unsigned(j), unsigned(i));
            v.at(RULES_MASK_PLAIN_X + j, RULES_MASK_Y + i) = t;
            v.at(RULES_MASK_FORCE_X + j, RULES_MASK_Y + i) = uint16_t(t | 0x8000);
            uint16_t& semi = v.at(RULES_MASK_SEMI_X + j, RULES_MASK_Y + i);
            semi = t & 0x8000 ? uint16_t(0x8000 | blend_add(semi, t & 0x7FFF)) : t;
        }
    cover(RULES_MASK_PLAIN_X, RULES_MASK_Y);
    cover(RULES_MASK_FORCE_X, RULES_MASK_Y);
    cover(RULES_MASK_SEMI_X, RULES_MASK_Y);
    // Flat triangles.
    const std::array<int, 6> triangles[2] = {{RULES_TRI1}, {RULES_TRI2}};
    for (const std::array<int, 6>& t : triangles)
        console_triangle({t[0], t[1]}, {t[2], t[3]}, {t[4], t[5]},
                         [&](int x, int y) { v.at(x, y) = to15(RULES_TRI_RGB); });
    // The gouraud quad: its triangles (v0, v1, v2) and (v1, v2, v3), each shaded from its own first vertex.
    const Pt q[4] = {{RULES_GQUAD_X, RULES_GQUAD_Y},
                     {RULES_GQUAD_X + RULES_GQUAD_W, RULES_GQUAD_Y},
                     {RULES_GQUAD_X, RULES_GQUAD_Y + RULES_GQUAD_H},
                     {RULES_GQUAD_X + RULES_GQUAD_W, RULES_GQUAD_Y + RULES_GQUAD_H}};
    const int qr[4] = {0, RULES_GQUAD_RQ, 0, RULES_GQUAD_RQ}, qg[4] = {0, 0, RULES_GQUAD_GQ, RULES_GQUAD_GQ};
    for (int h = 0; h < 2; ++h)
        console_triangle(q[h], q[h + 1], q[h + 2], [&](int x, int y) {
            const int r = plane_at(q[h], q[h + 1], q[h + 2], qr[h], qr[h + 1], qr[h + 2], x, y);
            const int g = plane_at(q[h], q[h + 1], q[h + 2], qg[h], qg[h + 1], qg[h + 2], x, y);
            v.at(x, y) = to15(clamp255(r), clamp255(g), RULES_GQUAD_B);
        });
    // The shaded textured triangle: u, v and the 8-bit colour come from the triangle's planes; each texel
    // channel is multiplied by the colour channel (0x80 = 1.0) and keeps its top five bits; bit 15 stays.
    struct SV {
        int x, y, u, t;
        uint32_t c;
    };
    const SV s[3] = {{RULES_STRI_V0}, {RULES_STRI_V1}, {RULES_STRI_V2}};
    const Pt p0{s[0].x, s[0].y}, p1{s[1].x, s[1].y}, p2{s[2].x, s[2].y};
    console_triangle(p0, p1, p2, [&](int x, int y) {
        auto plane = [&](int a, int b, int c) { return clamp255(plane_at(p0, p1, p2, a, b, c, x, y)); };
        const uint16_t texel = rules_texel15(unsigned(plane_at(p0, p1, p2, s[0].u, s[1].u, s[2].u, x, y) & 255),
                                             unsigned(plane_at(p0, p1, p2, s[0].t, s[1].t, s[2].t, x, y) & 255));
        uint16_t out = texel & 0x8000;
        for (int k = 0; k < 3; ++k) {
            const int c =
                plane(int(s[0].c >> (8 * k)) & 255, int(s[1].c >> (8 * k)) & 255, int(s[2].c >> (8 * k)) & 255);
            out = uint16_t(out | std::min(31, (((texel >> (5 * k)) & 31) * c) >> 7) << (5 * k));
        }
        v.at(x, y) = out;
    });
    v.fill(RULES_MARKER_X, RULES_MARKER_Y, RULES_MARKER_SIZE, RULES_MARKER_SIZE, to15(RULES_MARKER_RGB));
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

// Renders a 15-bit scene program, which must run to its message, and compares both pictures with `want`.
SceneRun check_15bit_scene(const ScratchDir& dir, const std::string& program, const Vram& want) {
    SceneRun s = render(dir, program);
    EXPECT_EQ(s.run.exit_code, 0) << s.run.err;
    if (s.run.exit_code != 0) return s;
    std::string message = program;
    message += " drawn\n";
    EXPECT_EQ(s.run.out, message);
    EXPECT_TRUE(same_picture(want.picture(0, 0, SCENE_DISPLAY_W, SCENE_DISPLAY_H), s.display));
    EXPECT_TRUE(same_picture(want.picture(0, 0, 1024, 512), s.vram));
    return s;
}

TEST(GpuScenes, FlatGouraudTexturedAndFilledPrimitivesOnA15BitDisplay) {
    ScratchDir dir;
    check_15bit_scene(dir, "scene_basic", basic_scene());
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

TEST(GpuScenes, ConsoleRulesForFlipsMaskBitsEdgesShadingAndUnknownCommands) {
    ScratchDir dir;
    const SceneRun s = check_15bit_scene(dir, "scene_rules", rules_scene());
    ASSERT_EQ(s.run.exit_code, 0);
    // Every unknown command was ignored (the last rectangle is drawn and the program ran on to its message),
    // and each was logged exactly once although the program sent it twice.
    std::vector<std::string> expected;
    char line[96];
    for (unsigned op = 0xF0; op <= 0xFE; ++op) {
        std::snprintf(line, sizeof line, "GPU GP0 unknown command 0x%02X (word 0x%02X123456) ignored", op, op);
        expected.push_back(line);
    }
    expected.push_back("GPU GP0 unimplemented command 0x1F (word 0x1F000000) ignored");
    for (unsigned c = 0x0A; c <= 0x0F; ++c) {  // 09h allows the texture-disable bit
        std::snprintf(line, sizeof line, "GPU GP1 unknown command 0x%02X (word 0x%02X000001) ignored", c, c);
        expected.push_back(line);
    }
    for (unsigned c = 0x20; c <= 0x3F; ++c) {
        std::snprintf(line, sizeof line, "GPU GP1 unknown command 0x%02X (word 0x%02X000000) ignored", c, c);
        expected.push_back(line);
    }
    std::vector<std::string> logged;
    std::istringstream err(s.run.err);
    for (std::string l; std::getline(err, l);)
        if (l.rfind("GPU GP", 0) == 0) logged.push_back(l);
    EXPECT_EQ(logged, expected);
}

}  // namespace
