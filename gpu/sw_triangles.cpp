// Software rasteriser triangles: flat, gouraud, textured and shaded-textured, each drawn into VRAM, the
// high-resolution copy and the current wide surface with one 32.32 fixed-point scan-line walk.
#include <algorithm>
#include <utility>

#include "gpu/sw_internal.h"

using namespace sw;

namespace {

enum class Kind { Flat, Gouraud, Textured, ShadedTextured };

// Per-vertex attributes: gouraud r, g, b; textured u, v, (u*q, v*q, q); shaded-textured u, v, r, g, b, (uq, vq, q).
constexpr int kMaxAttrs = 8;

struct Vertex {
    int x, y;
    float a[kMaxAttrs];
};

struct Edge {
    int64_t base;  // xa * 2^32 + 0xFFFFF800
    int64_t step;
    int ya, height;
    const Vertex* from;
    const Vertex* to;

    void set(const Vertex& a, const Vertex& b) {
        from = &a, to = &b;
        ya = a.y;
        const int64_t dy = int64_t(b.y) - a.y;
        const int64_t dx = int64_t(b.x) - a.x;
        if (dy > 0) {
            const int64_t adj = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
            step = int64_t(((__int128)dx * ((__int128)1 << 32) + adj) / dy);
        } else {
            step = 0;
        }
        height = dy > 0 ? int(dy) : 1;
        base = int64_t(a.x) * (int64_t(1) << 32) + int64_t(0xFFFFF800);
    }
    int x_at(int y) const { return int(((__int128)base + (__int128)step * (y - ya)) >> 32); }
};

struct Setup {
    Kind kind;
    int nattrs;
    bool perspective;
    bool filter;
    int clut_x, clut_y, texpage;
    uint16_t flat_colour;
    int raw;
};

inline int clamp31(int c) { return c <= 0 ? 0 : (c > 31 ? 31 : c); }

template <Kind K>
void scan(const SwRasterTarget& t, const Vertex* vin, const Setup& st) {
    const Vertex* v[3] = {&vin[0], &vin[1], &vin[2]};
    // Stable order by y without allocating: ties keep the lower index first.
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
    const int n = st.nattrs;
    const float off = filter_offset(t.scale);
    for (int y = y0; y <= y1; ++y) {
        const Edge& se = y < mid.y ? s1 : s2;
        const int xl = longe.x_at(y);
        const int xs = se.x_at(y);
        if (xl == xs) continue;
        // Attributes along both edges at this row.
        float al[kMaxAttrs], as[kMaxAttrs];
        {
            const float tl = float(y - longe.ya) / float(longe.height);
            const float ts = float(y - se.ya) / float(se.height);
            for (int i = 0; i < n; ++i) {
                const float dl = longe.to->a[i] - longe.from->a[i];
                const float ds = se.to->a[i] - se.from->a[i];
                if (K == Kind::Gouraud) {
                    al[i] = longe.from->a[i] + float(int(tl * dl));
                    as[i] = se.from->a[i] + float(int(ts * ds));
                } else {
                    al[i] = longe.from->a[i] + tl * dl;
                    as[i] = se.from->a[i] + ts * ds;
                }
            }
        }
        const bool long_left = xl < xs;
        const int xleft = long_left ? xl : xs;
        const int xright = long_left ? xs : xl;
        const float* aL = long_left ? al : as;
        const float* aR = long_left ? as : al;
        const int xa = std::max({xleft, t.clip_left, 0});
        const int xb = std::min({xright - 1, t.clip_right, t.width - 1});
        if (xa > xb) continue;
        const float w = float(xright - xleft);
        for (int x = xa; x <= xb; ++x) {
            if constexpr (K == Kind::Flat) {
                put_pixel(t, x, y, st.flat_colour);
            } else if constexpr (K == Kind::Gouraud) {
                const float s = float(x - xleft) / w;
                const int r = clamp31(int(aL[0]) + int(s * (aR[0] - aL[0])));
                const int g = clamp31(int(aL[1]) + int(s * (aR[1] - aL[1])));
                const int b = clamp31(int(aL[2]) + int(s * (aR[2] - aL[2])));
                put_pixel(t, x, y, uint16_t(r | g << 5 | b << 10));
            } else {
                const float s = float(x - xleft) / w;
                float u = aL[0] + s * (aR[0] - aL[0]);
                float vv = aL[1] + s * (aR[1] - aL[1]);
                const int pq = K == Kind::Textured ? 2 : 5;  // index of u*q
                if (st.perspective) {
                    const float q = aL[pq + 2] + s * (aR[pq + 2] - aL[pq + 2]);
                    if (q > 1e-12f) {
                        u = (aL[pq] + s * (aR[pq] - aL[pq])) / q;
                        vv = (aL[pq + 1] + s * (aR[pq + 1] - aL[pq + 1])) / q;
                    }
                }
                uint16_t texel;
                if (st.filter)
                    texel = texel_fetch_bilinear(u + off, vv + off, st.texpage, st.clut_x, st.clut_y);
                else
                    texel = texel_fetch(int(u) & 0xFF, int(vv) & 0xFF, st.texpage, st.clut_x, st.clut_y);
                if constexpr (K == Kind::Textured) {
                    put_textured(t, x, y, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
                } else {
                    const int r = clamp31(int(aL[2] + s * (aR[2] - aL[2])));
                    const int g = clamp31(int(aL[3] + s * (aR[3] - aL[3])));
                    const int b = clamp31(int(aL[4] + s * (aR[4] - aL[4])));
                    put_textured(t, x, y, texel, r, g, b, st.raw);
                }
            }
        }
    }
}

int round_precise(int s, int32_t p) {
    const int64_t v = int64_t(s) * p;
    return v >= 0 ? int((v + 0x8000) >> 16) : -int((0x8000 - v) >> 16);
}

template <Kind K>
void draw_all_targets(Vertex* vtx, const Setup& st) {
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

void set_texture_attrs(Vertex* v, const int* us, const int* vs, int first_q_index) {
    for (int i = 0; i < 3; ++i) {
        v[i].a[0] = float(us[i]);
        v[i].a[1] = float(vs[i]);
        if (g_perspective_valid) {
            const float q = g_perspective_q[i];
            v[i].a[first_q_index] = float(us[i]) * q;
            v[i].a[first_q_index + 1] = float(vs[i]) * q;
            v[i].a[first_q_index + 2] = q;
        }
    }
}

}  // namespace

extern "C" {

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    Vertex v[3] = {{x0, y0, {}}, {x1, y1, {}}, {x2, y2, {}}};
    Setup st{Kind::Flat, 0, false, false, 0, 0, 0, colour, 0};
    draw_all_targets<Kind::Flat>(v, st);
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2) {
    Vertex v[3] = {{x0, y0, {}}, {x1, y1, {}}, {x2, y2, {}}};
    const uint16_t cs[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i) {
        v[i].a[0] = float(cs[i] & 0x1F);
        v[i].a[1] = float((cs[i] >> 5) & 0x1F);
        v[i].a[2] = float((cs[i] >> 10) & 0x1F);
    }
    Setup st{Kind::Gouraud, 3, false, false, 0, 0, 0, 0, 0};
    draw_all_targets<Kind::Gouraud>(v, st);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, int clut_x, int clut_y, int texpage) {
    if (zero_area(x0, y0, x1, y1, x2, y2)) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        return;
    }
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (g_texture_filter) tri_uv_limits(xs, ys, us, vs);
    Vertex v[3] = {{x0, y0, {}}, {x1, y1, {}}, {x2, y2, {}}};
    set_texture_attrs(v, us, vs, 2);
    const bool persp = g_perspective_valid != 0;
    Setup st{Kind::Textured, persp ? 5 : 2, persp, g_texture_filter != 0, clut_x, clut_y, texpage, 0, 0};
    draw_all_targets<Kind::Textured>(v, st);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x,
                                      int clut_y, int texpage, int raw) {
    if (zero_area(x0, y0, x1, y1, x2, y2)) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        return;
    }
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (g_texture_filter) tri_uv_limits(xs, ys, us, vs);
    Vertex v[3] = {{x0, y0, {}}, {x1, y1, {}}, {x2, y2, {}}};
    set_texture_attrs(v, us, vs, 5);
    const uint32_t cs[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i) {
        v[i].a[2] = float((cs[i] >> 3) & 31);
        v[i].a[3] = float((cs[i] >> 11) & 31);
        v[i].a[4] = float((cs[i] >> 19) & 31);
    }
    const bool persp = g_perspective_valid != 0;
    Setup st{Kind::ShadedTextured, persp ? 8 : 5, persp, g_texture_filter != 0, clut_x, clut_y, texpage, 0, raw};
    draw_all_targets<Kind::ShadedTextured>(v, st);
}

}  // extern "C"
