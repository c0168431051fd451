// Stack sampling by a signal to the sampled thread (it records its own return addresses), module lists taken
// ahead of time for lookups inside signal handlers, and dladdr for names.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "platform/stack_walk.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// ---- sampling ----
constexpr int kSampleMax = 128;
// 0 idle, 1 requested, 2 the sampled thread is recording, 3 done.
std::atomic<int> s_sample_state{0};
// Owned by whichever side the state names: the handler fills the frames and the count in state 2,
// and the requester reads them in state 3. Neither is atomic itself.
uintptr_t s_sample_frames[kSampleMax];
int s_sample_count = 0;
std::once_flag s_sample_once;

// A function and not a constant, because SIGRTMIN is worked out by the C library at run time.
int sample_signal() { return SIGRTMIN + 2; }

// Runs on the sampled thread. It moves the state from 1 to 2 to claim the request, records its own
// stack and publishes it with state 3.
void sample_handler(int, siginfo_t*, void* raw) {
    int expected = 1;
    // A signal that arrives after the requester withdrew finds 0 here and leaves the buffer alone.
    if (!s_sample_state.compare_exchange_strong(expected, 2)) return;
    // The eight extra slots make room for the handler's own frames, which are dropped below, so a
    // deep stack can still fill the whole listing.
    void* raw_frames[kSampleMax + 8];
    int n = backtrace(raw_frames, kSampleMax + 8);
    uintptr_t pc = 0;
#if defined(__x86_64__) && defined(__linux__)
    if (raw) pc = uintptr_t(static_cast<const ucontext_t*>(raw)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)raw;
#endif
    // Drop this handler's own frames: the listing starts at the interrupted instruction.
    int first = 0;
    for (int i = 0; i < n; ++i)
        if (pc != 0 && uintptr_t(raw_frames[i]) == pc) {
            first = i;
            break;
        }
    int count = 0;
    // The unwinder did not report the interrupted instruction at a later index, so it is put in
    // front by hand and the listing still begins there.
    if (first == 0 && pc != 0) s_sample_frames[count++] = pc;
    for (int i = first; i < n && count < kSampleMax; ++i) s_sample_frames[count++] = uintptr_t(raw_frames[i]);
    s_sample_count = count;
    // The release pairs with the requester's acquire load: whoever sees 3 also sees the frames and
    // the count.
    s_sample_state.store(3, std::memory_order_release);
}

// Runs once, when a thread first takes its reference. The handler is therefore in place before a
// reference from there can be signalled; the default action of a real-time signal would end the
// process.
void install_sampler() {
    // The first backtrace loads the unwinder; doing it here keeps the signal handler free of loading.
    void* warm[4];
    backtrace(warm, 4);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = sample_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(sample_signal(), &sa, nullptr);
}

void sleep_ms(int ms) {
    // For 1500 ms this gives 1 s and 500000000 ns. An interrupted nanosleep writes the remainder
    // back into ts, so the loop sleeps only what is left.
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// ---- readability probe ----
// The kernel copies from the address into a pipe and reports EFAULT instead of faulting.
int s_probe_pipe[2] = {-1, -1};
std::once_flag s_probe_once;
void open_probe() {
    // Non-blocking, so a probe can never hang on the pipe. A descriptor of -1 makes
    // platform_memory_readable answer 0.
    if (pipe2(s_probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) s_probe_pipe[0] = s_probe_pipe[1] = -1;
}

// ---- stack bounds ----
thread_local uintptr_t t_stack_limit = 0;
// The high end of the stack, with the limit as its low end; 0 means this thread has not noted its
// bounds yet.
thread_local uintptr_t t_stack_base = 0;

// ---- modules ----
constexpr int kMaxModules = 96;
constexpr int kMaxSegments = 4;
// Fixed arrays only, so a lookup in a signal handler needs no allocation. Each segment is the
// half-open range from lo to hi.
struct Module {
    uintptr_t base;
    uintptr_t lo[kMaxSegments], hi[kMaxSegments];
    bool exec[kMaxSegments];
    int segments;
    uintptr_t text_lo, text_hi;
    char path[256];
};
Module s_modules[kMaxModules];
std::atomic<int> s_module_count{0};
std::mutex s_modules_mutex;

// Callback of dl_iterate_phdr, which stops at a non-zero return; a full table ends the walk that
// way.
int collect_module(dl_phdr_info* info, size_t, void* data) {
    int* count = static_cast<int*>(data);
    if (*count >= kMaxModules) return 1;
    Module& m = s_modules[*count];
    std::memset(&m, 0, sizeof m);
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        // dlpi_addr is the load offset: with 0x7f0000000000, a p_vaddr of 0x1000 and a p_memsz of
        // 0x2000, the segment runs from 0x7f0000001000 up to, not including, 0x7f0000003000.
        const uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
        if (lo < lowest) lowest = lo;
        const bool exec = (ph.p_flags & PF_X) != 0;
        // The text range is the first executable segment; a text_lo of 0 means none has been found
        // yet.
        if (exec && m.text_lo == 0) {
            m.text_lo = lo;
            m.text_hi = hi;
        }
        if (m.segments < kMaxSegments) {
            m.lo[m.segments] = lo;
            m.hi[m.segments] = hi;
            m.exec[m.segments] = exec;
            ++m.segments;
        }
    }
    // The count stays as it is, so the next module reuses this slot.
    if (m.segments == 0) return 0;
    m.base = lowest;
    const char* name = info->dlpi_name;
    if (*count == 0 && (name == nullptr || name[0] == '\0')) {
        // The main program comes first and carries an empty name, so its path is read from /proc.
        // readlink adds no terminator, hence the spare byte and the explicit zero.
        const ssize_t n = readlink("/proc/self/exe", m.path, sizeof m.path - 1);
        m.path[n > 0 ? n : 0] = '\0';
    } else if (name) {
        std::strncpy(m.path, name, sizeof m.path - 1);
    }
    if (m.path[0] == '\0') std::strcpy(m.path, "?");
    ++*count;
    return 0;
}

// Takes no lock, so it can run in a signal handler; the acquire load makes the entries below the
// count visible.
const Module* find_module(uintptr_t address) {
    const int n = s_module_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        for (int s = 0; s < s_modules[i].segments; ++s)
            if (address >= s_modules[i].lo[s] && address < s_modules[i].hi[s]) return &s_modules[i];
    return nullptr;
}

void fill(const Module* m, PlatformModuleInfo* out) {
    if (!out) return;
    out->base = m->base;
    out->text_lo = m->text_lo;
    out->text_hi = m->text_hi;
    // Points into the module table and is not a copy, so the text can change with the next
    // platform_modules_refresh.
    out->path = m->path;
}

}  // namespace

extern "C" {

PlatformThreadRef platform_thread_current_ref(void) {
    std::call_once(s_sample_once, install_sampler);
    return PlatformThreadRef{uintptr_t(pthread_self())};
}

int platform_thread_is_current(PlatformThreadRef thread) {
    return thread.handle != 0 && pthread_equal(pthread_t(thread.handle), pthread_self());
}

// Serves one request at a time through the shared state and returns 0 when another is running,
// when the thread is the caller itself, or when it does not answer in time.
int platform_thread_sample_stack(PlatformThreadRef thread, uintptr_t* frames, int max, int timeout_ms) {
    if (thread.handle == 0 || !frames || max <= 0 || platform_thread_is_current(thread)) return 0;
    int expected = 0;
    if (!s_sample_state.compare_exchange_strong(expected, 1)) return 0;
    if (pthread_kill(pthread_t(thread.handle), sample_signal()) != 0) {
        s_sample_state.store(0);
        return 0;
    }
    int waited = 0;
    while (s_sample_state.load(std::memory_order_acquire) != 3 && waited < timeout_ms) {
        sleep_ms(1);
        ++waited;
    }
    // Only an unclaimed request can be withdrawn. If the handler claimed it just before, the
    // exchange fails and the recording is awaited instead.
    expected = 1;
    if (s_sample_state.compare_exchange_strong(expected, 0)) return 0;  // never answered: withdrawn
    // The sampled thread is recording or done; recording takes microseconds.
    for (int i = 0; i < 1000 && s_sample_state.load(std::memory_order_acquire) != 3; ++i) sleep_ms(1);
    int n = 0;
    if (s_sample_state.load(std::memory_order_acquire) == 3) {
        n = s_sample_count < max ? s_sample_count : max;
        std::memcpy(frames, s_sample_frames, size_t(n) * sizeof(uintptr_t));
    }
    s_sample_state.store(0, std::memory_order_release);
    return n;
}

int platform_thread_start_detached(void* (*entry)(void*), void* arg) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, entry, arg) != 0) return 0;
    pthread_detach(thread);
    return 1;
}

// Needs an earlier platform_stack_note_current_thread on some thread, which opens the pipe; until
// then every address counts as unreadable.
int platform_memory_readable(uintptr_t address) {
    if (s_probe_pipe[1] < 0) return 0;
    ssize_t n;
    do n = write(s_probe_pipe[1], reinterpret_cast<const void*>(address), 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) return 0;
    char drain;
    // Takes the probed byte out again, as a pipe that filled up would make later writes fail for
    // readable addresses.
    while (read(s_probe_pipe[0], &drain, 1) < 0 && errno == EINTR) {
    }
    return 1;
}

// Each thread calls this for itself, since the bounds are thread-local.
void platform_stack_note_current_thread(void) {
    std::call_once(s_probe_once, open_probe);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0 && address) {
        t_stack_limit = uintptr_t(address);
        t_stack_base = uintptr_t(address) + size;
    }
    pthread_attr_destroy(&attr);
}

int platform_stack_bounds(uintptr_t* limit, uintptr_t* base) {
    if (t_stack_base == 0) return 0;
    if (limit) *limit = t_stack_limit;
    if (base) *base = t_stack_base;
    return 1;
}

uintptr_t platform_stack_position(void) { return uintptr_t(__builtin_frame_address(0)); }

// The mutex only keeps refreshes apart. A lookup that starts during the rebuild finds a count of 0
// and so no module.
void platform_modules_refresh(void) {
    std::lock_guard<std::mutex> lock(s_modules_mutex);
    int count = 0;
    // Readers see the old count until the new list is complete.
    s_module_count.store(0, std::memory_order_release);
    dl_iterate_phdr(collect_module, &count);
    s_module_count.store(count, std::memory_order_release);
}

int platform_module_of(uintptr_t address, PlatformModuleInfo* out) {
    const Module* m = find_module(address);
    if (!m) return 0;
    fill(m, out);
    return 1;
}

int platform_address_is_code(uintptr_t address) {
    const Module* m = find_module(address);
    if (!m) return 0;
    for (int s = 0; s < m->segments; ++s)
        if (m->exec[s] && address >= m->lo[s] && address < m->hi[s]) return 1;
    return 0;
}

// Entry 0 is the main program because dl_iterate_phdr reports it first.
int platform_main_module(PlatformModuleInfo* out) {
    if (s_module_count.load(std::memory_order_acquire) == 0) return 0;
    fill(&s_modules[0], out);
    return 1;
}

int platform_symbolize(uintptr_t address, char* symbol, size_t symbol_size, uint64_t* displacement, char* module,
                       size_t module_size, uintptr_t* module_base) {
    if (symbol && symbol_size) symbol[0] = '\0';
    if (module && module_size) module[0] = '\0';
    if (displacement) *displacement = 0;
    if (module_base) *module_base = 0;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return 0;
    if (info.dli_sname && symbol && symbol_size) {
        std::strncpy(symbol, info.dli_sname, symbol_size - 1);
        symbol[symbol_size - 1] = '\0';
        // An address of 0x1234 in a symbol starting at 0x1200 gives 0x34.
        if (displacement) *displacement = uint64_t(address - uintptr_t(info.dli_saddr));
    }
    if (module && module_size && info.dli_fname) {
        std::strncpy(module, info.dli_fname, module_size - 1);
        module[module_size - 1] = '\0';
    }
    if (module_base) *module_base = uintptr_t(info.dli_fbase);
    // Success means the module's file is known; the symbol may still be empty, as dladdr finds
    // only dynamic symbols.
    return info.dli_fname != nullptr;
}

}  // extern "C"
