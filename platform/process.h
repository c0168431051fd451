// Child processes started from an argument vector (never through a shell), with their output captured.
#pragma once

#include <cstddef>

extern "C" {

typedef void (*PlatformOutputSink)(void* user, const char* data, size_t length);

// Runs argv[0] (a path) with the arguments argv[1..] (null-terminated) in its own process group at a lower
// priority, standard input inherited, standard output and standard error joined into one pipe whose bytes go
// to sink as they arrive. Returns the exit code, 128 + signal number when a signal ended the child, or -1
// when the pipe or the process could not be created.
int platform_run_capture(const char* const* argv, PlatformOutputSink sink, void* user);

}  // extern "C"
