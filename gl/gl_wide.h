// Native-wide surfaces and the widescreen engine's answers the draws ask for.
#pragma once

#include <cstdint>

#include "gl/gl_functions.h"

namespace glr {

// ---- gl_wide.cpp: the widescreen engine's answers the draws ask for (the render side's copies on the render
// thread).
int gl_ws_in_backdrop();
int gl_ws_tagged();
int gl_ws_flat_backdrop();
int gl_ws_viewport_width();
int gl_ws_background_full();

// ---- gl_wide.cpp: native-wide surfaces ---------------------------------------------------------------------------
struct WideSlot {
    GLuint fbo = 0, tex = 0, rb = 0;
    int base = -1, scale = 0;
    int dyn_y0 = 0, dyn_y1 = 0;                          // rows kept by dynamic resolution
    int wst_x0 = 0, wst_y0 = 0, wst_x1 = 0, wst_y1 = 0;  // where the stencil may lag the alpha (half-open)
};
// The state gl_wide.cpp keeps for the files of its facility: one record, reached through wide_state(). The
// backdrop stretches: this frame's (the present publishes and restarts it) and every one since the start.
struct WideState {
    GLuint wide_cur = 0;
    int wide_w = 0, wide_off = 0, wide_cur_base = 0;
    int wide_suppress = 0;
    int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
    uint32_t ws_ablate = 0;
    int bd_gate = 0;
    uint64_t bdg_applied = 0, bdg_applied_total = 0;
    WideSlot wide[4];
};
namespace detail {
extern WideState g_wide_state;
}  // namespace detail
inline WideState& wide_state() { return detail::g_wide_state; }
// One batch drawn again into the current wide surface.
struct WideBatch {
    bool textured = false, lines = false;
    int n = 0;
    const float* verts = nullptr;       // n vertices of 27 (textured) or 6 floats
    bool upload = false;                // upload `verts` first (the bound buffer holds something else)
    const int* int_xs = nullptr;        // integer end points of an immediate line, for the inside test
    const float* note_verts = nullptr;  // the vertices whose box the stencil region takes, when not `verts`
    uint32_t note_n = 0;
    int semi = -1, set_mask = 0, depth = 0, b3d = 0, gate = 0;
    GLuint vram_tex = 0, palette_tex = 0, hd_tex = 0;  // textured: the sources the flush bound
    float xscale = 1.0f, xcenter = 0.0f;               // backdrop stretch, filled by the pass
};
void wide_batch_pass(const WideBatch& b);
int bd_prim_gate(const int xs[], int n, int no_flat);
// The backdrop is decided by the draw phase: asked of the renderer, or by the game's native-wide settings.
bool bd_phase_mode();
void wide_reset_all();
void wide_free_all();
GLuint wide_fbo_for(int base);
int wide_alloc_surface(uint32_t scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void wide_target_begin(int xoff, GLint loc_xoff, GLint loc_xhalf);
// The fast path composes the centre of a wide picture from the VRAM surface (colour only; with the window tiles
// also the stencil) instead of drawing what lies wholly inside it into the wide surface.
bool wide_centre_composed();
void wide_blit_center(GLuint wide_fbo, int base);
bool wide_full_width_rect(int x, int y, int w, int h, uint16_t colour, int semi);
void wst_add(uint32_t slot, int x0, int y0, int x1, int y1);
void wst_note_draw(GLuint fbo, const float* verts, uint32_t nverts, uint32_t stride, int xoff, float xscale,
                   float xcenter, int skip);
void wst_rebuild(int slot, uint32_t allow_defer);
void wide_stencil_ready();
// The wide surfaces' share of a mask-stencil rebuild at output scale K.
void wide_rebuild_stencils(int K);

}  // namespace glr
