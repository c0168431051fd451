// Which side holds VRAM (GPU or CPU), dirty rectangles and present cells.
#pragma once

#include <cstdint>

namespace glr {

// ---- gl_coherence.cpp: authority, dirty state, ring, present cells --------------------------------------------------
struct GlDirtyRect {
    int32_t x0, y0, x1, y1, any;
};
extern GlDirtyRect s_cpu_dirty, s_pack_dirty, s_stencil_stale;
extern int s_gpu_dirty;
extern int s_cpu_auth_dual, s_hd_native_authority, s_depth24_skip_up, s_hd_authority_pending;
extern int s_rth_a0_open, s_rth_on, s_fg_broken;
extern int s_pass_active, s_fg_drawing;
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks, s_probe_swap, s_probe_skip;
extern int s_force_present_remaining;
// A present setting changed (gamma, post effects): the next two presents are drawn even when the frame is
// unchanged, so the window shows the change and both buffers hold it.
void present_setting_changed();
extern int s_last_present_path;
extern uint64_t s_scene_prims, s_bdg_prims;
extern int s_ptrace_n;
bool gpu_authority();
void rect_add(GlDirtyRect* r, int x0, int y0, int x1, int y1);
void present_dirty_rect(int x0, int y0, int x1, int y1, int set);
void coh_record(int reason, int x0, int y0, int x1, int y1);
void mark_gpu_write(int x0, int y0, int x1, int y1, int reason);
void mark_prim_dirty(const int xs[3], const int ys[3], int nverts);
void ensure_cpu();
// Blending keeps fractions of a 5-bit step in the 8-bit surface, where the console keeps five bits after every
// draw. At scale 1 the box of blended pixels is noted, and a blend, copy or read over it first rounds it back
// to five bits (pack and upload again).
void blend_box_note(int x0, int y0, int x1, int y1);
void blend_box_settle(int x0, int y0, int x1, int y1);
void blend_box_forget();
// A rectangle drawn as two triangles is settled and noted once for its whole box (its halves never overlap).
void blend_group_begin(int x, int y, int w, int h, int semi);
void blend_group_end();
void coherence_reset();
// Mark every present-dirty cell and forget the last present path.
void present_dirty_all();

}  // namespace glr
