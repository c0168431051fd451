// Slots for a game whose entry is learned only when it starts: a disc without a game configuration names its
// program in SYSTEM.CNF, and the kernel's jump to it marks the game started. The start-up hands its set-up
// over here, and the set-up runs at that moment with the program's entry.
#include "savestate/savestate_game_start.h"

#include "cpu/game_start.h"
#include "savestate/savestate.h"

namespace {

SavestateGameStartSetup s_setup = nullptr;

}  // namespace

extern "C" {

void savestate_set_game_start_setup(SavestateGameStartSetup setup) { s_setup = setup; }

void savestate_on_game_started(CPUState* ctx) {
    boot_state_trigger_capture(ctx);
    // One shot: the set-up belongs to the first start of the game.
    const SavestateGameStartSetup setup = s_setup;
    s_setup = nullptr;
    if (setup) setup(fntrace_game_entry());
}

}  // extern "C"
