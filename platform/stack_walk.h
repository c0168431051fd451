// Native stacks: sampling another thread's stack, scanning the current one and naming code addresses.
// Everything whose comment says "signal-safe" may be called from a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PlatformThreadRef {
    uintptr_t handle;  // 0 = none
};

// The calling thread, for a later sample from another thread. Installs the sampling handler once.
PlatformThreadRef platform_thread_current_ref(void);
int platform_thread_is_current(PlatformThreadRef thread);
// Interrupts the thread with a signal and collects its return addresses, innermost first (the interrupted pc
// is frames[0]). Returns the count (at most max), or 0 when the thread did not answer within timeout_ms,
// is the calling thread, or cannot be signalled.
int platform_thread_sample_stack(PlatformThreadRef thread, uintptr_t* frames, int max, int timeout_ms);

// Starts a detached thread running entry(arg). 1 on success.
int platform_thread_start_detached(void* (*entry)(void*), void* arg);

// Stack bounds of the calling thread, noted ahead of time so that signal handlers can read them.
void platform_stack_note_current_thread(void);
// Signal-safe: the noted bounds [limit, base) of the calling thread; 0 when it never noted them.
int platform_stack_bounds(uintptr_t* limit, uintptr_t* base);
// Signal-safe: the current stack position.
uintptr_t platform_stack_position(void);

// Signal-safe: whether the byte at address can be read without a fault (asked of the kernel, not tried).
int platform_memory_readable(uintptr_t address);

// Loaded modules, listed ahead of time (again after every library load) for signal-safe lookups.
void platform_modules_refresh(void);
struct PlatformModuleInfo {
    uintptr_t base;     // lowest mapped address of the module
    uintptr_t text_lo;  // its executable segment [text_lo, text_hi)
    uintptr_t text_hi;
    const char* path;  // full file name ("?" when unknown)
};
// Signal-safe: the module whose mapped segments hold address; 0 when none.
int platform_module_of(uintptr_t address, PlatformModuleInfo* out);
// Signal-safe: whether address lies in an executable segment of a listed module.
int platform_address_is_code(uintptr_t address);
// Signal-safe: the main program's module; 0 when it was not listed.
int platform_main_module(PlatformModuleInfo* out);

// Names the code address (not signal-safe): symbol (empty when none) and displacement, module file name and
// base. Returns 1 when the module is known.
int platform_symbolize(uintptr_t address, char* symbol, size_t symbol_size, uint64_t* displacement, char* module,
                       size_t module_size, uintptr_t* module_base);

}  // extern "C"
