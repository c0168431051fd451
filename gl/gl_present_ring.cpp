// The present ring: the last 4096 presents (path, source, image rectangle and, with the probe on, the window
// pixel at the picture's centre and the VRAM surface pixel at the source's centre), for diagnostics that read it
// from another thread.
#include <atomic>
#include <cstdlib>

#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "platform/env.h"

namespace glr {

namespace {

constexpr uint64_t kPresentRingSize = 4096;
GlPresentRecord s_pres_ring[kPresentRingSize] = {};
// Every record ever written; a reader takes the sequence before it reads the entry.
std::atomic<uint64_t> s_pres_seq{0};

}  // namespace

void present_ring_push(const GlPresentRecord& r) {
    const uint64_t seq = s_pres_seq.load(std::memory_order_relaxed);
    s_pres_ring[seq % kPresentRingSize] = r;
    s_pres_seq.store(seq + 1, std::memory_order_release);
}

bool present_probe_on() {
    static const bool on = [] {
        const char* v = platform_env_string("PSX_GL_PRESENT_PROBE");
        return v && v[0] == '1';
    }();
    return on;
}

}  // namespace glr

using namespace glr;

extern "C" {

uint64_t gl_renderer_pres_total(void) {
    gl_rth_acquire("pres_total");
    return s_pres_seq.load(std::memory_order_acquire);
}

int gl_renderer_pres_get(uint64_t index, GlPresentRecord* out) {
    gl_rth_acquire("pres_get");
    const uint64_t total = s_pres_seq.load(std::memory_order_acquire);
    if (!out || index >= total || total - index > kPresentRingSize) return 0;
    *out = s_pres_ring[index % kPresentRingSize];
    return 1;
}

}  // extern "C"
