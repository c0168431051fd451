// Backdrops in native-wide mode: which primitive belongs to the scene's background (tags, the frame's draw
// phase, sprite tags, textured edges, a debug gate), the switches the configuration sets, and the coverage
// grid that notices a 2D backdrop laid over exactly the 4:3 frame.
#include <cstring>

#include "diag/guest_bus_port.h"
#include "widescreen/widescreen_internal.h"

namespace ws {

// Frame for which s_bg_phase_over is valid; a different frame number starts a new backdrop phase.
uint32_t s_bg_phase_frame = 0;
int s_bg_phase_over = 0;
int ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0, ws_nw_hud_corners = 0, ws_nw_backdrop = 0,
    ws_nw_flat_backdrop = 0, ws_nw_hud_tag_rects = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;

namespace {

uint32_t bdg_src_frame = uint32_t(-1);
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
// The s_ counters accumulate during the frame, and the g_ ones hold the totals published by the
// last snapshot.
uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0, g_dbg_match_n = 0, g_dbg_match_tagged = 0;

// Columns [first, last) whose cell centres (origin + 8c + 4) lie in [x0, x1), clamped to the grid.
void column_range(const BackdropExtent& b, int x0, int x1, int* first, int* last) {
    // Adding 3 before dividing by 8 finds the first cell whose centre is not left of the edge.
    // With origin -53, cell 0 has its centre at -49: an edge at -48 gives 8/8 = 1 and skips it,
    // while -49 gives 7/8 = 0 and keeps it. The sign test keeps edges left of the grid at column
    // 0.
    int c0 = (x0 - b.origin + 3) >= 0 ? (x0 - b.origin + 3) / 8 : 0;
    int c1 = (x1 - b.origin + 3) >= 0 ? (x1 - b.origin + 3) / 8 : 0;
    if (c0 < 0) c0 = 0;
    if (c1 > b.columns) c1 = b.columns;
    *first = c0;
    *last = c1;
}

void new_phase_if_needed(uint32_t f) {
    if (s_bg_phase_frame != f) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
}

// Selects primitives by the debug mode alone and counts the matches. T means a textured polygon or
// a variable-size textured rectangle, G a tagged primitive. An unlisted mode matches nothing.
bool debug_gate(uint32_t src) {
    const uint32_t* w = gpu::g_regs.gp0_cmd_buf;
    const bool T = (w[0] & 0xE4000000u) == 0x24000000u || (w[0] & 0xFC000000u) == 0x64000000u;
    const bool G = psx_ws_prim_is_tagged() != 0;
    bool match = false;
    switch (g_dbg_mode) {
    // Both ends are inclusive. The source address is reduced to its physical form but the limits
    // are not, so they have to be given as physical addresses.
    case 1: match = g_dbg_lo < g_dbg_hi && (src & 0x1FFFFFFFu) >= g_dbg_lo && (src & 0x1FFFFFFFu) <= g_dbg_hi; break;
    case 2: match = T && (w[2] >> 16) == (g_dbg_clut & 0xFFFF); break;
    case 3: match = T && ((w[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FF); break;
    case 4: match = G; break;
    case 5: match = T && !G; break;
    case 6: match = T; break;
    case 7: match = true; break;
    case 8: match = !T; break;
    default: break;
    }
    if (!match) return false;
    ++s_dbg_match_n;
    if (G) ++s_dbg_match_tagged;
    return true;
}

}  // namespace

// Closes the previous frame's grid and opens an empty one sized for the current view. The old grid
// has to be scored before its geometry and masks are overwritten below.
void bdx_restart(uint32_t frame) {
    BackdropExtent& b = g_fs.bdx;
    if (b.enabled) {
        // The signed difference detects a frame counter that went backwards, even across
        // wraparound; the old results are then dropped instead of scored.
        if (int32_t(frame - b.frame) < 0) {
            b.eval_frame = 0;
            b.eval_rects = b.eval_min_x = b.eval_max_x = b.eval_offset = 0;
            b.covered = b.margins_short = b.canon_pct = b.left_pct = b.right_pct = 0;
        } else if (b.armed) {
            b.armed = 0;
            ws_bdx_evaluate();
        }
    }
    const int W = view_width(), H = visible_height(), off = ws_nw_configured_offset();
    b.frame = frame;
    b.enabled = 1;
    b.armed = 1;
    b.view_w = W, b.view_h = H, b.offset = off;
    const int span = W + 2 * off;
    // The grid holds at most 1024 columns of 8 pixels. View 320 with offset 53 spans 426 pixels,
    // giving 54 columns from -53; a span above 8192 gets a grid centred on the view instead.
    if (span <= 8192) {
        b.origin = -off;
        b.columns = span > 0 ? (span + 7) / 8 : 0;
    } else {
        b.origin = (W - 8192) / 2;
        b.columns = 1024;
    }
    // Row height is chosen so that at most 32 rows are needed, since a column's rows are the bits
    // of one 32-bit mask. Height 240 gives rows of 8 pixels and 30 rows.
    b.row_h = H < 0 ? 1 : (H + 31) / 32;
    if (b.row_h < 1) b.row_h = 1;
    b.rows = H < 0 ? 0 : (H + b.row_h - 1) / b.row_h;
    if (b.rows > 32) b.rows = 32;
    // Inverted extremes, so the first rectangle replaces both.
    b.min_x = 0x7FFFFFFF;
    b.max_x = int32_t(0x80000000u);
    b.rects = 0;
    std::memset(b.masks, 0, sizeof b.masks);
}

bool bdx_veto(uint32_t f) {
    const BackdropExtent& b = g_fs.bdx;
    // Holds for six frames after a streak, and only while the streak's frame is still the latest
    // short one. An isolated later short frame moves prev_frame without streak_frame and so ends
    // the veto.
    return b.streak && b.streak_frame == b.prev_frame && f - b.streak_frame < 7;
}

}  // namespace ws

using namespace ws;

extern "C" {

void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on != 0; }
void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on != 0; }
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on != 0; }
int gpu_ws_set_nw_hud_tag_rects(int on) { return ws_nw_hud_tag_rects = on != 0; }
int g_ws_tex_edge_pct = 0;
void gpu_ws_set_nw_textured_edges(int on, int scale) {
    ws_nw_textured_edges = on != 0;
    g_ws_tex_edge_pct = scale;
}
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
int gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop; }
int gpu_ws_nw_phase_backdrop_enabled(void) { return ws_nw_phase_backdrop; }

void gpu_ws_set_debug_gate(int mode, uint32_t lo, uint32_t hi, uint32_t clut) {
    g_dbg_mode = mode;
    g_dbg_lo = lo, g_dbg_hi = hi, g_dbg_clut = clut;
}

void ws_reset_backdrop_for_test(void) {
    ws_nw_phase_backdrop = ws_nw_textured_edges = ws_nw_hud_corners = ws_nw_backdrop = ws_nw_flat_backdrop = 0;
    ws_nw_hud_tag_rects = 0;
    ws_nw_left_hud_packet_lo = ws_nw_left_hud_packet_hi = 0;
    g_ws_tex_edge_pct = 0;
    s_bg_phase_frame = 0;
    s_bg_phase_over = 0;
    bdg_src_frame = uint32_t(-1);
    g_dbg_mode = 0;
    s_dbg_match_n = s_dbg_match_tagged = g_dbg_match_n = g_dbg_match_tagged = 0;
}

void gpu_ws_get_debug_gate(GpuWsDebugGate* out) {
    *out = GpuWsDebugGate{g_dbg_mode, g_dbg_lo, g_dbg_hi, g_dbg_clut, g_dbg_match_n, g_dbg_match_tagged};
}

void gpu_ws_backdrop_source_range(uint32_t* lo, uint32_t* hi) {
    *lo = g_bdg_src_lo;
    *hi = g_bdg_src_hi;
}

// Publishes the finished counts and restarts the running ones, so calling it twice in a frame
// would split that frame's totals.
int psx_ws_dbg_gate_frame_snapshot(void) {
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
    return int(g_dbg_match_tagged);
}

void ws_bg_phase_note(uint32_t opcode) {
    const uint32_t f = frame_now();
    new_phase_if_needed(f);
    // GP0 opcodes 0x30 to 0x3F are the Gouraud-shaded polygons; the first one ends the backdrop
    // phase for the rest of the frame.
    if (opcode >= 48 && opcode <= 63) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = f;
    }
}

// Returns 0 for no backdrop, 1 for backdrop and 2 for a textured polygon under the textured-edges
// switch. The order of tests is the priority: a fresh background tag wins, then the debug gate
// decides alone, then a world tag rules the primitive out.
int psx_ws_prim_in_backdrop(void) {
    const uint32_t f = frame_now();
    const uint32_t n = gpu::g_regs.gp0_words_needed;
    const uint32_t src = gpu::g_regs.gp0_cmd_source_addr;
    const bool known = src != 0xFFFFFFFFu;
    // Tags count in the frame they were noted and the two after it.
    const bool fresh = ws_background_tags_used && native_wide_active() && f - ws_background_tag_frame < 3;
    if (fresh && known && n >= 1 && n <= 12 && ((src & 0x1FFFFFFFu) & 3) == 0 && (src & 0x1FFFFFFFu) < 0x200000) {
        if (background_tag_lookup(guest_bus_gpu_packet_key(src), n, f) == 1) return 1;
    }
    if (known) {
        // The source range is gathered ahead of the gates below, so it includes primitives they
        // reject, but not those already accepted by a background tag.
        if (bdg_src_frame != f) {
            bdg_src_frame = f;
            g_bdg_src_lo = src;
            g_bdg_src_hi = 0;
        } else if (src < g_bdg_src_lo) {
            g_bdg_src_lo = src;
        }
        if (src > g_bdg_src_hi) g_bdg_src_hi = src;
    }
    if (g_dbg_mode != 0) return debug_gate(src) ? 1 : 0;
    if (ws_tagged_world_primitive()) return 0;
    const uint32_t w0 = gpu::g_regs.gp0_cmd_buf[0];
    if (ws_nw_textured_edges && (w0 & 0xE4000000u) == 0x24000000u) return 2;
    new_phase_if_needed(f);
    // With the phase switch on, position in the frame is enough; without it the primitive must
    // also be tagged.
    if (ws_nw_phase_backdrop) return s_bg_phase_over ? 0 : 1;
    if (s_bg_phase_over) return 0;
    return psx_ws_prim_is_tagged();
}

void ws_bdx_rect(int x0, int y0, int x1, int y1) {
    BackdropExtent& b = g_fs.bdx;
    // Edges are half-open, so equal coordinates mean an empty rectangle, which is ignored.
    if (y1 <= y0 || x1 <= x0 || !b.enabled || !b.armed) return;
    ++b.rects;
    if (x0 < b.min_x) b.min_x = x0;
    if (x1 > b.max_x) b.max_x = x1;
    int c0, c1;
    column_range(b, x0, x1, &c0, &c1);
    uint32_t bits = 0;
    for (int r = 0; r < b.rows; ++r) {
        // A row is marked only if its centre is inside: with 8-pixel rows, y from 0 to 4 misses
        // row 0, whose centre is 4.
        const int centre = r * b.row_h + b.row_h / 2;
        if (centre >= y0 && centre < y1) bits |= 1u << r;
    }
    for (int c = c0; c < c1; ++c) b.masks[c] |= bits;
}

// Scores the grid in two stages: the 4:3 area must be nearly full before the margins are looked at
// at all. When the guard fails, the previous results stay in place.
void ws_bdx_evaluate(void) {
    BackdropExtent& b = g_fs.bdx;
    if (!b.enabled || b.rects < 1 || b.offset <= 0 || b.view_w <= 0 || b.view_h <= 0) return;
    int c0, c1;
    // The columns of the unwidened view: origin -53 and width 320 give columns 7 to 46, so canon
    // is 40.
    column_range(b, 0, b.view_w, &c0, &c1);
    const int canon = c1 > c0 ? c1 - c0 : 0;
    int covered = 0;
    int row_count[32] = {};
    for (int c = c0; c < c1; ++c)
        for (int r = 0; r < b.rows; ++r)
            if (b.masks[c] >> r & 1) ++row_count[r], ++covered;
    const int total = b.rows * canon;
    b.eval_frame = b.frame;
    b.eval_rects = b.rects;
    b.eval_min_x = b.min_x;
    b.eval_max_x = b.max_x;
    b.eval_offset = b.offset;
    ++b.evaluations;
    b.covered = b.margins_short = b.canon_pct = b.left_pct = b.right_pct = 0;
    if (total == 0) return;
    b.canon_pct = 100 * covered / total;
    // Compares products rather than the truncated percentage. With 30 rows and 40 columns, 1080 of
    // 1200 cells are needed.
    b.covered = 100 * covered >= 90 * total;
    if (!b.covered) return;
    uint32_t well = 0;
    int well_n = 0;
    // Only rows at least 90% full inside the 4:3 area (36 of 40 cells) are expected to continue
    // into the margins.
    for (int r = 0; r < b.rows; ++r)
        if (100 * row_count[r] >= 90 * canon) well |= 1u << r, ++well_n;
    int left_have = 0, left_want = 0, right_have = 0, right_want = 0;
    for (int c = 0; c < b.columns; ++c) {
        if (c >= c0 && c < c1) continue;
        const int have = __builtin_popcount(b.masks[c] & well);
        if (c < c0)
            left_have += have, left_want += well_n;
        else
            right_have += have, right_want += well_n;
    }
    b.left_pct = left_want ? 100 * left_have / left_want : 100;
    b.right_pct = right_want ? 100 * right_have / right_want : 100;
    // One missing margin cell in such a row is enough, even if the percentages look high.
    bool incomplete = left_have < left_want || right_have < right_want;
    if (!incomplete) {
        // These tests matter only when the span exceeded the grid; otherwise the grid starts at
        // -offset and reaches the right edge, and both are false.
        const bool left_short = b.origin > -b.offset && b.min_x > -b.offset;
        const bool right_short = b.origin + 8 * b.columns < b.view_w + b.offset && b.max_x < b.view_w + b.offset;
        incomplete = left_short || right_short;
    }
    b.margins_short = incomplete;
    if (!incomplete) return;
    ++b.short_frames;
    // A streak needs two short frames no more than six apart, so a single one never triggers the
    // veto.
    if (b.prev_valid && b.frame - b.prev_frame <= 6) {
        b.streak = 1;
        b.streak_frame = b.frame;
    }
    b.prev_valid = 1;
    b.prev_frame = b.frame;
}

}  // extern "C"
