// The debug server's state: what its commands set and read, and what the running system records into while the
// server runs. Everything here lives on the emulation thread; start-up (before the machine runs) arms some of it
// from the environment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/diag_state.h"
#include "gpu/gpu.h"
#include "psx_runtime.h"

// ---- per-frame record (the ring itself is kept with the machine's diagnostics, which dump it) ----
extern uint32_t s_snapshot_addrs[4];
extern uint32_t s_snapshot_active[4];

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
extern DebugFingerprint s_fp;
extern DebugFingerprintEntry s_fp_ring[kDebugFingerprintRingSize];
extern uint32_t s_fp_head;
extern uint64_t s_fp_total;
extern uint8_t s_fp_reset_on_load;
// The accumulators' start values: the hash sums at the FNV offset basis, the counters at 0.
DebugFingerprint debug_fingerprint_start(void);

// ---- display ring: the last 64 frames' display and VRAM ----
struct DebugDisplayEntry {
    int32_t frame;
    uint8_t valid;  // the display was on with a size: info and pixels hold that frame
    GpuDisplayInfo info;
    uint16_t* pixels;  // 1024 x 512, a slice of the ring's one block
};
constexpr uint32_t kDebugDisplayRingSize = 64;
constexpr size_t kDebugVramPixels = 1024 * 512;
extern DebugDisplayEntry s_disp_ring[kDebugDisplayRingSize];
extern uint16_t* s_disp_ring_px;  // allocated at the first frame recorded
extern uint8_t s_capture_frozen;

// ---- one frame's memory accesses ----
struct DebugAccessRecord {
    uint8_t kind;  // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr
    uint32_t address, value, pc, ra;
    uint64_t cycle;
};
constexpr uint32_t kDebugAccessRecords = 400000;
extern uint32_t s_rwatch_lo, s_rwatch_hi;
extern int64_t s_rec_frame;  // -1: no frame is recorded
extern DebugAccessRecord s_rec_buf[kDebugAccessRecords];
extern uint32_t s_rec_count, s_rec_overflow;

// ---- cycle watch and dirty break ----
struct DebugCycleWatchHit {
    uint32_t hit;
    uint32_t pc;
    uint64_t cycles;
};
constexpr uint32_t kDebugCycleWatchRing = 1024;
extern uint8_t s_cyc_watch_armed;
extern uint32_t s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys;
extern uint32_t s_cyc_watch_end_raw, s_cyc_watch_end_phys;  // end 0: point mode
extern uint8_t s_cyc_watch_in_region;
extern uint64_t s_cyc_watch_region_start;
extern uint32_t s_cyc_watch_max_hits, s_cyc_watch_hits;
extern uint32_t s_cyc_watch_last_phys;
extern uint64_t s_cyc_watch_last_cycle;
extern DebugCycleWatchHit s_cyc_watch_ring[kDebugCycleWatchRing];

extern uint8_t s_dirty_break_active;
extern uint32_t s_dirty_break_lo, s_dirty_break_hi;
extern uint64_t s_dirty_break_hits;
extern uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

// ---- input overrides ----
struct DebugInputStep {
    int32_t frames;
    uint16_t buttons;
};
constexpr uint32_t kDebugInputRouteSteps = 4096;
extern int32_t s_input_override, s_input_frames;
extern int32_t s_input_override_p2, s_input_frames_p2;
extern int32_t s_axis_override;
extern uint32_t s_axis_st;  // lx, ly, rx, ry from the low byte up; 0x80 is centred
extern int32_t s_pad_type_override;
extern uint8_t s_host_layer;
extern uint16_t s_host_buttons;
extern uint32_t s_host_axes;
extern uint8_t s_host_lt, s_host_rt;
extern int32_t s_trigger_override, s_trigger_lt, s_trigger_rt;
extern uint32_t s_turbo_enabled;
extern DebugInputStep s_input_route[kDebugInputRouteSteps];
extern uint32_t s_input_route_count, s_input_route_index;
extern int32_t s_input_route_remaining;
extern uint8_t s_input_route_active;
extern uint64_t s_input_route_start_frame;
// Four 8-bit axes packed low byte first, and unpacked.
inline uint32_t debug_axes_pack(const uint8_t a[4]) {
    return uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16 | uint32_t(a[3]) << 24;
}
inline uint8_t debug_axis(uint32_t packed, int i) { return uint8_t(packed >> (8 * i)); }

// ---- function trace ----
// Entry and exit records of the traced functions; the rings exist from start-up, nothing appends to them yet.
struct DebugFnEntryRecord {
    uint8_t bytes[72];
};
struct DebugFnExitRecord {
    uint8_t bytes[40];
};
constexpr uint32_t kDebugFnRingSize = 262144;
extern DebugFnEntryRecord* s_fn_entry;
extern DebugFnExitRecord* s_fn_exit;
extern uint8_t s_fn_trace_active;
extern uint32_t s_fn_trace_filter_lo, s_fn_trace_filter_hi;

// ---- event-block walks ----
// Snapshots of the kernel's event table around walks of it; the ring exists from start-up, nothing appends yet.
struct DebugEvcbWalkRecord {
    uint64_t seq;
    uint32_t tag, entry_count;
    uint32_t blocks[32][7];
};
constexpr uint32_t kDebugEvcbRingSize = 4096;
extern DebugEvcbWalkRecord* s_evcb_ring;

// ---- trace rings that nothing appends to yet, the watch table and the traced ranges ----
// A ring taken at start-up (zero-filled, its pages committed only when written): a reset clears the bytes
// written since the last reset and nothing else, so it never touches memory no record reached.
struct DebugTraceRing {
    uint8_t* memory;  // null when the allocation failed
    size_t capacity;  // bytes
    size_t written;   // bytes from the start that records reached
};
void debug_trace_ring_reset(DebugTraceRing* ring);
extern DebugTraceRing s_wtrace, s_wtrace_boot, s_wtrace_all, s_wtrace_trans, s_call_focus;
extern DebugTraceRing s_mmio_trace, s_mmio_rtrace, s_gp1_trace;
struct DebugWatchpoint {
    uint32_t addr;
    uint8_t byte;  // the value at addr when the watch was set
    uint32_t active;
};
constexpr int kDebugWatchpoints = 8;
extern DebugWatchpoint s_watchpoints[kDebugWatchpoints];
struct DebugAddressRange {
    uint32_t lo, hi;
};
constexpr int kDebugWtraceRanges = 64;
extern DebugAddressRange s_wtrace_ranges[kDebugWtraceRanges];
extern int32_t s_wtrace_range_count;
constexpr int kDebugRtraceRanges = 8;
extern DebugAddressRange s_mmio_rtrace_ranges[kDebugRtraceRanges];
extern int32_t s_mmio_rtrace_range_count;
extern uint32_t g_capture_freeze_frame;
// Server start: the rings taken, the watch table empty, the traced ranges at their start lists.
void debug_trace_state_start(void);
void debug_trace_state_reset_for_test(void);

// The start-up arming of this state is declared with the transport in debug/debug_protocol.h.

// The allocator the rings are taken from (zero-filled); tests replace it to see a failed allocation. Null
// restores calloc.
void debug_state_set_allocator_for_test(void* (*allocate)(size_t count, size_t size));
// Frees the rings and puts every field back to its start value.
void debug_state_reset_for_test(void);
