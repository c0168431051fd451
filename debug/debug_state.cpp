// The server's state the running system records into and reads: the registered context, the recorders and
// getters, and the writers of the server's sections of a freeze dump.
#include "debug/debug_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_cmd_internal.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_timeline.h"
#include "platform/env.h"
#include "sio/sio.h"
#include "timing/timing.h"

// ---- state ----
uint32_t s_snapshot_addrs[4] = {};
uint32_t s_snapshot_active[4] = {};

DebugFingerprint s_fp = debug_fingerprint_start();
DebugFingerprintEntry s_fp_ring[kDebugFingerprintRingSize];
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;
uint8_t s_fp_reset_on_load = 0;

DebugDisplayEntry s_disp_ring[kDebugDisplayRingSize];
uint16_t* s_disp_ring_px = nullptr;
uint8_t s_capture_frozen = 0;

uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;
int64_t s_rec_frame = -1;
DebugAccessRecord s_rec_buf[kDebugAccessRecords];
uint32_t s_rec_count = 0, s_rec_overflow = 0;

uint8_t s_cyc_watch_armed = 0;
uint32_t s_cyc_watch_anchor_raw = 0, s_cyc_watch_anchor_phys = 0;
uint32_t s_cyc_watch_end_raw = 0, s_cyc_watch_end_phys = 0;
uint8_t s_cyc_watch_in_region = 0;
uint64_t s_cyc_watch_region_start = 0;
uint32_t s_cyc_watch_max_hits = 16, s_cyc_watch_hits = 0;
uint32_t s_cyc_watch_last_phys = 0xFFFFFFFFu;
uint64_t s_cyc_watch_last_cycle = ~0ull;
DebugCycleWatchHit s_cyc_watch_ring[kDebugCycleWatchRing];

uint8_t s_dirty_break_active = 0;
uint32_t s_dirty_break_lo = 0, s_dirty_break_hi = 0;
uint64_t s_dirty_break_hits = 0;
uint32_t s_dirty_break_target = 0, s_dirty_break_ra = 0, s_dirty_break_a0 = 0, s_dirty_break_a1 = 0,
         s_dirty_break_a2 = 0, s_dirty_break_a3 = 0, s_dirty_break_sp = 0, s_dirty_break_frame = 0;

int32_t s_input_override = -1, s_input_frames = 0;
int32_t s_input_override_p2 = -1, s_input_frames_p2 = 0;
int32_t s_axis_override = 0;
uint32_t s_axis_st = 0x80808080u;
int32_t s_pad_type_override = -1;
uint8_t s_host_layer = 0;
uint16_t s_host_buttons = 0xFFFF;
uint32_t s_host_axes = 0x80808080u;
uint8_t s_host_lt = 0, s_host_rt = 0;
int32_t s_trigger_override = 0, s_trigger_lt = 0, s_trigger_rt = 0;
uint32_t s_turbo_enabled = 0;
DebugInputStep s_input_route[kDebugInputRouteSteps];
uint32_t s_input_route_count = 0, s_input_route_index = 0;
int32_t s_input_route_remaining = 0;
uint8_t s_input_route_active = 0;
uint64_t s_input_route_start_frame = 0;

DebugFnEntryRecord* s_fn_entry = nullptr;
DebugFnExitRecord* s_fn_exit = nullptr;
DebugEvcbWalkRecord* s_evcb_ring = nullptr;
uint8_t s_fn_trace_active = 0;
uint32_t s_fn_trace_filter_lo = 0, s_fn_trace_filter_hi = 0xFFFFFFFFu;

// The guest cycle profile installs its sampling hook when the context is handed over; it lives with the
// execution core's cycle accounting.
extern "C" uint32_t guest_cycle_profile_install(void);

namespace {

void* (*s_allocate)(size_t, size_t) = std::calloc;

template <typename T>
T* allocate_ring(size_t count) {
    return static_cast<T*>(s_allocate(count, sizeof(T)));
}

// PSX_DISPLAY_RING, read once: on unless it is set, not empty and begins with '0'.
int s_display_ring_on = -1;
bool display_ring_enabled() { return platform_env_switch_default_on("PSX_DISPLAY_RING", &s_display_ring_on) == 1; }

// The frame's display and, while the display shows something, its VRAM.
void record_display(uint64_t frame, const GpuDisplayInfo& display) {
    if (!display_ring_enabled() || s_capture_frozen) return;
    if (!s_disp_ring_px) {
        s_disp_ring_px = allocate_ring<uint16_t>(kDebugDisplayRingSize * kDebugVramPixels);
        if (!s_disp_ring_px) return;  // tried again next frame
        for (uint32_t k = 0; k < kDebugDisplayRingSize; ++k)
            s_disp_ring[k].pixels = s_disp_ring_px + k * kDebugVramPixels;
    }
    DebugDisplayEntry& e = s_disp_ring[frame % kDebugDisplayRingSize];
    e.frame = int32_t(frame);
    e.valid = 0;
    if (display.disabled || display.width == 0 || display.height == 0) return;
    gpu_timeline_note(8, uint32_t(display.display_y) * 65536u + uint32_t(display.display_x), 0);
    e.info = display;
    std::memcpy(e.pixels, gpu_get_vram(), kDebugVramPixels * sizeof(uint16_t));
    e.valid = 1;
}

}  // namespace

DebugFingerprint debug_fingerprint_start(void) {
    constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
    return DebugFingerprint{kFnvBasis, kFnvBasis, 0, 0, kFnvBasis, 0, kFnvBasis, 0, 0};
}

void debug_state_set_allocator_for_test(void* (*allocate)(size_t, size_t)) {
    s_allocate = allocate ? allocate : std::calloc;
}

void debug_state_reset_for_test(void) {
    std::free(s_frame_history);
    std::free(s_fn_entry);
    std::free(s_fn_exit);
    std::free(s_evcb_ring);
    debug_trace_state_reset_for_test();
    std::free(s_disp_ring_px);
    s_disp_ring_px = nullptr;
    std::memset(s_disp_ring, 0, sizeof s_disp_ring);
    s_capture_frozen = 0;
    s_display_ring_on = -1;
    s_frame_history = nullptr;
    s_fn_entry = nullptr;
    s_fn_exit = nullptr;
    s_evcb_ring = nullptr;
    s_history_count = 0;
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
    s_fp = debug_fingerprint_start();
    s_fp_head = 0;
    s_fp_total = 0;
    s_fp_reset_on_load = 0;
    s_rwatch_lo = s_rwatch_hi = 0;
    s_rec_frame = -1;
    s_rec_count = s_rec_overflow = 0;
    s_cyc_watch_armed = 0;
    s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    s_cyc_watch_max_hits = 16;
    s_cyc_watch_hits = 0;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    s_dirty_break_active = 0;
    s_dirty_break_lo = s_dirty_break_hi = 0;
    s_dirty_break_hits = 0;
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = 0;
    s_dirty_break_a2 = s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
    s_input_override = -1;
    s_input_frames = 0;
    s_input_override_p2 = -1;
    s_input_frames_p2 = 0;
    s_axis_override = 0;
    s_axis_st = 0x80808080u;
    s_pad_type_override = -1;
    s_host_layer = 0;
    s_host_buttons = 0xFFFF;
    s_host_axes = 0x80808080u;
    s_host_lt = s_host_rt = 0;
    s_trigger_override = s_trigger_lt = s_trigger_rt = 0;
    s_turbo_enabled = 0;
    s_input_route_count = s_input_route_index = 0;
    s_input_route_remaining = 0;
    s_input_route_active = 0;
    s_input_route_start_frame = 0;
    s_fn_trace_active = 0;
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
    s_allocate = std::calloc;
}

void debug_state_arm_cold_boot_pad(int32_t pad_type) {
    s_input_override = 0xFFFF;
    s_input_frames = 0;
    s_axis_override = 1;
    s_axis_st = 0x80808080u;
    s_pad_type_override = pad_type;
}

void debug_state_arm_record_frame(int64_t frame) {
    s_rec_frame = frame;
    s_rec_count = 0;
    s_rec_overflow = 0;
}

void debug_state_arm_read_watch(uint32_t lo, uint32_t hi) {
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    if (hi > lo) {
        g_ram_read_watch_active = 1;
        psx_switches_changed();
    }
}

void debug_state_arm_cycle_watch(uint32_t start, uint32_t end, uint32_t max_hits) {
    s_cyc_watch_armed = 0;
    s_cyc_watch_anchor_raw = start;
    s_cyc_watch_anchor_phys = start & 0x1FFFFFFFu;
    s_cyc_watch_end_raw = end;
    s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    s_cyc_watch_max_hits = max_hits < 2 ? 1 : (max_hits > kDebugCycleWatchRing ? kDebugCycleWatchRing : max_hits);
    s_cyc_watch_hits = 0;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    s_cyc_watch_armed = 1;
}

void debug_state_arm_fn_filter(uint32_t lo, uint32_t hi) {
    s_fn_trace_filter_lo = lo;
    s_fn_trace_filter_hi = hi;
    s_fn_trace_active = 1;
}

int debug_state_dispatch_watch_armed(void) { return s_cyc_watch_armed || s_dirty_break_active ? 1 : 0; }

int debug_state_allocate_rings(void) {
    // Large zero-filled blocks are reserved, not touched: their pages are committed only when a record lands.
    if (!s_frame_history) s_frame_history = allocate_ring<DebugFrameRecord>(kDebugFrameHistorySize);
    s_history_count = 0;
    if (!s_fn_entry) s_fn_entry = allocate_ring<DebugFnEntryRecord>(kDebugFnRingSize);
    if (!s_fn_exit) s_fn_exit = allocate_ring<DebugFnExitRecord>(kDebugFnRingSize);
    if (!s_evcb_ring) s_evcb_ring = allocate_ring<DebugEvcbWalkRecord>(kDebugEvcbRingSize);
    debug_trace_state_start();
    s_fn_trace_active = 0;
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
    return s_frame_history && s_fn_entry && s_fn_exit ? 1 : 0;
}

extern "C" {

// No stack-frame profile is kept yet: the empty form.
int ce_profile_json(char* buffer, int size) { return debug_hooks_ce_profile_empty_json(buffer, size); }

// No ring of dispatched keys is kept: reports print an empty tail.
uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }

void debug_server_log_probe(void) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}

uint32_t debug_server_set_cpu(CPUState* ctx) {
    __atomic_store_n(&debug_cpu_ptr, ctx, __ATOMIC_RELEASE);
    return guest_cycle_profile_install();
}

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}

void debug_server_trace_ram_read_watch(uint32_t address, uint32_t value) {
    if (address < s_rwatch_lo || address >= s_rwatch_hi) return;
    if (s_rec_frame < 0 || uint64_t(s_rec_frame) != s_frame_count) return;
    if (s_rec_count >= kDebugAccessRecords) {
        ++s_rec_overflow;
        return;
    }
    s_rec_buf[s_rec_count++] = DebugAccessRecord{4, address, value, 0, 0, psx_get_cycle_count()};
}

void debug_server_record_frame(void) {
    CPUState* cpu = debug_cpu_ptr;
    if (!s_frame_history || !cpu) return;
    const uint64_t frame = s_frame_count;
    DebugFrameRecord& r = s_frame_history[frame % kDebugFrameHistorySize];
    r.frame = uint32_t(frame);
    r.verify = -1;
    r.diff_count = 0;
    std::memset(r.cleared_head, 0, sizeof r.cleared_head);
    std::memset(r.cleared_tail, 0, sizeof r.cleared_tail);
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.sr = cpu->cop0[12];
    r.cause = cpu->cop0[13];
    r.epc = cpu->cop0[14];
    r.i_stat = g_irq.i_stat;
    r.i_mask = g_irq.i_mask;
    GpuDisplayInfo display{};
    gpu_get_display_info(&display);
    r.disp_x = uint16_t(display.display_x);
    r.disp_y = uint16_t(display.display_y);
    r.disp_w = uint16_t(display.width);
    r.disp_h = uint16_t(display.height);
    r.disp_disabled = uint8_t(display.disabled != 0);
    r.pad_buttons = sio_get_pad_buttons_slot(0);
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.dispatch_count = 0;
    r.dispatch_total = frame;
    std::snprintf(r.last_func, sizeof r.last_func, "%s", "(no tracking)");
    for (int k = 0; k < 4; ++k) {
        const uint32_t base = s_snapshot_addrs[k];
        r.snap_addr[k] = base;
        const bool sample = s_snapshot_active[k] && base;
        for (uint32_t i = 0; i < 128; ++i) r.snap[k][i] = sample ? debug_read_byte(base + i) : 0;
    }
    record_display(frame, display);
    // The frame counter itself is advanced by the present path once per VBlank.
    s_history_count = frame + 1;
    s_fp_ring[s_fp_head] = DebugFingerprintEntry{uint32_t(frame + 1), s_fp, psx_get_cycle_count()};
    s_fp_head = (s_fp_head + 1) & (kDebugFingerprintRingSize - 1);
    ++s_fp_total;
}

int debug_server_dirty_break_maybe_pause(uint32_t address, CPUState* cpu) {
    if (s_cyc_watch_armed) {
        const uint32_t p = address & 0x1FFFFFFFu;
        const uint64_t c = psx_get_cycle_count();
        if (p != s_cyc_watch_last_phys || c != s_cyc_watch_last_cycle) {
            s_cyc_watch_last_phys = p;
            s_cyc_watch_last_cycle = c;
            if (s_cyc_watch_end_phys) {
                if (!s_cyc_watch_in_region) {
                    if (p == s_cyc_watch_anchor_phys) {
                        s_cyc_watch_in_region = 1;
                        s_cyc_watch_region_start = c;
                    }
                } else if (p == s_cyc_watch_end_phys) {
                    if (s_cyc_watch_hits < kDebugCycleWatchRing)
                        s_cyc_watch_ring[s_cyc_watch_hits] =
                            DebugCycleWatchHit{s_cyc_watch_hits, p, c - s_cyc_watch_region_start};
                    ++s_cyc_watch_hits;
                    s_cyc_watch_in_region = 0;
                    if (s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
                }
            } else if (p == s_cyc_watch_anchor_phys) {
                if (s_cyc_watch_hits < s_cyc_watch_max_hits && s_cyc_watch_hits < kDebugCycleWatchRing) {
                    s_cyc_watch_ring[s_cyc_watch_hits] = DebugCycleWatchHit{s_cyc_watch_hits, p, c};
                    ++s_cyc_watch_hits;
                }
                if (s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
            }
        }
    }
    if (s_dirty_break_active && address >= s_dirty_break_lo && address < s_dirty_break_hi) {
        s_dirty_break_active = 0;
        ++s_dirty_break_hits;
        s_dirty_break_target = address;
        if (cpu) {
            s_dirty_break_ra = cpu->gpr[31];
            s_dirty_break_a0 = cpu->gpr[4];
            s_dirty_break_a1 = cpu->gpr[5];
            s_dirty_break_a2 = cpu->gpr[6];
            s_dirty_break_a3 = cpu->gpr[7];
            s_dirty_break_sp = cpu->gpr[29];
        }
        s_dirty_break_frame = uint32_t(s_frame_count);
        return 1;
    }
    return 0;
}

void debug_server_note_savestate_loaded(void) {
    if (!s_fp_reset_on_load) return;
    s_fp_reset_on_load = 0;
    s_fp = debug_fingerprint_start();
    s_fp_head = 0;
    s_fp_total = 0;
}

int32_t debug_server_get_input_override(void) {
    if (s_input_route_active && s_input_route_index < s_input_route_count &&
        s_frame_count >= s_input_route_start_frame) {
        const int32_t buttons = s_input_route[s_input_route_index].buttons;
        if (s_input_route_remaining != 0 && --s_input_route_remaining == 0) {
            if (++s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = 0;
        }
        return buttons;
    }
    const int32_t value = s_input_override;
    if (value >= 0 && s_input_frames > 0 && s_input_frames-- == 1) s_input_override = -1;
    return value;
}

int32_t debug_server_get_input_override_port2(void) {
    const int32_t value = s_input_override_p2;
    if (value >= 0 && s_input_frames_p2 > 0 && s_input_frames_p2-- == 1) s_input_override_p2 = -1;
    return value;
}

int debug_server_get_axis_override(uint32_t* out) {
    if (!s_axis_override) return 0;
    if (out) *out = s_axis_st;
    return 1;
}

int debug_server_get_host_pad(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt) {
    if (s_host_layer != 1) return 0;
    if (buttons) *buttons = s_host_buttons;
    if (axes) *axes = s_host_axes;
    if (lt) *lt = s_host_lt;
    if (rt) *rt = s_host_rt;
    return 1;
}

int debug_server_get_trigger_override(int32_t* lt, int32_t* rt) {
    if (!s_trigger_override) return 0;
    if (lt) *lt = s_trigger_lt;
    if (rt) *rt = s_trigger_rt;
    return 1;
}

int32_t debug_server_get_pad_type_override(void) { return s_pad_type_override; }
int debug_server_turbo_enabled(void) { return s_turbo_enabled != 0; }

}  // extern "C"
