// Savestates, the determinism self-check and the netplay and rewind interfaces, as the execution core sees
// them. Netplay and rewind are inert in this build.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

extern uint32_t g_boot_state_cpu_timing_restored;

void boot_state_trigger_capture(CPUState* ctx);
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* pc);
void psx_rewind_poll(CPUState* ctx, uint32_t pc);
int psx_selfcheck_enabled(void);
int psx_selfcheck_poll(CPUState* ctx, uint32_t pc);
int psx_selfcheck_resim_active(void);
void savestate_poll(CPUState* ctx, uint32_t resume_pc);

uint32_t psx_netplay_rb_sticky_bb_pc(void);

}  // extern "C"
