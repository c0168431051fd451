// What the HD texture session asks of the OpenGL renderer: its cache of uploaded replacement images, the mode
// that keeps its VRAM image authoritative for replacements, and a hand-over from its render thread before the
// session's state is read. The renderer fills the table at start-up (gl/gl_install.cpp); while a member is null
// the session works as in a build without that renderer: nothing cached, nothing to clear or to wait for.
#pragma once

#include <cstdint>

struct HdtexRendererHooks {
    // Forgets every replacement image the renderer holds.
    void (*clear_cache)(void);
    // 1 while a session replaces or dumps textures.
    void (*set_mode)(int on);
    // 1 (with the image's size) when the renderer holds the image of key at that generation.
    int (*cached)(uint64_t key, uint64_t generation, int* width, int* height);
    // The render thread finishes its recorded work and hands the context over.
    void (*render_thread_sync)(const char* reason);
};
extern HdtexRendererHooks g_hdtex_renderer_hooks;
