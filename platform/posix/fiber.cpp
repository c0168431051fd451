// Fibers over ucontext (getcontext/makecontext/swapcontext) with mmap'ed stacks and a guard page.
#include "platform/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

// A created fiber owns its mapping and starts at entry; a converted thread has neither, and its
// context is filled only when it first switches away.
struct PlatformFiber {
    ucontext_t context;
    void* mapping = nullptr;  // stack with its guard page; null for a converted thread
    size_t mapping_size = 0;
    PlatformFiberEntry entry = nullptr;
    void* arg = nullptr;
    bool is_thread = false;  // the thread's own stack, made a fiber by conversion
};

namespace {

// Each thread has its own current fiber, null until the thread is converted.
thread_local PlatformFiber* t_current = nullptr;

[[noreturn]] void fiber_fault(const char* message) {
    std::fprintf(stderr, "platform fiber: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

// makecontext passes only int arguments, so the starting fiber finds itself as the thread's current fiber,
// which the switch set before jumping here.
void fiber_start() {
    PlatformFiber* self = t_current;
    self->entry(self->arg);
    fiber_fault("a fiber's entry function returned; it must switch to another fiber instead");
}

size_t page_size() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

}  // namespace

// Must run on a thread before its first switch, since switching saves into the current fiber.
// Repeated calls return the same fiber.
PlatformFiber* platform_fiber_convert_thread() {
    if (t_current != nullptr) return t_current;
    auto* fiber = new (std::nothrow) PlatformFiber();
    if (fiber == nullptr) return nullptr;
    fiber->is_thread = true;
    t_current = fiber;
    return fiber;
}

bool platform_fiber_convert_to_thread_for_test() {
    PlatformFiber* fiber = t_current;
    if (fiber == nullptr || !fiber->is_thread) return false;
    t_current = nullptr;
    delete fiber;
    return true;
}

PlatformFiber* platform_fiber_current() { return t_current; }

PlatformFiber* platform_fiber_create(size_t stack_size, PlatformFiberEntry entry, void* arg) {
    if (entry == nullptr) return nullptr;
    const size_t page = page_size();
    size_t size = stack_size == 0 ? kPlatformFiberDefaultStack : stack_size;
    if (size < kPlatformFiberMinimumStack) size = kPlatformFiberMinimumStack;
    // This limit keeps the rounding and the added guard page below from overflowing.
    if (size > (static_cast<size_t>(-1) >> 2)) return nullptr;
    // Rounds up to whole pages: with 4096-byte pages, 10000 becomes 12288, and the mapping is then
    // 16384 with its guard.
    size = (size + page - 1) / page * page;

    auto* fiber = new (std::nothrow) PlatformFiber();
    if (fiber == nullptr) return nullptr;
    fiber->mapping_size = size + page;
    void* mapping =
        mmap(nullptr, fiber->mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        delete fiber;
        return nullptr;
    }
    fiber->mapping = mapping;
    // Stacks grow down: the lowest page is the guard.
    if (mprotect(mapping, page, PROT_NONE) != 0 || getcontext(&fiber->context) != 0) {
        munmap(mapping, fiber->mapping_size);
        delete fiber;
        return nullptr;
    }
    // The usable stack begins just above the guard page, so an overflow faults instead of
    // overwriting other memory.
    fiber->context.uc_stack.ss_sp = static_cast<char*>(mapping) + page;
    fiber->context.uc_stack.ss_size = size;
    fiber->context.uc_link = nullptr;
    fiber->entry = entry;
    fiber->arg = arg;
    // makecontext needs a context already filled by getcontext, with its stack and link set
    // beforehand.
    makecontext(&fiber->context, fiber_start, 0);
    return fiber;
}

void platform_fiber_switch(PlatformFiber* target) {
    PlatformFiber* from = t_current;
    if (from == nullptr) fiber_fault("switch from a thread that is not a fiber (convert the thread first)");
    if (target == nullptr) fiber_fault("switch to a null fiber");
    if (target == from) return;
    // Set before the jump because a new fiber reads it to find itself. A resumed fiber also relies
    // on it: whoever switches back has already named it current.
    t_current = target;
    if (swapcontext(&from->context, &target->context) != 0) {
        fiber_fault("swapcontext failed");
    }
}

void platform_fiber_delete(PlatformFiber* fiber) {
    if (fiber == nullptr) return;
    // Unmapping the running fiber's stack would pull it from under this very call.
    if (fiber == t_current) fiber_fault("the running fiber cannot be deleted");
    if (fiber->mapping != nullptr) munmap(fiber->mapping, fiber->mapping_size);
    delete fiber;
}
