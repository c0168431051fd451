// Replay: an in-between frame drawn by issuing a captured real frame's commands again through the back end, with
// every triangle vertex moved to where the camera placement puts it at the frame's phase. Rects, sprites and
// lines are drawn where they were; fills only once something was drawn into the display, so the frame's own
// clear does not wipe the picture laid underneath. In objects-only mode (after reprojection) only HUD triangles
// and small moving textured objects are drawn again.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/fg/fg_internal.h"
#include "gl/gl_batch.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_wide.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"

namespace glr {

namespace detail {
FgReplayState g_fg_replay;
}  // namespace detail

namespace {

// Offsets are in bytes from the start of the payload, not word indexes. The copy through memcpy
// keeps the read valid whatever the alignment of the log entry.
int32_t word(const uint8_t* p, int at) {
    int32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

float fword(const uint8_t* p, int at) {
    float v;
    std::memcpy(&v, p + at, 4);
    return v;
}

// These four flags describe side data for a single triangle. They are cleared after each triangle,
// including one that is skipped, because data left standing would be applied to the next triangle
// in the log.
void extras_invalid() {
    draw_state().pc_valid = draw_state().pq_valid = draw_state().projected_uv_valid = draw_state().pz_valid = 0;
}

// What one pass over a layer's log carries from command to command. t runs from 0, the matched
// frame's placement, to 1, the captured frame's own. placed and hud tell whether the shared px/py
// arrays hold positions for this pass, drawn opens the gate for fills, and view_mask has one bit
// for each view whose camera-matched geometry has been met.
struct Walk {
    const FgLayer* cur;
    double t;
    GLuint wide_fbo;
    bool objects_only, placed, hud, drawn;
    uint32_t view_mask;
};

// Where vertex k of primitive i goes, relative to the display; false when the primitive is skipped.
bool vertex_positions(Walk& w, uint32_t i, uint16_t op, float x[3], float y[3]) {
    const FgPrim& p = w.cur->prims.prims[i];
    if (w.objects_only) {
        // Marked triangles take the positions that fg_replay prepared before the walk. hud is set
        // only when the marks were checked to belong to a list of this length, so needle[i] stays
        // in range.
        if (w.hud && rp_state().needle[i]) {
            for (int k = 0; k < 3; ++k) x[k] = fg_replay_state().px[3 * i + k], y[k] = fg_replay_state().py[3 * i + k];
            return true;
        }
        if (!fg_capture().verts || fg_capture().verts_cap < w.cur->prims.count) return false;
        const FgVertMatch* m = &fg_capture().verts[3 * i];
        // Takes the first corner that has a view. If none has, the negative value wraps in the
        // uint8_t cast, for example -1 to 255, and the limit sends it to bit 4, which all views
        // from 4 up share.
        int v = m[0].view >= 0 ? m[0].view : (m[1].view >= 0 ? m[1].view : m[2].view);
        const uint32_t view = std::min<uint32_t>(uint8_t(v), 4);
        // Nothing of a view is redrawn until a triangle with a camera-matched corner has gone by
        // in that view. That triangle only sets the bit and is skipped itself, so the result
        // depends on walking the log in its captured order.
        if (!(w.view_mask & (1u << view))) {
            if (m[0].kind == FG_CAMERA || m[1].kind == FG_CAMERA || m[2].kind == FG_CAMERA) w.view_mask |= 1u << view;
            return false;
        }
        const bool textured = RthOp(op) == RthOp::DrawTexturedTriangle ||
                              RthOp(op) == RthOp::DrawShadedTexturedTriangle ||
                              RthOp(op) == RthOp::DrawProjectedTriangle;
        // The extent is measured at the captured screen position. A textured triangle 100 wide and
        // 10 high is dropped, since either limit alone is enough to refuse it.
        const float wdt = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float hgt = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        if (!textured || !rp_is_car(&w.cur->prims, i) || wdt > 96 || hgt > 64) return false;
        for (int k = 0; k < 3; ++k) {
            const float* o = m[k].other;
            const float z = p.pos[k][2], zo = o[2];
            const double zt = zo + w.t * (z - zo);
            // Both depths are divisors below, so the captured and the interpolated one must be at
            // least 1. One failing corner drops the whole triangle; x and y may then be partly
            // written and must not be used.
            if (z < 1.0f || zt < 1.0) return false;
            // Only the difference between two projections is added to the captured screen
            // position, so t = 1 gives exactly that position. With H 256, depth 100 in both frames
            // and x going from 10 to 20, t = 0.5 gives 15, and the shift is 256 * (0.15 - 0.20) =
            // -12.8 pixels.
            const double H = p.proj[k];
            x[k] = float(p.sx[k] + H * ((o[0] + w.t * (p.pos[k][0] - o[0])) / zt - p.pos[k][0] / z));
            y[k] = float(p.sy[k] + H * ((o[1] + w.t * (p.pos[k][1] - o[1])) / zt - p.pos[k][1] / z));
        }
        return true;
    }
    if (w.placed) {
        for (int k = 0; k < 3; ++k) {
            x[k] = fg_replay_state().px[3 * i + k], y[k] = fg_replay_state().py[3 * i + k];
            // A NaN in x marks a primitive that must not be drawn in this frame; y is not tested.
            if (std::isnan(x[k])) return false;
        }
    } else {
        // Without placed positions the triangle is drawn where it was captured, so the picture is
        // complete but does not move.
        for (int k = 0; k < 3; ++k) x[k] = p.sx[k], y[k] = p.sy[k];
    }
    return true;
}

// index is the command's place in the log, and the layer's map turns it into a primitive index. A
// command without a map entry, or with a negative one, draws nothing but still uses up the side
// data set for it.
void triangle(Walk& w, int32_t index, uint16_t op, const uint8_t* p) {
    const FgLayer& L = *w.cur;
    const int32_t i = (L.map && index < L.mapcap) ? L.map[index] : -1;
    float x[3], y[3];
    if (i < 0 || !vertex_positions(w, uint32_t(i), op, x, y)) {
        extras_invalid();
        return;
    }
    // Positions so far are relative to the display; the back end expects them with the display's
    // origin added.
    for (int k = 0; k < 3; ++k) x[k] += float(L.dx), y[k] += float(L.dy);
    const gr_backend_ops& B = GL_BACKEND;
    if (RthOp(op) == RthOp::DrawProjectedTriangle) {
        ProjectedVertex v[3];
        std::memcpy(v, p, sizeof v);
        // Only the screen position is replaced; the other vertex fields go through as captured.
        // This call takes fractional corners directly, so it needs neither the rounding nor the
        // precise triangle below.
        for (int k = 0; k < 3; ++k) v[k].x = x[k], v[k].y = y[k];
        gl_renderer_draw_projected_triangle(v, uint16_t(word(p, 192)), uint16_t(word(p, 196)), uint16_t(word(p, 200)),
                                            word(p, 204), word(p, 208), word(p, 212));
    } else {
        int ix[3], iy[3];
        bool whole = true;
        for (int k = 0; k < 3; ++k) {
            // Rounds to the nearest pixel with halves going up, for negative values too: -2.5
            // becomes -2. whole stays true only if no corner lost a fraction.
            ix[k] = int(std::floor(x[k] + 0.5f)), iy[k] = int(std::floor(y[k] + 0.5f));
            whole = whole && float(ix[k]) == x[k] && float(iy[k]) == y[k];
        }
        // The integer corners cannot carry a fraction, so the exact ones travel beside them in
        // 16.16 fixed point: 10.25 is passed as 10 plus 671744. A triangle with depth gets them
        // even when its corners are whole. This must come before the draw call that reads them.
        if (!whole || draw_state().pz_valid) {
            int32_t fx[3], fy[3];
            for (int k = 0; k < 3; ++k) {
                fx[k] = int32_t(std::lround(double(x[k]) * 65536.0));
                fy[k] = int32_t(std::lround(double(y[k]) * 65536.0));
            }
            sw_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
            draw_state().pc_valid = 1;
            for (int k = 0; k < 3; ++k)
                draw_state().pc_x[k] = float(fx[k]) / 65536.0f, draw_state().pc_y[k] = float(fy[k]) / 65536.0f;
        }
        // The captured x and y words are passed over and the rest is read at fixed offsets. A
        // corner takes 8 bytes in a flat triangle, 12 with a colour, 16 with texture coordinates
        // and 20 with both, which is why the gouraud colours sit at 8, 20 and 32.
        switch (RthOp(op)) {
        case RthOp::DrawFlatTriangle:
            B.draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], uint16_t(word(p, 24)));
            break;
        case RthOp::DrawGouraudTriangle:
            B.draw_gouraud_triangle(ix[0], iy[0], uint32_t(word(p, 8)), ix[1], iy[1], uint32_t(word(p, 20)), ix[2],
                                    iy[2], uint32_t(word(p, 32)));
            break;
        case RthOp::DrawTexturedTriangle:
            B.draw_textured_triangle(ix[0], iy[0], word(p, 8), word(p, 12), ix[1], iy[1], word(p, 24), word(p, 28),
                                     ix[2], iy[2], word(p, 40), word(p, 44), word(p, 48), word(p, 52),
                                     uint16_t(word(p, 56)));
            break;
        default:  // the shaded textured triangle: only triangles reach here
            B.draw_shaded_textured_triangle(ix[0], iy[0], word(p, 8), word(p, 12), uint32_t(word(p, 16)), ix[1], iy[1],
                                            word(p, 28), word(p, 32), uint32_t(word(p, 36)), ix[2], iy[2], word(p, 48),
                                            word(p, 52), uint32_t(word(p, 56)), word(p, 60), word(p, 64),
                                            uint16_t(word(p, 68)), word(p, 72));
            break;
        }
    }
    extras_invalid();
    w.drawn = true;
}

}  // namespace

// Makes room for three x and three y values per primitive. pos_cap is raised only after both
// arrays have grown, so if the second one fails the old capacity still holds for both and the next
// call tries again.
bool fg_grow_positions(uint32_t n) {
    if (n <= fg_replay_state().pos_cap) return true;
    void* x = FrameGen::grow(fg_replay_state().px, size_t(n) * 3 * sizeof(float));
    if (!x) return false;
    fg_replay_state().px = static_cast<float*>(x);
    void* y = FrameGen::grow(fg_replay_state().py, size_t(n) * 3 * sizeof(float));
    if (!y) return false;
    fg_replay_state().py = static_cast<float*>(y);
    fg_replay_state().pos_cap = n;
    return true;
}

// Returns 1 when all three corners are matched as object points with a view and at least one of
// them moved differently from the camera. Each captured point is carried through its view's
// transform at phase 0 and compared with the matched position.
int rp_is_car(const FgPrimList* prims, uint32_t i) {
    if (!fg_capture().verts || i >= prims->count || i >= fg_capture().verts_cap) return 0;
    const FgVertMatch* m = &fg_capture().verts[3 * i];
    for (int k = 0; k < 3; ++k)
        if (m[k].kind != FG_OBJECT || m[k].view < 0) return 0;
    const FgPrim& p = prims->prims[i];
    for (int k = 0; k < 3; ++k) {
        float M[9], T[3];
        if (!fg_view_affine(&fg_capture().fit, m[k].view, 0.0, M, T)) return 0;
        double d2 = 0;
        for (int r = 0; r < 3; ++r) {
            const double v = double(M[3 * r]) * p.pos[k][0] + double(M[3 * r + 1]) * p.pos[k][1] +
                             double(M[3 * r + 2]) * p.pos[k][2] + T[r] - m[k].other[r];
            d2 += v * v;
        }
        // The tolerance grows with distance: at depth 99 it is 0.04 * 100 = 4 units, so a corner
        // that ends up 5 units away counts as moving by itself.
        if (std::sqrt(d2) > 0.04 * (std::fabs(p.pos[k][2]) + 1.0)) return 1;
    }
    return 0;
}

void fg_state_apply(const FgDrawState* s, GLuint wide_current) {
    const gr_backend_ops& B = GL_BACKEND;
    B.set_semi_transparency(s->semi_en, s->semi_mode);
    B.set_mask_bits(s->mask_set, s->mask_check);
    // Four fields, each shifted five bits further than the one before, so each must stay below 32
    // or it spills into its neighbour. A mask_x of 3 with an off_x of 2 gives 3 + 2048 = 2051.
    B.set_texture_window(uint32_t(s->tw_mask_x | s->tw_mask_y << 5 | s->tw_off_x << 10 | s->tw_off_y << 15));
    B.set_color_modulation(s->mod_r, s->mod_g, s->mod_b, s->mod_raw);
    B.set_draw_area(s->area_x1, s->area_y1, s->area_x2, s->area_y2);
    B.set_draw_offset(s->off_x, s->off_y);
    sw_set_draw_offset(s->off_x, s->off_y);
    if (B.wide_set_view) B.wide_set_view(s->view_on, s->view_shift, s->view_pad_l, s->view_pad_r);
    // The target comes from the caller rather than from the captured state, because a replay may
    // draw into another framebuffer than the capture did. The base is still the captured one.
    wide_state().wide_cur = wide_current;
    wide_state().wide_cur_base = s->wide_base;
    rth_exec_state().rths_flat_bd = s->flat_bd, rth_exec_state().rths_vp_w = s->vp_w,
    rth_exec_state().rths_bg_full = s->bg_full;
    extras_invalid();
}

// Prepares the triangle positions, restores the drawing state the frame began with, then walks the
// log in order. prev may be null, which leaves out the HUD interpolation, and a wide_fbo of 0
// leaves out the wide picture. The caller's drawing state is neither saved nor put back.
void fg_replay(const FgLayer* prev, const FgLayer* cur, double t, GLuint wide_fbo) {
    // Only the camera placement below is handed this array, so without the reset the other paths
    // would leave an earlier replay's values in it.
    std::memset(fg_replay_state().margin, 0, sizeof fg_replay_state().margin);
    Walk w{cur, t, wide_fbo, fg_replay_state().objects_only != 0, false, false, false, 0};
    const uint32_t n = cur->prims.count;
    if (w.objects_only) {
        // The marks are indexed by primitive, so a count that differs from this layer's means they
        // were made for another list and cannot be used.
        if (prev && rp_state().needle && rp_state().needle_n == n && fg_grow_positions(n)) {
            for (uint32_t i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k)
                    fg_replay_state().px[3 * i + k] = cur->prims.prims[i].sx[k],
                                                 fg_replay_state().py[3 * i + k] = cur->prims.prims[i].sy[k];
            // The weight is counted from the captured frame back towards the previous one, so a
            // phase of 0.25 is passed as 0.75.
            fg_hud_lerp(&cur->prims, &prev->prims, 1.0 - t, fg_replay_state().px, fg_replay_state().py, 24.0f);
            w.hud = true;
        }
    } else if (fg_capture().verts && fg_capture().verts_cap >= n && fg_grow_positions(n)) {
        // The camera placement comes first and the HUD interpolation then works on the same
        // arrays; in the other order the placement would write over it.
        fg_cam_place(&cur->prims, &fg_capture().fit, fg_capture().verts, t, fg_replay_state().px, fg_replay_state().py,
                     fg_replay_state().margin);
        if (prev) fg_hud_lerp(&cur->prims, &prev->prims, 1.0 - t, fg_replay_state().px, fg_replay_state().py, 24.0f);
        w.placed = true;
    }

    // The frame's drawing state as it began.
    const FgDrawState& st = cur->state;
    // The walk starts on the wide target only if the capture did and its base was this display;
    // otherwise it starts with none until the log selects one.
    const GLuint start_wide = (st.wide_cur && st.wide_base == cur->dx) ? wide_fbo : 0;
    fg_state_apply(&st, start_wide);

    const gr_backend_ops& B = GL_BACKEND;
    const int dx = cur->dx, dy = cur->dy, dw = cur->dw, dh = cur->dh;
    for (int32_t c = 0; c < cur->ncmd; ++c) {
        // An entry is a 16-bit operation, 16 bits of flags, four bytes not read here, and the
        // payload from byte 8.
        const uint8_t* e = cur->log + cur->offs[c];
        uint16_t hdr[2];
        std::memcpy(hdr, e, 4);
        const uint16_t op = hdr[0], flags = hdr[1];
        const uint8_t* p = e + 8;
        // Bit 0 is prim, bit 1 tagged and bits 2 and 3 backdrop, so flags of 11 give 1, 1 and 2.
        // They are set again for each command so that no tag carries over.
        rth_exec_tag().rthx_prim = flags & 1, rth_exec_tag().rthx_tagged = (flags >> 1) & 1,
        rth_exec_tag().rthx_backdrop = (flags >> 2) & 3;
        // Tests the current draw area, not the shape itself, against the display. The area's far
        // edges are inclusive and the display's are not: with dx 0 and dw 320, an area starting at
        // 320 is outside. It is false in objects-only mode, which is what keeps rects and lines
        // out there.
        const bool in_view = !w.objects_only && draw_state().area_x2 >= dx && draw_state().area_x1 < dx + dw &&
                             draw_state().area_y2 >= dy && draw_state().area_y1 < dy + dh;
        // The first payload word is a base only for the wide clears, and only those cases use this
        // flag.
        const bool wide_here = wide_fbo && !w.objects_only && word(p, 0) == dx;
        switch (RthOp(op)) {
        case RthOp::SetSemiTransparency: B.set_semi_transparency(word(p, 0), word(p, 4) & 3); break;
        case RthOp::SetMaskBits: B.set_mask_bits(word(p, 0), word(p, 4)); break;
        case RthOp::SetTextureWindow: B.set_texture_window(uint32_t(word(p, 0))); break;
        case RthOp::SetColorModulation: B.set_color_modulation(word(p, 0), word(p, 4), word(p, 8), word(p, 12)); break;
        case RthOp::SetPerspectiveTriangle:
            B.set_perspective_triangle(word(p, 0), fword(p, 4), fword(p, 8), fword(p, 12));
            break;
        case RthOp::FillRect: {
            if (w.objects_only || !w.drawn) break;
            const int x = word(p, 0), y = word(p, 4), fw = word(p, 8), fh = word(p, 12);
            // A fill is checked by its own rectangle rather than the draw area. Touching edges do
            // not count as overlap, and a fill of zero width or height on the display's near edge
            // is left out.
            if (x < dx + dw && x + fw > dx && y < dy + dh && y + fh > dy)
                B.fill_rect(x, y, fw, fh, uint16_t(word(p, 16)));
            break;
        }
        case RthOp::DrawFlatTriangle:
        case RthOp::DrawGouraudTriangle:
        case RthOp::DrawTexturedTriangle:
        case RthOp::DrawShadedTexturedTriangle:
        case RthOp::DrawProjectedTriangle: triangle(w, c, op, p); break;
        case RthOp::DrawFlatRect:
            w.drawn = w.drawn || in_view;
            if (in_view) B.draw_flat_rect(word(p, 0), word(p, 4), word(p, 8), word(p, 12), uint16_t(word(p, 16)));
            break;
        case RthOp::DrawTexturedRect:
            w.drawn = w.drawn || in_view;
            if (in_view)
                B.draw_textured_rect(word(p, 0), word(p, 4), word(p, 8), word(p, 12), word(p, 16), word(p, 20),
                                     uint16_t(word(p, 24)), uint16_t(word(p, 28)), uint16_t(word(p, 32)));
            break;
        case RthOp::DrawTexturedRectScaled:
            w.drawn = w.drawn || in_view;
            if (in_view)
                B.draw_textured_rect_scaled(word(p, 0), word(p, 4), word(p, 8), word(p, 12), word(p, 16), word(p, 20),
                                            word(p, 24), word(p, 28), uint16_t(word(p, 32)), uint16_t(word(p, 36)),
                                            uint16_t(word(p, 40)));
            break;
        case RthOp::DrawLine:
            w.drawn = w.drawn || in_view;
            if (in_view) B.draw_line(word(p, 0), word(p, 4), word(p, 8), word(p, 12), uint32_t(word(p, 16)));
            break;
        case RthOp::DrawShadedLine:
            w.drawn = w.drawn || in_view;
            if (in_view)
                B.draw_shaded_line(word(p, 0), word(p, 4), uint32_t(word(p, 8)), word(p, 12), word(p, 16),
                                   uint32_t(word(p, 20)));
            break;
        case RthOp::SetDrawArea: B.set_draw_area(word(p, 0), word(p, 4), word(p, 8), word(p, 12)); break;
        case RthOp::SetDrawOffset: B.set_draw_offset(word(p, 0), word(p, 4)); break;
        case RthOp::WideSetView:
            if (B.wide_set_view) B.wide_set_view(word(p, 0), word(p, 4), word(p, 8), word(p, 12));
            break;
        case RthOp::WideSetTarget:
            // Batched drawing belongs to the target that was current when it was queued, so it
            // must be flushed before the target changes.
            flush_flat_at(15201);
            flush_tex_at(15202);
            // Only the base of this display gets the wide framebuffer; drawing meant for another
            // base gets no wide target.
            wide_state().wide_cur = word(p, 0) == dx ? wide_fbo : 0;
            wide_state().wide_cur_base = word(p, 0);
            break;
        case RthOp::WideDisableTarget:
            flush_flat_at(15203);
            flush_tex_at(15204);
            wide_state().wide_cur = 0;
            break;
        case RthOp::WideClear:
            if (wide_here && B.wide_clear) B.wide_clear(dx, word(p, 4), word(p, 8), uint16_t(word(p, 12)));
            break;
        case RthOp::WideClearMargins:
            if (wide_here && B.wide_clear_margins)
                B.wide_clear_margins(dx, word(p, 4), word(p, 8), uint16_t(word(p, 12)), word(p, 16));
            break;
        case RthOp::WideBackdropState:
            rth_exec_state().rths_flat_bd = word(p, 0), rth_exec_state().rths_vp_w = word(p, 4),
            rth_exec_state().rths_bg_full = word(p, 8);
            break;
        case RthOp::SetDepthTriangle:
            // Depth counts only when it is switched on and all three values are above zero. It
            // then holds for the next triangle alone, whose drawing clears the flag.
            draw_state().pz_valid = word(p, 0) != 0 && fword(p, 4) > 0 && fword(p, 8) > 0 && fword(p, 12) > 0;
            draw_state().pz[0] = fword(p, 4), draw_state().pz[1] = fword(p, 8), draw_state().pz[2] = fword(p, 12);
            break;
        case RthOp::SetDither: B.set_dither(word(p, 0)); break;
        // The precise triangle is read where the triangles are placed; the rest are never captured.
        case RthOp::Pad:
        case RthOp::SetPreciseTriangle:
        case RthOp::CopyRect:
        case RthOp::VramWrite:
        case RthOp::VramTransferIn:
        case RthOp::WideConfigure:
        case RthOp::WideTriangleRecovery:
        case RthOp::InterpolationSuspended:
        case RthOp::PresentVram:
        case RthOp::PresentWide:
        case RthOp::DeferredPeek:
        case RthOp::Unassigned:
        case RthOp::DynamicResolutionStep:
        case RthOp::FrameEnd:
        case RthOp::FrameGenerationSource:
        case RthOp::HdTextureNote: break;
        }
    }
    // Drawing that follows the replay must not inherit the last command's prim tag. The flushes
    // then send out what is still queued while the replay's target and state are in place.
    rth_exec_tag().rthx_prim = 0;
    flush_flat_at(15205);
    flush_tex_at(15206);
    hiw_flush_queue();
}

}  // namespace glr

// Replays one layer without a previous frame or a wide target; an index out of range does nothing.
// The mode is shared state that fg_replay reads at its start, so it is set before the call and
// goes back to 0 afterwards, whatever it was before.
extern "C" void gl_renderer_fg_replay_for_test(int layer, double t, int objects_only) {
    if (layer < 0 || layer >= glr::kFgLayers) return;
    glr::fg_replay_state().objects_only = objects_only ? 1 : 0;
    glr::fg_replay(nullptr, &glr::fg_capture().layers[layer], t, 0);
    glr::fg_replay_state().objects_only = 0;
}
