// The debug server's write-trace, MMIO-trace and call-focus rings, its watch table and its traced ranges. The
// rings are taken once the server listens; no part of the system appends records to them yet.
#include <cstdlib>
#include <cstring>

#include "debug/debug_state.h"

namespace {

DebugTraces s_traces;

}  // namespace

DebugTraces& debug_traces(void) { return s_traces; }

namespace {

constexpr DebugAddressRange kStartRanges[] = {
    {0x00079EB0u, 0x00079EC0u}, {0x00079DF0u, 0x00079E04u}, {0x0000E044u, 0x0000E054u}, {0x00066940u, 0x00066954u},
    {0x001B6810u, 0x001B6830u}, {0x00007514u, 0x00007518u}, {0x00007528u, 0x00007530u}, {0x0000755Au, 0x0000755Cu},
    {0x00007520u, 0x00007524u}, {0x000074A4u, 0x000074A8u}, {0x000075C0u, 0x000075C8u}, {0x000074B8u, 0x000074C0u},
    {0x000072F0u, 0x000072F4u}, {0x0000B9D0u, 0x0000B9F0u}, {0x00066BC0u, 0x00066BD0u}, {0x00097420u, 0x00097430u},
    {0x000B4E2Cu, 0x000B4E40u}, {0x000B4E50u, 0x000B4E68u}, {0x000B4ECCu, 0x000B4ED4u}, {0x000E3880u, 0x000E3888u},
    {0x0013AF50u, 0x0013AF60u}, {0x00007260u, 0x00007270u},
};

struct RingSpec {
    DebugTraceRing* ring;
    size_t records, record_bytes;
};
const RingSpec kRings[] = {
    {&s_traces.wtrace, 262144, 64},        {&s_traces.wtrace_boot, 262144, 104}, {&s_traces.wtrace_all, 4194304, 32},
    {&s_traces.wtrace_trans, 1048576, 72}, {&s_traces.call_focus, 1048576, 208}, {&s_traces.mmio_trace, 262144, 80},
    {&s_traces.mmio_rtrace, 262144, 80},   {&s_traces.gp1_trace, 524288, 16},
};

}  // namespace

void debug_trace_ring_reset(DebugTraceRing* ring) {
    if (!ring->memory) return;
    std::memset(ring->memory, 0, ring->written);
    ring->written = 0;
}

void debug_trace_state_start(void) {
    for (const RingSpec& r : kRings) {
        if (r.ring->memory) continue;
        // calloc of blocks this large maps fresh zero pages: nothing is committed until a record lands.
        r.ring->memory = static_cast<uint8_t*>(std::calloc(r.records, r.record_bytes));
        r.ring->capacity = r.ring->memory ? r.records * r.record_bytes : 0;
        r.ring->written = 0;
    }
    std::memset(s_traces.watchpoints, 0, sizeof s_traces.watchpoints);
    std::memcpy(s_traces.wtrace_ranges, kStartRanges, sizeof kStartRanges);
    s_traces.wtrace_range_count = int32_t(sizeof kStartRanges / sizeof kStartRanges[0]);
    s_traces.mmio_rtrace_ranges[0] = {0x1F801800u, 0x1F801804u};
    s_traces.mmio_rtrace_ranges[1] = {0x1F801070u, 0x1F801078u};
    s_traces.mmio_rtrace_range_count = 2;
}

void debug_trace_state_reset_for_test(void) {
    for (const RingSpec& r : kRings) std::free(r.ring->memory);
    s_traces = DebugTraces{};
}
