// The frame-generation arithmetic allocates its working arrays through here, so that a test can make any of
// them fail and see each step's fallback.
#include <atomic>
#include <cstdlib>

#include "gl/fg/fg_core.h"

namespace {

std::atomic<int64_t> s_fg_alloc_left{-1};  // allocations that may still succeed; -1 = no limit

bool allowed() {
    int64_t left = s_fg_alloc_left.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return false;
        if (s_fg_alloc_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
    }
    return true;
}

}  // namespace

namespace FrameGen {

void* alloc(size_t bytes) { return allowed() ? std::malloc(bytes) : nullptr; }
void* alloc_zeroed(size_t count, size_t size) { return allowed() ? std::calloc(count, size) : nullptr; }
void* grow(void* p, size_t bytes) { return allowed() ? std::realloc(p, bytes) : nullptr; }

}  // namespace FrameGen

extern "C" void fg_fail_allocations_after_for_test(int64_t n) { s_fg_alloc_left.store(n < 0 ? -1 : n); }
