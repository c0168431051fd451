#include "mods/mod_runtime.h"

#include <cstring>

// The hook dispatch and its context live in mod_hook_dispatch.cpp.
extern "C" {

int pass_refuse_write(const char*, int, int, int, int) { return 0; }

}  // extern "C"
