// Software rasteriser triangles: flat, gouraud, textured and shaded-textured, each drawn into VRAM, the
// high-resolution copy and the current wide surface.
//
// The rules, the same for every triangle kind and every target (the OpenGL back end must reproduce them at
// scale 1), are the console's:
//
// Coverage. The vertices are ordered by y (top, middle, bottom; lower index first on ties). Each edge from
// (xa, ya) down to (xb, yb) walks in 32.32 fixed point: its step is ((xb - xa) * 2^32 ± (yb - ya - 1)) /
// (yb - ya) truncated toward zero (the sign that of xb - xa, so the step's magnitude rounds up), and its x on
// row y is (xa * 2^32 + 0xFFFFF800 + step * (y - ya)) >> 32. The long edge runs top to bottom; the short edges
// top to middle (rows above the middle vertex) and middle to bottom. Rows top.y .. bottom.y - 1 are drawn; on
// each the span covers x from the smaller of the two edges' x up to, not including, the larger. A pixel on an
// edge shared by two triangles is therefore drawn by exactly one of them. Triangles with zero area draw nothing.
//
// Attributes. Colour channels (8 bits, from the 24-bit vertex colours) and texture coordinates u, v step in
// 12-bit fixed point from the first vertex sent: with the plane numerators nx, ny and twice the signed area A,
// gx = trunc(nx * 2^12 / A) and gy = trunc(ny * 2^12 / A), and at a pixel the value is
// (c0 * 2^12 + 0x800 + gx * (x - x0) + gy * (y - y0)) >> 12. Texture coordinates are used as they are (the
// page wraps them); colours are kept to 0..255. A gouraud pixel keeps the top five bits of each channel, after
// the dither offset while dithering is on. A textured pixel's texel is multiplied by the 8-bit colour (0x80
// leaves it unchanged) before that reduction, in put_textured.
//
// Enhancements outside the console's rules (never under faithful authority): with perspective weights the
// planes of u*q, v*q and q are evaluated in floating point and divided; with the bilinear filter the texture
// coordinates are the exact planes with their fractions.
#include <algorithm>
#include <utility>

#include "gpu/sw_internal.h"

using namespace sw;

namespace {

enum class Kind { Flat, Gouraud, Textured, ShadedTextured };

// Attribute planes: red, green, blue, u, v.
enum Attr { kRed, kGreen, kBlue, kU, kV, kAttrs };

// Vertex coordinates beyond this (in any target) are refused: the decoder never sends them, and it keeps every
// product of the exact plane arithmetic inside 64 bits.
constexpr int kMaxCoord = 1 << 20;

struct Vertex {
    int x, y;
    int a[kAttrs];  // 0..255
    float q;        // perspective weight
};

// One attribute's 12-bit fixed-point gradients over a triangle, from its first vertex.
struct Gradient {
    int64_t c0, gx, gy;
};

struct TriangleSetup {
    int x0, y0;    // the first vertex
    int64_t area;  // twice the signed area, non-zero
    Gradient grad[kAttrs];
    int64_t nx[kAttrs], ny[kAttrs];  // plane numerators, for the exact planes of the enhancements
    // Perspective planes (floating point): u*q, v*q, q at vertex 0 and their gradients.
    double pq0[3], pqdx[3], pqdy[3];
};

// Builds the gradient set of a triangle. Returns false for a triangle of zero area.
bool setup_triangle(const Vertex* v, bool perspective, TriangleSetup& s) {
    const int64_t e1x = int64_t(v[1].x) - v[0].x, e1y = int64_t(v[1].y) - v[0].y;
    const int64_t e2x = int64_t(v[2].x) - v[0].x, e2y = int64_t(v[2].y) - v[0].y;
    const int64_t area = e1x * e2y - e2x * e1y;
    if (area == 0) return false;
    s.x0 = v[0].x;
    s.y0 = v[0].y;
    s.area = area;
    for (int i = 0; i < kAttrs; ++i) {
        const int64_t d1 = int64_t(v[1].a[i]) - v[0].a[i], d2 = int64_t(v[2].a[i]) - v[0].a[i];
        s.nx[i] = d1 * e2y - d2 * e1y;
        s.ny[i] = d2 * e1x - d1 * e2x;
        s.grad[i] = Gradient{v[0].a[i], s.nx[i] * 4096 / area, s.ny[i] * 4096 / area};
    }
    if (perspective) {
        const double a = double(area);
        for (int k = 0; k < 3; ++k) {
            double c[3];
            for (int i = 0; i < 3; ++i) c[i] = k == 2 ? double(v[i].q) : double(v[i].a[kU + k]) * double(v[i].q);
            const double d1 = c[1] - c[0], d2 = c[2] - c[0];
            s.pq0[k] = c[0];
            s.pqdx[k] = (d1 * double(e2y) - d2 * double(e1y)) / a;
            s.pqdy[k] = (d2 * double(e1x) - d1 * double(e2x)) / a;
        }
    }
    return true;
}

// Walks one attribute along a row in 12-bit fixed point (value = acc >> 12).
struct AttrWalk {
    int64_t acc, gx;
    void start(const Gradient& g, const TriangleSetup& s, int x, int y) {
        acc = g.c0 * 4096 + 0x800 + g.gx * int64_t(x - s.x0) + g.gy * int64_t(y - s.y0);
        gx = g.gx;
    }
    void step() { acc += gx; }
    int value() const { return int(acc >> 12); }
    int colour() const {
        const int v = value();
        return v < 0 ? 0 : (v > 255 ? 255 : v);
    }
};

// The exact plane of an attribute at a pixel, with its fraction (texture filtering and perspective only).
float exact_plane(const TriangleSetup& s, int i, int x, int y) {
    return float(double(s.grad[i].c0) +
                 (double(s.nx[i]) * double(x - s.x0) + double(s.ny[i]) * double(y - s.y0)) / double(s.area));
}

// An edge of the coverage walk.
struct Edge {
    __int128 base;  // xa * 2^32 + 0xFFFFF800
    __int128 step;
    int ya;
    void set(const Vertex& a, const Vertex& b) {
        ya = a.y;
        const int64_t dy = int64_t(b.y) - a.y;
        const int64_t dx = int64_t(b.x) - a.x;
        step = 0;
        if (dy > 0) {
            const __int128 adj = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
            step = (((__int128)dx << 32) + adj) / dy;
        }
        base = ((__int128)a.x << 32) + 0xFFFFF800;
    }
    int x_at(int y) const { return int((base + step * (y - ya)) >> 32); }
};

struct Setup {
    Kind kind;
    bool perspective;
    bool filter;
    int clut_x, clut_y, texpage;
    uint16_t flat_colour;
    int raw;
};

template <Kind K>
void scan(const SwRasterTarget& t, const Vertex* vin, const Setup& st) {
    for (int i = 0; i < 3; ++i)
        if (vin[i].x < -kMaxCoord || vin[i].x > kMaxCoord || vin[i].y < -kMaxCoord || vin[i].y > kMaxCoord) return;
    TriangleSetup ts;
    if (!setup_triangle(vin, K != Kind::Flat && K != Kind::Gouraud && st.perspective, ts)) return;
    const Vertex* v[3] = {&vin[0], &vin[1], &vin[2]};
    // Stable order by y: ties keep the lower index first.
    if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    if (v[2]->y < v[1]->y) {
        std::swap(v[1], v[2]);
        if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    }
    const Vertex& top = *v[0];
    const Vertex& mid = *v[1];
    const Vertex& bot = *v[2];
    if (top.y >= bot.y) return;
    Edge longe, s1, s2;
    longe.set(top, bot);
    s1.set(top, mid);
    s2.set(mid, bot);
    const int y0 = std::max({top.y, t.clip_top, 0});
    const int y1 = std::min({bot.y - 1, t.clip_bottom, t.height - 1});
    const float off = filter_offset(t.scale);
    constexpr bool shaded = K == Kind::Gouraud || K == Kind::ShadedTextured;
    constexpr bool textured = K == Kind::Textured || K == Kind::ShadedTextured;
    const bool exact_uv = textured && !st.perspective && !st.filter;
    const bool dither = (K == Kind::Gouraud || (textured && !st.raw)) && g_dither;
    for (int y = y0; y <= y1; ++y) {
        const int xe = longe.x_at(y);
        const int xs = (y < mid.y ? s1 : s2).x_at(y);
        const int xa = std::max({std::min(xe, xs), t.clip_left, 0});
        const int xb = std::min({std::max(xe, xs) - 1, t.clip_right, t.width - 1});
        if (xa > xb) continue;
        if constexpr (K == Kind::Flat) {
            for (int x = xa; x <= xb; ++x) put_pixel(t, x, y, st.flat_colour);
            continue;
        }
        AttrWalk w[kAttrs];
        if constexpr (shaded)
            for (int i = kRed; i <= kBlue; ++i) w[i].start(ts.grad[i], ts, xa, y);
        if constexpr (textured)
            for (int i = kU; i <= kV; ++i) w[i].start(ts.grad[i], ts, xa, y);
        for (int x = xa; x <= xb; ++x) {
            if constexpr (K == Kind::Gouraud) {
                const int d = dither ? dither_at(t, x, y) : 0;
                put_pixel(t, x, y,
                          uint16_t(reduce8(w[kRed].colour(), d) | reduce8(w[kGreen].colour(), d) << 5 |
                                   reduce8(w[kBlue].colour(), d) << 10));
            } else if constexpr (textured) {
                uint16_t texel;
                if (exact_uv) {
                    texel = texel_fetch(w[kU].value() & 0xFF, w[kV].value() & 0xFF, st.texpage, st.clut_x, st.clut_y);
                } else {
                    float u = exact_plane(ts, kU, x, y), vv = exact_plane(ts, kV, x, y);
                    if (st.perspective) {
                        const double dx = double(x - ts.x0), dy = double(y - ts.y0);
                        const double q = ts.pq0[2] + ts.pqdx[2] * dx + ts.pqdy[2] * dy;
                        if (q > 1e-12) {
                            u = float((ts.pq0[0] + ts.pqdx[0] * dx + ts.pqdy[0] * dy) / q);
                            vv = float((ts.pq0[1] + ts.pqdx[1] * dx + ts.pqdy[1] * dy) / q);
                        }
                    }
                    if (st.filter) {
                        texel = texel_fetch_bilinear(u + off, vv + off, st.texpage, st.clut_x, st.clut_y);
                    } else {
                        const int iu = u <= 0.0f ? 0 : (u >= 255.0f ? 255 : int(u));
                        const int iv = vv <= 0.0f ? 0 : (vv >= 255.0f ? 255 : int(vv));
                        texel = texel_fetch(iu, iv, st.texpage, st.clut_x, st.clut_y);
                    }
                }
                if constexpr (K == Kind::Textured)
                    put_textured(t, x, y, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture, dither);
                else
                    put_textured(t, x, y, texel, w[kRed].colour(), w[kGreen].colour(), w[kBlue].colour(), st.raw,
                                 dither);
            }
            if constexpr (shaded)
                for (int i = kRed; i <= kBlue; ++i) w[i].step();
            if constexpr (textured)
                for (int i = kU; i <= kV; ++i) w[i].step();
        }
    }
}

int round_precise(int s, int32_t p) {
    const int64_t v = int64_t(s) * p;
    return v >= 0 ? int((v + 0x8000) >> 16) : -int((0x8000 - v) >> 16);
}

template <Kind K>
void draw_all_targets(const Vertex* vtx, const Setup& st) {
    // VRAM, with the integer vertices.
    scan<K>(vram_target(), vtx, st);
    const int s = g_scale;
    Vertex mapped[3];
    if (g_hr) {
        for (int i = 0; i < 3; ++i) {
            mapped[i] = vtx[i];
            if (g_precise_valid) {
                mapped[i].x = round_precise(s, g_precise_x16[i]);
                mapped[i].y = round_precise(s, g_precise_y16[i]);
            } else {
                mapped[i].x = s * vtx[i].x;
                mapped[i].y = s * vtx[i].y;
            }
        }
        scan<K>(hires_target(), mapped, st);
    }
    if (wide_view().surface) {
        const bool stretch = !g_precise_valid && backdrop_stretch_applies();
        for (int i = 0; i < 3; ++i) {
            mapped[i] = vtx[i];
            if (g_precise_valid) {
                mapped[i].x = round_precise(s, g_precise_x16[i]) + s * wide_shift();
                mapped[i].y = round_precise(s, g_precise_y16[i]);
            } else {
                const int x = stretch ? backdrop_stretch_x(vtx[i].x) : vtx[i].x;
                mapped[i].x = s * (x + wide_shift());
                mapped[i].y = s * vtx[i].y;
            }
        }
        scan<K>(wide_target(), mapped, st);
    }
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

bool zero_area(int x0, int y0, int x1, int y1, int x2, int y2) {
    return int64_t(x1 - x0) * int64_t(y2 - y0) == int64_t(x2 - x0) * int64_t(y1 - y0);
}

void set_colour(Vertex& v, uint32_t c24) {
    v.a[kRed] = int(c24 & 0xFF);
    v.a[kGreen] = int((c24 >> 8) & 0xFF);
    v.a[kBlue] = int((c24 >> 16) & 0xFF);
}

void set_texture(Vertex* v, const int* us, const int* vs) {
    for (int i = 0; i < 3; ++i) {
        v[i].a[kU] = us[i] & 0xFF;
        v[i].a[kV] = vs[i] & 0xFF;
        v[i].q = g_perspective_q[i];
    }
}

// Textured kinds: nothing is drawn for a zero-area triangle (the precise and perspective data are still
// consumed); the filter's UV limits come from the integer vertices.
bool textured_prologue(const int* xs, const int* ys, const int* us, const int* vs) {
    if (zero_area(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2])) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        return false;
    }
    if (g_texture_filter) tri_uv_limits(xs, ys, us, vs);
    return true;
}

}  // namespace

extern "C" {

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    const Vertex v[3] = {{x0, y0, {}, 0}, {x1, y1, {}, 0}, {x2, y2, {}, 0}};
    draw_all_targets<Kind::Flat>(v, Setup{Kind::Flat, false, false, 0, 0, 0, colour, 0});
}

void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    Vertex v[3] = {{x0, y0, {}, 0}, {x1, y1, {}, 0}, {x2, y2, {}, 0}};
    set_colour(v[0], c0);
    set_colour(v[1], c1);
    set_colour(v[2], c2);
    draw_all_targets<Kind::Gouraud>(v, Setup{Kind::Gouraud, false, false, 0, 0, 0, 0, 0});
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, int clut_x, int clut_y, int texpage) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (!textured_prologue(xs, ys, us, vs)) return;
    Vertex v[3] = {{x0, y0, {}, 0}, {x1, y1, {}, 0}, {x2, y2, {}, 0}};
    set_texture(v, us, vs);
    draw_all_targets<Kind::Textured>(v, Setup{Kind::Textured, g_perspective_valid != 0, g_texture_filter != 0, clut_x,
                                              clut_y, texpage, 0, g_raw_texture});
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                      int texpage, int raw) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (!textured_prologue(xs, ys, us, vs)) return;
    Vertex v[3] = {{x0, y0, {}, 0}, {x1, y1, {}, 0}, {x2, y2, {}, 0}};
    set_texture(v, us, vs);
    set_colour(v[0], c0);
    set_colour(v[1], c1);
    set_colour(v[2], c2);
    draw_all_targets<Kind::ShadedTextured>(v, Setup{Kind::ShadedTextured, g_perspective_valid != 0,
                                                    g_texture_filter != 0, clut_x, clut_y, texpage, 0, raw});
}

}  // extern "C"
