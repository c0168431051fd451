// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "hdtex/hdtex_install.h"

#include "gpu/gpu_hooks.h"
#include "hdtex/gpu_hd_textures.h"

void hdtex_install_hooks(void) {
    // core

    // devices

    // disc

    // sio

    // gte

    // gpu
    g_gpu_hdtex_hooks.active = gpu_hd_textures_active;
    g_gpu_hdtex_hooks.dump_enabled = gpu_hd_textures_dump_enabled;
    g_gpu_hdtex_hooks.set_vram = gpu_hd_textures_set_vram;
    g_gpu_hdtex_hooks.invalidate = gpu_hd_textures_invalidate;
    g_gpu_hdtex_hooks.begin_copy = gpu_hd_textures_begin_copy;
    g_gpu_hdtex_hooks.end_copy = gpu_hd_textures_end_copy;
    g_gpu_hdtex_hooks.begin_upload = gpu_hd_textures_begin_upload;
    g_gpu_hdtex_hooks.track_upload = gpu_hd_textures_track_upload;
    g_gpu_hdtex_hooks.observe_draw = gpu_hd_textures_observe_draw;

    // gl

    // hdtex

    // present

    // others
}
