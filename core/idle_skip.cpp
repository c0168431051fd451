// Idle skip: the busy-wait detector.
#include "core/core_internal.h"

namespace {
uint64_t s_last_cycle = 0;
}

extern "C" void psx_idle_skip_reset_detector(uint64_t cycle) { s_last_cycle = cycle; }

extern "C" {

// Idle skipping is off until the detector is built, and the vsync-query shortcut never engages.
int psx_idle_skip_is_enabled(void) { return 0; }
void psx_idle_note_check(CPUState*, uint32_t) {}
int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }

}  // extern "C"
