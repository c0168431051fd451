// The everyday calls of the plug-in C interface (option values and resource paths, the HD texture pack, guest
// memory, arenas, named counters, the widescreen and display forwards) are declared in psx_mod_plugin.h; this
// header adds the program's own guest stores made for a plug-in.
#pragma once

#include <cstdint>

#include "psx_mod_plugin.h"

extern "C" {

struct PsxHostStore;
// Guest stores made for a plug-in, in order, as psx_mod_write_word/half/byte would make them one at a time (all
// dropped where the host-output rules drop a plug-in's writes).
void mod_write_guest_stores(const PsxHostStore* stores, uint32_t count);

}  // extern "C"
