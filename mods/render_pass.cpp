// The render-pass transaction engine: admission, the order of checkpoint, guest run, capture, rollback and
// verification, the guest-cycle watchdog, the device-read policy that cuts a pass off, the fault accounting that
// switches passes off for the session, and the statistics the debug server reads.
//
// A pass is cut off by a long jump from the watchdog or a refused device read back to the abort point in
// render_transaction. The frames it crosses (the plug-in's callback, guest code, the bus, the interpreter) own
// nothing that needs a destructor; every host depth and flag they leave is put back by checkpoint_restore.
#include "mods/render_pass.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/bus.h"
#include "devices/dma.h"
#include "diag/diag_state.h"
#include "diag/netplay_hooks.h"
#include "diag/overlay_hooks.h"
#include "gl/gl_pass.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "mods/mod_api_setters.h"
#include "mods/mod_session_hooks.h"
#include "diag/mod_hooks.h"
#include "platform/env.h"
#include "timing/timing.h"

namespace {

// Runs a plug-in's callback as a transaction. render_transaction asks transaction_status for
// admission, opens the back end's pass, saves the checkpoint, freezes the cycle clock and calls
// the callback under setjmp. It then closes the back end, with or without a commit, before
// checkpoint_restore undoes the guest's changes. watchdog_overrun, render_pass_mmio_read_allowed
// and render_pass_guest_escape end a run early by jumping to that same setjmp, but only while
// s_abort_armed is set. The state is file-wide, so only one transaction can run at a time, and
// s_nesting makes transaction_status refuse a second.
constexpr uint64_t kDefaultWatchdog = 8000000;
// Compared with overruns, leaks and refused reads added together. Leaks are counted one by one, so
// a single pass with eight of them reaches the limit.
constexpr uint64_t kFaultsToDisable = 8;

RenderPassStats s_stats{};
RenderPassAttempt s_attempt{};
jmp_buf s_abort_jmp;
// Set only while the callback runs, because s_abort_jmp is no valid target once render_transaction
// has returned. Each cut-off clears it before jumping, so a second one cannot follow.
volatile int s_abort_armed = 0;
// Used for diagnostics only; null outside the guest run.
CPUState* volatile s_pass_cpu = nullptr;
int s_nesting = 0;
int s_local_scope = 0;
int s_device_read_fault = 0;
// What the guest tried when it would have left the pass's call chain (a thread switch), or null.
const char* s_guest_escape = nullptr;
// Set when a plan opens; the next successful begin consumes it.
int s_open_generation = 0;
uint32_t s_plan_period = 2;
uint64_t s_plan_serial = 0;
// The plan serial, cycle count and store count as they stood after the last rollback. If all three
// still match, nothing has run since and the backups may serve again.
int s_restored_valid = 0;
uint64_t s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
CycleClockSnapshot s_freeze{};
char s_abort_detail[192] = "";
double s_ms_per_tick = 0.0;
int s_netplay_allowed = 0;
// A negative value in this and the next variable means the environment has not been read yet.
int s_verify = -1;
int64_t s_watchdog = -1;
RenderStereoStats s_stereo = [] {
    RenderStereoStats s{};
    s.last_eye = -1;  // no eye run yet
    return s;
}();
int s_pair_busy = 0;
uint32_t s_pair_retry = 0;

// Called once the reason is set, since the next attempt clears s_attempt and the failure would be
// lost.
void copy_failure() { s_stats.last_failure = s_attempt; }

// The result is cached once the frequency is known. A frequency of 0 gives 0, so durations read as
// 0 ms and the next call asks again.
double ms_per_tick() {
    if (s_ms_per_tick <= 0.0) {
        const uint64_t frequency = gl_renderer_perf_frequency();
        s_ms_per_tick = frequency ? 1000.0 / double(frequency) : 0.0;
    }
    return s_ms_per_tick;
}

// A moving average that takes its first sample whole; an average of 0 counts as having none. From
// 2.0, a sample of 4.0 gives 0.9 * 2.0 + 0.1 * 4.0 = 2.2.
void average(double* avg, double sample) { *avg = *avg <= 0.0 ? sample : 0.9 * *avg + 0.1 * sample; }

int kind_class(int kind) {
    if (kind >= 0) return kRenderPassClassStereo;
    return kind == kRenderPassLocalView ? kRenderPassClassLocalView : kRenderPassClassPlain;
}

void fill_begin_diag() { gl_renderer_pass_begin_diag(&s_attempt.gl); }

// The cycle freeze calls this when the guest run has used its budget.
void watchdog_overrun(uint64_t) {
    // This count runs for the whole session and limits the message to the first four overruns,
    // while watchdog_fired belongs to the current pass and is cleared at its end.
    ++s_stats.watchdog;
    s_stats.watchdog_fired = 1;
    CPUState* const cpu = s_pass_cpu;
    if (s_stats.watchdog <= 4 && cpu)
        std::fprintf(stderr, "kelvardin: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     cpu->pc, g_debug_current_func_addr, cpu->gpr[31], g_debug_last_store_pc);
    if (s_abort_armed) {
        s_abort_armed = 0;
        longjmp(s_abort_jmp, 1);
    }
}

// Any of these conditions makes transaction_status answer 4 for every class, even when passes are
// allowed in netplay. The rewind hook may be null, so it is tested before the call.
int ends_with_netplay_state() {
    return netplay_hooks_resimulating() || netplay_hooks_selfcheck_resim() ||
           (g_netplay_hooks.rewind_is_open && g_netplay_hooks.rewind_is_open()) || g_ls_mode != 0 || g_ls_replay_active;
}

}  // namespace

extern "C" {

int verify_on(void) {
    if (s_verify < 0) {
        s_verify = platform_env_flag("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
    }
    return s_verify;
}

// The environment can only lower the budget: whole decimal numbers from 1000 to 7999999 count, and
// anything else keeps the default. The test for a leading digit is needed because strtoull also
// accepts spaces and a sign, and "-1" would wrap to a huge value. "0x1000" fails because parsing
// stops at the x.
uint64_t watchdog_cycles(void) {
    if (s_watchdog < 0) {
        s_watchdog = int64_t(kDefaultWatchdog);
        if (const char* v = platform_env_string("PSX_RENDER_PASS_WATCHDOG"); v && *v) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v, &end, 10);
            if (end && *end == '\0' && v[0] >= '0' && v[0] <= '9' && n >= 1000 && n < kDefaultWatchdog) {
                s_watchdog = int64_t(n);
                std::fprintf(
                    stderr, "kelvardin: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                    n);
            }
        }
    }
    return uint64_t(s_watchdog);
}

void render_pass_reload_env_for_test(void) {
    s_verify = -1;
    s_watchdog = -1;
}

// The first test that applies decides the answer, so a disabled session reports 3 whatever else
// holds.
int transaction_status(int status_class) {
    if (s_stats.disabled) return 3;
    const int netplay = netplay_hooks_active();
    // Local views need an active netplay session; the other classes need none, or the permission
    // in s_netplay_allowed.
    if (status_class == kRenderPassClassLocalView ? !netplay : (netplay && !s_netplay_allowed)) return 4;
    if (ends_with_netplay_state()) return 4;
    if (psx_presentation_fast_forward()) return 5;
    const auto shed = g_mod_session_hooks.netplay_local_view_shed;
    if (status_class == kRenderPassClassLocalView && shed && shed()) return 5;
    int unavailable = 0;
    if (status_class == kRenderPassClassLocalView)
        unavailable = gl_renderer_local_view_unavailable();
    else if (status_class == kRenderPassClassStereo)
        unavailable = gl_renderer_stereo_unavailable();
    else
        unavailable = gl_renderer_pass_unavailable();
    if (unavailable) return unavailable;
    // s_nesting is set for the whole guest run and rollback, so a callback that tries to start
    // another pass gets 6.
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active()) return 6;
    return 0;
}

// The stereo and local-view ends can report failure, which render_transaction turns into an
// outcome of 0; a plain pass reports 1 regardless. For an eye, the kind itself is the eye index.
int transaction_end(int kind, uint32_t alpha, int commit) {
    if (kind >= 0) return gl_renderer_stereo_end(uint32_t(kind), commit);
    if (kind == kRenderPassLocalView) return gl_renderer_local_view_end(commit);
    gl_renderer_pass_end(alpha, commit);
    return 1;
}

// Three overruns, four leaks and one refused read add up to 8 and disable passes. A guest escape
// raises aborted but is not part of that sum, so escapes alone never disable them.
void note_fault(const char* reason) {
    ++s_stats.aborted;
    if (s_stats.aborted <= 4) {
        const bool detail = s_abort_detail[0] != '\0';
        std::fprintf(stderr, "kelvardin: render pass rolled back (%s%s%s)\n", reason,
                     detail ? "; restored skipped exits: " : "", detail ? s_abort_detail : "");
    }
    // Cleared even when nothing was printed, or a later fault would report this pass's nesting
    // repairs.
    s_abort_detail[0] = '\0';
    if (s_stats.watchdog + s_stats.vram_leaks + s_stats.device_reads >= kFaultsToDisable && !s_stats.disabled) {
        s_stats.disabled = 1;
        std::fprintf(stderr, "kelvardin: render passes disabled for this session after %u faults\n",
                     unsigned(kFaultsToDisable));
    }
}

int render_pass_mmio_read_allowed(uint32_t address, uint32_t width) {
    if (!g_psx_render_pass_active) return 1;
    // Dropping the top three bits makes mirrored addresses meet the same test: 0xBF801800 becomes
    // 0x1F801800 and is refused. The range ends are inclusive.
    const uint32_t p = address & 0x1FFFFFFFu;
    const bool refused = (p >= 0x1F801040u && p <= 0x1F80105Fu) || (p >= 0x1F801800u && p <= 0x1F801803u) ||
                         (p >= 0x1F801820u && p <= 0x1F801827u) || (p >= 0x1F801C00u && p <= 0x1F801FFFu);
    if (!refused) return 1;
    // Kept as a flag because the abort may not be armed. The read then returns as refused, and the
    // flag still forbids the commit.
    s_device_read_fault = 1;
    ++s_stats.device_reads;
    s_stats.last_device_read = address;
    s_stats.last_device_read_width = width;
    CPUState* const cpu = s_pass_cpu;
    if (s_stats.device_reads <= 4 && cpu)
        std::fprintf(
            stderr, "kelvardin: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
            address, cpu->pc, g_debug_current_func_addr, cpu->gpr[31], g_debug_last_store_pc);
    s_attempt.reason = "device_read";
    copy_failure();
    if (s_abort_armed) {
        s_abort_armed = 0;
        longjmp(s_abort_jmp, 2);
    }
    return 0;
}

void render_pass_guest_escape(const char* what) {
    if (!g_psx_render_pass_active || !s_abort_armed) return;
    // Only the pointer is kept, and note_fault prints it after the jump, so the text must outlive
    // the guest frames, as a string literal does.
    s_guest_escape = what;
    CPUState* const cpu = s_pass_cpu;
    if (cpu)
        std::fprintf(stderr, "kelvardin: render pass cut off by a guest %s pc=0x%08X ra=0x%08X\n", what, cpu->pc,
                     cpu->gpr[31]);
    s_attempt.reason = "guest_escape";
    copy_failure();
    s_abort_armed = 0;
    longjmp(s_abort_jmp, 3);
}

int render_transaction(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user,
                       int kind) {
    // Needed again after an abort; static storage keeps it out of the registers that longjmp puts
    // back.
    static uint32_t s_leaks_before = 0;
    // 1. The attempt record.
    s_attempt = RenderPassAttempt{};
    s_attempt.attempt = ++s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_get_cycle_count();
    if (request) {
        s_attempt.struct_size = request->struct_size;
        // The fields are read only if the caller's structure is large enough to hold them.
        if (request->struct_size >= 16) {
            s_attempt.alpha_q16 = request->alpha_q16;
            s_attempt.rect[0] = request->x;
            s_attempt.rect[1] = request->y;
            s_attempt.rect[2] = request->w;
            s_attempt.rect[3] = request->h;
        }
    }
    const int status_class = kind_class(kind);
    // 2. Arguments.
    const bool plain = kind == kRenderPassPlain;
    // Only a plain pass needs an alpha, from 1 to 65535 in 65536ths, so strictly between 0 and 1.
    // A local view arrives with 0.
    if (!ctx || !callback || !request || request->struct_size < 16 || request->w == 0 || request->h == 0 ||
        (plain && (request->alpha_q16 == 0 || request->alpha_q16 > 65535))) {
        ++s_stats.argument_refused;
        s_attempt.reason = "arguments";
        // The status is recorded as well, to show whether the pass would have been admitted with
        // good arguments.
        s_attempt.status = uint32_t(transaction_status(status_class));
        copy_failure();
        return 0;
    }
    // 3. Admission.
    if (const int status = transaction_status(status_class)) {
        ++s_stats.status_refused;
        s_attempt.reason = "status";
        s_attempt.status = uint32_t(status);
        copy_failure();
        return 0;
    }
    const uint32_t alpha = request->alpha_q16;
    const int x = request->x, y = request->y, w = request->w, h = request->h;
    // 4. Pending overlay cycles reach the clock first.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    // Read again because the flush may have moved the clock since the attempt record was filled.
    s_attempt.guest_cycle = psx_get_cycle_count();
    const uint64_t start_tick = gl_renderer_perf_ticks();
    const double tick_ms = ms_per_tick();
    // 5. Backups may be reused when nothing ran since the last rollback.
    const bool opens_generation = plain && s_open_generation;
    const bool reuse_allowed = (plain && !opens_generation) || kind >= 0;
    const int reuse = reuse_allowed && s_restored_valid && s_restored_plan == s_plan_serial &&
                      s_restored_cycle == psx_get_cycle_count() && s_restored_stores == g_guest_store_count;
    // 6. The back end's transaction.
    int begun = 0;
    if (kind >= 0)
        begun = gl_renderer_stereo_begin(x, y, w, h, reuse);
    else if (kind == kRenderPassLocalView)
        begun = gl_renderer_local_view_begin(x, y, w, h);
    else
        begun = gl_renderer_pass_begin(x, y, w, h, opens_generation ? 1 : 0, s_plan_period, reuse);
    // The back end opened nothing, so there is nothing to close. s_open_generation stays set, and
    // a later plain pass can still open the plan's generation.
    if (!begun) {
        fill_begin_diag();
        ++s_stats.begin_refused;
        s_attempt.reason = s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin";
        s_attempt.status = s_attempt.gl.status;
        copy_failure();
        return 0;
    }
    // 7.
    s_open_generation = 0;
    s_leaks_before = gl_renderer_pass_leaks();
    // 8. The checkpoint; guest code never runs without one.
    if (!checkpoint_save(ctx)) {
        fill_begin_diag();
        ++s_stats.checkpoint_refused;
        s_attempt.status = uint32_t(transaction_status(status_class));
        transaction_end(kind, 0, 0);
        s_attempt.reason = checkpoint_failure() ? checkpoint_failure() : "checkpoint";
        copy_failure();
        return 0;
    }
    // 9.
    const bool verifying = verify_on() != 0;
    // Taken before the run and compared after the rollback. Without verification it stays 0, and
    // so does the eye's recorded hash.
    const uint64_t reference = verifying ? state_hash(ctx) : 0;
    // 10.
    const uint64_t guest_start_tick = gl_renderer_perf_ticks();
    s_nesting = 1;
    s_device_read_fault = 0;
    s_guest_escape = nullptr;
    const uint64_t run_start = psx_get_cycle_count();
    RenderStereoStats* const stereo = kind >= 0 ? &s_stereo : nullptr;
    if (stereo) {
        stereo->eye_cycles[kind] = run_start;
        stereo->eye_hashes[kind] = reference;
    }
    // 11. Guest time stands still; stores are redirected and device reads policed.
    psx_cycle_freeze_begin(&s_freeze, watchdog_cycles(), watchdog_overrun);
    // 12.
    if (kind == kRenderPassLocalView) {
        s_local_scope = 1;
        gpu_ws_set_local_view_scope(1);
    }
    // 13-14. The guest run under the abort point.
    volatile int result = 0;
    // setjmp gives 0 on the first pass through and 1, 2 or 3 after a cut-off. The number is not
    // examined; the cause is read later from watchdog_fired, s_device_read_fault and
    // s_guest_escape.
    if (setjmp(s_abort_jmp) == 0) {
        s_pass_cpu = ctx;
        s_abort_armed = 1;
        result = callback(ctx, user, alpha) != 0 ? 1 : 0;
        s_abort_armed = 0;
        if (!result) ++s_stats.discarded;
        if (verifying && !nesting_balanced()) {
            ++s_stats.verify_mismatch;
            std::fprintf(stderr, "kelvardin: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            // Unbalanced nesting costs an eye its commit; for the other kinds it is only counted.
            if (kind >= 0) result = 0;
        }
    } else {
        s_abort_armed = 0;
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        // Must come before checkpoint_restore, which puts the depths back and would leave no
        // differences to describe.
        if (nesting_describe(s_freeze.native_nesting, s_abort_detail, sizeof s_abort_detail) > 0)
            ++s_stats.nesting_repairs;
        std::snprintf(s_stats.last_abort_detail, sizeof s_stats.last_abort_detail, "%s", s_abort_detail);
        result = 0;
    }
    // 15.
    s_stats.guest_cycles_last = psx_get_cycle_count() - run_start;
    if (stereo) {
        GteRenderView view{};
        gte_render_view_get(&view);
        stereo->eye_view[kind][0] = view.x;
        stereo->eye_view[kind][1] = view.y;
        stereo->eye_view[kind][2] = view.z;
    }
    const uint64_t guest_end_tick = gl_renderer_perf_ticks();
    s_pass_cpu = nullptr;
    // 16. Leaks outside the rectangle, a refused read or a declining callback forbid the commit.
    const uint32_t leaks_after = gl_renderer_pass_leaks();
    const bool leaked = leaks_after != s_leaks_before;
    // The back end's count keeps running, so only the difference belongs to this pass: from 5 to 7
    // adds 2.
    if (leaked) s_stats.vram_leaks += uint32_t(leaks_after - s_leaks_before);
    const int commit = (!leaked && !s_device_read_fault && !s_guest_escape && result) ? 1 : 0;
    // 17.
    const int ended = transaction_end(kind, commit ? alpha : 0, commit);
    int outcome = ended ? commit : 0;
    if (stereo && !ended) s_stereo.last_failure = "eye_capture";
    // 18. Everything back as it was.
    const uint64_t end_tick = gl_renderer_perf_ticks();
    s_local_scope = 0;
    gpu_ws_set_local_view_scope(0);
    checkpoint_restore(ctx);
    psx_cycle_freeze_end(&s_freeze);
    // Cleared only after the restore and the end of the freeze, so no new transaction is admitted
    // against half-restored state.
    s_nesting = 0;
    // 19. The restore marker.
    s_restored_valid = !(kind == kRenderPassLocalView && outcome);
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_get_cycle_count();
    s_restored_stores = g_guest_store_count;
    // 20.
    const uint64_t restored_tick = gl_renderer_perf_ticks();
    average(&s_stats.avg_begin_ms, double(guest_start_tick - start_tick) * tick_ms);
    average(&s_stats.avg_guest_ms, double(guest_end_tick - guest_start_tick) * tick_ms);
    average(&s_stats.avg_end_ms, double(end_tick - guest_end_tick) * tick_ms);
    average(&s_stats.avg_restore_ms, double(restored_tick - end_tick) * tick_ms);
    // 21. Verification: the rollback must give back the state hashed before the run.
    if (verifying) {
        const uint64_t after = state_hash(ctx);
        ++s_stats.verify_checks;
        // The VRAM check runs only when the hashes agree, so a message showing two equal hashes
        // means that VRAM differed.
        if (after != reference || !gl_renderer_pass_verify_vram()) {
            ++s_stats.verify_mismatch;
            if (stereo) {
                s_stereo.last_failure = "restore_verify";
                // The back end has already committed by now, but the caller is told that the eye
                // failed. Other kinds keep their outcome.
                outcome = 0;
            }
            if (s_stats.verify_mismatch <= 8)
                std::fprintf(stderr, "kelvardin: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             (unsigned long long)reference, (unsigned long long)after);
        }
    }
    // 22.
    const uint64_t now = gl_renderer_perf_ticks();
    s_stats.last_pass_ms = double(now - start_tick) * tick_ms;
    average(&s_stats.avg_pass_ms, s_stats.last_pass_ms);
    // 23.
    if (plain) gl_renderer_pass_note_cost(now - start_tick);
    // A committed local view is counted apart from passes and returns before the fault accounting;
    // a failed one goes through it like any other kind.
    if (kind == kRenderPassLocalView && outcome) {
        ++s_stats.local_views;
        if (const auto clear = g_mod_session_hooks.netplay_local_view_clear) clear();
        s_stats.watchdog_fired = 0;
        return 1;
    }
    // 24.
    if (outcome) {
        ++s_stats.passes;
    } else if (leaked) {
        note_fault("VRAM write outside the pass rect");
    } else if (s_stats.watchdog_fired) {
        note_fault("guest-cycle watchdog");
    } else if (s_device_read_fault) {
        note_fault("read from an uncheckpointed device");
    } else if (s_guest_escape) {
        note_fault(s_guest_escape);
    }
    // 25.
    s_stats.watchdog_fired = 0;
    if (plain) gl_renderer_pass_service_presents();
    return outcome;
}

void render_pass_get_stats(RenderPassStats* out) {
    if (!out) return;
    *out = s_stats;
    // Dropped writes are counted outside s_stats, so they are merged into the caller's copy here.
    for (int i = 0; i < 6; ++i) out->dropped[i] = g_render_pass_dropped_writes[i];
}

// Clearing the statistics also lifts a session-wide disable. The plan serial and the cached
// environment values are kept.
void render_pass_reset_session(void) {
    s_stats = RenderPassStats{};
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
    s_netplay_allowed = 0;
    s_open_generation = 0;
    s_device_read_fault = 0;
    s_restored_valid = 0;
    s_attempt = RenderPassAttempt{};
    s_stereo = RenderStereoStats{};
    s_stereo.last_eye = -1;
    s_pair_busy = 0;
    s_pair_retry = 0;
    gl_renderer_stereo_reset();
    gl_renderer_pass_set_flip_shown(0);
    gl_renderer_pass_plan_reset();
}

int render_pass_netplay_enabled(void) { return s_netplay_allowed; }
void render_pass_set_netplay_allowed(int allow) { s_netplay_allowed = allow != 0; }

// The new serial no longer matches the restore marker, so backups from before this plan are not
// reused.
void render_pass_plan_opened(uint32_t period) {
    ++s_plan_serial;
    s_open_generation = 1;
    s_plan_period = period;
}
void render_pass_plan_close_generation(void) { s_open_generation = 0; }
// Advances the serial without opening a generation, which is enough to make the first eye of a
// pair take fresh backups.
uint64_t render_pass_plan_serial_next(void) { return ++s_plan_serial; }

RenderPassStats* render_pass_stats_record(void) { return &s_stats; }
RenderPassAttempt* render_pass_attempt_record(void) { return &s_attempt; }
int render_pass_local_view_scope(void) { return s_local_scope; }

void render_stereo_get_stats(RenderStereoStats* out) {
    if (out) *out = s_stereo;
}
RenderStereoStats* render_stereo_stats_record(void) { return &s_stereo; }
int render_stereo_pair_busy(void) { return s_pair_busy; }
void render_stereo_set_busy(int busy) { s_pair_busy = busy != 0; }
// Hands out the counter itself for the caller to update; here it is only zeroed at a session
// reset.
uint32_t* render_stereo_shed_retries(void) { return &s_pair_retry; }

}  // extern "C"
