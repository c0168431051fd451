// The picture a scale change must leave in the high-resolution surface, modelled texel by texel on the CPU:
// guest pixels inside a kept area follow the rescale rule (each keeps its block, texels inside it map
// proportionally), the others take the top-left texel of their old block (the 1x copy enlarged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rescale_model {

struct Rect {
    int x, y, w, h;
    bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// A surface's picture: `cols` guest columns by 512 lines at `scale`, RGBA words.
struct Picture {
    int scale = 1, cols = 1024;
    std::vector<uint32_t> px;
    int width() const { return cols * scale; }
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(width()) + size_t(x)]; }
};

inline Picture rescaled(const Picture& old, int to, const std::vector<Rect>& kept) {
    Picture n{to, old.cols, {}};
    n.px.resize(size_t(n.width()) * 512 * size_t(to));
    for (int y = 0; y < 512 * to; ++y)
        for (int x = 0; x < n.width(); ++x) {
            const int gx = x / to, gy = y / to;
            int sx = gx * old.scale, sy = gy * old.scale;
            for (const Rect& r : kept)
                if (r.holds(gx, gy)) {
                    sx += (x - gx * to) * old.scale / to;
                    sy += (y - gy * to) * old.scale / to;
                    break;
                }
            n.px[size_t(y) * size_t(n.width()) + size_t(x)] = old.at(sx, sy);
        }
    return n;
}

// A texel unique in a surface of up to 4096 x 4096.
inline uint32_t unique_texel(int x, int y) {
    const uint32_t hi = uint32_t((x >> 8) & 15) | uint32_t((y >> 8) & 15) << 4;
    return uint32_t(x & 255) | uint32_t(y & 255) << 8 | hi << 16 | 0xFF000000u;
}

inline Picture unique_picture(int scale, int cols) {
    Picture p{scale, cols, {}};
    p.px.resize(size_t(p.width()) * 512 * size_t(scale));
    for (int y = 0; y < 512 * scale; ++y)
        for (int x = 0; x < p.width(); ++x) p.px[size_t(y) * size_t(p.width()) + size_t(x)] = unique_texel(x, y);
    return p;
}

// Compares the guest columns [x0, x1) of a surface with the expected picture: empty when equal, else the
// count of texels that differ and the first few.
inline std::string differences(const Picture& want, const Picture& got, int x0, int x1) {
    if (got.px.size() != want.px.size()) return "sizes differ";
    size_t n = 0;
    std::string first;
    for (int y = 0; y < 512 * want.scale; ++y)
        for (int x = x0 * want.scale; x < x1 * want.scale; ++x) {
            if (got.at(x, y) == want.at(x, y)) continue;
            if (n++ < 4) {
                char line[96];
                std::snprintf(line, sizeof line, " (%d,%d) got %08x want %08x", x, y, got.at(x, y), want.at(x, y));
                first += line;
            }
        }
    return n ? std::to_string(n) + " texels differ:" + first : std::string();
}

}  // namespace rescale_model
