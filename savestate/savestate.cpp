#include "savestate/netplay.h"
#include "savestate/savestate.h"

namespace {
int s_disc_scope = 0;
}  // namespace

extern "C" {

uint32_t g_boot_state_cpu_timing_restored = 0;

// No boot-state capture file is configured, so there is nothing to capture.
void boot_state_trigger_capture(CPUState*) {}
// No savestate request can be pending before savestates exist.
void savestate_poll(CPUState*, uint32_t) {}

void savestate_set_disc_scope(int n) { s_disc_scope = n >= 1 ? n : 0; }
int savestate_disc_scope(void) { return s_disc_scope; }

}  // extern "C"
