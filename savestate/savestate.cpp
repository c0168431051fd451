#include "savestate/netplay.h"

extern "C" {

uint32_t g_boot_state_cpu_timing_restored = 0;

// No boot-state capture file is configured, so there is nothing to capture.
void boot_state_trigger_capture(CPUState*) {}
// No savestate request can be pending before savestates exist.
void savestate_poll(CPUState*, uint32_t) {}

// No slot can be saved or loaded yet: every slot is empty and every request is refused.
int savestate_slot_exists(int) { return 0; }
int savestate_request_save(int) { return 0; }
int savestate_request_load(int) { return 0; }
int savestate_title_blocked(void) { return 0; }
void psx_savestate_menu_set_state(int, int) {}

}  // extern "C"
