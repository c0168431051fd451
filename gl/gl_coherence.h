// Which side holds VRAM (GPU or CPU), dirty rectangles and present cells.
#pragma once

#include <cstdint>

namespace glr {

// ---- gl_coherence.cpp: authority, dirty state, ring, present cells --------------------------------------------------
struct GlDirtyRect {
    int32_t x0, y0, x1, y1, any;
};
// The state gl_coherence.cpp keeps for the files of its facility: one record, reached through coherence().
struct CoherenceState {
    GlDirtyRect cpu_dirty = {}, pack_dirty = {}, stencil_stale = {};
    int gpu_dirty = 0;
    int cpu_auth_dual = 0, hd_native_authority = 0, depth24_skip_up = 0, hd_authority_pending = 0;
    int rth_a0_open = 0, rth_on = 0, fg_broken = 0;
    int pass_active = 0, fg_drawing = 0;
    uint64_t present_dirty[32] = {};
    uint64_t probe_dirty_marks = 0, probe_swap = 0, probe_skip = 0;
    int force_present_remaining = 0;
    int last_present_path = -1;
    uint64_t scene_prims = 0, bdg_prims = 0;
    int ptrace_n = 0;
};
namespace detail {
extern CoherenceState g_coherence;
}  // namespace detail
inline CoherenceState& coherence() { return detail::g_coherence; }

// A present setting changed (gamma, post effects): the next two presents are drawn even when the frame is
// unchanged, so the window shows the change and both buffers hold it.
void present_setting_changed();
bool gpu_authority();
void rect_add(GlDirtyRect* r, int x0, int y0, int x1, int y1);
void present_dirty_rect(int x0, int y0, int x1, int y1, int set);
void coh_record(int reason, int x0, int y0, int x1, int y1);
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
