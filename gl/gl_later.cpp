// Least forms of the stages that come later: the high-resolution window tiles and their replay queue, the
// native-wide surfaces, the render thread, texture banks and frame generation. Each keeps the entry point its
// callers use and does what "none of it exists" means.
#include <cstdlib>

#include "gl/gl_internal.h"

namespace glr {

int g_wide_cur = 0, g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;
int s_wide_suppress = 0;

void gl_rth_acquire(const char*) {}  // no render thread yet: the caller already holds the context
bool on_render_thread() { return false; }
void hiw_flush_queue() {}
void hiw_clear_rect(int, int, int, int, float, float, float) {}
void wide_stencil_ready() {}
int bd_prim_gate(const int*, int, int) { return 0; }
void wide_batch_pass(bool, int) {}
void wide_reset_all() {
    g_wide_cur = 0;
    g_wide_w = 0;
    g_wide_off = 0;
    g_wide_cur_base = 0;
}

bool env_flag_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

}  // namespace glr

extern "C" {

int gl_renderer_texture_banks_supported(void) { return 0; }
int gl_renderer_select_texture_bank(int) { return 0; }
int gl_renderer_select_texture_bank_live_clut(int) { return 0; }
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const uint32_t*, const int32_t (*)[3], const uint32_t*, const int*, const int*) {}

}  // extern "C"
