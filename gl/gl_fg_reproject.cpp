// Reprojection's resources: the HUD flags that objects-only replay reads. The warp itself is not built yet, so
// the method falls back to replay for every frame.
#include <cstdlib>

#include "gl/gl_fg_internal.h"

namespace glr {

uint8_t* s_rp_needle = nullptr;
uint32_t s_rp_needle_n = 0;

namespace {
std::atomic<uint64_t> s_rp_frames{0}, s_rp_fallback{0};
std::atomic<double> s_rp_t_z{0.0}, s_rp_t_w{0.0};
std::atomic<uint32_t> s_rp_zn{0};
}  // namespace

double rp_last_depth_ms() { return s_rp_t_z.load(); }
double rp_last_warp_ms() { return s_rp_t_w.load(); }
uint32_t rp_last_vertices() { return s_rp_zn.load(); }
uint64_t rp_frames() { return s_rp_frames.load(); }
uint64_t rp_fallbacks() { return s_rp_fallback.load(); }

void rp_free() {
    std::free(s_rp_needle);
    s_rp_needle = nullptr;
    s_rp_needle_n = 0;
}

}  // namespace glr
