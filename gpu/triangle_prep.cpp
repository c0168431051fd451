// Triangle preparation shared by every polygon path: size rejection, the drawing-area test, host-buffer
// packets and the precise and perspective data handed to the renderer.
#include "diag/guest_bus_port.h"
#include "gpu/gpu_internal.h"
#include "gpu/neighbours.h"
#include "gpu/renderer.h"
#include "gpu/wide_hooks.h"
#include "gte/gte.h"

extern "C" {
// Decides whether a polygon's triangles are drawn and hands the renderer the extra data that goes
// with each one. The functions read the current packet from g_regs.gp0_cmd_buf, with the command
// in word 0, and use its source address to look up finer positions and depths recorded for the
// same words. Size rejection and the drawing-area test both make allowances for the wide view. For
// a textured triangle prepare_precise_triangle has to run before prepare_texture_triangle, because
// it clears the perspective weights that the latter sets.
extern uint64_t s_frame_count;
}

namespace gpu {

// Enables recovery of x positions that were saturated to the packet's 11-bit range; it affects
// both the size rejection and the precise positions.
int s_native_wide_projection_correction = 0;
// Running count of the vertices whose x was replaced by a recovered value.
uint64_t s_native_wide_projection_vertices = 0;

namespace {

// Source address of a packet that has no known place in guest memory, which rules out any lookup
// by address.
constexpr uint32_t kUnknownSource = 0xFFFFFFFFu;

bool native_wide_active() { return ws_mode == 2 && !g_gpu_wide_hooks.gpu_ws_present_native_43(); }

// Words from one vertex to the next: the position, plus one for texture coordinates (bit 26) and
// one for a colour (bit 28). Command 0x34 has both and gives 3.
int vertex_stride() {
    const uint32_t w = g_regs.gp0_cmd_buf[0];
    return 1 + int((w >> 26) & 1) + int((w >> 28) & 1);
}

// Limits a 16.16 position to just under 4096 pixels either way, which leaves room in 32 bits for
// the drawing offset added later.
bool precise_in_range(int32_t px) { return px >= -0x0FFFFFFF && px <= 0x0FFFFFFE; }

// Whether the vertex word at word index `index` may stand for a position beyond the 11-bit clamp.
bool recoverable_vertex(int index) {
    const uint32_t w = g_regs.gp0_cmd_buf[index];
    const uint32_t address = g_regs.gp0_cmd_source_addr + 4u * uint32_t(index);
    int32_t px = 0, py = 0;
    uint16_t depth = 0;
    if (!gte_precision_load_word(address, w, &px, &py, &depth) || depth == 0) return false;
    int x, y;
    parse_vertex(w, &x, &y);
    // The recorded y has to agree with the packet, and a saturated y is refused because it no
    // longer identifies the true one.
    if ((py >> 16) != y || y == 1023 || y == -1024) return false;
    if (!precise_in_range(px)) return false;
    const int p = px >> 16;
    // A saturated x only says that the true one lies at or beyond the limit: for 1023 a recorded
    // 1400 is accepted and 900 is not.
    if (x == 1023) return p >= 1023;
    if (x == -1024) return p <= -1024;
    return p == x;
}

// Prefers the local viewport, then the display, and falls back to 320 when the display reports no
// width.
int display_or_viewport_width() {
    int base = 0, width = 0;
    if (g_gpu_wide_hooks.ws_local_viewport_layout(&base, &width, nullptr, nullptr)) return width;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width ? info.width : 320;
}

// Picks one frame-generation source per vertex and hands the triangle's sources to the OpenGL renderer with the
// positions it is drawn at (the drawing offset applied), which the capture compares with the triangle it records.
// A vertex with two candidates is decided by a neighbour with exactly one: first by a matching guest pc, then by
// the nearer view depth.
void note_frame_generation_sources(const int* idx, const int* xs, const int* ys) {
    FgSourceCandidate cand[3][2] = {};
    int count[3];
    for (int k = 0; k < 3; ++k) {
        const int n = gte_fg_source_lookup(g_regs.gp0_cmd_buf[idx[k]], cand[k]);
        // A negative count is treated as none, and a larger one is cut to the two entries the
        // array holds.
        count[k] = n < 0 ? 0 : (n > 2 ? 2 : n);
    }
    static const int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    uint32_t hashes[3] = {};
    int32_t positions[3][3] = {};
    uint32_t distances[3] = {};
    for (int k = 0; k < 3; ++k) {
        const FgSourceCandidate* chosen = nullptr;
        if (count[k] == 1) {
            chosen = &cand[k][0];
        } else if (count[k] == 2) {
            for (int o : kOthers[k]) {
                // An ambiguous neighbour proves nothing, so only one with a single candidate may
                // decide.
                if (count[o] != 1) continue;
                if (cand[o][0].pc == cand[k][0].pc)
                    chosen = &cand[k][0];
                else if (cand[o][0].pc == cand[k][1].pc)
                    chosen = &cand[k][1];
                if (chosen) break;
            }
            if (!chosen) {
                for (int o : kOthers[k]) {
                    if (count[o] != 1) continue;
                    const int64_t z = cand[o][0].view_z;
                    const int64_t d0 = z - cand[k][0].view_z, d1 = z - cand[k][1].view_z;
                    // On equal distances the first candidate wins. With a neighbour at depth 500
                    // and candidates at 480 and 530, the distances are 20 and 30, so the first is
                    // taken. The 64-bit difference cannot overflow.
                    chosen = (d1 < 0 ? -d1 : d1) < (d0 < 0 ? -d0 : d0) ? &cand[k][1] : &cand[k][0];
                    break;
                }
            }
        }
        // An undecided vertex keeps a zero hash, position and distance, and the triangle is still
        // passed on.
        if (!chosen) continue;
        hashes[k] = chosen->hash;
        positions[k][0] = chosen->view_x;
        positions[k][1] = chosen->view_y;
        positions[k][2] = chosen->view_z;
        distances[k] = chosen->distance;
    }
    if (const auto fg_source = g_gpu_renderer_hooks.fg_source) fg_source(hashes, positions, distances, xs, ys);
}

// What the precision tracking's diagnostic ring keeps of one triangle.
#pragma pack(push, 1)
struct TriangleDetail {
    uint64_t sequence;  // filled by the receiver
    uint32_t frame;
    uint32_t source;
    uint8_t opcode;
    uint8_t checkpoint;  // filled by the receiver
    uint8_t precise[3];
    // Index of the vertex word within the command buffer, so times four it is the offset from
    // source.
    uint8_t word_index[3];
    // Position as sent in the packet, in whole pixels, before the drawing offset.
    int16_t packet_x[3];
    int16_t packet_y[3];
    uint32_t raw[3];
    // Position handed to the renderer, in 16.16 with the drawing offset included.
    int32_t final_x[3];
    int32_t final_y[3];
    uint16_t depth[3];
    // Brings the 78 bytes of data to the required 80.
    uint8_t reserved[2];
};
#pragma pack(pop)
// The precision tracking's ring keeps records of exactly this size.
static_assert(sizeof(TriangleDetail) == 80);

}  // namespace

// Returns 1 to reject. Vertex 1 always takes part while a and b choose the other two, so both
// halves of a quad that share vertex 1 can be tested.
int gpu_triangle_rejected(const int* xs, const int* ys, int a, int b) {
    const int i[3] = {a, 1, b};
    int xmin = xs[i[0]], xmax = xs[i[0]], ymin = ys[i[0]], ymax = ys[i[0]];
    for (int k = 1; k < 3; ++k) {
        xmin = xs[i[k]] < xmin ? xs[i[k]] : xmin;
        xmax = xs[i[k]] > xmax ? xs[i[k]] : xmax;
        ymin = ys[i[k]] < ymin ? ys[i[k]] : ymin;
        ymax = ys[i[k]] > ymax ? ys[i[k]] : ymax;
    }
    // The limits apply to the difference: x from 0 to 1023 passes, x from -1 to 1023 spans 1024
    // and does not.
    if (xmax - xmin < 1024 && ymax - ymin < 512) return 0;
    // An oversized triangle may still be kept, but only on the OpenGL back end with wide
    // correction active and a known source address.
    if (!s_native_wide_projection_correction || !native_wide_active() ||
        g_gpu_wide_hooks.ws_nw_configured_offset() <= 0 || gr_backend() != 1 ||
        g_regs.gp0_cmd_source_addr == kUnknownSource)
        return 1;
    const int stride = vertex_stride();
    // One vertex that cannot be recovered rejects the whole triangle. With stride 2, vertex 2 is
    // word 5.
    for (int k = 0; k < 3; ++k)
        if (!recoverable_vertex(1 + i[k] * stride)) return 1;
    return 0;
}

// Gives the extra pixels allowed on each side of the drawing area. The margin is granted only to
// areas that belong to the picture on screen: one meeting the local viewport, one overlapping the
// visible display, or one starting at a recent display base. Others get 0 and keep their exact
// bounds.
int draw_area_wide_x_margin() {
    if (!native_wide_active()) return 0;
    const int off = g_gpu_wide_hooks.ws_nw_configured_offset();
    const GpuRegisters& r = g_regs;
    const int left = int(r.draw_area_left), right = int(r.draw_area_right);
    const int top = int(r.draw_area_top), bottom = int(r.draw_area_bottom);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    int base = 0, width = 0;
    // Only horizontal overlap is compared here; vertically the area merely has to be non-empty,
    // unlike the display test below.
    if (g_gpu_wide_hooks.ws_local_viewport_layout(&base, &width, nullptr, nullptr) && width > 0 && info.height > 0 &&
        right >= base && left < base + width && top <= bottom)
        return off;
    if (!info.depth24 && !info.disabled && info.width > 0 && info.height > 0 && right >= info.display_x &&
        left < info.display_x + info.width && bottom >= info.display_y && top < info.display_y + info.height)
        return off;
    if (is_recent_display_base(left)) return off;
    return 0;
}

// Returns non-zero only when the bounding box lies wholly outside. The bounds are inclusive, so a
// box touching an edge counts as inside. At least one point is required.
int draw_area_out_bbox(const int* xs, const int* ys, int n) {
    int xmin = xs[0], xmax = xs[0], ymin = ys[0], ymax = ys[0];
    for (int k = 1; k < n; ++k) {
        xmin = xs[k] < xmin ? xs[k] : xmin;
        xmax = xs[k] > xmax ? xs[k] : xmax;
        ymin = ys[k] < ymin ? ys[k] : ymin;
        ymax = ys[k] > ymax ? ys[k] : ymax;
    }
    const GpuRegisters& r = g_regs;
    int L = int(r.draw_area_left), R = int(r.draw_area_right);
    const int m = draw_area_wide_x_margin();
    if (m > 0) {
        WsViewState view{};
        g_gpu_wide_hooks.ws_view_packet(&view);
        const int s = view.shift;
        const int W = display_or_viewport_width();
        // The view shift widens only the side it exposes. With left 0, width 320, margin 54 and
        // shift 10 the range becomes -64..373; with shift -10 it is -54..383.
        const int nl = int(r.draw_area_left) - m - (s > 0 ? s : 0);
        const int nr = int(r.draw_area_left) + W - 1 + m - (s < 0 ? s : 0);
        // The bounds can only grow, so a drawing area already wider than the view is kept.
        L = L < nl ? L : nl;
        R = R > nr ? R : nr;
    }
    return xmax < L || xmin > R || ymax < int(r.draw_area_top) || ymin > int(r.draw_area_bottom);
}

// Returns the start address of the current packet if it is one of the 32-byte packets in the host
// buffer, otherwise 0. The source address points at the first command word, 4 bytes into the
// packet.
uint32_t ws_bg2d_host_packet() {
    if (g_bg2d_host_size == 0) return 0;
    const uint32_t a = g_regs.gp0_cmd_source_addr & 0x1FFFFFFFu;
    const uint32_t base = g_bg2d_host_base, size = g_bg2d_host_size;
    // Address 4 would yield a start of 0, which means no packet. The other two tests keep the
    // unsigned subtractions below from wrapping.
    if (a == 4 || a < base + 4 || size < 32) return 0;
    const uint32_t rel = a - base - 4;
    // The address must fall exactly on a packet that fits in the buffer: base + 36 gives 32, the
    // second packet.
    if (rel % 32 != 0 || rel > size - 32) return 0;
    // The top bit is masked off, so either marker value matches whether or not that bit is set.
    const uint32_t marker = guest_bus_read_word(a + 24) & 0x7FFFFFFFu;
    if (marker != 0x4B324247u && marker != 0x4B324248u) return 0;
    return a - 4;
}

// Polygons report the extent of all their vertices; any other primitive reports its first vertex
// for both ends, without its width. A textured quad, 0x2C, reads words 1, 3, 5 and 7.
void prim_sx_extent(uint32_t opcode, int* min_x, int* max_x) {
    int x, y;
    if ((opcode & 0xE0) == 0x20) {
        const int n = (opcode & 8) ? 4 : 3;
        const int stride = ((opcode & 0x10) ? 2 : 1) + ((opcode & 4) ? 1 : 0);
        parse_vertex(g_regs.gp0_cmd_buf[1], &x, &y);
        int mn = x, mx = x;
        for (int k = 1; k < n; ++k) {
            parse_vertex(g_regs.gp0_cmd_buf[1 + k * stride], &x, &y);
            mn = x < mn ? x : mn;
            mx = x > mx ? x : mx;
        }
        *min_x = mn, *max_x = mx;
        return;
    }
    parse_vertex(g_regs.gp0_cmd_buf[1], &x, &y);
    *min_x = *max_x = x;
}

// The indices select vertex words in the command buffer, while xs and ys hold the same vertices in
// the same order as they will be drawn. Every path sets or clears the precise data, so nothing
// from an earlier triangle carries over.
void prepare_precise_triangle(int i0, int i1, int i2, const int* xs, const int* ys) {
    const int idx[3] = {i0, i1, i2};
    const bool opengl = gr_backend() == 1;
    const bool recovery = s_native_wide_projection_correction && native_wide_active();
    if (opengl) {
        const auto note_recovery = g_gpu_renderer_hooks.note_wide_triangle_recovery;
        const auto frame_generation = g_gpu_renderer_hooks.frame_generation;
        int px[3], py[3];
        for (int k = 0; k < 3; ++k) parse_vertex(g_regs.gp0_cmd_buf[idx[k]], &px[k], &py[k]);
        int xmin = px[0], xmax = px[0], ymin = py[0], ymax = py[0];
        for (int k = 1; k < 3; ++k) {
            xmin = px[k] < xmin ? px[k] : xmin;
            xmax = px[k] > xmax ? px[k] : xmax;
            ymin = py[k] < ymin ? py[k] : ymin;
            ymax = py[k] > ymax ? py[k] : ymax;
        }
        // Applies the size limits of gpu_triangle_rejected to the packet's own coordinates, to
        // report triangles that are drawn only thanks to recovery.
        if (note_recovery) note_recovery(recovery && (xmax - xmin > 1023 || ymax - ymin >= 512));
        const int fg = frame_generation && frame_generation() != 0;
        // Source tracking is switched only when the wanted state differs, then queried again
        // before it is relied on.
        if (fg != (gte_fg_source_enabled() != 0)) gte_fg_source_set(fg);
        if (fg && gte_fg_source_enabled()) note_frame_generation_sources(idx, xs, ys);
    }
    gr_set_perspective_triangle(0, 0, 0, 0);
    const auto pgxp_render_wanted = g_gpu_renderer_hooks.pgxp_render_wanted;
    const bool depth_wanted = pgxp_render_wanted && pgxp_render_wanted() != 0;
    if (depth_wanted) gr_set_depth_triangle(0, 0, 0, 0);
    const bool geometry = gte_geometry_correction_enabled() != 0;
    if (!geometry && !s_native_wide_projection_correction) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const uint32_t src = g_regs.gp0_cmd_source_addr;
    bool precise = false;
    int precise_count = 0;
    int32_t fx[3], fy[3];
    uint16_t depth[3] = {};
    uint8_t vertex_precise[3] = {};
    for (int k = 0; k < 3; ++k) {
        const uint32_t w = g_regs.gp0_cmd_buf[idx[k]];
        int x, y;
        parse_vertex(w, &x, &y);
        // The unknown marker is passed on unchanged; adding a word offset would wrap it to a
        // small, plausible address.
        const uint32_t address = src == kUnknownSource ? kUnknownSource : src + 4u * uint32_t(idx[k]);
        // Without a better value the packet's whole-pixel position is used, so -5 becomes -327680.
        int32_t px = x * 65536, py = y * 65536;
        if (geometry && pgxp_get_precise_vertex(address, w, x, y, &px, &py, &depth[k])) {
            precise = true;
            ++precise_count;
            vertex_precise[k] = 1;
        }
        // Only a saturated x is replaced, and only by a recorded value truly beyond the range:
        // 0x4000000 is 1024.0 in 16.16. A packet x of 1023 with a recorded 1200.0 thus moves out
        // to 1200, while y keeps its value.
        if (s_native_wide_projection_correction && native_wide_active() &&
            g_gpu_wide_hooks.ws_nw_configured_offset() > 0 && address != kUnknownSource && (x == -1024 || x == 1023)) {
            int32_t qx = 0, qy = 0;
            uint16_t d = 0;
            if (gte_precision_load_word(address, w, &qx, &qy, &d) && d != 0 && (qy >> 16) == y &&
                precise_in_range(qx) && ((x == -1024 && qx < -0x4000000) || (x == 1023 && qx >= 0x4000000))) {
                px = qx;
                ++s_native_wide_projection_vertices;
                // Marks the triangle as precise but leaves precise_count alone, which covers
                // geometry correction only.
                precise = true;
            }
        }
        // The difference between drawn and packet position is the drawing offset. Adding it as
        // whole pixels preserves the fraction: packet x 100 drawn at 420 adds 320 * 65536.
        fx[k] = px + (xs[k] - x) * 65536;
        fy[k] = py + (ys[k] - y) * 65536;
    }
    if (geometry) {
        pgxp_note_triangle(precise_count);
        TriangleDetail d{};
        d.frame = uint32_t(s_frame_count);
        d.source = src;
        d.opcode = uint8_t(g_regs.gp0_cmd_buf[0] >> 24);
        for (int k = 0; k < 3; ++k) {
            int x, y;
            parse_vertex(g_regs.gp0_cmd_buf[idx[k]], &x, &y);
            d.precise[k] = vertex_precise[k];
            d.word_index[k] = uint8_t(idx[k]);
            d.packet_x[k] = int16_t(x);
            d.packet_y[k] = int16_t(y);
            d.raw[k] = g_regs.gp0_cmd_buf[idx[k]];
            d.final_x[k] = fx[k];
            d.final_y[k] = fy[k];
            d.depth[k] = depth[k];
        }
        pgxp_note_triangle_detail(&d);
    }
    // Zero means no depth is known, so all three vertices need one.
    const bool depth_usable = depth_wanted && depth[0] && depth[1] && depth[2];
    // Usable depth sends the positions too, even if all three are whole-pixel fallbacks.
    if (precise || depth_usable) {
        gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
        if (depth_usable) gr_set_depth_triangle(1, float(depth[0]), float(depth[1]), float(depth[2]));
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// Derives perspective weights from the recorded depths. The counters in s_texcorr follow the
// outcome: 0 counts calls, 1 successes, 2 correction switched off, 3 unknown source and 4 missing
// depth.
void prepare_texture_triangle(int i0, int i1, int i2) {
    // Clearing first means that each early return below leaves the triangle with plain affine
    // texturing.
    gr_set_perspective_triangle(0, 0, 0, 0);
    ++s_texcorr[0];
    if (!s_texture_correction_enabled) {
        ++s_texcorr[2];
        return;
    }
    const uint32_t src = g_regs.gp0_cmd_source_addr;
    if (src == kUnknownSource) {
        ++s_texcorr[3];
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float w[3];
    for (int k = 0; k < 3; ++k) {
        uint16_t z = 0;
        const uint32_t key = guest_bus_gpu_packet_key(src + 4u * uint32_t(idx[k]));
        // A single vertex without depth abandons the correction, since weights for only some
        // vertices would distort the texture. The zero test also protects the division below.
        if (!gte_precision_load_word(key, g_regs.gp0_cmd_buf[idx[k]], nullptr, nullptr, &z) || z == 0) {
            ++s_texcorr[4];
            return;
        }
        w[k] = 1.0f / float(z);
    }
    // Only the ratios of the weights matter, as the interpolated weight is divided out again.
    // Scaling by the largest puts them in 0..1: depths 100, 200 and 400 give 1, 0.5 and 0.25.
    float m = w[0] > w[1] ? w[0] : w[1];
    m = m > w[2] ? m : w[2];
    if (m > 0.0f) {
        ++s_texcorr[1];
        gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
    } else {
        ++s_texcorr[4];
    }
}

}  // namespace gpu
