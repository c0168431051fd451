// The reply the last command collected, taken as the transport takes it (debug_server_take_reply), so a test
// reads the very buffer the server would send.
#pragma once

#include <cstdlib>
#include <string>

#include "debug/debug_protocol.h"

inline std::string debug_taken_reply() {
    size_t n = 0;
    char* taken = debug_server_take_reply(&n);
    std::string reply(taken ? taken : "", taken ? n : 0);
    std::free(taken);
    return reply;
}
