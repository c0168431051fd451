// The one way a fatal runtime or guest error ends the process, the crash handlers and the last-run report
// "psx_last_run_report.json" that every end of the process leaves in the current folder.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

struct PlatformFaultContext;

// The first fatal reason (fatal halt, fatal signal); null until then. Read by the freeze watchdog.
extern const char* g_psx_fatal_reason;

// Writes the last-run report and a fatal freeze dump, prints the message to stderr and ends the process
// with exit code 1 (exit handlers run; they leave the fatal report in place). A second call only exits.
[[noreturn]] void psx_fatal_halt(const char* message);
// Fuzzing builds: a function run first on every fatal halt (it should not return, e.g. abort so the engine
// reports the input). Null restores the normal halt.
void psx_fatal_halt_set_hook(void (*hook)(const char* message));

// A guest that stopped for good without ending the process (the kernel's boot error, its halt loops, an
// unresolved exception, the unimplemented-call report): the line that said why is kept from the first such stop.
// Such a guest is not frozen, so the watchdog does not report it; the shell ends or labels the run with it.
void psx_guest_stop_note(const char* line);
// The kept line, or null while the guest has not stopped. Safe from any thread.
const char* psx_guest_stop_line(void);
// Test hook: the guest counts as running again.
void psx_guest_stop_reset_for_test(void);

// Builds and writes the last-run report; fault is null except from the fault-signal handler.
void psx_crash_trace_dump(const char* reason, const PlatformFaultContext* fault);
// Names where the coming exit came from; the text must live to the end of the process. Null is ignored.
void psx_crash_trace_set_exit_origin(const char* text);
const char* psx_crash_trace_exit_origin(void);
// Installs the handlers: SIGINT/SIGTERM request a soft exit; SIGABRT, SIGSEGV, SIGBUS, SIGFPE and SIGILL
// write the report and end the process; an exit handler writes the report of a normal exit. Call once, early,
// on the main thread. Returns the result of the exit-handler registration (0 = registered).
int psx_crash_trace_install_handlers(void);
// Whether SIGINT or SIGTERM asked the runtime to leave.
int psx_crash_trace_soft_exit_requested(void);
// Called at safe points of the main thread: after SIGINT or SIGTERM it leaves through exit(0), so the normal
// exit handlers (memory cards, game options, the report) run. Returns when no exit was requested.
void psx_crash_trace_soft_exit_poll(void);

// Guest-visible diagnostics the report shows; nothing in this build writes them, so they stay empty.
struct PsxDirtyBlockLogRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, frame;
};
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;
extern uint32_t g_psx_recursion_func;
extern PsxDirtyBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;

#ifdef __cplusplus
}
#endif
