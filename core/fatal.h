// The one way a fatal runtime or guest error ends the process.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Writes the message to stderr and ends the process with exit code 1. Never returns.
[[noreturn]] void psx_fatal_halt(const char* message);

#ifdef __cplusplus
}
#endif
