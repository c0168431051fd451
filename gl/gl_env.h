// Environment switches read once.
#pragma once

namespace glr {

// Environment switches read once.
bool env_flag_on(const char* name);

}  // namespace glr
