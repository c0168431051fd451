// The high-resolution window's tiles and its replay queue.
#pragma once

#include "gl/gl_functions.h"

namespace glr {

// ---- gl_hiwin.cpp: the high-resolution window's tiles and replay queue ----------------------------------------------
// One high-resolution-window tile: displayed VRAM columns [x0, x1) at the output scale.
struct HiwTile {
    int x0, x1;
    GLuint tex, fbo, rb;
};
struct GlDirtyRect;

// The state gl_hiwin.cpp keeps for the files of its facility: one record, reached through hiwin_state().
struct HiwinState {
    HiwTile hiw_t[4] = {};
};
namespace detail {
extern HiwinState g_hiwin_state;
}  // namespace detail
inline HiwinState& hiwin_state() { return detail::g_hiwin_state; }
void hiw_flush_queue();
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// The tile covering the displayed columns [x0, x1), made or grown when needed; null when none can be had.
const HiwTile* hiw_ensure(int x0, int x1);
struct WideBatch;
// Records a flushed batch for the tiles (and, with `wide`, for the current wide target); false when the queue
// cannot grow.
bool hiw_enqueue_batch(const WideBatch& b, bool wide);
bool hiw_area_overlaps_tile();
// Uploaded rects (inclusive) written into the tiles at K.
void hiw_upload_rects(const GlDirtyRect* rects, int n);
// A copy's 1x source kept before the copy writes the 1x surface, then the copy repeated in the tiles.
// The 1x source of one piece goes to (cap_x, cap_y) of the capture.
bool hiw_copy_capture_1x(int src_x, int src_y, int cap_x, int cap_y, int w, int h);
void hiw_mirror_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h, int cap_x, int cap_y);
void hiw_rebuild_stale_stencils(const GlDirtyRect& r);
void hiw_free_all();

extern "C" void gl_renderer_hiw_capture_size(int w, int h, int fixed_aspect, int* out_w, int* out_h);

}  // namespace glr
