// What the OpenGL renderer asks of the mod runtime: whether render passes may run in dual-raster netplay, and the
// VR interface's session. The mod runtime fills the table at start-up (mods/mods_hook_install.cpp); while a member is
// null the renderer answers as a build without the mod runtime would: no passes in netplay, no VR session, nothing
// to end at shutdown.
#pragma once

#include <cstdint>

struct GlModHooks {
    // 1 when a plug-in has allowed render passes while dual-raster netplay runs.
    int (*render_pass_netplay_enabled)(void);
    // 1 while a VR session runs: the render thread and the frame blending stand aside.
    int (*xr_session_active)(void);
    // Ends the VR session and its records with the renderer.
    uint64_t (*xr_shutdown)(void);
    // 1 while the desktop mirror shows a headset view, and its mode (1 left eye, 2 both, 3 right; null: none).
    int (*xr_mirror_active)(void);
    int (*xr_mirror_mode)(void);
};
extern GlModHooks g_gl_mod_hooks;
