#include "savestate/netplay.h"

extern "C" {

uint32_t g_boot_state_cpu_timing_restored = 0;

// No boot-state capture file is configured, so there is nothing to capture.
void boot_state_trigger_capture(CPUState*) {}
// No savestate request can be pending before savestates exist.
void savestate_poll(CPUState*, uint32_t) {}

}  // extern "C"
