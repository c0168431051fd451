// The GPU timeline. A writer fills a slot and then publishes it by advancing the total with a release store;
// readers load the total with acquire and check their window.
#include "gpu/gpu_timeline.h"

#include <atomic>

#include "timing/timing.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace {

constexpr uint64_t kTimelineSize = 32768;
GpuTimelineEvent s_timeline[kTimelineSize];
std::atomic<uint64_t> s_timeline_total{0};
std::atomic<bool> s_timeline_frozen{false};

}  // namespace

extern "C" {

void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b) {
    if (s_timeline_frozen.load(std::memory_order_relaxed)) return;
    const uint64_t total = s_timeline_total.load(std::memory_order_relaxed);
    GpuTimelineEvent& e = s_timeline[total % kTimelineSize];
    e.cycle = psx_get_cycle_count();
    e.frame = uint32_t(s_frame_count);
    e.a = int32_t(a);
    e.b = int32_t(b);
    e.kind = kind;
    s_timeline_total.store(total + 1, std::memory_order_release);
}

void gpu_timeline_set_frozen(int on) { s_timeline_frozen.store(on != 0); }
uint64_t gpu_timeline_total(void) { return s_timeline_total.load(std::memory_order_acquire); }

int gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out) {
    const uint64_t total = gpu_timeline_total();
    if (seq >= total || total - seq > kTimelineSize) return 0;
    if (out) *out = s_timeline[seq % kTimelineSize];
    return 1;
}

const char* gpu_timeline_kind_name(int kind) {
    static const char* const kNames[10] = {"?",      "vblank",  "disp_start",   "draw_area",    "ll_start",
                                           "ll_end", "present", "present_skip", "disp_capture", "fill"};
    return kind >= 1 && kind <= 9 ? kNames[kind] : "?";
}

}  // extern "C"
