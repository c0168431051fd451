// Idle skip: the busy-wait detector.
#include "core/core_internal.h"

namespace {
uint64_t s_last_cycle = 0;
}

extern "C" void psx_idle_skip_reset_detector(uint64_t cycle) { s_last_cycle = cycle; }
