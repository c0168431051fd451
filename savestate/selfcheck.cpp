#include "savestate/netplay.h"

// The determinism self-check stays idle until it is configured.
extern "C" {

int psx_selfcheck_enabled(void) { return 0; }
int psx_selfcheck_poll(CPUState*, uint32_t) { return 0; }
int psx_selfcheck_resim_active(void) { return 0; }
// An idle self-check never supplies pad input and keeps no pad history.
int psx_selfcheck_mash_override(uint16_t*) { return 0; }
void psx_selfcheck_note_pad(uint32_t, const PsxNetPad*) {}

}  // extern "C"
