// Autocapture: the per-frame look at how much new code the interpreter ran, the snapshot written on its own
// worker thread, and the hand-over of each written snapshot to the code provider with a futility back-off.
#include "overlay/overlay_autocapture.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "diag/diag_state.h"
#include "disc/cdrom.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"

// Drives a chain that moves one stage per frame tick: sample the interpreter counters, snapshot
// RAM when they grew enough, write it on a worker thread, then ask the code provider to compile
// it. One job or request is in flight at a time, and a new sample waits until the earlier one is
// written and handed over. The worker reports back through the atomic write_state, and the tick
// joins it before touching the result. Requests that would repeat the last one lengthen the
// spacing between snapshots.
extern uint64_t s_frame_count;

namespace {

// Where the last tick stopped, for status output. kGateNone also covers ticks that took a sample
// but then held back because of low growth, a disc load, a busy provider or the spacing.
enum Gate : int {
    kGateNone,
    kGateWriteJoin,
    kGateWriteRetry,
    kGateProviderPending,
    kGateDisabled,
    kGateWriteBusy,
    kGateInterval
};
// The worker makes the step from kWriting to kDone; the other changes are made outside it.
enum WriteState : int { kIdle, kWriting, kDone };

// Compared with <=, so a sample is due from 120 frames or 2000 ms after the last one, whichever
// comes first.
constexpr uint64_t kIntervalFrames = 119, kIntervalMs = 1999;
constexpr uint64_t kSpacingFrames = 300, kSpacingMs = 5000;
// Reaching either one is enough for a snapshot.
constexpr uint64_t kMinDispatchGrowth = 128, kMinInsnGrowth = 100000;
constexpr uint32_t kMaxBackoff = 64;

struct Autocap {
    bool enabled = false;
    std::atomic<int> write_state{kIdle};
    // Owned here from the start of the write until it succeeds or is handed away. The worker uses
    // it while write_state is kWriting.
    OverlayCaptureSnapshot* job = nullptr;
    std::thread thread;
    // Zero means no request is waiting, which works because a successful write has a non-zero
    // signature.
    uint64_t provider_sig_pending = 0;
    uint64_t provider_retry_frame = 0;
    uint32_t provider_attempts = 0;
    // Signature and registered count at the last accepted request. A pending signature is
    // non-zero, so the initial 0 can't match before the first request.
    uint64_t sig_at_req = 0;
    int64_t reg_at_req = -1;
    uint32_t backoff = 1;
    uint64_t futile = 0;
    uint64_t triggers = 0;
    uint64_t last_check = 0, last_check_ms = 0;
    uint64_t last_sample_ms = 0;
    uint64_t last_disp = 0, last_insns = 0;
    uint64_t last_delta = 0, last_insns_delta = 0;
    uint64_t next_ok = 0, next_ok_ms = 0;
    int gate_hit = kGateNone;
} A;

// Lets a test wait for the writer without polling; the tick never waits on it.
std::mutex s_done_mutex;
std::condition_variable s_done_cv;

uint64_t (*s_clock_for_test)(void) = nullptr;

uint64_t tick_ms() { return overlay_tick_ms(); }

// A counter of failed attempts never wraps back to "no failure".
uint32_t count_attempt(uint32_t attempts) { return attempts + 1 == 0 ? 1 : attempts + 1; }
// Frames to wait: 6 per failed attempt, so 18 after the third, levelling off at 60 from the tenth.
// The 64-bit factor keeps a large count from overflowing.
uint64_t retry_distance(uint32_t attempts) { return std::min<uint64_t>(6ull * attempts, 60); }

void writer_main(OverlayCaptureSnapshot* job) {
    // On Linux this changes the calling thread, not the whole process.
    setpriority(PRIO_PROCESS, 0, 10);  // below the emulation thread
    job->result = write_and_commit_snapshot(job->word_count, job->page_bitmap, job->dispatch, job->segments,
                                            job->executed, job->ram, "autocap", job->sequence);
    {
        // Storing under the mutex keeps a waiter that has just tested its condition from missing
        // the notification.
        std::lock_guard<std::mutex> lock(s_done_mutex);
        A.write_state.store(kDone);
    }
    s_done_cv.notify_all();
}

// Needs an earlier worker to be joined already, since assigning over a joinable std::thread
// terminates the program. On false the job still belongs to the caller.
bool start_writer(OverlayCaptureSnapshot* job) {
    // Set before the thread exists; set afterwards, it could overwrite the kDone of a fast worker.
    A.write_state.store(kWriting);
    try {
        A.thread = std::thread(writer_main, job);
    } catch (const std::exception&) {
        A.write_state.store(kIdle);
        return false;
    }
    return true;
}

void note_write_failure(OverlayCaptureSnapshot* job, uint64_t frame) {
    job->write_attempts = count_attempt(job->write_attempts);
    job->retry_frame = frame + retry_distance(job->write_attempts);
}

void join_writer() {
    if (A.thread.joinable()) A.thread.join();
}

void clear_code_bitmaps() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

// No provider, or one without a busy hook, counts as not busy.
int provider_busy(const CodeProvider* p) { return p && p->busy ? p->busy() : 0; }

}  // namespace

extern "C" {

uint64_t overlay_tick_ms(void) {
    if (s_clock_for_test) return s_clock_for_test();
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void overlay_autocapture_set_enabled(int flag) { A.enabled = flag != 0; }

// Snapshots all of RAM and starts its write. On success A.job owns the snapshot; on failure it is
// freed, and the tick then leaves the code bitmaps uncleared so their marks reach a later
// snapshot.
int autocap_write_start(void) {
    OverlayCaptureSnapshot* s = capture_snapshot_create(0, g_psx_ram_size);
    if (!s) return 0;
    s->result = 0;
    A.job = s;
    if (!start_writer(s)) {
        A.job = nullptr;
        capture_snapshot_free(s);
        return 0;
    }
    return 1;
}

// Tries to pass the pending signature to the provider. It ends as futile, accepted or still
// pending with a later retry frame; a busy provider changes nothing and isn't counted as an
// attempt.
void autocap_provider_request_try(const CodeProvider* provider, uint64_t frame) {
    if (!A.provider_sig_pending || frame < A.provider_retry_frame) return;
    if (provider_busy(provider)) return;
    const int64_t count = overlay_loader_registered_count();
    if (A.provider_sig_pending == A.sig_at_req && count == A.reg_at_req) {
        // The same snapshot was compiled before and nothing new validated since: compiling it again is futile.
        ++A.futile;
        // Doubles 1, 2, 4 up to 64 and then stays there.
        if (A.backoff <= kMaxBackoff - 1) A.backoff *= 2;
        // The first futile round gives a backoff of 2, so 600 frames or 10000 ms; at 64 it is
        // 19200 frames or 320000 ms.
        A.next_ok = frame + kSpacingFrames * A.backoff;
        A.next_ok_ms = tick_ms() + kSpacingMs * A.backoff;
        A.provider_sig_pending = 0;
        A.provider_retry_frame = 0;
        A.provider_attempts = 0;
        return;
    }
    if (provider && provider->request && provider->request()) {
        A.backoff = 1;
        A.sig_at_req = A.provider_sig_pending;
        ++A.triggers;
        // This count was read before the request, so code registered later makes the next
        // comparison differ and counts as progress.
        A.reg_at_req = count;
        A.provider_sig_pending = 0;
        A.provider_retry_frame = 0;
        A.provider_attempts = 0;
        return;
    }
    // Refused, or no provider to ask: the signature stays pending, and the tick takes no new
    // sample until it is settled.
    A.provider_attempts = count_attempt(A.provider_attempts);
    A.provider_retry_frame = frame + retry_distance(A.provider_attempts);
}

// The stages are tested from the latest to the earliest, and each one that applies ends the tick.
// Finished writes, retries and pending requests come before the enabled check, so they still run
// to the end after autocapture is switched off.
void overlay_autocapture_tick(void) {
    const CodeProvider* provider = code_provider_active();
    const uint64_t frame = s_frame_count;

    if (A.write_state.load() == kDone) {
        A.gate_hit = kGateWriteJoin;
        // The worker has already stored kDone and has little left to do, so this join is short.
        join_writer();
        A.write_state.store(kIdle);
        OverlayCaptureSnapshot* job = A.job;
        if (!job) return;
        if (job->result) {
            A.job = nullptr;
            A.provider_sig_pending = job->result;
            A.provider_retry_frame = frame;
            A.provider_attempts = 0;
            autocap_provider_request_try(provider, frame);
            capture_snapshot_free(job);
            return;
        }
        // The job is kept, so the retry writes the same snapshot even though the bitmaps have been
        // cleared since.
        note_write_failure(job, frame);
        return;
    }
    if (A.job) {
        A.gate_hit = kGateWriteRetry;
        // Also the exit while the worker is still writing, because the job is set during the
        // write.
        if (A.write_state.load() != kIdle || frame < A.job->retry_frame) return;
        A.job->result = 0;
        if (!start_writer(A.job)) note_write_failure(A.job, frame);
        return;
    }
    if (A.provider_sig_pending) {
        A.gate_hit = kGateProviderPending;
        autocap_provider_request_try(provider, frame);
        return;
    }
    if (!A.enabled || !overlay_capture_started()) {
        A.gate_hit = kGateDisabled;
        return;
    }
    if (A.write_state.load() != kIdle) {
        A.gate_hit = kGateWriteBusy;
        return;
    }
    const uint64_t now = tick_ms();
    if (frame - A.last_check <= kIntervalFrames && now - A.last_check_ms <= kIntervalMs) {
        A.gate_hit = kGateInterval;
        return;
    }
    A.last_check = frame;
    A.last_check_ms = now;
    A.last_sample_ms = now;
    A.gate_hit = kGateNone;
    // Growth is measured from the previous sample, and the baselines move even if no snapshot
    // follows. Two samples of 100 dispatches each therefore don't add up to the 128 needed.
    A.last_delta = g_dirty_window_dispatches - A.last_disp;
    A.last_insns_delta = g_dirty_ram_insns_run - A.last_insns;
    A.last_disp = g_dirty_window_dispatches;
    A.last_insns = g_dirty_ram_insns_run;
    if (A.last_delta < kMinDispatchGrowth && A.last_insns_delta < kMinInsnGrowth) return;
    if (cdrom_load_in_progress()) return;
    if (provider_busy(provider)) return;
    // Both limits must lie ahead to hold the snapshot back; reaching either the frame or the time
    // lets it through.
    if (frame < A.next_ok && now < A.next_ok_ms) return;
    // Set before the start is tried, so a failed start also waits out the spacing.
    A.next_ok = frame + kSpacingFrames;
    A.next_ok_ms = now + kSpacingMs;
    // The next snapshot then holds only code run from here on.
    if (autocap_write_start()) clear_code_bitmaps();
}

void overlay_autocapture_shutdown(void) {
    // When idle, a failed job waiting for its retry is left in place for
    // overlay_autocapture_take_pending_job. A write in progress is waited for and its job freed
    // without a provider request.
    if (A.write_state.load() == kIdle) return;
    join_writer();
    capture_snapshot_free(A.job);
    A.job = nullptr;
    A.write_state.store(kIdle);
}

// A failed write still waiting for its retry gets one last try on the preserve writer.
OverlayCaptureSnapshot* overlay_autocapture_take_pending_job(void) {
    if (!A.job) return nullptr;
    join_writer();
    OverlayCaptureSnapshot* job = A.job;
    A.job = nullptr;
    A.write_state.store(kIdle);
    return job;
}

// Null pointers are skipped, so a caller can ask for just the values it needs.
void overlay_autocapture_get_status(int* enabled, uint64_t* triggers, uint64_t* last_dispatch_growth) {
    if (enabled) *enabled = A.enabled ? 1 : 0;
    if (triggers) *triggers = A.triggers;
    if (last_dispatch_growth) *last_dispatch_growth = A.last_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return A.last_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* backoff, uint64_t* futile) {
    if (backoff) *backoff = A.backoff;
    if (futile) *futile = A.futile;
}

const char* overlay_autocapture_gate_name(void) {
    switch (A.gate_hit) {
    case kGateWriteJoin: return "write-join";
    case kGateWriteRetry: return "write-retry";
    case kGateProviderPending: return "provider-pending";
    case kGateDisabled: return "disabled";
    case kGateWriteBusy: return "write-busy";
    case kGateInterval: return "interval";
    default: return "none";
    }
}

// Returns 0 before the first sample and also when the clock reads earlier than the sample, which a
// replaced test clock can cause.
uint64_t overlay_autocapture_ms_since_sample(void) {
    if (!A.last_sample_ms) return 0;
    const uint64_t now = tick_ms();
    return now < A.last_sample_ms ? 0 : now - A.last_sample_ms;
}

void overlay_autocapture_get_gates(int* game_started, int* write_state, int* job_present, uint32_t* job_attempts,
                                   uint64_t* provider_sig_pending, uint32_t* provider_attempts) {
    if (game_started) *game_started = overlay_capture_started();
    if (write_state) *write_state = A.write_state.load();
    if (job_present) *job_present = A.job ? 1 : 0;
    if (job_attempts) *job_attempts = A.job ? A.job->write_attempts : 0;
    if (provider_sig_pending) *provider_sig_pending = A.provider_sig_pending;
    if (provider_attempts) *provider_attempts = A.provider_attempts;
}

// Null brings back the steady clock.
void overlay_autocapture_set_clock_for_test(uint64_t (*clock_ms)(void)) { s_clock_for_test = clock_ms; }

// Returns at once if no write is running. It doesn't join the worker; the next tick does that.
void overlay_autocapture_wait_write_for_test(void) {
    std::unique_lock<std::mutex> lock(s_done_mutex);
    s_done_cv.wait(lock, [] { return A.write_state.load() != kWriting; });
}

// Joins the worker before freeing its job, then restores the starting values. The test clock stays
// installed.
void overlay_autocapture_reset_for_test(void) {
    join_writer();
    capture_snapshot_free(A.job);
    A.job = nullptr;
    A.write_state.store(kIdle);
    A.enabled = false;
    A.provider_sig_pending = A.provider_retry_frame = 0;
    A.provider_attempts = 0;
    A.sig_at_req = 0;
    A.reg_at_req = -1;
    A.backoff = 1;
    A.futile = A.triggers = 0;
    A.last_check = A.last_check_ms = A.last_sample_ms = 0;
    A.last_disp = A.last_insns = A.last_delta = A.last_insns_delta = 0;
    A.next_ok = A.next_ok_ms = 0;
    A.gate_hit = kGateNone;
}

}  // extern "C"
