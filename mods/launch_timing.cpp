/*
 * A scope takes its id from the shared ring when it opens, keeps its record to itself while the
 * step runs, and copies it into a slot when it closes. A thread-local parent links nested scopes,
 * so scopes on one thread must close in reverse order of opening. The ring's mutex guards both
 * counters and the slots, and the snapshot holds it for the whole copy.
 */
#include "mods/launch_timing.h"

#include <chrono>
#include <cstring>

namespace KelvardinV4 {

HostLaunchTimingRing host_launch_timing_ring;
// Per thread: the first scope on a new thread has parent_id 0, even if the thread was started
// inside an open scope.
thread_local HostLaunchTimingParent host_launch_timing_parent = {nullptr, 0};

namespace {

uint64_t steady_us() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return uint64_t(ns.count()) / 1000u;
}

// Copies at most 63 characters; says whether the text was longer.
bool copy_label(char (&field)[64], const char* text) {
    if (!text) return false;
    const size_t n = strnlen(text, 64);
    // Byte 63 is never written, so the zeroed record supplies the terminator. 63 characters fit
    // whole; 64 or more are cut to 63.
    std::memcpy(field, text, n < 63 ? n : 63);
    return n >= 64;
}

}  // namespace

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature)
    : ring(&host_launch_timing_ring), record{}, saved_parent(host_launch_timing_parent) {
    {
        std::lock_guard<std::mutex> lock(ring->mutex);
        // Counting up first makes ids start at 1, which leaves 0 to mean no parent.
        record.scope_id = ++ring->scopes_opened;
    }
    record.parent_id = saved_parent.ring == ring ? saved_parent.scope_id : 0;
    record.stage = uint32_t(stage);
    const bool cut_package = copy_label(record.package, package);
    const bool cut_feature = copy_label(record.feature, feature);
    record.labels_truncated = (cut_package || cut_feature) ? 1u : 0u;
    // Read after the lock and the label copies, so their cost stays out of this scope's duration.
    record.start_us = steady_us();
    host_launch_timing_parent = {ring, record.scope_id};
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    // Taken before the lock, so waiting for the ring is not timed.
    record.duration_us = steady_us() - record.start_us;
    host_launch_timing_parent = saved_parent;
    // lock_guard over std::mutex: a failure to lock throws out of a noexcept destructor and so ends the
    // process, as a broken ring must.
    std::lock_guard<std::mutex> lock(ring->mutex);
    // Numbered at closing, so an inner scope gets a lower seq than the one around it. Record 257
    // goes to slot 0, over record 1.
    record.seq = ++ring->records_written;
    ring->slots[(record.seq - 1) % kHostLaunchTimingSlots] = record;
}

}  // namespace KelvardinV4

using KelvardinV4::host_launch_timing_ring;
using KelvardinV4::kHostLaunchTimingSlots;

unsigned host_launch_timing_snapshot(KelvardinV4::HostLaunchTimingRecord* out, unsigned max, uint64_t* total,
                                     uint64_t* overwritten) {
    std::lock_guard<std::mutex> lock(host_launch_timing_ring.mutex);
    const uint64_t written = host_launch_timing_ring.records_written;
    if (total) *total = written;
    if (overwritten) *overwritten = written > kHostLaunchTimingSlots ? written - kHostLaunchTimingSlots : 0;
    if (!out) return 0;
    uint64_t n = max;
    if (n > kHostLaunchTimingSlots) n = kHostLaunchTimingSlots;
    if (n > written) n = written;
    for (uint64_t i = 0; i < n; ++i) {
        // With 300 written and n = 10 this runs from 291 to 300, starting at slot 290 % 256 = 34.
        const uint64_t seq = written - n + 1 + i;
        out[i] = host_launch_timing_ring.slots[(seq - 1) % kHostLaunchTimingSlots];
    }
    return unsigned(n);
}

const char* host_launch_timing_stage_name(uint32_t stage) {
    // Indexed by the HostLaunchStage value, so the order must match the enum; a new stage also
    // needs the bound below raised.
    static const char* const kNames[16] = {
        "provider_commit",   "runtime_commit",    "commit",           "disc_hash",
        "prepare_resources", "media_provider",    "resolve",          "overlay_verify",
        "derived_disc",      "save_state",        "build_disc_index", "overlay_worker",
        "overlay_join",      "plugin_activation", "plugin_callback",  "provider_netplay_commit"};
    return stage < 16 ? kNames[stage] : "unknown";
}
