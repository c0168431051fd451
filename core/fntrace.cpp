// Function-entry trace and the game-started marker.
#include "core/core_internal.h"

namespace {
int s_game_started = 0;
}

extern "C" {

int fntrace_is_game_started(void) { return s_game_started; }

}  // extern "C"
