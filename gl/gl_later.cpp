// Helpers the later stages share.
#include <cstdlib>

#include "gl/gl_env.h"

namespace glr {

bool env_flag_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

}  // namespace glr

