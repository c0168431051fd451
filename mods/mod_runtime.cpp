#include "mods/mod_runtime.h"

#include <cstring>

// The hook dispatch and its context live in mod_hook_dispatch.cpp.
extern "C" {

int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return g_psx_render_pass_active ? 0 : 1; }

}  // extern "C"
