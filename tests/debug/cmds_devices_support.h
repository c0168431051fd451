// The device commands' tests: a device test's machine with the debug server's state at its start values; the
// replies a test fills from the devices' own accessors are formatted with strf.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/debug_cmd_internal.h"
#include "debug/debug_state.h"
#include "tests/debug/strf.h"
#include "tests/debug/taken_reply.h"
#include <gtest/gtest.h>

// The whole reply a line gets, as the transport would send it.
inline std::string debug_reply_to(const std::string& line) {
    debug_server_run_command_line(line.c_str());
    return debug_taken_reply();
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
