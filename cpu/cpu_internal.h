// State and helpers the files of cpu/ share among themselves; other rooms include the facility they use
// (cpu/dispatch.h, cpu/interpreter.h, ...).
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// ---- lockstep.cpp ----
// Function lockstep around one native game function entered by the dirty dispatch or the call bridge: arms
// for this entry (true) or only counts why not.
bool lsf_enter(CPUState* ctx, uint32_t target);
void lsf_exit(CPUState* ctx, uint32_t target, int ran);

// ---- icache.cpp ----
void psx_icache_reset(void);

}  // extern "C"
