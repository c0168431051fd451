// Software rasteriser triangles: flat, gouraud, textured and shaded-textured, each drawn into VRAM, the
// high-resolution copy and the current wide surface.
//
// The rules, the same for every triangle kind and every target (the OpenGL back end must reproduce them):
//
// Coverage. The vertices are ordered by y (top, middle, bottom; lower index first on ties). Each edge from
// (xa, ya) down to (xb, yb) walks in 32.32 fixed point: it starts at xa * 2^32 exactly and steps by
// (xb - xa) * 2^32 / (yb - ya), the division truncated toward zero. A row's edge x is that value rounded down
// (arithmetic shift). The long edge runs top to bottom; the short edges top to middle (rows above the middle
// vertex) and middle to bottom. The side of the long edge is decided once per triangle by the middle vertex.
// Rows top.y .. bottom.y - 1 are drawn; on each the span covers x from the left edge's x up to, not
// including, the right edge's x. Triangles with zero area draw nothing.
//
// Attributes. Colour channels (8 bits, from the 24-bit vertex colours) and texture coordinates u, v share one
// set of gradients per triangle: each attribute is the plane through its three vertex values, evaluated at the
// pixel's integer coordinates exactly (a rational number), rounded down and clamped to 0..255. Because the
// value depends only on the plane, the two triangles of a quad whose attributes lie in one plane agree pixel
// for pixel across their shared diagonal. The fill rule can reach one pixel past a sloped left edge, where the
// plane is extrapolated; the clamp keeps a texture coordinate just below 0 from wrapping to the far side of
// the page there. A gouraud pixel keeps the top five bits of each channel (no
// dithering). A textured pixel's texel is multiplied by the 8-bit colour (0x80 leaves it unchanged) before
// that reduction, in put_textured.
//
// Enhancements outside the console's rules (never under faithful authority): with perspective weights the
// planes of u*q, v*q and q are evaluated in floating point and divided; with the bilinear filter the plane
// value keeps its fraction.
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

inline int64_t floor_div(int64_t n, int64_t d) {  // d > 0
    int64_t q = n / d;
    if ((n % d) != 0 && n < 0) --q;
    return q;
}

// One attribute's plane over a triangle: value(x, y) = (c0 * area + nx * (x - x0) + ny * (y - y0)) / area,
// with area > 0 (twice the triangle's area; the orientation is folded into nx and ny).
struct Plane {
    int64_t c0, nx, ny;
};

struct TriangleSetup {
    int x0, y0;    // the reference vertex (vertex 0)
    int64_t area;  // > 0
    Plane plane[kAttrs];
    // Perspective planes (floating point): u*q, v*q, q at vertex 0 and their gradients.
    double pq0[3], pqdx[3], pqdy[3];
};

// Walks one plane along a row: q is the value rounded down, r the remainder (0 <= r < area).
struct PlaneWalk {
    int64_t q, r, qx, rx;
    void start(const Plane& p, const TriangleSetup& s, int x, int y) {
        const int64_t n = p.c0 * s.area + p.nx * int64_t(x - s.x0) + p.ny * int64_t(y - s.y0);
        q = floor_div(n, s.area);
        r = n - q * s.area;
        qx = floor_div(p.nx, s.area);
        rx = p.nx - qx * s.area;
    }
    void step(int64_t area) {
        r += rx;
        const int64_t carry = r >= area;  // branch-free: the carry pattern of a slope is irregular
        q += qx + carry;
        r -= area & -carry;
    }
    int clamped() const { return q < 0 ? 0 : (q > 255 ? 255 : int(q)); }
    float real(int64_t area) const { return float(double(q) + double(r) / double(area)); }
};

// Builds the gradient set of a triangle. Returns false for a triangle of zero area.
bool setup_triangle(const Vertex* v, bool perspective, TriangleSetup& s) {
    const int64_t e1x = int64_t(v[1].x) - v[0].x, e1y = int64_t(v[1].y) - v[0].y;
    const int64_t e2x = int64_t(v[2].x) - v[0].x, e2y = int64_t(v[2].y) - v[0].y;
    int64_t area = e1x * e2y - e2x * e1y;
    if (area == 0) return false;
    const int64_t sign = area < 0 ? -1 : 1;
    s.x0 = v[0].x;
    s.y0 = v[0].y;
    s.area = area * sign;
    for (int i = 0; i < kAttrs; ++i) {
        const int64_t d1 = int64_t(v[1].a[i]) - v[0].a[i], d2 = int64_t(v[2].a[i]) - v[0].a[i];
        s.plane[i] = Plane{v[0].a[i], (d1 * e2y - d2 * e1y) * sign, (d2 * e1x - d1 * e2x) * sign};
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

// An edge of the coverage walk.
struct Edge {
    int64_t base;  // xa * 2^32
    int64_t step;  // truncated toward zero
    int ya;
    void set(const Vertex& a, const Vertex& b) {
        ya = a.y;
        const int64_t dy = int64_t(b.y) - a.y;
        const int64_t dx = int64_t(b.x) - a.x;
        step = dy > 0 ? int64_t(((__int128)dx << 32) / dy) : 0;
        base = int64_t(a.x) * (int64_t(1) << 32);
    }
    int x_at(int y) const { return int(((__int128)base + (__int128)step * (y - ya)) >> 32); }
};

struct Setup {
    Kind kind;
    bool perspective;
    bool filter;
    int clut_x, clut_y, texpage;
    uint16_t flat_colour;
    int raw;
};

inline uint16_t colour15_of(int r8, int g8, int b8) { return uint16_t((r8 >> 3) | (g8 >> 3) << 5 | (b8 >> 3) << 10); }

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
    // The long edge is on the left when the middle vertex lies to its right.
    const int64_t side = (int64_t(bot.x) - top.x) * (int64_t(mid.y) - top.y) -
                         (int64_t(bot.y) - top.y) * (int64_t(mid.x) - top.x);
    if (side == 0) return;
    const bool long_left = side < 0;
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
    for (int y = y0; y <= y1; ++y) {
        const Edge& se = y < mid.y ? s1 : s2;
        const int xl = long_left ? longe.x_at(y) : se.x_at(y);
        const int xr = long_left ? se.x_at(y) : longe.x_at(y);
        const int xa = std::max({xl, t.clip_left, 0});
        const int xb = std::min({xr - 1, t.clip_right, t.width - 1});
        if (xa > xb) continue;
        if constexpr (K == Kind::Flat) {
            for (int x = xa; x <= xb; ++x) put_pixel(t, x, y, st.flat_colour);
            continue;
        }
        PlaneWalk w[kAttrs];
        if constexpr (shaded)
            for (int i = kRed; i <= kBlue; ++i) w[i].start(ts.plane[i], ts, xa, y);
        if constexpr (textured)
            for (int i = kU; i <= kV; ++i) w[i].start(ts.plane[i], ts, xa, y);
        for (int x = xa; x <= xb; ++x) {
            if constexpr (K == Kind::Gouraud) {
                put_pixel(t, x, y, colour15_of(w[kRed].clamped(), w[kGreen].clamped(), w[kBlue].clamped()));
            } else if constexpr (textured) {
                uint16_t texel;
                if (exact_uv) {
                    texel = texel_fetch(w[kU].clamped(), w[kV].clamped(), st.texpage, st.clut_x, st.clut_y);
                } else {
                    float u = w[kU].real(ts.area), vv = w[kV].real(ts.area);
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
                    put_textured(t, x, y, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
                else
                    put_textured(t, x, y, texel, w[kRed].clamped(), w[kGreen].clamped(), w[kBlue].clamped(), st.raw);
            }
            if constexpr (shaded)
                for (int i = kRed; i <= kBlue; ++i) w[i].step(ts.area);
            if constexpr (textured)
                for (int i = kU; i <= kV; ++i) w[i].step(ts.area);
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
    if (g_wide_cur) {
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

void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2) {
    Vertex v[3] = {{x0, y0, {}, 0}, {x1, y1, {}, 0}, {x2, y2, {}, 0}};
    set_colour(v[0], c0);
    set_colour(v[1], c1);
    set_colour(v[2], c2);
    draw_all_targets<Kind::Gouraud>(v, Setup{Kind::Gouraud, false, false, 0, 0, 0, 0, 0});
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, int clut_x, int clut_y, int texpage) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (!textured_prologue(xs, ys, us, vs)) return;
    Vertex v[3] = {{x0, y0, {}, 0}, {x1, y1, {}, 0}, {x2, y2, {}, 0}};
    set_texture(v, us, vs);
    draw_all_targets<Kind::Textured>(
        v, Setup{Kind::Textured, g_perspective_valid != 0, g_texture_filter != 0, clut_x, clut_y, texpage, 0, 0});
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x,
                                      int clut_y, int texpage, int raw) {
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
