#include "gl/gl_renderer.h"

// OpenGL is not available yet: there is no back end, no texture banks and no frame generation.

extern "C" {

const gr_backend_ops* gl_backend_get(void) { return nullptr; }
int gl_renderer_texture_banks_supported(void) { return 0; }
int gl_renderer_select_texture_bank(int) { return 0; }
int gl_renderer_select_texture_bank_live_clut(int) { return 0; }
int gl_renderer_pgxp_render_wanted(void) { return 0; }
void gl_renderer_note_wide_triangle_recovery(int) {}
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const uint32_t*, const int32_t (*)[3], const uint32_t*, const int*, const int*) {}

}  // extern "C"
