// CPU traps: where guest code would raise an exception or reaches something that cannot run. SYSCALL is the
// only trap that continues; the others write a one-line crash text and stop the process.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// ---- traps.cpp: CPU traps -----------------------------------------------------------------------------------
extern uint64_t g_sentinel_reach_traps;
[[noreturn]] void trap_crash(const char* text);
uint32_t traps_parity_rw(CPUState* ctx, uint32_t address);
void psx_bail_record(uint32_t site, uint32_t value, uint32_t key, uint32_t extra);
void psx_bail_ledger_top(uint32_t* site, uint32_t* key, uint32_t* value, uint32_t* extra, uint64_t* count,
                         uint32_t* unique);
// The first bail recorded (zeros before any) and the latched return-address tripwire, for the freeze reports.
void psx_bail_first_get(uint32_t* site, uint32_t* key, uint32_t* frame, uint32_t* in_exception);
void psx_ra_tripwire_get(uint32_t* latched, uint32_t* kind, uint32_t* value, uint32_t* extra, uint32_t* frame,
                         uint32_t* in_exception, uint32_t* sp);
// Test hook: forget the cached PSX_FAIL_FAST_UNKNOWN_DISPATCH value.
void traps_reload_env_switches_for_test(void);

}  // extern "C"
