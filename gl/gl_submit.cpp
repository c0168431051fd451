// Primitive submission: untextured triangles and lines become flat-batch vertices, textured triangles and
// sprites textured-batch vertices, with the texel bounds of the console's edge adjustment. Also the PGXP depth
// buffer's life, the seam widening of 3D triangles and the triangle log.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/mod_hooks.h"
#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_submit.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gpu/dither.h"
#include "gpu/line_walk.h"
#include "platform/env.h"

namespace glr {

namespace detail {
// Turns untextured triangles and lines, textured triangles and textured rectangles into vertices
// of two pending batches, flat and textured, kept in batch_state(). gpu_geometry,
// gpu_textured_triangle and gpu_textured_rect are the ways in, and they read mask, dither, texture
// window, precise positions and depths from draw_state(), which must be set beforehand. A
// primitive is compared with the pending batch's key, a mismatch or a full batch causes a flush,
// and its vertices are then appended. Depth-tested triangles first pass through depth_before_tri,
// which can flush and clear, and may then be widened by seam_expand. The depth bookkeeping is
// shared by both batches through submit_state().
SubmitState g_submit_state;
}  // namespace detail

namespace {

// Mean depth of the last triangle seen by depth_before_tri, which measures the next triangle's
// jump in depth against it.
float s_depth_last_avg = 0.0f;
// A negative value makes the accessor read its environment variable; a result of zero or more is
// kept from then on.
float s_pgxp_depth_near = -1.0f, s_pgxp_depth_tol = -1.0f, s_seam_fine_px = -1.0f;

// An empty path means logging is off. The read flag keeps the environment from being asked again,
// even when the variable is unset.
struct TriLog {
    int read = 0;
    char path[400] = {};
    FILE* file = nullptr;
} s_tri_log;

// With a path configured, logging runs while a file named like the log plus ".on" exists, so it
// can be switched during a run. The probe is repeated at each call: when the marker disappears the
// log is closed, and when it returns the log is reopened for appending, keeping earlier lines.
// Returns null while logging is off.
FILE* pgxp_tri_log() {
    if (!s_tri_log.read) {
        s_tri_log.read = 1;
        if (const char* v = platform_env_string("PSX_PGXP_TRI_LOG"))
            std::snprintf(s_tri_log.path, sizeof(s_tri_log.path), "%s", v);
    }
    if (!s_tri_log.path[0]) return nullptr;
    char on[420];
    std::snprintf(on, sizeof(on), "%s.on", s_tri_log.path);
    FILE* probe = std::fopen(on, "rb");
    if (!probe) {
        if (s_tri_log.file) std::fclose(s_tri_log.file);
        s_tri_log.file = nullptr;
        return nullptr;
    }
    std::fclose(probe);
    if (!s_tri_log.file) s_tri_log.file = std::fopen(s_tri_log.path, "ab");
    return s_tri_log.file;
}

// Writes one line: kind letter, depth mode, blend mode, depth validity, then x, y and depth of
// three corners and the drawing area. The stride counts floats between corners: 2 for a bare
// corner array, 6 for flat vertices, 27 for textured ones. Depths are written as 0 when none are
// valid. Returns 1 when a line was written.
int pgxp_tri_log_tri(char kind, int depth_mode, int semi, const float* v, uint32_t stride) {
    FILE* f = pgxp_tri_log();
    if (!f) return 0;
    std::fprintf(f, "%c %d %d %d", kind, depth_mode, semi, draw_state().pz_valid);
    for (int k = 0; k < 3; ++k)
        std::fprintf(f, " %.3f %.3f %.1f", double(v[k * stride]), double(v[k * stride + 1]),
                     double(draw_state().pz_valid ? draw_state().pz[k] : 0.0f));
    std::fprintf(f, " area %d %d %d %d\n", draw_state().area_x1, draw_state().area_y1, draw_state().area_x2,
                 draw_state().area_y2);
    return 1;
}

// An unset or empty variable gives the fallback. Text that is not a number gives 0, as atof does.
float env_float(const char* name, float fallback) {
    const char* v = platform_env_string(name);
    return (v && *v) ? float(std::atof(v)) : fallback;
}

// Red is the lowest byte of c, then green, then blue. The fourth component is not an opacity here:
// callers pack the mask bit, depth and dither flag into it.
void put_geo(GeoVertex& v, float x, float y, uint32_t c, float a) {
    v = GeoVertex{x, y, float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f, a};
}

// Tells whether a primitive must not join the pending flat batch. The mask bit is taken from the
// draw state instead of a parameter. Callers test fb_n first, because an empty batch has no key
// worth comparing.
bool flat_key_differs(int mode, int semi, int gate, int depth, int b3d) {
    return batch_state().fb_mode != mode || batch_state().fb_semi != semi ||
           batch_state().fb_mask != draw_state().mask_set || batch_state().fb_gate != gate ||
           batch_state().fb_depth != depth || batch_state().fb_b3d != b3d;
}

// Overwrites the key without flushing, so a pending batch with a different key has to be flushed
// first or its vertices would be drawn under the new one.
void set_flat_key(int mode, int semi, int gate, int depth, int b3d) {
    batch_state().fb_mode = uint8_t(mode), batch_state().fb_semi = semi, batch_state().fb_mask = draw_state().mask_set,
    batch_state().fb_gate = gate, batch_state().fb_depth = depth, batch_state().fb_b3d = b3d;
}

// Extrapolates depth to the widened corners through its reciprocal, since 1/z is what varies
// linearly across the screen. With depths 2000, 2000, 1000 and weights 1.2, -0.1, -0.1 the sum is
// 0.0006 - 0.00005 - 0.0001 = 0.00045, giving about 2222. A sum at or below 1e-9 would lie at or
// past infinity, so that corner keeps its old depth. The input depths must not be zero.
void new_depths_after_seam(const float bary[9], float z[3]) {
    float nz[3];
    for (int i = 0; i < 3; ++i) {
        double s = 0.0;
        for (int j = 0; j < 3; ++j) s += double(bary[3 * i + j]) / double(z[j]);
        float v = s > 1e-9 ? float(1.0 / s) : z[i];
        nz[i] = v < 1.0f ? 1.0f : (v > 65535.0f ? 65535.0f : v);
    }
    // Copied back at the end, because each new depth is worked out from all three old ones.
    std::memcpy(z, nz, sizeof(nz));
}

}  // namespace

// Triangles whose nearest vertex is closer than this stay out of the depth test; see
// triangle_depth_mode.
float pgxp_depth_near() {
    if (s_pgxp_depth_near < 0.0f) s_pgxp_depth_near = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return s_pgxp_depth_near;
}

// Held to 0 through 0.5. depth_apply_ex hands it to the shader as the bias for the colour pass.
float pgxp_depth_tol() {
    if (s_pgxp_depth_tol < 0.0f) {
        float v = env_float("PSX_PGXP_DEPTH_TOL", 0.02f);
        s_pgxp_depth_tol = v < 0.0f ? 0.0f : (v > 0.5f ? 0.5f : v);
    }
    return s_pgxp_depth_tol;
}

// How far seam_expand moves an edge outwards. Zero, which negative settings become, turns the
// widening off because seam_expand then returns at once.
float pgxp_seam_px() {
    if (s_seam_fine_px < 0.0f) {
        float v = env_float("PSX_PGXP_SEAM_PX", 1.0f);
        s_seam_fine_px = v < 0.0f ? 0.0f : v;
    }
    return s_seam_fine_px;
}

// Only marks the buffer as stale; the clear itself waits for the next depth-tested triangle. The
// flag reads backwards: 1 means the buffer is ready, and any other value makes depth_before_tri
// clear it. Before the first depth-tested triangle there is nothing to invalidate, so the request
// is dropped.
void depth_request_clear(int reason) {
    if (!submit_state().depth_used) return;
    submit_state().depth_need_clear = 0;
    submit_state().depth_need_reason = reason;
}

// Decides whether the depth buffer must be cleared ahead of this triangle, and clears it by
// drawing a quad. A jump away from the viewer of at least the threshold counts as a new layer.
// With a threshold of 5000 and a last mean of 2000, a mean of 7500 clears (5500 farther), while
// 3000 does not and becomes the new last mean. A jump nearer does not trigger a clear by itself.
void depth_before_tri() {
    const float avg = (draw_state().pz[0] + draw_state().pz[1] + draw_state().pz[2]) * 0.33333334f;
    bool clear = false;
    // The comparison is skipped until a depth triangle has been drawn, as there is no earlier mean
    // to compare with, and a threshold of 0 switches it off.
    if (submit_state().depth_used && settings_state().pgxp_depth_threshold > 0.0f &&
        avg - s_depth_last_avg >= settings_state().pgxp_depth_threshold) {
        submit_state().depth_need_reason = 3;
        clear = true;
    } else {
        s_depth_last_avg = avg;
        clear = submit_state().depth_need_clear != 1;
    }
    if (clear) {
        submit_state().depth_need_clear = 1;
        s_depth_last_avg = avg;
        // Both batches must be drawn while the old depths are still there, as their triangles were
        // meant to be tested against them. It also frees the start of the flat array for the clear
        // quad, which is written from index 0.
        flush_flat_at(7301);
        flush_tex_at(7301);
        // The area's right and bottom edges are inclusive, hence the + 1. The quad also reaches
        // 1024 pixels past each side: an area from 0 to 319 is cleared from -1024 to 1344. Its
        // rows are exactly the area's.
        const float L = float(draw_state().area_x1 - 1024), R = float(draw_state().area_x2 + 1 + 1024);
        const float T = float(draw_state().area_y1), B = float(draw_state().area_y2 + 1);
        const float q[12] = {L, T, R, T, L, B, R, T, R, B, L, B};
        for (int i = 0; i < 6; ++i) {
            batch_state().fb[i] = GeoVertex{q[2 * i], q[2 * i + 1], 0, 0, 0, -1.0f};
            batch_state().fb_ex[i] = GeoExact{};
        }
        batch_state().fb_n = 6;
        batch_state().fbl_n = 0;
        // Depth mode 2 is the one for which depth_apply_ex replaces depths unconditionally and
        // leaves colour untouched. The quad is flushed straight after, so no ordinary primitive
        // can join it.
        batch_state().fb_mode = 0, batch_state().fb_semi = -1, batch_state().fb_mask = draw_state().mask_set,
        batch_state().fb_gate = 0, batch_state().fb_depth = 2, batch_state().fb_b3d = 0;
        flush_flat_at(7302);
        ++submit_state().depth_clears;
        // The reason indexes an array of counters, so one outside 0 to 4 is counted as 0.
        const int r = submit_state().depth_need_reason >= 0 && submit_state().depth_need_reason < 5
                          ? submit_state().depth_need_reason
                          : 0;
        ++submit_state().depth_clear_reason[r];
        if (FILE* f = pgxp_tri_log()) std::fputs("C\n", f);
    }
    // From here on depth_request_clear takes effect and the threshold test above applies.
    submit_state().depth_used = 1;
    ++submit_state().depth_tris;
}

// Sets up GL before a batch is drawn. Mode 1 tests against the buffer but does not write it, so
// the triangles of one batch are not tested against each other and keep their submission order;
// depth_restore_ex adds their depths afterwards. Mode 2 replaces depths without drawing colour.
// Mode 0 changes nothing.
void depth_apply_ex(int mode, int textured) {
    if (mode == 1) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        p_glUniform1f(textured ? context_state().tex_uZbias : context_state().geo_uZbias, pgxp_depth_tol());
    } else if (mode == 2) {
        glEnable(GL_DEPTH_TEST);
        // The test has to be enabled even though it passes everything, because GL does not write
        // depth while the depth test is off.
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    }
}

// Counterpart of depth_apply_ex, called after the colour draw with the same mode, n vertices and
// the same program, uniforms and vertex array still bound, since mode 1 draws them again.
void depth_restore_ex(int mode, int textured, int n) {
    if (mode == 1) {
        // The tolerance applies to the colour pass alone. With the bias at zero the second pass
        // stores unbiased depths, so the tolerance does not add up from batch to batch.
        p_glUniform1f(textured ? context_state().tex_uZbias : context_state().geo_uZbias, 0.0f);
        const GLboolean stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        // With colour writes masked and stencil and blending off, the second draw touches depth
        // alone. The comparison is still GL_LEQUAL, so a stored depth is replaced only by an equal
        // or smaller one. Stencil and blending are put back afterwards if they were on.
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        if (textured) p_glUniform1i(context_state().uSemipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, n);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) glEnable(GL_STENCIL_TEST);
        if (blend) glEnable(GL_BLEND);
    }
    if (mode == 1 || mode == 2) {
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        if (mode == 2) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
}

// Moves the three edges outwards by width and puts the new corners where neighbouring moved edges
// meet. Row i of bary receives the weights of new corner i over the old corners, from which
// seam_attr and new_depths_after_seam extend the other values. A width of zero, a triangle almost
// without area or a very short edge returns 0, leaving the coordinates and bary untouched.
int seam_expand(float xs[3], float ys[3], float width, float bary[9]) {
    if (width <= 0.0f) return 0;
    const double S = double(ys[2] - ys[0]) * (xs[1] - xs[0]) - double(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (std::fabs(S) < 0.0001) return 0;
    double nx[3], ny[3];
    // The sign of the area gives the winding; multiplying by it makes the normals point outwards
    // for both windings.
    const double s = S > 0 ? 1.0 : -1.0;
    for (int e = 0; e < 3; ++e) {
        const int a = e, b = (e + 1) % 3;
        const double dx = double(xs[b]) - xs[a], dy = double(ys[b]) - ys[a];
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len < 0.00001) return 0;
        nx[e] = s * dy / len;
        ny[e] = -s * dx / len;
    }
    float out_x[3], out_y[3];
    for (int v = 0; v < 3; ++v) {
        const int eA = (v + 2) % 3, eB = v;  // vertex 0: edges 2->0 and 0->1
        const double sx = nx[eA] + nx[eB], sy = ny[eA] + ny[eB];
        // One plus the cosine between the two normals. Dividing their sum by it gives the point at
        // distance 1 from both edges: normals (-1,0) and (0,-1) give c = 1 and an offset of
        // (-1,-1). The offset's length is sqrt(2/c), which grows without bound as a corner gets
        // sharper.
        const double c = 1.0 + nx[eA] * nx[eB] + ny[eA] * ny[eB];
        double ox, oy;
        if (c >= 0.25) {
            ox = sx / c, oy = sy / c;
        } else {
            // Below c = 0.25, where the offset would exceed about 2.8 widths, a needle-sharp
            // corner is moved a fixed two widths in the same direction. If the normals cancel out,
            // their near-zero sum is used as it is, avoiding a division by nothing.
            const double l = std::sqrt(sx * sx + sy * sy);
            if (l > 0.000001)
                ox = sx * 2.0 / l, oy = sy * 2.0 / l;
            else
                ox = sx, oy = sy;
        }
        out_x[v] = float(xs[v] + width * ox);
        out_y[v] = float(ys[v] + width * oy);
    }
    for (int i = 0; i < 3; ++i) {
        const double px = out_x[i], py = out_y[i];
        for (int j = 0; j < 3; ++j) {
            const int b = (j + 1) % 3, c = (j + 2) % 3;
            // Twice the signed area of the triangle with vertex j replaced by the new point, in the form of S.
            const double a = (double(ys[c]) - py) * (double(xs[b]) - px) - (double(xs[c]) - px) * (double(ys[b]) - py);
            // A row sums to 1, but its weights leave the range 0 to 1 because the new corner lies
            // outside the old triangle. For (0,0), (10,0), (0,10) and width 1, S is 100 and the
            // first corner moves to (-1,-1): its weights are 120/100 = 1.2, then -0.1 and -0.1.
            bary[3 * i + j] = float(a / S);
        }
    }
    // The coordinates are replaced only now, since the weights above are measured against the old
    // triangle.
    std::memcpy(xs, out_x, sizeof(out_x));
    std::memcpy(ys, out_y, sizeof(out_y));
    ++submit_state().seam_tris;
    return 1;
}

// Extends count consecutive floats per vertex to the widened corners, with vertices stride floats
// apart. Without weights the extension is linear; with weights such as 1/z it is
// perspective-correct, a weighted sum divided by the sum of weights. For bary 1.2, -0.1, -0.1 and
// values 100, 200, 100 the linear result is 90; with weights 1/2000, 1/2000, 1/1000 it is 0.04 /
// 0.00045, about 88.9. Results are not clamped and may leave the range of the old values.
void seam_attr(const float bary[9], float* attr, int stride, int count, const float weights[3]) {
    float old[3][32];
    if (count > 32) count = 32;
    // The old values are saved first because attr is overwritten vertex by vertex while later
    // vertices still need them.
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < count; ++k) old[j][k] = attr[j * stride + k];
    for (int i = 0; i < 3; ++i) {
        double den = 0.0;
        if (weights)
            for (int j = 0; j < 3; ++j) den += double(bary[3 * i + j]) * weights[j];
        for (int k = 0; k < count; ++k) {
            double v = 0.0;
            // A weight sum near zero or negative would blow up or flip the quotient, so that
            // corner falls back to the linear extension.
            if (weights && den > 1e-12) {
                for (int j = 0; j < 3; ++j) v += double(bary[3 * i + j]) * weights[j] * old[j][k];
                v /= den;
            } else {
                for (int j = 0; j < 3; ++j) v += double(bary[3 * i + j]) * old[j][k];
            }
            attr[i * stride + k] = float(v);
        }
    }
}

// True when a target pixel is a console pixel, the case in which the console's own pixel coverage
// can be reproduced one for one.
bool exact_mode() { return scale_state().hr_scale == 1 && scale_state().out_scale == 1 && !scale_state().hiw; }

// Puts each 5-bit channel into the top bits of a byte, red lowest, leaving the low three bits zero
// and dropping bit 15. For example 0x03E0, full green, becomes 0x00F800.
uint32_t colour24_of15(uint16_t c) {
    return uint32_t((c << 3) & 0xF8) | uint32_t((c >> 2) & 0xF8) << 8 | uint32_t((c >> 7) & 0xF8) << 16;
}

namespace {

// An exact triangle carries 1 or 2 in the tenth value; the zero here marks vertices that are drawn
// by plain interpolation.
const GeoExact kNoExact = {};

struct Bounds {
    int x0, y0, x1, y1;
};

Bounds bounds_of(const int xs[3], const int ys[3]) {
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int k = 1; k < 3; ++k) {
        x0 = xs[k] < x0 ? xs[k] : x0, x1 = xs[k] > x1 ? xs[k] : x1;
        y0 = ys[k] < y0 ? ys[k] : y0, y1 = ys[k] > y1 ? ys[k] : y1;
    }
    return Bounds{x0, y0, x1, y1};
}

// What the rasteriser is given for an exact triangle: every pixel the console's walk covers must get a fragment,
// the fragment stage discarding the rest. A covered pixel's top-left corner lies in the closed triangle, and the
// position a pixel's fragment samples lies right of and below that corner: by the drawing shift's remainder
// (1/64 of a pixel at scale 1), or anywhere across the pixel's width when the wide pass stretches the batch (a
// backdrop gate). Each edge is moved out by that offset's reach along its outward normal, plus a margin for the
// rasteriser's snapping of vertices, so the triangle gives about the covered pixels instead of its bounding box's
// (three times as many for the small triangles of a scene). A sharp corner pushes its vertex far out: a grown
// triangle no smaller than the box, and one without area, are drawn as the box.
struct ExactCover {
    float xy[12];
    int count;  // 3: the grown triangle; 6: the bounding box as two triangles
};

ExactCover exact_cover(const int xs[3], const int ys[3], int gate) {
    ExactCover c;
    const Bounds bb = bounds_of(xs, ys);
    const int64_t box = (int64_t(bb.x1) - bb.x0) * (int64_t(bb.y1) - bb.y0);
    const int64_t twice_area =
        (int64_t(xs[1]) - xs[0]) * (int64_t(ys[2]) - ys[0]) - (int64_t(xs[2]) - xs[0]) * (int64_t(ys[1]) - ys[0]);
    // A nonzero area also guarantees that no edge has zero length and no two edges are parallel,
    // so the divisions by len and det below are defined.
    if (twice_area != 0) {
        constexpr double kSnapMargin = 1.0 / 32.0;
        const double sample = 0.5 - double(context_state().shift_hr), reach_x = gate ? 1.0 : sample, reach_y = sample;
        double nx[3], ny[3], d[3];
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3, k = (i + 2) % 3;
            const double ex = double(xs[j]) - xs[i], ey = double(ys[j]) - ys[i], len = std::sqrt(ex * ex + ey * ey);
            double ux = ey / len, uy = -ex / len;
            if (ux * (xs[k] - xs[i]) + uy * (ys[k] - ys[i]) > 0) ux = -ux, uy = -uy;  // away from the third vertex
            nx[i] = ux, ny[i] = uy;
            // The moved edge is the line ux*x + uy*y = d. Samples lie right of and below a pixel's
            // corner, so only the positive parts of the normal add reach. With a reach of 1/64, a
            // right edge at x = 10 moves to 10 + 1/64 + 1/32 = 10.046875, while a left edge at x =
            // 0 moves just by the margin, to -0.03125.
            d[i] = ux * xs[i] + uy * ys[i] + std::max(ux, 0.0) * reach_x + std::max(uy, 0.0) * reach_y + kSnapMargin;
        }
        // Vertex j of the grown triangle: where the moved edges into and out of it meet.
        double gx[3], gy[3];
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 2) % 3, b = j;
            const double det = nx[a] * ny[b] - ny[a] * nx[b];
            gx[j] = (d[a] * ny[b] - d[b] * ny[a]) / det;
            gy[j] = (nx[a] * d[b] - nx[b] * d[a]) / det;
        }
        const double grown = 0.5 * std::fabs((gx[1] - gx[0]) * (gy[2] - gy[0]) - (gx[2] - gx[0]) * (gy[1] - gy[0]));
        if (grown < double(box)) {
            for (int j = 0; j < 3; ++j) c.xy[2 * j] = float(gx[j]), c.xy[2 * j + 1] = float(gy[j]);
            c.count = 3;
            return c;
        }
    }
    const float x0 = float(bb.x0), y0 = float(bb.y0), x1 = float(bb.x1), y1 = float(bb.y1);
    const float q[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1};
    std::memcpy(c.xy, q, sizeof q);
    c.count = 6;
    return c;
}

// Depth mode of the next triangle: 1 (depth-tested, after the depth buffer's upkeep) for an opaque triangle with
// precise positions and depths whose nearest vertex lies beyond the near depth while PGXP depth is on, else 0.
int triangle_depth_mode(int semi) {
    if (semi >= 0 || !settings_state().pgxp_depth || !draw_state().pc_valid || !draw_state().pz_valid) return 0;
    float zmin = draw_state().pz[0] < draw_state().pz[1] ? draw_state().pz[0] : draw_state().pz[1];
    if (draw_state().pz[2] < zmin) zmin = draw_state().pz[2];
    if (zmin < pgxp_depth_near()) return 0;
    // This may flush both batches, so callers ask for the depth mode before they compare keys or
    // take a pointer into a batch.
    depth_before_tri();
    return 1;
}

// The fragment stage's exact arithmetic is 32-bit: it holds for triangles no larger than the front end draws
// (1023 x 511); anything larger is drawn by interpolation.
bool fits_exact_arithmetic(const int xs[3], const int ys[3]) {
    const Bounds b = bounds_of(xs, ys);
    return int64_t(b.x1) - b.x0 <= 1024 && int64_t(b.y1) - b.y0 <= 512;
}

// Appends one flat-coloured 1x1 quad covering pixel (x, y).
void append_pixel_quad(int x, int y, uint32_t c, float a0) {
    const float x0 = float(x), y0 = float(y), x1 = x0 + 1.0f, y1 = y0 + 1.0f;
    const float q[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1};
    for (int i = 0; i < 6; ++i) {
        put_geo(batch_state().fb[batch_state().fb_n], q[2 * i], q[2 * i + 1], c, a0);
        batch_state().fb_ex[batch_state().fb_n] = kNoExact;
        ++batch_state().fb_n;
    }
}

// A line at native resolution: the software rasteriser's pixel walk, one quad per pixel, with its colour steps
// and dither offsets worked out here (the quads carry final 5-bit colours, so a0 must not ask for dithering).
void exact_line(const int xs[], const int ys[], const uint32_t colours[], int semi, float a0, bool dither) {
    const int x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1];
    // The longer axis gives the number of steps, over which the colour runs from the first end to
    // the second.
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    gpu_line_walk(x0, y0, x1, y1, [&](int x, int y, int k) {
        const uint32_t c24 = gpu_line_shade(colours[0], colours[1], k, n);
        const int d = dither ? gpu_dither_offset(x, y) : 0;
        uint32_t c = 0;
        for (int i = 0; i < 3; ++i) c |= uint32_t(gpu_reduce8(int((c24 >> (8 * i)) & 0xFF), d) << 3) << (8 * i);
        // Pixels of the walk outside the 1024 x 512 VRAM are dropped one by one; the walk goes on,
        // so a line that re-enters keeps its place and shade.
        if (x >= 0 && x <= 1023 && y >= 0 && y <= 511) {
            // A long line can fill the batch midway. The flush makes room for six more vertices,
            // and the key is set again whenever a batch starts empty.
            if (batch_state().fb_n > kBatchMax - 6) flush_flat_at(7406);
            if (batch_state().fb_n == 0) set_flat_key(0, semi, 0, 0, 0);
            append_pixel_quad(x, y, c, a0);
        }
    });
}

}  // namespace

namespace {
int s_blend_grouped = 0;  // inside a rectangle whose halves never overlap: settled once for both
}

// A blended primitive over pixels that an earlier blend left between 5-bit steps rounds them first.
void settle_and_note_blend(const int xs[], const int ys[], int n, int semi) {
    if (semi < 0 || s_blend_grouped) return;
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int k = 1; k < n; ++k) {
        x0 = std::min(x0, xs[k]), x1 = std::max(x1, xs[k]);
        y0 = std::min(y0, ys[k]), y1 = std::max(y1, ys[k]);
    }
    // Settling comes before noting: in the other order this primitive's own box would count as an
    // earlier blend.
    blend_box_settle(x0, y0, x1, y1);
    if (semi != 2) blend_box_note(x0, y0, x1, y1);  // a subtraction of whole 5-bit steps stays on them
}

// Settles and notes a whole rectangle once, then silences settle_and_note_blend until
// blend_group_end. Otherwise the second triangle of a rectangle would take the first for an
// earlier blend under it. The last column and row are inclusive: x = 10, w = 16 covers 10 to 25.
// The flag is set last because it would silence the call above as well. Calls must be paired;
// there is no nesting count.
void blend_group_begin(int x, int y, int w, int h, int semi) {
    const int xs[2] = {x, x + w - 1}, ys[2] = {y, y + h - 1};
    settle_and_note_blend(xs, ys, 2, semi);
    s_blend_grouped = 1;
}

void blend_group_end() { s_blend_grouped = 0; }

namespace {

// Kind 4 with three points is a triangle; everything else is treated as a line between the first
// two points. Triangles are appended exactly or interpolated, while lines take one of four routes:
// batched GL lines, the pixel walk, a batched quad or an immediate draw. Returns 1 on every route.
int geometry_into_flat_batch(int kind, const int xs[], const int ys[], const uint32_t colours[], int n, int semi) {
    settle_and_note_blend(xs, ys, n, semi);
    flush_cpu_upload();
    mark_prim_dirty(xs, ys, n);
    // Shaded polygons and every line are dithered (flat polygons and rectangles never are).
    const bool dither_ok =
        (draw_state().prim_shaded || n == 2) && draw_state().dither_bit && settings_state().dither_mode != 0;
    // The fourth component packs whole numbers into one float: the mask bit as 1, depth and its
    // perspective flag in steps of 2, and dithering as 262144. The lower parts reach at most 1 + 2
    // * (65535 + 65536) = 262143, so they cannot run into the dither flag.
    const float a0 = float(draw_state().mask_set ? 1 : 0) + (dither_ok ? 262144.0f : 0.0f);
    // Native-resolution lines keep the console's pixel walk below even with a wide target current: GL lines
    // would light other pixels.
    if (kind == 1 && n == 2 && scale_state().hr_scale == 1 && !scale_state().hiw && !exact_mode() &&
        wide_state().wide_cur && bd_prim_gate(xs, 2, 0) == 0) {
        // Key mode 1 holds two vertices per line, while mode 0 holds triangles, so the two kinds
        // cannot share a batch.
        if (batch_state().fb_n && (flat_key_differs(1, semi, 0, 0, 0) || batch_state().fb_n > 8188))
            flush_flat_at(7402);
        set_flat_key(1, semi, 0, 0, 0);
        batch_state().fb_ex[batch_state().fb_n] = kNoExact;
        put_geo(batch_state().fb[batch_state().fb_n++], float(xs[0]), float(ys[0]), colours[0], a0);
        batch_state().fb_ex[batch_state().fb_n] = kNoExact;
        put_geo(batch_state().fb[batch_state().fb_n++], float(xs[1]), float(ys[1]), colours[1], a0);
        return 1;
    }
    if (kind == 4 && n == 3) {
        const int g = bd_prim_gate(xs, 3, 0);
        const bool pz = draw_state().pc_valid && draw_state().pz_valid;
        const int d = triangle_depth_mode(semi);
        const int b = (settings_state().bcls_on && pz) ? 1 : 0;
        // Depth-tested and oversized triangles go through interpolation instead. Exact cover may
        // need six vertices rather than three, which is why the room check below uses count.
        const bool exact = exact_mode() && d == 0 && fits_exact_arithmetic(xs, ys);
        const ExactCover cover = exact ? exact_cover(xs, ys, g) : ExactCover{{}, 3};
        const int count = cover.count;
        if (batch_state().fb_n && (flat_key_differs(0, semi, g, d, b) || batch_state().fb_n > kBatchMax - count))
            flush_flat_at(7403);
        set_flat_key(0, semi, g, d, b);
        GeoVertex* v = &batch_state().fb[batch_state().fb_n];
        if (exact) {
            // The fragment stage keeps the pixels the console's walk covers.
            const bool shaded = colours[0] != colours[1] || colours[0] != colours[2];
            // The tenth value tells the fragment stage whether the colour varies, 2, or is flat,
            // 1. A 24-bit colour fits a float without loss.
            const GeoExact ex = {{float(xs[0]), float(ys[0]), float(xs[1]), float(ys[1]), float(xs[2]), float(ys[2]),
                                  float(colours[0]), float(colours[1]), float(colours[2]), shaded ? 2.0f : 1.0f, 0, 0}};
            // All covering vertices carry identical exact data, so interpolation between them
            // leaves it constant across the triangle.
            for (int k = 0; k < count; ++k) {
                put_geo(v[k], cover.xy[2 * k], cover.xy[2 * k + 1], colours[0], a0);
                batch_state().fb_ex[batch_state().fb_n + k] = ex;
            }
            const float corners[6] = {float(xs[0]), float(ys[0]), float(xs[1]),
                                      float(ys[1]), float(xs[2]), float(ys[2])};
            pgxp_tri_log_tri('G', d, semi, corners, 2);  // the triangle, not what covers it
            batch_state().fb_n += count;
            return 1;
        }
        for (int k = 0; k < 3; ++k) {
            put_geo(v[k], draw_state().pc_valid ? draw_state().pc_x[k] : float(xs[k]),
                    draw_state().pc_valid ? draw_state().pc_y[k] : float(ys[k]), colours[k], a0);
            batch_state().fb_ex[batch_state().fb_n + k] = kNoExact;
        }
        if (pz) {
            float z[3] = {draw_state().pz[0], draw_state().pz[1], draw_state().pz[2]};
            // Widening is limited to depth-tested triangles. If seam_expand declines, the vertices
            // keep their positions, colours and depths.
            if (d == 1 && settings_state().pgxp_seam) {
                float px[3] = {v[0].x, v[1].x, v[2].x}, py[3] = {v[0].y, v[1].y, v[2].y}, bary[9];
                if (seam_expand(px, py, pgxp_seam_px(), bary)) {
                    // Taken from the old depths, before new_depths_after_seam overwrites z. They
                    // are used only when perspective colours are on; otherwise the colours extend
                    // linearly.
                    const float w[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
                    seam_attr(bary, &v[0].r, 6, 3, settings_state().pgxp_cpersp ? w : nullptr);
                    new_depths_after_seam(bary, z);
                    for (int k = 0; k < 3; ++k) v[k].x = px[k], v[k].y = py[k];
                }
            }
            // Adds depth to the packed component. With mask bit and dithering set and perspective
            // colours on, a depth of 1500.7 gives 1 + 2 * (1500 + 65536) + 262144 = 396217. A
            // depth of zero or less adds nothing.
            const float cp = settings_state().pgxp_cpersp ? 65536.0f : 0.0f;
            for (int k = 0; k < 3; ++k)
                if (z[k] > 0.0f) v[k].a += 2.0f * (std::floor(z[k]) + cp);
        }
        pgxp_tri_log_tri('G', d, semi, &v[0].x, 6);
        batch_state().fb_n += 3;
        return 1;
    }
    if (exact_mode() && bd_prim_gate(xs, 2, 0) == 0) {
        if (batch_state().fb_n && flat_key_differs(0, semi, 0, 0, 0)) flush_flat_at(7404);
        set_flat_key(0, semi, 0, 0, 0);
        // The dither flag is left out of a0 because exact_line has already dithered the colours;
        // the shader would otherwise do it twice.
        exact_line(xs, ys, colours, semi, float(draw_state().mask_set ? 1 : 0), dither_ok);
        return 1;
    }
    // A line: a batched quad at output scale 1, else drawn at once.
    float p0x = float(xs[0]) + 0.5f, p0y = float(ys[0]) + 0.5f, p1x = float(xs[1]) + 0.5f, p1y = float(ys[1]) + 0.5f;
    const float dx = p1x - p0x, dy = p1y - p0y;
    float ex, ey, hx, hy;
    // The line becomes a quad one pixel thick across its shorter axis and lengthened by half a
    // pixel at both ends along the longer one, so the end pixels are filled. From (10,5) to (14,5)
    // it spans x 10 to 15 and y 5 to 6, five pixels. A line of zero length becomes one full pixel,
    // and the zero checks avoid dividing 0 by 0.
    if (std::fabs(dy) <= std::fabs(dx)) {
        ex = dx < 0 ? -0.5f : 0.5f;
        ey = dx == 0.0f ? 0.0f : dy * ex / dx;
        hx = 0.0f, hy = 0.5f;
    } else {
        ey = dy < 0 ? -0.5f : 0.5f;
        ex = dy == 0.0f ? 0.0f : dx * ey / dy;
        hx = 0.5f, hy = 0.0f;
    }
    p0x -= ex, p0y -= ey, p1x += ex, p1y += ey;
    GeoVertex quad[6];
    put_geo(quad[0], p0x - hx, p0y - hy, colours[0], a0);
    put_geo(quad[1], p1x - hx, p1y - hy, colours[1], a0);
    put_geo(quad[2], p0x + hx, p0y + hy, colours[0], a0);
    put_geo(quad[3], p1x - hx, p1y - hy, colours[1], a0);
    put_geo(quad[4], p0x + hx, p0y + hy, colours[0], a0);
    put_geo(quad[5], p1x + hx, p1y + hy, colours[1], a0);
    if (scale_state().out_scale < 2 && bd_prim_gate(xs, 2, 0) == 0) {
        if (batch_state().fb_n && (flat_key_differs(0, semi, 0, 0, 0) || batch_state().fb_n > 8184))
            flush_flat_at(7404);
        set_flat_key(0, semi, 0, 0, 0);
        std::memcpy(&batch_state().fb[batch_state().fb_n], quad, sizeof(quad));
        for (int k = 0; k < 6; ++k) batch_state().fb_ex[batch_state().fb_n + k] = kNoExact;
        batch_state().fb_n += 6;
        return 1;
    }
    // The line is drawn at once from here on, so flat primitives submitted earlier must be drawn
    // first to keep their order.
    flush_flat_at(7405);
    wide_stencil_ready();
    const bool as_quad = scale_state().hr_scale > 1;
    GeoVertex ends[2];
    put_geo(ends[0], float(xs[0]), float(ys[0]), colours[0], a0);
    put_geo(ends[1], float(xs[1]), float(ys[1]), colours[1], a0);
    if (!as_quad && !(scale_state().hiw && scale_state().hiw_n > 0)) hiw_flush_queue();
    hr_begin(1);
    semi_blend_untextured(semi);
    mask_state(draw_state().mask_set, draw_state().mask_check);
    if (!as_quad) glLineWidth(float(scale_state().hr_scale));
    p_glUseProgram(context_state().geo_prog);
    p_glBindVertexArray(context_state().geo_vao);
    const GeoExact none[6] = {};
    // The vertex array also reads the exact-triangle buffer. Zeros for six vertices replace what
    // an earlier batch left there, which would make the shader treat this line as an exact
    // triangle.
    upload_vertices(context_state().geo_ex_vbo, none, sizeof(none));
    if (as_quad) {
        upload_vertices(context_state().geo_vbo, quad, sizeof(quad));
        glDrawArrays(GL_TRIANGLES, 0, 6);
    } else {
        upload_vertices(context_state().geo_vbo, ends, sizeof(ends));
        glDrawArrays(GL_LINES, 0, 2);
    }
    // An immediate line is marked for bloom as a 3D draw would be when opaque, and always set.
    if (settings_state().bcls_on && !(coherence().fg_drawing & 1))
        geo_bloom_marks(semi, 2, draw_state().mask_set, as_quad ? GL_TRIANGLES : GL_LINES, as_quad ? 6 : 2);
    // The wide pass picks quad or line by output scale, whereas the draw above went by hr_scale.
    // The shapes can differ, so it is given its own vertices and told to upload them. The plain
    // end points are passed for its notes in both cases.
    WideBatch wb;
    const bool wide_quad = scale_state().out_scale > 1;
    wb.lines = !wide_quad;
    wb.n = wide_quad ? 6 : 2;
    wb.verts = wide_quad ? &quad[0].x : &ends[0].x;
    wb.upload = true;
    wb.int_xs = xs;
    wb.note_verts = &ends[0].x;
    wb.note_n = 2;
    wb.semi = semi, wb.set_mask = draw_state().mask_set, wb.gate = bd_prim_gate(xs, n, 0);
    wide_batch_pass(wb);
    reset_draw_state();
    return 1;
}

}  // namespace

namespace {

// An opaque untextured triangle can be drawn by the textured program: at native scale by its exact walk, as a
// texel whose channels are all 16 (the modulation then leaves the colour as it is) that is never transparent;
// above it by interpolating and dithering the colour as the untextured program does, on the same vertices. It
// then shares the textured batch instead of taking turns with it: a scene alternating textured and untextured
// primitives that overlap otherwise pays a batch, with its change of program and textures, every few primitives.
// The untextured program's other duties (blending, bloom marks, depth, wide targets, frame generation, window
// tiles) keep it; so do precise depths, which bring their perspective colours.
bool untextured_joins_textured(const int xs[3], const int ys[3], int semi) {
    if (semi >= 0 || settings_state().bcls_on || draw_state().mask_check || settings_state().pgxp_depth ||
        coherence().fg_drawing || coherence().pass_active || wide_state().wide_cur || bd_prim_gate(xs, 3, 0) != 0)
        return false;
    // At native scale an oversized triangle stays with the flat batch, which draws it by
    // interpolation.
    if (exact_mode()) return fits_exact_arithmetic(xs, ys);
    return !scale_state().hiw && !(draw_state().pc_valid && draw_state().pz_valid);
}

// Flags added on top of the filter number in the vertex's filter attribute; an exact untextured
// triangle carries 96.
constexpr float kFilterExact = 32.0f, kFilterUntextured = 64.0f;

// Expects untextured_joins_textured to have said yes. That rules out blending, gates and depth, so
// the batch key is compared with constants and no blend box needs settling.
void untextured_into_tex_batch(const int xs[3], const int ys[3], const uint32_t colours[3]) {
    flush_cpu_upload();
    mark_prim_dirty(xs, ys, 3);
    const BatchFootprint foot = batch_join(0, xs, ys, 3, true, 7401);
    const bool exact = exact_mode();
    const ExactCover cover = exact ? exact_cover(xs, ys, 0) : ExactCover{{}, 3};
    const int count = cover.count;
    if (batch_state().tb_n) {
        // The reason numbers are those of gpu_textured_triangle and index the same counters.
        // Filter and texture window are not compared, because they travel with the vertices.
        int reason = -1;
        if (batch_state().tb_bank_tex != 0 || batch_state().tb_bank_live_clut != 0 || batch_state().tb_hd_tex != 0)
            reason = 0;
        else if (batch_state().tb_semi != -1)
            reason = 1;
        else if (batch_state().tb_mask != draw_state().mask_set)
            reason = 2;
        else if (batch_state().tb_gate != 0)
            reason = 4;
        else if (batch_state().tb_depth != 0 || batch_state().tb_b3d != 0)
            reason = 7;
        else if (batch_state().tb_n > kBatchMax - count)
            reason = 6;
        if (reason >= 0) {
            ++batch_state().batch_reason[reason];
            flush_tex_at(7502);
        }
    }
    if (batch_state().tb_n == 0) {
        // The batch's texture window is the current one, as a textured primitive starting it would record.
        const int twin[4] = {draw_state().tw_mask_x, draw_state().tw_mask_y, draw_state().tw_off_x,
                             draw_state().tw_off_y};
        batch_state().tb_mask = draw_state().mask_set, batch_state().tb_filter = 0, batch_state().tb_b3d = 0,
        batch_state().tb_bank_tex = 0, batch_state().tb_bank_live_clut = 0;
        std::memcpy(batch_state().tb_twin, twin, sizeof(twin));
        batch_state().tb_semi = -1, batch_state().tb_hd_tex = 0, batch_state().tb_depth = 0, batch_state().tb_gate = 0;
    }
    batch_mark(0, foot);
    const bool dither = draw_state().prim_shaded && draw_state().dither_bit && settings_state().dither_mode != 0;
    TexVertex* v = &batch_state().tb[batch_state().tb_n];
    if (exact) {
        // The exact form reuses attributes: r, g and b hold the three corners' whole colours as
        // packed 24-bit numbers, while lim and hd hold the corner positions. Every covering vertex
        // gets the same values.
        float packed_c[3];
        for (int k = 0; k < 3; ++k) packed_c[k] = float(colours[k] & 0xFFFFFF);
        for (int k = 0; k < count; ++k) {
            TexVertex& t = v[k];
            t = TexVertex{};
            t.x = cover.xy[2 * k], t.y = cover.xy[2 * k + 1];
            t.r = packed_c[0], t.g = packed_c[1], t.b = packed_c[2];
            t.lim[0] = float(xs[0]), t.lim[1] = float(ys[0]), t.lim[2] = float(xs[1]), t.lim[3] = float(ys[1]);
            t.hd[0] = float(xs[2]), t.hd[1] = float(ys[2]);
            t.semi = dither ? 8.0f : 0.0f;
            t.filter = kFilterExact + kFilterUntextured;
        }
        const float corners[6] = {float(xs[0]), float(ys[0]), float(xs[1]), float(ys[1]), float(xs[2]), float(ys[2])};
        pgxp_tri_log_tri('G', 0, -1, corners, 2);
    } else {
        // The untextured program's vertices: precise positions where the geometry gave them, colours in [0, 1].
        float corners[6];
        for (int k = 0; k < 3; ++k) {
            TexVertex& t = v[k];
            t = TexVertex{};
            t.x = draw_state().pc_valid ? draw_state().pc_x[k] : float(xs[k]);
            t.y = draw_state().pc_valid ? draw_state().pc_y[k] : float(ys[k]);
            t.r = float(colours[k] & 0xFF) / 255.0f, t.g = float((colours[k] >> 8) & 0xFF) / 255.0f,
            t.b = float((colours[k] >> 16) & 0xFF) / 255.0f;
            t.semi = dither ? 8.0f : 0.0f;
            t.filter = kFilterUntextured;
            corners[2 * k] = t.x, corners[2 * k + 1] = t.y;
        }
        pgxp_tri_log_tri('G', 0, -1, corners, 2);
    }
    batch_state().tb_n += count;
}

}  // namespace

// Entry for untextured primitives. A triangle that qualifies goes to the textured batch, so that
// alternating primitives need fewer flushes; the rest go to the flat one. In batch_join and
// batch_mark, 0 stands for the textured batch and 1 for the flat one.
int gpu_geometry(int kind, const int xs[], const int ys[], const uint32_t colours[], int n, int semi) {
    if (kind == 4 && n == 3 && untextured_joins_textured(xs, ys, semi)) {
        untextured_into_tex_batch(xs, ys, colours);
        return 1;
    }
    // Only triangles are bounded by their vertices' box: lines are widened and walked by rules of their own.
    const BatchFootprint foot = batch_join(1, xs, ys, n, kind == 4 && n == 3, 7401);
    const int drawn = geometry_into_flat_batch(kind, xs, ys, colours, n, semi);
    // An immediately drawn line, or a pixel walk wholly outside VRAM, may leave the flat batch
    // empty, and then there is no pending footprint to record.
    if (batch_state().fb_n) batch_mark(1, foot);
    return drawn;
}

// Entry for textured triangles, used directly or twice per rectangle. With limits given, the
// caller has already fixed the texel range and adjusted the coordinates; with null both are
// derived here. The vertices are appended to the textured batch, which is flushed before them if
// its key differs and after them if they may not wait for others.
void gpu_textured_triangle(const int xs[3], const int ys[3], const int us_in[3], const int vs_in[3],
                           const float colours[9], uint32_t tpage, uint32_t clut_x, uint32_t clut_y, int raw, int semi,
                           const UvLimits* limits) {
    settle_and_note_blend(xs, ys, 3, semi);
    int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    // Plain means flat 2D drawing without precise geometry. Such triangles lose filter 2 and do
    // not get the 16 that asks for level of detail.
    const bool plain =
        limits && !draw_state().projected_uv_valid ? true : (!draw_state().pq_valid && !draw_state().pc_valid);
    int filter = 0;
    if (!submit_state().selected_bank_tex) {
        filter = draw_state().tex_filter;
        if (filter == 2 && plain) filter = 0;
        if (settings_state().tex_lod && !plain) filter += 16;
    }
    UvLimits lim{};
    if (limits) {
        lim = *limits;
    } else {
        auto mn = [](const int* a) { return a[0] < a[1] ? (a[0] < a[2] ? a[0] : a[2]) : (a[1] < a[2] ? a[1] : a[2]); };
        auto mx = [](const int* a) { return a[0] > a[1] ? (a[0] > a[2] ? a[0] : a[2]) : (a[1] > a[2] ? a[1] : a[2]); };
        int umin = mn(us), umax = mx(us), vmin = mn(vs), vmax = mx(vs);
        int64_t su = 0, sv = 0;
        const int64_t A = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
        if (!draw_state().pq_valid) {
            if (A != 0) {
                // Gives the sign of a coordinate's growth along x or y, corrected for winding. If
                // it changes along both axes, as on a rotated triangle, the result is 0 and no
                // adjustment follows.
                auto slope = [&](const int* c) {
                    const int64_t Dx = int64_t(c[0]) * (ys[1] - ys[2]) + int64_t(c[1]) * (ys[2] - ys[0]) +
                                       int64_t(c[2]) * (ys[0] - ys[1]);
                    const int64_t Dy = int64_t(c[0]) * (xs[2] - xs[1]) + int64_t(c[1]) * (xs[0] - xs[2]) +
                                       int64_t(c[2]) * (xs[1] - xs[0]);
                    int64_t s = Dx == 0 ? Dy : (Dy == 0 ? Dx : 0);
                    return A < 0 ? -s : s;
                };
                su = slope(us);
                sv = slope(vs);
            }
            // The texel at the far end of a growing coordinate is not reached, so it leaves the
            // range. With x 0, 16, 0, y 0, 0, 16 and u 32, 48, 32, su is 256 and the range becomes
            // 32 to 47. A shrinking coordinate loses its low end instead. A single-texel range is
            // left alone so that it cannot become empty.
            if (su > 0 && umin < umax) --umax;
            if (su < 0 && umin < umax) ++umin;
            if (sv > 0 && vmin < vmax) --vmax;
            if (sv < 0 && vmin < vmax) ++vmin;
        }
        auto axis = [](int a, int b, int& lo, int& hi) {
            if (uint32_t(a ^ b) > 255u) {  // a range crossing a page edge (or 0) takes the whole page
                lo = 0, hi = 255;
            } else {
                lo = a & 255, hi = b & 255;
            }
        };
        axis(umin, umax, lim.u_min, lim.u_max);
        axis(vmin, vmax, lim.v_min, lim.v_max);
        // A mirrored coordinate is moved up by one so that interpolation lands on the reduced
        // range: u 48, 32, 48 becomes 49, 33, 49, and the sixteen pixels read 48 down to 33.
        if (!draw_state().pq_valid && A != 0) {
            if (su < 0)
                for (int& u : us) ++u;
            if (sv < 0)
                for (int& v : vs) ++v;
        }
    }
    // Bits 0 to 3 give the page's x in steps of 64, bit 4 its y, and bits 7 and 8 the colour
    // depth, where 3 is treated as 2. So 0x95 means page (320, 256) and depth 1.
    const int page_x = int(tpage & 0xF) * 64, page_y = (tpage & 0x10) ? 256 : 0;
    int depth = int(tpage >> 7) & 3;
    if (depth == 3) depth = 2;
    ++submit_state().scene_prims_tex;
    flush_cpu_upload();
    // Without a bank texture, both the page and the colour table are read from VRAM. With one,
    // only a live colour table is, so the page is passed as -1.
    if (!submit_state().selected_bank_tex)
        flush_pack_if_sampling(page_x, page_y, depth, int(clut_x), int(clut_y));
    else if (submit_state().selected_bank_live_clut)
        flush_pack_if_sampling(-1, 0, depth, int(clut_x), int(clut_y));
    float hd_place[4] = {0.0f, 0.0f, 0.0f, 0.0f}, hd_kind = 0.0f;
    const GLuint hd_tex = (coherence().hd_native_authority && !submit_state().selected_bank_tex)
                              ? hd_texture_for_draw(tpage, clut_x, clut_y, lim, semi, hd_place, &hd_kind)
                              : 0;
    mark_prim_dirty(xs, ys, 3);
    const BatchFootprint foot = batch_join(0, xs, ys, 3, true, 7501);
    const int g = bd_prim_gate(xs, 3, 1);
    int cls = -1;
    uint32_t unbatchable = 0;
    const auto bank_batchable = g_mod_hooks.texture_bank_batchable;
    gl_batch_classify(semi, draw_state().mask_check,
                      bank_batchable ? bank_batchable(submit_state().selected_bank_tex != 0, draw_state().mask_check,
                                                      uint32_t(semi))
                                     : 0,
                      &cls, &unbatchable);
    const bool pz = draw_state().pc_valid && draw_state().pz_valid;
    const int d = triangle_depth_mode(semi);
    const int b3d = (settings_state().bcls_on && pz) ? 1 : 0;
    // The exact form stores the triangle in the attributes for limits and replacement textures, so
    // it excludes both, along with filtering and perspective coordinates. Rectangles pass limits
    // and therefore take the interpolated form.
    const bool exact = exact_mode() && d == 0 && !limits && !draw_state().pq_valid &&
                       !draw_state().projected_uv_valid && filter == 0 && !hd_tex && fits_exact_arithmetic(xs, ys);
    const ExactCover cover = exact ? exact_cover(xs, ys, g) : ExactCover{{}, 3};
    const int count = cover.count;
    const int twin[4] = {draw_state().tw_mask_x, draw_state().tw_mask_y, draw_state().tw_off_x, draw_state().tw_off_y};
    if (batch_state().tb_n) {
        // The first mismatch found picks the counter. Filter and texture window are vertex
        // attributes, so differing values can share a batch; they force a flush under mask
        // checking, and the window also does when window batching is off.
        int reason = -1;
        if (batch_state().tb_bank_tex != submit_state().selected_bank_tex ||
            batch_state().tb_bank_live_clut != submit_state().selected_bank_live_clut ||
            batch_state().tb_hd_tex != hd_tex || unbatchable)
            reason = 0;
        else if (batch_state().tb_semi != cls)
            reason = 1;
        else if (batch_state().tb_mask != draw_state().mask_set)
            reason = 2;
        else if (draw_state().mask_check && batch_state().tb_filter != filter)
            reason = 3;
        else if (batch_state().tb_gate != g)
            reason = 4;
        else if ((draw_state().mask_check || !batch_state().twin_batching) &&
                 std::memcmp(batch_state().tb_twin, twin, sizeof(twin)) != 0)
            reason = 5;
        else if (batch_state().tb_depth != d || (settings_state().bcls_on && batch_state().tb_b3d != b3d))
            reason = 7;
        else if (batch_state().tb_n > kBatchMax - count)
            reason = 6;
        if (reason >= 0) {
            ++batch_state().batch_reason[reason];
            flush_tex_at(7502);
        }
    }
    if (batch_state().tb_n == 0) {
        batch_state().tb_mask = draw_state().mask_set, batch_state().tb_filter = filter,
        batch_state().tb_b3d = settings_state().bcls_on ? b3d : 0;
        batch_state().tb_bank_tex = submit_state().selected_bank_tex,
        batch_state().tb_bank_live_clut = submit_state().selected_bank_live_clut;
        std::memcpy(batch_state().tb_twin, twin, sizeof(twin));
        batch_state().tb_semi = cls, batch_state().tb_hd_tex = hd_tex, batch_state().tb_depth = d,
        batch_state().tb_gate = g;
    }
    batch_mark(0, foot);
    // Four 5-bit fields packed into 20 bits, which a float holds exactly. Masks 3 and 0 with
    // offsets 2 and 1 give 3 + 2048 + 32768 = 34819.
    const float twin_word = float(twin[0] | twin[1] << 5 | twin[2] << 10 | twin[3] << 15);
    const int dither =
        (!raw && !draw_state().prim_rect && draw_state().dither_bit && settings_state().dither_mode) ? 8 : 0;
    // 0 is opaque, 1 to 4 are blend modes 0 to 3, and 8 is added for dithering: mode 2 with
    // dithering gives 11.
    const float semi_code = float((semi < 0 ? 0 : semi + 1) + dither);
    TexVertex* v = &batch_state().tb[batch_state().tb_n];
    if (exact) {
        // What covers the triangle, with the triangle itself in otherwise idle attributes; the fragment stage keeps
        // the covered pixels and evaluates colours and texture coordinates on their planes.
        float packed_c[3], packed_uv[3];
        for (int k = 0; k < 3; ++k) {
            auto byte = [](float f) { return uint32_t(std::lround(double(f) * 255.0)) & 0xFF; };
            packed_c[k] = float(byte(colours[3 * k]) | byte(colours[3 * k + 1]) << 8 | byte(colours[3 * k + 2]) << 16);
            // Takes the caller's coordinates, not the us and vs shifted for mirroring, because
            // that shift serves interpolation. Low byte u, next byte v: (16, 2) packs to 528.
            packed_uv[k] = float(uint32_t(us_in[k] & 0xFF) | uint32_t(vs_in[k] & 0xFF) << 8);
        }
        for (int k = 0; k < count; ++k) {
            TexVertex& t = v[k];
            t = TexVertex{};
            t.x = cover.xy[2 * k], t.y = cover.xy[2 * k + 1];
            t.r = packed_c[0], t.g = packed_c[1], t.b = packed_c[2], t.a = packed_uv[2];
            t.page_x = float(page_x), t.page_y = float(page_y);
            t.clut_x = float(clut_x), t.clut_y = float(clut_y);
            t.depth = float(depth), t.raw = raw ? 1.0f : 0.0f;
            t.lim[0] = float(xs[0]), t.lim[1] = float(ys[0]), t.lim[2] = float(xs[1]), t.lim[3] = float(ys[1]);
            t.hd[0] = float(xs[2]), t.hd[1] = float(ys[2]), t.hd[2] = packed_uv[0], t.hd[3] = packed_uv[1];
            t.semi = semi_code;
            t.twin = twin_word;
            t.filter = 32.0f;
        }
        const float corners[6] = {float(xs[0]), float(ys[0]), float(xs[1]), float(ys[1]), float(xs[2]), float(ys[2])};
        pgxp_tri_log_tri('T', d, semi, corners, 2);
        batch_state().tb_n += count;
        // With mask checking, a texel's own mask bit protects its pixel from the next primitive at once, but
        // the stencil learns the batch's mask bits only after the batch: each primitive is its own batch.
        if (unbatchable || draw_state().mask_check) flush_tex_at(7503);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        TexVertex& t = v[k];
        t = TexVertex{};
        t.x = draw_state().pc_valid ? draw_state().pc_x[k] : float(xs[k]);
        t.y = draw_state().pc_valid ? draw_state().pc_y[k] : float(ys[k]);
        t.u = draw_state().projected_uv_valid ? draw_state().projected_u[k] : float(us[k]);
        t.v = draw_state().projected_uv_valid ? draw_state().projected_v[k] : float(vs[k]);
        t.r = colours[3 * k], t.g = colours[3 * k + 1], t.b = colours[3 * k + 2], t.a = 1.0f;
        t.page_x = float(page_x), t.page_y = float(page_y);
        t.clut_x = float(clut_x), t.clut_y = float(clut_y);
        t.depth = float(depth), t.raw = raw ? 1.0f : 0.0f;
        t.lim[0] = float(lim.u_min), t.lim[1] = float(lim.v_min), t.lim[2] = float(lim.u_max),
        t.lim[3] = float(lim.v_max);
        t.semi = semi_code;
        // Zero tells the shader that there is no perspective factor.
        t.q = draw_state().pq_valid ? draw_state().pq[k] : 0.0f;
        t.twin = twin_word;
        std::memcpy(t.hd, hd_place, sizeof(hd_place));
        t.hd_mode = hd_kind;
        t.filter = float(filter);
    }
    if (pz) {
        float z[3] = {draw_state().pz[0], draw_state().pz[1], draw_state().pz[2]};
        if (d == 1 && settings_state().pgxp_seam) {
            float px[3] = {v[0].x, v[1].x, v[2].x}, py[3] = {v[0].y, v[1].y, v[2].y}, bary[9];
            if (seam_expand(px, py, pgxp_seam_px(), bary)) {
                // The stride of 27 is the size of TexVertex in floats and must follow any change
                // to that struct. Texture coordinates are weighted by the perspective factors when
                // those are valid, and so are colours if perspective colours are on, with 1/z
                // standing in otherwise.
                seam_attr(bary, &v[0].u, 27, 2, draw_state().pq_valid ? draw_state().pq : nullptr);
                const float zw[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
                seam_attr(bary, &v[0].r, 27, 3,
                          settings_state().pgxp_cpersp ? (draw_state().pq_valid ? draw_state().pq : zw) : nullptr);
                if (draw_state().pq_valid) {
                    // The factor itself varies linearly across the screen, so it is extended by
                    // plain weights. A result that is not clearly positive would break the
                    // division by it, so the old factor stays.
                    float q[3];
                    for (int i = 0; i < 3; ++i) {
                        double m = 0;
                        for (int j = 0; j < 3; ++j) m += double(bary[3 * i + j]) * draw_state().pq[j];
                        q[i] = m > 1e-9 ? float(m) : draw_state().pq[i];
                    }
                    for (int i = 0; i < 3; ++i) v[i].q = q[i];
                }
                new_depths_after_seam(bary, z);
                for (int k = 0; k < 3; ++k) v[k].x = px[k], v[k].y = py[k];
            }
        }
        const float cp = settings_state().pgxp_cpersp ? 65536.0f : 0.0f;
        // Depth goes into a as a negative number, apart from the 1.0 of vertices without one. A
        // depth of 1500.7 with perspective colours becomes -(1500 + 65536) = -67036.
        for (int k = 0; k < 3; ++k)
            if (z[k] > 0.0f) v[k].a = -(std::floor(z[k]) + cp);
    }
    pgxp_tri_log_tri('T', d, semi, &v[0].x, 27);
    batch_state().tb_n += 3;
    if (unbatchable || draw_state().mask_check) flush_tex_at(7503);
}

// Draws a rectangle as two triangles that share one texel range. u1 and v1 are exclusive ends: u
// 32 to 48 reads 32 to 47, and the mirrored 47 to 31 reads the same texels backwards. An empty or
// negative size draws nothing.
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint32_t clut_x, uint32_t clut_y,
                       uint32_t tpage, int semi) {
    if (w <= 0 || h <= 0) return;
    float c[9];
    for (int k = 0; k < 3; ++k) {
        c[3 * k] = float(draw_state().mod_r) / 255.0f;
        c[3 * k + 1] = float(draw_state().mod_g) / 255.0f;
        c[3 * k + 2] = float(draw_state().mod_b) / 255.0f;
    }
    auto axis = [](int a0, int a1, int& lo, int& hi) {
        int mn = a0 < a1 ? a0 : a1, mx = a0 < a1 ? a1 : a0;
        if (a1 > a0) --mx;
        if (a1 < a0 && mn < mx) ++mn;
        if (uint32_t(mn ^ mx) > 255u) {
            lo = 0, hi = 255;
        } else {
            lo = mn & 255, hi = mx & 255;
        }
    };
    UvLimits lim{};
    axis(u0, u1, lim.u_min, lim.u_max);
    axis(v0, v1, lim.v_min, lim.v_max);
    // Mirrored axes are shifted up by one here, because gpu_textured_triangle leaves the
    // coordinates alone when limits are given: 47 to 31 becomes 48 to 32.
    const int U0 = u1 < u0 ? u0 + 1 : u0, U1 = u1 < u0 ? u1 + 1 : u1;
    const int V0 = v1 < v0 ? v0 + 1 : v0, V1 = v1 < v0 ? v1 + 1 : v1;
    // Set for both halves, as it keeps them from being dithered, and reset below so that the next
    // triangle is not taken for a rectangle.
    draw_state().prim_rect = 1;
    blend_group_begin(x, y, w, h, semi);
    // Upper left half first, then lower right, meeting along the diagonal. Both lie inside the
    // blend group, so the second does not settle what the first has just blended.
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua[3] = {U0, U1, U0}, va[3] = {V0, V0, V1};
    gpu_textured_triangle(xa, ya, ua, va, c, tpage, clut_x, clut_y, draw_state().mod_raw, semi, &lim);
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub[3] = {U1, U0, U1}, vb[3] = {V0, V1, V1};
    gpu_textured_triangle(xb, yb, ub, vb, c, tpage, clut_x, clut_y, draw_state().mod_raw, semi, &lim);
    blend_group_end();
    draw_state().prim_rect = 0;
}

}  // namespace glr
