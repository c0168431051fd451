// Instruction-cache model.
#include "core/core_internal.h"

extern "C" {

void psx_icache_reset(void) {}
// Isolated stores would invalidate cache lines; without the model they change nothing.
void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}

}  // extern "C"

extern "C" {

// The cache model does not charge refills yet: every fetch hits.
void psx_icache_fetch(CPUState*, uint32_t) {}

}  // extern "C"
