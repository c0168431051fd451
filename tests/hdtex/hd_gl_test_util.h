// Shared by the GL texture-pack tests: GP0 words through the GPU front end, uploads, and the drawn picture read
// back from the scaled surface.
#pragma once

#include <initializer_list>
#include <vector>

#include "../gl/gl_test_util.h"

namespace hdgl {

inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(0x1F801810u);
        gpu_write_gp0(w);
    }
}
inline uint32_t xy(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

inline void upload(int x, int y, int w, int h, const std::vector<uint16_t>& words) {
    gp0({0xA0000000u, xy(x, y), xy(w, h)});
    for (size_t i = 0; i < words.size(); i += 2)
        gp0({uint32_t(words[i]) | uint32_t(i + 1 < words.size() ? words[i + 1] : 0) << 16});
}

// An 8-bit texture of 16 x 32 words and a 4-bit one of 8 x 32 words whose indices run through their CLUTs.
inline std::vector<uint16_t> tex8() {
    std::vector<uint16_t> w;
    for (int v = 0; v < 32; ++v)
        for (int k = 0; k < 16; ++k) w.push_back(uint16_t(((2 * k + v) & 255) | ((2 * k + 1 + 3 * v) & 255) << 8));
    return w;
}
inline std::vector<uint16_t> tex4() {
    std::vector<uint16_t> w;
    for (int v = 0; v < 32; ++v)
        for (int k = 0; k < 8; ++k) {
            uint16_t x = 0;
            for (int n = 0; n < 4; ++n) x |= uint16_t(((4 * k + n + v) & 15) << (4 * n));
            w.push_back(x);
        }
    return w;
}

// The drawn picture of an area from the scaled surface, as 15-bit colours (without the mask bit) per VRAM pixel;
// a pixel whose scale x scale block is not of one colour reads 0xFFFF.
inline std::vector<uint16_t> peek(int ax, int ay, int aw, int ah) {
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    const int k = info.effective_scale > 0 ? info.effective_scale : 1;
    std::vector<uint32_t> argb(size_t(aw) * ah * size_t(k * k));
    int w = 0, h = 0;
    EXPECT_GT(gl_renderer_read_display_hires(ax, ay, aw, ah, argb.data(), int(argb.size()), &w, &h), 0);
    EXPECT_EQ(w, aw * k);
    auto rgb15 = [](uint32_t c) {
        auto five = [](uint32_t v) { return (v * 31 + 127) / 255; };
        return uint16_t(five((c >> 16) & 0xFF) | five((c >> 8) & 0xFF) << 5 | five(c & 0xFF) << 10);
    };
    std::vector<uint16_t> out(size_t(aw) * ah);
    for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x) {
            const uint32_t first = argb[size_t(y * k) * size_t(w) + size_t(x * k)];
            bool same = true;
            for (int j = 0; j < k; ++j)
                for (int i = 0; i < k; ++i)
                    same = same && argb[size_t(y * k + j) * size_t(w) + size_t(x * k + i)] == first;
            out[size_t(y) * aw + size_t(x)] = same ? rgb15(first) : 0xFFFF;
        }
    return out;
}

}  // namespace hdgl
