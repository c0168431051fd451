// What the GPU asks of the rooms above it: the OpenGL renderer (beyond the drawing table every back end fills in,
// gpu/renderer.h) and the HD texture session. Their rooms fill the tables at start-up (gl/gl_install.cpp,
// hdtex/hdtex_install.cpp); while a member is null the GPU answers as a build without that room would: no OpenGL
// back end (the software renderer draws), no texture banks, no projected redraws, no frame generation, no depth;
// no HD texture session.
#pragma once

#include <cstdint>

struct gr_backend_ops;

// One homogeneous vertex: screen position x/w, y/w in VRAM pixels (drawing offset applied), the weight w (near
// plane at 1), texel coordinates and the modulation colour in 0..1.
struct ProjectedVertex {
    double x, y, w, u, v, r, g, b;
};

struct GpuRendererHooks {
    // The OpenGL drawing table while its pipeline is ready, else null (the software renderer stays).
    const gr_backend_ops* (*backend)(void);
    // Mod texture banks: 1 when they can be drawn; a bank selected for the following textured primitives (low
    // 16 bits, 0 = VRAM), with CLUT entries from live VRAM in the second; 0 when refused.
    int (*texture_banks_supported)(void);
    int (*select_texture_bank)(int bank);
    int (*select_texture_bank_live_clut)(int bank);
    // Projected triangles: 1 when they can be drawn; one textured triangle (semi -1 = opaque) drawn from its
    // vertices' precise projections.
    int (*projective_supported)(void);
    void (*draw_projected_triangle)(const ProjectedVertex* v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y, int raw,
                                    int semi, int perspective);
    // A triangle whose precise projection recovered it from a clamped screen position (flag 1) or not.
    void (*note_wide_triangle_recovery)(int flag);
    // Frame generation: whether it is on, and the object sources of one triangle for it.
    int (*frame_generation)(void);
    void (*fg_source)(const uint32_t* hashes, const int32_t (*positions)[3], const uint32_t* distances, const int* xs,
                      const int* ys);
    // Whether the renderer wants per-vertex depth with every triangle.
    int (*pgxp_render_wanted)(void);
};
extern GpuRendererHooks g_gpu_renderer_hooks;

struct GpuHdtexHooks {
    // Whether a session is open that replaces or dumps textures, and whether it dumps.
    int (*active)(void);
    int (*dump_enabled)(void);
    // The VRAM image the session tracks.
    void (*set_vram)(uint16_t* vram);
    // VRAM changes: a rectangle drawn over, a copy (bracketed), an upload opened and one committed.
    void (*invalidate)(int x, int y, int w, int h);
    void (*begin_copy)(int sx, int sy, int dx, int dy, int w, int h);
    void (*end_copy)(void);
    void (*begin_upload)(int x, int y, int w, int h);
    void (*track_upload)(int x, int y, int w, int h, const uint16_t* pixels);
    // A textured draw: its page, CLUT, texel box (smallest u, v, largest u, v), texture window and semi flag.
    void (*observe_draw)(int texpage, int clut_x, int clut_y, const int* uv_box, uint32_t texture_window, int semi);
};
extern GpuHdtexHooks g_gpu_hdtex_hooks;
