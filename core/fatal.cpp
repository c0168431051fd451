#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>

extern "C" [[noreturn]] void psx_fatal_halt(const char* message) {
    std::fputs(message ? message : "fatal error", stderr);
    std::fputc('\n', stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}
