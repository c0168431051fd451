// The debug server's state: what its commands set and read, and what the running system records into while the
// server runs. Everything here lives on the emulation thread; start-up (before the machine runs) arms some of it
// from the environment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/diag_state.h"
#include "gpu/gpu.h"
#include "psx_runtime.h"

// Each facility's state is one record, defined file-static in the file that owns it (debug_state.cpp, where the
// running system records into it; debug_trace_state.cpp for the trace rings) and reached by the commands that set
// and read it through its accessor. The power-on values are the records' member initialisers; a record's long
// array is zero memory of the owner's beside it (a pointer here), so the start values of the record do not put
// megabytes of zeros into the program's data.

// ---- per-frame record (the ring itself is kept with the machine's diagnostics, which dump it) ----
// Up to four guest addresses whose 128 bytes each frame's record samples.
struct DebugFrameSamples {
    uint32_t addrs[4] = {};
    uint32_t active[4] = {};
};
DebugFrameSamples& debug_frame_samples(void);

// ---- frame fingerprint ----
struct DebugFingerprint {
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
struct DebugFingerprintEntry {
    uint32_t frame;
    DebugFingerprint fp;
    uint64_t cyc;
};
constexpr uint32_t kDebugFingerprintRingSize = 32768;
// The accumulators' start values: the hash sums at the FNV offset basis, the counters at 0.
constexpr DebugFingerprint debug_fingerprint_start(void) {
    constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
    return DebugFingerprint{kFnvBasis, kFnvBasis, 0, 0, kFnvBasis, 0, kFnvBasis, 0, 0};
}
struct DebugFingerprints {
    DebugFingerprint current = debug_fingerprint_start();  // this frame's accumulators
    DebugFingerprintEntry* ring;                           // kDebugFingerprintRingSize entries
    uint32_t head = 0;
    uint64_t total = 0;
    uint8_t reset_on_load = 0;  // the next savestate load starts the ring again
};
DebugFingerprints& debug_fingerprints(void);

// ---- display ring: the last 64 frames' display and VRAM ----
struct DebugDisplayEntry {
    int32_t frame;
    uint8_t valid;  // the display was on with a size: info and pixels hold that frame
    GpuDisplayInfo info;
    uint16_t* pixels;  // 1024 x 512, a slice of the ring's one block
};
constexpr uint32_t kDebugDisplayRingSize = 64;
constexpr size_t kDebugVramPixels = 1024 * 512;
struct DebugDisplayRing {
    DebugDisplayEntry entries[kDebugDisplayRingSize] = {};
    uint16_t* pixels = nullptr;  // allocated at the first frame recorded
    uint8_t frozen = 0;          // a capture mark holds the ring still
};
DebugDisplayRing& debug_display_ring(void);

// ---- one frame's memory accesses ----
struct DebugAccessRecord {
    uint8_t kind;  // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr
    uint32_t address, value, pc, ra;
    uint64_t cycle;
};
constexpr uint32_t kDebugAccessRecords = 400000;
struct DebugAccessRecording {
    uint32_t watch_lo = 0, watch_hi = 0;  // the RAM reads recorded: [lo, hi)
    int64_t frame = -1;                   // -1: no frame is recorded
    DebugAccessRecord* records;           // kDebugAccessRecords of them
    uint32_t count = 0, overflow = 0;
};
DebugAccessRecording& debug_access_record(void);

// ---- cycle watch and dirty break ----
struct DebugCycleWatchHit {
    uint32_t hit;
    uint32_t pc;
    uint64_t cycles;
};
constexpr uint32_t kDebugCycleWatchRing = 1024;
struct DebugCycleWatch {
    uint8_t armed = 0;
    uint32_t anchor_raw = 0, anchor_phys = 0;
    uint32_t end_raw = 0, end_phys = 0;  // end 0: point mode
    uint8_t in_region = 0;
    uint64_t region_start = 0;
    uint32_t max_hits = 16, hits = 0;
    uint32_t last_phys = 0xFFFFFFFFu;  // the last observation, so one dispatch is counted once
    uint64_t last_cycle = ~0ull;
    DebugCycleWatchHit* ring;  // kDebugCycleWatchRing hits
};
DebugCycleWatch& debug_cycle_watch(void);

// The first dispatch of code in a watched range pauses the run; what the CPU held then.
struct DebugDirtyBreak {
    uint8_t active = 0;
    uint32_t lo = 0, hi = 0;
    uint64_t hits = 0;
    uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0, frame = 0;
};
DebugDirtyBreak& debug_dirty_break(void);

// ---- input overrides ----
struct DebugInputStep {
    int32_t frames;
    uint16_t buttons;
};
constexpr uint32_t kDebugInputRouteSteps = 4096;
struct DebugInput {
    int32_t input_override = -1, input_frames = 0;  // -1: no override; frames 0: until cleared
    int32_t input_override_p2 = -1, input_frames_p2 = 0;
    int32_t axis_override = 0;
    uint32_t axis_st = 0x80808080u;  // lx, ly, rx, ry from the low byte up; 0x80 is centred
    int32_t pad_type_override = -1;
    uint8_t host_layer = 0;
    uint16_t host_buttons = 0xFFFF;
    uint32_t host_axes = 0x80808080u;
    uint8_t host_lt = 0, host_rt = 0;
    int32_t trigger_override = 0, trigger_lt = 0, trigger_rt = 0;
    uint32_t turbo_enabled = 0;
    DebugInputStep* input_route;  // kDebugInputRouteSteps steps
    uint32_t input_route_count = 0, input_route_index = 0;
    int32_t input_route_remaining = 0;
    uint8_t input_route_active = 0;
    uint64_t input_route_start_frame = 0;
};
DebugInput& debug_input(void);
// Four 8-bit axes packed low byte first, and unpacked.
inline uint32_t debug_axes_pack(const uint8_t a[4]) {
    return uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16 | uint32_t(a[3]) << 24;
}
inline uint8_t debug_axis(uint32_t packed, int i) { return uint8_t(packed >> (8 * i)); }

// ---- function trace and event-block walks ----
// Entry and exit records of the traced functions; the rings exist from start-up, nothing appends to them yet.
struct DebugFnEntryRecord {
    uint8_t bytes[72];
};
struct DebugFnExitRecord {
    uint8_t bytes[40];
};
constexpr uint32_t kDebugFnRingSize = 262144;
// Snapshots of the kernel's event table around walks of it; the ring exists from start-up, nothing appends yet.
struct DebugEvcbWalkRecord {
    uint64_t seq;
    uint32_t tag, entry_count;
    uint32_t blocks[32][7];
};
constexpr uint32_t kDebugEvcbRingSize = 4096;
struct DebugFnTrace {
    DebugFnEntryRecord* entries = nullptr;
    DebugFnExitRecord* exits = nullptr;
    DebugEvcbWalkRecord* evcb_walks = nullptr;
    uint8_t active = 0;
    uint32_t filter_lo = 0, filter_hi = 0xFFFFFFFFu;
};
DebugFnTrace& debug_fn_trace(void);

// ---- trace rings that nothing appends to yet, the watch table and the traced ranges ----
// A ring taken at start-up (zero-filled, its pages committed only when written): a reset clears the bytes
// written since the last reset and nothing else, so it never touches memory no record reached.
struct DebugTraceRing {
    uint8_t* memory;  // null when the allocation failed
    size_t capacity;  // bytes
    size_t written;   // bytes from the start that records reached
};
void debug_trace_ring_reset(DebugTraceRing* ring);
struct DebugWatchpoint {
    uint32_t addr;
    uint8_t byte;  // the value at addr when the watch was set
    uint32_t active;
};
constexpr int kDebugWatchpoints = 8;
struct DebugAddressRange {
    uint32_t lo, hi;
};
constexpr int kDebugWtraceRanges = 64;
constexpr int kDebugRtraceRanges = 8;
struct DebugTraces {
    DebugTraceRing wtrace{}, wtrace_boot{}, wtrace_all{}, wtrace_trans{}, call_focus{};
    DebugTraceRing mmio_trace{}, mmio_rtrace{}, gp1_trace{};
    DebugWatchpoint watchpoints[kDebugWatchpoints] = {};
    DebugAddressRange wtrace_ranges[kDebugWtraceRanges] = {};
    int32_t wtrace_range_count = 0;
    DebugAddressRange mmio_rtrace_ranges[kDebugRtraceRanges] = {};
    int32_t mmio_rtrace_range_count = 0;
    uint32_t capture_freeze_frame = 0;
};
DebugTraces& debug_traces(void);
// Server start: the rings taken, the watch table empty, the traced ranges at their start lists.
void debug_trace_state_start(void);
void debug_trace_state_reset_for_test(void);

// The start-up arming of this state is declared with the transport in debug/debug_protocol.h.

// The allocator the rings are taken from (zero-filled); tests replace it to see a failed allocation. Null
// restores calloc.
void debug_state_set_allocator_for_test(void* (*allocate)(size_t count, size_t size));
// Frees the rings and puts every field back to its start value.
void debug_state_reset_for_test(void);
