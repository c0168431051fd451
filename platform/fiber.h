// Fibers: cooperative execution contexts of one host thread, each with its own stack, switched explicitly.
// A thread first converts itself into a fiber; it may then create fibers and switch between them. Only the
// thread that created a fiber may run it, and a fiber runs until it switches away itself.
//
// Rules for callers:
// - A fiber's entry function must never return; it ends by switching to another fiber, which may then
//   delete it. A returning entry function stops the process with a message on stderr.
// - Non-local jumps (setjmp/longjmp) must stay on one fiber's stack: jump only to a point armed on the fiber
//   that is running. To escape to a point armed on another fiber, record the reason, switch to that fiber
//   and let it perform the jump when it resumes. glibc's fortified longjmp (_FORTIFY_SOURCE) stops the
//   process on a jump whose target frame lies on another stack; a unit that cannot keep this rule must be
//   compiled with -U_FORTIFY_SOURCE (or -D_FORTIFY_SOURCE=0).
// - A jump must never cross C++ frames that own resources (their destructors do not run).
// - Deleting the running fiber is a fault and stops the process.
#pragma once

#include <cstddef>

struct PlatformFiber;

using PlatformFiberEntry = void (*)(void* arg);

// Stack size used when a caller passes 0 (1 MiB).
inline constexpr size_t kPlatformFiberDefaultStack = 1024 * 1024;
// Smallest stack handed out; smaller requests are raised to it (sizes are also rounded up to whole pages).
inline constexpr size_t kPlatformFiberMinimumStack = 64 * 1024;

// Makes the calling thread a fiber and returns it. A thread that already is a fiber gets its current fiber.
// Returns null when memory runs out.
PlatformFiber* platform_fiber_convert_thread();
// Undoes the conversion when the running fiber is the thread's converted fiber: frees it and returns true.
// Returns false (and changes nothing) otherwise. Fibers created meanwhile stay valid and must be deleted.
bool platform_fiber_convert_to_thread_for_test();
// The running fiber of the calling thread, or null when the thread is not a fiber.
PlatformFiber* platform_fiber_current();
// A new fiber that will run entry(arg) on a stack of stack_size bytes (0 = default) when first switched to.
// The stack has a guard page below it, so an overflow faults instead of corrupting memory. Returns null when
// the stack cannot be allocated.
PlatformFiber* platform_fiber_create(size_t stack_size, PlatformFiberEntry entry, void* arg);
// Saves the running fiber and continues the target where it last switched away (or at its entry). Returns
// when some fiber switches back to the caller's fiber. Switching to the running fiber does nothing. The
// calling thread must be a fiber and target must not be null; either fault stops the process.
void platform_fiber_switch(PlatformFiber* target);
// Frees a fiber that is not running. Null does nothing.
void platform_fiber_delete(PlatformFiber* fiber);
