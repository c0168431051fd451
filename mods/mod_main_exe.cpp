// The plan's main-executable writes: applied at the first dispatch of the game's entry point, checked or
// applied again after savestate restores.
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

extern "C" {

void mod_runtime_on_dispatch(uint32_t) {}

void mod_runtime_on_savestate_loaded(void) {}

}  // extern "C"
