// The high-resolution window: when the GPU cannot hold the whole VRAM at the output scale K, VRAM stays at 1x
// and only the displayed columns are kept at K, in up to four tiles made on demand by the present path. Batches
// drawn at 1x are also recorded in a replay queue and drawn again, at K, into every tile they touch (and into
// the native-wide target they were aimed at); uploads, fills and copies write the tiles directly.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_fill_copy.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_programs.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_submit.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gl/gl_window.h"
#include "platform/env.h"

namespace glr {

namespace detail {
// Only the first scale_state().hiw_n tiles are valid; entries past that count can hold names that
// were already deleted or moved down.
HiwinState g_hiwin_state;
}  // namespace detail

namespace {

// Counts the tiles made since the start; hiw_free_all does not reset it.
uint32_t s_hiw_grows = 0;
// Each message is printed once, until hiw_free_all clears the flags.
int s_hiw_refused_logged = 0, s_hiw_alloc_logged = 0;

// What a batch needs to be drawn again later, copied at the time it is recorded because the draw
// state moves on. Textures are held by name, not by content: the queue has to be replayed before
// one of them is deleted or its pixels change. The area bounds are inclusive and in native VRAM
// coordinates. A wide_fbo of 0 means the batch goes to the tiles only, and the sc_ fields, its
// scissor on the wide target, are then unused.
struct ReplayCmd {
    uint8_t textured;
    int8_t semi;  // flat: -1 opaque or the mode; textured: the batch class
    uint8_t mask_set, mask_check, depth_mode;
    GLuint vram_tex, palette_tex, hd_tex;
    int area_x1, area_y1, area_x2, area_y2;
    size_t voff;
    uint32_t vcount;
    GLuint wide_fbo;
    int xoff;
    float xscale, xcenter;
    int sc_x, sc_y, sc_w, sc_h;
    int b3d;
};
// Filled and cleared together with s_hq_v. A command finds its vertices by voff, an index and not
// a pointer, because the float vector may move when it grows.
std::vector<ReplayCmd> s_hq;
std::vector<float> s_hq_v;
uint64_t s_hq_cmds = 0, s_hq_flushes = 0;
// Stays all zeros and only grows; it feeds the second vertex buffer of the flat program, since the
// queue does not record exact positions.
std::vector<GeoExact> s_zero_exact;
GLuint s_src1x_tex = 0, s_src1x_fbo = 0;
int s_src1x_w = 0, s_src1x_h = 0;

constexpr uint64_t kMiB = 1ull << 20;

// 512 rows at eight bytes a pixel, four for colour and four for depth and stencil, make 4096 bytes
// per native column, times K in each direction. 64 columns at K = 4 take 64 * 4096 * 16 bytes,
// which is 4 MiB.
uint64_t tile_bytes(int x0, int x1) {
    const uint64_t K = scale_state().out_scale > 1 ? uint64_t(scale_state().out_scale) : 1;
    return uint64_t(x1 - x0) * 4096ull * K * K;
}

// A uniform belongs to the program in use, so each program is bound before its values are set. The
// textured program is left bound.
void both_programs(float shift, float xoff, float xhalf) {
    for (int t = 0; t < 2; ++t) {
        p_glUseProgram(t ? context_state().tex_prog : context_state().geo_prog);
        p_glUniform1f(t ? context_state().tex_uShift : context_state().geo_uShift, shift);
        p_glUniform1f(t ? context_state().tex_uXoff : context_state().geo_uXoff, xoff);
        p_glUniform1f(t ? context_state().tex_uXhalf : context_state().geo_uXhalf, xhalf);
    }
}

// Binds a tile for drawing in native coordinates. Where the GPU takes a viewport as wide as the whole VRAM at K,
// the tile is that viewport moved left by its first column: the vertices then land exactly where they land on a
// full surface at K. Otherwise the shaders map the tile's columns onto its own width.
void tile_begin(const HiwTile& t) {
    const int K = scale_state().out_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glEnable(GL_SCISSOR_TEST);
    if (scale_state().gl_max_dim <= 0 || int64_t(1024) * K <= scale_state().gl_max_dim) {
        // With K = 4 and a tile from column 320, the viewport starts at -1280, so native column
        // 320 lands on pixel 0 of the tile.
        glViewport(-t.x0 * K, 0, 1024 * K, 512 * K);
        both_programs(context_state().shift_hi, 0.0f, 512.0f);
    } else {
        glViewport(0, 0, (t.x1 - t.x0) * K, 512 * K);
        // The offset moves the tile's first column to 0 and the half width scales its columns to
        // the full viewport: a tile over [320, 640) gets -320 and 160.
        both_programs(context_state().shift_hi, float(-t.x0), float(t.x1 - t.x0) * 0.5f);
    }
}

// The wide blit program drawing from `src` on unit 0 into tile t in native coordinates.
void tile_blit_begin(const HiwTile& t, GLuint src, int mask_set) {
    // The caller still has to set the source divisor, the source offset and the scissor, and to
    // call reset_draw_state() when it is done with the tile.
    const int K = scale_state().out_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, (t.x1 - t.x0) * K, 512 * K);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(context_state().blit_hi_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    p_glUniform1i(context_state().uBhSrc, 0);
    p_glUniform1i(context_state().uBhMaskset, mask_set);
    p_glUniform1f(context_state().uBhShift, context_state().shift_hi);
    p_glUniform1f(context_state().uBhXoff, float(-t.x0));
    p_glUniform1f(context_state().uBhXhalf, float(t.x1 - t.x0) * 0.5f);
    p_glBindVertexArray(context_state().blit_vao);
}

// Draws one recorded command into the framebuffer, viewport, scissor and mapping its caller has
// set. The vertices are read back as TexVertex or GeoVertex, so those must keep the 27 and 6
// floats that hiw_enqueue_batch counts with. Depth state is applied before the draw and restored
// after it, so that one command does not affect the next.
void draw_cmd(const ReplayCmd& c) {
    const float* v = s_hq_v.data() + c.voff;
    const int n = int(c.vcount);
    if (c.textured) {
        // The program for the batch's kinds, with the mapping set on the full program for this tile or surface.
        p_glUseProgram(context_state().tex_prog);
        tex_program_begin(tex_kinds_of(reinterpret_cast<const TexVertex*>(v), n));
        bind_tex_sources(c.vram_tex, c.palette_tex, c.hd_tex, c.mask_set);
        p_glBindVertexArray(context_state().tex_vao);
        upload_vertices(context_state().tex_vbo, v, size_t(n) * sizeof(TexVertex));
        depth_apply_ex(c.depth_mode, 1);
        tex_draw_passes_ex(n, c.semi, c.mask_set, c.mask_check, 1, c.b3d);
        depth_restore_ex(c.depth_mode, 1, n);
        tex_program_end();
        // The mapping uniforms are set on the full program, so it is bound again after a variant
        // may have been used.
        p_glUseProgram(context_state().tex_prog);
    } else {
        p_glUseProgram(context_state().geo_prog);
        p_glBindVertexArray(context_state().geo_vao);
        // New elements are value-initialised to zero by resize; the vector never shrinks, so a
        // large batch pays for this once.
        if (s_zero_exact.size() < size_t(n)) s_zero_exact.resize(size_t(n));
        upload_vertices(context_state().geo_ex_vbo, s_zero_exact.data(), size_t(n) * sizeof(GeoExact));
        upload_vertices(context_state().geo_vbo, v, size_t(n) * sizeof(GeoVertex));
        semi_blend_untextured(c.semi);
        mask_state(c.mask_set, c.mask_check);
        depth_apply_ex(c.depth_mode, 0);
        glDrawArrays(GL_TRIANGLES, 0, n);
        depth_restore_ex(c.depth_mode, 0, n);
    }
}

// Second half of a replay: draws the commands aimed at a wide target, in recorded order, then puts
// the shared uniforms and draw state back and empties the queue. It has to run even when there are
// no tiles, or the queue would keep its commands.
void hiw_flush_tail() {
    const int K = scale_state().out_scale;
    GLuint prev = 0;
    bool drew = false;
    for (const ReplayCmd& c : s_hq) {
        if (!c.wide_fbo) continue;
        // Framebuffer, viewport and mapping are set only when the target changes; offset, scale
        // and centre can differ per command and are set each time.
        if (c.wide_fbo != prev) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, c.wide_fbo);
            glViewport(0, 0, wide_state().wide_w * K, 512 * K);
            glEnable(GL_SCISSOR_TEST);
            both_programs(context_state().shift_hi, 0.0f, float(wide_state().wide_w) * 0.5f);
            prev = c.wide_fbo;
        }
        glScissor(K * c.sc_x, K * c.sc_y, K * c.sc_w, K * c.sc_h);
        p_glUseProgram(c.textured ? context_state().tex_prog : context_state().geo_prog);
        p_glUniform1f(c.textured ? context_state().tex_uXoff : context_state().geo_uXoff, float(c.xoff));
        p_glUniform1f(c.textured ? context_state().tex_uXscale : context_state().geo_uXscale, c.xscale);
        p_glUniform1f(c.textured ? context_state().tex_uXcenter : context_state().geo_uXcenter, c.xcenter);
        draw_cmd(c);
        drew = true;
    }
    // Tile drawing sets neither scale nor centre and counts on finding 1 and 0 here.
    if (drew)
        for (int t = 0; t < 2; ++t) {
            p_glUseProgram(t ? context_state().tex_prog : context_state().geo_prog);
            p_glUniform1f(t ? context_state().tex_uXscale : context_state().geo_uXscale, 1.0f);
            p_glUniform1f(t ? context_state().tex_uXcenter : context_state().geo_uXcenter, 0.0f);
        }
    // Back to the mapping of the whole 1024-column surface, with the shift of the 1x surface in
    // place of the one for K.
    both_programs(context_state().shift_hr, 0.0f, 512.0f);
    reset_draw_state();
    s_hq.clear();
    s_hq_v.clear();
}

// Makes a tile over [x0, x1) keeping the tiles outside replace_mask; null when it does not fit or fails.
const HiwTile* hiw_alloc_tile(int x0, int x1, uint32_t replace_mask) {
    const int K = scale_state().out_scale;
    // The budget is checked against the new tile plus the tiles that stay. Replaced tiles are left
    // out of the sum.
    uint64_t bytes = tile_bytes(x0, x1);
    int kept = 0;
    for (int i = 0; i < scale_state().hiw_n; ++i)
        if (!(replace_mask & (1u << i)))
            bytes += tile_bytes(hiwin_state().hiw_t[i].x0, hiwin_state().hiw_t[i].x1), ++kept;
    // Three kept tiles and the new one fill the four places.
    if (kept > 3) return nullptr;
    const int64_t w = int64_t(x1 - x0) * K, h = 512 * int64_t(K);
    // A limit of 0 means unknown, and the size is not checked; likewise a budget of 0 means no
    // limit.
    if (scale_state().gl_max_dim > 0 && (scale_state().gl_max_dim < w || scale_state().gl_max_dim < h)) return nullptr;
    if (scale_state().vram_budget != 0 && scale_state().vram_budget < bytes) return nullptr;
    drain_gl_errors();
    HiwTile t{x0, x1, 0, 0, 0};
    t.tex = make_tex(GL_RGBA8, int(w), int(h), GL_RGBA, GL_UNSIGNED_BYTE);
    t.rb = make_depth_stencil(int(w), int(h));
    // Asked before the framebuffer is made, so an allocation that ran out of memory shows up here
    // and not as a later drawing error.
    bool ok = glGetError() == GL_NO_ERROR;
    if (ok) {
        attach_colour_depth(&t.fbo, t.tex, t.rb);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (context_state().last_fbo_status != GL_FRAMEBUFFER_COMPLETE) {
            std::printf("kelvardin: GL FBO incomplete (0x%X)\n", unsigned(context_state().last_fbo_status));
            p_glDeleteFramebuffers(1, &t.fbo);
            ok = false;
        }
    }
    if (!ok) {
        p_glDeleteRenderbuffers(1, &t.rb);
        glDeleteTextures(1, &t.tex);
        if (!s_hiw_alloc_logged)
            std::printf("kelvardin: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        int(w), int(h));
        s_hiw_alloc_logged = 1;
        std::fflush(stdout);
        return nullptr;
    }
    // Seeded by blits, never by replaying history: the 1x surface scaled, then whatever older tiles hold at K.
    glDisable(GL_SCISSOR_TEST);
    // Blits obey the scissor test, which is why it was switched off. Only colour is copied; the
    // stencil is rebuilt from it further down.
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().hr_fbo);
    const int S = scale_state().hr_scale;
    p_glBlitFramebuffer(x0 * S, 0, x1 * S, 512 * S, 0, 0, int(w), int(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // All older tiles are read, the replaced ones too, so they may be deleted only after this
    // loop. Each adds the columns it shares with the new tile: [0, 320) and a new [256, 512) share
    // [256, 320), which lands at pixel 0 of the new tile.
    for (int i = 0; i < scale_state().hiw_n; ++i) {
        const HiwTile& o = hiwin_state().hiw_t[i];
        const int a = o.x0 > x0 ? o.x0 : x0, b = o.x1 < x1 ? o.x1 : x1;
        if (a >= b) continue;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
        p_glBlitFramebuffer((a - o.x0) * K, 0, (b - o.x0) * K, int(h), (a - x0) * K, 0, (b - x0) * K, int(h),
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    int n = 0;
    // Kept tiles move down over the deleted ones. The write index never passes the read index, so
    // no tile is overwritten before it is looked at. Tile pointers and indices handed out earlier
    // are no longer valid after this.
    for (int i = 0; i < scale_state().hiw_n; ++i) {
        HiwTile& o = hiwin_state().hiw_t[i];
        if (replace_mask & (1u << i)) {
            p_glDeleteFramebuffers(1, &o.fbo);
            p_glDeleteRenderbuffers(1, &o.rb);
            glDeleteTextures(1, &o.tex);
        } else {
            hiwin_state().hiw_t[n++] = o;
        }
    }
    hiwin_state().hiw_t[n++] = t;
    scale_state().hiw_n = n;
    ++s_hiw_grows;
    rebuild_target_stencil_tiled(t.fbo, int(w), int(h), 0, 0, int(w), int(h));
    std::printf("kelvardin: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, K,
                int(w), int(h), static_cast<unsigned long long>(tile_bytes(x0, x1) / kMiB), scale_state().hiw_n,
                scale_state().hiw_n == 1 ? "" : "s");
    std::fflush(stdout);
    return &hiwin_state().hiw_t[n - 1];
}

// Target of the 1x copy capture: one texture of VRAM size, 1024x512, made on first use and kept
// until hiw_free_all.
bool src1x_grow(int w, int h) {
    if (s_src1x_w >= w && s_src1x_h >= h && s_src1x_tex) return true;
    if (!s_src1x_tex) {
        s_src1x_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_src1x_fbo, s_src1x_tex, 0)) return false;
        s_src1x_w = 1024, s_src1x_h = 512;
    }
    return true;
}

}  // namespace

// Answers a tile that holds all of [x0, x1) at K, made if need be, or null when the display has to
// be shown at 1x. The range is clamped to VRAM first. The pointer is good only until the next tile
// is made or the tiles are freed.
const HiwTile* hiw_ensure(int x0, int x1) {
    if (!scale_state().hiw || context_state().raster_ok.load() != 1) return nullptr;
    x0 = x0 < 0 ? 0 : x0;
    x1 = x1 > 1024 ? 1024 : x1;
    if (x0 >= x1) return nullptr;
    // Pending batches are drawn first, so that the tile handed out is up to date and a new tile is
    // seeded from finished pixels.
    hiw_flush_queue();
    for (int i = 0; i < scale_state().hiw_n; ++i)
        if (x0 >= hiwin_state().hiw_t[i].x0 && x1 <= hiwin_state().hiw_t[i].x1) return &hiwin_state().hiw_t[i];
    // Rounded out to 64 columns, so small moves of the display reuse the same tile: [100, 420)
    // asks for [64, 448).
    const int c0 = x0 & ~63;
    int c1 = (x1 + 63) & ~63;
    c1 = c1 > 1024 ? 1024 : c1;
    int u0 = c0, u1 = c1, o0 = c0, o1 = c1;
    uint32_t all = 0, over = 0;
    // Two unions are collected: u over all tiles and o over just those that overlap the request.
    // With tiles [0, 320) and [640, 960) and a request for [256, 512), u is [0, 960) and o is [0,
    // 512).
    for (int i = 0; i < scale_state().hiw_n; ++i) {
        const HiwTile& t = hiwin_state().hiw_t[i];
        all |= 1u << i;
        u0 = t.x0 < u0 ? t.x0 : u0, u1 = t.x1 > u1 ? t.x1 : u1;
        if (t.x1 > c0 && t.x0 < c1) {
            over |= 1u << i;
            o0 = t.x0 < o0 ? t.x0 : o0, o1 = t.x1 > o1 ? t.x1 : o1;
        }
    }
    // Tried from the widest to the narrowest: one tile in place of all, one in place of the
    // overlapping ones, then a tile of its own beside the others. The second try is skipped when
    // all tiles overlap, as it would repeat the first. The third can leave two tiles sharing
    // columns, which works because drawing goes to each tile it touches.
    const HiwTile* t = hiw_alloc_tile(u0, u1, all);
    if (!t && over && over != all) t = hiw_alloc_tile(o0, o1, over);
    if (!t && scale_state().hiw_n > 0) t = hiw_alloc_tile(c0, c1, 0);
    if (t) return t;
    if (!s_hiw_refused_logged) {
        std::printf("kelvardin: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    c0, c1, scale_state().out_scale, scale_state().hiw_n, scale_state().hiw_n == 1 ? "" : "s",
                    scale_state().gl_max_dim, static_cast<unsigned long long>(scale_state().vram_budget / kMiB));
        std::fflush(stdout);
    }
    s_hiw_refused_logged = 1;
    return nullptr;
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (w <= 0 || h <= 0 || !scale_state().hiw || scale_state().hiw_n == 0) return;
    // Batches recorded before the clear must be drawn before it, or a later replay would paint
    // them over the cleared area.
    hiw_flush_queue();
    const int K = scale_state().out_scale;
    for (int i = 0; i < scale_state().hiw_n; ++i) {
        const HiwTile& t = hiwin_state().hiw_t[i];
        // Clips the columns to the tile; the end is exclusive. Rows are not clipped, as a tile has
        // all 512.
        const int a = x > t.x0 ? x : t.x0, e = x + w < t.x1 ? x + w : t.x1;
        if (a >= e) continue;
        bind_for_clear(t.fbo);
        glViewport(0, 0, (t.x1 - t.x0) * K, 512 * K);
        glEnable(GL_SCISSOR_TEST);
        glScissor((a - t.x0) * K, y * K, (e - a) * K, h * K);
        // Alpha 0 and stencil 0 go together: both say that the mask bit is not set.
        glClearColor(r, g, b, 0.0f);
        glClearStencil(0);
        // glClear obeys the stencil and colour write masks, so they are opened in case an earlier
        // draw left them closed.
        glStencilMask(0xFF);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
}

// Copies the batch and its vertices to the end of the queue. Mask check and drawing area come from
// the current draw state, so a batch must be recorded before that state changes for the next one.
// False means nothing was added and the queue is as it was.
bool hiw_enqueue_batch(const WideBatch& b, bool wide) {
    const size_t fpv = b.textured ? 27 : 6;
    const size_t floats = size_t(b.n) * fpv;
    ReplayCmd c{};
    try {
        // Room for the command is made before the vertices are added, so the push_back at the end
        // cannot fail and leave vertices without a command.
        if (s_hq.size() == s_hq.capacity()) s_hq.reserve(s_hq.empty() ? 256 : s_hq.capacity() * 2);
        if (s_hq_v.capacity() - s_hq_v.size() < floats) {
            // Doubles until the batch fits: with 60000 of 65536 floats used, 300 textured vertices
            // need 8100, so the capacity becomes 131072.
            size_t cap = s_hq_v.capacity() ? s_hq_v.capacity() : 65536;
            while (cap - s_hq_v.size() < floats) cap *= 2;
            s_hq_v.reserve(cap);
        }
        c.voff = s_hq_v.size();
        s_hq_v.insert(s_hq_v.end(), b.verts, b.verts + floats);
    } catch (...) {
        return false;  // the caller replays the queue and draws the batch without recording it
    }
    c.textured = b.textured;
    c.semi = int8_t(b.semi);
    c.mask_set = uint8_t(b.set_mask);
    c.mask_check = uint8_t(draw_state().mask_check);
    c.depth_mode = uint8_t(b.depth);
    c.vram_tex = b.vram_tex, c.palette_tex = b.palette_tex, c.hd_tex = b.hd_tex;
    c.area_x1 = draw_state().area_x1, c.area_y1 = draw_state().area_y1, c.area_x2 = draw_state().area_x2,
    c.area_y2 = draw_state().area_y2;
    c.vcount = uint32_t(b.n);
    c.b3d = b.b3d;
    // Neutral mapping, which stays in place unless the batch goes to a wide target.
    c.xscale = 1.0f, c.xcenter = 0.0f;
    if (wide) {
        c.wide_fbo = wide_state().wide_cur;
        c.xoff = wide_state().wide_off + wide_state().view_shift - wide_state().wide_cur_base;
        c.xscale = b.xscale, c.xcenter = b.xcenter;
        // Both branches clip the rows to VRAM and give the same height, one with an exclusive last
        // row and one with an inclusive one: rows 16 to 255 give 240 either way. They differ in
        // the columns, the whole width here against the width without the side padding below.
        if (scale_state().hiw) {
            c.sc_x = 0, c.sc_w = wide_state().wide_w;
            c.sc_y = draw_state().area_y1 > 0 ? draw_state().area_y1 : 0;
            const int last = draw_state().area_y2 + 1 < 512 ? draw_state().area_y2 + 1 : 512;
            c.sc_h = last - c.sc_y > 0 ? last - c.sc_y : 0;
        } else {
            c.sc_x = wide_state().view_pad_left,
            c.sc_w = wide_state().wide_w - wide_state().view_pad_left - wide_state().view_pad_right;
            c.sc_y = draw_state().area_y1 > 0 ? draw_state().area_y1 : 0;
            const int last = draw_state().area_y2 < 511 ? draw_state().area_y2 : 511;
            c.sc_h = last - c.sc_y + 1 > 0 ? last - c.sc_y + 1 : 0;
        }
    }
    s_hq.push_back(c);
    ++s_hq_cmds;
    return true;
}

// The area is inclusive, hence the + 1, and an empty area touches nothing. Only columns are
// compared, since tiles cover all rows.
bool hiw_area_overlaps_tile() {
    if (draw_state().area_x2 < draw_state().area_x1 || draw_state().area_y2 < draw_state().area_y1) return false;
    for (int i = 0; i < scale_state().hiw_n; ++i)
        if (draw_state().area_x1 < hiwin_state().hiw_t[i].x1 && draw_state().area_x2 + 1 > hiwin_state().hiw_t[i].x0)
            return true;
    return false;
}

// Draws the recorded batches at K and empties the queue. Whatever writes tiles directly calls this
// first, to keep the order of drawing; an empty queue costs nothing and is not counted.
void hiw_flush_queue() {
    if (s_hq.empty()) return;
    ++s_hq_flushes;
    const int K = scale_state().out_scale;
    if (scale_state().hiw && scale_state().hiw_n > 0) {
        // Tile by tile, so each is bound at most once, while the commands keep their recorded
        // order inside each tile.
        for (int i = 0; i < scale_state().hiw_n; ++i) {
            const HiwTile& t = hiwin_state().hiw_t[i];
            bool bound = false;
            for (const ReplayCmd& c : s_hq) {
                // Clips the inclusive area to the tile and to VRAM. Area 300 to 639 on a tile
                // [320, 640) gives columns [320, 640), at K = 4 a scissor from 0 that is 1280
                // wide.
                const int h0 = c.area_x1 > t.x0 ? c.area_x1 : t.x0;
                const int h1 = c.area_x2 + 1 < t.x1 ? c.area_x2 + 1 : t.x1;
                const int y0 = c.area_y1 > 0 ? c.area_y1 : 0, y1 = c.area_y2 < 511 ? c.area_y2 : 511;
                if (h0 >= h1 || y0 > y1) continue;
                if (!bound) {
                    tile_begin(t);
                    bound = true;
                }
                glScissor((h0 - t.x0) * K, y0 * K, (h1 - h0) * K, (y1 - y0 + 1) * K);
                draw_cmd(c);
            }
        }
    }
    hiw_flush_tail();
}

// Repeats an upload in the tiles by drawing from the 1x upload texture. The rectangles are
// inclusive at both ends.
void hiw_upload_rects(const GlDirtyRect* rects, int n) {
    if (!scale_state().hiw || scale_state().hiw_n == 0 || n <= 0) return;
    hiw_flush_queue();
    const int K = scale_state().out_scale;
    for (int i = 0; i < scale_state().hiw_n; ++i) {
        const HiwTile& t = hiwin_state().hiw_t[i];
        bool bound = false;
        for (int k = 0; k < n; ++k) {
            const GlDirtyRect& r = rects[k];
            const int l = r.x0 > t.x0 ? r.x0 : t.x0, e = r.x1 + 1 < t.x1 ? r.x1 + 1 : t.x1;
            if (l >= e) continue;
            if (!bound) {
                tile_blit_begin(t, context_state().up_tex, 0);
                // A tile pixel divided by K plus the tile's first column gives the VRAM column:
                // pixel 40 at K = 4 in a tile from 320 reads column 330.
                p_glUniform1i(context_state().uBhSrcDiv, K);
                p_glUniform2i(context_state().uBhSrcOff, t.x0, 0);
                bound = true;
            }
            glScissor((l - t.x0) * K, r.y0 * K, (e - l) * K, (r.y1 - r.y0 + 1) * K);
            blit_rect_two_pass(GLuint(context_state().uBhPass), l, r.y0, e, r.y1 + 1);
        }
        if (bound) reset_draw_state();
    }
}

// Keeps the source of a copy at 1x, shrunk from the main surface, for the columns that no tile
// holds at K. It has to run while the source is still intact, as the destination may overlap it;
// hiw_mirror_copy then needs the same cap_x and cap_y to find the pixels.
bool hiw_copy_capture_1x(int src_x, int src_y, int cap_x, int cap_y, int w, int h) {
    if (!scale_state().hiw || scale_state().hiw_n == 0) return false;
    if (!src1x_grow(w, h)) return false;
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, context_state().hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_src1x_fbo);
    const int S = scale_state().hr_scale;
    p_glBlitFramebuffer(src_x * S, src_y * S, (src_x + w) * S, (src_y + h) * S, cap_x, cap_y, cap_x + w, cap_y + h,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

// Repeats a VRAM copy in the tiles. Columns whose source lies in a tile are copied at K through a
// scratch texture, since source and destination may be the same tile; the others are taken from
// the 1x capture and enlarged.
void hiw_mirror_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h, int cap_x, int cap_y) {
    if (!scale_state().hiw || scale_state().hiw_n == 0) return;
    hiw_flush_queue();
    const int K = scale_state().out_scale;
    int p0 = 1024, p1 = 0;
    // Finds the span of destination columns from the first to the last that a tile holds; with
    // none there is nothing to do.
    for (int i = 0; i < scale_state().hiw_n; ++i) {
        const int a = dst_x > hiwin_state().hiw_t[i].x0 ? dst_x : hiwin_state().hiw_t[i].x0;
        const int e = dst_x + w < hiwin_state().hiw_t[i].x1 ? dst_x + w : hiwin_state().hiw_t[i].x1;
        if (a < e) p0 = a < p0 ? a : p0, p1 = e > p1 ? e : p1;
    }
    if (p0 >= p1) return;
    // A chunk is as many columns as fit the GPU limit at K. With a limit of 4096 and K = 8 that is
    // 512 columns, so a span of 700 takes two chunks.
    int C = scale_state().gl_max_dim > 0 ? scale_state().gl_max_dim / K : p1 - p0;
    if (C < 1) C = 1;
    const int d = src_x - dst_x;
    const int chunks = (p1 - p0 + C - 1) / C;
    static uint8_t hi_src[1024];
    for (int k = 0; k < chunks; ++k) {
        // Like memmove: when the source lies to the right the chunks go left to right, otherwise
        // right to left, so no chunk overwrites columns that a later one still has to read.
        const int idx = d >= 0 ? k : chunks - 1 - k;
        const int c0 = p0 + idx * C, c1 = c0 + C < p1 ? c0 + C : p1;
        // One flag per destination column: 1 when the scratch has it at K, 0 when it must come
        // from the 1x capture.
        std::memset(hi_src + c0, 0, size_t(c1 - c0));
        bool scratch = false;
        for (int i = 0; i < scale_state().hiw_n; ++i) {
            const HiwTile& t = hiwin_state().hiw_t[i];
            const int s0 = c0 + d > t.x0 ? c0 + d : t.x0, s1 = c1 + d < t.x1 ? c1 + d : t.x1;
            if (s0 >= s1) continue;
            if (!scratch) {
                // If the scratch cannot be had, the flags stay 0 and the whole chunk is drawn from
                // the 1x capture.
                if (!context_state().hiw_scratch_fbo ||
                    !stage_tex_grow(context_state().hiw_scratch_tex, &context_state().hiw_scratch_w,
                                    &context_state().hiw_scratch_h, (c1 - c0) * K, h * K,
                                    "high-resolution copy scratch", &fill_copy_state().hiw_scratch_refused_logged))
                    break;
                glDisable(GL_SCISSOR_TEST);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context_state().hiw_scratch_fbo);
                scratch = true;
            }
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
            // The scratch is laid out by destination column, with c0 at its left edge, and its row
            // 0 is row src_y of the source.
            p_glBlitFramebuffer((s0 - t.x0) * K, src_y * K, (s1 - t.x0) * K, (src_y + h) * K, (s0 - d - c0) * K, 0,
                                (s1 - d - c0) * K, h * K, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            std::memset(hi_src + (s0 - d), 1, size_t(s1 - s0));
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (int i = 0; i < scale_state().hiw_n; ++i) {
            const HiwTile& t = hiwin_state().hiw_t[i];
            const int q0 = t.x0 > c0 ? t.x0 : c0, q1 = t.x1 < c1 ? t.x1 : c1;
            if (q0 >= q1) continue;
            // One round per source, 1x capture first and scratch second, so each is bound at most
            // once per tile although their columns may alternate.
            for (int kind = 0; kind < 2; ++kind) {
                bool bound = false;
                for (int r0 = q0; r0 < q1;) {
                    // Extends to the end of the columns with the same flag, so each run is one
                    // quad.
                    int r1 = r0 + 1;
                    while (r1 < q1 && hi_src[r1] == hi_src[r0]) ++r1;
                    if (hi_src[r0] == kind) {
                        if (!bound) {
                            tile_blit_begin(t, kind ? context_state().hiw_scratch_tex : s_src1x_tex,
                                            draw_state().mask_set);
                            if (kind) {
                                p_glUniform1i(context_state().uBhSrcDiv, 1);
                                // For a tile from 320, a chunk from 384 and K = 4 the offset is
                                // -256: destination column 400 is tile pixel 320 and reads scratch
                                // pixel 64, which is (400 - 384) * 4.
                                p_glUniform2i(context_state().uBhSrcOff, (t.x0 - c0) * K, -dst_y * K);
                            } else {
                                p_glUniform1i(context_state().uBhSrcDiv, K);
                                // In native columns here, as the divisor K has already brought the
                                // pixel down to 1x.
                                p_glUniform2i(context_state().uBhSrcOff, t.x0 - dst_x + cap_x, -dst_y + cap_y);
                            }
                            bound = true;
                        }
                        glScissor((r0 - t.x0) * K, dst_y * K, (r1 - r0) * K, h * K);
                        const float fx0 = float(r0), fy0 = float(dst_y), fx1 = float(r1), fy1 = float(dst_y + h);
                        const float q[12] = {fx0, fy0, fx1, fy0, fx0, fy1, fx1, fy0, fx1, fy1, fx0, fy1};
                        upload_vertices(context_state().blit_vbo, q, sizeof(q));
                        copy_mask_passes(context_state().uBhPass, 6);
                    }
                    r0 = r1;
                }
                if (bound) reset_draw_state();
            }
        }
    }
}

// Rebuilds the mask stencil of each tile, only inside the given inclusive rectangle, after turning
// it into the tile's own pixels.
void hiw_rebuild_stale_stencils(const GlDirtyRect& r) {
    if (!scale_state().hiw) return;
    const int K = scale_state().out_scale;
    for (int i = 0; i < scale_state().hiw_n; ++i) {
        const HiwTile& t = hiwin_state().hiw_t[i];
        const int a = r.x0 > t.x0 ? r.x0 : t.x0, e = r.x1 + 1 < t.x1 ? r.x1 + 1 : t.x1;
        if (a >= e) continue;
        rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * K, 512 * K, (a - t.x0) * K, r.y0 * K, (e - a) * K,
                                     (r.y1 - r.y0 + 1) * K);
    }
}

// With a context the queue is replayed first, because its commands may still owe pixels to a wide
// target, and then the GL objects are deleted. Without one the names are only forgotten. Clearing
// the log flags lets the next setup report its own failures.
void hiw_free_all() {
    if (window_state().ctx.load()) {
        hiw_flush_queue();
        for (int i = 0; i < scale_state().hiw_n; ++i) {
            p_glDeleteFramebuffers(1, &hiwin_state().hiw_t[i].fbo);
            p_glDeleteRenderbuffers(1, &hiwin_state().hiw_t[i].rb);
            glDeleteTextures(1, &hiwin_state().hiw_t[i].tex);
        }
        if (s_src1x_fbo) p_glDeleteFramebuffers(1, &s_src1x_fbo);
        if (s_src1x_tex) glDeleteTextures(1, &s_src1x_tex);
    }
    s_hq.clear();
    s_hq_v.clear();
    s_src1x_fbo = s_src1x_tex = 0;
    s_src1x_w = s_src1x_h = 0;
    scale_state().hiw_n = 0;
    for (HiwTile& t : hiwin_state().hiw_t) t = HiwTile{};
    s_hiw_refused_logged = s_hiw_alloc_logged = 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

// Size for a capture: the requested one, unless the picture as it appears in the window has fewer
// pixels. The outputs are set at the start, so the early returns leave the requested size. Either
// pointer may be null.
void gl_renderer_hiw_capture_size(int w, int h, int fixed_aspect, int* out_w, int* out_h) {
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
    if (!window_state().win || !scale_state().hiw) return;
    int W = 0, H = 0;
    SDL_GL_GetDrawableSize(window_state().win, &W, &H);
    if (W <= 0 || H <= 0) return;
    const char* a = platform_env_string("PS1_ZORVANE_OUTPUT_ASPECT");
    int num = 4, den = 3;
    if (!fixed_aspect) num = settings_state().aspect_num, den = settings_state().aspect_den;
    // The environment value wins over both the settings and fixed_aspect; a value other than these
    // two changes nothing.
    if (a && std::strcmp(a, "16:9") == 0) num = 16, den = 9;
    if (a && std::strcmp(a, "21:9") == 0) num = 21, den = 9;
    const char* f = platform_env_string("PS1_ZORVANE_FILL_SCREEN");
    int64_t iw = W, ih = H;
    if (!(f && f[0] == '1') && num > 0 && den > 0) {
        // Full width first, then full height if that is too tall. A 1920x1080 window at 4:3 would
        // need 1440 rows, so it becomes 1440x1080.
        ih = int64_t(W) * den / num;
        iw = W;
        if (ih > H) ih = H, iw = int64_t(H) * num / den;
    }
    if (iw > 0 && ih > 0 && iw * ih < int64_t(w) * h) {
        if (out_w) *out_w = int(iw);
        if (out_h) *out_h = int(ih);
    }
}

int gl_renderer_hiw_ensure_for_test(int x0, int x1, int* tile_x0, int* tile_x1) {
    const HiwTile* t = hiw_ensure(x0, x1);
    if (t && tile_x0) *tile_x0 = t->x0;
    if (t && tile_x1) *tile_x1 = t->x1;
    // The tile's index plus one, so that 0 can mean refused.
    return t ? int(t - hiwin_state().hiw_t) + 1 : 0;
}

int gl_renderer_hiw_tiles_for_test(int ranges[4][2], uint32_t* grows) {
    // The array's four rows are enough, since hiw_alloc_tile never lets the count pass four.
    for (int i = 0; i < scale_state().hiw_n && ranges; ++i)
        ranges[i][0] = hiwin_state().hiw_t[i].x0, ranges[i][1] = hiwin_state().hiw_t[i].x1;
    if (grows) *grows = s_hiw_grows;
    return scale_state().hiw_n;
}

// Totals since the start, not the current length of the queue.
void gl_renderer_hiw_queue_counts_for_test(uint64_t* commands, uint64_t* flushes) {
    if (commands) *commands = s_hq_cmds;
    if (flushes) *flushes = s_hq_flushes;
}

}  // extern "C"
