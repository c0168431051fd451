// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "gl/gl_install.h"

#include "gl/gl_renderer.h"
#include "gpu/gpu_hooks.h"
#include "hdtex/renderer_hooks.h"

void gl_install_hooks(void) {
    // core

    // devices

    // disc

    // sio

    // gte

    // gpu
    g_gpu_renderer_hooks.backend = gl_backend_get;
    g_gpu_renderer_hooks.texture_banks_supported = gl_renderer_texture_banks_supported;
    g_gpu_renderer_hooks.select_texture_bank = gl_renderer_select_texture_bank;
    g_gpu_renderer_hooks.select_texture_bank_live_clut = gl_renderer_select_texture_bank_live_clut;
    g_gpu_renderer_hooks.projective_supported = gl_renderer_projective_supported;
    g_gpu_renderer_hooks.draw_projected_triangle = gl_renderer_draw_projected_triangle;
    g_gpu_renderer_hooks.note_wide_triangle_recovery = gl_renderer_note_wide_triangle_recovery;
    g_gpu_renderer_hooks.frame_generation = gl_renderer_frame_generation;
    g_gpu_renderer_hooks.fg_source = gl_renderer_fg_source;
    g_gpu_renderer_hooks.pgxp_render_wanted = gl_renderer_pgxp_render_wanted;

    // gl

    // hdtex
    g_hdtex_renderer_hooks.clear_cache = gl_renderer_clear_hd_texture_cache;
    g_hdtex_renderer_hooks.set_mode = gl_renderer_set_hd_texture_mode;
    g_hdtex_renderer_hooks.cached = gl_renderer_hd_texture_cached;
    g_hdtex_renderer_hooks.render_thread_sync = gl_renderer_render_thread_sync;

    // present

    // others
}
