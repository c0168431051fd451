// The device commands' tests: a device test's machine with the debug server's state at its start values, and a
// printf into a std::string for the replies a test fills from the devices' own accessors.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/debug_cmd_internal.h"
#include "debug/debug_state.h"
#include <gtest/gtest.h>

inline std::string strf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string strf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) std::vsnprintf(out.data(), size_t(n) + 1, format, again);
    va_end(again);
    return out;
}

// The whole reply a line gets, as the transport would send it.
inline std::string debug_reply_to(const std::string& line) {
    debug_server_run_command_line(line.c_str());
    size_t n = 0;
    const char* data = debug_server_reply_data(&n);
    return std::string(data, n);
}

inline std::string error_reply(int id, const std::string& message) {
    return strf("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, message.c_str());
}

template <typename Machine>
class WithDebugState : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        debug_state_reset_for_test();
    }
    void TearDown() override {
        debug_state_reset_for_test();
        Machine::TearDown();
    }
};
