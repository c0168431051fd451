// Hooks on guest code beside the plug-ins' (whose registration and finish request are in psx_mod_plugin.h): the
// game's own netplay hooks. Main thread only.
#pragma once

#include <cstdint>

#include "mods/mod_plugins.h"
#include "psx_mod_plugin.h"

extern "C" {

// The game's own hooks, run after the plug-ins' at a function entry and effective at once; 1 when registered
// (or already there), 0 for address 0 or no callback.
int psx_game_register_netplay_function_entry(uint32_t address, ModFunctionEntryCallback entry);
int psx_game_register_netplay_function_filter(uint32_t address, ModFunctionFilterCallback filter);

}  // extern "C"

namespace KelvardinV4 {
// Forgets the game's netplay hooks and the cached answer of the offline probe switch (tests only).
void mod_clear_game_netplay_hooks_for_test();
}  // namespace KelvardinV4
