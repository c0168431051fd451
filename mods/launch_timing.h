// Launch-timing ring: scopes that time the steps of a game launch into a process-wide ring of the last 256
// records, read by the debug server's launch-timing command.
#pragma once

#include <cstdint>
#include <mutex>

namespace KelvardinV4 {

enum class HostLaunchStage : uint32_t {
    ProviderCommit = 0,
    RuntimeCommit = 1,
    Commit = 2,
    DiscHash = 3,
    PrepareResources = 4,
    MediaProvider = 5,
    Resolve = 6,
    OverlayVerify = 7,
    DerivedDisc = 8,
    SaveState = 9,
    BuildDiscIndex = 10,
    OverlayWorker = 11,
    OverlayJoin = 12,
    PluginActivation = 13,
    PluginCallback = 14,
    ProviderNetplayCommit = 15,
};

struct HostLaunchTimingRecord {
    uint64_t seq;
    uint64_t scope_id;
    uint64_t parent_id;
    uint64_t start_us;
    uint64_t duration_us;
    uint32_t stage;
    uint32_t ok;
    uint32_t labels_truncated;
    char package[64];
    char feature[64];
};

inline constexpr unsigned kHostLaunchTimingSlots = 256;

struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingRecord slots[kHostLaunchTimingSlots];
    uint64_t scopes_opened;
    uint64_t records_written;
};

extern HostLaunchTimingRing host_launch_timing_ring;

struct HostLaunchTimingParent {
    HostLaunchTimingRing* ring;
    uint64_t scope_id;
};
extern thread_local HostLaunchTimingParent host_launch_timing_parent;

// Times the enclosing block. Set record.ok = 1 when the step succeeded; the record is written when the scope
// closes, also when an exception leaves it.
class HostLaunchTimingScope {
public:
    explicit HostLaunchTimingScope(HostLaunchStage stage, const char* package = nullptr, const char* feature = nullptr);
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

    void set_ok(bool ok) { record.ok = ok ? 1u : 0u; }

    HostLaunchTimingRing* ring;
    HostLaunchTimingRecord record;
    HostLaunchTimingParent saved_parent;
};

}  // namespace KelvardinV4

// Copies the newest min(max, 256, written) records, oldest first, into out and returns how many; 0 when out
// is null. total and overwritten (each may be null) receive the count of records ever written and how many
// of them the ring no longer holds.
unsigned host_launch_timing_snapshot(KelvardinV4::HostLaunchTimingRecord* out, unsigned max, uint64_t* total,
                                     uint64_t* overwritten);
// "provider_commit" .. "provider_netplay_commit" for 0..15, "unknown" otherwise.
const char* host_launch_timing_stage_name(uint32_t stage);
