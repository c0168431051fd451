// sigaction handlers for the crash paths. Fault handlers get an alternate stack per thread so that a stack
// overflow still reaches them.
#include "platform/signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <cstring>

namespace {

constexpr int kMaxSignal = 65;
PlatformFaultHandler s_fault_handlers[kMaxSignal];
thread_local bool t_altstack_set = false;

void fault_trampoline(int sig, siginfo_t* info, void* raw) {
    const int saved_errno = errno;
    PlatformFaultContext fault{};
    const PlatformFaultContext* passed = nullptr;
    fault.signal = sig;
    fault.access = -1;
    // si_code > 0 marks a fault raised by the kernel for the faulting instruction; kill() and raise() leave it
    // at or below 0.
    if (info && info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL)) {
        fault.synchronous = 1;
        fault.code = info->si_code;
        if (sig == SIGSEGV || sig == SIGBUS) fault.fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    }
#if defined(__x86_64__) && defined(__linux__)
    const ucontext_t* uc = static_cast<const ucontext_t*>(raw);
    if (uc) {
        const greg_t* g = uc->uc_mcontext.gregs;
        fault.pc = uintptr_t(g[REG_RIP]);
        fault.sp = uintptr_t(g[REG_RSP]);
        fault.regs[0] = uintptr_t(g[REG_RAX]);
        fault.regs[1] = uintptr_t(g[REG_RCX]);
        fault.regs[2] = uintptr_t(g[REG_RDX]);
        fault.regs[3] = uintptr_t(g[REG_R8]);
        fault.regs[4] = uintptr_t(g[REG_R9]);
        // Page-fault error code: bit 4 instruction fetch, bit 1 write.
        if (sig == SIGSEGV && fault.synchronous) {
            const unsigned long err = static_cast<unsigned long>(g[REG_ERR]);
            fault.access = (err & 0x10u) ? 2 : (err & 0x2u) ? 1 : 0;
        }
        passed = &fault;
    }
#else
    (void)raw;
    if (fault.synchronous) passed = &fault;
#endif
    if (sig > 0 && sig < kMaxSignal && s_fault_handlers[sig]) s_fault_handlers[sig](sig, passed);
    errno = saved_errno;
}

}  // namespace

extern "C" {

int platform_signal_install(int sig, PlatformSignalHandler handler) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(sig, &sa, nullptr) == 0 ? 1 : 0;
}

void platform_signal_altstack_for_current_thread(void) {
    if (t_altstack_set) return;
    // 64 KiB covers the report writer's frames; the mapping lives as long as the process.
    constexpr size_t kSize = 64 * 1024;
    void* stack = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return;
    stack_t ss;
    ss.ss_sp = stack;
    ss.ss_size = kSize;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) == 0) t_altstack_set = true;
}

int platform_signal_install_fault(int sig, PlatformFaultHandler handler) {
    if (sig <= 0 || sig >= kMaxSignal) return 0;
    platform_signal_altstack_for_current_thread();
    s_fault_handlers[sig] = handler;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = fault_trampoline;
    sigemptyset(&sa.sa_mask);
    // Other fatal signals wait while one report is written.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    return sigaction(sig, &sa, nullptr) == 0 ? 1 : 0;
}

void platform_signal_reraise_default(int sig) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void platform_signal_safe_write(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

unsigned long platform_thread_id(void) { return static_cast<unsigned long>(syscall(SYS_gettid)); }

}  // extern "C"
