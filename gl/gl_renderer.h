// OpenGL back end of the renderer interface, as the GPU front end reaches it.
#pragma once

#include <cstdint>

struct gr_backend_ops;

extern "C" {

// The back-end table; null while OpenGL is not available.
const gr_backend_ops* gl_backend_get(void);
int gl_renderer_texture_banks_supported(void);
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_select_texture_bank_live_clut(int bank);
int gl_renderer_pgxp_render_wanted(void);
void gl_renderer_note_wide_triangle_recovery(int flag);
int gl_renderer_frame_generation(void);
void gl_renderer_fg_source(const uint32_t* hashes, const int32_t (*positions)[3], const uint32_t* distances,
                           const int* xs, const int* ys);

}  // extern "C"
