// psx-exe-run's savestates, determinism self-check and fast boot, as the runtime has them for a game that starts
// with the kernel's jump to its program.
#pragma once

#include <cstdint>
#include <string>

#include "psx_runtime.h"

struct RunStates {
    bool fast_boot = false;   // --fast-boot: the boot shell is skipped
    std::string state_dir;    // --state-dir: the slots' folder (empty: no slots)
    uint32_t save_frame = 0;  // --save-slot FRAME:SLOT: the save requested at VBlank FRAME
    int save_slot = -1;
    int load_slot = -1;  // --load-slot SLOT: the load requested when the slots are set up
    std::string disc;    // the disc whose program is the game: its identity names the slots
};

// "FRAME:SLOT" with FRAME 1 to 1000000 and SLOT 0 to 11 (the number the savestate lines and the slot files
// carry); false otherwise.
bool parse_save_slot(const std::string& text, uint32_t* frame, int* slot);
// "SLOT" 0 to 11; false otherwise.
bool parse_load_slot(const std::string& text, int* slot);

// Before the run: the boot shortcut, the slots' set-up at the game's start and the self-check (PSX_RB_SELFCHECK).
void run_states_start(CPUState* ctx, const RunStates& states);
// At every VBlank, `frame` being its number from 1: the save asked for, the self-check's frame end and reload.
void run_states_vblank(uint32_t frame);
