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
namespace {

// These rings are static storage, reached through pointers in the structures below. Assigning a
// fresh structure must therefore hand it its ring again, as debug_state_reset_for_test does.
DebugFingerprintEntry s_fingerprint_ring[kDebugFingerprintRingSize];
DebugAccessRecord s_access_records[kDebugAccessRecords];
DebugCycleWatchHit s_cycle_watch_ring[kDebugCycleWatchRing];
DebugInputStep s_input_route[kDebugInputRouteSteps];

DebugFrameSamples s_samples;
DebugFingerprints s_fingerprints{.ring = s_fingerprint_ring};
DebugDisplayRing s_display;
DebugAccessRecording s_access{.records = s_access_records};
DebugCycleWatch s_cycle_watch{.ring = s_cycle_watch_ring};
DebugDirtyBreak s_dirty_break;
DebugInput s_input{.input_route = s_input_route};
DebugFnTrace s_fn_trace;

}  // namespace

DebugFrameSamples& debug_frame_samples(void) { return s_samples; }
DebugFingerprints& debug_fingerprints(void) { return s_fingerprints; }
DebugDisplayRing& debug_display_ring(void) { return s_display; }
DebugAccessRecording& debug_access_record(void) { return s_access; }
DebugCycleWatch& debug_cycle_watch(void) { return s_cycle_watch; }
DebugDirtyBreak& debug_dirty_break(void) { return s_dirty_break; }
DebugInput& debug_input(void) { return s_input; }
DebugFnTrace& debug_fn_trace(void) { return s_fn_trace; }

// The guest cycle profile installs its sampling hook when the context is handed over; it lives with the
// execution core's cycle accounting.
extern "C" uint32_t guest_cycle_profile_install(void);

namespace {

// Follows calloc's contract: zero-filled memory, null on failure. The blocks are released with
// std::free, so a replacement must return memory that it accepts.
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
    // A frozen ring keeps its images, so new frames pass by without touching it.
    if (!display_ring_enabled() || s_display.frozen) return;
    if (!s_display.pixels) {
        // Allocated when the first frame is recorded, so a run with the ring switched off does not
        // pay for it. One block serves all entries, each pointing at its own VRAM-sized part.
        s_display.pixels = allocate_ring<uint16_t>(kDebugDisplayRingSize * kDebugVramPixels);
        if (!s_display.pixels) return;  // tried again next frame
        for (uint32_t k = 0; k < kDebugDisplayRingSize; ++k)
            s_display.entries[k].pixels = s_display.pixels + k * kDebugVramPixels;
    }
    DebugDisplayEntry& e = s_display.entries[frame % kDebugDisplayRingSize];
    e.frame = int32_t(frame);
    // Cleared before anything else and set after the copy, so a blank display leaves an entry that
    // has its frame number but no image, instead of the picture of an older frame.
    e.valid = 0;
    if (display.disabled || display.width == 0 || display.height == 0) return;
    // Packs y into the upper and x into the lower 16 bits: x 16, y 240 gives 0x00F00010.
    gpu_timeline_note(8, uint32_t(display.display_y) * 65536u + uint32_t(display.display_x), 0);
    e.info = display;
    // Copies the whole VRAM and not just the displayed rectangle.
    std::memcpy(e.pixels, gpu_get_vram(), kDebugVramPixels * sizeof(uint16_t));
    e.valid = 1;
}

}  // namespace

// Null restores calloc.
void debug_state_set_allocator_for_test(void* (*allocate)(size_t, size_t)) {
    s_allocate = allocate ? allocate : std::calloc;
}

// Blocks are freed before the structures that hold their pointers are overwritten; the other way
// round they would leak.
void debug_state_reset_for_test(void) {
    std::free(s_frame_history);
    s_frame_history = nullptr;
    s_history_count = 0;
    std::free(s_fn_trace.entries);
    std::free(s_fn_trace.exits);
    std::free(s_fn_trace.evcb_walks);
    s_fn_trace = DebugFnTrace{};
    debug_trace_state_reset_for_test();
    std::free(s_display.pixels);
    s_display = DebugDisplayRing{};
    // Back to the initial value, so that PSX_DISPLAY_RING is looked up again.
    s_display_ring_on = -1;
    s_samples = DebugFrameSamples{};
    // The two large rings keep their bytes: the counts that say how much of them holds records go back.
    s_fingerprints.current = debug_fingerprint_start();
    s_fingerprints.head = 0;
    s_fingerprints.total = 0;
    s_fingerprints.reset_on_load = 0;
    s_access.watch_lo = s_access.watch_hi = 0;
    s_access.frame = -1;
    s_access.count = s_access.overflow = 0;
    s_cycle_watch = DebugCycleWatch{.ring = s_cycle_watch_ring};
    s_dirty_break = DebugDirtyBreak{};
    s_input = DebugInput{.input_route = s_input_route};
    // The next test starts with the real allocator even if this one installed a failing one.
    s_allocate = std::calloc;
}

void debug_state_arm_cold_boot_pad(int32_t pad_type) {
    // Pad bits are active low, so 0xFFFF means that no button is pressed.
    s_input.input_override = 0xFFFF;
    // 0 sets no limit: debug_server_get_input_override counts down only from a positive number, so
    // the override holds until something replaces it.
    s_input.input_frames = 0;
    s_input.axis_override = 1;
    // Four axis bytes of 0x80 each, the centre position.
    s_input.axis_st = 0x80808080u;
    s_input.pad_type_override = pad_type;
}

// Drops the records of an earlier choice. Reads are kept only while the frame counter equals
// `frame`, and a negative one records nothing.
void debug_state_arm_record_frame(int64_t frame) {
    s_access.frame = frame;
    s_access.count = 0;
    s_access.overflow = 0;
}

// Stores the range [lo, hi). An empty or reversed range matches no address and does not raise the
// flag.
void debug_state_arm_read_watch(uint32_t lo, uint32_t hi) {
    s_access.watch_lo = lo;
    s_access.watch_hi = hi;
    if (hi > lo) {
        // Raised before psx_switches_changed, so that whatever looks at the switches there finds
        // the new value.
        g_ram_read_watch_active = 1;
        psx_switches_changed();
    }
}

void debug_state_arm_cycle_watch(uint32_t start, uint32_t end, uint32_t max_hits) {
    // Disarmed while the fields change and armed again as the last step, since
    // debug_server_dirty_break_maybe_pause tests this flag before it uses the others.
    s_cycle_watch.armed = 0;
    s_cycle_watch.anchor_raw = start;
    s_cycle_watch.anchor_phys = start & 0x1FFFFFFFu;
    s_cycle_watch.end_raw = end;
    // An end whose physical part is 0 selects the watch for a single address.
    s_cycle_watch.end_phys = end & 0x1FFFFFFFu;
    s_cycle_watch.in_region = 0;
    s_cycle_watch.region_start = 0;
    // Holds the limit between 1 and the ring's size, whoever the caller is.
    s_cycle_watch.max_hits = max_hits < 2 ? 1 : (max_hits > kDebugCycleWatchRing ? kDebugCycleWatchRing : max_hits);
    s_cycle_watch.hits = 0;
    // No masked address can equal this value, so the first dispatch after arming is not taken for
    // a repeat.
    s_cycle_watch.last_phys = 0xFFFFFFFFu;
    s_cycle_watch.last_cycle = ~0ull;
    std::memset(s_cycle_watch_ring, 0, sizeof s_cycle_watch_ring);
    s_cycle_watch.armed = 1;
}

void debug_state_arm_fn_filter(uint32_t lo, uint32_t hi) {
    s_fn_trace.filter_lo = lo;
    s_fn_trace.filter_hi = hi;
    s_fn_trace.active = 1;
}

// Covers both checks made by debug_server_dirty_break_maybe_pause. Each switches itself off when
// it is done, so the answer can fall back to 0 without a command.
int debug_state_dispatch_watch_armed(void) { return s_cycle_watch.armed || s_dirty_break.active ? 1 : 0; }

// Can be called again: blocks that exist are kept and those that failed are tried once more. The
// result covers the frame history and the function entry and exit rings, but not the evcb_walks
// block.
int debug_state_allocate_rings(void) {
    // Large zero-filled blocks are reserved, not touched: their pages are committed only when a record lands.
    if (!s_frame_history) s_frame_history = allocate_ring<DebugFrameRecord>(kDebugFrameHistorySize);
    // The old records stay in memory, but with a count of 0 none of them is valid any more.
    s_history_count = 0;
    if (!s_fn_trace.entries) s_fn_trace.entries = allocate_ring<DebugFnEntryRecord>(kDebugFnRingSize);
    if (!s_fn_trace.exits) s_fn_trace.exits = allocate_ring<DebugFnExitRecord>(kDebugFnRingSize);
    if (!s_fn_trace.evcb_walks) s_fn_trace.evcb_walks = allocate_ring<DebugEvcbWalkRecord>(kDebugEvcbRingSize);
    debug_trace_state_start();
    // Returns the function trace to off with the widest filter, so debug_state_arm_fn_filter has
    // effect only after this call.
    s_fn_trace.active = 0;
    s_fn_trace.filter_lo = 0;
    s_fn_trace.filter_hi = 0xFFFFFFFFu;
    std::memset(s_samples.addrs, 0, sizeof s_samples.addrs);
    std::memset(s_samples.active, 0, sizeof s_samples.active);
    return s_frame_history && s_fn_trace.entries && s_fn_trace.exits ? 1 : 0;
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

// Only the pointer is kept, so the context must outlive its registration.
uint32_t debug_server_set_cpu(CPUState* ctx) {
    // The release store lets a thread that loads the pointer with acquire see everything written
    // to the context before.
    __atomic_store_n(&debug_cpu_ptr, ctx, __ATOMIC_RELEASE);
    return guest_cycle_profile_install();
}

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}

void debug_server_trace_ram_read_watch(uint32_t address, uint32_t value) {
    // The upper end is excluded: a watch of 0x1000 to 0x1100 takes 0x10FC but not 0x1100.
    if (address < s_access.watch_lo || address >= s_access.watch_hi) return;
    // The sign is tested first, because -1 converted to unsigned would become a huge frame number.
    // Without a chosen frame the watch records nothing.
    if (s_access.frame < 0 || uint64_t(s_access.frame) != s_frame_count) return;
    // A full buffer keeps the earliest reads and just counts the later ones.
    if (s_access.count >= kDebugAccessRecords) {
        ++s_access.overflow;
        return;
    }
    s_access.records[s_access.count++] = DebugAccessRecord{4, address, value, 0, 0, psx_get_cycle_count()};
}

// Writes the record of the current frame over the one kDebugFrameHistorySize frames older, then
// the display image and the fingerprint. Does nothing until the ring is allocated and a context is
// registered.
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
    // Up to four memory windows of 128 bytes each. An inactive window, or one at address 0, is
    // filled with zeros so that the reused slot does not show bytes of an older frame.
    for (int k = 0; k < 4; ++k) {
        const uint32_t base = s_samples.addrs[k];
        r.snap_addr[k] = base;
        const bool sample = s_samples.active[k] && base;
        for (uint32_t i = 0; i < 128; ++i) r.snap[k][i] = sample ? debug_read_byte(base + i) : 0;
    }
    record_display(frame, display);
    // The frame counter itself is advanced by the present path once per VBlank.
    s_history_count = frame + 1;
    // Stamped with the number of the following frame: the entry describes the state at the end of
    // this one. `current` is not restarted here, so it carries on from frame to frame.
    s_fingerprints.ring[s_fingerprints.head] =
        DebugFingerprintEntry{uint32_t(frame + 1), s_fingerprints.current, psx_get_cycle_count()};
    // The mask needs a ring size that is a power of two. `head` wraps, while `total` goes on
    // counting.
    s_fingerprints.head = (s_fingerprints.head + 1) & (kDebugFingerprintRingSize - 1);
    ++s_fingerprints.total;
}

// Serves two independent diagnostics for a dispatched address. The cycle watch only records; 1 is
// returned for a hit of the dirty break alone.
int debug_server_dirty_break_maybe_pause(uint32_t address, CPUState* cpu) {
    if (s_cycle_watch.armed) {
        const uint32_t p = address & 0x1FFFFFFFu;
        const uint64_t c = psx_get_cycle_count();
        // The same address at the same cycle count is one arrival reported twice, and counting it
        // again would use up a hit.
        if (p != s_cycle_watch.last_phys || c != s_cycle_watch.last_cycle) {
            s_cycle_watch.last_phys = p;
            s_cycle_watch.last_cycle = c;
            if (s_cycle_watch.end_phys) {
                // Once inside the region a further arrival at the anchor is ignored, so the time
                // runs from the first one. Anchor at cycle 1000 and end at 1450 record 450.
                if (!s_cycle_watch.in_region) {
                    if (p == s_cycle_watch.anchor_phys) {
                        s_cycle_watch.in_region = 1;
                        s_cycle_watch.region_start = c;
                    }
                } else if (p == s_cycle_watch.end_phys) {
                    if (s_cycle_watch.hits < kDebugCycleWatchRing)
                        s_cycle_watch.ring[s_cycle_watch.hits] =
                            DebugCycleWatchHit{s_cycle_watch.hits, p, c - s_cycle_watch.region_start};
                    ++s_cycle_watch.hits;
                    s_cycle_watch.in_region = 0;
                    // The watch disarms itself after the last wanted hit, which leaves the
                    // recorded hits in place.
                    if (s_cycle_watch.hits >= s_cycle_watch.max_hits) s_cycle_watch.armed = 0;
                }
            } else if (p == s_cycle_watch.anchor_phys) {
                if (s_cycle_watch.hits < s_cycle_watch.max_hits && s_cycle_watch.hits < kDebugCycleWatchRing) {
                    // Without an end address the hit holds the absolute cycle count, not a
                    // difference.
                    s_cycle_watch.ring[s_cycle_watch.hits] = DebugCycleWatchHit{s_cycle_watch.hits, p, c};
                    ++s_cycle_watch.hits;
                }
                if (s_cycle_watch.hits >= s_cycle_watch.max_hits) s_cycle_watch.armed = 0;
            }
        }
    }
    // Compares the address as passed in, with its segment bits, and excludes `hi`.
    if (s_dirty_break.active && address >= s_dirty_break.lo && address < s_dirty_break.hi) {
        // Fires once: it has to be set again before it can stop another dispatch.
        s_dirty_break.active = 0;
        ++s_dirty_break.hits;
        s_dirty_break.target = address;
        // Without a context the register fields keep what they held before.
        if (cpu) {
            s_dirty_break.ra = cpu->gpr[31];
            s_dirty_break.a0 = cpu->gpr[4];
            s_dirty_break.a1 = cpu->gpr[5];
            s_dirty_break.a2 = cpu->gpr[6];
            s_dirty_break.a3 = cpu->gpr[7];
            s_dirty_break.sp = cpu->gpr[29];
        }
        s_dirty_break.frame = uint32_t(s_frame_count);
        return 1;
    }
    return 0;
}

// Restarts the fingerprint sequence at a loaded state, so that its entries count from there. The
// request is used up by one load.
void debug_server_note_savestate_loaded(void) {
    if (!s_fingerprints.reset_on_load) return;
    s_fingerprints.reset_on_load = 0;
    s_fingerprints.current = debug_fingerprint_start();
    s_fingerprints.head = 0;
    s_fingerprints.total = 0;
}

// Each call uses up one frame of the route or of the timed override, so an extra call in a frame
// would shorten the input. An active route that has reached its start frame goes before the plain
// override; a negative result means no override.
int32_t debug_server_get_input_override(void) {
    if (s_input.input_route_active && s_input.input_route_index < s_input.input_route_count &&
        s_frame_count >= s_input.input_route_start_frame) {
        // Read before the index moves on, so a step's last frame still returns its own buttons.
        const int32_t buttons = s_input.input_route[s_input.input_route_index].buttons;
        // Steps of 2 and 1 frames answer three calls, two with the first step and one with the
        // second, and the route then ends. A step that begins with 0 remaining does not advance
        // and holds its buttons.
        if (s_input.input_route_remaining != 0 && --s_input.input_route_remaining == 0) {
            if (++s_input.input_route_index < s_input.input_route_count)
                s_input.input_route_remaining = s_input.input_route[s_input.input_route_index].frames;
            else
                s_input.input_route_active = 0;
        }
        return buttons;
    }
    const int32_t value = s_input.input_override;
    // With input_frames at 3 the value is returned by three calls, and the third sets the override
    // to -1 for the next. With 0 it has no end.
    if (value >= 0 && s_input.input_frames > 0 && s_input.input_frames-- == 1) s_input.input_override = -1;
    return value;
}

// Counts down like the first port's override, but has no route.
int32_t debug_server_get_input_override_port2(void) {
    const int32_t value = s_input.input_override_p2;
    if (value >= 0 && s_input.input_frames_p2 > 0 && s_input.input_frames_p2-- == 1) s_input.input_override_p2 = -1;
    return value;
}

// On 0 the output is left untouched; a null pointer is accepted.
int debug_server_get_axis_override(uint32_t* out) {
    if (!s_input.axis_override) return 0;
    if (out) *out = s_input.axis_st;
    return 1;
}

int debug_server_get_host_pad(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt) {
    // The outputs are written only in layer mode 1, and each pointer may be null if the caller
    // does not need that value.
    if (s_input.host_layer != 1) return 0;
    if (buttons) *buttons = s_input.host_buttons;
    if (axes) *axes = s_input.host_axes;
    if (lt) *lt = s_input.host_lt;
    if (rt) *rt = s_input.host_rt;
    return 1;
}

int debug_server_get_trigger_override(int32_t* lt, int32_t* rt) {
    if (!s_input.trigger_override) return 0;
    if (lt) *lt = s_input.trigger_lt;
    if (rt) *rt = s_input.trigger_rt;
    return 1;
}

int32_t debug_server_get_pad_type_override(void) { return s_input.pad_type_override; }
int debug_server_turbo_enabled(void) { return s_input.turbo_enabled != 0; }

}  // extern "C"
