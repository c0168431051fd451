// Savestate set-up deferred to the game's start, for a game whose entry is not known before it runs.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// Called once, with the game's entry, when the game-started marker is set (null: nothing waits).
using SavestateGameStartSetup = void (*)(uint32_t entry_pc);
void savestate_set_game_start_setup(SavestateGameStartSetup setup);

// The machine's game-started notice: the armed boot-state capture, then the waiting set-up.
void savestate_on_game_started(CPUState* ctx);

}  // extern "C"
