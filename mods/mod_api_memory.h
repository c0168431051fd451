// The everyday calls of the plug-in C interface (option values and resource paths, the HD texture pack, guest
// memory, arenas, named counters, the widescreen and display forwards) are declared in psx_mod_plugin.h; this
// header adds what the program itself asks of the named counters.
#pragma once

#include <cstdint>

#include "psx_mod_plugin.h"

extern "C" {

// A counter's total, 0 for a name never added to.
int64_t psx_mod_counter_get(const char* name);

}  // extern "C"
