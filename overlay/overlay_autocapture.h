// Autocapture: once per host frame, when the interpreter has run enough new code, a whole-RAM snapshot is
// written on a worker thread and the code provider is asked to compile it; repeated requests for a snapshot
// that compiled to nothing new back off. Also the code provider table the tick hands snapshots to.
#pragma once

#include <cstdint>

#include "diag/overlay_hooks.h"
#include "overlay/overlay_capture.h"

extern "C" {

const CodeProvider* code_provider_active(void);

void overlay_autocapture_tick(void);
void overlay_autocapture_set_enabled(int flag);
int autocap_write_start(void);
void autocap_provider_request_try(const CodeProvider* provider, uint64_t frame);
void overlay_autocapture_shutdown(void);
// Shutdown, after overlay_autocapture_shutdown: the job of a failed write still waiting for its retry (its writer
// joined), or none; the caller owns it.
OverlayCaptureSnapshot* overlay_autocapture_take_pending_job(void);

void overlay_autocapture_get_status(int* enabled, uint64_t* triggers, uint64_t* last_dispatch_growth);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* backoff, uint64_t* futile);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* game_started, int* write_state, int* job_present, uint32_t* job_attempts,
                                   uint64_t* provider_sig_pending, uint32_t* provider_attempts);

// Tests: the millisecond clock the gates read (null: the host's monotonic clock), the provider the tick asks
// (null: the built-in one), and every piece of autocapture state back to its start (a running write is joined).
void overlay_autocapture_set_clock_for_test(uint64_t (*clock_ms)(void));
void overlay_autocapture_set_provider_for_test(const CodeProvider* provider);
void overlay_autocapture_reset_for_test(void);
// Tests: blocks until a started write has finished (the tick still joins it).
void overlay_autocapture_wait_write_for_test(void);

}  // extern "C"
