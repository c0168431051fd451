// The fatal halt and the crash handlers: every way the process ends leaves the last-run report. Signal
// handlers keep to async-signal-safe calls: SIGINT and SIGTERM only note the request (the main thread leaves
// at its next safe point through the normal exit), fatal signals write the report from static buffers.
#include "diag/diag.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>

#include "diag/crash_format.h"
#include "diag/crash_internal.h"
#include "diag/debug_hooks.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/stack_walk.h"

extern "C" {
const char* g_psx_fatal_reason = nullptr;
}

namespace {

const char* volatile s_exit_origin = "unknown";
std::atomic<bool> s_halted{false};
std::atomic<bool> s_installed{false};
char s_signal_reason[64];
volatile sig_atomic_t s_soft_exit_signal = 0;
volatile sig_atomic_t s_in_fatal_signal = 0;

char s_guest_stop_text[256];
std::atomic<const char*> s_guest_stop{nullptr};

void claim_fatal_reason(const char* reason) {
    const char* expected = nullptr;
    __atomic_compare_exchange_n(&g_psx_fatal_reason, &expected, reason, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

const char* soft_origin(int sig) {
    switch (sig) {
    case SIGINT: return "signal_sigint";
    case SIGTERM: return "signal_sigterm";
    case SIGQUIT: return "console_ctrl_break";
    case SIGHUP: return "console_close";
    default: return "signal_soft";
    }
}

void write_fatal_signal_report(int sig, const PlatformFaultContext* fault) {
    crash_format(s_signal_reason, sizeof s_signal_reason, "signal_%d", sig);
    g_crash_in_signal = 1;
    psx_crash_trace_dump(s_signal_reason, fault);
    claim_fatal_reason(s_signal_reason);
    freeze_heartbeat_fatal_dump(s_signal_reason);
}

// A fatal signal: report, fatal freeze dump, then the default action ends the process.
void psx_signal_handler(int sig, const PlatformFaultContext* fault) {
    if (s_in_fatal_signal) platform_signal_reraise_default(sig);  // a fault while reporting one
    s_in_fatal_signal = 1;
    write_fatal_signal_report(sig, fault);
    platform_signal_reraise_default(sig);
}

// Start-up has safe points only between its steps, and a step may wait for good (a picker the user left
// open, a child, a file): a request made then is given this long to reach one before the process ends.
constexpr unsigned kStartupSignalGraceSeconds = 2;
volatile sig_atomic_t s_in_startup = 0;

// The grace ran out: the process ends now, with the waited child, as the signal's default would have ended it.
void startup_grace_over(int) {
    static const char kLine[] = "kelvardin: start-up did not reach a safe point after the signal; ending now\n";
    platform_signal_safe_write(2, kLine, sizeof kLine - 1);
    platform_process_kill_waited_child();
    platform_signal_reraise_default(s_soft_exit_signal != 0 ? int(s_soft_exit_signal) : SIGTERM);
}

// SIGINT, SIGTERM (and the terminal's quit and hang-up): the first asks the main thread to leave at its next
// safe point (during start-up within a grace period); a second one, while the first is still pending, ends
// the process at once with a report.
void psx_soft_exit_handler(int sig) {
    if (s_soft_exit_signal != 0 && !s_in_fatal_signal) {
        s_in_fatal_signal = 1;
        s_exit_origin = soft_origin(sig);
        platform_process_kill_waited_child();
        write_fatal_signal_report(sig, nullptr);
        platform_signal_reraise_default(sig);
    }
    s_exit_origin = soft_origin(sig);
    s_soft_exit_signal = sig;
    if (s_in_startup) ::alarm(kStartupSignalGraceSeconds);
}

std::atomic<bool> s_guest_started{false};

void psx_atexit_handler() {
    freeze_heartbeat_stop_for_exit();
    if (!s_guest_started.load(std::memory_order_acquire)) return;
    if (__atomic_load_n(&g_psx_fatal_reason, __ATOMIC_ACQUIRE) == nullptr) psx_crash_trace_dump("atexit", nullptr);
}

}  // namespace

extern "C" {

void psx_crash_trace_set_exit_origin(const char* text) {
    if (text) s_exit_origin = text;
}

const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

int psx_crash_trace_install_handlers(void) {
    if (s_installed.exchange(true)) return 0;
    // Everything a handler reads about stacks and modules is gathered now, outside any signal.
    platform_stack_note_current_thread();
    platform_modules_refresh();
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) platform_signal_install(sig, psx_soft_exit_handler);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) platform_signal_install_fault(sig, psx_signal_handler);
    return std::atexit(psx_atexit_handler);
}

void psx_crash_trace_note_guest_started(void) { s_guest_started.store(true, std::memory_order_release); }

void psx_crash_trace_set_startup(int on) {
    if (on) platform_signal_install(SIGALRM, startup_grace_over);
    s_in_startup = on != 0;
    // A request whose grace is running when start-up ends is taken by the machine's first safe point.
    if (!on) ::alarm(0);
}

int psx_crash_trace_soft_exit_requested(void) { return s_soft_exit_signal != 0; }

void psx_crash_trace_soft_exit_poll(void) {
    if (s_soft_exit_signal == 0) return;
    std::fflush(stdout);
    std::exit(0);
}

namespace {
void (*s_fatal_hook)(const char*) = nullptr;
}

void psx_fatal_halt_set_hook(void (*hook)(const char* message)) { s_fatal_hook = hook; }

void psx_fatal_halt_offer(const char* message) {
    if (s_fatal_hook) s_fatal_hook(message);
}

void psx_guest_stop_note(const char* line) {
    if (!line || s_guest_stop.load(std::memory_order_acquire)) return;
    size_t n = std::strlen(line);
    while (n > 0 && line[n - 1] == '\n') --n;
    if (n >= sizeof s_guest_stop_text) n = sizeof s_guest_stop_text - 1;
    std::memcpy(s_guest_stop_text, line, n);
    s_guest_stop_text[n] = '\0';
    s_guest_stop.store(s_guest_stop_text, std::memory_order_release);
}

const char* psx_guest_stop_line(void) { return s_guest_stop.load(std::memory_order_acquire); }

void psx_guest_stop_reset_for_test(void) { s_guest_stop.store(nullptr, std::memory_order_release); }

[[noreturn]] void psx_fatal_halt(const char* message) {
    if (s_fatal_hook) s_fatal_hook(message);
    const char* reason = message ? message : "(fatal)";
    if (s_halted.exchange(true)) {
        // A fatal error inside the exit handlers of the first one: nothing new is written, and exit() must not
        // be entered twice.
        std::fflush(stderr);
        std::_Exit(1);
    }
    claim_fatal_reason(reason);
    psx_crash_trace_dump(reason, nullptr);
    freeze_heartbeat_fatal_dump(reason);

    std::fputs(reason, stderr);
    const size_t n = std::strlen(reason);
    if (n == 0 || reason[n - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);

    int listening = 0;
    unsigned port = 0;
    debug_hook_get_status(&listening, &port, nullptr);
    if (!listening) {
        freeze_heartbeat_stop_for_exit();
        std::exit(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                 "queries.\n",
                 reason, int(port));
    std::fflush(stderr);
    // The halt is final: a client's quit, SIGINT or SIGTERM ends the process, always as a failure.
    for (;;) {
        debug_hook_poll();
        if (debug_hook_quit_requested() || s_soft_exit_signal != 0) {
            std::fflush(stdout);
            freeze_heartbeat_stop_for_exit();
            std::exit(1);
        }
        psx_host_sleep_ms(1);
    }
}

}  // extern "C"
