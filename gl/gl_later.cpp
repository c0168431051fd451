// Least forms of the stages that come later: frame generation. Each keeps the entry point its callers use and
// does what "none of it exists" means.
#include <cstdlib>

#include "gl/gl_internal.h"

namespace glr {

bool env_flag_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

}  // namespace glr

extern "C" {

int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const uint32_t*, const int32_t (*)[3], const uint32_t*, const int*, const int*) {}

}  // extern "C"
