// Child processes started from an argument vector (never through a shell): with their output captured, or
// waited for within limits of time, output size and the program's shutdown.
#pragma once

#include <cstddef>

extern "C" {

typedef void (*PlatformOutputSink)(void* user, const char* data, size_t length);

// Runs argv[0] (a path) with the arguments argv[1..] (null-terminated) in its own process group at a lower
// priority, standard input inherited, standard output and standard error joined into one pipe whose bytes go
// to sink as they arrive. Returns the exit code, 128 + signal number when a signal ended the child, or -1
// when the pipe or the process could not be created.
int platform_run_capture(const char* const* argv, PlatformOutputSink sink, void* user);

// The limits of a timed run. Any of them may be left out (null file, zero time, null stop).
struct PlatformRunLimits {
    // The child is stopped once this file (which it writes) grows past max_file_bytes.
    const char* watched_file;
    unsigned long long max_file_bytes;
    // The child is stopped this many milliseconds after it started; 0 waits without a time limit.
    unsigned long long time_limit_ms;
    // Asked between waits (and at once when a signal interrupts a wait): non-zero stops the child, so the
    // program's shutdown request reaches a child it is waiting for.
    int (*stop_requested)(void* user);
    void* stop_user;
};

// How a timed run ended.
enum PlatformRunEnd {
    PLATFORM_RUN_EXITED = 0,       // exit_code holds the child's status, 128 + signal number after a signal
    PLATFORM_RUN_NOT_STARTED = 1,  // start_errno holds the system's error
    PLATFORM_RUN_FILE_LIMIT = 2,   // the watched file grew past its limit
    PLATFORM_RUN_TIME_LIMIT = 3,   // the time limit passed
    PLATFORM_RUN_STOPPED = 4,      // stop_requested answered non-zero
};

struct PlatformRunResult {
    int end;  // a PlatformRunEnd
    int exit_code;
    int start_errno;
};

// Runs argv[0] (a path) with the arguments argv[1..] (null-terminated) in its own process group, standard input
// from /dev/null, standard output and standard error inherited, and waits for it within the limits. A child
// stopped by a limit has its whole process group killed before this returns; once the child ends, what it left
// running in its group is killed too, so nothing it started outlives the run. Returns result->end.
int platform_run_limited(const char* const* argv, const PlatformRunLimits* limits, PlatformRunResult* result);

// The child this program is waiting for now (a picker, a builder), so that the end of the program in a signal
// handler takes it along instead of leaving a dialog or a build behind. own_group: it leads a process group of
// its own, which is ended whole. pid 0 clears. Both are async-signal-safe.
void platform_process_note_waited_child(int pid, int own_group);
void platform_process_kill_waited_child(void);

}  // extern "C"
