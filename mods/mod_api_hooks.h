// The plug-ins' hooks on guest code, as the C interface offers them: registration (effective at the next
// activation), finishing the hooked function, and the game's own netplay hooks. Main thread only.
#pragma once

#include <cstdint>

#include "mods/mod_plugins.h"
#include "psx_runtime.h"

extern "C" {

// 1 when the registry took the hook (address 0, a null id or a null callback are refused first), else 0.
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, ModFunctionEntryCallback entry);
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, ModFunctionFilterCallback filter);
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, ModFunctionEntryCallback callback);
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t expected_word,
                                        ModFunctionEntryCallback callback);

// From an entry hook, on the CPU state it was given: the guest function is skipped (1), else 0.
int psx_mod_finish_function(CPUState* cpu);

// The game's own hooks, run after the plug-ins' at a function entry and effective at once; 1 when registered
// (or already there), 0 for address 0 or no callback.
int psx_game_register_netplay_function_entry(uint32_t address, ModFunctionEntryCallback entry);
int psx_game_register_netplay_function_filter(uint32_t address, ModFunctionFilterCallback filter);

}  // extern "C"

namespace KelvardinV4 {
// Forgets the game's netplay hooks and the cached answer of the offline probe switch (tests only).
void mod_clear_game_netplay_hooks_for_tests();
}  // namespace KelvardinV4
