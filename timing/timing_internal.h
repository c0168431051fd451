// State and helpers the files of timing/ share among themselves; other rooms use timing/timing.h.
#pragma once

#include <cstdint>

#include "timing/timing.h"

extern "C" {

// ---- interrupts.cpp / scheduled_events.cpp ----
extern uint64_t g_last_sio_progress_cycle;
void interrupts_reset_dispatch_count(void);

// ---- cycle_freeze.cpp ----
void psx_cycle_freeze_limit_check(void);
extern int g_psx_cycle_replay_active;

// ---- clock.cpp ----
// The installed timed devices, in stepping order.
extern TimedDevice g_timed_devices[kMaxTimedDevices];

// ---- idle_skip.cpp ----
void psx_idle_skip_reset_detector(uint64_t cycle);

}  // extern "C"
