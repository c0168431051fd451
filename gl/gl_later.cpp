// Least forms of the stages that come later: the render thread and frame generation. Each keeps the entry point its
// callers use and does what "none of it exists" means.
#include <cstdlib>

#include "gl/gl_internal.h"

namespace glr {

void gl_rth_acquire(const char*) {}  // no render thread yet: the caller already holds the context
bool on_render_thread() { return false; }

bool env_flag_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

}  // namespace glr

extern "C" {

int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const uint32_t*, const int32_t (*)[3], const uint32_t*, const int*, const int*) {}

}  // extern "C"
