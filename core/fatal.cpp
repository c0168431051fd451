/*
 * Prints a fatal message to stderr and ends the process.
 */
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" [[noreturn]] void psx_fatal_halt(const char* message) {
    if (!message) message = "fatal error";
    std::fputs(message, stderr);
    size_t n = std::strlen(message);
    if (n == 0 || message[n - 1] != '\n') std::fputc('\n', stderr);
    // _Exit need not flush stdio, so buffered output is written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}
