// A window of 400 x 240 with a 4:3 picture pillarboxed at x 40..359, its read-back, and the scenes the
// post-effect and blending tests share.
#pragma once

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <vector>

#include "gl/gl_functions.h"
#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "gl_test_util.h"

namespace gltest {

inline constexpr int kW = 400, kH = 240;  // a 4:3 picture pillarboxed at x 40..359

class GlPostfx : public ::testing::Test {
protected:
    SDL_Window* window_ = nullptr;
    // At scale 1 flat triangles take the exact-coverage path, which carries no 3D flag: bloom scenes use 2.
    int scale_ = 1;

    void SetUp() override {
        unsetenv("PSX_BLOOM");
        SDL_Window* probe = gltest::make_window();
        ASSERT_NE(probe, nullptr);
        SDL_DestroyWindow(probe);
        window_ = SDL_CreateWindow("gl postfx test", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr);
        GL_BACKEND.set_scale(scale_);
        ASSERT_TRUE(gl_renderer_init_context(window_));
        gpu_reset_state(1);
        gr_install_backend_for_test(&GL_BACKEND, 1);
        gr_init(gpu_get_vram());
        gr_set_draw_area(0, 0, 1023, 511);
    }
    void TearDown() override {
        gl_renderer_set_bloom(0.0f);
        gl_renderer_set_post_shader("");
        gl_renderer_set_post_aa(0);
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        if (window_) SDL_DestroyWindow(window_);
    }

    // The window, rows top first, as 0x00RRGGBB.
    std::vector<uint32_t> window_pixels() { return gltest::read_window(kW, kH); }
    std::vector<uint32_t> present() {
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        return window_pixels();
    }
};

inline int ch(uint32_t p, int c) { return int(p >> (16 - 8 * c)) & 0xFF; }

// Blocks of colour with sharp edges and a gradient, so both the blur and the saturation have work.
inline void upload_blocks() {
    std::vector<uint16_t> words(size_t(320) * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const int r = (x / 40) * 4 % 32, g = (y / 30) * 4 % 32, b = (x + y) / 20 % 32;
            words[size_t(y) * 320 + x] = uint16_t(r | g << 5 | b << 10);
        }
    gr_vram_transfer_in(0, 0, 320, 240, words.data());
}

// A white square at VRAM 140..179 x 100..139: two 3D triangles or one 2D rectangle.
inline void bright_square(bool bright_is_3d) {
    if (bright_is_3d) {
        gr_set_precise_triangle(1, 140 << 16, 100 << 16, 180 << 16, 100 << 16, 140 << 16, 140 << 16);
        gr_set_depth_triangle(1, 1500, 1500, 1500);
        gr_draw_flat_triangle(140, 100, 180, 100, 140, 140, 0x7FFF);
        gr_set_precise_triangle(1, 180 << 16, 100 << 16, 180 << 16, 140 << 16, 140 << 16, 140 << 16);
        gr_set_depth_triangle(1, 1500, 1500, 1500);
        gr_draw_flat_triangle(180, 100, 180, 140, 140, 140, 0x7FFF);
    } else {
        gr_draw_flat_rect(140, 100, 40, 40, 0x7FFF);
    }
}

// A dark 3D floor (over the whole picture, or the box x0..x1 x y0..y1) with, in the middle, the white square.
inline void bloom_scene(bool bright_is_3d, int x0 = 0, int y0 = 0, int x1 = 320, int y1 = 240) {
    gr_fill_rect(0, 0, 320, 240, 0x0000);
    gr_set_precise_triangle(1, x0 << 16, y0 << 16, x1 << 16, y0 << 16, x0 << 16, y1 << 16);
    gr_set_depth_triangle(1, 2000, 2000, 2000);
    gr_draw_flat_triangle(x0, y0, x1, y0, x0, y1, 0x1084);
    gr_set_precise_triangle(1, x1 << 16, y0 << 16, x1 << 16, y1 << 16, x0 << 16, y1 << 16);
    gr_set_depth_triangle(1, 2000, 2000, 2000);
    gr_draw_flat_triangle(x1, y0, x1, y1, x0, y1, 0x1084);
    bright_square(bright_is_3d);
}

// How much brighter the floor around the bright square is than without bloom (summed over a ring of pixels
// 2 to 8 pixels outside it, all channels).
inline int glow_around(const std::vector<uint32_t>& with, const std::vector<uint32_t>& without) {
    int sum = 0;
    for (int y = 100 - 8; y < 140 + 8; ++y)
        for (int x = 140 - 8; x < 180 + 8; ++x) {
            const bool inside = x >= 140 - 2 && x < 180 + 2 && y >= 100 - 2 && y < 140 + 2;
            if (inside) continue;
            const size_t i = size_t(y) * kW + (x + 40);
            for (int k = 0; k < 3; ++k) sum += ch(with[i], k) - ch(without[i], k);
        }
    return sum;
}

}  // namespace gltest
