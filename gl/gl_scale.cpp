// Internal scale: how much of the requested scale the GPU's size limit and the memory budget allow, the
// high-resolution window fallback, the scale report and the fit of a wide aspect to the GPU limit.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <utility>

#include "gl/gl_context.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_scale.h"
#include "gl/gl_window.h"
#include "platform/env.h"

namespace glr {

namespace detail {
// Holds defaults until scale_decide runs; gl_renderer_scale_info and gl_renderer_fit_wide_aspect
// read the results from here.
ScaleState g_scale_state;
}  // namespace detail

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kFullCostPerScale2 = 4 * kMiB;      // 1024 x 512 x 8 bytes
constexpr uint64_t kWindowCostPerScale2 = 1310720ull;  // 320 x 512 x 8 bytes

// Bytes the scaled surface may take, where 0 means no limit. Unset, empty or non-digit text, a
// sign included, gives 2048 MiB.
uint64_t budget_from_env() {
    const char* v = platform_env_string("PSX_GL_VRAM_BUDGET_MB");
    if (!v || !*v) return 0x80000000ull;
    uint64_t value = 0;
    const char* p = v;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return 0x80000000ull;
        value = value * 10 + uint64_t(*p - '0');
        // Stopping here keeps the value small enough that multiplying by kMiB cannot overflow 64
        // bits. Any further character makes the result the default.
        if (value > 16777216ull) {
            ++p;
            break;
        }
    }
    if (*p != '\0') return 0x80000000ull;
    return value * kMiB;
}

}  // namespace

// Searches once for the full 1024 x 512 surface (n) and once for the window (w). A request of 32
// with a 16384 limit and 2048 MiB gives n = 16, as 16 * 1024 just fits, and w = 32, as 32 * 512
// fits and 32 * 32 * 1.25 MiB is 1280 MiB. The window is then chosen, with out_scale 32 and
// hr_scale 1.
void scale_decide(int max_texture, int max_renderbuffer, int max_viewport_w, int max_viewport_h) {
    int L = 0;
    for (int v : {max_texture, max_renderbuffer, max_viewport_w, max_viewport_h})
        if (v > 0 && (L == 0 || v < L)) L = v;
    // The variable can lower the GPU's limit, or supply one where none was reported, but cannot
    // raise it. Text that atoi reads as 0 is ignored.
    if (const char* e = platform_env_string("PSX_GL_MAX_DIM")) {
        const int v = std::atoi(e);
        if (v > 0 && (v < L || L == 0)) L = v;
    }
    scale_state().gl_max_dim = L;
    const uint64_t B = budget_from_env();
    scale_state().vram_budget = B;

    const int r = scale_state().req_scale;
    const int c = r < 1 ? 1 : (r > 32 ? 32 : r);
    int reason = r > 32 ? 4 : 0;
    int n = 1;
    if (r >= 2) {
        n = 1;
        // Going downwards makes the first fit the largest. Each failed step adds its bits, so
        // reason gathers every limit met on the way; if nothing from 2 up fits, n stays 1.
        for (int s = c; s >= 2; --s) {
            const bool over_limit = L != 0 && int64_t(s) * 1024 > L;
            const bool over_budget = B != 0 && uint64_t(s) * uint64_t(s) * kFullCostPerScale2 > B;
            if (!over_limit && !over_budget) {
                n = s;
                break;
            }
            if (over_limit) reason |= 1;
            if (over_budget) reason |= 2;
        }
    } else {
        n = c;
    }
    scale_state().scale_clamp_reason = reason;
    scale_state().out_scale = scale_state().hr_scale = n;
    scale_state().hiw = 0;
    scale_state().hiw_n = 0;

    int w = 1;
    for (int s = c; s >= 2; --s) {
        const bool over_limit = L != 0 && int64_t(s) * 512 > L;
        const bool over_budget = B != 0 && uint64_t(s) * uint64_t(s) * kWindowCostPerScale2 > B;
        if (!over_limit && !over_budget) {
            w = s;
            break;
        }
    }
    const char* hv = platform_env_string("PSX_GL_HIRES_WINDOW");
    const bool never = hv && hv[0] == '0';
    const bool always = hv && hv[0] == '1';
    // w is 1 for requests below 2, so even a forced window needs a request and limits that allow
    // 2x.
    if (w >= 2 && !never && (w > n || always)) {
        std::printf("kelvardin: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                    "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                    r, n, L, static_cast<unsigned long long>(B / kMiB), w);
        scale_state().hiw = 1;
        scale_state().out_scale = w;
        scale_state().hr_scale = 1;
        // Replaces the bits gathered above: window mode reports just 1 or 0.
        scale_state().scale_clamp_reason = w < r ? 1 : 0;
    } else if (n != r) {
        // Every reason that held, joined; a request below 1x has none of them.
        std::string why;
        for (const auto& [bit, text] : {std::pair{1, "texture limit"}, {2, "memory budget"}, {4, "ceiling"}})
            if (reason & bit) why += (why.empty() ? "" : ", ") + std::string(text);
        if (why.empty()) why = "request below 1x";
        std::printf("kelvardin: GL internal scale %dx clamped to %dx (%s; GPU max texture %d, budget %llu MiB)\n", r, n,
                    why.c_str(), L, static_cast<unsigned long long>(B / kMiB));
    }
    std::fflush(stdout);
}

}  // namespace glr

using namespace glr;

extern "C" {

// Largest scale for a size limit L and budget B, where L <= 0 or B == 0 means unlimited. The
// result is at least 1, even if nothing fits.
int gl_renderer_max_scale_for(int L, uint64_t B) {
    auto fits_budget = [&](int s) { return B == 0 || uint64_t(s) * uint64_t(s) * kFullCostPerScale2 <= B; };
    if (L <= 0) {
        // 4096 MiB is exactly the cost of 32x: 32 * 32 * 4 MiB.
        if (B == 0 || B >= 4096 * kMiB) return 32;
        int best = 1;
        for (int s = 1; s <= 32; ++s)
            if (fits_budget(s)) best = s;
        return best;
    }
    int best = 1;
    for (int s = 1; s <= 32; ++s)
        if (int64_t(s) * 1024 <= L && fits_budget(s)) best = s;
    // The window needs 512 texels per scale step instead of 1024, so L = 16384 raises a best of 16
    // to 32.
    const int window = L / 512;
    if (window > best) best = window < 32 ? window : 32;
    return best;
}

// Runs the real decision on the shared state, so it overwrites the live scale, and the environment
// variables still count.
void gl_renderer_decide_scale_for_test(int requested, int max_texture, int max_renderbuffer, int max_viewport_w,
                                       int max_viewport_h, GlScaleDecision* out) {
    scale_state().req_scale = requested;
    scale_decide(max_texture, max_renderbuffer, max_viewport_w, max_viewport_h);
    if (out)
        *out = GlScaleDecision{scale_state().out_scale,          scale_state().hr_scale,   scale_state().hiw,
                               scale_state().scale_clamp_reason, scale_state().gl_max_dim, scale_state().vram_budget};
}

int gl_renderer_scale_info(GlScaleInfo* info) {
    gl_rth_acquire("scale_info");
    if (!info) return 0;
    const bool ready = gl_renderer_ready() != 0;
    *info = GlScaleInfo{};
    info->requested_scale = scale_state().req_scale;
    info->effective_scale = ready ? scale_state().out_scale : 0;
    // With the default state, no size limit and 2048 MiB, this gives 22: 22 * 22 * 4 is 1936 MiB,
    // while 23 would need 2116.
    info->gl_max_scale = gl_renderer_max_scale_for(scale_state().gl_max_dim, scale_state().vram_budget);
    info->gl_max_dim = scale_state().gl_max_dim;
    info->gl_clamp_reason = scale_state().scale_clamp_reason;
    info->gl_alloc_retries = scale_state().scale_alloc_retries;
    info->gl_budget_mib = int32_t(scale_state().vram_budget / kMiB);
    info->fbo_w = ready ? 1024 * context_state().hr_alloc : 0;
    info->fbo_h = ready ? 512 * context_state().hr_alloc : 0;
    info->hr_scale = ready ? scale_state().hr_scale : 0;
    info->windowed = scale_state().hiw;
    info->alloc_scale = ready ? scale_state().alloc_scale : 0;
    if (window_state().ctx.load() && window_state().win)
        SDL_GL_GetDrawableSize(window_state().win, &info->drawable_w, &info->drawable_h);
    return ready ? 1 : 0;
}

// Narrows *num:*den when the widened picture would exceed the GPU limit. Returns 1 after writing a
// new aspect, and 0 with both untouched if the picture fits or cannot be judged. With L = 16384, f
// = 32 and a = 320, a 32:9 aspect needs W = 854 against g = 512, so it becomes 511:240.
int gl_renderer_fit_wide_aspect(uint32_t a, int* num, int* den) {
    const int L = scale_state().gl_max_dim;
    if (L <= 0 || !gl_renderer_ready()) return 0;
    int f = scale_state().out_scale;
    if (scale_state().alloc_scale > f) f = scale_state().alloc_scale;
    if (f < 1) f = 1;
    // Widest unscaled width the limit allows. It is at least 1, so g - 1 below cannot wrap.
    const uint32_t g = L < 512 * f ? 1u : uint32_t(L / f);
    if (!num || !den || a == 0 || int32_t(a) <= 0) return 0;
    const int64_t h = *num, l = *den;
    uint64_t W = a;
    if (h > 0 && l > 0 && 4 * l < 3 * h) {
        const uint64_t ul = uint64_t(l), uh = uint64_t(h);
        // Each side gains a * (3h - 4l) / 8l, rounded to nearest by adding half the divisor: 320
        // at 16:9 gains 53 a side, giving 426.
        W = a + 2 * ((4 * ul + uint64_t(a) * (3 * uh - 4 * ul)) / (8 * ul));
    }
    if (g >= W) return 0;
    // Aims at g - 1 because rounding the two sides can add one pixel. When a leaves no room to
    // widen, the aspect falls back to 4:3.
    if (a < g - 1) {
        const uint64_t n = 4ull * (g - 1), d = 3ull * a;
        const uint64_t k = std::gcd(n, d);
        *num = int(n / k);
        *den = int(d / k);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

}  // extern "C"
