// GP0 polygon commands 0x20-0x3F: vertex decoding, size rejection, the widescreen transform points, the
// drawing offset and the renderer calls, one or two triangles per packet (or one rectangle where a quad is
// recognised as one).
#include <algorithm>

#include <cmath>

#include "gte/gte.h"
#include "gpu/gpu_internal.h"
#include "gpu/neighbours.h"
#include "gpu/renderer.h"
#include "gpu/wide_hooks.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace gpu {

namespace {

// The decoded packet. The exec functions move xs and ys in place, while texture coordinates and
// colours stay as decoded. vertex_word holds indices into the command buffer, so the
// precise-vertex code can still find the original packet words after the coordinates have moved.
struct Poly {
    uint32_t opcode;
    bool textured, quad, gouraud;
    int stride;
    int n;
    int xs[4], ys[4];
    int us[4], vs[4];
    uint32_t colours[4];  // 24-bit
    int clut_x, clut_y, texpage;
    uint32_t texpage_word;  // the whole page attribute, bit 11 included
    int vertex_word[4];
};

// Opcode bits choose the layout: each vertex takes one word, plus one for texture coordinates and
// one for its own colour. Opcode 0x2C (textured quad) has stride 2 and vertices at words 1, 3, 5,
// 7; 0x3C adds shading, giving stride 3 and words 1, 4, 7, 10.
void decode(Poly& p, uint32_t opcode) {
    const uint32_t* b = g_regs.gp0_cmd_buf;
    p.opcode = opcode;
    p.textured = opcode & 4;
    p.quad = opcode & 8;
    p.gouraud = opcode & 0x10;
    p.stride = 1 + (p.textured ? 1 : 0) + (p.gouraud ? 1 : 0);
    p.n = p.quad ? 4 : 3;
    for (int i = 0; i < p.n; ++i) {
        const int vw = 1 + i * p.stride;
        p.vertex_word[i] = vw;
        parse_vertex(b[vw], &p.xs[i], &p.ys[i]);
        // A shaded vertex has its colour in the word just before it. For vertex 0 that is the
        // command word itself, so the mask strips the opcode. Unshaded polygons repeat the command
        // colour for every vertex.
        p.colours[i] = (p.gouraud ? b[i * p.stride] : b[0]) & 0xFFFFFF;
        if (p.textured) {
            p.us[i] = int(b[vw + 1] & 0xFF);
            p.vs[i] = int((b[vw + 1] >> 8) & 0xFF);
        }
    }
    if (p.textured) {
        // The palette position is in the top half of the first texture word, with x in steps of
        // 16. A top half of 0x0042 gives x = 32 and y = 1.
        p.clut_x = int((b[2] >> 12) & 0x3F0);
        p.clut_y = int((b[2] >> 22) & 0x1FF);
        // The page is in the top half of the second vertex's texture word. The nine bits kept here
        // lack bit 11, which store_texpage needs, hence the separate full word.
        p.texpage = int((b[p.vertex_word[1] + 1] >> 16) & 0x1FF);
        p.texpage_word = (b[p.vertex_word[1] + 1] >> 16) & 0xFFFF;
    }
}

// A textured polygon's page replaces the draw mode's, so GPUSTAT and later rectangles see it even when the
// polygon is then rejected.
void store_texpage(const Poly& p) {
    GpuRegisters& r = g_regs;
    r.texpage_x = uint32_t(p.texpage) & 0xF;
    r.texpage_y = (uint32_t(p.texpage) >> 4) & 1;
    r.semi_transparency = (uint32_t(p.texpage) >> 5) & 3;
    r.texpage_colors = (uint32_t(p.texpage) >> 7) & 3;
    // Without the permission flag the bit is ignored and the register keeps its earlier value.
    if (r.texture_disable_allowed) r.texture_disable = (p.texpage_word >> 11) & 1;
}

// Moves the polygon from packet coordinates to drawing coordinates. The size test and the wide
// transforms work before this step, the bounding-box test and the renderer after it, so it must
// run exactly once per polygon.
void add_offset(Poly& p) {
    for (int i = 0; i < p.n; ++i) {
        p.xs[i] += g_regs.draw_offset_x;
        p.ys[i] += g_regs.draw_offset_y;
    }
}

// The blend mode comes from the register, not the packet. A textured polygon must therefore go
// through store_texpage first, or it would blend with the previous page's mode.
void set_semi(const Poly&) {
    gr_set_semi_transparency(int((g_regs.gp0_cmd_buf[0] >> 25) & 1), int(g_regs.semi_transparency));
}

// Hands over the command colour and opcode bit 0, which asks for raw texels without colour
// modulation.
void set_modulation() {
    const uint32_t w = g_regs.gp0_cmd_buf[0];
    gr_set_color_modulation(int(w & 0xFF), int((w >> 8) & 0xFF), int((w >> 16) & 0xFF), int((w >> 24) & 1));
}

// Draws triangle (a, b, c) of the polygon, preparing precise and perspective data from its vertex words.
void draw_triangle(const Poly& p, int a, int b, int c) {
    // Expects coordinates with the offset already added. The vertex words are passed beside them
    // so that precise positions can be matched to the packet, and this preparation has to come
    // before the draw call that uses it.
    const int xs[3] = {p.xs[a], p.xs[b], p.xs[c]};
    const int ys[3] = {p.ys[a], p.ys[b], p.ys[c]};
    const int wa = p.vertex_word[a], wb = p.vertex_word[b], wc = p.vertex_word[c];
    prepare_precise_triangle(wa, wb, wc, xs, ys);
    if (p.textured) prepare_texture_triangle(wa, wb, wc);
    if (p.textured && p.gouraud) {
        gr_draw_shaded_textured_triangle(p.xs[a], p.ys[a], p.us[a], p.vs[a], p.colours[a], p.xs[b], p.ys[b], p.us[b],
                                         p.vs[b], p.colours[b], p.xs[c], p.ys[c], p.us[c], p.vs[c], p.colours[c],
                                         p.clut_x, p.clut_y, p.texpage, int((g_regs.gp0_cmd_buf[0] >> 24) & 1));
    } else if (p.textured) {
        gr_draw_textured_triangle(p.xs[a], p.ys[a], p.us[a], p.vs[a], p.xs[b], p.ys[b], p.us[b], p.vs[b], p.xs[c],
                                  p.ys[c], p.us[c], p.vs[c], p.clut_x, p.clut_y, p.texpage);
    } else if (p.gouraud) {
        gr_draw_gouraud_triangle(p.xs[a], p.ys[a], p.colours[a], p.xs[b], p.ys[b], p.colours[b], p.xs[c], p.ys[c],
                                 p.colours[c]);
    } else {
        gr_draw_flat_triangle(p.xs[a], p.ys[a], p.xs[b], p.ys[b], p.xs[c], p.ys[c], colour15(p.colours[0]));
    }
}

void exec_triangle(Poly& p) {
    if (p.textured) {
        // When the hook takes over the draw, the function leaves before the page registers are
        // touched.
        if (g_gpu_wide_hooks.native_wide_projective_draw()) return;
        store_texpage(p);
    }
    // The size test sees the packet's own coordinates. After the wide transforms a triangle could
    // be wider or narrower than the game drew it, and the decision would change.
    if (gpu_triangle_rejected(p.xs, p.ys, 0, 2)) return;
    g_gpu_wide_hooks.ws_auto_ui_transform_part(p.xs, p.ys, 3);
    g_gpu_wide_hooks.ws_nw_hud_shift_vertices(p.xs, 3);
    add_offset(p);
    if (draw_area_out_bbox(p.xs, p.ys, 3)) return;
    if (p.textured && p.gouraud) {
        const auto packet_bank = g_mod_hooks.texture_packet_bank;
        // A shaded textured triangle is nine words long: colour, vertex and texture word for three
        // vertices. A bank of 0, or no hook, means the ordinary path below.
        const uint32_t bank = packet_bank ? packet_bank(g_regs.gp0_cmd_source_addr, g_regs.gp0_cmd_buf, 9) & 0xFFFF : 0;
        if (bank != 0) {
            // A mod texture bank exists only on the OpenGL back end.
            const auto select_bank = g_gpu_renderer_hooks.select_texture_bank;
            // If the bank cannot be selected the triangle is dropped instead of being drawn with
            // texels from the normal texture memory.
            if (gr_backend() != 1 || !select_bank || !select_bank(int(bank))) return;
            set_semi(p);
            const int xs[3] = {p.xs[0], p.xs[1], p.xs[2]}, ys[3] = {p.ys[0], p.ys[1], p.ys[2]};
            // Words 1, 4 and 7 are the vertex words at stride 3.
            prepare_precise_triangle(1, 4, 7, xs, ys);
            prepare_texture_triangle(1, 4, 7);
            float weights[3], positions[6];
            const auto packet_precision = g_mod_hooks.texture_packet_precision;
            if (packet_precision && packet_precision(g_regs.gp0_cmd_source_addr, weights, positions)) {
                // Positions are at most 2048 from the origin and the offset at most 1024: 16.16 fixed point holds
                // every sum.
                int32_t precise[6];
                for (int i = 0; i < 6; ++i) {
                    const int offset = (i & 1) ? g_regs.draw_offset_y : g_regs.draw_offset_x;
                    // Even entries are x and odd ones y. A position of 10.5 with an offset of 160
                    // becomes 170.5 * 65536 = 11173888; the largest sum, 3072, gives 201326592,
                    // well inside 32 bits.
                    precise[i] = int32_t(std::lround((double(positions[i]) + offset) * 65536.0));
                }
                // Replaces what the prepare calls above set up, so it has to follow them.
                gr_set_precise_triangle(1, precise[0], precise[1], precise[2], precise[3], precise[4], precise[5]);
                gr_set_perspective_triangle(1, weights[0], weights[1], weights[2]);
            }
            gr_draw_shaded_textured_triangle(p.xs[0], p.ys[0], p.us[0], p.vs[0], p.colours[0], p.xs[1], p.ys[1],
                                             p.us[1], p.vs[1], p.colours[1], p.xs[2], p.ys[2], p.us[2], p.vs[2],
                                             p.colours[2], p.clut_x, p.clut_y, p.texpage,
                                             int((g_regs.gp0_cmd_buf[0] >> 24) & 1));
            // Back to bank 0, so that the next draw does not sample the mod texture.
            select_bank(0);
            return;
        }
    }
    // The shaded textured draw call carries its own colours and raw-texel flag, so it does not
    // need the modulation state.
    if (p.textured && !p.gouraud) set_modulation();
    set_semi(p);
    draw_triangle(p, 0, 1, 2);
}

// Demands the usual packet order, with vertices 0 and 1 on one row and 2 and 3 on the other, as in
// (0,0) (10,0) (0,5) (10,5). It does not check for area or direction, so callers compare the edges
// themselves. ws_axis_aligned_quad accepts the corners in any order.
bool axis_aligned(const Poly& p) {
    return p.xs[0] == p.xs[2] && p.xs[1] == p.xs[3] && p.ys[0] == p.ys[1] && p.ys[2] == p.ys[3];
}

// Falls back to 240 lines while the display reports no height, so full-screen tests do not compare
// against zero.
int visible_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? info.height : 240;
}

int display_width() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width ? info.width : 320;
}

// The packet is tagged as a full-screen mask whose open sides are covered over the native-wide margins.
bool screen_mask_tagged() {
    // A source address of all ones cannot be turned into a packet key for the tag lookup, so such
    // a packet counts as untagged.
    if (ws_mode != 2 || g_gpu_wide_hooks.gpu_ws_present_native_43() || g_regs.gp0_cmd_source_addr == 0xFFFFFFFFu)
        return false;
    return g_gpu_wide_hooks.anchor_lookup(ws::kScreenMaskTags, guest_bus_gpu_packet_key(g_regs.gp0_cmd_source_addr), 5,
                                          uint32_t(s_frame_count), nullptr) == 1;
}

// Takes packet coordinates and adds the drawing offset itself, since the mask is extended before
// add_offset runs. It blends as the packet asks, so the margin matches the mask beside it.
void mask_margin_rect(int x, int y, int w, int h, uint16_t colour) {
    gr_set_semi_transparency(int((g_regs.gp0_cmd_buf[0] >> 25) & 1), int(g_regs.semi_transparency));
    gr_draw_flat_rect(x + g_regs.draw_offset_x, y + g_regs.draw_offset_y, w, h, colour);
}

// A screen mask leaves parts of the side margins open: flat rectangles of its colour close them.
void extend_screen_mask(const Poly& p) {
    int base = 0, half = 0;
    // The hook's second output replaces the display width when a local viewport layout is in
    // force. M is the margin on one side, and nothing is drawn without one.
    const int W = g_gpu_wide_hooks.ws_local_viewport_layout(&base, &half, nullptr, nullptr) ? half : display_width();
    const int H = visible_height(), M = draw_area_wide_x_margin();
    if (M <= 0 || W <= 0) return;
    const int* xs = p.xs;
    const int* ys = p.ys;
    const uint16_t colour = colour15(p.colours[0]);
    // A band is a rectangle spanning at least 0 to W that either covers the full height or touches
    // neither the top nor the bottom. A strip touching just one of those edges matches neither
    // this test nor the one below, and is not extended.
    const bool band = xs[0] == xs[2] && xs[0] <= 0 && xs[1] == xs[3] && xs[1] >= W && ys[0] == ys[1] &&
                      ys[2] == ys[3] && ys[0] < ys[2] && ((ys[0] <= 0 && ys[2] >= H) || (ys[0] > 0 && ys[2] < H));
    if (band) {
        // Fills just the part the band leaves open. With W = 320 and M = 40, a band from -10 to
        // 320 gets 30 pixels from -40 on the left and 40 pixels from 320 on the right.
        if (xs[0] > -M) mask_margin_rect(-M, ys[0], xs[0] + M, ys[2] - ys[0], colour);
        if (xs[1] < W + M) mask_margin_rect(xs[1], ys[0], W + M - xs[1], ys[2] - ys[0], colour);
        return;
    }
    // What remains are full-height shapes with one straight vertical side at or beyond the screen
    // edge, while the other side may slant. The margin next to the straight side is filled, the
    // left being tried first.
    if (!(ys[0] == 0 && ys[1] == 0 && ys[2] == H && ys[3] == H)) return;
    if (xs[0] == xs[2] && xs[0] <= 0 && xs[0] < xs[1] && xs[0] < xs[3] && xs[0] > -M)
        mask_margin_rect(-M, 0, xs[0] + M, H, colour);
    else if (xs[1] == xs[3] && xs[0] < xs[1] && xs[2] < xs[1] && W <= xs[1] && xs[1] < W + M)
        mask_margin_rect(xs[1], 0, W + M - xs[1], H, colour);
}

void exec_flat_quad(Poly& p) {
    const uint32_t word = g_regs.gp0_cmd_buf[0];
    // Picks out an opaque black upright bar at the screen centre in native-wide mode. On a
    // 320-pixel display starting at 0 the centre is 160, so the bar must lie between 159 and 161
    // and reach from top to bottom.
    if (axis_aligned(p) && (word & 0xFFFFFF) == 0 && !((word >> 25) & 1) && ws_mode == 2 &&
        !g_gpu_wide_hooks.gpu_ws_present_native_43() &&
        g_gpu_wide_hooks.ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        const int cx = info.display_x + info.width / 2, ox = g_regs.draw_offset_x;
        if (p.xs[0] + ox >= cx - 1 && p.xs[1] + ox <= cx + 1 && p.ys[0] < 1 && p.xs[0] < p.xs[1] &&
            p.ys[2] >= info.height) {
            // The wide target is off for this one rectangle, and the sync hook must run before
            // returning because later draws rely on the target state.
            gr_wide_disable_target();
            gr_set_semi_transparency(0, int(g_regs.semi_transparency));
            gr_draw_flat_rect(p.xs[0] + ox, p.ys[0] + g_regs.draw_offset_y, p.xs[1] - p.xs[0], p.ys[2] - p.ys[0], 0);
            g_gpu_wide_hooks.ws_nw_sync_target();
            return;
        }
    }
    // The halves are judged separately, on packet coordinates, and the verdicts are kept for the
    // end. A quad can lose one triangle and still draw the other.
    const bool first = !gpu_triangle_rejected(p.xs, p.ys, 0, 2);
    const bool second = !gpu_triangle_rejected(p.xs, p.ys, 2, 3);
    if (!first && !second) return;
    // The hook may move the vertices itself. A quad it claims, like a tagged mask, skips the
    // interface, backdrop and HUD adjustments, which would move it a second time.
    const bool radial = g_gpu_wide_hooks.ws_nw_radial_mask_transform(p.xs, p.ys) != 0;
    const bool mask = screen_mask_tagged();
    if (!radial && !mask) g_gpu_wide_hooks.ws_auto_ui_transform_quad(p.xs, p.ys);
    // Must see the vertices before the screen transform, because it compares them with the edges
    // 0, W and H.
    if (mask) extend_screen_mask(p);
    g_gpu_wide_hooks.ws_screen_transform_quad(p.xs);
    // A full-screen flat quad is one rectangle.
    if (axis_aligned(p) && p.xs[0] < 1 && p.ys[0] <= 0 && p.xs[0] < p.xs[1] && p.ys[0] < p.ys[2] &&
        p.xs[1] >= g_gpu_wide_hooks.ws_disp_w() && p.ys[2] >= visible_height()) {
        // Works on copies and adds the offset in the draw call, as add_offset has not run yet.
        // This path returns before the bounding-box test.
        int x = p.xs[0], y = p.ys[0], w = p.xs[1] - p.xs[0], h = p.ys[2] - p.ys[0];
        g_gpu_wide_hooks.ws_expand_fullscreen_rect(&x, &y, &w, &h);
        set_semi(p);
        gr_draw_flat_rect(x + g_regs.draw_offset_x, y + g_regs.draw_offset_y, w, h, colour15(p.colours[0]));
        return;
    }
    if (!radial && !mask) {
        g_gpu_wide_hooks.ws_nw_backdrop_stretch_quad(p.xs, p.ys);
        g_gpu_wide_hooks.ws_nw_hud_shift_vertices(p.xs, 4);
    }
    add_offset(p);
    if (draw_area_out_bbox(p.xs, p.ys, 4)) return;
    set_semi(p);
    // A translucent upright quad goes out as one rectangle, so there is no diagonal between two
    // blended triangles. The corners may come in any order, hence the search for the smallest and
    // largest values.
    if (((g_regs.gp0_cmd_buf[0] >> 25) & 1) && ws_axis_aligned_quad(p.xs, p.ys)) {
        int x0 = p.xs[0], x1 = p.xs[0], y0 = p.ys[0], y1 = p.ys[0];
        for (int i = 1; i < 4; ++i) {
            x0 = p.xs[i] < x0 ? p.xs[i] : x0;
            x1 = p.xs[i] > x1 ? p.xs[i] : x1;
            y0 = p.ys[i] < y0 ? p.ys[i] : y0;
            y1 = p.ys[i] > y1 ? p.ys[i] : y1;
        }
        if (x1 - x0 > 0 && y1 - y0 > 0) gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, colour15(p.colours[0]));
        return;
    }
    // Both triangles share the edge between vertices 1 and 2, the console's split of a quad.
    if (first) draw_triangle(p, 0, 1, 2);
    if (second) draw_triangle(p, 1, 2, 3);
}

void exec_gouraud_quad(Poly& p) {
    const bool first = !gpu_triangle_rejected(p.xs, p.ys, 0, 2);
    const bool second = !gpu_triangle_rejected(p.xs, p.ys, 2, 3);
    if (!first && !second) return;
    // A quad claimed by the radial hook skips all four other transforms, including the screen
    // transform that the flat version still applies.
    if (!g_gpu_wide_hooks.ws_nw_radial_mask_transform(p.xs, p.ys)) {
        g_gpu_wide_hooks.ws_screen_transform_quad(p.xs);
        g_gpu_wide_hooks.ws_auto_ui_transform_quad(p.xs, p.ys);
        g_gpu_wide_hooks.ws_nw_backdrop_stretch_quad(p.xs, p.ys);
        g_gpu_wide_hooks.ws_nw_hud_shift_vertices(p.xs, 4);
    }
    add_offset(p);
    if (draw_area_out_bbox(p.xs, p.ys, 4)) return;
    // The diagnostic gets the final coordinates, with transforms and offset applied, and is not
    // reached by quads outside the drawing area.
    diag_shaded_quad(p.xs, p.ys, p.colours);
    set_semi(p);
    if (first) draw_triangle(p, 0, 1, 2);
    if (second) draw_triangle(p, 1, 2, 3);
}

void exec_textured_quad(Poly& p) {
    // Comes before store_texpage, so a quad the hook takes over leaves the page registers as they
    // were.
    if (g_gpu_wide_hooks.native_wide_projective_draw()) return;
    store_texpage(p);
    const bool first = !gpu_triangle_rejected(p.xs, p.ys, 0, 2);
    const bool second = !gpu_triangle_rejected(p.xs, p.ys, 2, 3);
    if (!first && !second) return;
    int anchor = 0;
    if (g_gpu_wide_hooks.ws_tagged_anchor(&anchor)) {
        for (int i = 0; i < 4; ++i) {
            // Scales x about the anchor by ws_xnum / ws_xden. Division truncates towards zero, so
            // the half added takes the sign of the distance and both sides round alike. At 3/4
            // about 160, x = 170 gives 160 + 32/4 = 168 and x = 150 gives 160 - 32/4 = 152.
            const int s = p.xs[i] < anchor ? -2 : 2;
            p.xs[i] = anchor + (ws_xden / s + ws_xnum * (p.xs[i] - anchor)) / ws_xden;
        }
    }
    g_gpu_wide_hooks.ws_auto_ui_transform_quad(p.xs, p.ys);
    g_gpu_wide_hooks.ws_nw_backdrop_stretch_quad(p.xs, p.ys);
    g_gpu_wide_hooks.ws_nw_hud_shift_vertices(p.xs, 4);
    add_offset(p);
    if (draw_area_out_bbox(p.xs, p.ys, 4)) return;
    set_modulation();
    set_semi(p);
    // Position and texture must both be upright; a rotated or skewed texture stays with the
    // triangles.
    const bool sprite = p.ys[0] == p.ys[1] && p.ys[2] == p.ys[3] && p.xs[0] == p.xs[2] && p.xs[1] == p.xs[3] &&
                        p.us[0] == p.us[2] && p.us[1] == p.us[3] && p.vs[0] == p.vs[1] && p.vs[2] == p.vs[3];
    bool as_rect = sprite;
    if (sprite && (gte_geometry_correction_enabled() || gpu_texture_correction_enabled()) &&
        g_regs.gp0_cmd_source_addr != 0xFFFFFFFFu) {
        int precise = 0;
        for (int i = 0; i < 4; ++i) {
            const int vw = p.vertex_word[i];
            // The probe compares against the coordinates in the packet, so the drawing offset is
            // taken out again. Each vertex's address is the packet's source plus four bytes per
            // word.
            const int x = p.xs[i] - g_regs.draw_offset_x, y = p.ys[i] - g_regs.draw_offset_y;
            if (pgxp_probe_precise_vertex(g_regs.gp0_cmd_source_addr + 4u * uint32_t(vw), g_regs.gp0_cmd_buf[vw], x,
                                          y) == 2)
                ++precise;
        }
        // Only four precise vertices out of four send the sprite to the triangles, which can use
        // them. With one to three it stays a rectangle, and the case is merely noted.
        if (precise == 4) {
            pgxp_note_rect_bypass(1);
            as_rect = false;
        } else if (precise > 0) {
            pgxp_note_rect_bypass(0);
        }
    }
    // Orders the edges left to right and top to bottom, swapping the texture coordinates along
    // with them. Corners x 50, 34 with u 16, 0 become x = 34, w = 16, u 0 to 16, a plain
    // rectangle. With u 0, 16 the range runs backwards, the width test fails and the triangles
    // draw the mirrored image.
    if (as_rect && p.xs[0] != p.xs[1] && p.ys[0] != p.ys[2]) {
        const bool left0 = p.xs[0] < p.xs[1];
        const bool top0 = p.ys[0] < p.ys[2];
        const int w = left0 ? p.xs[1] - p.xs[0] : p.xs[0] - p.xs[1];
        const int h = top0 ? p.ys[2] - p.ys[0] : p.ys[0] - p.ys[2];
        const int x = left0 ? p.xs[0] : p.xs[1];
        const int y = top0 ? p.ys[0] : p.ys[2];
        const int uL = left0 ? p.us[0] : p.us[1], uR = left0 ? p.us[1] : p.us[0];
        const int vT = top0 ? p.vs[0] : p.vs[2], vB = top0 ? p.vs[2] : p.vs[0];
        // One texel per pixel is a rectangle. Any other mapping is left to the two triangles, whose
        // fixed-point texture steps are what the console shows (a rectangle's stretch rounds differently).
        if (uR - uL == w && vB - vT == h) {
            gr_draw_textured_rect(x, y, w, h, uL, vT, p.clut_x, p.clut_y, p.texpage);
            return;
        }
    }
    if (first) draw_triangle(p, 0, 1, 2);
    if (second) draw_triangle(p, 1, 2, 3);
}

// Unlike the unshaded version it is never turned into a rectangle, and it sets no modulation
// because each triangle call passes the vertex colours and the raw-texel flag.
void exec_shaded_textured_quad(Poly& p) {
    if (g_gpu_wide_hooks.native_wide_projective_draw()) return;
    store_texpage(p);
    const bool first = !gpu_triangle_rejected(p.xs, p.ys, 0, 2);
    const bool second = !gpu_triangle_rejected(p.xs, p.ys, 2, 3);
    if (!first && !second) return;
    g_gpu_wide_hooks.ws_screen_transform_quad(p.xs);
    g_gpu_wide_hooks.ws_auto_ui_transform_quad(p.xs, p.ys);
    g_gpu_wide_hooks.ws_nw_hud_shift_vertices(p.xs, 4);
    add_offset(p);
    if (draw_area_out_bbox(p.xs, p.ys, 4)) return;
    set_semi(p);
    if (first) draw_triangle(p, 0, 1, 2);
    if (second) draw_triangle(p, 1, 2, 3);
}

}  // namespace

// Decodes into a fresh Poly on every call. The exec functions alter the coordinates in place, so
// running the same packet twice starts from the packet's values both times.
void gp0_exec_polygon(uint32_t opcode) {
    Poly p{};
    decode(p, opcode);
    if (!p.quad) return exec_triangle(p);
    if (p.textured) return p.gouraud ? exec_shaded_textured_quad(p) : exec_textured_quad(p);
    return p.gouraud ? exec_gouraud_quad(p) : exec_flat_quad(p);
}

}  // namespace gpu

extern "C" {

// True when the four points are the four distinct corners of a rectangle with area, in any order.
int ws_axis_aligned_quad(const int* xs, const int* ys) {
    const int x0 = std::min(std::min(xs[0], xs[1]), std::min(xs[2], xs[3]));
    const int x1 = std::max(std::max(xs[0], xs[1]), std::max(xs[2], xs[3]));
    const int y0 = std::min(std::min(ys[0], ys[1]), std::min(ys[2], ys[3]));
    const int y1 = std::max(std::max(ys[0], ys[1]), std::max(ys[2], ys[3]));
    if (x0 == x1 || y0 == y1) return 0;
    int seen = 0;
    for (int i = 0; i < 4; ++i) {
        if ((xs[i] != x0 && xs[i] != x1) || (ys[i] != y0 && ys[i] != y1)) return 0;
        // Each corner sets its own bit, numbered by right edge (1) plus bottom edge (2). A shape
        // that repeats a corner leaves a bit clear and fails the final test.
        seen |= 1 << ((xs[i] == x1 ? 1 : 0) | (ys[i] == y1 ? 2 : 0));
    }
    return seen == 0xF;
}

}  // extern "C"
