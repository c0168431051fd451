// What the OpenGL renderer asks of the savestate room: the savestate menu's image, drawn over the game at the
// swap. The savestate room fills the table at start-up (savestate/savestate_install.cpp); while the member is null
// there is no menu image to draw.
#pragma once

#include <cstdint>

struct GlSavestateHooks {
    // 1 and the menu's pixels when the menu shows (null or 0: nothing to draw).
    int (*menu_overlay_image)(const uint32_t** pixels, int* width, int* height);
};
extern GlSavestateHooks g_gl_savestate_hooks;
