// Render-pass transactions on the guest side: a plug-in re-runs the game's render code inside one host frame,
// everything that run changes is rolled back from a checkpoint, and only the VRAM rectangle it named survives.
// render_pass.cpp holds the engine (admission, the transaction's steps, the watchdog, fault accounting and the
// statistics); render_pass_checkpoint.cpp what a checkpoint holds, the state hash and the host-nesting checks;
// render_pass_api.cpp the plug-in entries (include/psx_mod_plugin.h). Everything runs on the emulation thread.
#pragma once

#include <cstdint>

#include "mods/render_pass_status.h"
#include "psx_mod_plugin.h"
#include "psx_runtime.h"

extern "C" {

// Transaction kinds; 0 and 1 are the stereo eyes.
enum RenderPassKind : int { kRenderPassPlain = -1, kRenderPassLocalView = -2 };
// Status classes of transaction_status.
enum RenderPassClass : int { kRenderPassClassPlain = 0, kRenderPassClassStereo = 1, kRenderPassClassLocalView = 2 };

// ---- render_pass.cpp: the engine ----
// 1 when the pass committed (its VRAM kept or captured), else 0.
int render_transaction(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user,
                       int kind);
// The admission status of a class: 0 available, 1 back end cannot, 2 back end refuses in this mode, 3 disabled for
// the session, 4 replay or netplay state, 5 fast-forward or shedding local views, 6 not now.
int transaction_status(int status_class);
int transaction_end(int kind, uint32_t alpha, int commit);
int verify_on(void);
uint64_t watchdog_cycles(void);
void note_fault(const char* reason);
void render_pass_reset_session(void);
int render_pass_netplay_enabled(void);
void render_pass_set_netplay_allowed(int allow);
// The plan state psx_mod_render_pass_plan keeps: the open-generation flag, the plan serial and period.
void render_pass_plan_opened(uint32_t period);
void render_pass_plan_close_generation(void);
// The next plan serial (a stereo pair takes one as a plan does).
uint64_t render_pass_plan_serial_next(void);
// Counters the mod entries keep in the session statistics.
RenderPassStats* render_pass_stats_record(void);
RenderPassAttempt* render_pass_attempt_record(void);
// The local-view-scope flag: 1 only while a local view's guest code runs.
int render_pass_local_view_scope(void);
// The stereo statistics the eyes fill, and whether a pair runs.
RenderStereoStats* render_stereo_stats_record(void);
int render_stereo_pair_busy(void);
void render_stereo_set_busy(int busy);
// Consecutive pairs shed for their cost.
uint32_t* render_stereo_shed_retries(void);
// The read policy the bus asks while the render-pass flag is set: 1 allowed, 0 refused (a refusal aborts the
// pass when the abort is armed, and never returns).
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width);
// The machine's call when guest code inside a pass would leave its call chain (what: "thread switch", ...): the
// pass is cut off at its abort point; outside a pass it returns at once.
void render_pass_guest_escape(const char* what);
// Test hook: forget the cached PSX_RENDER_PASS_VERIFY and PSX_RENDER_PASS_WATCHDOG values.
void render_pass_reload_env_for_test(void);

// ---- render_pass_checkpoint.cpp: checkpoints, the state hash and the host-nesting checks ----
int checkpoint_save(CPUState* ctx);
void checkpoint_restore(CPUState* ctx);
// "checkpoint_ram", "checkpoint_dma", "checkpoint_gpu", or null after a complete save.
const char* checkpoint_failure(void);
uint64_t state_hash(CPUState* ctx);
int nesting_balanced(void);
// Writes the differences from the checkpoint into `detail` (at most `size` bytes with the NUL) and counts them.
int nesting_describe(int32_t saved_cycle_deferral, char* detail, uint32_t size);
// Test hook: the next checkpoint's RAM copy cannot grow, as when memory runs out.
void checkpoint_fail_ram_for_test(int on);

}  // extern "C"
