// Batches of primitives, their flushes and the draw state a flush sets.
#pragma once

#include <cstdint>

#include "gl/gl_functions.h"

namespace glr {

// ---- gl_batch.cpp: batches and flushes -----------------------------------------------------------------------------
struct GeoVertex {
    float x, y, r, g, b, a;
};
struct TexVertex {
    float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, lim[4], semi, q, twin, hd[4], hd_mode,
        filter;
};
static_assert(sizeof(GeoVertex) == 24, "untextured vertex layout");
static_assert(sizeof(TexVertex) == 108, "textured vertex layout");

constexpr int kBatchMax = 8190;
constexpr int kLineRecords = 1365;
// Per-vertex triangle data of the scale-1 exact path (all zero for other vertices): x0, y0, x1, y1, x2, y2,
// the three 24-bit colours, and the kind (0 interpolated, 1 exact coverage, 2 exact coverage and colours).
struct GeoExact {
    float v[12];
};
// The state gl_batch.cpp keeps for the files of its facility: one record, reached through batch_state().
struct BatchState {
    GeoVertex fb[kBatchMax + 2 * kLineRecords];
    GeoExact fb_ex[kBatchMax + 2 * kLineRecords];
    int fb_n = 0;
    uint8_t fb_mode = 0;
    int fb_semi = -1, fb_mask = 0, fb_gate = 0, fb_depth = 0, fb_b3d = 0;
    int fbl_n = 0;
    TexVertex tb[kBatchMax];
    int tb_n = 0;
    int tb_semi = -1, tb_mask = 0, tb_filter = 0, tb_gate = 0, tb_twin[4] = {}, tb_depth = 0, tb_b3d = 0;
    GLuint tb_hd_tex = 0, tb_bank_tex = 0;
    int tb_bank_live_clut = 0;
    uint64_t batch_total = 0, batch_reason[8] = {};
    int cw_batches = 0, cw_flush_depth = 0;
    double cw_flush_ms = 0.0;
    int twin_batching = 0;
};
namespace detail {
extern BatchState g_batch_state;
}  // namespace detail
inline BatchState& batch_state() { return detail::g_batch_state; }

void flush_flat_batch_impl();
void flush_tex_batch_impl();
void flush_line_batch();
void batch_site_note(uint32_t table, int site);
// Notes the site and draws the flat batch when it holds vertices; the same for the textured one.
void flush_flat_at(int site);
void flush_tex_at(int site);
// Both batches may hold primitives at once while no primitive of one can touch a pixel a primitive of the other
// touches, so either may be drawn first and the picture is the stream order's. A batch drawn while the other
// holds primitives draws that one first, whole, so no flush ever starts inside another.
// The footprint of a primitive about to join batch `table` (0 textured, 1 flat, as the flush-site tables):
// the cells of VRAM its vertices' box may write, or every cell (`all`) when it cannot be bounded or the
// renderer's state draws outside the box (wide targets, window tiles, mask checks, depth, generated frames).
struct BatchFootprint {
    int x0, y0, x1, y1;
    uint8_t all, none;
};
// Draws the other batch (noting `site`) when it may overlap the primitive; answers the footprint to mark.
BatchFootprint batch_join(uint32_t table, const int xs[], const int ys[], int n, bool boundable, int site);
// The primitive is in batch `table`: its footprint joins the batch's.
void batch_mark(uint32_t table, const BatchFootprint& f);
void gl_batch_classify(int semi, int mask_check, int batchable, int* cls, uint32_t* unbatchable);
void tex_draw_passes_ex(int n, int cls, int set_mask, int check_mask, int textured, int b3d);
void hr_begin(int clip_to_area);
void semi_blend_untextured(int semi);
void mask_state(int set_mask, int check_mask);
void bcls_end_geo(int semi, int mask_set, int mask_check);
int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void flat_batch_draw_hr_lines(int tri_n, int lines);
// The textured program's sources: VRAM (or a bank) on unit 0, the palette source on unit 1, the HD image on 2.
void bind_tex_sources(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex, int mask_set);
// The bloom-source marks of untextured geometry already drawn (count vertices in `mode`): cleared for opaque
// draws that are not 3D (b3d != 1), set for blended ones or any with b3d; then the draw's blend and mask again.
void geo_bloom_marks(int semi, int b3d, int set_mask, GLenum mode, int count);
// A framebuffer with a colour texture and a depth-stencil renderbuffer; answers (and keeps) its status.
GLenum attach_colour_depth(GLuint* fbo, GLuint tex, GLuint rb);
GLuint make_depth_stencil(int w, int h);
// Binds a framebuffer for a scissored clear. The status query makes Mesa's llvmpipe take the new binding at
// once: without it, a clear right after the framebuffer was last a blit or sampling target was now and then lost.
void bind_for_clear(GLuint fbo);

}  // namespace glr
