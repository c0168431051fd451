// The picture a scale change must leave in the high-resolution surface, modelled texel by texel on the CPU:
// guest pixels inside a kept area follow the rescale rule (each keeps its block, texels inside it map
// proportionally), the others take the top-left texel of their old block (the 1x copy enlarged).
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace rescale_model
