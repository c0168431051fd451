/*
 * Puts the program's global operator new and delete on malloc and free, so that a counter or a
 * switch can make an allocation throw std::bad_alloc.
 */
#include "tests/mods/motion_test_alloc.h"

#include <cstdlib>
#include <new>

namespace {
int g_countdown = 0;
bool g_failed = false;
bool g_fail_every = false;
}  // namespace

void motion_test_fail_allocation(int nth) {
    g_countdown = nth;
    g_failed = false;
}

bool motion_test_allocation_failed() { return g_failed; }

void motion_test_fail_every_allocation(bool on) { g_fail_every = on; }

void* operator new(std::size_t size) {
    if (g_fail_every) throw std::bad_alloc();
    // Reaching 0 also ends the countdown: after nth 1 the next call throws and later ones pass.
    if (g_countdown > 0 && --g_countdown == 0) {
        g_failed = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would read as a failure.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
