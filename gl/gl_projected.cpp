// Two things the console's GPU cannot express: mod texture banks (a 16-bit image of a mod's own as the texture
// source of following textured primitives, optionally with the CLUT kept in live VRAM) and projected triangles
// (homogeneous vertices clipped exactly against the near plane and the drawing region, then drawn through the
// ordinary textured-triangle path with precise positions).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "diag/mod_hooks.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_functions.h"
#include "gl/gl_projected.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_submit.h"
#include "gl/gl_wide.h"
#include "gl/gl_window.h"

namespace glr {

namespace {

// One texture name per 16-bit slot, filled by select_bank on first use and kept until
// banks_free_all. Zero means nothing is uploaded yet, and entry 0 stays zero because slot 0 stands
// for no bank.
GLuint s_bank_tex[65536] = {};
uint64_t s_bank_uploads = 0;

// In dual raster only a mod netplay profile that needs banks lets them through.
bool netplay_needs_banks() {
    // Either hook may be null, which counts as no. The requirement is asked for only once netplay
    // has said it is active.
    const auto active = g_mod_hooks.netplay_is_active;
    const auto requires_banks = g_mod_hooks.netplay_requires_texture_banks;
    return active && requires_banks && active() && requires_banks();
}

bool banks_supported() {
    return context_state().raster_ok.load() == 1 && !coherence().hd_native_authority &&
           (!coherence().cpu_auth_dual || netplay_needs_banks());
}

// Returns 1 with the bank selected, or 0 when banks are refused, the mod has no pixels or the
// upload fails. A failure leaves selected_bank_tex as it was, so callers must look at the result.
int select_bank(int index) {
    // Cleared before any early return, so a plain selection drops an earlier live-CLUT request.
    // The live-CLUT entry point sets it again after success.
    submit_state().selected_bank_live_clut = 0;
    // Only the low 16 bits pick the slot: both 0 and 0x10000 give slot 0, which deselects the bank
    // even while banks are unsupported.
    const uint32_t slot = uint32_t(index) & 0xFFFF;
    if (slot == 0) {
        submit_state().selected_bank_tex = 0;
        return 1;
    }
    if (!banks_supported()) return 0;
    if (!s_bank_tex[slot]) {
        int32_t w = 0, h = 0;
        const auto bank_pixels = g_mod_hooks.texture_bank_pixels;
        const uint16_t* px = bank_pixels ? bank_pixels(uint64_t(uint32_t(index)), &w, &h) : nullptr;
        if (!px || w <= 0 || h <= 0) return 0;
        // Errors left by earlier calls must go first, or the glGetError check below would blame
        // them on this upload.
        drain_gl_errors();
        GLuint t = 0;
        glGenTextures(1, &t);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, t);
        // Integer textures cannot be filtered linearly, and the default minifying filter expects
        // mipmaps. Without these two settings the texture would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        GLint align = 4, row = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
        // Rows arrive tightly packed. With an alignment of 4, a bank 3 pixels wide (6 bytes a row)
        // would be read at 8 bytes a row and shear. The previous unpack values are put back after
        // the upload for other code.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
        glPixelStorei(GL_UNPACK_ALIGNMENT, align);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (glGetError() != GL_NO_ERROR) {
            // The slot stays zero, so the next selection of this bank tries the upload again.
            glDeleteTextures(1, &t);
            return 0;
        }
        s_bank_tex[slot] = t;
        ++s_bank_uploads;
    }
    submit_state().selected_bank_tex = s_bank_tex[slot];
    return 1;
}

}  // namespace

void banks_free_all() {
    for (uint32_t i = 1; i < 65536; ++i) {
        // Names are deleted only while a context exists. Without one they are just forgotten, and
        // later selections upload afresh.
        if (s_bank_tex[i] && window_state().ctx.load()) glDeleteTextures(1, &s_bank_tex[i]);
        s_bank_tex[i] = 0;
    }
    submit_state().selected_bank_tex = 0;
    submit_state().selected_bank_live_clut = 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_texture_banks_supported(void) { return banks_supported() ? 1 : 0; }

int gl_renderer_select_texture_bank(int index) {
    gl_rth_acquire("select_texture_bank");
    return select_bank(index);
}

int gl_renderer_select_texture_bank_live_clut(int index) {
    gl_rth_acquire("select_texture_bank_live_clut");
    if (!select_bank(index)) return 0;
    // Slot 0 selects no bank, so the flag stays cleared for it.
    if (uint32_t(index) & 0xFFFF) submit_state().selected_bank_live_clut = 1;
    return 1;
}

uint64_t gl_renderer_bank_uploads_for_test(void) { return s_bank_uploads; }

int gl_renderer_projective_supported(void) {
    return context_state().raster_ok.load() == 1 && wide_state().wide_cur != 0 && !coherence().hd_native_authority &&
           !coherence().cpu_auth_dual && !coherence().depth24_skip_up;
}

// Fills left, right, top and bottom in screen coordinates for gl_projected_clip. The right edge is
// exclusive: an area from 0 to 319 gives 0 and 320. If the wide surface is 426 across and c is 53,
// the span grows to -53 and 373.
void gl_projected_region(double out[4]) {
    const double l = double(draw_state().area_x1), r = double(draw_state().area_x2) + 1.0;
    out[0] = l, out[1] = r;
    // The span of the current wide surface joins the drawing area; without one there is nothing to join.
    if (wide_state().wide_cur) {
        const double c = double(wide_state().view_shift) + wide_state().wide_off - wide_state().wide_cur_base;
        out[0] = l < -c ? l : -c;
        out[1] = r > double(wide_state().wide_w) - c ? r : double(wide_state().wide_w) - c;
    }
    out[2] = double(draw_state().area_y1);
    out[3] = double(draw_state().area_y2);
}

// Returns the vertex count, 0 to 8, and leaves out untouched when nothing remains. Survivors have
// w of about 1 or more, so the caller can divide by it.
int gl_projected_clip(const ProjectedVertex in[3], const double region[4], ProjectedVertex out[9]) {
    // Sutherland-Hodgman over the near plane w = 1 and the region widened by one pixel on each side.
    ProjectedVertex a[9], b[9];
    int n = 3;
    std::memcpy(a, in, 3 * sizeof(ProjectedVertex));
    const double L = region[0], R = region[1], T = region[2], B = region[3];
    auto dist = [&](int plane, const ProjectedVertex& v) {
        switch (plane) {
        case 0: return v.w - 1.0;
        // The side tests are multiplied through by w, so no division is needed: for positive w
        // this is x / w >= L - 1.
        case 1: return v.x - (L - 1.0) * v.w;
        case 2: return (R + 1.0) * v.w - v.x;
        case 3: return v.y - (T - 1.0) * v.w;
        default: return (B + 1.0) * v.w - v.y;
        }
    };
    for (int plane = 0; plane < 5; ++plane) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            // The first vertex pairs with the last, which closes the polygon.
            const ProjectedVertex& prev = a[(i + n - 1) % n];
            const ProjectedVertex& cur = a[i];
            const double dp = dist(plane, prev), dc = dist(plane, cur);
            if ((dp >= 0.0) != (dc >= 0.0)) {
                // The signs differ here, so the divisor cannot be zero. Against the near plane, w
                // going from 3 to 0 gives dp = 2, dc = -1 and t = 2/3, which puts the new vertex
                // at w = 1.
                const double t = dp / (dp - dc);
                // The vertex is walked as eight consecutive doubles starting at x, so its layout
                // must stay that way. Interpolating before the divide keeps texture coordinates
                // and colours correct in perspective.
                const double* p = &prev.x;
                const double* q = &cur.x;
                double* o = &b[m].x;
                for (int k = 0; k < 8; ++k) o[k] = p[k] + (q[k] - p[k]) * t;
                ++m;
            }
            if (dc >= 0.0) b[m++] = cur;
            if (m > 8) m = 8;  // five planes leave at most eight vertices
        }
        n = m;
        if (n == 0) return 0;
        std::memcpy(a, b, size_t(n) * sizeof(ProjectedVertex));
    }
    std::memcpy(out, a, size_t(n) * sizeof(ProjectedVertex));
    return n;
}

void gl_renderer_draw_projected_triangle(const ProjectedVertex* v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y,
                                         int raw, int semi, int perspective) {
    if (!v) return;
    if (rth_record_mode()) {
        // Three vertices of 64 bytes make 192, and six 32-bit values add 24. If the record is not
        // taken, the triangle is drawn directly below.
        uint8_t payload[216];
        std::memcpy(payload, v, 192);
        const int32_t tail[6] = {tpage, clut_x, clut_y, raw, semi, perspective};
        std::memcpy(payload + 192, tail, sizeof(tail));
        if (rth_record(RthOp::DrawProjectedTriangle, rth_tag_flags(), payload, sizeof(payload))) return;
    }
    if (context_state().raster_ok.load() != 1) return;
    // A value that is not finite, or a screen position too far out for any surface, draws nothing: no NaN may
    // reach an integer conversion.
    for (int i = 0; i < 3; ++i) {
        const double* f = &v[i].x;
        for (int k = 0; k < 8; ++k)
            if (!std::isfinite(f[k])) return;
        // Vertices with w at or below zero have no screen position to test and are left to the
        // clipper.
        if (v[i].w > 0.0 && (std::fabs(v[i].x / v[i].w) > 1048576.0 || std::fabs(v[i].y / v[i].w) > 1048576.0)) return;
    }
    double region[4];
    gl_projected_region(region);
    ProjectedVertex poly[9];
    const int n = gl_projected_clip(v, region, poly);
    for (int i = 0; i < n; ++i) {
        const double sx = poly[i].x / poly[i].w, sy = poly[i].y / poly[i].w;
        // Clipping creates new vertices, so positions are checked again before any piece is drawn.
        if (!std::isfinite(sx) || !std::isfinite(sy) || std::fabs(sx) > 1048576.0 || std::fabs(sy) > 1048576.0) {
            draw_state().pc_valid = draw_state().pq_valid = draw_state().projected_uv_valid = draw_state().pz_valid = 0;
            return;
        }
    }
    // The limits come from the unclipped triangle, so every piece of the fan shares the same
    // texture range.
    UvLimits lim{};
    double umin = v[0].u, umax = v[0].u, vmin = v[0].v, vmax = v[0].v;
    for (int i = 1; i < 3; ++i) {
        umin = v[i].u < umin ? v[i].u : umin, umax = v[i].u > umax ? v[i].u : umax;
        vmin = v[i].v < vmin ? v[i].v : vmin, vmax = v[i].v > vmax ? v[i].v : vmax;
    }
    // Clamped before the cast, because converting a double outside the range of int is undefined.
    auto trunc_uv = [](double t) { return t < -1e6 ? -1000000 : (t > 1e6 ? 1000000 : int(t)); };
    lim.u_min = trunc_uv(umin), lim.u_max = trunc_uv(umax), lim.v_min = trunc_uv(vmin), lim.v_max = trunc_uv(vmax);
    // A fan around the first vertex: five vertices give pieces 0-1-2, 0-2-3 and 0-3-4, and an
    // empty polygon gives none.
    for (int k = 1; k + 1 < n; ++k) {
        const ProjectedVertex* t[3] = {&poly[0], &poly[k], &poly[k + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float colours[9];
        for (int j = 0; j < 3; ++j) {
            const double sx = t[j]->x / t[j]->w, sy = t[j]->y / t[j]->w;
            draw_state().pc_x[j] = float(sx), draw_state().pc_y[j] = float(sy);
            draw_state().pq[j] = float(1.0 / t[j]->w);
            draw_state().projected_u[j] = float(t[j]->u), draw_state().projected_v[j] = float(t[j]->v);
            // Floor rather than a cast, so -0.5 becomes -1 and not 0. The exact position travels
            // separately in pc_x and pc_y.
            xs[j] = int(std::floor(sx)), ys[j] = int(std::floor(sy));
            us[j] = trunc_uv(t[j]->u), vs[j] = trunc_uv(t[j]->v);
            colours[3 * j] = float(t[j]->r), colours[3 * j + 1] = float(t[j]->g), colours[3 * j + 2] = float(t[j]->b);
        }
        // The flags are raised for each piece, after its values are in place and before the draw
        // that uses them.
        draw_state().pc_valid = 1;
        draw_state().pq_valid = perspective ? 1 : 0;
        draw_state().projected_uv_valid = 1;
        gpu_textured_triangle(xs, ys, us, vs, colours, tpage, clut_x, clut_y, raw, semi, &lim);
        draw_state().pz_valid = 0;
    }
    // Lowered at the end so that later ordinary triangles do not pick up these positions and
    // coordinates.
    draw_state().pc_valid = draw_state().pq_valid = draw_state().projected_uv_valid = draw_state().pz_valid = 0;
}

}  // extern "C"
