// Process-ending signals. Handlers installed here run with async-signal-safe calls only: fault handlers run on
// an alternate stack (so a stack overflow still reports) and receive the faulting context.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The interrupted thread's state when a fatal signal arrived. synchronous is 1 for a fault raised by an
// instruction (segmentation fault, bus error, arithmetic or illegal instruction), 0 for a sent signal.
struct PlatformFaultContext {
    int signal;
    int synchronous;
    int code;                 // the signal's si_code
    int access;               // 0 read, 1 write, 2 execute, -1 unknown (memory faults only)
    uintptr_t fault_address;  // the data address of a memory fault, else 0
    uintptr_t pc;
    uintptr_t sp;
    uintptr_t regs[5];  // rax, rcx, rdx, r8, r9 (zero on other machines)
};

typedef void (*PlatformSignalHandler)(int sig);
// fault is null only when the machine gives no context.
typedef void (*PlatformFaultHandler)(int sig, const PlatformFaultContext* fault);

// Installs handler for sig (restarting interrupted system calls). 1 on success.
int platform_signal_install(int sig, PlatformSignalHandler handler);
// Installs handler for sig on the alternate stack; also gives the calling thread an alternate stack. 1 on success.
int platform_signal_install_fault(int sig, PlatformFaultHandler handler);
// Gives the calling thread an alternate signal stack (once per thread); fault handlers need one per thread.
void platform_signal_altstack_for_current_thread(void);
// Restores the default action of sig, unblocks it and raises it again, so the process ends the way it would
// have without a handler. Falls back to _exit(128 + sig).
[[noreturn]] void platform_signal_reraise_default(int sig);

// Async-signal-safe helpers.
void platform_signal_safe_write(int fd, const char* text, size_t length);
// Kernel id of the calling thread.
unsigned long platform_thread_id(void);

}  // extern "C"
