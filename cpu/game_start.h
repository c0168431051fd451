// The game-started marker's inputs beside a configured entry: the active BIOS's return point after a program
// its execute routine entered, and what the kernel's jump to the boot executable told of the game.
#pragma once

#include <cstdint>

extern "C" {

// The active BIOS's return point after a program its execute routine entered (0: none known). Without a
// configured game range, the first dispatch with that return address (the kernel's jump to the boot
// executable) marks the game started, and that program's entry and text range are the game's.
void fntrace_set_exec_return(uint32_t return_address);
// 1 when the game's start can be noticed: a configured entry, or a BIOS whose jump to a program is known.
int fntrace_game_start_knowable(void);
// The game's entry as configured or as the boot executable named it (0: not known yet), and its text range
// (both 0 when only a configured entry is known).
uint32_t fntrace_game_entry(void);
void fntrace_game_text_for_test(uint32_t* lo, uint32_t* size);

}  // extern "C"
