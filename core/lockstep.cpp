// Lockstep verifier hooks. The verifier is off: nothing is recorded or replayed.
#include "core/core_internal.h"

extern "C" {

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;

uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
void ls_shadow_record_unreplayable(void) {}

}  // extern "C"

extern "C" {

// The verifier records nothing, so an exception entry needs no note.
void ls_note_exception_entry(void) {}

}  // extern "C"
