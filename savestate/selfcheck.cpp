#include "savestate/netplay.h"

// The determinism self-check stays idle until it is configured.
extern "C" {

int psx_selfcheck_enabled(void) { return 0; }
int psx_selfcheck_poll(CPUState*, uint32_t) { return 0; }
int psx_selfcheck_resim_active(void) { return 0; }

}  // extern "C"
